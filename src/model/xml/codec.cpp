/*
 * Implements the codec header's conversions without the C library's integer parsers: magnitude
 * scans white space, sign, an optional hex prefix and digits while flagging 64-bit overflow, and
 * read_strtol and unsigned_of turn that into saturated or wrapped results. Floating-point text
 * goes through strtod_l with one shared C locale object. The duration and time-of-day codecs, the
 * number writers and the boolean read rules are built on these.
 */
#include "model/xml/codec.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace xmlmodel {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The magnitude of the number at `text` (after white space and sign); `overflow` when it does
// not fit 64 bits.
std::uint64_t magnitude(const char*& text, int base, bool& negative, bool& overflow) {
    while (is_space(*text)) ++text;
    negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // The prefix is skipped only when a hex digit follows it, so "0x" alone reads as 0, ending
    // before the x.
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        hex_digit(text[2]) >= 0)
        text += 2;
    std::uint64_t value = 0;
    overflow = false;
    // hex_digit also serves base 10, where a letter gives 10 or more and ends the number; after an
    // overflow the loop still consumes the remaining digits.
    for (int d; (d = hex_digit(*text)) >= 0 && d < base; ++text) {
        if (__builtin_mul_overflow(value, static_cast<std::uint64_t>(base), &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(d), &value))
            overflow = true;
    }
    return value;
}

std::uint64_t unsigned_of(const char* text, int base) {
    bool negative, overflow;
    const std::uint64_t value = magnitude(text, base, negative, overflow);
    if (overflow) return std::numeric_limits<std::uint64_t>::max();
    // A negative magnitude wraps as C strtoul does, so "-1" gives the largest 64-bit value; an
    // overflow saturates whatever the sign.
    return negative ? 0 - value : value;
}

locale_t c_locale() {
    static locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::int64_t read_strtol(const char* text) {
    bool negative, overflow;
    const std::uint64_t value = magnitude(text, 10, negative, overflow);
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (negative) {
        // The negative range reaches one further: "-9223372036854775808" has magnitude kMax + 1,
        // and 0 - value taken as signed is the minimum itself.
        if (overflow || value > kMax + 1) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(0 - value);
    }
    if (overflow || value > kMax) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

std::uint64_t read_strtoul(const char* text) { return unsigned_of(text, 10); }
std::uint64_t read_strtoul16(const char* text) { return unsigned_of(text, 16); }

double read_strtod(const char* text) { return ::strtod_l(text, nullptr, c_locale()); }

float narrow_float(double value) {
    // Out of range is undefined for a conversion; the hardware's answer is an infinity.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::uint64_t ahextoi(const char* text) {
    // Only a lower-case x counts, so "0X1F" and a bare "1F" both give 0; the second character is
    // examined only when the first is '0', so an empty text also gives 0.
    if (text[0] == '0' && text[1] == 'x') return read_strtoul16(text + 2);
    if (text[0] == '#') return read_strtoul16(text + 1);
    return 0;
}

std::int64_t duration_to_ms(const char* text) {
    constexpr std::size_t kLongestNumber = 11;
    while (*text && *text != 'P' && *text != 'T') ++text;
    if (!*text) return 0;
    bool time_part = *text++ == 'T';
    std::string field;
    std::int64_t total = 0;
    bool bad = false;
    auto add = [&](std::int64_t unit, std::int64_t extra) {
        std::int64_t product;
        if (__builtin_mul_overflow(read_strtol(field.c_str()), unit, &product) ||
            __builtin_add_overflow(total, product, &total) ||
            __builtin_add_overflow(total, extra, &total))
            bad = true;
        field.clear();
    };
    for (; *text && !bad; ++text) {
        const char c = *text;
        if (!time_part) {
            // Only days count in the date part; a Y or M throws away the digits gathered before
            // it.
            if (c == 'D')
                add(86400000, 0);
            else if (c == 'Y' || c == 'M')
                field.clear();
            else if (c == 'T')
                time_part = true;
            else
                field += c;
        } else if (c == 'H') {
            add(3600000, 0);
        } else if (c == 'M') {
            add(60000, 0);
        } else if (c == 'S') {
            // Milliseconds from the first three digits after a "." past the number's first
            // character.
            std::int64_t fraction = 0;
            // The dot is looked for past the first character, so "4.5" gives 500 ms of fraction
            // while ".5" gives none; read_strtol then reads only the whole seconds before the dot.
            const std::size_t dot = field.size() > 1 ? field.find('.', 1) : std::string::npos;
            if (dot != std::string::npos) {
                int weight = 100;
                for (std::size_t i = dot + 1; i < field.size() && weight > 0; ++i, weight /= 10) {
                    if (field[i] < '0' || field[i] > '9') break;
                    fraction += (field[i] - '0') * weight;
                }
            }
            // Example: "P1DT2H3M4.5S" sums 86400000 + 7200000 + 180000 + 4000 + 500 = 93784500.
            // Fraction digits past the third are dropped, so "4.1234" adds 123.
            add(1000, fraction);
        } else {
            field += c;
        }
        // Checked after every character, so a field over eleven characters ends the scan with a
        // result of 0, as a negative total such as "PT-5S" also does.
        if (field.size() > kLongestNumber) bad = true;
    }
    return bad || total < 0 ? 0 : total;
}

std::string ms_to_duration(std::uint64_t ms) {
    const std::uint64_t days = ms / 86400000;
    const std::uint64_t seconds_of_day = (ms / 1000) % 86400;
    const std::uint64_t hours = seconds_of_day / 3600;
    const std::uint64_t minutes = seconds_of_day % 3600 / 60;
    const std::uint64_t seconds = seconds_of_day % 60;
    const std::uint64_t hundredths = ms % 1000 / 10;
    std::string out = "P";
    // Once there is a day, hours and minutes are always written, even at zero: 86400000 gives
    // "P1DT0H0M0.00S".
    if (days != 0) {
        append_unsigned(out, days);
        out += "DT";
        append_unsigned(out, hours);
        out += 'H';
        append_unsigned(out, minutes);
        out += 'M';
    } else {
        out += 'T';
        if (hours != 0) {
            append_unsigned(out, hours);
            out += 'H';
        }
        // Without days, zero hours are left out, and minutes too when both are zero: 5000 gives
        // "PT5.00S". Sub-second time is cut to hundredths, so 999 ms writes "0.99".
        if (hours != 0 || minutes != 0) {
            append_unsigned(out, minutes);
            out += 'M';
        }
    }
    append_unsigned(out, seconds);
    out += '.';
    out += static_cast<char>('0' + hundredths / 10);
    out += static_cast<char>('0' + hundredths % 10);
    out += 'S';
    return out;
}

void append_integer(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_fixed(std::string& out, double value, int precision) {
    // printf writes the sign of a NaN ("-nan"); to_chars does too, but spell it out.
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return;
    }
    char buffer[std::numeric_limits<double>::max_exponent10 + 64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    out.append(buffer, result.ptr);
}

void append_hex(std::string& out, std::uint64_t value, int digits, bool upper) {
    char buffer[20];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    const int length = static_cast<int>(result.ptr - buffer);
    out += "0x";
    // This only pads; a value longer than digits is written whole. For example, 0x2a with 4 digits
    // and upper gives "0x002A", and 0 with 1 digit gives "0x0".
    if (length < digits) out.append(static_cast<std::size_t>(digits - length), '0');
    for (char* p = buffer; p != result.ptr; ++p)
        out += upper && *p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p;
}

bool text_equals(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool Bool::read(const char* text, bool& value) const {
    switch (rule) {
        case BoolRead::TrueOr1:
            value = text_equals(text, "true") || text_equals(text, "1");
            return true;
        case BoolRead::ExactTrue:
            value = text_equals(text, "true");
            return true;
        case BoolRead::TruePrefix:
            value = std::strncmp(text, "true", 4) == 0 || text[0] == '1';
            return true;
        case BoolRead::TrueFalse:
            if (text_equals(text, "true")) {
                value = true;
                return true;
            }
            if (text_equals(text, "false")) {
                value = false;
                return true;
            }
            return false;
    }
    return false;
}

namespace {

// One "%02d" conversion of scanf: white space, then at most two characters of sign and digits.
bool scan_two(const char*& text, std::int64_t& value) {
    while (is_space(*text)) ++text;
    const char* start = text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t n = 0;
    int digits = 0;
    // The two-character limit counts the sign, so "-5" reads -5 but "-12" stops after "-1", and
    // "123" reads 12, leaving the "3" to fail the caller's separator test.
    while (text - start < 2 && *text >= '0' && *text <= '9') {
        n = n * 10 + (*text++ - '0');
        ++digits;
    }
    if (digits == 0) return false;
    value = negative ? -n : n;
    return true;
}

}  // namespace

bool TimeOfDay::parse(const char* text, std::int64_t& seconds) {
    std::int64_t h, m, s;
    if (!scan_two(text, h) || *text++ != ':' || !scan_two(text, m) || *text++ != ':' ||
        !scan_two(text, s))
        return false;
    // There is no range check: "07:05:09" gives 25509, and "99:99:99" is accepted as 362439.
    seconds = h * 3600 + m * 60 + s;
    return true;
}

void TimeOfDay::format(std::int64_t seconds, std::string& out) {
    const std::int64_t parts[] = {seconds / 3600, seconds % 3600 / 60, seconds % 60};
    for (int i = 0; i < 3; ++i) {
        if (i) out += ':';
        // Only parts from 0 to 9 get a leading zero; a negative part is written bare, so -5
        // seconds gives "00:00:-5", and hours past 99 print all their digits.
        if (parts[i] >= 0 && parts[i] < 10) out += '0';
        append_integer(out, parts[i]);
    }
}

}  // namespace xmlmodel
