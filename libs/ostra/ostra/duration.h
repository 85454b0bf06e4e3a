#pragma once

#include <absl/strings/string_view.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace ostra {

enum class TimeConcept : std::int32_t {
    None = 0,
    PositiveInfinity = 1,
    NegativeInfinity = 2,
    NotInitialized = 3,
};

constexpr std::int64_t NanosecondsPerYear = 31536000000000000;
// The float nearest to a twelfth of a year, so months read the same everywhere.
constexpr std::int64_t NanosecondsPerMonth = 2628000025673728;
constexpr std::int64_t NanosecondsPerWeek = 604800000000000;
constexpr std::int64_t NanosecondsPerDay = 86400000000000;
constexpr std::int64_t NanosecondsPerHour = 3600000000000;
constexpr std::int64_t NanosecondsPerMinute = 60000000000;
constexpr std::int64_t NanosecondsPerSecond = 1000000000;
constexpr std::int64_t NanosecondsPerMillisecond = 1000000;
constexpr std::int64_t NanosecondsPerMicrosecond = 1000;

// A signed span of nanoseconds, or one of the concepts plus/minus infinity and not initialised.
class Duration {
public:
    Duration();
    Duration(std::chrono::hours span);
    Duration(std::chrono::minutes span);
    Duration(std::chrono::seconds span);
    Duration(std::chrono::milliseconds span);
    Duration(std::chrono::microseconds span);
    Duration(std::chrono::nanoseconds span);
    Duration(TimeConcept concept_value);
    // The first non-zero of hours, minutes, seconds (else nanoseconds) carries the sign; later
    // parts count in the same direction and must not be negative (std::runtime_error otherwise).
    // A span beyond the 64-bit nanosecond count throws std::range_error.
    Duration(int hours, int minutes, std::int64_t seconds, std::int64_t nanoseconds);
    Duration(const Duration& other);
    Duration& operator=(const Duration& other);
    virtual ~Duration();

    static Duration from(std::chrono::nanoseconds count);
    static Duration from(double seconds);
    // The ISO 8601 text's span, or a copy of fallback when the text does not parse.
    static Duration from(absl::string_view text, const Duration& fallback);
    static Duration from(int hours, int minutes, std::int64_t seconds, std::int64_t nanoseconds);

    TimeConcept time_concept() const { return concept_; }

    std::int64_t hours() const;
    std::int64_t minutes() const;
    std::int64_t seconds() const;
    std::int64_t nanoseconds() const;
    std::int64_t to_hours() const;
    std::int64_t to_minutes() const;
    std::int64_t to_seconds() const;
    std::int64_t to_milliseconds() const;
    std::int64_t to_microseconds() const;
    std::int64_t to_nanoseconds() const;

    bool is_negative() const;
    bool is_concept() const;
    bool is_finite() const;
    bool is_infinite() const;
    bool is_positive_infinity() const;
    bool is_negative_infinity() const;
    bool is_not_initialized() const;
    bool is_whole_number() const;

    bool operator==(const Duration& other) const;
    bool operator!=(const Duration& other) const;
    bool operator<(const Duration& other) const;
    bool operator<=(const Duration& other) const;
    bool operator>(const Duration& other) const;
    bool operator>=(const Duration& other) const;

    // Arithmetic works on the counts and keeps the concept of the left operand.
    Duration& operator+=(const Duration& other);
    Duration& operator-=(const Duration& other);
    Duration& operator*=(std::int64_t factor);
    // Division by a zero count saturates at the 64-bit limits by the dividend's sign (0 / 0 is
    // 0); the minimum count divided by -1 saturates at the maximum.
    Duration& operator/=(std::int64_t divisor);
    // A remainder by a zero count leaves the dividend; by -1 it is 0.
    Duration& operator%=(const Duration& other);
    Duration operator+(const Duration& other) const;
    Duration operator-(const Duration& other) const;
    Duration operator*(std::int64_t factor) const;
    Duration operator/(std::int64_t divisor) const;       // as /=
    Duration operator%(const Duration& other) const;      // as %=
    std::int64_t operator/(const Duration& other) const;  // the counts' quotient, as /=
    Duration operator-() const;

    // "infinity", "negative infinity", else ISO 8601 text; precision 0 means the default, 3.
    std::string to_string(unsigned char precision = 0) const;

private:
    TimeConcept concept_;
    std::int64_t count_;
};

std::ostream& operator<<(std::ostream& os, const Duration& duration);

Duration Days(int days);
Duration Hours(int hours);
Duration Minutes(int minutes);
Duration Seconds(std::int64_t seconds);
Duration Milliseconds(std::int64_t milliseconds);
Duration Microseconds(std::int64_t microseconds);
Duration Nanoseconds(std::int64_t nanoseconds);

// Any concept (not initialised included) gives plus infinity.
Duration duration_abs(const Duration& value);
// A not-initialised value counts as a finite 0.
Duration duration_clamp(const Duration& value, const Duration& low, const Duration& high);

// ISO 8601 duration text of a count; precision is the number of decimals of the last unit
// (0 writes whole numbers). False, out untouched, only for the most negative count.
bool to_string(std::chrono::nanoseconds count, std::string* out);
bool to_string(std::chrono::nanoseconds count, unsigned char precision, std::string* out);
std::string to_string(std::chrono::nanoseconds count);
std::string to_string(std::chrono::nanoseconds count, unsigned char precision);

// Reads an ISO 8601 duration (years, months, days, hours, minutes, seconds); out is written only
// on success. A component or sum that does not fit a 64-bit count fails.
bool try_parse(absl::string_view text, std::chrono::nanoseconds* out);
// The count try_parse reads, 0 for a text that does not parse.
std::chrono::nanoseconds parse_iso8601(absl::string_view text);

}  // namespace ostra
