#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/xml/field.h"
#include "model/xml/kind.h"
#include "model/xml/list.h"
#include "model/xml/xml.h"

namespace VpCfg {

constexpr std::uint32_t kChangedAll = 0xFFFFFFFFu;

// The base of every class of the configuration document: change flags, reading and writing an
// element, loading and saving whole documents with integer codes.
class CBaseConfig {
public:
    static constexpr bool kHasChangeFlags = true;

    CBaseConfig() = default;
    // The schema handles belong to one object and are never copied.
    CBaseConfig(const CBaseConfig& other) : m_changeFlag(other.m_changeFlag) {}
    CBaseConfig& operator=(const CBaseConfig& other) {
        m_changeFlag = other.m_changeFlag;
        return *this;
    }
    virtual ~CBaseConfig();

    // The object as a whole document: the byte count, or -1.
    virtual int Save(const char* path) const;
    // A new array of exactly the document's length (the caller deletes it as an array); the
    // length, 0 for an empty document, -1 for a null argument.
    virtual int Save(char** data, unsigned* length) const;
    virtual bool IsChanged() { return m_changeFlag != 0; }
    virtual void ClearChangeFlag() { m_changeFlag = 0; }
    virtual void ClearChangeFlag2(std::uint32_t mask) { m_changeFlag &= ~mask; }
    virtual int Parse(xmlNode* node) = 0;
    virtual int Write(xmlNode* node) const = 0;
    virtual const char* GetNodeName() const = 0;

    // Parse of the root element, whatever its name: 0; -3 unreadable, too large or not
    // well-formed, or Parse failed; -4 schema check failed; -5 no root element.
    int Load(const char* path);
    // 0; -1 not well-formed, too large, no root, or Parse failed; -2 schema check failed.
    int Load(const char* data, unsigned length);
    // 1 with the document in `text`, or 0 with `text` unchanged.
    int SerializeToString(std::string& text) const;

    int UpdateSchema(const char* location);
    void ClearSchema();
    int Validate(xmlDoc* doc) const;

    static const char* GetElementValue(const xmlNode* node);
    static const char* GetElementValue(const xmlNode* node, const char* name);
    static std::uint32_t GetNumberAttr(const xmlNode* node);
    static unsigned long ahextoi(const char* text);
    static long DurationtoMS(const char* text);
    // 0, or -1 (nothing written) for a null buffer or one shorter than 50 bytes.
    static int MStoDuration(unsigned long ms, char* buffer, unsigned length);

    std::uint32_t GetChangeFlag() const { return m_changeFlag; }
    // Adds bits to the change-flag word.
    void SetChangeFlag(std::uint32_t bits) { m_changeFlag |= bits; }

protected:
    std::uint32_t m_changeFlag = 0;

private:
    std::unique_ptr<xmlmodel::Schema> m_schema;
};

// The element text as a string, empty when there is none.
std::string xmlElementValue(const xmlNode* node);

// A configuration element class built from its field table (Derived::kFields).
template <class Derived, class Base = CBaseConfig,
          xmlmodel::Chain kChain = xmlmodel::Chain::Inherit>
using Element = xmlmodel::BasicElement<Derived, Base, CBaseConfig, kChain>;

// Load of a document of its own: a temporary with the class defaults reads it and is merged
// into this object, so a failed load changes nothing.
template <class Derived, class Base = CBaseConfig,
          xmlmodel::Chain kChain = xmlmodel::Chain::Inherit>
class Loadable : public Element<Derived, Base, kChain> {
public:
    int Load(const char* path) { return load_merged(path); }
    int Load(const char* data, unsigned length) { return load_merged(data, length); }

private:
    template <class... Source>
    int load_merged(Source... source) {
        Derived temporary;
        const int code = temporary.CBaseConfig::Load(source...);
        if (code == 0) static_cast<Derived&>(*this) += temporary;
        return code;
    }
};

// The base of every list item: the "number" attribute and the mark of the list's reading.
class CListItem : public CBaseConfig {
public:
    bool unmatched = false;
    std::int32_t number = 0;

    // Clears the mark and reads the number.
    int Parse(xmlNode* node) override;
    // "number", then "xsi:type" for a kind.
    int Write(xmlNode* node) const override;
    // The "xsi:type" name of a kind; null for items without one.
    virtual const char* GetTypeName() const { return nullptr; }
    // The number is taken over without a flag.
    CListItem& operator+=(const CListItem& other) {
        number = other.number;
        return *this;
    }
};

class CAddress : public Element<CAddress, CListItem> {
public:
    std::string Address;
    const char* GetNodeName() const override { return "Address"; }
    static const xmlmodel::FieldTable<CAddress> kFields;
};

struct AddressListTraits : xmlmodel::ListDefaults {
    using Base = CBaseConfig;
    using Item = CAddress;
    static constexpr const char* kNodeName = "Addresses";
    static constexpr const char* kItemName = "Address";
    static constexpr xmlmodel::ListMode kMode = xmlmodel::ListMode::MarkSweep;
};
class CAddressList : public xmlmodel::NumberedList<CAddressList, AddressListTraits> {};

}  // namespace VpCfg
