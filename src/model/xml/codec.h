#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Value codecs of both documents. They give the results of the C conversions on a 64-bit
// `long` in the C locale, whatever the target's `long` and the process locale, and never
// truncate.
namespace xmlmodel {

// C strtol / strtoul base 10 as with a 64-bit long: leading white space, optional sign, digits
// up to the first other character, 0 without digits, saturation at the limits.
std::int64_t read_strtol(const char* text);
std::uint64_t read_strtoul(const char* text);
// C strtoul base 16 on the same terms.
std::uint64_t read_strtoul16(const char* text);
// C strtod in the C locale.
double read_strtod(const char* text);

// "0x" (lower-case x) or "#" followed by hexadecimal; anything else 0.
std::uint64_t ahextoi(const char* text);

// ISO 8601 duration text to milliseconds; 0 for a number longer than 11 characters, a
// negative total or one beyond 63 bits.
std::int64_t duration_to_ms(const char* text);
// Milliseconds as a duration text ("PT1M30.50S", "P1DT2H3M4.56S").
std::string ms_to_duration(std::uint64_t ms);

// "%d" / "%u" of any integer; the fixed "%.Nf" of a double as printf writes it in the C locale.
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);
void append_fixed(std::string& out, double value, int precision);
// "0x" and at least `digits` hexadecimal digits.
void append_hex(std::string& out, std::uint64_t value, int digits, bool upper);

// Stores a converted integer in a member, keeping the low bits as C assignment does.
template <class T>
T low_bits(std::uint64_t value) {
    if constexpr (std::is_same_v<T, bool>)
        return value != 0;
    else
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(value));
}

// Codecs. Each has `bool read(const char* text, T& value) const` (text never null; false means
// the text gives no value and the member keeps its own) and
// `bool write(const T& value, std::string& out) const` (false: the child is left out).

// strtol base 10, kept in the member's width; written "%d" for signed members, "%u" else.
struct Decimal {
    template <class T>
    bool read(const char* text, T& value) const {
        value = low_bits<T>(static_cast<std::uint64_t>(read_strtol(text)));
        return true;
    }
    template <class T>
    bool write(const T& value, std::string& out) const {
        if constexpr (std::is_signed_v<T>)
            append_integer(out, value);
        else
            append_unsigned(out, value);
        return true;
    }
};

// As Decimal, but read with strtoul.
struct DecimalUL : Decimal {
    template <class T>
    bool read(const char* text, T& value) const {
        value = low_bits<T>(read_strtoul(text));
        return true;
    }
};

// As Decimal, but a signed member is written "%u" of its own width (the "number" attribute).
struct Unsigned : Decimal {
    template <class T>
    bool write(const T& value, std::string& out) const {
        append_unsigned(out, static_cast<std::make_unsigned_t<T>>(value));
        return true;
    }
};

// strtod; written with printf's "%.<Precision>f".
template <int Precision>
struct Fixed {
    template <class T>
    bool read(const char* text, T& value) const;
    template <class T>
    bool write(const T& value, std::string& out) const {
        append_fixed(out, static_cast<double>(value), Precision);
        return true;
    }
};

float narrow_float(double value);

template <int Precision>
template <class T>
bool Fixed<Precision>::read(const char* text, T& value) const {
    const double d = read_strtod(text);
    if constexpr (std::is_same_v<T, float>)
        value = narrow_float(d);
    else
        value = d;
    return true;
}

// ahextoi; written "0x" with `Digits` digits at least ("0x%04lX", "0x%016lX", "0x%08x").
template <int Digits, bool Upper = true>
struct Hex {
    template <class T>
    bool read(const char* text, T& value) const {
        value = low_bits<T>(ahextoi(text));
        return true;
    }
    template <class T>
    bool write(const T& value, std::string& out) const {
        append_hex(out, static_cast<std::make_unsigned_t<T>>(value), Digits, Upper);
        return true;
    }
};

enum class BoolRead {
    TrueOr1,     // exactly "true" or "1" is true, anything else false
    ExactTrue,   // exactly "true" is true, anything else false
    TruePrefix,  // begins with "true" or with "1"
    TrueFalse,   // exactly "true" or exactly "false"; anything else gives no value
};
enum class BoolWrite { Words, Digits };  // "true"/"false" or "1"/"0"

struct Bool {
    BoolRead rule = BoolRead::TrueOr1;
    BoolWrite style = BoolWrite::Words;
    bool read(const char* text, bool& value) const;
    bool write(bool value, std::string& out) const {
        out += style == BoolWrite::Words ? (value ? "true" : "false") : (value ? "1" : "0");
        return true;
    }
};

struct Text {
    bool read(const char* text, std::string& value) const {
        value = text;
        return true;
    }
    bool write(const std::string& value, std::string& out) const {
        out += value;
        return true;
    }
};

template <class E>
struct EnumName {
    E value;
    const char* name;
};

// An enumeration written as text: exact, case-sensitive names; a value outside the table is
// written as `fallback`, or left out when there is none.
template <class E, std::size_t N>
struct EnumTable {
    std::array<EnumName<E>, N> names;
    const char* fallback = nullptr;

    const char* name_of(E value) const {
        for (const auto& entry : names)
            if (entry.value == value) return entry.name;
        return fallback;
    }
    bool value_of(const char* text, E& value) const;
};

bool text_equals(const char* a, const char* b);

template <class E, std::size_t N>
bool EnumTable<E, N>::value_of(const char* text, E& value) const {
    for (const auto& entry : names)
        if (text_equals(text, entry.name)) {
            value = entry.value;
            return true;
        }
    return false;
}

template <class E, std::size_t N>
constexpr EnumTable<E, N> enum_table(const EnumName<E> (&names)[N], const char* fallback) {
    EnumTable<E, N> table{};
    for (std::size_t i = 0; i < N; ++i) table.names[i] = names[i];
    table.fallback = fallback;
    return table;
}

template <class Table>
struct Enum {
    const Table* table;
    template <class T>
    bool read(const char* text, T& value) const {
        return table->value_of(text, value);
    }
    template <class T>
    bool write(const T& value, std::string& out) const {
        const char* name = table->name_of(value);
        if (!name) return false;
        out += name;
        return true;
    }
};
template <class Table>
Enum<Table> enumeration(const Table& table) {
    return Enum<Table>{&table};
}

// Milliseconds as an ISO 8601 duration.
struct Duration {
    template <class T>
    bool read(const char* text, T& value) const {
        value = static_cast<T>(duration_to_ms(text));
        return true;
    }
    template <class T>
    bool write(const T& value, std::string& out) const {
        out += ms_to_duration(static_cast<std::uint64_t>(value));
        return true;
    }
};

// Seconds after midnight as "%02d:%02d:%02d"; a text without all three numbers gives no value.
struct TimeOfDay {
    static bool parse(const char* text, std::int64_t& seconds);
    static void format(std::int64_t seconds, std::string& out);
    template <class T>
    bool read(const char* text, T& value) const {
        std::int64_t seconds = 0;
        if (!parse(text, seconds)) return false;
        value = static_cast<T>(seconds);
        return true;
    }
    template <class T>
    bool write(const T& value, std::string& out) const {
        format(static_cast<std::int64_t>(value), out);
        return true;
    }
};

}  // namespace xmlmodel
