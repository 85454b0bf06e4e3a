/*
 * Declares the processor's own DCIO model: a list of current entries and a list of devices. A
 * registry picks each device's class from five type names. A generic output adds an Enabled flag
 * with its own field table. CDCIO holds both lists and passes parse, write, merge and change
 * tracking on to them.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "model/config/base.h"
#include "model/config/io_points.h"

// The processor's own digital IO set: current entries and the devices on its points.
namespace VpCfg {

class CCurrent : public Element<CCurrent, CListItem> {
public:
    // These defaults match the table's if_missing and if_empty values, so a new entry and one
    // parsed without these children agree.
    std::optional<std::uint32_t> Bank = 0;
    std::optional<float> Value = 15.0f;

    // A new entry starts with every change bit set, so it counts as changed until ClearChangeFlag.
    CCurrent() { m_changeFlag = kChangedAll; }
    const char* GetNodeName() const override { return "Current"; }
    static const xmlmodel::FieldTable<CCurrent> kFields;
};

struct CurrentListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CCurrent;
    static constexpr const char* kNodeName = "Currents";
    static constexpr const char* kItemName = "Current";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
class CCurrentList : public xmlmodel::NumberedList<CCurrentList, CurrentListTraits> {};

// One value per registered device kind; GenericOutput is the only one with extra fields.
enum class DCIODeviceType : std::int32_t {
    DoorSwitch = 0,
    PowerMonitor = 1,
    RunLED = 2,
    GenericInput = 3,
    GenericOutput = 4,
};

class CDCIODevice
    : public Element<CDCIODevice, xmlmodel::KindRoot<CDCIODevice, CListItem, DCIODeviceType>> {
public:
    // Same defaults as the device table: Low and address 0.
    std::optional<ActiveType> Active = ActiveType::Low;
    std::optional<std::uint32_t> Address = 0;

    // New devices start fully changed, like new current entries.
    CDCIODevice() { m_changeFlag = kChangedAll; }
    const char* GetNodeName() const override { return "Device"; }
    static const xmlmodel::FieldTable<CDCIODevice> kFields;
};

inline constexpr char kDoorSwitchType[] = "DoorSwitchType";
inline constexpr char kPowerMonitorType[] = "PowerMonitorType";
inline constexpr char kRunLEDType[] = "RunLEDType";
inline constexpr char kGenericInputType[] = "GenericInputType";
inline constexpr char kGenericOutputType[] = "GenericOutputType";

class CDoorSwitch
    : public xmlmodel::Kind<CDoorSwitch, CDCIODevice, DCIODeviceType::DoorSwitch, kDoorSwitchType> {
};
class CPowerMonitor : public xmlmodel::Kind<CPowerMonitor, CDCIODevice,
                                            DCIODeviceType::PowerMonitor, kPowerMonitorType> {};
class CRunLED : public xmlmodel::Kind<CRunLED, CDCIODevice, DCIODeviceType::RunLED, kRunLEDType> {};
class CGenericInput : public xmlmodel::Kind<CGenericInput, CDCIODevice,
                                            DCIODeviceType::GenericInput, kGenericInputType> {};
// The extra Element layer gives Enabled a field table of its own beside the device fields.
class CGenericOutput : public xmlmodel::Kind<CGenericOutput, Element<CGenericOutput, CDCIODevice>,
                                             DCIODeviceType::GenericOutput, kGenericOutputType> {
public:
    // Defaults to true, as does the table for a missing or empty value.
    std::optional<bool> Enabled = true;
    static const xmlmodel::FieldTable<CGenericOutput> kFields;
};

struct DCIODeviceListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CDCIODevice;
    using Registry = xmlmodel::KindRegistry<CDCIODevice, CDoorSwitch, CPowerMonitor, CRunLED,
                                            CGenericInput, CGenericOutput>;
    static constexpr const char* kNodeName = "Devices";
    static constexpr const char* kItemName = "Device";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};

class CDCIODeviceList : public xmlmodel::NumberedList<CDCIODeviceList, DCIODeviceListTraits> {
public:
    // One child of a "Devices" element, matched by number and kind; no marking, no cleanup.
    void ParseDevice(xmlNode* child);
    // Numbers the devices by position from 0.
    void ReEnumerate();
};

// Derives straight from CBaseConfig, with no field table, so its element content comes only from
// the two lists.
class CDCIO : public CBaseConfig {
public:
    CCurrentList Currents;
    // Written inside a "Devices" child, while currents go directly into the DCIO element.
    CDCIODeviceList Devices;

    const char* GetNodeName() const override { return "DCIO"; }
    // Every "Devices" child in turn (the last one decides), then the "Current" children.
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    bool IsChanged() override;
    void ClearChangeFlag() override;
    CDCIO& operator+=(const CDCIO& other);
};

}  // namespace VpCfg
