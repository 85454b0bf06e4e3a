/*
 * Abstract roots for the tests' model classes: each declares Parse and Write over an xmlNode, and
 * kHasChangeFlags tells which kind a class is. Flagged keeps a 32-bit change mask. FlaggedItem and
 * PlainItem each read and write one number through the xmlmodel list helpers. The Element aliases
 * bind a class D and its base B to the matching root.
 */
#pragma once

#include <cstdint>

#include "model/xml/field.h"
#include "model/xml/kind.h"
#include "model/xml/list.h"

// Model roots of the tests' own: one with change flags as the configuration has, one without as
// the status has.
namespace roots {

class Flagged {
public:
    static constexpr bool kHasChangeFlags = true;
    virtual ~Flagged() = default;
    virtual int Parse(xmlNode*) = 0;
    virtual int Write(xmlNode*) const = 0;
    virtual bool IsChanged() { return m_changeFlag != 0; }
    virtual void ClearChangeFlag() { m_changeFlag = 0; }
    std::uint32_t GetChangeFlag() const { return m_changeFlag; }
    // ORs the bits in, so flags from several changes pile up until ClearChangeFlag zeroes the
    // mask.
    void SetChangeFlag(std::uint32_t bits) { m_changeFlag |= bits; }

protected:
    std::uint32_t m_changeFlag = 0;
};

class FlaggedItem : public Flagged {
public:
    bool unmatched = false;
    std::int32_t number = 0;
    int Parse(xmlNode* node) override {
        unmatched = false;
        number = static_cast<std::int32_t>(xmlmodel::number_attr(node));
        return 0;
    }
    int Write(xmlNode* node) const override {
        xmlmodel::set_list_item(node, number, GetTypeName());
        return 0;
    }
    // Null here; a subclass that overrides it supplies the name handed to set_list_item.
    virtual const char* GetTypeName() const { return nullptr; }
    // Takes only the number over; unmatched keeps its value and no change bit is set.
    FlaggedItem& operator+=(const FlaggedItem& other) {
        number = other.number;
        return *this;
    }
};

class Plain {
public:
    static constexpr bool kHasChangeFlags = false;
    virtual ~Plain() = default;
    virtual int Parse(xmlNode*) = 0;
    virtual int Write(xmlNode*) const = 0;
};

class PlainItem : public Plain {
public:
    std::int32_t number = 0;
    int Parse(xmlNode* node) override {
        number = static_cast<std::int32_t>(xmlmodel::number_attr(node));
        return 0;
    }
    int Write(xmlNode* node) const override {
        xmlmodel::set_list_item(node, number, GetTypeName());
        return 0;
    }
    virtual const char* GetTypeName() const { return nullptr; }
};

template <class D, class B = Flagged, xmlmodel::Chain C = xmlmodel::Chain::Inherit>
using Element = xmlmodel::BasicElement<D, B, Flagged, C>;
template <class D, class B = Plain>
using PlainElement = xmlmodel::BasicElement<D, B, Plain>;

}  // namespace roots
