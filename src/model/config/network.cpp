/*
 * Holds the network configuration's field tables and the parse, write and merge code that the
 * generic tables cannot do alone. The Port, ThroughputMbps and MTU fields use ReadByHand: the
 * generic reader skips them, and read_non_negative reads them after the table pass. CDNS combines
 * its own fields with an Addresses child in parse, write, change checks and merge. CNAT reads and
 * writes its PortExceptions list by hand. CNetwork writes Proxy only when Host is non-empty, and
 * NAT only when ForwardingAddress is non-empty.
 */
#include "model/config/network.h"

namespace VpCfg {

using xmlmodel::field;
using xmlmodel::nested;
using xmlmodel::Text;

namespace {

// Written "%u"; read by hand (read_non_negative).
struct ReadByHand : xmlmodel::Unsigned {
    // Always returns false, so the generic reader never stores into these fields. Writing still
    // uses the Unsigned format.
    template <class T>
    bool read(const char*, T&) const {
        return false;
    }
};

// The last child of that name with text; a value of 0 or more is kept (in the member's width),
// no text or a negative one removes the value.
template <class T>
void read_non_negative(const xmlNode* node, const char* name, std::optional<T>& value,
                       std::uint32_t& flags) {
    // Each later child that has text overrides an earlier one.
    const char* text = nullptr;
    for (const xmlNode* child : xmlmodel::elements(node, name))
        if (const char* t = xmlmodel::value_text(child)) text = t;
    // An element with no text, or no element at all, becomes -1, which takes the removal branch.
    const std::int64_t number = text ? xmlmodel::read_strtol(text) : -1;
    if (number >= 0) {
        // For a 16-bit member, 70000 is kept as 4464, its low 16 bits.
        const T kept = xmlmodel::low_bits<T>(static_cast<std::uint64_t>(number));
        // An unchanged value returns before the flags are touched, so rereading the same text
        // flags nothing.
        if (value == kept) return;
        value = kept;
    } else {
        if (!value) return;
        value.reset();
    }
    // Any stored or removed value sets every change bit.
    flags = kChangedAll;
}

}  // namespace

const xmlmodel::FieldTable<CDNS> CDNS::kFields{
    field("Auto", &CDNS::Auto, xmlmodel::Bool{}),
    field("Domain", &CDNS::Domain, Text{}),
};

int CDNS::Parse(xmlNode* node) {
    Element<CDNS>::Parse(node);
    Addresses.Parse(node);
    return 0;
}

int CDNS::Write(xmlNode* node) const {
    Element<CDNS>::Write(node);
    Addresses.Write(node);
    return 0;
}

bool CDNS::IsChanged() {
    // The Addresses check runs first so that it happens even when the element's own check would
    // already return true.
    const bool addresses = Addresses.IsChanged();
    return Element<CDNS>::IsChanged() || addresses;
}

void CDNS::ClearChangeFlag() {
    Element<CDNS>::ClearChangeFlag();
    Addresses.ClearChangeFlag();
}

CDNS& CDNS::operator+=(const CDNS& other) {
    Element<CDNS>::operator+=(other);
    Addresses += other.Addresses;
    return *this;
}

const xmlmodel::FieldTable<CProxy> CProxy::kFields{
    field("Enabled", &CProxy::Enabled, xmlmodel::Bool{}),
    field("Host", &CProxy::Host, Text{}),
    field("Port", &CProxy::Port, ReadByHand{}),
};

int CProxy::Parse(xmlNode* node) {
    Element<CProxy>::Parse(node);
    // Runs after the table pass, because the table skips Port.
    read_non_negative(node, "Port", Port, m_changeFlag);
    return 0;
}

const xmlmodel::FieldTable<CNAT> CNAT::kFields{
    field("ForwardingAddress", &CNAT::ForwardingAddress, Text{}),
    field("ThroughputMbps", &CNAT::ThroughputMbps, ReadByHand{}),
};

int CNAT::Parse(xmlNode* node) {
    Element<CNAT>::Parse(node);
    read_non_negative(node, "ThroughputMbps", ThroughputMbps, m_changeFlag);
    // Gathers ports from every PortExceptions element in document order, keeping the low 16 bits
    // of each value read.
    std::vector<std::uint16_t> ports;
    for (const xmlNode* list : xmlmodel::elements(node, "PortExceptions"))
        for (const xmlNode* port : xmlmodel::elements(list, "Port"))
            if (const char* text = xmlmodel::value_text(port))
                ports.push_back(xmlmodel::low_bits<std::uint16_t>(
                    static_cast<std::uint64_t>(xmlmodel::read_strtol(text))));
    // Compares the whole list. A file with no PortExceptions clears a non-empty list and flags it.
    if (ports != PortExceptions) {
        PortExceptions = std::move(ports);
        m_changeFlag = kChangedAll;
    }
    return 0;
}

int CNAT::Write(xmlNode* node) const {
    Element<CNAT>::Write(node);
    // An empty list writes no element, so on reading it back, empty and absent are the same.
    if (PortExceptions.empty()) return 0;
    xmlNode* list = xmlmodel::add_element(node, "PortExceptions");
    for (const std::uint16_t port : PortExceptions) {
        std::string text;
        xmlmodel::append_unsigned(text, port);
        xmlmodel::add_text(list, "Port", text);
    }
    return 0;
}

CNAT& CNAT::operator+=(const CNAT& other) {
    Element<CNAT>::operator+=(other);
    // The other side's list replaces this one whole; the two are not merged item by item.
    if (PortExceptions != other.PortExceptions) {
        PortExceptions = other.PortExceptions;
        m_changeFlag = kChangedAll;
    }
    return *this;
}

const xmlmodel::FieldTable<CNetworkDevice> CNetworkDevice::kFields{
    field("Name", &CNetworkDevice::Name, Text{}),
    field("DHCPEnable", &CNetworkDevice::DHCPEnable, xmlmodel::Bool{}),
    field("IPv4", &CNetworkDevice::IPv4, Text{}),
    field("IPv6", &CNetworkDevice::IPv6, Text{}),
    field("Gateway", &CNetworkDevice::Gateway, Text{}),
    field("SubnetMask", &CNetworkDevice::SubnetMask, Text{}),
    field("MTU", &CNetworkDevice::MTU, ReadByHand{}),
};

int CNetworkDevice::Parse(xmlNode* node) {
    Loadable::Parse(node);
    // MTU is read by hand after the generic pass, like Port.
    read_non_negative(node, "MTU", MTU, m_changeFlag);
    return 0;
}

const xmlmodel::FieldTable<CBridgeInterface> CBridgeInterface::kFields{
    field("Index", &CBridgeInterface::Index, xmlmodel::Decimal{}, xmlmodel::first_only),
};

const xmlmodel::FieldTable<CBridgeDevice> CBridgeDevice::kFields{
    nested("Interfaces", &CBridgeDevice::Interfaces),
};

// Defaults the bridge name to "br0" and starts with every change bit set.
CBridgeDevice::CBridgeDevice() {
    Name = "br0";
    m_changeFlag = kChangedAll;
}

const xmlmodel::FieldTable<CNetwork> CNetwork::kFields{
    nested("BridgeDevices", &CNetwork::BridgeDevices),
    nested("NetworkDevices", &CNetwork::NetworkDevices),
    nested("DNS", &CNetwork::DNS),
    nested("Proxy", &CNetwork::Proxy, xmlmodel::write_when<CNetwork>(+[](const CNetwork& n) {
               // The Proxy element is written only when Host is non-empty.
               return !n.Proxy.Host.empty();
           })),
    nested("NAT", &CNetwork::NAT, xmlmodel::write_when<CNetwork>(+[](const CNetwork& n) {
               // The NAT element is written only when ForwardingAddress is non-empty.
               return !n.NAT.ForwardingAddress.empty();
           })),
};

}  // namespace VpCfg
