#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/config/base.h"
#include "model/config/client.h"
#include "model/config/compositor.h"
#include "model/config/dcio.h"
#include "model/config/input.h"
#include "model/config/network.h"
#include "model/config/output.h"
#include "model/config/sensor.h"
#include "model/config/small_elements.h"

namespace VpCfg {

constexpr const char kSerialNumberPath[] = "/home/Qor/.settings/serial#";

// The root of the configuration document, "Config".
class CConfig : public Element<CConfig> {
public:
    // Change bits of the root's own texts.
    static constexpr std::uint32_t kDescriptionBit = 1;
    static constexpr std::uint32_t kTimeZoneBit = 2;
    static constexpr std::uint32_t kComputerNameBit = 4;
    static constexpr std::uint32_t kSchemaVersionBit = 8;

    explicit CConfig(std::string serial_number_path = kSerialNumberPath);

    CGPS GPS;
    CThermalTrip FanTripCelsius;
    CBrightnessTrip FanTripBrightness;
    CSensorList Sensors;
    CClientList Clients;
    CServiceList Services;
    CNetwork Network;
    CDCIO DCIO;
    CCompositorList Compositors;
    CChannelList Channels;
    CInputList Inputs;
    COutputList Outputs;
    std::string Description = "ZUR";
    std::string TimeZone = "UTC";
    std::string ComputerName = "zurDefault";
    std::string SchemaVersion = "1.0";

    // A temporary with the defaults reads the document and is merged in: a failed load changes
    // nothing. Codes of CBaseConfig::Load.
    int Load(const char* path);
    int Load(const char* data, unsigned length);
    int Load(const std::vector<char>& data);

    // Parts of the configuration as documents of their own under `folder`: 0, or -1 for a null
    // path; single files and folders that fail are not reported.
    int SaveResources(const char* folder) const;
    // Reads what SaveResources wrote, items matched by position: 0, the negative code of the
    // whole document's load, or -9 for a null path.
    int LoadResources(const char* folder);

    // -1 for an element whose local name is not "Config".
    int Parse(xmlNode* node) override;
    const char* GetNodeName() const override { return "Config"; }
    const std::string& serial_number_path() const { return m_serialNumberPath; }

    static const xmlmodel::FieldTable<CConfig> kFields;

private:
    template <class... Source>
    int load_merged(Source... source);
    void apply_serial_number();

    std::string m_serialNumberPath;
};

// Names of the test patterns of the processor and of the display interfaces.
class TestPatternList {
public:
    std::vector<std::string> ZurPatterns;
    std::vector<std::string> DiPatterns;

    // 0, or -1 when the text does not parse or has no root element.
    int Load(const std::vector<char>& data);
    int Load(const char* data, unsigned length);
    int Parse(xmlNode* node);
    // Replaces `names` with the texts of the element's "Name" children.
    void ParsePatterns(xmlNode* node, std::vector<std::string>& names);
    const char* GetElementValue(xmlNode* node);
    void GetZurPatterns(std::vector<std::string>& names) const { names = ZurPatterns; }
    void GetDiPatterns(std::vector<std::string>& names) const { names = DiPatterns; }
};

}  // namespace VpCfg
