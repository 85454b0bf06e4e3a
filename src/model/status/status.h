#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/status/base.h"
#include "model/status/input.h"
#include "model/status/network.h"
#include "model/status/output.h"
#include "model/status/sensor.h"

namespace VpSts {

// Sunrise and sunset; "nil" stands for no value and is written as an "xsi:nil" element.
class CSolarInfo : public Element<CSolarInfo> {
public:
    std::string CalculatedSunrise = "nil";
    std::string CalculatedSunset = "nil";
    int Write(xmlNode* node) const override;
    static void WriteNilChildNode(xmlNode* parent, const std::string& name);
    static const xmlmodel::FieldTable<CSolarInfo> kFields;
};

// The root of the status document, "State".
class CStatus : public Element<CStatus> {
public:
    CSensorList Sensors;
    CNetwork Network;
    CDCIO DCIO;
    CCompositorList Compositors;
    CInputList Inputs;
    COutputList Outputs;
    CSolarInfo SolarInfo;
    bool DSTActive = false;
    bool ResetRequired = false;
    std::string FirmwareVersion;
    std::string DisplayFirmwareVersion;
    std::string ErrorFlags = "0x0000000000000000";
    std::string TimeOfDay;
    std::string Uptime = "P0S";
    std::string ConfigurationTimestamp = "2000-01-01T00:00:00";
    std::string GUID;
    std::string SchemaVersion = "1.0";
    std::uint64_t TotalSystemMemoryKB = 100000;
    std::uint64_t FreeSystemMemoryKB = 100000;
    std::uint64_t TotalSystemStorageKB = 100000;
    std::uint64_t FreeSystemStorageKB = 100000;
    std::uint32_t HardwareID = 0;
    std::array<std::uint32_t, 2> SiliconID{};  // high word first
    std::int32_t SerialNumber = 0;
    // 0 ZUR-1100, 1 ZUR-1200, 2 ZUR-1600, 3 ZUR-1300, 4 ZUR-1400, 5 ZUR-1500, 6 QX-4110,
    // 7 QX-4100; 8 for a text outside the table.
    int ProductFamily = 1;

    CStatus();
    ~CStatus() override;
    CStatus(const CStatus&) = delete;
    CStatus& operator=(const CStatus&) = delete;

    // 0, or -1 when the document does not load (the object is then unchanged).
    int Load(const char* path);
    int Load(const char* data, unsigned length);
    int Load(const std::vector<char>& data);
    // The byte count, or -1.
    int Save(const char* path) const;
    // A new array (the caller's, deleted with delete[]) without a terminating zero.
    int Save(char** data, unsigned* length) const;
    // Appends the document to a good stream.
    int Save(std::stringstream* stream) const;

    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    const char* GetNodeName() const override { return "State"; }

    int UpdateSchema(const char* location);
    void ClearSchema();
    int Validate(xmlDoc* doc) const;

    static const xmlmodel::FieldTable<CStatus> kFields;

private:
    int LoadParsed(xmlmodel::Parsed parsed);
    std::string DocumentText() const;

    std::unique_ptr<xmlmodel::Schema> m_schema;
};

}  // namespace VpSts
