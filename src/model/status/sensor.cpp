/*
 * Defines the field tables of every sensor kind. It also holds the Parse and Write overrides for
 * kinds that need more than a table. CSensor::Parse passes a read Connected flag to the virtual
 * SetConnected, which DC I/O boards override to keep IOConnected equal. DC I/O boards read and
 * write their I/O points after their fields. The fan RPM board also handles a nested FanRpms list,
 * and the power supply board handles two lists of voltages. CSensorList::FindByAddress finds a CAN
 * sensor by kind, address and bus.
 */
#include "model/status/sensor.h"

namespace VpSts {

namespace {

using xmlmodel::Decimal;
using xmlmodel::DecimalUL;
using xmlmodel::field;
using Float2 = xmlmodel::Fixed<2>;

// Codes 0 to 3; the table is built with null as its second argument.
const xmlmodel::EnumName<int> kLockedNames[] = {
    {0, "locked-location"}, {1, "locked-time"}, {2, "locked-not-locked"}, {3, "disconnected"}};
const auto kLocked = xmlmodel::enum_table(kLockedNames, nullptr);

}  // namespace

const xmlmodel::FieldTable<CSensor> CSensor::kFields{
    field("Connected", &CSensor::Connected, kTrueOr1),
    field("SyncLossCounter", &CSensor::SyncLossCounter, Decimal{}),
};

// Table fields are read first, so Connected already holds the parsed value. SetConnected runs only
// when a "Connected" child exists, leaving IOConnected unchanged otherwise. Always returns 0.
int CSensor::Parse(xmlNode* node) {
    BasicElement::Parse(node);
    // Boards keep the flag of their points in step.
    if (xmlmodel::child_text(node, "Connected")) SetConnected(Connected);
    return 0;
}

const xmlmodel::FieldTable<CTempSensor> CTempSensor::kFields{
    field("TempC", &CTempSensor::TempC, Float2{}),
};

// ResolvedAddress is written as ten-digit hex. Face and Revision are optional and share one set of
// options.
const xmlmodel::FieldTable<CCANSensor> CCANSensor::kFields{
    field("ResolvedAddress", &CCANSensor::ResolvedAddress, xmlmodel::Hex<10>{}),
    field("Bus", &CCANSensor::Bus, Decimal{}),
    field("Face", &CCANSensor::Face, Decimal{}, xmlmodel::first_only, xmlmodel::if_missing_remove,
          xmlmodel::if_empty_remove),
    field("Revision", &CCANSensor::Revision, Decimal{}, xmlmodel::first_only,
          xmlmodel::if_missing_remove, xmlmodel::if_empty_remove),
};

const xmlmodel::FieldTable<CCANLightSensorBase> CCANLightSensorBase::kFields{
    field("Level", &CCANLightSensorBase::Level, Float2{}),
};

const xmlmodel::FieldTable<CCANDcio> CCANDcio::kFields{
    field("PortStatus", &CCANDcio::PortStatus, DecimalUL{}),
};

// Reads fields before points, and returns 0 regardless of either.
int CCANDcio::Parse(xmlNode* node) {
    BasicElement::Parse(node);
    ParsePoints(node);
    return 0;
}

// Writes fields before points, matching the order Parse reads them.
int CCANDcio::Write(xmlNode* node) const {
    BasicElement::Write(node);
    WritePoints(node);
    return 0;
}

// Keeps both flags equal whenever CSensor::Parse or a caller sets the state.
void CCANDcio::SetConnected(bool connected) {
    Connected = connected;
    IOConnected = connected;
}

const xmlmodel::FieldTable<CCANTempSensor> CCANTempSensor::kFields{
    field("TempC", &CCANTempSensor::TempC, Float2{}),
};

const xmlmodel::FieldTable<CCANLightSensor> CCANLightSensor::kFields{
    field("TenMinLevel", &CCANLightSensor::TenMinLevel, Float2{}),
};

const xmlmodel::FieldTable<CCANLightLuxSensor> CCANLightLuxSensor::kFields{
    field("LuxLevel", &CCANLightLuxSensor::LuxLevel, Float2{}),
    field("TenMinLevel", &CCANLightLuxSensor::TenMinLevel, Float2{}),
    field("TenMinLuxLevel", &CCANLightLuxSensor::TenMinLuxLevel, Float2{}),
};

const xmlmodel::FieldTable<CCANMultiDirectionalSensor> CCANMultiDirectionalSensor::kFields{
    field("Front", &CCANMultiDirectionalSensor::Front, Decimal{}),
    field("Back", &CCANMultiDirectionalSensor::Back, Decimal{}),
    field("Locked", &CCANMultiDirectionalSensor::Locked, xmlmodel::enumeration(kLocked)),
    field("Latitude", &CCANMultiDirectionalSensor::Latitude, Float2{}),
    field("Longitude", &CCANMultiDirectionalSensor::Longitude, Float2{}),
    field("Altitude", &CCANMultiDirectionalSensor::Altitude, Float2{}),
    field("Compass", &CCANMultiDirectionalSensor::Compass, Decimal{}),
};

const xmlmodel::FieldTable<CCANDoorSensor> CCANDoorSensor::kFields{
    field("Open", &CCANDoorSensor::Open, kTrueOr1),
};

const xmlmodel::FieldTable<CCANHumiditySensor> CCANHumiditySensor::kFields{
    field("Percent", &CCANHumiditySensor::Percent, Float2{}),
};

// Every "FanRpms" child is parsed into the same FanRpms list, after the DC I/O part has been read.
int CCANDcioAndFanRpm::Parse(xmlNode* node) {
    Kind::Parse(node);
    for (xmlNode* fans : xmlmodel::elements(node, "FanRpms")) FanRpms.Parse(fans);
    return 0;
}

// The fan list is written after everything Kind::Write produces.
int CCANDcioAndFanRpm::Write(xmlNode* node) const {
    Kind::Write(node);
    FanRpms.Write(node);
    return 0;
}

const xmlmodel::FieldTable<CCANFanRpmSensor> CCANFanRpmSensor::kFields{
    field("FanRpm", &CCANFanRpmSensor::FanRpm, DecimalUL{}),
    field("FanAvgRpm", &CCANFanRpmSensor::FanAvgRpm, DecimalUL{}),
};

const xmlmodel::FieldTable<CCANAirflowSensor> CCANAirflowSensor::kFields{
    field("OneMinAvg", &CCANAirflowSensor::OneMinAvg, Decimal{}),
    field("LongTermAvg", &CCANAirflowSensor::LongTermAvg, Decimal{}),
};

const xmlmodel::FieldTable<CCANIsolationBoardSensor> CCANIsolationBoardSensor::kFields{
    field("InputVoltage", &CCANIsolationBoardSensor::InputVoltage, Float2{}),
    field("OutputVoltage", &CCANIsolationBoardSensor::OutputVoltage, Float2{}),
    field("TempC", &CCANIsolationBoardSensor::TempC, Float2{}),
};

const xmlmodel::FieldTable<CCANLvdbSensor> CCANLvdbSensor::kFields{
    field("BitmapFuseOneToEight", &CCANLvdbSensor::BitmapFuseOneToEight, Decimal{}),
    field("BitmapFuseNineToSixteen", &CCANLvdbSensor::BitmapFuseNineToSixteen, Decimal{}),
    field("Voltage", &CCANLvdbSensor::Voltage, Float2{}),
};

// Yields one entry per "Voltage" child. A child with no text still adds 0.0, so
// <Voltage>12.5</Voltage><Voltage/> gives {12.5, 0.0}.
std::vector<float> CCANPsrbSensor::ParseVoltages(const xmlNode* node) {
    std::vector<float> values;
    for (xmlNode* voltage : xmlmodel::elements(node, "Voltage")) {
        float value = 0.0f;
        if (const char* text = xmlmodel::value_text(voltage)) Float2{}.read(text, value);
        values.push_back(value);
    }
    return values;
}

// Each matching element replaces the whole vector, so with repeats the last one wins. Without any,
// the vector keeps its earlier contents.
int CCANPsrbSensor::Parse(xmlNode* node) {
    Kind::Parse(node);
    for (xmlNode* child : xmlmodel::elements(node, "InputVoltages"))
        InputVoltages = ParseVoltages(child);
    for (xmlNode* child : xmlmodel::elements(node, "OutputVoltages"))
        OutputVoltages = ParseVoltages(child);
    return 0;
}

// An empty vector writes no wrapper element at all. Each value is formatted with two decimals into
// its own "Voltage" child, in vector order.
int CCANPsrbSensor::Write(xmlNode* node) const {
    Kind::Write(node);
    const std::pair<const char*, const std::vector<float>*> lists[] = {
        {"InputVoltages", &InputVoltages}, {"OutputVoltages", &OutputVoltages}};
    for (const auto& [name, values] : lists) {
        if (values->empty()) continue;
        xmlNode* list = xmlmodel::add_element(node, name);
        for (float value : *values) {
            std::string text;
            Float2{}.write(value, text);
            xmlmodel::add_text(list, "Voltage", text);
        }
    }
    return 0;
}

const xmlmodel::FieldTable<COnboardCabinetFanControlSensor>
    COnboardCabinetFanControlSensor::kFields{
        field("FansEnabled", &COnboardCabinetFanControlSensor::FansEnabled, Decimal{}),
    };

// Filters on GetType before the cast, so other kinds are skipped. Non-CAN kinds fail the
// dynamic_cast and never match. Returns the first match in list order, or null.
CSensor* CSensorList::FindByAddress(std::uint64_t address, SensorType type,
                                    std::uint16_t bus) const {
    for (const auto& sensor : items()) {
        if (sensor->GetType() != type) continue;
        const auto* can = dynamic_cast<const CCANSensor*>(sensor.get());
        if (can && can->ResolvedAddress == address && can->Bus == bus) return sensor.get();
    }
    return nullptr;
}

}  // namespace VpSts
