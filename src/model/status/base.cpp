/*
 * Implements the shared status-model helpers as thin wrappers over the XML codec. Each wrapper
 * turns a null node or null text into a null, false or zero result without calling the codec. The
 * file also covers the number handling of list items and the own-text mapping of an address.
 */
#include "model/status/base.h"

#include <cstring>

#include "model/xml/codec.h"

namespace VpSts {

const char* CBaseStatus::GetElementValue(const xmlNode* node) {
    return node ? xmlmodel::value_text(node) : nullptr;
}

const char* CBaseStatus::GetElementValue(const xmlNode* parent, const char* name) {
    return parent ? xmlmodel::child_text(parent, name) : nullptr;
}

bool CBaseStatus::GetElementBool(const xmlNode* node) {
    const char* text = GetElementValue(node);
    bool value = false;
    // True only when there is text, the TruePrefix rule accepts it, and the value it yields is
    // true.
    return text && xmlmodel::Bool{xmlmodel::BoolRead::TruePrefix}.read(text, value) && value;
}

std::uint32_t CBaseStatus::GetNumberAttr(const xmlNode* node) {
    return xmlmodel::number_attr(node);
}

std::uint64_t CBaseStatus::ahextoi(const char* text) { return text ? xmlmodel::ahextoi(text) : 0; }

int CListItem::Parse(xmlNode* node) {
    // The unsigned number attribute is cast into the signed field.
    number = static_cast<std::int32_t>(GetNumberAttr(node));
    return 0;
}

int CListItem::Write(xmlNode* node) const {
    // A null type name marks items without a kind.
    xmlmodel::set_list_item(node, number, GetTypeName());
    return 0;
}

const xmlmodel::FieldTable<CAddress> CAddress::kFields{
    xmlmodel::own_text(&CAddress::Address, xmlmodel::Text{}),
};

}  // namespace VpSts
