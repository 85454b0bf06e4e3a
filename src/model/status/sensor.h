/*
 * Declares the sensor class hierarchy. CSensor is the root and carries the connection flag.
 * CTempSensor adds a temperature, and CCANSensor adds the address and bus that searches match on.
 * CCANLightSensorBase adds a level, and CCANDcio combines a CAN sensor with an IOList of fixed
 * capacities. Each concrete kind binds a SensorType code to its XML type name; FieldKind kinds add
 * their own table, PlainKind kinds add none or hand-written Parse and Write. SensorRegistry lists
 * eighteen of these kinds, and CSensorList, in Replace mode, uses it to build each "Sensor"
 * element as the right class.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/status/base.h"
#include "model/status/io_points.h"

namespace VpSts {

// Each value is the kind code passed to exactly one class below; InvalidSensor, 18, belongs to
// CInvalidSensor.
enum SensorType {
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
    CANPowerSupplyRedundancyBoardDevice = 13,
    PowerMonitorSensor = 14,
    OnboardTempSensor = 15,
    ProcessorTempSensor = 16,
    OnboardCabinetFanControl = 17,
    InvalidSensor = 18,
};

// Kind codes are SensorType, so GetType on any sensor compares directly against these enumerators.
class CSensor : public Element<CSensor, KindRoot<CSensor, SensorType>> {
public:
    bool Connected = false;
    std::int32_t SyncLossCounter = 0;

    int Parse(xmlNode* node) override;
    // CSensor::Parse calls this after reading, so an override sees every parsed connection state.
    virtual void SetConnected(bool connected) { Connected = connected; }
    static const xmlmodel::FieldTable<CSensor> kFields;
};

class CTempSensor : public Element<CTempSensor, CSensor> {
public:
    float TempC = 0.0f;
    static const xmlmodel::FieldTable<CTempSensor> kFields;
};

// ResolvedAddress and Bus together are what FindByAddress compares.
class CCANSensor : public Element<CCANSensor, CSensor> {
public:
    std::uint64_t ResolvedAddress = 0;
    std::uint16_t Bus = 0;
    // Empty until read, unlike the other members here.
    std::optional<std::uint32_t> Face;
    std::optional<std::uint32_t> Revision;
    static const xmlmodel::FieldTable<CCANSensor> kFields;
};

class CCANLightSensorBase : public Element<CCANLightSensorBase, CCANSensor> {
public:
    float Level = 0.0f;
    static const xmlmodel::FieldTable<CCANLightSensorBase> kFields;
};

// A DCIO board on the CAN bus, with input and output points of fixed capacities.
class CCANDcio : public Element<CCANDcio, CCANSensor>, public IOList {
public:
    std::uint32_t PortStatus = 0;

    // There is no default constructor, so every DC I/O kind must pass capacities. A negative
    // argument wraps in the cast, e.g. -1 becomes 18446744073709551615.
    CCANDcio(int input_capacity, int output_capacity)
        : IOList(static_cast<std::uint64_t>(input_capacity),
                 static_cast<std::uint64_t>(output_capacity), false) {}
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    void SetConnected(bool connected) override;
    static const xmlmodel::FieldTable<CCANDcio> kFields;
};

inline constexpr char kCANTempSensorType[] = "CANTempSensorType";
inline constexpr char kCANLightSensorType[] = "CANLightSensorType";
inline constexpr char kCANLightLuxSensorType[] = "CANLightLuxSensorType";
inline constexpr char kCANMultiDirectionalSensorType[] = "CANMultiDirectionalSensorType";
inline constexpr char kCANDoorSensorType[] = "CANDoorSensorType";
inline constexpr char kCANHumiditySensorType[] = "CANHumiditySensorType";
inline constexpr char kCANSixteenInputDCIODeviceType[] = "CANSixteenInputDCIODeviceType";
inline constexpr char kCANTwoInputDCIODeviceType[] = "CANTwoInputDCIODeviceType";
inline constexpr char kCANIOandFanRpmDeviceType[] = "CANIOandFanRpmDeviceType";
inline constexpr char kCANFanRpmType[] = "CANFanRpmType";
inline constexpr char kCANAirflowSensorType[] = "CANAirflowSensorType";
inline constexpr char kCANIsolationBoardType[] = "CANIsolationBoardType";
inline constexpr char kCANLowVoltageDistributionBoardType[] = "CANLowVoltageDistributionBoardType";
inline constexpr char kCANPowerSupplyRedundancyBoardDeviceType[] =
    "CANPowerSupplyRedundancyBoardDeviceType";
inline constexpr char kPowerMonitorSensorType[] = "PowerMonitorSensorType";
inline constexpr char kOnboardTempSensorType[] = "OnboardTempSensorType";
inline constexpr char kProcessorTempSensorType[] = "ProcessorTempSensorType";
inline constexpr char kOnboardCabinetFanControlType[] = "OnboardCabinetFanControlType";
inline constexpr char kInvalidSensorType[] = "InvalidSensorType";

class CCANTempSensor
    : public FieldKind<CCANTempSensor, CCANSensor, CANTempSensor, kCANTempSensorType> {
public:
    float TempC = 0.0f;
    static const xmlmodel::FieldTable<CCANTempSensor> kFields;
};

class CCANLightSensor
    : public FieldKind<CCANLightSensor, CCANLightSensorBase, CANLightSensor, kCANLightSensorType> {
public:
    float TenMinLevel = 0.0f;
    static const xmlmodel::FieldTable<CCANLightSensor> kFields;
};

// Its TenMinLevel is its own member, separate from CCANLightSensor's.
class CCANLightLuxSensor : public FieldKind<CCANLightLuxSensor, CCANLightSensorBase,
                                            CANLightLuxSensor, kCANLightLuxSensorType> {
public:
    float LuxLevel = 0.0f;
    float TenMinLevel = 0.0f;
    float TenMinLuxLevel = 0.0f;
    static const xmlmodel::FieldTable<CCANLightLuxSensor> kFields;
};

// Derives from the light base, so it also carries Level.
class CCANMultiDirectionalSensor
    : public FieldKind<CCANMultiDirectionalSensor, CCANLightSensorBase, CANMultiDirectionalSensor,
                       kCANMultiDirectionalSensorType> {
public:
    std::uint32_t Front = 0;
    std::uint32_t Back = 0;
    int Locked = 3;  // 0 locked-location, 1 locked-time, 2 locked-not-locked, 3 disconnected
    double Latitude = 0.0;
    double Longitude = 0.0;
    double Altitude = 0.0;
    std::uint32_t Compass = 0;
    static const xmlmodel::FieldTable<CCANMultiDirectionalSensor> kFields;
};

class CCANDoorSensor
    : public FieldKind<CCANDoorSensor, CCANSensor, CANDoorSensor, kCANDoorSensorType> {
public:
    bool Open = false;
    static const xmlmodel::FieldTable<CCANDoorSensor> kFields;
};

class CCANHumiditySensor
    : public FieldKind<CCANHumiditySensor, CCANSensor, CANHumiditySensor, kCANHumiditySensorType> {
public:
    float Percent = 0.0f;
    static const xmlmodel::FieldTable<CCANHumiditySensor> kFields;
};

class CCANDcio16in3out8cfg
    : public PlainKind<CCANDcio16in3out8cfg, CCANDcio, CANSixteenInputDCIODevice,
                       kCANSixteenInputDCIODeviceType> {
public:
    // Capacities of 24 inputs and 11 outputs.
    CCANDcio16in3out8cfg() : Kind(24, 11) {}
};

class CCANDcio2in1out : public PlainKind<CCANDcio2in1out, CCANDcio, CANTwoInputDCIODevice,
                                         kCANTwoInputDCIODeviceType> {
public:
    // Capacities of 2 inputs and 1 output.
    CCANDcio2in1out() : Kind(2, 1) {}
};

class CCANDcioAndFanRpm : public PlainKind<CCANDcioAndFanRpm, CCANDcio, CANIOandFanRpmDevice,
                                           kCANIOandFanRpmDeviceType> {
public:
    // Read and written by this class's own Parse and Write rather than by a field table.
    FanRpmList FanRpms;
    // Capacities of 16 inputs and 12 outputs.
    CCANDcioAndFanRpm() : Kind(16, 12) {}
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
};

class CCANFanRpmSensor : public FieldKind<CCANFanRpmSensor, CCANSensor, CANFanRpm, kCANFanRpmType> {
public:
    std::uint32_t FanAvgRpm = 0;
    std::uint32_t FanRpm = 0;
    static const xmlmodel::FieldTable<CCANFanRpmSensor> kFields;
};

class CCANAirflowSensor
    : public FieldKind<CCANAirflowSensor, CCANSensor, CANAirflowSensor, kCANAirflowSensorType> {
public:
    std::uint32_t OneMinAvg = 0;
    std::uint32_t LongTermAvg = 0;
    static const xmlmodel::FieldTable<CCANAirflowSensor> kFields;
};

class CCANIsolationBoardSensor : public FieldKind<CCANIsolationBoardSensor, CCANSensor,
                                                  CANIsolationBoard, kCANIsolationBoardType> {
public:
    float InputVoltage = 0.0f;
    float OutputVoltage = 0.0f;
    float TempC = 0.0f;
    static const xmlmodel::FieldTable<CCANIsolationBoardSensor> kFields;
};

class CCANLvdbSensor : public FieldKind<CCANLvdbSensor, CCANSensor, CANLowVoltageDistributionBoard,
                                        kCANLowVoltageDistributionBoardType> {
public:
    // One byte each, so only values 0 to 255 fit.
    std::uint8_t BitmapFuseNineToSixteen = 0;
    std::uint8_t BitmapFuseOneToEight = 0;
    float Voltage = 0.0f;
    static const xmlmodel::FieldTable<CCANLvdbSensor> kFields;
};

// A PlainKind, so its two voltage lists are handled entirely by its Parse and Write.
class CCANPsrbSensor
    : public PlainKind<CCANPsrbSensor, CCANSensor, CANPowerSupplyRedundancyBoardDevice,
                       kCANPowerSupplyRedundancyBoardDeviceType> {
public:
    // Each vector can hold any number of entries, including none.
    std::vector<float> InputVoltages;
    std::vector<float> OutputVoltages;
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    // The values of the element's "Voltage" children, in order.
    static std::vector<float> ParseVoltages(const xmlNode* node);
};

// Kinds that add a code and type name only, with no fields of their own.
class CPowerMonitorSensor
    : public PlainKind<CPowerMonitorSensor, CSensor, PowerMonitorSensor, kPowerMonitorSensorType> {
};
class COnboardTempSensor
    : public PlainKind<COnboardTempSensor, CTempSensor, OnboardTempSensor, kOnboardTempSensorType> {
};
class CProcessorTempSensor : public PlainKind<CProcessorTempSensor, CTempSensor,
                                              ProcessorTempSensor, kProcessorTempSensorType> {};

// FansEnabled is a signed integer, not a flag.
class COnboardCabinetFanControlSensor
    : public FieldKind<COnboardCabinetFanControlSensor, CSensor, OnboardCabinetFanControl,
                       kOnboardCabinetFanControlType> {
public:
    std::int32_t FansEnabled = 0;
    static const xmlmodel::FieldTable<COnboardCabinetFanControlSensor> kFields;
};

// Written like any sensor, never read back.
class CInvalidSensor
    : public PlainKind<CInvalidSensor, CSensor, InvalidSensor, kInvalidSensorType> {};

using SensorRegistry = xmlmodel::KindRegistry<
    CSensor, CCANTempSensor, CCANLightSensor, CCANLightLuxSensor, CCANMultiDirectionalSensor,
    CCANDoorSensor, CCANHumiditySensor, CCANDcio16in3out8cfg, CCANDcio2in1out, CCANDcioAndFanRpm,
    CCANFanRpmSensor, CCANAirflowSensor, CCANIsolationBoardSensor, CCANLvdbSensor, CCANPsrbSensor,
    CPowerMonitorSensor, COnboardTempSensor, CProcessorTempSensor, COnboardCabinetFanControlSensor>;

inline constexpr char kSensorsName[] = "Sensors";
inline constexpr char kSensorName[] = "Sensor";
// ListMode::Replace, building each item's class through SensorRegistry by type name.
class CSensorList
    : public xmlmodel::NumberedList<CSensorList,
                                    ListTraits<CSensor, kSensorsName, kSensorName,
                                               xmlmodel::ListMode::Replace, SensorRegistry>> {
public:
    // The first sensor of that kind whose resolved address and bus match; CAN kinds only.
    CSensor* FindByAddress(std::uint64_t address, SensorType type, std::uint16_t bus) const;
};

}  // namespace VpSts
