/*
 * Converts between Duration values, chrono nanosecond counts and ISO 8601 duration text. A
 * Duration pairs a TimeConcept with a signed 64-bit nanosecond count; arithmetic works on the
 * count, while equality and ordering give the concepts their own rules. Formatting splits a
 * count's magnitude into 365-day years, days, hours, minutes and float seconds, carries rounding
 * up through those units, and writes each unit whole except the smallest non-zero one. Parsing
 * reads the fields through a classic-locale stream, scales each by its nanosecond constant with a
 * range check and sums them with overflow checks.
 */
#include <ostra/duration.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace ostra {

namespace {

// Used when to_string is given precision 0, by the stream operator and by the free to_string
// overloads that take no precision.
constexpr unsigned char kDefaultPrecision = 3;

// Worked: (-1, 30, 0, 0) gives -5400 s. Once the running sum is negative every later part is
// subtracted, so the parts add to the magnitude in the sign of the first non-zero one.
std::int64_t signed_sum(int hours, int minutes, std::int64_t seconds, std::int64_t nanoseconds) {
    const std::int64_t leading[] = {hours, minutes, seconds};
    // Index of the first non-zero among hours, minutes and seconds; it stays -1 when all three are
    // zero, and then nanoseconds alone may carry the sign and nothing is checked.
    int first = -1;
    for (int i = 0; i < 3; ++i) {
        if (leading[i] != 0) {
            first = i;
            break;
        }
    }
    if (first >= 0) {
        for (int i = first + 1; i < 3; ++i)
            if (leading[i] < 0)
                throw std::runtime_error("invalid parameter, signs are not consistent");
        if (nanoseconds < 0)
            throw std::runtime_error("invalid parameter, signs are not consistent");
    }
    // The parts may come from a peer: a span beyond the 64-bit count is refused, not wrapped.
    const std::int64_t factors[][2] = {
        {hours, NanosecondsPerHour},
        {minutes, NanosecondsPerMinute},
        {seconds, NanosecondsPerSecond},
        {nanoseconds, 1},
    };
    std::int64_t sum = 0;
    for (const auto& factor : factors) {
        std::int64_t part = 0;
        // Each part is scaled to nanoseconds, then added to a non-negative sum or subtracted from
        // a negative one; both steps report overflow instead of wrapping.
        const bool overflow = __builtin_mul_overflow(factor[0], factor[1], &part) ||
                              (sum >= 0 ? __builtin_add_overflow(sum, part, &sum)
                                        : __builtin_sub_overflow(sum, part, &sum));
        if (overflow) throw std::range_error("duration out of range");
    }
    return sum;
}

// Ten to the power precision as a float, the rounding scale for carry; precision 0 gives 1.
float pow10f(unsigned char precision) {
    float k = 1.0f;
    for (unsigned char i = 0; i < precision; ++i) k *= 10.0f;
    return k;
}

// Moves whole units of v into upper when v, rounded to the precision, reaches one unit.
void carry(float& v, float& upper, float base, float scale) {
    // Skips zero and values below one unit by more than float epsilon; 0.99999994 of a unit still
    // passes and may round up.
    if (!(v > FLT_EPSILON) || v / base - 1.0f < -FLT_EPSILON) return;
    const float whole = std::floor(v / base);
    // v/base rounded at the precision's decimals, then floored. With scale 1000, 59.9999962 s
    // gives 0.99999994 * 1000 + 0.5 = 1000.49994, floored 1000, divided by 1000 is 1, so one
    // minute is carried while whole is 0.
    const float carried = std::floor(std::floor(v / base * scale + 0.5f) / scale);
    upper += carried;
    // Rounding may carry a unit that v does not quite hold (59.9999962 s); the rest is then 0,
    // not v again, or the unit would be written twice.
    v = carried > whole ? 0.0f : std::fmod(v, base);
}

// Rounds half up by adding 0.5 before truncation: 2.5 is written "3".
std::string whole_number(float x) { return std::to_string(static_cast<int>(x + 0.5f)); }

std::string last_unit(float x, unsigned char precision) {
    if (precision == 0) return whole_number(x);
    // Precisions beyond 9 do not fit the scale; they are outside what callers may ask.
    if (precision > 9) precision = 9;
    std::int64_t k = 1;
    for (unsigned char i = 0; i < precision; ++i) k *= 10;
    // Rounded, not truncated: 2.001 s is the float 2.00099993, which truncates to a whole 2000
    // thousandths and would be written "2".
    const double scaled = static_cast<double>(static_cast<float>(k) * x);
    // A value that rounds to an integer at this precision is written without decimals: 2.0004 at
    // three decimals scales to 2000.4, rounds to 2000, a multiple of 1000, so "2"; 2.5 scales to
    // 2500 and is written "2.500".
    if (std::llround(scaled) % k == 0) return whole_number(x);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(precision),
                  static_cast<double>(x));
    return buffer;
}

// The sign is written as a "-" prefix and the magnitude is split; negating count needs it above
// the 64-bit minimum, which to_string refuses before calling.
std::string write_iso(std::int64_t count, unsigned char precision) {
    const bool negative = count < 0;
    const std::int64_t n = negative ? -count : count;
    // Only seconds keep a fraction; the larger units are whole counts until carry adds to them.
    // Worked: 90 minutes (5400e9 ns) splits to hours 1, minutes 30, seconds 0 and is written
    // "PT1H30M".
    float years = static_cast<float>(n / NanosecondsPerYear);
    std::int64_t rest = n % NanosecondsPerYear;
    float days = static_cast<float>(rest / NanosecondsPerDay);
    rest %= NanosecondsPerDay;
    float hours = static_cast<float>(rest / NanosecondsPerHour);
    rest %= NanosecondsPerHour;
    float minutes = static_cast<float>(rest / NanosecondsPerMinute);
    rest %= NanosecondsPerMinute;
    float seconds = static_cast<float>(rest) / static_cast<float>(NanosecondsPerSecond);

    const float scale = pow10f(precision);
    // Carries run from the smallest unit up, so a minute carried out of seconds can in turn
    // complete an hour, a day or a year.
    carry(seconds, minutes, 60.0f, scale);
    carry(minutes, hours, 60.0f, scale);
    carry(hours, days, 24.0f, scale);
    carry(days, years, 365.0f, scale);

    enum Unit { S, M, H, D };
    // last is the smallest non-zero unit; only it gets decimals and nothing after it is written.
    // All zero keeps S, so a zero count is written "PT0S".
    Unit last = S;
    if (seconds > 0)
        last = S;
    else if (minutes > 0)
        last = M;
    else if (hours > 0)
        last = H;
    else if (days > 0)
        last = D;

    std::string out = negative ? "-P" : "P";
    // A span of whole years only has no time part: one year is "P1Y".
    if (seconds == 0 && minutes == 0 && hours == 0 && days == 0 && years > 0)
        return out + last_unit(years, precision) + "Y";
    if (years > 0) out += whole_number(years) + "Y";
    if (last == D) return out + last_unit(days, precision) + "D";
    if (days > 0) out += whole_number(days) + "D";
    // From here every path ends by appending a unit, so "T" is always followed by one.
    out += "T";
    if (last == H) return out + last_unit(hours, precision) + "H";
    if (hours > 0) out += whole_number(hours) + "H";
    if (last == M) return out + last_unit(minutes, precision) + "M";
    if (minutes > 0) out += whole_number(minutes) + "M";
    return out + last_unit(seconds, precision) + "S";
}

// Fields as read, zero when absent; months stay apart from minutes because M means months before
// "T" and minutes after it.
struct IsoFields {
    float years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

bool at_end(std::istream& is) { return is.peek() == std::char_traits<char>::eof(); }

// A number then a one-character unit; operator>> skips leading blanks for each item, while the
// peek checks elsewhere do not.
bool read_element(std::istream& is, float* value, char* unit) {
    return static_cast<bool>(is >> *value) && static_cast<bool>(is >> *unit);
}

// Accepts an optional '-', 'P', then a date part of years, months, days in that order with at
// least one present, and/or 'T' with hours, minutes, seconds in that order; false for anything
// else or for text left over.
bool read_fields(std::istream& is, IsoFields* f, bool* negative) {
    char c = 0;
    if (!(is >> c)) return false;
    *negative = c == '-';
    if (*negative && !(is >> c)) return false;
    if (c != 'P') return false;

    float v = 0;
    char unit = 0;
    // peek sees 'T' right after 'P' when there is no date part, as in "PT5M".
    if (is.peek() != 'T') {
        if (!read_element(is, &v, &unit)) return false;
        char state = unit;
        switch (unit) {
            case 'Y':
                f->years = v;
                break;
            case 'M':
                f->months = v;
                break;
            case 'D':
                f->days = v;
                break;
            default:
                return false;
        }
        // After years a months or days element may follow; state records which, so days can still
        // follow months.
        if (state == 'Y' && is.peek() != 'T' && !at_end(is)) {
            if (!read_element(is, &v, &unit)) return false;
            state = 'D';
            if (unit == 'M') {
                f->months = v;
                state = 'M';
            } else if (unit == 'D') {
                f->days = v;
            }
        }
        if (state == 'M' && is.peek() != 'T' && !at_end(is)) {
            if (!read_element(is, &v, &unit)) return false;
            if (unit == 'D') f->days = v;
        }
    }

    // A text with no time part succeeds here, as "P1Y2M" does.
    if (at_end(is)) return true;
    // Whatever follows the date part must start with 'T'; "PT" alone then fails in read_element.
    if (!(is >> c) || c != 'T') return false;
    if (!read_element(is, &v, &unit)) return false;
    char state = unit;
    switch (unit) {
        case 'H':
            f->hours = v;
            break;
        case 'M':
            f->minutes = v;
            break;
        case 'S':
            f->seconds = v;
            break;
        default:
            return false;
    }
    // After hours a minutes or seconds element may follow; state lets seconds still follow
    // minutes.
    if (state == 'H' && !at_end(is)) {
        if (!read_element(is, &v, &unit)) return false;
        state = 'S';
        if (unit == 'M') {
            f->minutes = v;
            state = 'M';
        } else if (unit == 'S') {
            f->seconds = v;
        }
    }
    if (state == 'M' && !at_end(is)) {
        if (!read_element(is, &v, &unit)) return false;
        if (unit == 'S') f->seconds = v;
    }
    // The time part must consume the rest: "PT1H2M3S4S" fails here.
    return at_end(is);
}

// The product truncated toward zero, or false when it does not fit a 64-bit count.
bool component(float value, std::int64_t unit, std::int64_t* out) {
    const double product = static_cast<double>(value) * static_cast<double>(unit);
    // Both bounds, -2^63 and 2^63, are exact in double; written as a negated range test so a NaN
    // fails too. Worked: 0.5 years is 15768000000000000 and fits.
    if (!(product >= -9223372036854775808.0 && product < 9223372036854775808.0)) return false;
    *out = static_cast<std::int64_t>(product);
    return true;
}

}  // namespace

// Count 0 with the not-initialised concept; it compares equal only to other not-initialised
// values.
Duration::Duration() : concept_(TimeConcept::NotInitialized), count_(0) {}
Duration::Duration(std::chrono::hours span)
    : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(span)) {}
Duration::Duration(std::chrono::minutes span)
    : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(span)) {}
Duration::Duration(std::chrono::seconds span)
    : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(span)) {}
Duration::Duration(std::chrono::milliseconds span)
    : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(span)) {}
Duration::Duration(std::chrono::microseconds span)
    : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(span)) {}
// The chrono constructors all end here with concept None.
Duration::Duration(std::chrono::nanoseconds span)
    : concept_(TimeConcept::None), count_(span.count()) {}
// Concepts carry count 0, so arithmetic on them works from zero.
Duration::Duration(TimeConcept concept_value) : concept_(concept_value), count_(0) {}
Duration::Duration(int hours, int minutes, std::int64_t seconds, std::int64_t nanoseconds)
    : concept_(TimeConcept::None), count_(signed_sum(hours, minutes, seconds, nanoseconds)) {}
Duration::Duration(const Duration& other) = default;
Duration& Duration::operator=(const Duration& other) = default;
Duration::~Duration() = default;

Duration Duration::from(std::chrono::nanoseconds count) { return Duration(count); }

// Scaled, then truncated toward zero: 1.5 s is 1500000000 ns and -1.5e-9 s is -1 ns.
Duration Duration::from(double seconds) {
    return Duration(std::chrono::nanoseconds(
        static_cast<std::int64_t>(seconds * static_cast<double>(NanosecondsPerSecond))));
}

// Any parsed text gives a finite value; fallback may hold any concept.
Duration Duration::from(absl::string_view text, const Duration& fallback) {
    std::chrono::nanoseconds count{0};
    if (!ostra::try_parse(text, &count)) return fallback;
    return Duration(count);
}

Duration Duration::from(int hours, int minutes, std::int64_t seconds, std::int64_t nanoseconds) {
    return Duration(hours, minutes, seconds, nanoseconds);
}

// hours() and to_hours() agree; minutes(), seconds() and nanoseconds() are the part within the
// next larger unit and keep the count's sign, as C++ division truncates toward zero: -5400 s gives
// hours -1, minutes -30.
std::int64_t Duration::hours() const { return count_ / NanosecondsPerHour; }
std::int64_t Duration::minutes() const { return (count_ / NanosecondsPerMinute) % 60; }
std::int64_t Duration::seconds() const { return (count_ / NanosecondsPerSecond) % 60; }
std::int64_t Duration::nanoseconds() const { return count_ % NanosecondsPerSecond; }
std::int64_t Duration::to_hours() const { return count_ / NanosecondsPerHour; }
std::int64_t Duration::to_minutes() const { return count_ / NanosecondsPerMinute; }
std::int64_t Duration::to_seconds() const { return count_ / NanosecondsPerSecond; }
std::int64_t Duration::to_milliseconds() const { return count_ / NanosecondsPerMillisecond; }
std::int64_t Duration::to_microseconds() const { return count_ / NanosecondsPerMicrosecond; }
std::int64_t Duration::to_nanoseconds() const { return count_; }

bool Duration::is_negative() const { return count_ < 0; }
// Not initialised counts as a concept, so it is neither finite nor infinite.
bool Duration::is_concept() const { return concept_ != TimeConcept::None; }
bool Duration::is_finite() const { return concept_ == TimeConcept::None; }
bool Duration::is_infinite() const {
    return concept_ == TimeConcept::PositiveInfinity || concept_ == TimeConcept::NegativeInfinity;
}
bool Duration::is_positive_infinity() const { return concept_ == TimeConcept::PositiveInfinity; }
bool Duration::is_negative_infinity() const { return concept_ == TimeConcept::NegativeInfinity; }
bool Duration::is_not_initialized() const { return concept_ == TimeConcept::NotInitialized; }
// No concept is a whole number.
bool Duration::is_whole_number() const { return is_finite() && count_ % NanosecondsPerSecond == 0; }

bool Duration::operator==(const Duration& other) const {
    // Concepts compare by concept alone, ignoring counts; finite values by count.
    return concept_ == other.concept_ && (concept_ != TimeConcept::None || count_ == other.count_);
}
bool Duration::operator!=(const Duration& other) const { return !(*this == other); }

bool Duration::operator<(const Duration& other) const {
    // Negative infinity precedes everything but itself and positive infinity follows everything;
    // not-initialised values are not special-cased and order by their count 0.
    if (is_negative_infinity()) return !other.is_negative_infinity();
    if (is_positive_infinity()) return false;
    if (other.is_negative_infinity()) return false;
    if (other.is_positive_infinity()) return true;
    return count_ < other.count_;
}
bool Duration::operator<=(const Duration& other) const { return *this < other || *this == other; }
bool Duration::operator>(const Duration& other) const { return other < *this; }
bool Duration::operator>=(const Duration& other) const { return *this > other || *this == other; }

// Counts add directly and the left operand's concept stays, so plus infinity plus 5 s still has
// the plus-infinity concept.
Duration& Duration::operator+=(const Duration& other) {
    count_ += other.count_;
    return *this;
}
Duration& Duration::operator-=(const Duration& other) {
    count_ -= other.count_;
    return *this;
}
Duration& Duration::operator*=(std::int64_t factor) {
    count_ *= factor;
    return *this;
}
namespace {

// Infinities and not-initialised values have count 0 and travel as values, so a zero divisor
// must not trap: see the header for the results.
std::int64_t divide(std::int64_t dividend, std::int64_t divisor) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Worked: divide(-7, 0) is the minimum, divide(-7, 2) is -3 by truncation toward zero.
    if (divisor == 0) return dividend > 0 ? max : (dividend < 0 ? min : 0);
    // min / -1 has no 64-bit result; it saturates at the maximum instead.
    if (divisor == -1) return dividend == min ? max : -dividend;
    return dividend / divisor;
}

std::int64_t remainder(std::int64_t dividend, std::int64_t divisor) {
    // A zero divisor gives the dividend back unchanged.
    if (divisor == 0) return dividend;
    // min % -1 is undefined in C++ because its quotient does not fit, so -1 is answered directly.
    if (divisor == -1) return 0;
    return dividend % divisor;
}

}  // namespace

Duration& Duration::operator/=(std::int64_t divisor) {
    count_ = divide(count_, divisor);
    return *this;
}
Duration& Duration::operator%=(const Duration& other) {
    count_ = remainder(count_, other.count_);
    return *this;
}
Duration Duration::operator+(const Duration& other) const { return Duration(*this) += other; }
Duration Duration::operator-(const Duration& other) const { return Duration(*this) -= other; }
Duration Duration::operator*(std::int64_t factor) const { return Duration(*this) *= factor; }
Duration Duration::operator/(std::int64_t divisor) const { return Duration(*this) /= divisor; }
Duration Duration::operator%(const Duration& other) const { return Duration(*this) %= other; }
// Counts only: an infinity on the right has count 0 and takes the zero-divisor case.
std::int64_t Duration::operator/(const Duration& other) const {
    return divide(count_, other.count_);
}
Duration Duration::operator-() const {
    // Only the count changes sign; the concept is copied as it is.
    Duration result(*this);
    result.count_ = -count_;
    return result;
}

std::string Duration::to_string(unsigned char precision) const {
    // Not initialised is not special-cased and is written from its count 0, as "PT0S".
    if (is_positive_infinity()) return "infinity";
    if (is_negative_infinity()) return "negative infinity";
    // Precision 0 is replaced here, so this method always writes decimals where the last unit has
    // a fraction; the free to_string can write whole numbers.
    return ostra::to_string(std::chrono::nanoseconds(count_),
                            precision == 0 ? kDefaultPrecision : precision);
}

std::ostream& operator<<(std::ostream& os, const Duration& duration) {
    return os << duration.to_string(kDefaultPrecision);
}

// The int is widened to 64 bits by the int64 constant before multiplying.
Duration Days(int days) { return Duration(std::chrono::nanoseconds(days * NanosecondsPerDay)); }
Duration Hours(int hours) { return Duration(std::chrono::nanoseconds(hours * NanosecondsPerHour)); }
Duration Minutes(int minutes) {
    return Duration(std::chrono::nanoseconds(minutes * NanosecondsPerMinute));
}
Duration Seconds(std::int64_t seconds) {
    return Duration(std::chrono::nanoseconds(seconds * NanosecondsPerSecond));
}
Duration Milliseconds(std::int64_t milliseconds) {
    return Duration(std::chrono::nanoseconds(milliseconds * NanosecondsPerMillisecond));
}
Duration Microseconds(std::int64_t microseconds) {
    return Duration(std::chrono::nanoseconds(microseconds * NanosecondsPerMicrosecond));
}
Duration Nanoseconds(std::int64_t nanoseconds) {
    return Duration(std::chrono::nanoseconds(nanoseconds));
}

Duration duration_abs(const Duration& value) {
    // A not-initialised value also becomes plus infinity.
    if (value.is_concept()) return Duration(TimeConcept::PositiveInfinity);
    return value.is_negative() ? -value : value;
}

Duration duration_clamp(const Duration& value, const Duration& low, const Duration& high) {
    // low is tested first, so if low is above high a value below low gives low.
    const Duration v = value.is_not_initialized() ? Nanoseconds(0) : value;
    if (v < low) return low;
    if (high < v) return high;
    return v;
}

bool to_string(std::chrono::nanoseconds count, std::string* out) {
    return to_string(count, kDefaultPrecision, out);
}

bool to_string(std::chrono::nanoseconds count, unsigned char precision, std::string* out) {
    // The 64-bit minimum is refused because write_iso negates the count.
    if (count.count() == std::numeric_limits<std::int64_t>::min()) return false;
    *out = write_iso(count.count(), precision);
    return true;
}

std::string to_string(std::chrono::nanoseconds count) {
    return to_string(count, kDefaultPrecision);
}

std::string to_string(std::chrono::nanoseconds count, unsigned char precision) {
    std::string out;
    // The failure result is dropped; out then stays empty.
    to_string(count, precision, &out);
    return out;
}

bool try_parse(absl::string_view text, std::chrono::nanoseconds* out) {
    std::istringstream is(std::string(text.data(), text.size()));
    // The classic locale fixes '.' as the decimal point whatever the global locale is.
    is.imbue(std::locale::classic());
    IsoFields f;
    bool negative = false;
    if (!read_fields(is, &f, &negative)) return false;

    // Float fields are scaled in double and truncated, so 1.5 days is exactly 129600000000000 ns.
    const std::pair<float, std::int64_t> parts[] = {
        {f.years, NanosecondsPerYear},     {f.months, NanosecondsPerMonth},
        {f.days, NanosecondsPerDay},       {f.hours, NanosecondsPerHour},
        {f.minutes, NanosecondsPerMinute}, {f.seconds, NanosecondsPerSecond},
    };
    std::int64_t sum = 0;
    for (const auto& part : parts) {
        std::int64_t value = 0;
        if (!component(part.first, part.second, &value)) return false;
        // Each component fits but their sum may not; overflow fails the parse instead of wrapping.
        if (__builtin_add_overflow(sum, value, &sum)) return false;
    }
    if (negative) {
        // Fields read as negative numbers can make the sum the 64-bit minimum, whose negation
        // overflows.
        if (sum == std::numeric_limits<std::int64_t>::min()) return false;
        sum = -sum;
    }
    *out = std::chrono::nanoseconds(sum);
    return true;
}

std::chrono::nanoseconds parse_iso8601(absl::string_view text) {
    std::chrono::nanoseconds count{0};
    // A failed parse leaves count at 0, the same result as "PT0S".
    try_parse(text, &count);
    return count;
}

}  // namespace ostra
