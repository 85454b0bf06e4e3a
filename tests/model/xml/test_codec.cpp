/*
 * Checks the xmlmodel codecs against the C library as oracle: integer readers against strtol and
 * strtoul, integer and floating-point writers against snprintf, and the floating-point reader
 * against strtod. Further tables fix the expected results of ahextoi, the duration converters, the
 * boolean read rules, enumeration tables and TimeOfDay. Each loop puts the input into INFO, so a
 * failing row names itself.
 */
#include <catch.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "model/xml/codec.h"

using namespace xmlmodel;

namespace {

// Collects append_fixed into a fresh string so it can be compared with printf_fixed directly.
std::string fixed(double value, int precision) {
    std::string out;
    append_fixed(out, value, precision);
    return out;
}

// The buffer holds the longest output in this file: DBL_MAX at six decimals is 316 characters plus
// the terminator.
std::string printf_fixed(double value, int precision) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    return buffer;
}

}  // namespace

TEST_CASE("integer readers give what strtol and strtoul give on this machine", "[codec]") {
    // Inputs such as 9223372036854775808 and 18446744073709551616 only give the expected clamped
    // results when long is 64 bits wide.
    static_assert(sizeof(long) == 8, "the oracle needs a 64-bit long");
    const char* inputs[] = {"",
                            " 7",
                            "+7",
                            "-0",
                            "0x10",
                            "9223372036854775807",
                            "9223372036854775808",
                            "-9223372036854775808",
                            "-9223372036854775809",
                            "18446744073709551615",
                            "18446744073709551616",
                            "99999999999999999999",
                            "12abc",
                            "abc",
                            "-1",
                            "\t\n 42 ",
                            "--5",
                            "+-5",
                            "4294967295",
                            "4294967296",
                            "-4294967297"};
    for (const char* text : inputs) {
        INFO('"' << text << '"');
        CHECK(read_strtol(text) == ::strtol(text, nullptr, 10));
        CHECK(read_strtoul(text) == ::strtoul(text, nullptr, 10));
        // Base 16 makes strtoul accept "0x10" as 16 and "12abc" as 0x12abc, so the hex reader must
        // do the same.
        CHECK(read_strtoul16(text) == ::strtoul(text, nullptr, 16));
        // Kept in the member's width as a C assignment keeps the low bits.
        std::int32_t i32 = 0;
        std::uint32_t u32 = 0;
        std::uint8_t u8 = 0;
        std::int16_t i16 = 0;
        // Each narrow read must equal the strtol result cast to that width: "4294967295" into a
        // uint8_t gives 255, and into an int16_t gives -1.
        Decimal{}.read(text, i32);
        DecimalUL{}.read(text, u32);
        Decimal{}.read(text, u8);
        Decimal{}.read(text, i16);
        CHECK(i32 == static_cast<std::int32_t>(::strtol(text, nullptr, 10)));
        CHECK(u32 == static_cast<std::uint32_t>(::strtoul(text, nullptr, 10)));
        CHECK(u8 == static_cast<std::uint8_t>(::strtol(text, nullptr, 10)));
        CHECK(i16 == static_cast<std::int16_t>(::strtol(text, nullptr, 10)));
    }
}

TEST_CASE("integer writers: %d for signed members, %u for unsigned, hex as printf", "[codec]") {
    std::string out;
    Decimal{}.write(std::int32_t{-10}, out);
    out += ' ';
    Decimal{}.write(std::uint32_t{4294967286u}, out);
    out += ' ';
    // Unsigned prints the 32-bit pattern of -1, hence 4294967295, where Decimal would print -1.
    Unsigned{}.write(std::int32_t{-1}, out);
    out += ' ';
    Decimal{}.write(std::uint8_t{44}, out);
    CHECK(out == "-10 4294967286 4294967295 44");

    std::mt19937_64 random(14);
    for (int i = 0; i < 1000; ++i) {
        // Shifting by a random 0..63 bits spreads the values over every magnitude, from 0 up to
        // the full 64 bits.
        const std::uint64_t v = random() >> (random() % 64);
        char expect[64];
        std::string got;
        // Hex<4> must match printf's upper-case, zero-padded four digits of the low 16 bits, with
        // a 0x prefix.
        std::snprintf(expect, sizeof expect, "0x%04lX", static_cast<unsigned long>(v & 0xFFFF));
        Hex<4>{}.write(static_cast<std::uint16_t>(v), got);
        CHECK(got == expect);
        got.clear();
        std::snprintf(expect, sizeof expect, "0x%016lX", static_cast<unsigned long>(v));
        Hex<16>{}.write(v, got);
        CHECK(got == expect);
        got.clear();
        // The width is a minimum: a 64-bit value needing more than ten digits prints all of them,
        // as %010lX does.
        std::snprintf(expect, sizeof expect, "0x%010lX", static_cast<unsigned long>(v));
        Hex<10>{}.write(v, got);
        CHECK(got == expect);
        got.clear();
        // The false argument selects lower-case digits, matching %08x.
        std::snprintf(expect, sizeof expect, "0x%08x", static_cast<unsigned>(v));
        Hex<8, false>{}.write(static_cast<std::uint32_t>(v), got);
        CHECK(got == expect);
    }
}

TEST_CASE("floating point is written byte for byte as printf in the C locale", "[codec]") {
    std::mt19937_64 random(6101);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    // Edge cases: signed zero, decimals such as 0.15 and 2.5 whose last digit sits on a rounding
    // boundary, denormal and maximal magnitudes, both infinities, both signs of NaN and widened
    // floats.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.05,
                                  0.15,
                                  2.5,
                                  -2.5,
                                  55.0,
                                  1e-7,
                                  3e38,
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  static_cast<double>(3.4e38f),
                                  static_cast<double>(0.1f)};
    // Adds 2000 random values with a mantissa in [-10, 10) scaled by 10 to a power in [-40, 40].
    for (int i = 0; i < 2000; ++i)
        values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
    for (double v : values) {
        for (int precision : {6, 1, 2, 3}) {
            // Seventeen digits show the exact double that failed.
            INFO(printf_fixed(v, 17) << " at " << precision);
            CHECK(fixed(v, precision) == printf_fixed(v, precision));
        }
    }
    // DBL_MAX has 309 integer digits, plus the point and six decimals, which makes 316.
    CHECK(fixed(std::numeric_limits<double>::max(), 6).size() == 316);
}

TEST_CASE("floating point is read as strtod, out of range floats become infinite", "[codec]") {
    const char* inputs[] = {"55",  "2.5", " -1e-3x", "1e999", "-1e999", "nan",
                            "inf", "abc", "",        "0x1p3", "3e38"};
    for (const char* text : inputs) {
        INFO(text);
        double d = 0;
        Fixed<6>{}.read(text, d);
        const double oracle = ::strtod(text, nullptr);
        // NaN never equals itself, so two NaNs count as a match.
        CHECK((d == oracle || (std::isnan(d) && std::isnan(oracle))));
    }
    float f = 0;
    // 1e39 exceeds the largest float, so the read must give infinity; 3e38 is still in range and
    // must round to 3e38f.
    Fixed<6>{}.read("1e39", f);
    CHECK(std::isinf(f));
    Fixed<6>{}.read("-1e39", f);
    CHECK((std::isinf(f) && f < 0));
    Fixed<6>{}.read("3e38", f);
    CHECK(f == 3e38f);
}

TEST_CASE("ahextoi", "[codec]") {
    // Only a lower-case "0x" or a "#" prefix is accepted, so "0X1F", "1F" and bare prefixes give
    // 0. Too many digits saturate at all ones; "0x0x10" gives 16 and "0x -5" gives 2^64 - 5, as
    // strtoull would treat the remainder after the prefix.
    const std::pair<const char*, std::uint64_t> rows[] = {{"0x1F", 31},
                                                          {"#ff", 255},
                                                          {"0X1F", 0},
                                                          {"1F", 0},
                                                          {"", 0},
                                                          {"0x", 0},
                                                          {"#", 0},
                                                          {"0x4334", 0x4334},
                                                          {"0xFFFFFFFFFFFFFFFF", ~0ull},
                                                          {"0x1FFFFFFFFFFFFFFFF", ~0ull},
                                                          {"0x0x10", 16},
                                                          {"0x -5", 0ull - 5},
                                                          {"#12zz", 0x12}};
    for (const auto& row : rows) {
        INFO(row.first);
        CHECK(ahextoi(row.first) == row.second);
    }
}

TEST_CASE("durations to milliseconds and back", "[codec]") {
    // Expected results: "P1DT2H" is 86400000 + 7200000 ms; fractions are cut to whole
    // milliseconds, so 1.2345 s gives 1234. Years and a month before T are skipped, so "P10Y5D" is
    // five days. Without a P or T, "5S" gives 0. "PT1H-30M" gives 3600000 - 1800000, while "PT-5S"
    // gives 0. Twelve-digit counts give 0, and so do totals past 63 bits.
    const std::pair<const char*, std::int64_t> reads[] = {
        {"PT1M30.5S", 90500},
        {"P1DT2H", 93600000},
        {"PT0.5S", 500},
        {"PT1.2345S", 1234},
        {"PT.5S", 0},
        {"T5S", 5000},
        {"5S", 0},
        {"P10Y5D", 432000000},
        {"", 0},
        {"PT2.50S", 2500},
        {"P57DT20H53M20.00S", 5000000000},
        {"PT-5S", 0},
        {"P999999999999D", 0},
        {"PT12345678901S", 12345678901000},
        {"PT123456789012S", 0},
        {"P99999999999DT", 8639999999913600000},
        {"P99999999999D99999999999D", 0},  // beyond 63 bits
        {"PT5S1M", 65000},                 // minutes after the seconds still count
        {"PT1H-30M", 1800000},
        {"xxPT3S", 3000},
        {"PT", 0},
        {"P1M2DT1S", 172801000},
    };
    for (const auto& row : reads) {
        INFO(row.first);
        CHECK(duration_to_ms(row.first) == row.second);
    }
    // Seconds always carry two decimals cut to hundredths, so 5 ms writes 0.00 and 93784560 ms
    // writes 4.56. Leading zero units are left out, but once a unit appears, every smaller one is
    // written.
    const std::pair<std::uint64_t, const char*> writes[] = {
        {0, "PT0.00S"},
        {5, "PT0.00S"},
        {90500, "PT1M30.50S"},
        {3600000, "PT1H0M0.00S"},
        {86400000, "P1DT0H0M0.00S"},
        {93784560, "P1DT2H3M4.56S"},
        {2500, "PT2.50S"},
        {5000000000, "P57DT20H53M20.00S"},
        {50ull * 86400000, "P50DT0H0M0.00S"},
        {~0ull, "P213503982334DT14H25M51.61S"},
    };
    for (const auto& row : writes) {
        INFO(row.first);
        CHECK(ms_to_duration(row.first) == row.second);
        // Even the largest input, with a twelve-digit day count, stays under 50 characters.
        CHECK(ms_to_duration(row.first).size() < 50);
    }
}

TEST_CASE("boolean read rules", "[codec]") {
    struct Row {
        const char* text;
        int true_or_1, exact_true, true_prefix, true_false;  // -1: no value
    };
    // Matching is case-sensitive. TrueOr1 succeeds on every input but sets true only for "true" or
    // "1", while TruePrefix also sets true for "10" and "true1". TrueFalse fails on everything but
    // "true" and "false".
    const Row rows[] = {
        {"true", 1, 1, 1, 1}, {"1", 1, 0, 1, -1},     {"TRUE", 0, 0, 0, -1}, {"yes", 0, 0, 0, -1},
        {"10", 0, 0, 1, -1},  {"true1", 0, 0, 1, -1}, {"false", 0, 0, 0, 0}, {"0", 0, 0, 0, -1},
        {"", 0, 0, 0, -1},    {"True", 0, 0, 0, -1},
    };
    auto read = [](BoolRead rule, const char* text) {
        bool value = false;
        // Maps a failed read to -1 so a single int tells failure apart from a read false.
        return Bool{rule, BoolWrite::Words}.read(text, value) ? int(value) : -1;
    };
    for (const Row& row : rows) {
        INFO(row.text);
        CHECK(read(BoolRead::TrueOr1, row.text) == row.true_or_1);
        CHECK(read(BoolRead::ExactTrue, row.text) == row.exact_true);
        CHECK(read(BoolRead::TruePrefix, row.text) == row.true_prefix);
        CHECK(read(BoolRead::TrueFalse, row.text) == row.true_false);
    }
    std::string out;
    // Digits writes true as "1", and the default Bool writes the word "false".
    Bool{BoolRead::TrueOr1, BoolWrite::Digits}.write(true, out);
    Bool{}.write(false, out);
    CHECK(out == "1false");
}

TEST_CASE("enumerations and times of day", "[codec]") {
    enum class Mode : std::int32_t { Auto = 0, Manual = 1, Remote = 5 };
    static constexpr EnumName<Mode> names[] = {
        {Mode::Auto, "auto"}, {Mode::Manual, "manual"}, {Mode::Remote, "remote"}};
    // The table falls back to "auto" for unknown values, while bare has no fallback.
    static constexpr auto table = enum_table(names, "auto");
    static constexpr auto bare = enum_table(names, nullptr);
    Mode mode = Mode::Manual;
    // "Manual" fails because names match case-sensitively, and a failed read leaves mode
    // unchanged.
    CHECK_FALSE(enumeration(table).read("Manual", mode));
    CHECK(mode == Mode::Manual);
    CHECK(enumeration(table).read("remote", mode));
    CHECK(mode == Mode::Remote);
    std::string out;
    // An unlisted value still writes the fallback name and reports success; bare reports failure
    // instead.
    CHECK(enumeration(table).write(static_cast<Mode>(7), out));
    CHECK(out == "auto");
    CHECK_FALSE(enumeration(bare).write(static_cast<Mode>(7), out));

    std::int32_t seconds = -1;
    // 6 * 3600 + 30 * 60 + 15 gives 23415 seconds.
    CHECK(TimeOfDay{}.read("06:30:15", seconds));
    CHECK(seconds == 23415);
    out.clear();
    TimeOfDay{}.write(seconds, out);
    CHECK(out == "06:30:15");
    for (const char* bad : {"06:30", "", "aa:bb:cc", "6-30-15"}) {
        INFO(bad);
        // A sentinel that proves a failed read leaves the value untouched.
        seconds = 7;
        CHECK_FALSE(TimeOfDay{}.read(bad, seconds));
        CHECK(seconds == 7);
    }
    // Spaces before each number are skipped: 3600 + 2 * 60 + 3 gives 3723.
    CHECK(TimeOfDay{}.read(" 1: 2: 3", seconds));
    CHECK(seconds == 3723);
    CHECK_FALSE(TimeOfDay{}.read("123:00:00", seconds));  // scanf's width of two
}
