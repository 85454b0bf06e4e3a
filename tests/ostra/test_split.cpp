/*
 * Table tests for split into strings, numbers, bools and pairs, and for replace. Every character
 * of the separator text is a separator on its own. keep_empty keeps empty pieces, and trim strips
 * white space from each piece. Numeric pieces are read the way try_parse reads them: a piece that
 * does not parse is dropped, or becomes 0 (false for bool) when keep_empty is set.
 */
#include <ostra/split.h>

#include <catch.hpp>
#include <string>
#include <utility>
#include <vector>

using Strings = std::vector<std::string>;
using Pair = std::pair<std::string, std::string>;

TEST_CASE("split into strings", "[split]") {
    struct Row {
        const char* text;
        const char* separators;
        bool keep_empty;
        bool trim;
        Strings pieces;
    };
    // Worked cases: a trailing separator adds an empty last piece only with keep_empty. Empty text
    // gives {""} with keep_empty and {} without it. An empty separator set returns the whole text.
    // In "a, ,b", the middle piece survives as "" because emptiness is judged before trimming. In
    // "1, 2,\t3\r\n", the last piece trims to "3".
    const Row rows[] = {
        {"a,,b,", ",", false, false, {"a", "b"}},
        {"a,,b,", ",", true, false, {"a", "", "b", ""}},
        {"", ",", false, false, {}},
        {"", ",", true, false, {""}},
        {",", ",", true, false, {"", ""}},
        {",", ",", false, false, {}},
        {"a;b,c", ";,", false, false, {"a", "b", "c"}},
        {"a;b,c", ",;,", false, false, {"a", "b", "c"}},
        {"abc", "", true, false, {"abc"}},
        {" a , b ", ",", false, true, {"a", "b"}},
        {" a , b ", ",", false, false, {" a ", " b "}},
        {"a, ,b", ",", false, true, {"a", "", "b"}},
        {"/usr/lib/", "/", false, false, {"usr", "lib"}},
        {"/usr/lib/", "/", true, false, {"", "usr", "lib", ""}},
        {"1, 2,\t3\r\n", ",", true, true, {"1", "2", "3"}},
        {"no separator", ",", false, false, {"no separator"}},
    };
    for (const auto& row : rows) {
        INFO("'" << row.text << "' at '" << row.separators << "' keep " << row.keep_empty
                 << " trim " << row.trim);
        CHECK(ostra::split<Strings>(row.text, row.separators, row.keep_empty, row.trim) ==
              row.pieces);
    }
    // A null string_view is read as empty text, so with keep_empty it gives one empty piece.
    CHECK(ostra::split(absl::string_view(), ",", true, true) == (Strings{""}));
    // The text length comes from the std::string, so an embedded NUL stays inside the first piece.
    CHECK(ostra::split(std::string("a\0b,c", 5), ",", false, false) ==
          (Strings{std::string("a\0b", 3), "c"}));
}

// "3.5" and "7px" give 3 and 7 because only the leading number is read. Values out of range ("256"
// for unsigned char, "40000" for short, "4294967296" for unsigned int) and words like "x" or
// "maybe" give 0 or false with keep_empty and are dropped without it. Empty text with keep_empty
// gives {0}.
TEST_CASE("split into values", "[split]") {
    CHECK(ostra::split<std::vector<int>>("1,x,,3", ",", true, false) ==
          (std::vector<int>{1, 0, 0, 3}));
    CHECK(ostra::split<std::vector<int>>("1,x,,3", ",", false, false) == (std::vector<int>{1, 3}));
    CHECK(ostra::split<std::vector<int>>("3.5, -2 ,7px", ",", false, false) ==
          (std::vector<int>{3, -2, 7}));
    CHECK(ostra::split<std::vector<bool>>("yes,0,maybe", ",", false, false) ==
          (std::vector<bool>{true, false}));
    CHECK(ostra::split<std::vector<bool>>("yes,0,maybe", ",", true, false) ==
          (std::vector<bool>{true, false, false}));
    CHECK(ostra::split<std::vector<unsigned char>>("255,256", ",", true, false) ==
          (std::vector<unsigned char>{255, 0}));
    CHECK(ostra::split<std::vector<signed char>>("-128;65", ";", false, false) ==
          (std::vector<signed char>{-128, 65}));
    CHECK(ostra::split<std::vector<short>>("-32768 40000", " ", true, false) ==
          (std::vector<short>{-32768, 0}));
    CHECK(ostra::split<std::vector<unsigned short>>("65535", ",", false, false) ==
          (std::vector<unsigned short>{65535}));
    CHECK(ostra::split<std::vector<double>>("1.5,,1e3", ",", true, false) ==
          (std::vector<double>{1.5, 0.0, 1000.0}));
    CHECK(ostra::split<std::vector<float>>(".25", ",", false, false) ==
          (std::vector<float>{0.25f}));
    CHECK(ostra::split<std::vector<unsigned int>>("4294967295,4294967296", ",", true, false) ==
          (std::vector<unsigned int>{4294967295u, 0}));
    CHECK(ostra::split<std::vector<long>>("-9,8", ",", false, false) == (std::vector<long>{-9, 8}));
    CHECK(ostra::split<std::vector<unsigned long>>("", ",", true, false) ==
          (std::vector<unsigned long>{0}));
}

// Splits only at the first separator, so the second part keeps any later separators. Without a
// separator, the second part is empty. For "=a=b" without keep_empty, the empty first piece is
// dropped, so "a=b" becomes the first part and the second part is empty.
TEST_CASE("split into a pair at the first separator", "[split]") {
    struct Row {
        const char* text;
        bool keep_empty;
        bool trim;
        Pair pair;
    };
    const Row rows[] = {
        {"key=value=x", false, false, {"key", "value=x"}},
        {"novalue", true, false, {"novalue", ""}},
        {"k=", false, false, {"k", ""}},
        {"", true, false, {"", ""}},
        {"=a=b", true, false, {"", "a=b"}},
        {"=a=b", false, false, {"a=b", ""}},
        {" k = v ", false, true, {"k", "v"}},
        {" k = v ", false, false, {" k ", " v "}},
    };
    for (const auto& row : rows) {
        INFO("'" << row.text << "' keep " << row.keep_empty << " trim " << row.trim);
        CHECK(ostra::split<Pair>(row.text, "=", row.keep_empty, row.trim) == row.pair);
    }
    // With the set "=:", the first match is ':' at index 1, so everything after it, including '=',
    // is the second part.
    CHECK(ostra::split<Pair>("a:b=c", "=:", false, false) == (Pair{"a", "b=c"}));
}

// AnyOf replaces each character found in what; Whole replaces non-overlapping matches from left to
// right, so "aaa" becomes "ba". Inserted text is not searched again, so "a" to "aa" turns "aaa"
// into "aaaaaa". An empty what changes nothing. Case folding covers ASCII letters only, so the
// two-byte sequence matches only where the same bytes appear.
TEST_CASE("replace", "[split]") {
    using ostra::CasePolicy;
    using ostra::MatchPolicy;
    struct Row {
        const char* what;
        const char* with;
        const char* text;
        MatchPolicy match;
        CasePolicy case_policy;
        const char* result;
    };
    const Row rows[] = {
        {"/", "%2f", "/dev/ttyS0", MatchPolicy::AnyOf, CasePolicy::Sensitive, "%2fdev%2fttyS0"},
        {"ab", "-", "cabd", MatchPolicy::AnyOf, CasePolicy::Sensitive, "c--d"},
        {"a", "x", "AaB", MatchPolicy::AnyOf, CasePolicy::Insensitive, "xxB"},
        {"a", "x", "AaB", MatchPolicy::AnyOf, CasePolicy::Sensitive, "AxB"},
        {"aa", "b", "aaaa", MatchPolicy::Whole, CasePolicy::Sensitive, "bb"},
        {"aa", "b", "aaa", MatchPolicy::Whole, CasePolicy::Sensitive, "ba"},
        {"a", "aa", "aaa", MatchPolicy::Whole, CasePolicy::Sensitive, "aaaaaa"},
        {"a", "aa", "aaa", MatchPolicy::AnyOf, CasePolicy::Sensitive, "aaaaaa"},
        {"AB", "x", "abAbaB", MatchPolicy::Whole, CasePolicy::Insensitive, "xxx"},
        {"AB", "x", "abAbaB", MatchPolicy::Whole, CasePolicy::Sensitive, "abAbaB"},
        {"o", "", "foo", MatchPolicy::Whole, CasePolicy::Sensitive, "f"},
        {"o", "x", "", MatchPolicy::Whole, CasePolicy::Sensitive, ""},
        {"", "x", "abc", MatchPolicy::AnyOf, CasePolicy::Sensitive, "abc"},
        {"", "x", "abc", MatchPolicy::Whole, CasePolicy::Sensitive, "abc"},
        {"", "x", "abc", MatchPolicy::Whole, CasePolicy::Insensitive, "abc"},
        {"cd", "!", "abc", MatchPolicy::Whole, CasePolicy::Insensitive, "abc"},
        {"\xc3\x89", "E", "\xc3\x89t\xc3\xa9", MatchPolicy::Whole, CasePolicy::Insensitive,
         "Et\xc3\xa9"},
    };
    for (const auto& row : rows) {
        INFO("'" << row.what << "' -> '" << row.with << "' in '" << row.text << "' match "
                 << static_cast<int>(row.match) << " case " << static_cast<int>(row.case_policy));
        CHECK(ostra::replace(row.what, row.with, row.text, row.match, row.case_policy) ==
              row.result);
    }
}
