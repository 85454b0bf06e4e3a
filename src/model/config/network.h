/*
 * Declares the configuration model for the network section: DNS settings, a proxy, NAT, and lists
 * of network and bridge devices, all gathered under one Network element. Each class pairs its
 * members with a static field table that maps them to XML children. Some classes also override
 * parsing, writing, change tracking or merging by hand. The two device lists and the bridge
 * interface list are numbered lists built from one traits template, and the two device lists add a
 * lookup by device name.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/config/base.h"

// Network devices, bridges, DNS, proxy and NAT of the processor.
namespace VpCfg {

class CDNS : public Element<CDNS> {
public:
    CAddressList Addresses;
    bool Auto = true;
    std::string Domain = "localdomain";

    const char* GetNodeName() const override { return "DNS"; }
    // The addresses are "Address" children of the DNS element itself.
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    bool IsChanged() override;
    void ClearChangeFlag() override;
    CDNS& operator+=(const CDNS& other);
    static const xmlmodel::FieldTable<CDNS> kFields;
};

// Port, ThroughputMbps and MTU: the last text of 0 or more is kept, anything else removes them.
class CProxy : public Element<CProxy> {
public:
    bool Enabled = false;
    std::string Host;
    std::optional<std::int32_t> Port;

    const char* GetNodeName() const override { return "Proxy"; }
    int Parse(xmlNode* node) override;
    static const xmlmodel::FieldTable<CProxy> kFields;
};

class CNAT : public Element<CNAT> {
public:
    std::string ForwardingAddress;
    std::optional<std::uint16_t> ThroughputMbps;
    std::vector<std::uint16_t> PortExceptions;

    const char* GetNodeName() const override { return "NAT"; }
    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    CNAT& operator+=(const CNAT& other);
    static const xmlmodel::FieldTable<CNAT> kFields;
};

// A list item with a device name, addresses and a DHCP switch; the string defaults (all-zero IPv4
// and gateway, a /24 mask) hold until parsing or assignment replaces them.
class CNetworkDevice : public Loadable<CNetworkDevice, CListItem> {
public:
    std::string Name = "eth0";
    std::string IPv6;
    std::string IPv4 = "0.0.0.0";
    std::string Gateway = "0.0.0.0";
    std::string SubnetMask = "255.255.255.0";
    bool DHCPEnable = true;
    // Empty by default, so a new device carries no MTU until one is read or assigned.
    std::optional<std::uint16_t> MTU;

    const char* GetNodeName() const override { return "NetworkDevice"; }
    int Parse(xmlNode* node) override;
    static const xmlmodel::FieldTable<CNetworkDevice> kFields;
};

class CBridgeInterface : public Element<CBridgeInterface, CListItem> {
public:
    std::uint32_t Index = 0;
    const char* GetNodeName() const override { return "Interface"; }
    static const xmlmodel::FieldTable<CBridgeInterface> kFields;
};

// Supplies a list's item type, element names and list mode. The names arrive as pointers to arrays
// with static storage, which is why each name below is a namespace-scope constexpr array: a string
// literal cannot be a template argument.
template <class ItemT, const char* kNode, const char* kItem>
struct NetworkListTraits : xmlmodel::ListDefaults {
    using Base = CListItem;
    using Item = ItemT;
    static constexpr const char* kNodeName = kNode;
    static constexpr const char* kItemName = kItem;
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};

inline constexpr char kInterfacesName[] = "Interfaces";
inline constexpr char kInterfaceName[] = "Interface";
inline constexpr char kNetworkDevicesName[] = "NetworkDevices";
inline constexpr char kNetworkDeviceName[] = "NetworkDevice";
inline constexpr char kBridgeDevicesName[] = "BridgeDevices";
inline constexpr char kBridgeDeviceName[] = "BridgeDevice";

// The Interfaces element of a bridge, holding its Interface children, each with an Index.
class CBridgeInterfacesList
    : public xmlmodel::NumberedList<
          CBridgeInterfacesList,
          NetworkListTraits<CBridgeInterface, kInterfacesName, kInterfaceName>> {};

// Its change flags are its own: the interfaces keep theirs, and nothing above asks them.
class CBridgeDevice : public Element<CBridgeDevice, CNetworkDevice> {
public:
    CBridgeInterfacesList Interfaces;

    CBridgeDevice();
    const char* GetNodeName() const override { return "BridgeDevice"; }
    // The qualified calls go straight to CBaseConfig, so any override of these in Element or
    // CNetworkDevice is skipped.
    bool IsChanged() override { return CBaseConfig::IsChanged(); }
    void ClearChangeFlag() override { CBaseConfig::ClearChangeFlag(); }
    static const xmlmodel::FieldTable<CBridgeDevice> kFields;
};

// Find by Name as well as by number.
template <class Derived, class Traits>
class NamedDeviceList : public xmlmodel::NumberedList<Derived, Traits> {
public:
    using xmlmodel::NumberedList<Derived, Traits>::Find;
    // Scans the list in order with an exact, case-sensitive comparison. When names repeat, the
    // first item with that Name wins; when none match or the list is empty, it returns nullptr.
    // The using declaration above keeps the numbered Find overloads visible, since declaring this
    // one would otherwise hide them.
    typename Traits::Item* Find(const std::string& name) const {
        for (const auto& item : this->items_)
            if (item->Name == name) return item.get();
        return nullptr;
    }
};

class CNetworkDeviceList
    : public NamedDeviceList<
          CNetworkDeviceList,
          NetworkListTraits<CNetworkDevice, kNetworkDevicesName, kNetworkDeviceName>> {};
class CBridgeDeviceList
    : public NamedDeviceList<CBridgeDeviceList, NetworkListTraits<CBridgeDevice, kBridgeDevicesName,
                                                                  kBridgeDeviceName>> {};

// Proxy and NAT are written only with a Host or a ForwardingAddress.
class CNetwork : public Element<CNetwork> {
public:
    CDNS DNS;
    CNetworkDeviceList NetworkDevices;
    CBridgeDeviceList BridgeDevices;
    CNAT NAT;
    CProxy Proxy;

    const char* GetNodeName() const override { return "Network"; }
    static const xmlmodel::FieldTable<CNetwork> kFields;
};

}  // namespace VpCfg
