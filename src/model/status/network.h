/*
 * Declares the status model for networking and DC I/O. CDNS reads and writes only through its
 * address list. Network devices carry text addresses with preset values and sit in a numbered list
 * that can also be searched by name. CNetwork groups DNS with that list. A DC I/O device has three
 * optional values and comes in five plain kinds, codes 0 to 4, each tied to a type name.
 * DCIORegistry and DCIODeviceTraits let the device list build the right kind from each "Device"
 * element.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/status/base.h"
#include "model/status/output.h"

namespace VpSts {

class CDNS : public CBaseStatus {
public:
    CAddressList Addresses;
    // Returns whatever the address list returns, so a failure code from it passes through
    // unchanged.
    int Parse(xmlNode* node) override { return Addresses.Parse(node); }
    int Write(xmlNode* node) const override { return Addresses.Write(node); }
};

class CNetworkDevice : public Element<CNetworkDevice, CListItem> {
public:
    CStat Stat;
    std::string Name;
    // Starting values for a device object before anything is read into it.
    std::string IPv6 = "::1/128";
    std::string IPv4 = "0.0.0.0";
    std::string Gateway = "0.0.0.0";
    std::string SubnetMask = "255.255.255.0";
    std::string MAC;
    static const xmlmodel::FieldTable<CNetworkDevice> kFields;
};

inline constexpr char kNetworkDevicesName[] = "NetworkDevices";
inline constexpr char kNetworkDeviceName[] = "NetworkDevice";
// A list item by its base only: its own "number" is neither written nor read.
class CNetworkDeviceList
    : public xmlmodel::NumberedList<
          CNetworkDeviceList, ListTraits<CNetworkDevice, kNetworkDevicesName, kNetworkDeviceName,
                                         xmlmodel::ListMode::Replace, void, CListItem>> {
public:
    using NumberedList::Find;
    // The cast to int32_t wraps large values, e.g. 4294967295 looks up number -1.
    CNetworkDevice* Find(unsigned number) const { return NumberedList::Find(std::int32_t(number)); }
    // Matches the Name member exactly.
    CNetworkDevice* Find(const std::string& name) const;
};

class CNetwork : public Element<CNetwork> {
public:
    CDNS DNS;
    CNetworkDeviceList NetworkDevices;
    static const xmlmodel::FieldTable<CNetwork> kFields;
};

// State: 1 high, 0 low.
class CDCIODevice : public Element<CDCIODevice, KindRoot<CDCIODevice, int>> {
public:
    // Each stays empty until read, so an unread value can be told apart from 0.
    std::optional<std::int32_t> State;
    std::optional<std::int32_t> EventCounter;
    std::optional<std::int32_t> Address;
    static const xmlmodel::FieldTable<CDCIODevice> kFields;
};

inline constexpr char kDoorSwitchType[] = "DoorSwitchType";
inline constexpr char kPowerMonitorType[] = "PowerMonitorType";
inline constexpr char kRunLEDType[] = "RunLEDType";
inline constexpr char kGenericInputType[] = "GenericInputType";
inline constexpr char kGenericOutputType[] = "GenericOutputType";
// The third template argument is the kind code and the last is the type name, so the five kinds
// use 0 through 4.
class CDoorSwitch : public PlainKind<CDoorSwitch, CDCIODevice, 0, kDoorSwitchType> {};
class CPowerMonitor : public PlainKind<CPowerMonitor, CDCIODevice, 1, kPowerMonitorType> {};
class CRunLED : public PlainKind<CRunLED, CDCIODevice, 2, kRunLEDType> {};
class CGenericInput : public PlainKind<CGenericInput, CDCIODevice, 3, kGenericInputType> {};
class CGenericOutput : public PlainKind<CGenericOutput, CDCIODevice, 4, kGenericOutputType> {};

using DCIORegistry = xmlmodel::KindRegistry<CDCIODevice, CDoorSwitch, CPowerMonitor, CRunLED,
                                            CGenericInput, CGenericOutput>;

inline constexpr char kDCIODevicesName[] = "Devices";
inline constexpr char kDCIODeviceName[] = "Device";
struct DCIODeviceTraits : ListTraits<CDCIODevice, kDCIODevicesName, kDCIODeviceName,
                                     xmlmodel::ListMode::Replace, DCIORegistry> {
    // The attribute named literally "xsi:type" first, then "type" by its local name.
    static std::optional<std::string> type_of(const xmlNode* child);
};
// ListMode::Replace, with DCIORegistry in its traits, choosing each item's class by type name.
class CDCIODeviceList : public xmlmodel::NumberedList<CDCIODeviceList, DCIODeviceTraits> {
public:
    // A new device (the caller's) that has read `node`, or null when it is no known device.
    static CDCIODevice* ParseDevice(xmlNode* node);
};

class CDCIO : public Element<CDCIO> {
public:
    CDCIODeviceList Devices;
    static const xmlmodel::FieldTable<CDCIO> kFields;
};

}  // namespace VpSts
