/*
 * Field tables give currents, DCIO devices and generic outputs fixed defaults for missing or empty
 * values. The DCIO set parses, writes, merges and reports changes by passing each step to its
 * current and device lists. ParseDevice lets a caller apply a single "Device" element outside the
 * list's own parse, and ReEnumerate renumbers the devices afterwards.
 */
#include "model/config/dcio.h"

namespace VpCfg {

using xmlmodel::Decimal;
using xmlmodel::field;
using xmlmodel::first_only;
using xmlmodel::if_empty;
using xmlmodel::if_missing;

namespace {

// Reads the five names; writes every value other than the four as "Low".
const xmlmodel::EnumTable<ActiveType, 5> kDeviceActive =
    xmlmodel::enum_table<ActiveType>({{ActiveType::Rising, "Rising"},
                                      {ActiveType::Falling, "Falling"},
                                      {ActiveType::Low, "Low"},
                                      {ActiveType::High, "High"},
                                      {ActiveType::Edge, "Edge"}},
                                     "Low");

}  // namespace

// With first_only, only the first child of each name is read. A missing or empty value gives Bank
// 0 and Value 15.00.
const xmlmodel::FieldTable<CCurrent> CCurrent::kFields{
    field("Bank", &CCurrent::Bank, Decimal{}, first_only, if_missing(0u), if_empty(0u)),
    field("Value", &CCurrent::Value, xmlmodel::Fixed<2>{}, first_only, if_missing(15.0f),
          if_empty(15.0f)),
};

// A missing or empty Active gives Low, which is also the name written for values outside the
// table.
const xmlmodel::FieldTable<CDCIODevice> CDCIODevice::kFields{
    field("Address", &CDCIODevice::Address, Decimal{}, first_only, if_missing(0u), if_empty(0u)),
    field("Active", &CDCIODevice::Active, xmlmodel::enumeration(kDeviceActive), first_only,
          if_missing(ActiveType::Low), if_empty(ActiveType::Low)),
};

const xmlmodel::FieldTable<CGenericOutput> CGenericOutput::kFields{
    field("Enabled", &CGenericOutput::Enabled, xmlmodel::Bool{}, first_only, if_missing(true),
          if_empty(true)),
};

void CDCIODeviceList::ParseDevice(xmlNode* child) {
    if (!xmlmodel::is_named(child, "Device")) return;
    const auto type = xmlmodel::type_attr(child);
    // An element whose type attribute is missing or unregistered is ignored.
    const auto* entry = type ? Registry::find(type->c_str()) : nullptr;
    if (!entry) return;
    const auto number = static_cast<std::int32_t>(xmlmodel::number_attr(child));
    CDCIODevice* device = nullptr;
    // A match needs both the number and the exact dynamic type. A device whose kind changed is
    // appended as a new item, and the old item stays.
    for (const auto& item : items_)
        if (item->number == number && typeid(*item) == *entry->type) {
            device = item.get();
            break;
        }
    // The appended item is parsed below like a matched one.
    if (!device) device = append(entry->make());
    device->Parse(child);
}

// For example, devices numbered 0, 5 and 9 become 0, 1 and 2.
void CDCIODeviceList::ReEnumerate() {
    std::int32_t n = 0;
    for (const auto& item : items_) item->number = n++;
}

int CDCIO::Parse(xmlNode* node) {
    // Every "Devices" child is parsed in turn; currents are read straight from this node.
    for (xmlNode* devices : xmlmodel::elements(node, "Devices")) Devices.Parse(devices);
    Currents.Parse(node);
    return 0;
}

int CDCIO::Write(xmlNode* node) const {
    Currents.Write(node);
    // A "Devices" element is added even when the list is empty.
    Devices.Write(xmlmodel::add_element(node, "Devices"));
    return 0;
}

bool CDCIO::IsChanged() {
    const bool currents = Currents.IsChanged();
    // Both lists are checked before the `||`, so neither is skipped.
    const bool devices = Devices.IsChanged();
    return CBaseConfig::IsChanged() || currents || devices;
}

void CDCIO::ClearChangeFlag() {
    CBaseConfig::ClearChangeFlag();
    Currents.ClearChangeFlag();
    Devices.ClearChangeFlag();
}

CDCIO& CDCIO::operator+=(const CDCIO& other) {
    Currents += other.Currents;
    Devices += other.Devices;
    return *this;
}

}  // namespace VpCfg
