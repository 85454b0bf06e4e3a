#pragma once

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/xml/codec.h"
#include "model/xml/xml.h"

// Field tables: a class names its scalar members, nested elements and lists once, in write
// order, and generic walkers read, write, merge, ask and clear them.
namespace xmlmodel {

constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
    using type = T;
};

template <class T, class = void>
struct has_merge : std::false_type {};
template <class T>
struct has_merge<T, std::void_t<decltype(std::declval<T&>() += std::declval<const T&>())>>
    : std::true_type {};

template <class T, class = void>
struct has_change_flags : std::false_type {};
template <class T>
struct has_change_flags<T, std::void_t<decltype(std::declval<T&>().IsChanged()),
                                       decltype(std::declval<T&>().ClearChangeFlag())>>
    : std::true_type {};

// A stored value differs from a new one; a NaN always differs.
template <class T>
bool differs(const T& a, const T& b) {
    return !(a == b);
}

enum class Absent { Keep, Set, Remove };
enum class WriteMode { Always, Never };

// Options, passed after the codec (or after the member of a nested field).
struct FirstOnly {};  // only the first child of that name is read
inline constexpr FirstOnly first_only{};
struct ChangeBits {  // the bits a stored change sets (default: all)
    std::uint32_t bits;
};
inline constexpr ChangeBits bit(std::uint32_t bits) { return ChangeBits{bits}; }
inline constexpr ChangeBits no_flag{0};
struct ReadOnly {};  // read and merged, never written
inline constexpr ReadOnly read_only{};
struct MergeOnly {};  // merged only: neither read by name nor written
inline constexpr MergeOnly merge_only{};
template <class V>
struct IfMissing {  // after the read, when no child of that name was seen
    V value;
};
template <class V>
IfMissing<V> if_missing(V value) {
    return {value};
}
struct IfMissingRemove {};
inline constexpr IfMissingRemove if_missing_remove{};
template <class V>
struct IfEmpty {  // a child without text
    V value;
};
template <class V>
IfEmpty<V> if_empty(V value) {
    return {value};
}
struct IfEmptyRemove {};
inline constexpr IfEmptyRemove if_empty_remove{};
template <class W>
struct WriteWhen {  // written only when the predicate holds
    bool (*pred)(const W&);
};
template <class W>
WriteWhen<W> write_when(bool (*pred)(const W&)) {
    return {pred};
}

template <class C>
class FieldBase {
public:
    virtual ~FieldBase() = default;
    // `child` is the element of that name, or for an own-text field the object's element.
    virtual void parse(C& obj, const xmlNode* child, std::uint32_t* flags) const = 0;
    virtual void missing(C&, std::uint32_t*) const {}
    virtual void write(const C& obj, xmlNode* parent) const = 0;
    virtual void merge(C& obj, const C& other, std::uint32_t* flags) const = 0;
    virtual bool changed(C&) const { return false; }
    virtual void clear(C&) const {}

    const char* name = nullptr;  // null: the element's own text
    bool first = false;
    bool merge_only = false;
    WriteMode write_mode = WriteMode::Always;
    std::uint32_t bits = kAllBits;
    std::function<bool(const C&)> write_pred;

    bool writes(const C& obj) const {
        return write_mode == WriteMode::Always && !merge_only && (!write_pred || write_pred(obj));
    }
    void flag(std::uint32_t* flags) const {
        if (flags) *flags |= bits;
    }
    // Options every kind of field takes.
    void configure(FirstOnly) { first = true; }
    void configure(ChangeBits b) { bits = b.bits; }
    void configure(ReadOnly) { write_mode = WriteMode::Never; }
    void configure(MergeOnly) { merge_only = true; }
    template <class W>
    void configure(WriteWhen<W> w) {
        write_pred = [pred = w.pred](const C& obj) { return pred(obj); };
    }
};

template <class C, class M, class Codec>
class ScalarField final : public FieldBase<C> {
public:
    using Optional = is_optional<M>;
    using V = typename std::conditional_t<Optional::value, Optional, std::common_type<M>>::type;

    M C::*member = nullptr;
    Codec codec{};
    Absent when_missing = Absent::Keep;
    Absent when_empty = Absent::Keep;
    V missing_value{};
    V empty_value{};

    using FieldBase<C>::configure;
    template <class T>
    void configure(IfMissing<T> o) {
        when_missing = Absent::Set;
        missing_value = static_cast<V>(o.value);
    }
    void configure(IfMissingRemove) { when_missing = Absent::Remove; }
    template <class T>
    void configure(IfEmpty<T> o) {
        when_empty = Absent::Set;
        empty_value = static_cast<V>(o.value);
    }
    void configure(IfEmptyRemove) { when_empty = Absent::Remove; }

    void store(C& obj, const V& value, std::uint32_t* flags) const {
        M& m = obj.*member;
        if constexpr (Optional::value) {
            if (m && !differs(*m, value)) return;
        } else {
            if (!differs(m, value)) return;
        }
        m = value;
        this->flag(flags);
    }
    void remove(C& obj, std::uint32_t* flags) const {
        if constexpr (Optional::value) {
            if (!(obj.*member)) return;
            (obj.*member).reset();
            this->flag(flags);
        }
    }
    void apply(Absent rule, const V& value, C& obj, std::uint32_t* flags) const {
        if (rule == Absent::Set) store(obj, value, flags);
        if (rule == Absent::Remove) remove(obj, flags);
    }

    void parse(C& obj, const xmlNode* child, std::uint32_t* flags) const override {
        const char* text = value_text(child);
        if (!text) return apply(when_empty, empty_value, obj, flags);
        V value{};
        if (codec.read(text, value)) store(obj, value, flags);
    }
    void missing(C& obj, std::uint32_t* flags) const override {
        apply(when_missing, missing_value, obj, flags);
    }
    void write(const C& obj, xmlNode* parent) const override {
        if (!this->writes(obj)) return;
        const M& m = obj.*member;
        std::string text;
        if constexpr (Optional::value) {
            if (!m || !codec.write(*m, text)) return;
        } else {
            if (!codec.write(m, text)) return;
        }
        if (this->name)
            add_text(parent, this->name, text);
        else
            set_text(parent, text);
    }
    void merge(C& obj, const C& other, std::uint32_t* flags) const override {
        const M& theirs = other.*member;
        if constexpr (Optional::value) {
            if (theirs)
                store(obj, *theirs, flags);
            else
                remove(obj, flags);
        } else {
            store(obj, theirs, flags);
        }
    }
};

// A member object (an element class or a list) written under a child name of the owner's
// choosing; its own Parse, Write, operator+=, IsChanged and ClearChangeFlag do the work.
template <class C, class M>
class NestedField final : public FieldBase<C> {
public:
    M C::*member = nullptr;

    void parse(C& obj, const xmlNode* child, std::uint32_t*) const override {
        (obj.*member).Parse(const_cast<xmlNode*>(child));
    }
    void write(const C& obj, xmlNode* parent) const override {
        if (this->writes(obj)) (obj.*member).Write(add_element(parent, this->name));
    }
    void merge(C& obj, const C& other, std::uint32_t*) const override {
        if constexpr (has_merge<M>::value) obj.*member += other.*member;
    }
    bool changed(C& obj) const override {
        if constexpr (has_change_flags<M>::value)
            return (obj.*member).IsChanged();
        else
            return false;
    }
    void clear(C& obj) const override {
        if constexpr (has_change_flags<M>::value) (obj.*member).ClearChangeFlag();
    }
};

template <class C>
class FieldTable;

template <class C>
void parse_fields(const FieldTable<C>& table, C& obj, const xmlNode* node, std::uint32_t* flags);
template <class C>
void write_fields(const FieldTable<C>& table, const C& obj, xmlNode* node);
template <class C>
void merge_fields(const FieldTable<C>& table, C& obj, const C& other, std::uint32_t* flags);
template <class C>
bool fields_changed(const FieldTable<C>& table, C& obj);
template <class C>
void clear_fields(const FieldTable<C>& table, C& obj);

// Members of the object itself grouped under a child element ("PixelLocation").
template <class C>
class GroupField final : public FieldBase<C> {
public:
    const FieldTable<C>* table = nullptr;

    void parse(C& obj, const xmlNode* child, std::uint32_t* flags) const override {
        parse_fields(*table, obj, child, flags);
    }
    void write(const C& obj, xmlNode* parent) const override {
        if (this->writes(obj)) write_fields(*table, obj, add_element(parent, this->name));
    }
    void merge(C& obj, const C& other, std::uint32_t* flags) const override {
        merge_fields(*table, obj, other, flags);
    }
    bool changed(C& obj) const override { return fields_changed(*table, obj); }
    void clear(C& obj) const override { clear_fields(*table, obj); }
};

// What field(), own_text(), nested() and group() return; the table turns it into a field of its
// class (members of bases allowed).
template <class B, class M, class Codec, class... Opts>
struct ScalarSpec {
    const char* name;
    M B::*member;
    Codec codec;
    std::tuple<Opts...> opts;
    template <class C>
    std::unique_ptr<FieldBase<C>> make() const {
        auto f = std::make_unique<ScalarField<C, M, Codec>>();
        f->name = name;
        f->member = member;
        f->codec = codec;
        std::apply([&](const auto&... o) { (f->configure(o), ...); }, opts);
        return f;
    }
};
template <class B, class M, class... Opts>
struct NestedSpec {
    const char* name;
    M B::*member;
    std::tuple<Opts...> opts;
    template <class C>
    std::unique_ptr<FieldBase<C>> make() const {
        auto f = std::make_unique<NestedField<C, M>>();
        f->name = name;
        f->member = member;
        std::apply([&](const auto&... o) { (f->configure(o), ...); }, opts);
        return f;
    }
};
template <class B, class... Opts>
struct GroupSpec {
    const char* name;
    const FieldTable<B>* table;
    std::tuple<Opts...> opts;
    template <class C>
    std::unique_ptr<FieldBase<C>> make() const {
        static_assert(std::is_same_v<B, C>, "a group lists members of the table's own class");
        auto f = std::make_unique<GroupField<C>>();
        f->name = name;
        f->table = table;
        std::apply([&](const auto&... o) { (f->configure(o), ...); }, opts);
        return f;
    }
};

// A scalar child: element name, member, codec, options.
template <class B, class M, class Codec, class... Opts>
ScalarSpec<B, M, Codec, Opts...> field(const char* name, M B::*member, Codec codec, Opts... opts) {
    return {name, member, codec, {opts...}};
}
// The element's own text (a list item such as an address).
template <class B, class M, class Codec, class... Opts>
ScalarSpec<B, M, Codec, Opts...> own_text(M B::*member, Codec codec, Opts... opts) {
    return {nullptr, member, codec, {opts...}};
}
// A member object or list under the child `name`.
template <class B, class M, class... Opts>
NestedSpec<B, M, Opts...> nested(const char* name, M B::*member, Opts... opts) {
    return {name, member, {opts...}};
}
// Members of the class itself read from and written under the child `name`.
template <class B, class... Opts>
GroupSpec<B, Opts...> group(const char* name, const FieldTable<B>& table, Opts... opts) {
    return {name, &table, {opts...}};
}

template <class C>
class FieldTable {
public:
    static constexpr std::size_t kMaxFields = 128;

    template <class... Specs>
    FieldTable(const Specs&... specs) {
        fields_.reserve(sizeof...(Specs));
        (fields_.push_back(specs.template make<C>()), ...);
        if (fields_.size() > kMaxFields) std::abort();  // a programming error, found at start-up
    }
    const std::vector<std::unique_ptr<FieldBase<C>>>& fields() const { return fields_; }

private:
    std::vector<std::unique_ptr<FieldBase<C>>> fields_;
};

// One pass over the element's children in document order, dispatching by exact name; a later
// child of a name wins unless the field reads only the first.
template <class C>
void parse_fields(const FieldTable<C>& table, C& obj, const xmlNode* node, std::uint32_t* flags) {
    const auto& fields = table.fields();
    std::bitset<FieldTable<C>::kMaxFields> seen;
    for (const xmlNode* child : elements(node)) {
        const char* name = name_of(child);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldBase<C>& f = *fields[i];
            if (!f.name || f.merge_only || f.name[0] != name[0] || std::strcmp(f.name, name) != 0)
                continue;
            if (f.first && seen[i]) continue;
            seen[i] = true;
            f.parse(obj, child, flags);
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldBase<C>& f = *fields[i];
        if (f.merge_only) continue;
        if (!f.name)
            f.parse(obj, node, flags);
        else if (!seen[i])
            f.missing(obj, flags);
    }
}

template <class C>
void write_fields(const FieldTable<C>& table, const C& obj, xmlNode* node) {
    for (const auto& f : table.fields()) f->write(obj, node);
}

// The compare-and-flag merge of every field, nested objects and lists by their own operator+=.
template <class C>
void merge_fields(const FieldTable<C>& table, C& obj, const C& other, std::uint32_t* flags) {
    for (const auto& f : table.fields()) f->merge(obj, other, flags);
}

template <class C>
bool fields_changed(const FieldTable<C>& table, C& obj) {
    for (const auto& f : table.fields())
        if (f->changed(obj)) return true;
    return false;
}

template <class C>
void clear_fields(const FieldTable<C>& table, C& obj) {
    for (const auto& f : table.fields()) f->clear(obj);
}

// Whether an element class reads and writes its base's children first (the default) or lists
// the inherited members in its own table and so takes over the whole order.
enum class Chain { Inherit, OwnOrder };

// The element base both models build on. `Root` is the model's abstract base; a root with
// change flags (kHasChangeFlags) gets the compare-and-flag merge and change tracking.
template <class Derived, class Base, class Root, Chain kChain = Chain::Inherit>
class BasicElement : public Base {
public:
    using Base::Base;
    static constexpr bool kCallsBase = !std::is_same_v<Base, Root> && kChain == Chain::Inherit;

    int Parse(xmlNode* node) {
        if constexpr (kCallsBase) Base::Parse(node);
        parse_fields(Derived::kFields, self(), node, word());
        return 0;
    }
    int Write(xmlNode* node) const {
        if constexpr (kCallsBase) Base::Write(node);
        write_fields(Derived::kFields, static_cast<const Derived&>(*this), node);
        return 0;
    }
    Derived& operator+=(const Derived& other) {
        if constexpr (kCallsBase && has_merge<Base>::value) Base::operator+=(other);
        merge_fields(Derived::kFields, self(), other, word());
        return self();
    }
    bool IsChanged() { return Base::IsChanged() || fields_changed(Derived::kFields, self()); }
    void ClearChangeFlag() {
        Base::ClearChangeFlag();
        clear_fields(Derived::kFields, self());
    }

protected:
    Derived& self() { return static_cast<Derived&>(*this); }
    std::uint32_t* word() {
        if constexpr (Root::kHasChangeFlags)
            return &this->m_changeFlag;
        else
            return nullptr;
    }
};

}  // namespace xmlmodel
