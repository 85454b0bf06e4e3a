/*
 * Tests for the text helpers: number formatting, cat and join, byte and stream copies, prefix and
 * suffix tests, case mapping, trimming, try_parse and escape_control. The parse helpers fill the
 * output with a sentinel first, so a failed parse is also checked to leave the output unwritten.
 * unescape reads escape_control's output back, to show that escaping loses nothing.
 */
#include <ostra/text.h>

#include <catch.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

// Six significant digits, with trailing zeros dropped. 999999.5 rounds to 1000000, whose exponent
// 6 is not below the precision, so it is written "1e+06". 0.00001 has exponent -5, which is below
// -4, so it is written "1e-05". The sign of -0 is kept, and infinities and NaN are written in
// lowercase.
TEST_CASE("to_string of numbers follows the %g rule with six digits", "[text]") {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {2.0, "2"},
        {2.5, "2.5"},
        {1.0 / 3, "0.333333"},
        {100000.0, "100000"},
        {999999.4, "999999"},
        {999999.5, "1e+06"},
        {1234567.0, "1.23457e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-1.5, "-1.5"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.value);
        CHECK(ostra::to_string<double>(row.value) == row.text);
    }
    // A float 0.1 shows as "0.1" because six digits hide its rounding error. 16777217 cannot be
    // held exactly in a float, and at six digits it becomes "1.67772e+07".
    CHECK(ostra::to_string<float>(0.1f) == "0.1");
    CHECK(ostra::to_string<float>(16777217.0f) == "1.67772e+07");
}

// Covers the integer extremes. A null const char* gives an empty string, and a std::string keeps
// its embedded NUL.
TEST_CASE("to_string of integers and texts", "[text]") {
    CHECK(ostra::to_string<int>(-42) == "-42");
    CHECK(ostra::to_string<int>(0) == "0");
    CHECK(ostra::to_string<long>(std::numeric_limits<long>::min()) == "-9223372036854775808");
    CHECK(ostra::to_string<unsigned long>(std::numeric_limits<unsigned long>::max()) ==
          "18446744073709551615");
    CHECK(ostra::to_string<unsigned int>(4294967295u) == "4294967295");
    CHECK(ostra::to_string<const char*>(nullptr).empty());
    CHECK(ostra::to_string<const char*>("abc") == "abc");
    const std::string with_zero("a\0b", 3);
    CHECK(ostra::to_string<std::string>(with_zero) == with_zero);
}

// A null char pointer and a null string_view add nothing. Numbers go through to_string ("2.5"),
// and a char is appended as a character, not as its number.
TEST_CASE("cat puts pieces together without separators", "[text]") {
    const char* null_text = nullptr;
    CHECK(ostra::cat("a", null_text, "b") == "ab");
    CHECK(ostra::cat(absl::string_view(), absl::string_view(), absl::string_view()).empty());
    CHECK(ostra::cat() == "");
    CHECK(ostra::cat("[", "key"s, "] = ", "value"s) == "[key] = value");
    CHECK(ostra::cat("n=", 5, " x=", 2.5, ' ', -7L) == "n=5 x=2.5 -7");
    const std::string with_zero("a\0b", 3);
    CHECK(ostra::cat(with_zero, "c") == std::string("a\0bc", 4));
    // A piece long enough to leave the small-string buffer is still copied whole.
    const std::string long_text(100, 'z');
    CHECK(ostra::cat(long_text, 1, long_text) == long_text + "1" + long_text);
}

// Also joins a pair as first, separator, second, and joins a variadic list whose last argument is
// the separator: ("x", 5, " ") gives "x 5".
TEST_CASE("join puts the separator only between neighbours", "[text]") {
    CHECK(ostra::join(std::vector<std::string>{}, ",").empty());
    CHECK(ostra::join(std::vector<std::string>{"one"}, ",") == "one");
    CHECK(ostra::join(std::vector<std::string>{"a", "", "b"}, ",") == "a,,b");
    CHECK(ostra::join(std::vector<std::string>{"a", "b"}, absl::string_view()) == "ab");
    CHECK(ostra::join(std::vector<absl::string_view>{"x", "y", "z"}, "") == "xyz");
    CHECK(ostra::join(std::vector<int>{1, -2, 3}, ", ") == "1, -2, 3");
    CHECK(ostra::join(std::make_pair("k"s, "v"s), "=") == "k=v");
    CHECK(ostra::join(std::make_pair(""s, ""s), "=") == "=");
    CHECK(ostra::join("x", 5, " ") == "x 5");
    CHECK(ostra::join("HTTP error", 404, "Not Found"s, " ") == "HTTP error 404 Not Found");
}

// Every byte value, including 0 and 255, survives the trip from bytes to string and back. A null
// pointer with size 0 gives an empty string.
TEST_CASE("bytes pass through strings and vectors unchanged", "[text]") {
    const std::vector<unsigned char> bytes{0, 255, 65};
    const std::string text = ostra::copy_to_string(bytes);
    REQUIRE(text.size() == 3);
    CHECK(text[0] == '\0');
    CHECK(static_cast<unsigned char>(text[1]) == 255);
    CHECK(text[2] == 'A');
    CHECK(ostra::copy_to_bytes(text) == bytes);
    CHECK(ostra::copy_to_string(nullptr, 0).empty());
    CHECK(ostra::copy_to_string(bytes.data(), 2) == std::string("\0\xff", 2));
}

// Copying reads from the current position to the end and then seeks back. After reading "abc",
// tellg stays 3, a second copy again gives "def", and the stream is still good.
TEST_CASE("stream copies read the rest and keep the read position", "[text]") {
    SECTION("position is restored, so a second copy reads the same") {
        std::istringstream in("abcdef");
        char head[3];
        in.read(head, 3);
        CHECK(ostra::copy_to_string(in) == "def");
        CHECK(in.tellg() == 3);
        CHECK(ostra::copy_to_string(in) == "def");
        CHECK(in.good());
    }
    SECTION("white space and every byte value are copied") {
        std::istringstream in(std::string(" a\0\n\xff ", 6));
        const std::vector<unsigned char> expected{' ', 'a', 0, '\n', 0xff, ' '};
        CHECK(ostra::copy_to_bytes(in) == expected);
    }
    // If any state flag is already set, the copy returns empty and leaves the flags exactly as
    // they were.
    SECTION("a stream with a state flag set is not touched") {
        std::istringstream in("abc");
        in.setstate(std::ios_base::eofbit);
        CHECK(ostra::copy_to_string(in).empty());
        CHECK(ostra::copy_to_bytes(in).empty());
        CHECK(in.rdstate() == std::ios_base::eofbit);
    }
    // A null stream pointer gives an empty result, and a non-null one is read through.
    SECTION("null stream pointers give empty results") {
        CHECK(ostra::copy_to_string(std::shared_ptr<std::istream>()).empty());
        CHECK(ostra::copy_to_bytes(std::shared_ptr<std::istream>()).empty());
        auto shared = std::make_shared<std::istringstream>("xyz");
        CHECK(ostra::copy_to_string(std::shared_ptr<std::istream>(shared)) == "xyz");
    }
    // std::streambuf's default seekoff fails, so moving back to the start position fails. The data
    // read is still returned, and the stream ends in the fail state without throwing, even though
    // failbit exceptions are on.
    SECTION("a stream whose buffer cannot seek ends in the fail state, even with exceptions on") {
        struct NoSeek : std::streambuf {
            char data[3] = {'q', 'r', 's'};
            NoSeek() { setg(data, data, data + 3); }
        } buffer;
        std::istream in(&buffer);
        in.exceptions(std::ios_base::failbit);
        CHECK(ostra::copy_to_string(in) == "qrs");
        CHECK(in.fail());
    }
}

// With a count n, only the first n characters of the pattern are compared, with the start (or, for
// ends_with, the last n characters) of the text. ("abcd", "abxy", 2) matches on "ab". A pattern or
// text shorter than n fails, as ("abcd", "a", 2) and ("b", "b", 2) show, and n = 0 always matches.
TEST_CASE("prefix and suffix tests", "[text]") {
    CHECK(ostra::starts_with("abc", ""));
    CHECK(ostra::ends_with("", ""));
    CHECK_FALSE(ostra::starts_with("ab", "abc"));
    CHECK_FALSE(ostra::ends_with("bc", "abc"));
    CHECK(ostra::starts_with("abc", "ab"));
    CHECK(ostra::ends_with("abc", "bc"));
    CHECK_FALSE(ostra::starts_with("abc", "b"));
    CHECK(ostra::starts_with("abcd", "abxy", 2));
    CHECK_FALSE(ostra::starts_with("abcd", "a", 2));
    CHECK(ostra::starts_with("x", "y", 0));
    CHECK(ostra::ends_with("xxab", "abzz", 2));
    CHECK_FALSE(ostra::ends_with("xxab", "zzab", 2));
    CHECK_FALSE(ostra::ends_with("b", "b", 2));
}

// Only the letters a–z and A–Z change case. Non-ASCII bytes, digits, punctuation and NUL pass
// through unchanged.
TEST_CASE("case mapping touches ASCII letters only", "[text]") {
    CHECK(ostra::to_upper("h\xc3\xa9llo-Z9") == "H\xc3\xa9LLO-Z9");
    CHECK(ostra::to_lower("ABC\xc3\x89[]@") == "abc\xc3\x89[]@");
    CHECK(ostra::to_lower(absl::string_view()).empty());
    CHECK(ostra::to_upper(std::string("a\0b", 3)) == std::string("A\0B", 3));
}

// The default trim removes space, \t, \r, \n, \v and \f only, so byte 0x85 stays. trim_ascii also
// strips other control bytes, 0x7f, NUL and bytes above 0x7f at both ends.
TEST_CASE("trimming", "[text]") {
    CHECK(ostra::trim(" \t\r\n \v\f").empty());
    CHECK(ostra::trim(" \tx y\n") == "x y");
    CHECK(ostra::trim_left("  x  ") == "x  ");
    CHECK(ostra::trim_right("  x  ") == "  x");
    CHECK(ostra::trim("\x85x") == "\x85x");
    CHECK(ostra::trim_ascii(std::string("\x01 \x7f\0", 4)).empty());
    CHECK(ostra::trim_ascii(" \xc3\xa9 t \xc3\xa9 ") == "t");

    // With a set, trim strips any of its characters, and an empty set strips nothing. The _not
    // forms strip characters outside the set, so they keep the span between the first and last set
    // character. When no character of the set is present, the result is empty.
    CHECK(ostra::trim("--a-b--", "-") == "a-b");
    CHECK(ostra::trim("--", "-").empty());
    CHECK(ostra::trim("ab", "") == "ab");
    CHECK(ostra::trim_left("xxa", "x") == "a");
    CHECK(ostra::trim_right("axx", "x") == "a");
    CHECK(ostra::trim_not("xx[a]yy", "[]") == "[a]");
    CHECK(ostra::trim_not("abc", "").empty());
    CHECK(ostra::trim_left_not("abc", "x").empty());
    CHECK(ostra::trim_left_not("a.b.c", ".") == ".b.c");
    CHECK(ostra::trim_right_not("a.b.c", ".") == "a.b.");

    // Removes one copy of the prefix or suffix at most, and leaves the text unchanged when it does
    // not match.
    CHECK(ostra::trim_prefix("aaab", "a") == "aab");
    CHECK(ostra::trim_prefix("a", "ab") == "a");
    CHECK(ostra::trim_suffix("file.txt.txt", ".txt") == "file.txt");
    CHECK(ostra::trim_suffix("t", ".txt") == "t");
}

namespace {

// Parses text into a value pre-set to a sentinel; returns the result and the value.
template <typename T>
std::pair<bool, T> parse(const char* text, T sentinel) {
    T value = sentinel;
    const bool ok = ostra::try_parse<T>(text, &value);
    return {ok, value};
}

template <typename T>
struct Case {
    // One row per input: the text, whether parsing must succeed, and the value expected when it
    // does.
    const char* text;
    bool ok;
    T value;
};

// Every failing row must leave the sentinel in place.
template <typename T>
void check_parse(const std::vector<Case<T>>& rows, T sentinel) {
    for (const auto& row : rows) {
        CAPTURE(row.text);
        const auto result = parse<T>(row.text, sentinel);
        CHECK(result.first == row.ok);
        // The row's value is compared only on success. On failure, the sentinel must still be
        // there.
        CHECK(result.second == (row.ok ? row.value : sentinel));
    }
}

}  // namespace

// Leading white space is skipped and trailing text is ignored, so "3.5 V" gives 3. Reading is base
// 10 only: "0x1F" stops at x and gives 0, and "010" gives 10. Overflow fails, and for unsigned
// types "-1" wraps to the maximum value.
TEST_CASE("try_parse of integers", "[text][parse]") {
    check_parse<int>({{"42", true, 42},
                      {"  42xyz", true, 42},
                      {"-17", true, -17},
                      {"+8", true, 8},
                      {"3.5 V", true, 3},
                      {"0x1F", true, 0},
                      {"010", true, 10},
                      {"2147483647", true, 2147483647},
                      {"", false, 0},
                      {"x1", false, 0},
                      {"-", false, 0},
                      {"99999999999", false, 0},
                      {"2147483648", false, 0}},
                     -99);
    check_parse<long>({{"-9223372036854775808", true, std::numeric_limits<long>::min()},
                       {"9223372036854775808", false, 0},
                       {"\t\n 12abc", true, 12}},
                      -99);
    check_parse<unsigned int>({{"4294967295", true, 4294967295u},
                               {"-1", true, 4294967295u},
                               {"4294967296", false, 0},
                               {"abc", false, 0}},
                              7u);
    check_parse<unsigned long>({{"18446744073709551615", true, 18446744073709551615ul},
                                {"-1", true, 18446744073709551615ul},
                                {"18446744073709551616", false, 0},
                                {"", false, 0}},
                               7ul);
}

// Narrow types are read as numbers, not characters: "65" gives 65 and "A" fails. Values outside
// the type's range fail, and so does "-1" for narrow unsigned types, unlike unsigned int.
TEST_CASE("try_parse of narrow integers reads numbers and checks the range", "[text][parse]") {
    check_parse<unsigned char>({{"255", true, 255},
                                {"0", true, 0},
                                {"65", true, 65},
                                {"256", false, 0},
                                {"-1", false, 0},
                                {"A", false, 0}},
                               7);
    check_parse<signed char>(
        {{"-128", true, -128}, {"127", true, 127}, {"128", false, 0}, {"-129", false, 0}}, 7);
    check_parse<short>({{"-32768", true, -32768},
                        {"32767", true, 32767},
                        {"40000", false, 0},
                        {"-32769", false, 0}},
                       7);
    check_parse<unsigned short>(
        {{"65535", true, 65535}, {"65536", false, 0}, {"-1", false, 0}, {" 12 ", true, 12}}, 7);
}

// Trailing text is ignored. "1,5" gives 1 because a comma is not a decimal point. Overflow fails
// (1e999 for double, 1e39 for float), and the words inf and nan are refused.
TEST_CASE("try_parse of floating point", "[text][parse]") {
    check_parse<double>({{"1e3", true, 1000.0},
                         {".5", true, 0.5},
                         {"-2.25x", true, -2.25},
                         {"3.5 V", true, 3.5},
                         {"1e999", false, 0},
                         {"inf", false, 0},
                         {"nan", false, 0},
                         {"1,5", true, 1.0},
                         {"", false, 0}},
                        -99.0);
    check_parse<float>({{"0.1", true, 0.1f}, {"1e39", false, 0}, {"-.25", true, -0.25f}}, -99.0f);
}

// Words are matched regardless of case: yes, on, true, t and y mean true; no, off, false, f and n
// mean false. Any integer is true unless it is zero, so "00" is false, and numbers may have white
// space around them. A word with leading space, or a longer word like "onn", fails. Both sentinels
// are tried, so failure is checked against each.
TEST_CASE("try_parse of bool words and numbers", "[text][parse]") {
    for (const bool sentinel : {false, true}) {
        CAPTURE(sentinel);
        check_parse<bool>({{"yes", true, true},     {"On", true, true}, {"t", true, true},
                           {"TRUE", true, true},    {"y", true, true},  {"1", true, true},
                           {"12", true, true},      {"2", true, true},  {"-7", true, true},
                           {" 5", true, true},      {"1 ", true, true}, {"off", true, false},
                           {"N", true, false},      {"0", true, false}, {"False", true, false},
                           {"no", true, false},     {"f", true, false}, {"00", true, false},
                           {"maybe", false, false}, {"", false, false}, {" true", false, false},
                           {"onn", false, false}},
                          sentinel);
    }
}

// A string target takes the text byte for byte, including empty text, white space and NUL, and
// succeeds.
TEST_CASE("try_parse into a string copies exactly", "[text][parse]") {
    for (const std::string& text : {""s, "  a b \n"s, std::string("x\0y", 3)}) {
        std::string out = "sentinel";
        CHECK(ostra::try_parse<std::string>(text, &out));
        CHECK(out == text);
    }
}

namespace {

// Reads an escaped log text back; fails the test on a sequence the escaping never writes.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash must be followed by one more character.
        REQUIRE(i + 1 < text.size());
        switch (text[++i]) {
            case '\\':
                out += '\\';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'x':
                // \x must be followed by two hex digits, which are read as one byte.
                REQUIRE(i + 2 < text.size());
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default:
                // Any other escape means escape_control wrote something this reader does not
                // expect.
                FAIL("unknown escape in " << text);
        }
    }
    return out;
}

}  // namespace

TEST_CASE("escape_control leaves no control character in a log line and reads back exactly",
          "[text]") {
    // \r, \n and \t become letter escapes. Other control bytes, such as 0x00, 0x1b and 0x7f,
    // become \x plus two hex digits. A backslash is doubled, so typed backslash sequences differ
    // from real control bytes. Non-ASCII text passes through unchanged.
    const std::pair<std::string, std::string> rows[] = {
        {"/a\r\nb\tc", "/a\\r\\nb\\tc"},
        {std::string("x\0y\x7f\x1b", 5), "x\\x00y\\x7f\\x1b"},
        {"plain ü", "plain ü"},
        // The typed text and the real control characters give different lines.
        {"S0\\r\\nX", "S0\\\\r\\\\nX"},
        {"S0\r\nX", "S0\\r\\nX"},
        {"\\x1b", "\\\\x1b"},
        {"\\", "\\\\"},
        {"a\\\rb", "a\\\\\\rb"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.first);
        const std::string shown = ostra::escape_control(row.first);
        CHECK(shown == row.second);
        // Reading the escaped line back gives the input exactly, so no two inputs produce the same
        // line.
        CHECK(unescape(shown) == row.first);
    }
}
