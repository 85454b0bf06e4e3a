/*
 * Describes, field by field, how network devices, the network block and DC I/O devices map to XML
 * elements. Each table pairs an element name with a member and a codec; DC I/O "State" uses a
 * local codec that reads only "High" or "Low". Network devices can be looked up by name. A DC I/O
 * device element becomes an object whose class is chosen from its type attribute through
 * DCIORegistry, and that object then reads itself.
 */
#include "model/status/network.h"

#include <cstring>

namespace VpSts {

namespace {

using xmlmodel::field;
using xmlmodel::Text;

// "High" 1, "Low" 0; any other value is written "Low".
struct HighLow {
    // Sets value only on an exact, case-sensitive match, so "high" or "" returns false and leaves
    // value untouched.
    bool read(const char* text, std::int32_t& value) const {
        if (std::strcmp(text, "High") == 0) value = 1;
        if (std::strcmp(text, "Low") == 0) value = 0;
        return std::strcmp(text, "High") == 0 || std::strcmp(text, "Low") == 0;
    }
    bool write(std::int32_t value, std::string& out) const {
        // Only 1 becomes "High"; 0, 2 or -1 are all written "Low", so they read back as 0.
        out += value == 1 ? "High" : "Low";
        return true;
    }
};

}  // namespace

const xmlmodel::FieldTable<CNetworkDevice> CNetworkDevice::kFields{
    field("Name", &CNetworkDevice::Name, Text{}),
    field("MAC", &CNetworkDevice::MAC, Text{}),
    field("IPv4", &CNetworkDevice::IPv4, Text{}),
    field("IPv6", &CNetworkDevice::IPv6, Text{}),
    field("Gateway", &CNetworkDevice::Gateway, Text{}),
    field("SubnetMask", &CNetworkDevice::SubnetMask, Text{}),
    xmlmodel::nested("Stat", &CNetworkDevice::Stat),
};

// Linear scan in list order. With duplicate names the first one wins; null when nothing matches,
// including on an empty list.
CNetworkDevice* CNetworkDeviceList::Find(const std::string& name) const {
    for (const auto& device : items())
        if (device->Name == name) return device.get();
    return nullptr;
}

const xmlmodel::FieldTable<CNetwork> CNetwork::kFields{
    xmlmodel::nested("NetworkDevices", &CNetwork::NetworkDevices),
    xmlmodel::nested("DNS", &CNetwork::DNS),
};

// All three optional members carry the same first_only, if_missing_remove and if_empty_remove
// options, and each keeps its own codec.
const xmlmodel::FieldTable<CDCIODevice> CDCIODevice::kFields{
    field("EventCounter", &CDCIODevice::EventCounter, xmlmodel::Unsigned{}, xmlmodel::first_only,
          xmlmodel::if_missing_remove, xmlmodel::if_empty_remove),
    field("State", &CDCIODevice::State, HighLow{}, xmlmodel::first_only,
          xmlmodel::if_missing_remove, xmlmodel::if_empty_remove),
    field("Address", &CDCIODevice::Address, xmlmodel::Unsigned{}, xmlmodel::first_only,
          xmlmodel::if_missing_remove, xmlmodel::if_empty_remove),
};

std::optional<std::string> DCIODeviceTraits::type_of(const xmlNode* child) {
    // A literal "xsi:type" attribute takes precedence; only without it does the type_attr lookup
    // decide.
    if (auto literal = xmlmodel::attr(child, "xsi:type")) return literal;
    return xmlmodel::type_attr(child);
}

// Null comes back when node is null, is not named "Device", carries no type, or
// DCIORegistry::create yields nothing for the type. Otherwise the device reads node before
// ownership passes to the caller.
CDCIODevice* CDCIODeviceList::ParseDevice(xmlNode* node) {
    if (!node || !xmlmodel::is_named(node, kDCIODeviceName)) return nullptr;
    const auto type = DCIODeviceTraits::type_of(node);
    auto device = type ? DCIORegistry::create(type->c_str()) : nullptr;
    if (device) device->Parse(node);
    return device.release();
}

const xmlmodel::FieldTable<CDCIO> CDCIO::kFields{
    xmlmodel::nested("Devices", &CDCIO::Devices),
};

}  // namespace VpSts
