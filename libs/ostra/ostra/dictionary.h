/*
 * Declares a string-keyed store of typed values behind the abstract Dictionary, implemented by
 * DictionaryImpl over OrderedDictionary and created through make_dictionary. Callers choose the
 * stored alternative by the set overload they call, and choose the read conversion by the type of
 * the default they pass to get. Keys pass through a KeyNormaliser before each lookup, insert and
 * erase. diff reports changes as Difference records, whose kind is worked out from which entries
 * are present and whether they compare equal.
 */
#pragma once

#include <absl/strings/string_view.h>
#include <absl/types/optional.h>
#include <absl/types/variant.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ostra {

// The alternative is part of the value: 5 as int and 5 as long differ.
using DictionaryValue =
    absl::variant<int, long, unsigned int, unsigned long, float, double, std::string>;
using DictionaryEntry = std::pair<std::string, DictionaryValue>;
using KeyNormaliser = std::function<std::string(const std::string&)>;
using KeyPredicate = std::function<bool(const std::string&)>;

// Same key byte for byte and same value with the same alternative; a NaN equals nothing.
bool operator==(const DictionaryEntry& a, const DictionaryEntry& b);

enum class DifferenceKind : std::int32_t { Added = 0, Changed = 1, Removed = 2, Unchanged = 3 };

// An absent old entry means Added and an absent new entry means Removed. If both are absent,
// kind_of still returns Added because it checks the old entry first.
template <typename Entry>
struct Difference {
    absl::optional<Entry> old_entry;
    absl::optional<Entry> new_entry;
    // kind is fixed at construction; changing old_entry or new_entry afterwards does not update
    // it.
    DifferenceKind kind;

    Difference(absl::optional<Entry> old_e, absl::optional<Entry> new_e)
        : old_entry(std::move(old_e)),
          new_entry(std::move(new_e)),
          kind(kind_of(old_entry, new_entry)) {}

    static DifferenceKind kind_of(const absl::optional<Entry>& o, const absl::optional<Entry>& n) {
        if (!o) return DifferenceKind::Added;
        if (!n) return DifferenceKind::Removed;
        // When both are present, entries equal under DictionaryEntry's operator== give Unchanged,
        // so an entry holding NaN always reads as Changed.
        return *o == *n ? DifferenceKind::Unchanged : DifferenceKind::Changed;
    }
};

// Each typed get returns its default for a missing key, and the default's type chooses the
// conversion: get(k, 0) reads an int and get(k, 0.0) reads a double.
class Dictionary {
public:
    virtual ~Dictionary() = default;

    virtual std::string get(absl::string_view key, absl::string_view default_text) const = 0;
    virtual int get(absl::string_view key, int default_value) const = 0;
    virtual long get(absl::string_view key, long default_value) const = 0;
    virtual unsigned int get(absl::string_view key, unsigned int default_value) const = 0;
    virtual unsigned long get(absl::string_view key, unsigned long default_value) const = 0;
    virtual float get(absl::string_view key, float default_value) const = 0;
    virtual double get(absl::string_view key, double default_value) const = 0;
    // Raw read; throws std::out_of_range("map::at") for a missing key.
    virtual DictionaryValue get(absl::string_view key) const = 0;

    // Each set overload stores its own alternative, so set(k, 5) and set(k, 5L) store values that
    // compare unequal. An existing key is overwritten.
    virtual bool set(absl::string_view key, absl::string_view value) = 0;
    virtual bool set(absl::string_view key, int value) = 0;
    virtual bool set(absl::string_view key, long value) = 0;
    virtual bool set(absl::string_view key, unsigned int value) = 0;
    virtual bool set(absl::string_view key, unsigned long value) = 0;
    virtual bool set(absl::string_view key, float value) = 0;
    virtual bool set(absl::string_view key, double value) = 0;

    // Fails when new_key already exists or when old_key does not.
    virtual bool rename(absl::string_view old_key, absl::string_view new_key) = 0;
    virtual bool empty() const = 0;
    virtual bool has(absl::string_view key) const = 0;
    virtual std::size_t size() const = 0;
    // Keys come back sorted and in their normalised form.
    virtual std::vector<std::string> keys() const = 0;
    virtual std::string type(absl::string_view key) const = 0;
    virtual void clear() = 0;
    virtual std::shared_ptr<Dictionary> clone() const = 0;
    // Entries whose keys match the wildcard pattern; the copy has the identity normaliser.
    virtual std::shared_ptr<Dictionary> clone(std::string pattern) const = 0;
    // Entries whose keys the predicate accepts; the copy has the identity normaliser.
    virtual std::shared_ptr<Dictionary> clone(KeyPredicate predicate) const = 0;
    // Moves in the other's entries whose keys this one lacks.
    virtual void merge(const std::shared_ptr<Dictionary>& other) = 0;
    // This dictionary is the old side and other the new one; a null other counts as an empty
    // dictionary.
    virtual std::vector<Difference<DictionaryEntry>> diff(
        const std::shared_ptr<Dictionary>& other) const = 0;
    // Returns how many entries were removed, 0 or 1.
    virtual std::size_t erase(absl::string_view key) = 0;
    virtual std::vector<DictionaryEntry> to_vector() const = 0;
    virtual std::map<std::string, DictionaryValue> to_map() const = 0;

    // Without these a literal such as "x" would pick no overload or a surprising one.
    std::string get(absl::string_view key, const char* default_text) const {
        // A null pointer reads as an empty default instead of being dereferenced.
        return get(key, absl::string_view(default_text == nullptr ? "" : default_text));
    }
    std::string get(absl::string_view key, const std::string& default_text) const {
        return get(key, absl::string_view(default_text));
    }
    bool set(absl::string_view key, const char* value) {
        return set(key, absl::string_view(value == nullptr ? "" : value));
    }
    bool set(absl::string_view key, const std::string& value) {
        return set(key, absl::string_view(value));
    }
};

namespace ostra_internal {

// Keys in entries are stored normalised. Code that writes to entries directly must call normalise
// itself, as set_value, rename and merge do.
class OrderedDictionary {
public:
    using Map = std::map<std::string, DictionaryValue>;

    OrderedDictionary();
    explicit OrderedDictionary(KeyNormaliser normaliser);
    ~OrderedDictionary();
    // Copies carry the normaliser along with the entries.
    OrderedDictionary(const OrderedDictionary&) = default;
    OrderedDictionary(OrderedDictionary&&) = default;
    OrderedDictionary& operator=(const OrderedDictionary&) = default;
    OrderedDictionary& operator=(OrderedDictionary&&) = default;

    std::string type(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::vector<std::string> sorted_keys() const;
    OrderedDictionary subset(std::string pattern) const;
    OrderedDictionary subset(KeyPredicate predicate) const;

    // Keyed primitives; each normalises its key first.
    std::string normalise(absl::string_view key) const;
    const DictionaryValue* find(absl::string_view key) const;
    DictionaryValue* find(absl::string_view key);

    // std::map keeps keys in byte order, which gives keys() and to_vector their ordering.
    Map entries;
    // Lookups find an entry only if this returns the same string it returned when the entry was
    // inserted.
    KeyNormaliser normaliser;
};

}  // namespace ostra_internal

template <typename Store>
class DictionaryImpl;

// make_dictionary returns this specialisation behind the Dictionary interface.
template <>
class DictionaryImpl<ostra_internal::OrderedDictionary> final : public Dictionary {
public:
    DictionaryImpl() = default;
    // Takes the store by value and moves it in; clone and make_dictionary pass ready-made stores
    // this way.
    explicit DictionaryImpl(ostra_internal::OrderedDictionary store) : store_(std::move(store)) {}

    using Dictionary::get;
    using Dictionary::set;

    // Declaring get and set here would hide the base class's const char* and std::string
    // overloads; the using-declarations above bring them back into scope.
    std::string get(absl::string_view key, absl::string_view default_text) const override;
    int get(absl::string_view key, int default_value) const override;
    long get(absl::string_view key, long default_value) const override;
    unsigned int get(absl::string_view key, unsigned int default_value) const override;
    unsigned long get(absl::string_view key, unsigned long default_value) const override;
    float get(absl::string_view key, float default_value) const override;
    double get(absl::string_view key, double default_value) const override;
    DictionaryValue get(absl::string_view key) const override;

    bool set(absl::string_view key, absl::string_view value) override;
    bool set(absl::string_view key, int value) override;
    bool set(absl::string_view key, long value) override;
    bool set(absl::string_view key, unsigned int value) override;
    bool set(absl::string_view key, unsigned long value) override;
    bool set(absl::string_view key, float value) override;
    bool set(absl::string_view key, double value) override;

    bool rename(absl::string_view old_key, absl::string_view new_key) override;
    bool empty() const override;
    bool has(absl::string_view key) const override;
    std::size_t size() const override;
    std::vector<std::string> keys() const override;
    std::string type(absl::string_view key) const override;
    void clear() override;
    std::shared_ptr<Dictionary> clone() const override;
    std::shared_ptr<Dictionary> clone(std::string pattern) const override;
    std::shared_ptr<Dictionary> clone(KeyPredicate predicate) const override;
    void merge(const std::shared_ptr<Dictionary>& other) override;
    std::vector<Difference<DictionaryEntry>> diff(
        const std::shared_ptr<Dictionary>& other) const override;
    std::size_t erase(absl::string_view key) override;
    std::vector<DictionaryEntry> to_vector() const override;
    std::map<std::string, DictionaryValue> to_map() const override;

private:
    // The shared body of the six numeric get overloads.
    template <typename T>
    T get_number(absl::string_view key, T default_value) const;
    // The shared body of the set overloads: it overwrites the entry if present, and otherwise
    // inserts under the normalised key.
    bool set_value(absl::string_view key, DictionaryValue value);

    ostra_internal::OrderedDictionary store_;
};

// The first overload uses the identity normaliser.
std::shared_ptr<Dictionary> make_dictionary();
std::shared_ptr<Dictionary> make_dictionary(KeyNormaliser normaliser);

std::string to_string(const DictionaryValue& value, std::string fallback = std::string());
std::ostream& operator<<(std::ostream& os, const DictionaryValue& value);
std::string to_string(const DictionaryEntry& entry);
std::ostream& operator<<(std::ostream& os, const DictionaryEntry& entry);

}  // namespace ostra
