/*
 * Declares the sensor model: a kind enum, a root sensor class, CAN sensors with an address, face
 * and bus, and the concrete kinds a sensor list can create by type name. Macros give each class
 * its type-name array and generate the kinds that have no fields of their own. The other kinds add
 * fields and a field table, and the digital IO boards join a CAN sensor with input and output
 * point lists of fixed capacities. SensorRegistry names the classes the list can build, and
 * CSensorList adds lookup by CAN address and renumbering.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "model/config/base.h"
#include "model/config/io_points.h"
#include "model/config/small_elements.h"

// Sensors on the sign's CAN bus, the processor's cabinet fan control, and their list.
namespace VpCfg {

// Explicit values 0 to 15; each concrete class below is tied to one of them through SensorKind,
// and InvalidSensor belongs to a class left out of SensorRegistry.
enum class SensorType : std::int32_t {
    CANTempSensor = 0,
    CANLightSensor = 1,
    CANLightLuxSensor = 2,
    CANMultiDirectionalSensor = 3,
    CANDoorSensor = 4,
    CANHumiditySensor = 5,
    CANSixteenInputDCIODevice = 6,
    CANTwoInputDCIODevice = 7,
    CANIOandFanRpmDevice = 8,
    CANFanRpm = 9,
    CANAirflowSensor = 10,
    CANIsolationBoard = 11,
    CANLowVoltageDistributionBoard = 12,
    CANPowerSupplyRedundancyBoard = 13,
    OnboardCabinetFanControl = 14,
    InvalidSensor = 15,
};

class CSensor : public xmlmodel::KindRoot<CSensor, CListItem, SensorType> {
public:
    const char* GetNodeName() const override { return "Sensor"; }
    // The number only, without a flag.
    virtual void Merge(const CSensor& other) { number = other.number; }
    // Dispatches through the virtual Merge, so an override of Merge(const CSensor&) decides what a
    // merge takes over.
    CSensor& operator+=(const CSensor& other) {
        Merge(other);
        return *this;
    }
};

class CCANSensor : public Element<CCANSensor, CSensor> {
public:
    std::uint32_t Address = 1;
    // Both start at 0 but may be emptied; an empty value is distinct from 0 here, though
    // FindByAddress treats an empty Bus like 0.
    std::optional<std::uint32_t> Face = 0;
    std::optional<std::uint32_t> Bus = 0;

    // A new CAN sensor starts fully changed.
    CCANSensor() { m_changeFlag = kChangedAll; }
    // Takes a CCANSensor, so it is an overload beside CSensor::Merge, reached through this class's
    // operator+= below.
    virtual void Merge(const CCANSensor& other) { BasicElement::operator+=(other); }
    CCANSensor& operator+=(const CCANSensor& other) {
        Merge(other);
        return *this;
    }
    static const xmlmodel::FieldTable<CCANSensor> kFields;
};

// Binds a class to its SensorType value and its type-name array in the Kind template.
template <class Derived, class Base, SensorType kType, const char* kName>
using SensorKind = xmlmodel::Kind<Derived, Base, kType, kName>;

// Each use defines k<Class>Type, the char array the class passes to SensorKind. These arrays need
// static storage because a string literal cannot be a template argument.
#define QX_SENSOR_NAME(Class, name) inline constexpr char k##Class##Type[] = name;
QX_SENSOR_NAME(CCANTempSensor, "CANTempSensorType")
QX_SENSOR_NAME(CCANLightSensor, "CANLightSensorType")
QX_SENSOR_NAME(CCANLightLuxSensor, "CANLightLuxSensorType")
QX_SENSOR_NAME(CCANMultiDirectionalSensor, "CANMultiDirectionalSensorType")
QX_SENSOR_NAME(CCANDoorSensor, "CANDoorSensorType")
QX_SENSOR_NAME(CCANHumiditySensor, "CANHumiditySensorType")
QX_SENSOR_NAME(CCANDcio16in3out8cfg, "CANSixteenInputDCIODeviceType")
QX_SENSOR_NAME(CCANDcio2in1out, "CANTwoInputDCIODeviceType")
QX_SENSOR_NAME(CCANDcioAndFanRpm, "CANIOandFanRpmDeviceType")
QX_SENSOR_NAME(CCANFanRpmSensor, "CANFanRpmType")
QX_SENSOR_NAME(CCANAirflowSensor, "CANAirflowSensorType")
QX_SENSOR_NAME(CCANIsolationBoardSensor, "CANIsolationBoardType")
QX_SENSOR_NAME(CCANLvdbSensor, "CANLowVoltageDistributionBoardType")
QX_SENSOR_NAME(CCANPsrbSensor, "CANPowerSupplyRedundancyBoardType")
QX_SENSOR_NAME(COnboardCabinetFanControlSensor, "OnboardCabinetFanControlType")
QX_SENSOR_NAME(CInvalidSensor, "InvalidSensorType")
#undef QX_SENSOR_NAME

#define QX_PLAIN_SENSOR(Class, Kind) \
    class Class : public SensorKind<Class, CCANSensor, SensorType::Kind, k##Class##Type> {};
QX_PLAIN_SENSOR(CCANLightSensor, CANLightSensor)
QX_PLAIN_SENSOR(CCANLightLuxSensor, CANLightLuxSensor)
QX_PLAIN_SENSOR(CCANDoorSensor, CANDoorSensor)
QX_PLAIN_SENSOR(CCANHumiditySensor, CANHumiditySensor)
QX_PLAIN_SENSOR(CCANFanRpmSensor, CANFanRpm)
QX_PLAIN_SENSOR(CCANIsolationBoardSensor, CANIsolationBoard)
QX_PLAIN_SENSOR(CCANLvdbSensor, CANLowVoltageDistributionBoard)
#undef QX_PLAIN_SENSOR

class CCANTempSensor : public SensorKind<CCANTempSensor, Element<CCANTempSensor, CCANSensor>,
                                         SensorType::CANTempSensor, kCCANTempSensorType> {
public:
    float Offset = 0.0f;
    static const xmlmodel::FieldTable<CCANTempSensor> kFields;
};

class CCANMultiDirectionalSensor
    : public SensorKind<CCANMultiDirectionalSensor, Element<CCANMultiDirectionalSensor, CCANSensor>,
                        SensorType::CANMultiDirectionalSensor, kCCANMultiDirectionalSensorType> {
public:
    std::uint8_t ContrastScalar = 50;
    static const xmlmodel::FieldTable<CCANMultiDirectionalSensor> kFields;
};

class CCANAirflowSensor
    : public SensorKind<CCANAirflowSensor, Element<CCANAirflowSensor, CCANSensor>,
                        SensorType::CANAirflowSensor, kCCANAirflowSensorType> {
public:
    std::uint16_t PressureThreshold = 0;
    static const xmlmodel::FieldTable<CCANAirflowSensor> kFields;
};

// PowerSupplyCount is taken over without a flag, read or merged.
class CCANPsrbSensor
    : public SensorKind<CCANPsrbSensor, Element<CCANPsrbSensor, CCANSensor>,
                        SensorType::CANPowerSupplyRedundancyBoard, kCCANPsrbSensorType> {
public:
    std::uint32_t PowerSupplyCount = 0;
    static const xmlmodel::FieldTable<CCANPsrbSensor> kFields;
};

// The digital IO boards: a CAN sensor with bounded input and output point lists.
class CCANDcio : public CCANSensor, public IOList {
public:
    // The capacities go to IOList with false as its third argument; each board class below fixes
    // its own pair.
    CCANDcio(std::uint64_t input_capacity, std::uint64_t output_capacity)
        : IOList(input_capacity, output_capacity, false) {}
    bool IsChanged() override;
    void ClearChangeFlag() override;
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    CCANDcio& operator+=(const CCANDcio& other);
};

class CCANDcio16in3out8cfg
    : public SensorKind<CCANDcio16in3out8cfg, CCANDcio, SensorType::CANSixteenInputDCIODevice,
                        kCCANDcio16in3out8cfgType> {
public:
    PortConfigType PortConfig = PortConfigType::Inputs;

    // 24 inputs and 3 outputs, the sizes SetPortConfig uses for Inputs, which is also the default
    // PortConfig.
    CCANDcio16in3out8cfg() : Kind(24, 3) {}
    // Keeps the points that fit the capacities of the new configuration.
    void SetPortConfig(PortConfigType config);
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    CCANDcio16in3out8cfg& operator+=(const CCANDcio16in3out8cfg& other);
};

class CCANDcio2in1out : public SensorKind<CCANDcio2in1out, CCANDcio,
                                          SensorType::CANTwoInputDCIODevice, kCCANDcio2in1outType> {
public:
    // Two inputs and one output, with no port configuration to change them.
    CCANDcio2in1out() : Kind(2, 1) {}
};

class CCANDcioAndFanRpm
    : public SensorKind<CCANDcioAndFanRpm, CCANDcio, SensorType::CANIOandFanRpmDevice,
                        kCCANDcioAndFanRpmType> {
public:
    FanRpmList FanRpms;

    // 16 inputs and 12 outputs, with the fan rpm entries kept apart in FanRpms.
    CCANDcioAndFanRpm() : Kind(16, 12) {}
    bool IsChanged() override;
    void ClearChangeFlag() override;
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    CCANDcioAndFanRpm& operator+=(const CCANDcioAndFanRpm& other);
};

class CCabinetFanControlSensor : public Element<CCabinetFanControlSensor, CSensor> {
public:
    CThermalTrip ThermalTrip;
    // Optional, so a sensor of this kind can carry no offset; the onboard kind sets 0 in its
    // constructor.
    std::optional<float> Offset;
    static const xmlmodel::FieldTable<CCabinetFanControlSensor> kFields;
};

class COnboardCabinetFanControlSensor
    : public SensorKind<COnboardCabinetFanControlSensor, CCabinetFanControlSensor,
                        SensorType::OnboardCabinetFanControl,
                        kCOnboardCabinetFanControlSensorType> {
public:
    COnboardCabinetFanControlSensor();
};

// Written, never read: a list keeps it through CopyFrom, and the next Parse drops it.
class CInvalidSensor
    : public SensorKind<CInvalidSensor, CSensor, SensorType::InvalidSensor, kCInvalidSensorType> {};

using SensorRegistry =
    xmlmodel::KindRegistry<CSensor, CCANTempSensor, CCANLightSensor, CCANLightLuxSensor,
                           CCANMultiDirectionalSensor, CCANDoorSensor, CCANHumiditySensor,
                           CCANDcio16in3out8cfg, CCANDcio2in1out, CCANDcioAndFanRpm,
                           CCANFanRpmSensor, CCANAirflowSensor, CCANIsolationBoardSensor,
                           CCANLvdbSensor, CCANPsrbSensor, COnboardCabinetFanControlSensor>;

// The Sensors element holds Sensor children, whose item classes come from SensorRegistry.
struct SensorListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CSensor;
    using Registry = SensorRegistry;
    static constexpr const char* kNodeName = "Sensors";
    static constexpr const char* kItemName = "Sensor";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};

// Adds CAN address lookup and renumbering to the numbered sensor list.
class CSensorList : public xmlmodel::NumberedList<CSensorList, SensorListTraits> {
public:
    // The first CAN sensor of that address and kind on that bus; without a bus, on no bus or 0.
    CCANSensor* FindByAddress(unsigned address, SensorType type, const std::uint16_t* bus) const;
    // Numbers the sensors by position from 0.
    void ReEnumerate();
};

}  // namespace VpCfg
