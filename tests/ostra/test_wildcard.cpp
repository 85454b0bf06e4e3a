/*
 * Checks wildcard_match, which matches a whole text against a pattern of '*' and '?', and
 * make_filter, which builds a filter from a search query of terms, OR, '-' negation and quotes
 * under a CasePolicy. Table rows for wildcard_match run through both the C string and std::string
 * forms. check_queries builds one filter per query and checks every listed text against it, so
 * each query row carries both texts that must match and texts that must not.
 */
#include <ostra/wildcard.h>

#include <catch.hpp>
#include <string>
#include <vector>

TEST_CASE("wildcard_match against the whole text", "[wildcard]") {
    struct Row {
        const char* text;
        const char* pattern;
        bool match;
    };
    // The pattern must cover the whole text and compares case-sensitively; '*' matches any run
    // including none, '?' exactly one character, and a backslash is an ordinary character rather
    // than an escape, so "a\*b" does not match "a*b".
    const Row rows[] = {
        {"", "", true},
        {"", "*", true},
        {"", "**", true},
        {"", "?", false},
        {"abc", "a*c", true},
        {"abc", "*", true},
        {"abc", "???", true},
        {"abc", "a?c", true},
        {"abc", "A*", false},
        {"abc", "*b", false},
        {"abc", "ab", false},
        {"abc", "abcd", false},
        {"abc", "????", false},
        {"abc", "abc", true},
        {"abc", "", false},
        {"aXbXc", "*X*c", true},
        {"aXbXc", "*X?c", false},
        {"aXbXc", "*X?X?", true},
        {"aXbXc", "a*X", false},
        {"mississippi", "*sip*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*x*", false},
        {"aaa", "*a*a*a*", true},
        {"aa", "*a*a*a*", false},
        {"abcabd", "*abd", true},
        {"ab", "a**b", true},
        {"a*b", "a\\*b", false},
        {"x.cfg", "*.cfg", true},
        {"x.cfg.bak", "*.cfg", false},
    };
    for (const auto& row : rows) {
        INFO("'" << row.text << "' against '" << row.pattern << "'");
        CHECK(ostra::wildcard_match(row.text, row.pattern) == row.match);
        // The C string and std::string overloads must agree on every row.
        CHECK(ostra::wildcard_match(std::string(row.text), std::string(row.pattern)) == row.match);
    }
    // A null text behaves as empty, so "*" matches it; a null pattern matches nothing.
    CHECK(ostra::wildcard_match(nullptr, "*"));
    CHECK_FALSE(ostra::wildcard_match("a", nullptr));
    // The string form reads up to the first zero byte.
    CHECK(ostra::wildcard_match(std::string("ab\0cd", 5), "ab"));
}

// 5000 'a's against eight stars and a final 'b': with no 'b' there is no match and one 'b' makes
// one, and both checks have to finish within the test run, so the matcher cannot retry every split
// point at each star.
TEST_CASE("wildcard_match of long texts needs no backtracking explosion", "[wildcard]") {
    const std::string text(5000, 'a');
    const std::string pattern = "*a*a*a*a*a*a*a*a*b";
    CHECK_FALSE(ostra::wildcard_match(text, pattern));
    CHECK(ostra::wildcard_match(text + "b", pattern));
}

namespace {

// One query under one CasePolicy, with texts its filter has to accept and texts it has to reject.
struct Query {
    const char* query;
    ostra::CasePolicy policy;
    std::vector<const char*> matching;
    std::vector<const char*> failing;
};

void check_queries(const std::vector<Query>& queries) {
    for (const auto& q : queries) {
        // One filter per query, reused for every listed text.
        const auto filter = ostra::make_filter(q.query, q.policy);
        REQUIRE(filter);
        for (const char* text : q.matching) {
            INFO("query '" << q.query << "' should match '" << text << "'");
            CHECK(filter->matches(text));
        }
        for (const char* text : q.failing) {
            INFO("query '" << q.query << "' should not match '" << text << "'");
            CHECK_FALSE(filter->matches(text));
        }
    }
}

}  // namespace

TEST_CASE("filters from queries", "[wildcard]") {
    using ostra::CasePolicy;
    // An empty or blank query matches nothing. A bare term matches anywhere in the text, a leading
    // '-' negates, and terms separated by spaces must all match in any order. A term with '*' or
    // '?' has to match the whole text ("ab*" rejects "xabc"). "c a OR b" needs c plus a or b,
    // while "a OR b c" accepts any one of a, b or c.
    check_queries({
        {"", CasePolicy::Sensitive, {}, {"", "a", "anything"}},
        {" \t\r\n ", CasePolicy::Insensitive, {}, {"", " ", "x"}},
        {"foo", CasePolicy::Sensitive, {"xfoox", "foo"}, {"fo", "FOO", ""}},
        {"-foo", CasePolicy::Sensitive, {"bar", "", "FOO"}, {"xfoox"}},
        {"a b", CasePolicy::Sensitive, {"ab", "b..a"}, {"a", "b", "c"}},
        {"a OR b", CasePolicy::Sensitive, {"a", "b", "ab"}, {"c", ""}},
        {"a OR b c", CasePolicy::Sensitive, {"a", "b", "c", "xcx"}, {"d", ""}},
        {"c a OR b", CasePolicy::Sensitive, {"ca", "cb", "abc"}, {"c", "a", "b", "ab"}},
        {"a OR b OR c", CasePolicy::Sensitive, {"a", "b", "c"}, {"d"}},
        {"ab*", CasePolicy::Sensitive, {"abc", "ab"}, {"xabc", "ABC"}},
        {"a?c", CasePolicy::Sensitive, {"abc"}, {"xabc", "abcx"}},
        {"-*.tmp", CasePolicy::Sensitive, {"a.txt", "x.tmp.txt"}, {"a.tmp"}},
        {"FOO", CasePolicy::Insensitive, {"xFoOx", "foo"}, {"fo"}},
        {"FOO", CasePolicy::Sensitive, {"FOO"}, {"xFoOx", "foo"}},
        {"AB*", CasePolicy::Insensitive, {"abc", "ABX"}, {"xab"}},
        // A lower-case "or" is a search term like any other.
        {"a or", CasePolicy::Sensitive, {"a or", "ora"}, {"a", "or", "oar"}},
        // A trailing OR is the search term "OR" itself.
        {"a OR", CasePolicy::Sensitive, {"a OR", "xORax"}, {"a", "OR", "b"}},
        {"-", CasePolicy::Sensitive, {}, {"", "x", "-"}},
        {"x -y", CasePolicy::Sensitive, {"x"}, {"xy", "y"}},
        {"x OR -y", CasePolicy::Sensitive, {"x", "xy", "z"}, {"y"}},
    });
}

TEST_CASE("quoted parts of a query", "[wildcard]") {
    using ostra::CasePolicy;
    // Quotes make one phrase matched as it stands, single space included; single quotes can hold a
    // double quote, a quoted "OR" is a plain term, and empty quotes match every text.
    check_queries({
        {"\"foo bar\"", CasePolicy::Sensitive, {"a foo bar b"}, {"foo", "bar foo", "foo  bar"}},
        {"-\"foo bar\"", CasePolicy::Sensitive, {"foo", "bar foo"}, {"foo bar"}},
        {"'it\"s'", CasePolicy::Sensitive, {"it\"s"}, {"its"}},
        {"\"OR\" a", CasePolicy::Sensitive, {"OR a"}, {"a", "OR"}},
        {"\"\"", CasePolicy::Sensitive, {"", "x"}, {}},
        {"\"A b\"", CasePolicy::Insensitive, {"xa Bx"}, {"ab"}},
        {"x \"y z\" OR w", CasePolicy::Sensitive, {"xy z", "xw"}, {"x", "y z w"}},
    });
}
