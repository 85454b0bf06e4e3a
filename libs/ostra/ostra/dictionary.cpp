/*
 * Implements the Dictionary interface over OrderedDictionary, a std::map from normalised key to a
 * variant value. Each keyed operation passes its key through the store's normaliser first, so keys
 * that normalise alike share one entry. Typed reads convert whatever alternative is stored:
 * integers by cast, floating values by a saturating conversion and strings by parsing, with the
 * caller's default covering missing keys. Equality compares the alternative as well as the value.
 * diff, merge and clone work on copies made by to_map, to_vector and subset rather than on the
 * live map.
 */
#include <ostra/dictionary.h>
#include <ostra/text.h>
#include <ostra/wildcard.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace ostra {

namespace {

using ostra_internal::OrderedDictionary;
using Impl = DictionaryImpl<OrderedDictionary>;

// A static cast of a floating value that does not fit the integer type is undefined behaviour,
// so NaN gives the caller's default and everything else saturates at the type's limits
// before truncating toward zero.
template <typename T, typename F>
T float_to_integer(F value, T default_value) {
    // Examples for int (31 digits, upper 2147483648): 3e9 gives 2147483647, -3e9 gives
    // -2147483648, and -7.9 truncates to -7. For an unsigned target, -0.5 is below 0 and gives 0.
    const double v = static_cast<double>(value);
    if (std::isnan(v)) return default_value;
    // 2^digits is exactly representable; the largest T is 2^digits - 1.
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (v >= upper) return std::numeric_limits<T>::max();
    const double lower = std::is_signed<T>::value ? -upper : 0.0;
    if (v < lower) return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

// Tag dispatch on std::is_integral picks this overload for integer targets, so the
// floating-to-integer path is compiled only where it applies.
template <typename T, typename F>
T from_floating(F value, T default_value, std::true_type /*integer target*/) {
    return float_to_integer<T>(value, default_value);
}

template <typename T, typename F>
T from_floating(F value, T, std::false_type /*floating target*/) {
    // A floating target takes the value by plain conversion; the default goes unused here.
    return static_cast<T>(value);
}

template <typename T>
T read_number(const DictionaryValue& value, T default_value) {
    // The cases follow DictionaryValue's alternative order: 0 int, 1 long, 2 unsigned int, 3
    // unsigned long, 4 float, 5 double, 6 string. The integer cases use a plain static_cast.
    switch (value.index()) {
        case 0:
            return static_cast<T>(absl::get<0>(value));
        case 1:
            return static_cast<T>(absl::get<1>(value));
        case 2:
            return static_cast<T>(absl::get<2>(value));
        case 3:
            return static_cast<T>(absl::get<3>(value));
        case 4:
            return from_floating<T>(absl::get<4>(value), default_value, std::is_integral<T>());
        case 5:
            return from_floating<T>(absl::get<5>(value), default_value, std::is_integral<T>());
        case 6: {
            // out starts at the default, which is what comes back when try_parse leaves it alone;
            // try_parse's own result is not checked.
            T out = default_value;
            try_parse<T>(absl::get<6>(value), &out);
            return out;
        }
        // Reached only by a variant left valueless by an exception.
        default:
            return default_value;
    }
}

bool values_equal(const DictionaryValue& a, const DictionaryValue& b) {
    // Different alternatives never compare equal, so int 5 and long 5 differ. For float and
    // double, NaN compares unequal even to itself.
    if (a.index() != b.index()) return false;
    switch (a.index()) {
        case 0:
            return absl::get<0>(a) == absl::get<0>(b);
        case 1:
            return absl::get<1>(a) == absl::get<1>(b);
        case 2:
            return absl::get<2>(a) == absl::get<2>(b);
        case 3:
            return absl::get<3>(a) == absl::get<3>(b);
        case 4:
            return absl::get<4>(a) == absl::get<4>(b);
        case 5:
            return absl::get<5>(a) == absl::get<5>(b);
        case 6:
            return absl::get<6>(a) == absl::get<6>(b);
        default:
            return true;  // both hold nothing
    }
}

}  // namespace

namespace ostra_internal {

// The default normaliser is the identity, so keys are stored and found byte for byte.
OrderedDictionary::OrderedDictionary() : normaliser([](const std::string& key) { return key; }) {}

OrderedDictionary::OrderedDictionary(KeyNormaliser n) : normaliser(std::move(n)) {}

OrderedDictionary::~OrderedDictionary() = default;

std::string OrderedDictionary::normalise(absl::string_view key) const {
    return normaliser(std::string(key));
}

const DictionaryValue* OrderedDictionary::find(absl::string_view key) const {
    auto it = entries.find(normalise(key));
    return it == entries.end() ? nullptr : &it->second;
}

DictionaryValue* OrderedDictionary::find(absl::string_view key) {
    auto it = entries.find(normalise(key));
    return it == entries.end() ? nullptr : &it->second;
}

std::string OrderedDictionary::type(const std::string& key) const {
    static const char* const names[] = {"int32", "int64",  "uint32", "uint64",
                                        "float", "double", "string"};
    const DictionaryValue* value = find(key);
    // A valueless variant's index is variant_npos, beyond the seven names, so it reads as
    // "unknown" just like a missing key.
    if (value == nullptr || value->index() >= sizeof(names) / sizeof(names[0])) return "unknown";
    return names[value->index()];
}

std::vector<std::string> OrderedDictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries.size());
    // Keys come out in std::map order, which is bytewise sorted; this is why sorted_keys can
    // return keys() directly.
    for (const auto& entry : entries) out.push_back(entry.first);
    return out;
}

std::vector<std::string> OrderedDictionary::sorted_keys() const { return keys(); }

OrderedDictionary OrderedDictionary::subset(std::string pattern) const {
    OrderedDictionary out;
    for (const auto& entry : entries) {
        // The source keys are already normalised and out has the identity normaliser, so keys are
        // copied as they are.
        if (wildcard_match(entry.first, pattern))
            out.entries.emplace(out.normalise(entry.first), entry.second);
    }
    return out;
}

OrderedDictionary OrderedDictionary::subset(KeyPredicate predicate) const {
    OrderedDictionary out;
    for (const auto& entry : entries) {
        if (predicate(entry.first)) out.entries.emplace(out.normalise(entry.first), entry.second);
    }
    return out;
}

}  // namespace ostra_internal

std::string Impl::get(absl::string_view key, absl::string_view default_text) const {
    const DictionaryValue* value = store_.find(key);
    if (value == nullptr) return std::string(default_text);
    // A stored string is returned as it is. A number is formatted by to_string, whose fallback
    // applies only to a valueless variant.
    if (value->index() == 6) return absl::get<6>(*value);
    return to_string(*value, std::string(default_text));
}

template <typename T>
T Impl::get_number(absl::string_view key, T default_value) const {
    const DictionaryValue* value = store_.find(key);
    // Missing keys give the default; present ones go through read_number's conversions.
    return value == nullptr ? default_value : read_number<T>(*value, default_value);
}

int Impl::get(absl::string_view key, int d) const { return get_number(key, d); }
long Impl::get(absl::string_view key, long d) const { return get_number(key, d); }
unsigned int Impl::get(absl::string_view key, unsigned int d) const { return get_number(key, d); }
unsigned long Impl::get(absl::string_view key, unsigned long d) const { return get_number(key, d); }
float Impl::get(absl::string_view key, float d) const { return get_number(key, d); }
double Impl::get(absl::string_view key, double d) const { return get_number(key, d); }

DictionaryValue Impl::get(absl::string_view key) const {
    const DictionaryValue* value = store_.find(key);
    if (value == nullptr) throw std::out_of_range("map::at");
    return *value;
}

bool Impl::set_value(absl::string_view key, DictionaryValue value) {
    // An existing entry is overwritten in place, and its alternative may change with the new
    // value. Otherwise the value is inserted under the normalised key. Both paths return true.
    if (DictionaryValue* existing = store_.find(key)) {
        *existing = std::move(value);
        return true;
    }
    return store_.entries.emplace(store_.normalise(key), std::move(value)).second;
}

bool Impl::set(absl::string_view key, absl::string_view v) {
    // in_place_index<6> builds the string from a pointer and a length, so a string_view with no
    // terminator or with embedded zero bytes is copied exactly.
    return set_value(key, DictionaryValue(absl::in_place_index<6>, v.data(), v.size()));
}
bool Impl::set(absl::string_view key, int v) { return set_value(key, DictionaryValue(v)); }
bool Impl::set(absl::string_view key, long v) { return set_value(key, DictionaryValue(v)); }
bool Impl::set(absl::string_view key, unsigned int v) { return set_value(key, DictionaryValue(v)); }
bool Impl::set(absl::string_view key, unsigned long v) {
    return set_value(key, DictionaryValue(v));
}
bool Impl::set(absl::string_view key, float v) { return set_value(key, DictionaryValue(v)); }
bool Impl::set(absl::string_view key, double v) { return set_value(key, DictionaryValue(v)); }

bool Impl::rename(absl::string_view old_key, absl::string_view new_key) {
    // The target is checked first. Renaming onto any existing key fails and leaves the dictionary
    // unchanged, and that includes a key that normalises to the old one.
    std::string target = store_.normalise(new_key);
    if (store_.entries.count(target) != 0) return false;
    auto it = store_.entries.find(store_.normalise(old_key));
    if (it == store_.entries.end()) return false;
    // The value is copied out before the erase, because erase destroys the element the iterator
    // points to.
    DictionaryValue value = it->second;
    store_.entries.erase(it);
    store_.entries.emplace(std::move(target), std::move(value));
    return true;
}

bool Impl::empty() const { return store_.entries.empty(); }
bool Impl::has(absl::string_view key) const { return store_.find(key) != nullptr; }
std::size_t Impl::size() const { return store_.entries.size(); }
std::vector<std::string> Impl::keys() const { return store_.keys(); }
std::string Impl::type(absl::string_view key) const { return store_.type(std::string(key)); }
void Impl::clear() { store_.entries.clear(); }

// The store is copied whole, normaliser included, so later changes to either dictionary do not
// reach the other.
std::shared_ptr<Dictionary> Impl::clone() const { return std::make_shared<Impl>(store_); }

std::shared_ptr<Dictionary> Impl::clone(std::string pattern) const {
    return std::make_shared<Impl>(store_.subset(std::move(pattern)));
}

std::shared_ptr<Dictionary> Impl::clone(KeyPredicate predicate) const {
    return std::make_shared<Impl>(store_.subset(std::move(predicate)));
}

void Impl::merge(const std::shared_ptr<Dictionary>& other) {
    if (!other) return;
    // Snapshot first: erasing from other (which may be this dictionary) must not disturb the walk.
    for (auto& entry : other->to_vector()) {
        // Keys from other are renormalised with this dictionary's normaliser. An entry is removed
        // from other only when the insert succeeds, so keys already present here stay in both.
        std::string key = store_.normalise(entry.first);
        if (store_.entries.emplace(std::move(key), std::move(entry.second)).second)
            other->erase(entry.first);
    }
}

// g++ 12 at -O3 wrongly reports the empty optionals below as read uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::vector<Difference<DictionaryEntry>> Impl::diff(
    const std::shared_ptr<Dictionary>& other) const {
    using Entry = absl::optional<DictionaryEntry>;
    // This dictionary is the old side and other the new one: a key found only here becomes
    // Removed, a key found only there becomes Added, and a differing value becomes Changed. Equal
    // entries produce no record, so Unchanged never appears.
    std::vector<Difference<DictionaryEntry>> out;
    // A missing other counts as an empty dictionary.
    auto theirs = other ? other->to_map() : std::map<std::string, DictionaryValue>();
    for (auto& mine : to_map()) {
        auto it = theirs.find(mine.first);
        if (it == theirs.end()) {
            out.emplace_back(Entry(std::move(mine)), absl::nullopt);
            continue;
        }
        if (!values_equal(mine.second, it->second))
            out.emplace_back(Entry(std::move(mine)), Entry(*it));
        // Erasing each matched key leaves theirs with just the keys this dictionary lacks, and
        // those are emitted afterwards in key order. Example: this {a:1, b:2} and other {b:3, c:4}
        // give Removed a, Changed b (2 to 3), Added c.
        theirs.erase(it);
    }
    for (auto& entry : theirs) out.emplace_back(absl::nullopt, Entry(std::move(entry)));
    return out;
}
#pragma GCC diagnostic pop

std::size_t Impl::erase(absl::string_view key) {
    // Returns 1 when the normalised key existed and 0 otherwise.
    return store_.entries.erase(store_.normalise(key));
}

std::vector<DictionaryEntry> Impl::to_vector() const {
    // Entries come out in key order, with their stored, normalised keys.
    return std::vector<DictionaryEntry>(store_.entries.begin(), store_.entries.end());
}

std::map<std::string, DictionaryValue> Impl::to_map() const {
    std::map<std::string, DictionaryValue> out;
    // The result is a separate map, so callers such as diff can change it freely.
    for (const auto& entry : store_.entries) out[entry.first] = entry.second;
    return out;
}

std::shared_ptr<Dictionary> make_dictionary() { return std::make_shared<Impl>(); }

std::shared_ptr<Dictionary> make_dictionary(KeyNormaliser normaliser) {
    return std::make_shared<Impl>(OrderedDictionary(std::move(normaliser)));
}

std::string to_string(const DictionaryValue& value, std::string fallback) {
    // Numbers go through the typed to_string overloads and a string is returned unchanged; the
    // fallback is returned only for a valueless variant.
    switch (value.index()) {
        case 0:
            return to_string<int>(absl::get<0>(value));
        case 1:
            return to_string<long>(absl::get<1>(value));
        case 2:
            return to_string<unsigned int>(absl::get<2>(value));
        case 3:
            return to_string<unsigned long>(absl::get<3>(value));
        case 4:
            return to_string<float>(absl::get<4>(value));
        case 5:
            return to_string<double>(absl::get<5>(value));
        case 6:
            return absl::get<6>(value);
        default:
            return fallback;
    }
}

std::ostream& operator<<(std::ostream& os, const DictionaryValue& value) {
    return os << to_string(value, std::string());
}

std::string to_string(const DictionaryEntry& entry) {
    // The output has the form "[key] = value", with an empty value for a valueless variant.
    return cat("[", entry.first, "] = ", to_string(entry.second, std::string()));
}

std::ostream& operator<<(std::ostream& os, const DictionaryEntry& entry) {
    return os << to_string(entry);
}

bool operator==(const DictionaryEntry& a, const DictionaryEntry& b) {
    return a.first == b.first && values_equal(a.second, b.second);
}

}  // namespace ostra
