#pragma once

#include <cstdint>
#include <string>

#include "model/xml/field.h"
#include "model/xml/kind.h"
#include "model/xml/list.h"
#include "model/xml/xml.h"

namespace VpSts {

// The base of every class of the status document: reading itself from its element and writing
// itself into it. No change flags, no merging of documents.
class CBaseStatus {
public:
    static constexpr bool kHasChangeFlags = false;

    virtual ~CBaseStatus() = default;
    virtual int Parse(xmlNode* node) = 0;
    virtual int Write(xmlNode* node) const = 0;
    // The element name of lists and of the classes that name one; empty for the others.
    virtual const char* GetNodeName() const { return ""; }

    static const char* GetElementValue(const xmlNode* node);
    static const char* GetElementValue(const xmlNode* parent, const char* name);
    // A text that begins with "true" or with "1"; false without text.
    static bool GetElementBool(const xmlNode* node);
    static std::uint32_t GetNumberAttr(const xmlNode* node);
    static std::uint64_t ahextoi(const char* text);

protected:
    // The engine's element base asks every nested element; this model keeps no change flags.
    bool IsChanged() { return false; }
    void ClearChangeFlag() {}
};

// A status element class built from its field table (Derived::kFields).
template <class Derived, class Base = CBaseStatus,
          xmlmodel::Chain kChain = xmlmodel::Chain::Inherit>
using Element = xmlmodel::BasicElement<Derived, Base, CBaseStatus, kChain>;

// Booleans of the status document are written "true"/"false"; the read rule varies per element.
inline constexpr xmlmodel::Bool kTrueOr1{xmlmodel::BoolRead::TrueOr1};
inline constexpr xmlmodel::Bool kExactTrue{xmlmodel::BoolRead::ExactTrue};
inline constexpr xmlmodel::Bool kTruePrefix{xmlmodel::BoolRead::TruePrefix};

// The base of every list item: "number", and "xsi:type" for the kinds of a family.
class CListItem : public CBaseStatus {
public:
    std::int32_t number = 0;

    int Parse(xmlNode* node) override;
    int Write(xmlNode* node) const override;
    // The "xsi:type" name of a kind; null for items without one.
    virtual const char* GetTypeName() const { return nullptr; }
};

// An abstract family root (sensors, outputs ...) between CListItem and the kinds.
template <class Root, class KindEnum>
using KindRoot = xmlmodel::KindRoot<Root, CListItem, KindEnum>;

// A kind of a family with fields of its own, and one without.
template <class Derived, class Base, auto kKind, const char* kTypeName>
using FieldKind = xmlmodel::Kind<Derived, Element<Derived, Base>, kKind, kTypeName>;
template <class Derived, class Base, auto kKind, const char* kTypeName>
using PlainKind = xmlmodel::Kind<Derived, Base, kKind, kTypeName>;

class CAddress : public Element<CAddress, CListItem> {
public:
    std::string Address;
    static const xmlmodel::FieldTable<CAddress> kFields;
};

// Status lists are replaced or merged by number when read (no change flags).
template <class ItemT, const char* kNode, const char* kItem,
          xmlmodel::ListMode kListMode = xmlmodel::ListMode::Replace, class RegistryT = void,
          class BaseT = CBaseStatus>
struct ListTraits : xmlmodel::ListDefaults {
    using Base = BaseT;
    using Item = ItemT;
    using Registry = RegistryT;
    static constexpr const char* kNodeName = kNode;
    static constexpr const char* kItemName = kItem;
    static constexpr xmlmodel::ListMode kMode = kListMode;
};

inline constexpr char kAddressesName[] = "DNS";
inline constexpr char kAddressName[] = "Address";
class CAddressList
    : public xmlmodel::NumberedList<CAddressList,
                                    ListTraits<CAddress, kAddressesName, kAddressName>> {};

}  // namespace VpSts
