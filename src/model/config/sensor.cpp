/*
 * Implements the sensor configuration: field tables for the CAN sensor kinds, the digital IO
 * boards that join sensor fields with input and output point lists, the onboard cabinet fan
 * control defaults, and lookups on the sensor list. For parsing, writing, change tracking and
 * merging, the IO board methods handle the sensor part first and the point lists second. The
 * 16-input board also reads and writes its port configuration, which resizes the point lists,
 * before the points themselves.
 */
#include "model/config/sensor.h"

namespace VpCfg {

using xmlmodel::Decimal;
using xmlmodel::field;
using xmlmodel::first_only;
using xmlmodel::Fixed;
using xmlmodel::if_empty;
using xmlmodel::if_missing;

namespace {

// Face and Bus: the first child decides, and a missing or empty one reads as 0.
template <class C>
auto can_optional(const char* name, std::optional<std::uint32_t> C::*member) {
    return field(name, member, Decimal{}, first_only, if_missing(0u), if_empty(0u));
}

// strtol kept in 8 bits, in a wider member.
struct Low8 : Decimal {
    // Reads through read_strtol and keeps the low 8 bits, so "300" stores 44 and "-1" stores 255;
    // the read never fails.
    template <class T>
    bool read(const char* text, T& value) const {
        value = static_cast<std::uint8_t>(xmlmodel::read_strtol(text));
        return true;
    }
};

const xmlmodel::EnumTable<PortConfigType, 2> kPortConfigNames =
    xmlmodel::enum_table<PortConfigType>(
        {{PortConfigType::Inputs, "Inputs"}, {PortConfigType::Outputs, "Outputs"}}, nullptr);

}  // namespace

const xmlmodel::FieldTable<CCANSensor> CCANSensor::kFields{
    field("Address", &CCANSensor::Address, Decimal{}),
    can_optional("Face", &CCANSensor::Face),
    can_optional("Bus", &CCANSensor::Bus),
};

const xmlmodel::FieldTable<CCANTempSensor> CCANTempSensor::kFields{
    field("Offset", &CCANTempSensor::Offset, Fixed<2>{}),
};
const xmlmodel::FieldTable<CCANMultiDirectionalSensor> CCANMultiDirectionalSensor::kFields{
    field("ContrastScalar", &CCANMultiDirectionalSensor::ContrastScalar, Decimal{}),
};
const xmlmodel::FieldTable<CCANAirflowSensor> CCANAirflowSensor::kFields{
    field("PressureThreshold", &CCANAirflowSensor::PressureThreshold, Decimal{}),
};
const xmlmodel::FieldTable<CCANPsrbSensor> CCANPsrbSensor::kFields{
    field("PowerSupplyCount", &CCANPsrbSensor::PowerSupplyCount, Low8{}, xmlmodel::no_flag),
};

bool CCANDcio::IsChanged() {
    // Both flags are read before they are combined, so the point lists are asked even when the
    // sensor's own flag is already set.
    const bool own = CCANSensor::IsChanged();
    const bool points = IOList::IsChanged();
    return own || points;
}

void CCANDcio::ClearChangeFlag() {
    CCANSensor::ClearChangeFlag();
    IOList::ClearChangeFlag();
}

// Reads the sensor fields first, then the point lists from the same element; their results are
// ignored and 0 is always returned.
int CCANDcio::Parse(xmlNode* node) {
    CCANSensor::Parse(node);
    ParseLists(node);
    return 0;
}

int CCANDcio::Write(xmlNode* node) const {
    CCANSensor::Write(node);
    WriteLists(node);
    return 0;
}

CCANDcio& CCANDcio::operator+=(const CCANDcio& other) {
    CCANSensor::operator+=(other);
    MergeLists(other);
    return *this;
}

void CCANDcio16in3out8cfg::SetPortConfig(PortConfigType config) {
    if (config == PortConfig) return;
    PortConfig = config;
    // A value other than Inputs or Outputs is stored, but the lists keep their sizes and points.
    if (config != PortConfigType::Inputs && config != PortConfigType::Outputs) return;
    const bool inputs = config == PortConfigType::Inputs;
    // Inputs gives 24 inputs and 3 outputs, Outputs gives 16 and 11. Switching from Inputs to
    // Outputs keeps the first 16 input points and all 3 output points.
    auto new_inputs = std::make_unique<InputListType>(inputs ? 24 : 16, false);
    auto new_outputs = std::make_unique<OutputListType>(inputs ? 3 : 11, false);
    // The points that fit move in their order (as copies); the others go with the old lists.
    new_inputs->CopyFrom(*Inputs);
    new_outputs->CopyFrom(*Outputs);
    Inputs = std::move(new_inputs);
    Outputs = std::move(new_outputs);
}

int CCANDcio16in3out8cfg::Parse(xmlNode* node) {
    // Each PortConfig child with a known name is applied in turn, so the last known one wins;
    // missing or unknown text is skipped. This runs before CCANDcio::Parse, so the points are read
    // into lists sized for the new configuration.
    for (const xmlNode* child : xmlmodel::elements(node, "PortConfig")) {
        PortConfigType config{};
        const char* text = xmlmodel::value_text(child);
        if (text && kPortConfigNames.value_of(text, config)) SetPortConfig(config);
    }
    return CCANDcio::Parse(node);
}

int CCANDcio16in3out8cfg::Write(xmlNode* node) const {
    if (const char* name = kPortConfigNames.name_of(PortConfig))
        xmlmodel::add_text(node, "PortConfig", name);
    return CCANDcio::Write(node);
}

CCANDcio16in3out8cfg& CCANDcio16in3out8cfg::operator+=(const CCANDcio16in3out8cfg& other) {
    // The port configuration is set before the lists merge, so the other board's points land in
    // lists of its capacities.
    CCANSensor::operator+=(other);
    SetPortConfig(other.PortConfig);
    MergeLists(other);
    return *this;
}

bool CCANDcioAndFanRpm::IsChanged() {
    const bool board = CCANDcio::IsChanged();
    return board || FanRpms.changed();
}

void CCANDcioAndFanRpm::ClearChangeFlag() {
    CCANDcio::ClearChangeFlag();
    FanRpms.set_changed(false);
}

int CCANDcioAndFanRpm::Parse(xmlNode* node) {
    CCANDcio::Parse(node);
    FanRpms.ParseOwner(node);
    return 0;
}

int CCANDcioAndFanRpm::Write(xmlNode* node) const {
    FanRpms.Write(node);
    return CCANDcio::Write(node);
}

CCANDcioAndFanRpm& CCANDcioAndFanRpm::operator+=(const CCANDcioAndFanRpm& other) {
    CCANSensor::operator+=(other);
    FanRpms += other.FanRpms;
    MergeLists(other);
    return *this;
}

const xmlmodel::FieldTable<CCabinetFanControlSensor> CCabinetFanControlSensor::kFields{
    field("Offset", &CCabinetFanControlSensor::Offset, Fixed<2>{}, xmlmodel::if_empty_remove),
    xmlmodel::nested("ThermalTripCelsius", &CCabinetFanControlSensor::ThermalTrip),
};

// Starts with Offset set to 0 and a thermal trip High of 50; both the trip and the sensor are
// flagged fully changed.
COnboardCabinetFanControlSensor::COnboardCabinetFanControlSensor() {
    Offset = 0.0f;
    ThermalTrip.High = 50;
    ThermalTrip.SetChangeFlag(kChangedAll);
    m_changeFlag = kChangedAll;
}

CCANSensor* CSensorList::FindByAddress(unsigned address, SensorType type,
                                       const std::uint16_t* bus) const {
    for (const auto& item : items_) {
        // The dynamic_cast skips items that are not CAN sensors, such as the cabinet fan control
        // or invalid entries.
        auto* sensor = dynamic_cast<CCANSensor*>(item.get());
        if (!sensor || sensor->Address != address || sensor->GetType() != type) continue;
        const std::uint16_t own = static_cast<std::uint16_t>(sensor->Bus.value_or(0));
        // A missing Bus counts as 0. When a bus is given, the sensor's Bus is compared after the
        // cast to 16 bits. When bus is null, only sensors with no Bus or Bus 0 match, so a sensor
        // on Bus 3 is passed over.
        if (bus ? own == *bus : !sensor->Bus || *sensor->Bus == 0) return sensor;
    }
    return nullptr;
}

void CSensorList::ReEnumerate() {
    // Numbers follow list order (0, 1, 2 and so on), whatever they were before.
    std::int32_t n = 0;
    for (const auto& item : items_) item->number = n++;
}

}  // namespace VpCfg
