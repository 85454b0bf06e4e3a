/*
 * Converts NTCIP values between dotted text, arc vectors and BER identifier octets, with helpers
 * for bytes, hexadecimal and delimited text, temperatures, light output and addresses. Encoding
 * runs the special-case test, then the first-two-arcs octet, then base-128 groups. Decoding runs
 * DecodeFirstOctet, then DecodeRemainingOctets from the second octet. Text numbers pass through
 * strtol and low_32_bits, so non-numbers read as 0 and large values wrap.
 */
#include <ntcip/value_utils.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace Ntcip {

namespace {

// Keeps the low 32 bits: where long is 64 bits, 4294967297 becomes 1 and 4294967295 becomes -1.
std::int32_t low_32_bits(long value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long>(value)));
}

long parse_long(const std::string& text, std::size_t pos) {
    return std::strtol(text.c_str() + pos, nullptr, 10);
}

}  // namespace

// Each pass reads the number at pos, then jumps past the next '.' or ','. For "1..3" the empty
// middle field reads as 0, giving {1,0,3}, and a trailing separator adds nothing.
void ConvertStringToOid(const std::string& text, std::vector<std::int32_t>& arcs) {
    arcs.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        arcs.push_back(low_32_bits(parse_long(text, pos)));
        // The next separator is searched from the start of the number, as the
        // number itself holds none.
        const std::size_t sep = text.find_first_of(".,", pos);
        if (sep == std::string::npos) break;
        pos = sep + 1;
    }
}

std::string ConvertOidToString(std::vector<std::int32_t> arcs) {
    std::string text;
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(arcs[i]);
    }
    return text;
}

QorPlr::Result TestSpecialCaseOidConversion(const std::vector<std::int32_t>& arcs) {
    if (arcs.size() < 2) return QorPlr::Ok;
    // Exactly two arcs need a second arc of at least 1. With more arcs, the first must be 0..2 (a
    // negative one, seen unsigned, is too large) and the second 0..39, so {2,40,1} fails.
    if (arcs.size() == 2 && arcs[1] <= 0) return QorPlr::RangeNotSatisfiable;
    if (arcs[1] < 0 || static_cast<std::uint32_t>(arcs[0]) > 2 || arcs[1] > 39)
        return QorPlr::RangeNotSatisfiable;
    return QorPlr::Ok;
}

QorPlr::Result EncodeFirstTwoSubIdentifiers(const std::vector<std::int32_t>& arcs, Octets& octets) {
    if (arcs.empty()) return QorPlr::Ok;
    const auto first = static_cast<std::uint32_t>(arcs[0]);
    if (first > 2) return QorPlr::RangeNotSatisfiable;
    if (arcs.size() == 1) {
        // A lone arc becomes 40 * first, so {1} gives 40. Two or more give 40 * first + second, so
        // {1,3} gives 43.
        octets.push_back(static_cast<std::uint8_t>(40 * first));
        return QorPlr::Ok;
    }
    const auto second = static_cast<std::uint32_t>(arcs[1]);
    if (second > 40) return QorPlr::RangeNotSatisfiable;
    octets.push_back(static_cast<std::uint8_t>(40 * first + second));
    return QorPlr::Ok;
}

// Arcs are the unsigned 32-bit values they were decoded from: an arc of 2^31 or more is held as
// a negative int32 and still takes five octets.
int GetAmountToShiftOidValue(std::int32_t arc) {
    const auto value = static_cast<std::uint32_t>(arc);
    if (value < (1u << 7)) return 0;
    if (value < (1u << 14)) return 7;
    if (value < (1u << 21)) return 14;
    if (value < (1u << 28)) return 21;
    return 28;
}

QorPlr::Result EncodeRemainingSubIdentifiers(const std::vector<std::int32_t>& arcs,
                                             Octets& octets) {
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        const auto arc = static_cast<std::uint32_t>(arcs[i]);
        // Writes 7-bit groups from the highest down, setting bit 7 on all but the last: 300
        // becomes 130 then 44.
        for (int shift = GetAmountToShiftOidValue(arcs[i]); shift >= 0; shift -= 7) {
            auto octet = static_cast<std::uint8_t>((arc >> shift) & 127u);
            if (shift != 0) octet |= 128;
            octets.push_back(octet);
        }
    }
    return QorPlr::Ok;
}

QorPlr::Result ConvertOidI32toU8(const std::vector<std::int32_t>& arcs, Octets& octets) {
    octets.clear();
    // This test alone decides lists of two or more arcs. A single arc above 2 gets through it and
    // is refused by the first-two encoder instead. {1,3,6,1} gives 43, 6, 1.
    if (QorPlr::Failed(TestSpecialCaseOidConversion(arcs))) return QorPlr::RangeNotSatisfiable;
    const QorPlr::Result first = EncodeFirstTwoSubIdentifiers(arcs, octets);
    if (QorPlr::Failed(first)) return first;
    EncodeRemainingSubIdentifiers(arcs, octets);
    return QorPlr::Ok;
}

QorPlr::Result DecodeFirstOctet(const Octets& octets, std::vector<std::int32_t>& arcs) {
    if (octets.empty()) return QorPlr::RangeNotSatisfiable;
    // A single octet yields one arc: {43} decodes to {1}, while {43,6} decodes to {1,3,6}. An
    // octet of 120 or more gives a first arc above 2 and is refused.
    arcs.push_back(octets[0] / 40);
    if (octets.size() > 1) arcs.push_back(octets[0] % 40);
    return arcs.front() > 2 ? QorPlr::RangeNotSatisfiable : QorPlr::Ok;
}

QorPlr::Result DecodeRemainingOctets(const Octets& octets, std::vector<std::int32_t>& arcs) {
    constexpr std::uint64_t max_arc = 0xFFFFFFFFu;
    std::size_t i = 1;
    while (i < octets.size()) {
        std::uint64_t value = 0;
        while (octets[i] & 128) {
            // Each continuation octet adds seven bits and shifts: 130 then 44 gives (2 << 7) | 44
            // = 300. Checking after each shift stops values beyond 32 bits before the last octet
            // arrives.
            value = (value | (octets[i] & 127u)) << 7;
            if (value > max_arc) return QorPlr::RangeNotSatisfiable;
            if (++i == octets.size())
                return QorPlr::RangeNotSatisfiable;  // ends inside a sub-identifier
        }
        value |= octets[i++];
        if (value > max_arc) return QorPlr::RangeNotSatisfiable;
        arcs.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    }
    return QorPlr::Ok;
}

QorPlr::Result ConvertOidU8toI32(const Octets& octets, std::vector<std::int32_t>& arcs) {
    arcs.clear();
    if (octets.empty()) return QorPlr::Ok;
    const QorPlr::Result first = DecodeFirstOctet(octets, arcs);
    if (QorPlr::Failed(first)) return first;
    return DecodeRemainingOctets(octets, arcs);
}

std::string ConvertVectorU8toString(const Octets& octets) {
    return std::string(octets.begin(), octets.end());
}

Octets ConvertStringtoVectorU8(const std::string& text) { return Octets(text.begin(), text.end()); }

// Each byte is reinterpreted, not range-checked: 200 becomes -56, and v8tov8u turns it back into
// 200. bytes must hold count readable bytes.
SignedBytes atov8(const std::uint8_t* bytes, std::size_t count) {
    SignedBytes out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::int8_t>(bytes[i]));
    return out;
}

Octets v8tov8u(SignedBytes bytes) { return Octets(bytes.begin(), bytes.end()); }

SignedBytes v8utov8(Octets octets) {
    SignedBytes out;
    out.reserve(octets.size());
    for (const std::uint8_t o : octets) out.push_back(static_cast<std::int8_t>(o));
    return out;
}

void append_vector(const Octets& from, Octets& to) {
    to.insert(to.end(), from.begin(), from.end());
}

bool Char2Hex(char c, int& value) {
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else {
        return false;
    }
    return true;
}

bool String2Hex(const char* text, int& value) {
    std::uint32_t result = 0;
    bool any = false;
    int digit = 0;
    // Stops at the first non-hex character: "1fZ" gives 31 and true, and "" gives 0 and false.
    // value is always written, and beyond eight digits the high digits wrap away modulo 2^32.
    for (; *text && Char2Hex(*text, digit); ++text) {
        result = result * 16 + static_cast<std::uint32_t>(digit);
        any = true;
    }
    value = static_cast<int>(result);
    return any;
}

std::vector<std::int32_t> SplitCommaDelimitedHex(const std::string& text) {
    std::vector<std::int32_t> values;
    // The String2Hex result is ignored, so a field without hex digits adds 0: "a,,ff" gives
    // {10,0,255}, and empty text gives {0}.
    for (const auto& field : Split(text, ",")) {
        int value = 0;
        String2Hex(field.c_str(), value);
        values.push_back(value);
    }
    return values;
}

std::vector<std::string> Split(const std::string& text, std::string delimiters) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Always returns at least one field: "" gives {""} and "a,,b" gives {"a","","b"}. This lets
    // SplitIo call front() without a check.
    for (;;) {
        const std::size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

namespace {

std::string join_numbers(const std::vector<std::int32_t>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ';';
        text += std::to_string(values[i]);
    }
    return text;
}

void append_numbers(const std::string& part, std::vector<std::int32_t>& out) {
    if (part.empty()) return;
    // An empty part adds nothing, but empty fields inside it read as 0: "3;;4" appends 3, 0, 4.
    for (const auto& field : Split(part, ";")) out.push_back(low_32_bits(parse_long(field, 0)));
}

}  // namespace

std::string JoinIo(int n, const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    std::string text = std::to_string(n);
    // The a part is written whenever either list has values, which keeps b in third place: n 2
    // with a {} and b {5} gives "2::5".
    if (!a.empty() || !b.empty()) text += ':' + join_numbers(a);
    if (!b.empty()) text += ':' + join_numbers(b);
    return text;
}

void SplitIo(const std::string& text, int& n, std::vector<std::int32_t>& a,
             std::vector<std::int32_t>& b) {
    // Only text before the first comma counts. Padding to three parts lets "2" leave a and b
    // untouched, and n is written only when its part is non-empty: "2::5,9" sets n to 2 and
    // appends 5 to b.
    const std::string first = Split(text, ",").front();
    std::vector<std::string> parts = Split(first, ":");
    parts.resize(3);
    if (!parts[0].empty()) n = low_32_bits(parse_long(parts[0], 0));
    append_numbers(parts[1], a);
    append_numbers(parts[2], b);
}

int Strnicmp(const char* a, const char* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Compares the lower-cased characters as signed 8-bit values, so bytes of 128 and above
        // sort before ASCII.
        const auto ca = static_cast<std::int8_t>(std::tolower(static_cast<unsigned char>(a[i])));
        const auto cb = static_cast<std::int8_t>(std::tolower(static_cast<unsigned char>(b[i])));
        if (ca < cb) return -1;
        if (ca > cb) return 1;
        // Both texts end here: nothing beyond their terminators is theirs to compare.
        if (a[i] == '\0') return 0;
    }
    return 0;
}

void ReplaceAll(const std::string& search, const std::string& replacement, std::string& text) {
    if (search.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Scanning resumes after the inserted text, so a replacement that contains search is not
        // rescanned: "a" to "aa" in "aa" gives "aaaa". An empty search returns at once, as it
        // would match without end.
        pos += replacement.size();
    }
}

// Computed wide so that extreme inputs cannot overflow; in range the result is
// the same as plain 32-bit arithmetic.
int ConvertCelsiusToFahrenheit(int celsius) {
    // Division truncates toward zero: 100 gives 212, 1 gives 33, and -40 gives -40.
    return static_cast<int>(static_cast<std::int64_t>(celsius) * 9 / 5 + 32);
}

int ConvertFahrenheitToCelsius(int fahrenheit) {
    return static_cast<int>((static_cast<std::int64_t>(fahrenheit) * 5 - 160) / 9);
}

int LightOutputStatusToPercent(int reading) {
    if (reading == 65535) return 100;
    if (reading == 0) return 0;
    // Middle readings round to nearest and are clamped to 1..99: 300 gives 1, 32768 gives 50, and
    // 65000 gives 99. Readings outside 0..65535 are clamped the same way.
    const double percent = reading / 65535.0 * 100.0;
    if (percent > 99) return 99;
    if (percent < 1) return 1;
    return static_cast<int>(std::floor(percent + 0.5));
}

std::uint32_t EncodeIPBytes(const std::uint8_t* bytes, int length) {
    // {10, 0, 0, 1} gives 0x0A000001.
    if (length != 4) return 0;
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::vector<std::string> fontFiles() {
    return {
        "07X04_1_CP1252.fnt", "07X06_2_CP1252.fnt",  "FW11X7_2_CP1252.fnt", "FW07X5_1_NEMA4.fnt",
        "08X04_1_CP1252.fnt", "08X06_2_CP1252.fnt",  "FW14X8_2_CP1252.fnt", "07GRAPH.fnt",
        "11X07_2.fnt",        "11X09_3.fnt",         "14X08_2.fnt",         "14X10_3.fnt",
        "16X08_2.fnt",        "16X10_3.fnt",         "09X06_2_CP1252.fnt",  "09X05_1_CP1252.fnt",
        "09X08_3_CP1252.fnt", "07X08_3_CP1252.fnt",  "08X08_3_CP1252.fnt",  "24X15_3_CP1252.fnt",
        "12X8_2.fnt",         "15X10_2.fnt",         "15X11_3.fnt",         "23X15_3.fnt",
        "23X17_3.fnt",        "20x16_4_SeriesE.fnt", "23x19_4_SeriesE.fnt", "24x19_4_SeriesE.fnt",
        "23x14_3.fnt",        "29x19_4.fnt",
    };
}

}  // namespace Ntcip
