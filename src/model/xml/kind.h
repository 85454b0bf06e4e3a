#pragma once

#include <cstring>
#include <memory>
#include <typeinfo>

#include "model/xml/field.h"

// Polymorphic families: each kind is a class with its GetType value and its "xsi:type" name;
// a registry maps type names to classes for reading.
namespace xmlmodel {

// The abstract root of a family (COutput, CSensor ...), between the model's item base and the
// kinds.
template <class Root, class Base, class KindEnum>
class KindRoot : public Base {
public:
    using Base::Base;
    using FamilyRoot = Root;
    using KindType = KindEnum;

    virtual KindEnum GetType() const = 0;
    // A default-constructed object of the same class.
    virtual std::unique_ptr<Root> NewDefault() const = 0;
    // Merges `other` when it is of exactly the same class; false (nothing merged) otherwise.
    virtual bool MergeFrom(const Root& other) = 0;
};

// One kind: `kTypeName` is the one place its "xsi:type" name is spelled (null: none written).
template <class Derived, class Base, auto kKind, const char* kTypeName>
class Kind : public Base {
public:
    using Base::Base;
    using Root = typename Base::FamilyRoot;
    static constexpr auto kKindValue = kKind;
    static const char* type_name() { return kTypeName; }

    decltype(kKind) GetType() const override { return kKind; }
    const char* GetTypeName() const { return kTypeName; }
    std::unique_ptr<Root> NewDefault() const override { return std::make_unique<Derived>(); }
    bool MergeFrom(const Root& other) override {
        if (typeid(other) != typeid(Derived)) return false;
        if constexpr (has_merge<Derived>::value) {
            static_cast<Derived&>(*this) += static_cast<const Derived&>(other);
            return true;
        } else {
            return false;
        }
    }
};

// Type names to classes. Kinds that are recognised and passed over, or written but never read,
// are simply not listed.
template <class Root, class... Kinds>
struct KindRegistry {
    struct Entry {
        const char* name;
        const std::type_info* type;
        std::unique_ptr<Root> (*make)();
    };
    template <class K>
    static std::unique_ptr<Root> make() {
        return std::make_unique<K>();
    }
    static const Entry* find(const char* type_name) {
        static const Entry entries[] = {{Kinds::type_name(), &typeid(Kinds), &make<Kinds>}...};
        if (!type_name) return nullptr;
        for (const Entry& e : entries)
            if (e.name && std::strcmp(e.name, type_name) == 0) return &e;
        return nullptr;
    }
    static std::unique_ptr<Root> create(const char* type_name) {
        const Entry* e = find(type_name);
        return e ? e->make() : nullptr;
    }
};

}  // namespace xmlmodel
