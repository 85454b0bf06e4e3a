/*
 * Tests the ostra dictionary made by make_dictionary: each key holds one variant alternative, read
 * back through typed get overloads that convert with fixed rules for range, sign, NaN and text,
 * falling back to the given default. Keys pass through an optional normaliser on every keyed call,
 * and clone, rename, merge and diff are checked for how they treat normalised keys, while pattern
 * and predicate clones are checked for dropping it. Entry text, equality and Difference kinds are
 * checked on the same values, including a valueless variant built locally.
 */
#include <ostra/dictionary.h>
#include <ostra/text.h>

#include <catch.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

using ostra::DictionaryValue;
using ostra::DifferenceKind;
using ostra::make_dictionary;

namespace {

using Keys = std::vector<std::string>;

// Normaliser used by the tests, lowering every key.
std::string lower(const std::string& s) { return ostra::to_lower(s); }

std::string text_of(const DictionaryValue& v) { return ostra::to_string(v, "<none>"); }

// A variant that holds no alternative, as left behind by a throwing change of alternative.
DictionaryValue valueless() {
    // Converting a Thrower to std::string throws, so emplacing it into alternative 6, the string,
    // fails after the old int is gone and leaves v valueless.
    struct Thrower {
        operator std::string() const { throw std::runtime_error("no"); }
    };
    DictionaryValue v(1);
    try {
        v.emplace<6>(Thrower());
    } catch (const std::runtime_error&) {
    }
    return v;
}

}  // namespace

TEST_CASE("dictionary typed reads convert the stored alternative", "[dictionary]") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // One row per stored value; what each typed read gives, with defaults 7 / 7.5.
    struct Row {
        const char* name;
        std::function<void(ostra::Dictionary&)> store;
        int as_int;
        long as_long;
        unsigned int as_uint;
        unsigned long as_ulong;
        float as_float;
        double as_double;
        const char* as_text;
        const char* type;
    };
    // Integer reads of integers keep the low bits, so -1 read unsigned is 2^32 - 1 and 2^32 read
    // as int is 0. Floating values truncate toward zero and clamp to the target range, so -2.9 is
    // 0 unsigned, 1e300 gives the maximum and -inf the minimum. Text is read from its leading
    // number, so "12abc" gives 12, and "1e999" gives 1 as an integer but the default as floating
    // point; text with no number gives the default. Doubles print with six significant digits.
    const Row rows[] = {
        {"int -1", [](ostra::Dictionary& d) { d.set("k", -1); }, -1, -1L, 4294967295u,
         18446744073709551615ul, -1.0f, -1.0, "-1", "int32"},
        {"long 2^32", [](ostra::Dictionary& d) { d.set("k", 4294967296L); }, 0, 4294967296L, 0u,
         4294967296ul, 4294967296.0f, 4294967296.0, "4294967296", "int64"},
        {"uint max", [](ostra::Dictionary& d) { d.set("k", 4294967295u); }, -1, 4294967295L,
         4294967295u, 4294967295ul, 4294967296.0f, 4294967295.0, "4294967295", "uint32"},
        {"ulong max", [](ostra::Dictionary& d) { d.set("k", 18446744073709551615ul); }, -1, -1L,
         4294967295u, 18446744073709551615ul, 18446744073709551616.0f, 18446744073709551616.0,
         "18446744073709551615", "uint64"},
        {"double 3.9", [](ostra::Dictionary& d) { d.set("k", 3.9); }, 3, 3L, 3u, 3ul, 3.9f, 3.9,
         "3.9", "double"},
        {"double -2.9", [](ostra::Dictionary& d) { d.set("k", -2.9); }, -2, -2L, 0u, 0ul, -2.9f,
         -2.9, "-2.9", "double"},
        {"float 2.5", [](ostra::Dictionary& d) { d.set("k", 2.5f); }, 2, 2L, 2u, 2ul, 2.5f, 2.5,
         "2.5", "float"},
        {"double 1e300", [](ostra::Dictionary& d) { d.set("k", 1e300); },
         std::numeric_limits<int>::max(), std::numeric_limits<long>::max(),
         std::numeric_limits<unsigned int>::max(), std::numeric_limits<unsigned long>::max(),
         std::numeric_limits<float>::infinity(), 1e300, "1e+300", "double"},
        {"double -1e300", [](ostra::Dictionary& d) { d.set("k", -1e300); },
         std::numeric_limits<int>::min(), std::numeric_limits<long>::min(), 0u, 0ul,
         -std::numeric_limits<float>::infinity(), -1e300, "-1e+300", "double"},
        {"double 2^63", [](ostra::Dictionary& d) { d.set("k", 9223372036854775808.0); },
         std::numeric_limits<int>::max(), std::numeric_limits<long>::max(), 4294967295u,
         9223372036854775808ul, 9223372036854775808.0f, 9223372036854775808.0, "9.22337e+18",
         "double"},
        {"double 2^64", [](ostra::Dictionary& d) { d.set("k", 18446744073709551616.0); },
         std::numeric_limits<int>::max(), std::numeric_limits<long>::max(), 4294967295u,
         18446744073709551615ul, 18446744073709551616.0f, 18446744073709551616.0, "1.84467e+19",
         "double"},
        {"double inf", [inf](ostra::Dictionary& d) { d.set("k", inf); },
         std::numeric_limits<int>::max(), std::numeric_limits<long>::max(), 4294967295u,
         18446744073709551615ul, std::numeric_limits<float>::infinity(), inf, "inf", "double"},
        {"float -inf", [inf](ostra::Dictionary& d) { d.set("k", static_cast<float>(-inf)); },
         std::numeric_limits<int>::min(), std::numeric_limits<long>::min(), 0u, 0ul,
         -std::numeric_limits<float>::infinity(), -inf, "-inf", "float"},
        {"text 12abc", [](ostra::Dictionary& d) { d.set("k", "12abc"); }, 12, 12L, 12u, 12ul, 12.0f,
         12.0, "12abc", "string"},
        {"text -1", [](ostra::Dictionary& d) { d.set("k", std::string("-1")); }, -1, -1L,
         4294967295u, 18446744073709551615ul, -1.0f, -1.0, "-1", "string"},
        {"text x", [](ostra::Dictionary& d) { d.set("k", "x"); }, 7, 7L, 7u, 7ul, 7.5f, 7.5, "x",
         "string"},
        {"text 1e999", [](ostra::Dictionary& d) { d.set("k", "1e999"); }, 1, 1L, 1u, 1ul, 7.5f, 7.5,
         "1e999", "string"},
        {"empty text", [](ostra::Dictionary& d) { d.set("k", ""); }, 7, 7L, 7u, 7ul, 7.5f, 7.5, "",
         "string"},
    };
    for (const auto& row : rows) {
        INFO(row.name);
        auto d = make_dictionary();
        row.store(*d);
        CHECK(d->get("k", 7) == row.as_int);
        CHECK(d->get("k", 7L) == row.as_long);
        CHECK(d->get("k", 7u) == row.as_uint);
        CHECK(d->get("k", 7ul) == row.as_ulong);
        CHECK(d->get("k", 7.5f) == row.as_float);
        CHECK(d->get("k", 7.5) == row.as_double);
        CHECK(d->get("k", "default") == row.as_text);
        CHECK(d->type("k") == row.type);
    }

    SECTION("a NaN read as an integer gives the default, as floating point stays NaN") {
        auto d = make_dictionary();
        d->set("k", nan);
        CHECK(d->get("k", 7) == 7);
        CHECK(d->get("k", 7L) == 7L);
        CHECK(d->get("k", 7u) == 7u);
        CHECK(d->get("k", 7ul) == 7ul);
        CHECK(std::isnan(d->get("k", 7.5f)));
        CHECK(std::isnan(d->get("k", 7.5)));
        // A float NaN falls back to the default in the same way.
        d->set("k", std::numeric_limits<float>::quiet_NaN());
        CHECK(d->get("k", 9) == 9);
    }
}

TEST_CASE("dictionary keys, writes and removal", "[dictionary]") {
    auto d = make_dictionary();

    SECTION("a missing key") {
        CHECK(d->get("nope", 5) == 5);
        CHECK(d->get("nope", 5ul) == 5ul);
        CHECK(d->get("nope", 1.5) == 1.5);
        CHECK(d->get("nope", "dflt") == "dflt");
        // type reports "unknown" for a missing key rather than throwing.
        CHECK(d->type("nope") == "unknown");
        CHECK_FALSE(d->has("nope"));
        CHECK(d->erase("nope") == 0);
        // Only the raw get without a default throws, with std::out_of_range carrying "map::at", so
        // callers must check has first.
        try {
            d->get("nope");
            FAIL("raw read of a missing key must throw");
        } catch (const std::out_of_range& e) {
            CHECK(std::string(e.what()) == "map::at");
        }
        CHECK(d->empty());
        CHECK(d->keys().empty());
    }

    SECTION("set replaces value and alternative, size grows only for new keys") {
        // set returns true for a replacement too, and the alternative follows the last value
        // stored.
        CHECK(d->set("a", 3.9));
        CHECK(d->size() == 1);
        CHECK(d->set("a", "x"));
        CHECK(d->size() == 1);
        CHECK(d->type("a") == "string");
        // After the switch to text "x", an int read finds no number and gives the default.
        CHECK(d->get("a", 7) == 7);
        CHECK(d->set("a", 5));
        CHECK(d->type("a") == "int32");
        // Index 0 holds int and index 1 holds long, as these two checks show.
        CHECK(d->get("a").index() == 0);
        CHECK(d->set("b", 5L));
        CHECK(d->size() == 2);
        CHECK(d->get("b").index() == 1);
        CHECK(d->erase("a") == 1);
        CHECK_FALSE(d->has("a"));
        CHECK(d->size() == 1);
    }

    SECTION("keys are ordered by bytes and compared exactly") {
        d->set("etag", 1);
        d->set("Etag", 2);
        d->set("ETag", 3);
        d->set("", 4);
        // Keys sort by raw bytes, so the empty key comes first and uppercase letters sort before
        // lowercase; to_vector follows the same order, placing "ETag" second.
        CHECK(d->keys() == Keys({"", "ETag", "Etag", "etag"}));
        const auto v = d->to_vector();
        REQUIRE(v.size() == 4);
        CHECK(v[1].first == "ETag");
        CHECK(absl::get<int>(v[1].second) == 3);
        CHECK(d->to_map().size() == 4);
        d->clear();
        CHECK(d->empty());
    }

    SECTION("a normaliser applies to every keyed operation and survives clear and clone") {
        auto n = make_dictionary(lower);
        // Every key is lowered before it is stored or looked up, so any case finds "etag".
        n->set("ETag", "abc");
        CHECK(n->has("etag"));
        CHECK(n->has("ETAG"));
        CHECK(n->keys() == Keys({"etag"}));
        CHECK(n->get("EtAg", "") == "abc");
        // clone copies both entries and normaliser, and later changes to the copy do not reach n.
        auto copy = n->clone();
        copy->set("ETAG", "new");
        CHECK(copy->size() == 1);
        CHECK(copy->get("etag", "") == "new");
        CHECK(n->get("etag", "") == "abc");  // the clone is independent
        // clear keeps the normaliser, as the lowered "x-y" shows.
        n->clear();
        n->set("X-Y", 1);
        CHECK(n->keys() == Keys({"x-y"}));
        CHECK(n->erase("X-y") == 1);
    }

    SECTION("an empty normaliser throws from keyed operations only") {
        // An empty KeyNormaliser throws bad_function_call from each keyed call; empty, size, keys
        // and clear do not throw here, and a clone carries the empty normaliser over.
        auto e = make_dictionary(ostra::KeyNormaliser());
        CHECK_THROWS_AS(e->set("a", 1), const std::bad_function_call&);
        CHECK_THROWS_AS(e->get("a", 1), const std::bad_function_call&);
        CHECK_THROWS_AS(e->get("a", ""), const std::bad_function_call&);
        CHECK_THROWS_AS(e->has("a"), const std::bad_function_call&);
        CHECK_THROWS_AS(e->type("a"), const std::bad_function_call&);
        CHECK_THROWS_AS(e->erase("a"), const std::bad_function_call&);
        CHECK_THROWS_AS(e->rename("a", "b"), const std::bad_function_call&);
        CHECK(e->empty());
        CHECK(e->size() == 0);
        CHECK(e->keys().empty());
        e->clear();
        CHECK_THROWS_AS(e->clone()->has("a"), const std::bad_function_call&);

        auto other = make_dictionary();
        other->set("x", 1);
        // merge throws, and other still holds x afterwards.
        CHECK_THROWS_AS(e->merge(other), const std::bad_function_call&);
        CHECK(other->has("x"));
    }

    SECTION("a null key view is the empty key") {
        // A default-constructed string_view is stored as the empty key.
        d->set(absl::string_view(), 1);
        CHECK(d->has(""));
    }
}

TEST_CASE("dictionary value and entry text and equality", "[dictionary]") {
    using E = ostra::DictionaryEntry;
    // An entry prints as "[key] = value"; floats and doubles use six significant digits, so
    // 1234567.0 prints in exponent form.
    CHECK(ostra::to_string(E{"Host", DictionaryValue(std::string("example"))}) ==
          "[Host] = example");
    CHECK(ostra::to_string(E{"n", DictionaryValue(5ul)}) == "[n] = 5");
    CHECK(text_of(DictionaryValue(0.1f)) == "0.1");
    CHECK(text_of(DictionaryValue(1234567.0)) == "1.23457e+06");
    CHECK(text_of(valueless()) == "<none>");

    std::ostringstream os;
    // An empty string value prints nothing, so the reused stream ends up holding only the entry
    // written next.
    ostra::operator<<(os, DictionaryValue(std::string()));
    CHECK(os.str().empty());
    ostra::operator<<(os, E{"k", DictionaryValue(-3)});
    CHECK(os.str() == "[k] = -3");

    auto d = make_dictionary();
    d->set("z", 2.0);
    // A text read of double 2.0 gives "2", without trailing zeros.
    CHECK(d->get("z", "fallback") == "2");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        E a;
        E b;
        bool equal;
    };
    // Entries are equal only when keys match exactly and both values hold the same alternative
    // with equal values, so int 1 and long 1 differ; values compare with ==, so NaN differs from
    // itself and 0.0 equals -0.0. Two valueless values are equal.
    const Row rows[] = {
        {{"k", DictionaryValue(1)}, {"k", DictionaryValue(1)}, true},
        {{"k", DictionaryValue(1)}, {"k", DictionaryValue(1L)}, false},
        {{"k", DictionaryValue(1)}, {"K", DictionaryValue(1)}, false},
        {{"k", DictionaryValue(2.5f)}, {"k", DictionaryValue(2.5)}, false},
        {{"k", DictionaryValue(nan)}, {"k", DictionaryValue(nan)}, false},
        {{"k", DictionaryValue(0.0)}, {"k", DictionaryValue(-0.0)}, true},
        {{"k", DictionaryValue(std::string("1"))}, {"k", DictionaryValue(1)}, false},
        {{"k", valueless()}, {"k", valueless()}, true},
        {{"k", valueless()}, {"k", DictionaryValue(0)}, false},
    };
    for (const auto& row : rows) {
        INFO(ostra::to_string(row.a) << " vs " << ostra::to_string(row.b));
        CHECK(ostra::operator==(row.a, row.b) == row.equal);
        // For two present entries the kind is Unchanged exactly when they are equal, Changed
        // otherwise.
        CHECK(ostra::Difference<E>(row.a, row.b).kind ==
              (row.equal ? DifferenceKind::Unchanged : DifferenceKind::Changed));
    }
    // With no old entry the kind is Added even when the new entry is missing too; an old entry
    // without a new one is Removed.
    CHECK(ostra::Difference<E>(absl::nullopt, absl::nullopt).kind == DifferenceKind::Added);
    CHECK(ostra::Difference<E>(E{"a", DictionaryValue(1)}, absl::nullopt).kind ==
          DifferenceKind::Removed);
}

TEST_CASE("dictionary rename", "[dictionary]") {
    auto d = make_dictionary();
    d->set("a", 1L);

    // rename moves the value under the new key with its alternative kept, so "b" reports int64.
    CHECK(d->rename("a", "b"));
    CHECK_FALSE(d->has("a"));
    CHECK(d->type("b") == "int64");
    CHECK(d->get("b", 0L) == 1L);

    d->set("c", "keep");
    CHECK_FALSE(d->rename("b", "c"));  // target taken: nothing changes
    CHECK(d->get("b", 0) == 1);
    CHECK(d->get("c", "") == "keep");
    CHECK_FALSE(d->rename("missing", "z"));
    CHECK_FALSE(d->has("z"));
    // A rename to the same key, like one from a missing key, returns false and changes nothing.
    CHECK_FALSE(d->rename("b", "b"));
    CHECK(d->size() == 2);

    auto n = make_dictionary(lower);
    n->set("Old", 1);
    CHECK_FALSE(n->rename("old", "OLD"));  // both normalise to one existing key
    // The new key is normalised too, giving "new".
    CHECK(n->rename("OLD", "New"));
    CHECK(n->keys() == Keys({"new"}));
}

TEST_CASE("dictionary subsets by pattern and predicate", "[dictionary]") {
    auto d = make_dictionary();
    d->set("Content-Type", "text/plain");
    d->set("Content-Length", 12);
    d->set("content-type", "x");
    d->set("Host", "h");

    struct Row {
        const char* pattern;
        std::vector<std::string> keys;
    };
    // Patterns match the whole key, case included, with '*' for any run and '?' for one character,
    // so "content-type" misses "Content-*"; an empty pattern matches only the empty key.
    const Row rows[] = {
        {"*", {"Content-Length", "Content-Type", "Host", "content-type"}},
        {"Content-*", {"Content-Length", "Content-Type"}},
        {"?ost", {"Host"}},
        {"", {}},
        {"nothing", {}},
    };
    for (const auto& row : rows) {
        CAPTURE(row.pattern);
        auto sub = d->clone(std::string(row.pattern));
        CHECK(sub->keys() == row.keys);
    }
    d->set("", 0);
    CHECK(d->clone(std::string())->keys() == Keys({""}));

    auto sub = d->clone(std::string("Content-Length"));
    CHECK(sub->type("Content-Length") == "int32");
    sub->set("Content-Length", 1);
    CHECK(d->get("Content-Length", 0) == 12);  // independent copy

    std::vector<std::string> seen;
    // The predicate runs once per key in key order, as seen matching keys() shows, and only keys
    // of length 4 are kept.
    auto picked = d->clone(ostra::KeyPredicate([&seen](const std::string& k) {
        seen.push_back(k);
        return k.size() == 4;
    }));
    CHECK(picked->keys() == Keys({"Host"}));
    CHECK(seen == d->keys());

    // An empty predicate throws only when there is a key to test; an empty dictionary clones
    // without calling it.
    CHECK_THROWS_AS(d->clone(ostra::KeyPredicate()), const std::bad_function_call&);
    CHECK(make_dictionary()->clone(ostra::KeyPredicate())->empty());

    SECTION("subsets drop the normaliser, a plain clone keeps it") {
        auto n = make_dictionary(lower);
        n->set("etag", "1");
        auto by_pattern = n->clone(std::string("*"));
        by_pattern->set("ETag", "2");
        // by_pattern has no normaliser, so "ETag" sits beside "etag".
        CHECK(by_pattern->keys() == Keys({"ETag", "etag"}));
        auto by_predicate = n->clone(ostra::KeyPredicate([](const std::string&) { return true; }));
        by_predicate->set("ETag", "2");
        CHECK(by_predicate->size() == 2);
        auto plain = n->clone();
        plain->set("ETag", "2");
        CHECK(plain->keys() == Keys({"etag"}));
        CHECK(plain->get("etag", "") == "2");
    }
}

TEST_CASE("dictionary merge moves only the keys it lacks", "[dictionary]") {
    auto mine = make_dictionary();
    auto other = make_dictionary();
    mine->set("a", 1);
    other->set("a", 9);
    other->set("b", 2L);

    // merge moves the keys that mine lacks out of other, keeping their alternative, and leaves
    // clashing keys in other untouched.
    mine->merge(other);
    CHECK(mine->keys() == Keys({"a", "b"}));
    CHECK(mine->get("a", 0) == 1);
    CHECK(mine->type("b") == "int64");
    CHECK(other->keys() == Keys({"a"}));
    CHECK(other->get("a", 0) == 9);

    // An empty source, mine itself or nullptr leaves the size as it was.
    mine->merge(make_dictionary());
    CHECK(mine->size() == 2);
    mine->merge(mine);
    CHECK(mine->size() == 2);
    mine->merge(nullptr);
    CHECK(mine->size() == 2);

    SECTION("keys that normalise together: the first moves, the later one stays") {
        auto n = make_dictionary(lower);
        auto src = make_dictionary();
        src->set("ETag", "first");
        src->set("etag", "second");
        // Keys move in src's order, "ETag" first, and are normalised on arrival, so "etag" then
        // clashes and stays in src.
        n->merge(src);
        CHECK(n->keys() == Keys({"etag"}));
        CHECK(n->get("etag", "") == "first");
        CHECK(src->keys() == Keys({"etag"}));
    }
}

TEST_CASE("dictionary diff lists removed and changed, then added", "[dictionary]") {
    using E = ostra::DictionaryEntry;
    // Renders each difference as its kind number followed by its key, taken from the old entry
    // when there is one; the expected lists show Added as 0, Changed as 1 and Removed as 2.
    auto kinds_and_keys = [](const std::vector<ostra::Difference<E>>& diffs) {
        std::vector<std::string> out;
        for (const auto& d : diffs) {
            const auto& e = d.old_entry ? *d.old_entry : *d.new_entry;
            out.push_back(std::to_string(static_cast<int>(d.kind)) + e.first);
        }
        return out;
    };

    auto a = make_dictionary();
    a->set("a", 1);
    a->set("b", 2);
    a->set("c", 3);
    auto b = make_dictionary();
    b->set("b", 2);
    b->set("c", "3");
    b->set("d", 4);

    // Entries of a missing from b come as Removed and those with another value as Changed, in a's
    // key order; keys only in b follow as Added. int 3 against text "3" counts as Changed.
    const auto diffs = a->diff(b);
    REQUIRE(diffs.size() == 3);
    CHECK(kinds_and_keys(diffs) == Keys({"2a", "1c", "0d"}));
    CHECK(ostra::operator==(*diffs[0].old_entry, E{"a", DictionaryValue(1)}));
    CHECK_FALSE(diffs[0].new_entry);
    CHECK(ostra::to_string(*diffs[1].old_entry) == "[c] = 3");
    CHECK(diffs[1].new_entry->second.index() == 6);
    CHECK_FALSE(diffs[2].old_entry);
    CHECK(ostra::to_string(*diffs[2].new_entry) == "[d] = 4");

    auto one = make_dictionary();
    one->set("b", 1);
    auto two = make_dictionary();
    two->set("a", 1);
    two->set("c", 1);
    // All of one's entries come before any of two's, even though "a" sorts before "b".
    CHECK(kinds_and_keys(one->diff(two)) == Keys({"2b", "0a", "0c"}));

    // Diffing against itself or a clone gives nothing; an empty or null other reports every key as
    // Removed.
    CHECK(a->diff(a).empty());
    CHECK(a->diff(a->clone()).empty());
    CHECK(kinds_and_keys(a->diff(make_dictionary())) == Keys({"2a", "2b", "2c"}));
    CHECK(kinds_and_keys(make_dictionary()->diff(a)) == Keys({"0a", "0b", "0c"}));
    CHECK(kinds_and_keys(a->diff(nullptr)) == Keys({"2a", "2b", "2c"}));

    auto n1 = make_dictionary();
    n1->set("x", std::numeric_limits<double>::quiet_NaN());
    // A NaN value is not equal to itself, so x shows as Changed even in a self diff.
    CHECK(kinds_and_keys(n1->diff(n1)) == Keys({"1x"}));

    auto lowered = make_dictionary(lower);
    lowered->set("ETag", "v");
    auto plain = make_dictionary();
    plain->set("ETag", "v");
    // Keys are compared as stored, without normalising the other side, so "etag" is Removed and
    // "ETag" Added.
    CHECK(kinds_and_keys(lowered->diff(plain)) == Keys({"2etag", "0ETag"}));
}
