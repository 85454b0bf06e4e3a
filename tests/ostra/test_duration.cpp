/*
 * Checks ostra's duration support: the ISO 8601 writer and reader over std::chrono::nanoseconds,
 * and the Duration class with its concepts (not initialised, positive and negative infinity), its
 * parts constructor, conversions, ordering and arithmetic. Table-driven cases run each row through
 * both the out-parameter and the returning form of a function and expect the same result. A failed
 * read must leave the output untouched. The parts constructor throws runtime_error for mixed signs
 * and range_error for counts past 64 bits. Several cases pin behaviour at the int64 extremes and
 * for division by a zero count.
 */
#include <ostra/duration.h>

#include <catch.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

using ostra::Duration;
using ostra::TimeConcept;
using std::chrono::nanoseconds;

namespace {
// Bounds of the signed 64-bit nanosecond count; kMin has no positive counterpart, so several cases
// treat it apart.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

// Each row gives a count in nanoseconds, the fraction digits and the expected text. Years are
// whole 365-day spans (366 days + 2 s gives P1Y1DT2S), zero components are left out, and the
// fraction is rounded at the precision (1.5 s with no digits gives PT2S).
TEST_CASE("ISO 8601 writer", "[duration]") {
    struct Row {
        std::int64_t count;
        unsigned precision;
        const char* text;
    };
    const std::int64_t s = ostra::NanosecondsPerSecond;
    const std::int64_t day = ostra::NanosecondsPerDay;
    const Row rows[] = {
        {0, 3, "PT0S"},
        {90 * s, 3, "PT1M30S"},
        {ostra::NanosecondsPerHour, 3, "PT1H"},
        {day, 3, "P1D"},
        {365 * day, 3, "P1Y"},
        {730 * day, 3, "P2Y"},
        {366 * day + 2 * s, 3, "P1Y1DT2S"},
        {s + s / 2, 3, "PT1.500S"},
        {s / 2, 3, "PT0.500S"},
        {700 * ostra::NanosecondsPerMillisecond, 3, "PT0.700S"},
        {2 * s, 3, "PT2S"},
        {-2 * s, 3, "-PT2S"},
        // 2.001 is the float 2.00099993: its thousandths are rounded, not truncated to whole.
        {2001 * ostra::NanosecondsPerMillisecond, 3, "PT2.001S"},
        {599999 * ostra::NanosecondsPerMillisecond, 3, "PT9M59.999S"},
        {5400 * s, 3, "PT1H30M"},
        {day + 12 * ostra::NanosecondsPerHour, 3, "P1DT12H"},
        {day + 5 * s, 3, "P1DT5S"},
        {61 * s, 0, "PT1M1S"},
        {s + s / 2, 0, "PT2S"},
        {s + s / 2, 6, "PT1.500000S"},
        {s + s / 4, 1, "PT1.2S"},
        {1, 3, "PT0S"},
        {-day, 3, "-P1D"},
        // One nanosecond short of a minute rounds up to the minute; it is not written twice.
        {60 * s - 1, 3, "PT1M"},
        {ostra::NanosecondsPerHour - 1, 3, "PT1H"},
        {365 * day - 1, 3, "P1Y"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.count);
        CAPTURE(row.precision);
        // Seeded with text so the check shows the writer replaces the output rather than appending
        // to it.
        std::string out = "old";
        CHECK(ostra::to_string(nanoseconds(row.count), static_cast<unsigned char>(row.precision),
                               &out));
        CHECK(out == row.text);
        // The returning overload must match the out-parameter form for every row.
        CHECK(ostra::to_string(nanoseconds(row.count), static_cast<unsigned char>(row.precision)) ==
              row.text);
    }
    // Covers the overload with no precision argument on a whole count.
    CHECK(ostra::to_string(nanoseconds(90 * s)) == "PT1M30S");
}

// The writer refuses kMin: the bool form returns false and leaves the output alone, and the string
// form returns empty. kMax and kMin + 1 are written normally.
TEST_CASE("the most negative count has no text", "[duration]") {
    std::string out = "untouched";
    CHECK_FALSE(ostra::to_string(nanoseconds(kMin), &out));
    CHECK(out == "untouched");
    CHECK(ostra::to_string(nanoseconds(kMin)).empty());
    CHECK_FALSE(ostra::to_string(nanoseconds(kMax)).empty());
    CHECK(ostra::to_string(nanoseconds(kMin + 1))[0] == '-');
}

// Concepts are written as words whatever the precision. For Duration::to_string, a precision of 0
// still gives three digits when there is a fraction (1500 ms is PT1.500S), unlike the free writer,
// where 0 drops it; whole seconds get no fraction.
TEST_CASE("Duration text of concepts and default precision", "[duration]") {
    CHECK(Duration().to_string() == "PT0S");
    CHECK(Duration(TimeConcept::PositiveInfinity).to_string() == "infinity");
    CHECK(Duration(TimeConcept::NegativeInfinity).to_string(5) == "negative infinity");
    CHECK(ostra::Milliseconds(1000).to_string(0) == "PT1S");
    CHECK(ostra::Milliseconds(0).to_string(0) == "PT0S");
    CHECK(ostra::Milliseconds(1500).to_string(0) == "PT1.500S");
    CHECK(ostra::Milliseconds(1500).to_string(1) == "PT1.5S");
    std::ostringstream os;
    os << ostra::Seconds(90) << ' ' << ostra::Milliseconds(250);
    CHECK(os.str() == "PT1M30S PT0.250S");
}

TEST_CASE("ISO 8601 reader accepts", "[duration]") {
    const std::int64_t s = ostra::NanosecondsPerSecond;
    const std::int64_t h = ostra::NanosecondsPerHour;
    struct Row {
        const char* text;
        std::int64_t count;
    };
    const Row rows[] = {
        {"PT2S", 2 * s},
        {"PT1H30M", 90 * ostra::NanosecondsPerMinute},
        {"P1DT12H", 36 * h},
        {"-P1Y", -ostra::NanosecondsPerYear},
        {"P1Y2M3DT4H5M6.5S", ostra::NanosecondsPerYear + 2 * ostra::NanosecondsPerMonth +
                                 3 * ostra::NanosecondsPerDay + 4 * h +
                                 5 * ostra::NanosecondsPerMinute + 6 * s + s / 2},
        {" PT5S", 5 * s},
        {"P 1D", ostra::NanosecondsPerDay},
        {"P1Y2W", ostra::NanosecondsPerYear},
        {"PT1H2X", h},
        {"P1M", 2628000025673728},
        {"P2M3D", 2 * ostra::NanosecondsPerMonth + 3 * ostra::NanosecondsPerDay},
        {"P1YT1H", ostra::NanosecondsPerYear + h},
        {"PT1M2S", 62 * s},
        {"PT1H2S", h + 2 * s},
        {"PT0.7S", 699999988},
        {"PT0.1S", 100000001},
        {"PT.5S", s / 2},
        {"PT0.25S", s / 4},
        {"PT1e3S", 1000 * s},
        {"PT-2S", -2 * s},
        {"PT16777216S", 16777216 * s},
        {"P292Y", 292 * ostra::NanosecondsPerYear},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        // The sentinel must be overwritten on success.
        nanoseconds out{-12345};
        CHECK(ostra::try_parse(row.text, &out));
        CHECK(out.count() == row.count);
        CHECK(ostra::parse_iso8601(row.text).count() == row.count);
    }
}

// Refused texts include trailing blanks, an empty or bare component, a comma fraction, a lone W
// (though P1Y2W passes), non-finite numbers and any component or sum past int64. Each must leave
// the sentinel in place.
TEST_CASE("ISO 8601 reader rejects and leaves the output untouched", "[duration]") {
    const char* const rows[] = {
        "",
        "x",
        "PT",
        "P",
        "P1D2H",
        "PT5X",
        "PT5S ",
        "P2W",
        "PT1,5S",
        "P1Y T1H",
        "T1H",
        "1D",
        "PT1H ",
        "P1DT",
        "PTS",
        "PT1",
        "-",
        "-X1D",
        "Pinf D",
        "PTnanS",
        "P1X",
        // Components or sums beyond a signed 64-bit count of nanoseconds.
        "P1e30Y",
        "-P1e30Y",
        "PT3e38S",
        "P300Y",
        "PT9223372800S",
        "P292Y200D",
        "PT1e39S",
    };
    for (const char* text : rows) {
        CAPTURE(text);
        nanoseconds out{-12345};
        CHECK_FALSE(ostra::try_parse(text, &out));
        CHECK(out.count() == -12345);
    }
}

// from(text, fallback) returns the parsed value or, on any failure, the fallback. An empty text
// with a default fallback gives a not-initialised value that converts to 0 ms.
TEST_CASE("Duration::from text falls back to a copy of the default", "[duration]") {
    CHECK(Duration::from("PT2S", Duration()).to_milliseconds() == 2000);
    CHECK(Duration::from("PT2S", Duration()).is_finite());
    const Duration fallback = ostra::Seconds(9);
    CHECK(Duration::from("x", fallback) == fallback);
    CHECK(Duration::from("P1e30Y", fallback) == fallback);
    const Duration none = Duration::from("", Duration());
    CHECK(none.is_not_initialized());
    CHECK(none.to_milliseconds() == 0);
    // Written and read back, as the serial link does with its time-out.
    CHECK(Duration::from(ostra::Milliseconds(700).to_string(0), Duration()).to_nanoseconds() ==
          699999988);
    // The reader turns 700 ms into 699999988 ns, so truncation gives 699 ms; the loop lists values
    // that survive the round trip.
    CHECK(Duration::from(ostra::Milliseconds(700).to_string(0), Duration()).to_milliseconds() ==
          699);
    for (const std::int64_t ms : {0, 250, 500, 1000, 1500, 90000}) {
        CAPTURE(ms);
        CHECK(Duration::from(ostra::Milliseconds(ms).to_string(0), Duration()).to_milliseconds() ==
              ms);
    }
}

// The first non-zero part sets the sign, and later parts must be zero or positive and take that
// sign. So (-1, 30, 0, 0) is minus 1.5 hours, while (1, -30, 0, 0) and (-1, 0, 0, -1) throw.
TEST_CASE("sign rule of the parts constructor", "[duration]") {
    struct Row {
        int h, m;
        std::int64_t s, ns;
        std::int64_t count;
    };
    const Row good[] = {
        {0, 0, 0, -5, -5},
        {0, 0, 0, 5, 5},
        {-1, 30, 0, 0, -ostra::NanosecondsPerHour * 3 / 2},
        {0, 0, -5, 200, -5000000200},
        {1, 2, 3, 4, ostra::NanosecondsPerHour + 2 * ostra::NanosecondsPerMinute + 3000000004},
        {0, -2, 1, 0, -121 * ostra::NanosecondsPerSecond},
    };
    for (const auto& row : good) {
        INFO(row.h << " " << row.m << " " << row.s << " " << row.ns);
        CHECK(Duration(row.h, row.m, row.s, row.ns).to_nanoseconds() == row.count);
        CHECK(Duration::from(row.h, row.m, row.s, row.ns).to_nanoseconds() == row.count);
        CHECK(Duration(row.h, row.m, row.s, row.ns).is_finite());
    }
    const Row bad[] = {{0, 2, -1, 0, 0}, {0, 0, 1, -1, 0}, {1, -30, 0, 0, 0}, {-1, 0, 0, -1, 0}};
    for (const auto& row : bad) {
        INFO(row.h << " " << row.m << " " << row.s << " " << row.ns);
        try {
            Duration(row.h, row.m, row.s, row.ns);
            FAIL("no exception");
        } catch (const std::runtime_error& e) {
            // The message is compared exactly, so rewording it breaks this case.
            CHECK(std::string(e.what()) == "invalid parameter, signs are not consistent");
        }
        CHECK_THROWS_AS(Duration::from(row.h, row.m, row.s, row.ns), const std::runtime_error&);
    }
}

// Any part or sum past int64 throws range_error, even INT_MAX hours alone. 9223372036 s plus
// 854775807 ns is exactly kMax, and the negative form with 854775808 ns is exactly kMin; the
// beyond rows are one nanosecond further out.
TEST_CASE("parts beyond the 64-bit count are refused, the extremes are not", "[duration]") {
    const std::int64_t int_max = std::numeric_limits<int>::max();
    const std::int64_t int_min = std::numeric_limits<int>::min();
    struct Row {
        std::int64_t h, m, s, ns;
    };
    const Row beyond[] = {
        {int_max, 0, 0, 0},
        {int_min, 0, 0, 0},
        {0, int_max, 0, 0},
        {0, int_min, 0, 0},
        {0, 0, kMax, 0},
        {0, 0, kMin, 0},
        {0, 0, 9223372036, 854775808},
        {0, 0, -9223372036, 854775809},
        {2562047, 47, 16, 854775808},
        {-2562047, 47, 16, 854775809},
        {1, 0, kMax / ostra::NanosecondsPerSecond, 0},
    };
    for (const auto& row : beyond) {
        INFO(row.h << " " << row.m << " " << row.s << " " << row.ns);
        // Hours and minutes are int parameters, and every row's values fit in int.
        const int h = static_cast<int>(row.h);
        const int m = static_cast<int>(row.m);
        CHECK_THROWS_AS(Duration(h, m, row.s, row.ns), const std::range_error&);
        CHECK_THROWS_AS(Duration::from(h, m, row.s, row.ns), const std::range_error&);
    }
    CHECK(Duration(0, 0, 9223372036, 854775807).to_nanoseconds() == kMax);
    CHECK(Duration(0, 0, -9223372036, 854775808).to_nanoseconds() == kMin);
    CHECK(Duration(-2562047, 47, 16, 854775808).to_nanoseconds() == kMin);
    CHECK(Duration(0, 0, 0, kMin).to_nanoseconds() == kMin);
    // A broken sign rule is reported as such, whatever the sizes.
    CHECK_THROWS_WITH(Duration(std::numeric_limits<int>::max(), -1, 0, 0),
                      "invalid parameter, signs are not consistent");
}

// Part accessors and to_* conversions truncate toward zero. -90 s splits into -1 minute and -30
// seconds, and -1500 ms gives -1 second. from(double) takes seconds: -1.5e-9 gives -1 ns.
TEST_CASE("parts and conversions truncate toward zero", "[duration]") {
    const Duration minus90 = ostra::Seconds(-90);
    CHECK(minus90.minutes() == -1);
    CHECK(minus90.seconds() == -30);
    CHECK(ostra::Hours(49).hours() == 49);
    CHECK(ostra::Milliseconds(-1500).nanoseconds() == -500000000);
    CHECK(ostra::Milliseconds(-1500).to_seconds() == -1);
    CHECK(ostra::Microseconds(2500).to_milliseconds() == 2);
    CHECK(ostra::Days(2).to_hours() == 48);
    CHECK(ostra::Minutes(3).to_seconds() == 180);
    CHECK(Duration(std::chrono::milliseconds(3)).to_microseconds() == 3000);
    CHECK(Duration(std::chrono::hours(1)).to_minutes() == 60);
    CHECK(Duration::from(1.5).to_nanoseconds() == 1500000000);
    CHECK(Duration::from(-1.5e-9).to_nanoseconds() == -1);
    CHECK(Duration::from(nanoseconds(7)).to_nanoseconds() == 7);
    CHECK(ostra::Seconds(3).is_whole_number());
    CHECK_FALSE(ostra::Milliseconds(3).is_whole_number());
    CHECK_FALSE(Duration().is_whole_number());
}

// Infinities lie beyond every finite count, and pos + 5 s is still pos. A not-initialised value
// equals another one, yet against zero every relation is false, while it is less than one second.
TEST_CASE("concepts, ordering and equality", "[duration]") {
    const Duration pos(TimeConcept::PositiveInfinity);
    const Duration neg(TimeConcept::NegativeInfinity);
    const Duration unset;
    CHECK(unset.is_not_initialized());
    CHECK_FALSE(unset.is_finite());
    CHECK_FALSE(unset.is_infinite());
    CHECK(unset.is_concept());
    CHECK_FALSE(pos.is_negative());
    CHECK_FALSE(neg.is_negative());
    CHECK(pos.is_infinite());
    CHECK(neg.is_negative_infinity());

    CHECK(neg < ostra::Nanoseconds(kMin));
    CHECK(pos > ostra::Nanoseconds(kMax));
    CHECK_FALSE(neg < neg);
    CHECK_FALSE(pos < pos);
    CHECK(neg < pos);
    CHECK(pos == pos + ostra::Seconds(5));
    CHECK(neg <= neg);

    const Duration zero = ostra::Nanoseconds(0);
    CHECK(unset != zero);
    CHECK_FALSE(unset == zero);
    CHECK_FALSE(unset < zero);
    CHECK_FALSE(unset > zero);
    CHECK_FALSE(unset <= zero);
    CHECK_FALSE(unset >= zero);
    CHECK(unset < ostra::Seconds(1));
    CHECK(unset == Duration());
    CHECK(ostra::Seconds(1) < ostra::Seconds(2));
    CHECK(ostra::Seconds(2) >= ostra::Seconds(2));
}

// Binary operators keep the left operand's concept: 1 s + positive infinity stays 1 s, and
// negating positive infinity leaves it positive. Duration / Duration gives an integer, and
// Duration / int gives a Duration.
TEST_CASE("arithmetic keeps the left operand's concept", "[duration]") {
    const Duration pos(TimeConcept::PositiveInfinity);
    CHECK((pos + ostra::Seconds(1)).is_positive_infinity());
    CHECK((ostra::Seconds(1) + pos) == ostra::Seconds(1));
    CHECK((-pos).is_positive_infinity());
    CHECK(-ostra::Seconds(2) == ostra::Seconds(-2));
    CHECK(ostra::Seconds(7) % ostra::Seconds(2) == ostra::Seconds(1));
    CHECK(ostra::Seconds(7) / ostra::Seconds(2) == 3);
    CHECK(ostra::Seconds(7) / 2 == ostra::Milliseconds(3500));
    CHECK(ostra::Seconds(7) * 3 == ostra::Seconds(21));
    CHECK(ostra::Seconds(7) - ostra::Seconds(9) == ostra::Seconds(-2));
    // Worked chain: 1.5 s, then 3 s, then 2 s, then 0.5 s.
    Duration d = ostra::Seconds(1);
    d += ostra::Milliseconds(500);
    d *= 2;
    d -= ostra::Seconds(1);
    d /= 4;
    CHECK(d == ostra::Milliseconds(500));
}

// A zero divisor gives kMax or kMin by the dividend's sign (0 for zero) and leaves the dividend as
// remainder. kMin / -1 gives kMax rather than overflowing.
TEST_CASE("division and remainder by a zero count or -1 have defined results", "[duration]") {
    // Every infinity and every not-initialised value has count 0 and may arrive as a divisor.
    struct Row {
        std::int64_t dividend, divisor, quotient, remainder;
    };
    const Row rows[] = {
        {5, 0, kMax, 5},       {-5, 0, kMin, -5},   {0, 0, 0, 0},         {kMax, 0, kMax, kMax},
        {kMin, 0, kMin, kMin}, {kMin, -1, kMax, 0}, {kMax, -1, -kMax, 0}, {7, -1, -7, 0},
        {7, 2, 3, 1},          {-7, 2, -3, -1},     {kMin, 1, kMin, 0},   {kMin, 2, kMin / 2, 0},
    };
    for (const auto& r : rows) {
        CAPTURE(r.dividend);
        CAPTURE(r.divisor);
        const Duration a = Duration::from(nanoseconds(r.dividend));
        const Duration b = Duration::from(nanoseconds(r.divisor));
        CHECK((a / r.divisor).to_nanoseconds() == r.quotient);
        // Dividing by a Duration returns a plain integer that must equal the same quotient.
        CHECK(a / b == r.quotient);
        CHECK((a % b).to_nanoseconds() == r.remainder);
        // The compound forms must match the binary ones.
        Duration q = a;
        q /= r.divisor;
        CHECK(q.to_nanoseconds() == r.quotient);
        Duration m = a;
        m %= b;
        CHECK(m.to_nanoseconds() == r.remainder);
    }
    // Concepts as divisors: the left operand's concept stays.
    for (const auto concept_value : {TimeConcept::PositiveInfinity, TimeConcept::NegativeInfinity,
                                     TimeConcept::NotInitialized}) {
        // Each concept divides like a zero count, so 3 s gives kMax and keeps 3 s as remainder.
        const Duration divisor(concept_value);
        CHECK(ostra::Seconds(3) / divisor == kMax);
        CHECK(ostra::Seconds(3) % divisor == ostra::Seconds(3));
        CHECK((Duration(TimeConcept::PositiveInfinity) % divisor).is_positive_infinity());
    }
}

// duration_abs maps all concepts to positive infinity. duration_clamp sends negative infinity to
// the lower bound and positive to the upper. A not-initialised value clamps like a zero count: to
// 1 s in [1 s, 2 s], to zero in [-1 s, 10 s].
TEST_CASE("abs and clamp", "[duration]") {
    CHECK(ostra::duration_abs(Duration()).is_positive_infinity());
    CHECK(ostra::duration_abs(Duration(TimeConcept::NegativeInfinity)).is_positive_infinity());
    CHECK(ostra::duration_abs(ostra::Seconds(-3)) == ostra::Seconds(3));
    CHECK(ostra::duration_abs(ostra::Seconds(3)) == ostra::Seconds(3));

    const Duration zero = ostra::Seconds(0);
    const Duration ten = ostra::Seconds(10);
    CHECK(ostra::duration_clamp(Duration(TimeConcept::NegativeInfinity), zero, ten) == zero);
    CHECK(ostra::duration_clamp(Duration(TimeConcept::PositiveInfinity), zero, ten) == ten);
    CHECK(ostra::duration_clamp(Duration(), ostra::Seconds(1), ostra::Seconds(2)) ==
          ostra::Seconds(1));
    CHECK(ostra::duration_clamp(ostra::Seconds(5), zero, ten) == ostra::Seconds(5));
    CHECK(ostra::duration_clamp(Duration(), ostra::Seconds(-1), ten) == zero);
}
