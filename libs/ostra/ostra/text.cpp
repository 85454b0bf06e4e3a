/*
 * Implements text helpers: joining with a single precomputed allocation; copying between strings,
 * byte vectors and streams; ASCII-only case and white-space handling; control-character escaping;
 * several trim forms; and try_parse for strings, bool and numbers. Numbers are parsed through a
 * classic-locale istringstream, narrow integer types are range-checked as int, and bool checks
 * word lists before falling back to a long. Stream copies read the buffer directly and seek back
 * to the start position when they can.
 */
#include <ostra/text.h>

#include <cstdio>
#include <ios>
#include <iterator>
#include <limits>

namespace ostra {
namespace detail {

std::string join_pieces(const Piece* pieces, std::size_t count, absl::string_view separator) {
    // Returning early also keeps count - 1 from wrapping around below.
    if (count == 0) return std::string();
    // Example: pieces "a", "bc", "d" with ", " give 2*2 + 4 = 8, the exact length of "a, bc, d".
    std::size_t total = separator.size() * (count - 1);
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].view().size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out.append(separator.data(), separator.size());
        out.append(pieces[i].view().data(), pieces[i].view().size());
    }
    return out;
}

std::string join_views(const absl::string_view* items, std::size_t count,
                       absl::string_view separator) {
    // Same sizing as join_pieces, over plain views.
    if (count == 0) return std::string();
    std::size_t total = separator.size() * (count - 1);
    for (std::size_t i = 0; i < count; ++i) total += items[i].size();
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out.append(separator.data(), separator.size());
        out.append(items[i].data(), items[i].size());
    }
    return out;
}

}  // namespace detail

namespace {

// Reads from the stream's buffer without touching its state, then seeks back; see copy_to_string.
template <typename Result>
Result read_rest(std::istream& stream) {
    Result out;
    // Any set flag, even eof alone, gives an empty result without reading.
    if (stream.rdstate() != std::ios_base::goodbit) return out;
    bool have_position = false;
    std::istream::pos_type position = -1;
    try {
        // tellg throws only when the caller enabled exceptions; otherwise a failure comes back as
        // -1.
        position = stream.tellg();
        have_position = true;
    } catch (const std::ios_base::failure&) {
    }
    if (std::streambuf* buffer = stream.rdbuf()) {
        std::istreambuf_iterator<char> it(buffer), end;
        // Reads to the end of the buffer; the stream's own flags are not updated by these reads.
        for (; it != end; ++it) out.push_back(static_cast<typename Result::value_type>(*it));
    }
    if (have_position) {
        // A stream that cannot seek reports position -1 and goes to the fail state here;
        // with exceptions enabled on the caller's stream that must not escape.
        try {
            stream.seekg(position);
        } catch (const std::ios_base::failure&) {
        }
    }
    return out;
}

// Space plus bytes 9 to 13 (tab, newline, vertical tab, form feed, carriage return), with no
// locale.
bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
// Visible ASCII only; space, DEL and bytes above 127 are excluded.
bool is_graphic(unsigned char c) { return c >= 33 && c <= 126; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool in_set(char c, absl::string_view chars) { return chars.find(c) != absl::string_view::npos; }

std::string copy(absl::string_view text) { return std::string(text.data(), text.size()); }

template <typename Strip>
std::string trim_fixed(absl::string_view text, bool left, bool right, Strip strip) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // The right loop stops at begin, so all-space text gives an empty string without the indices
    // crossing.
    if (left)
        while (begin < end && strip(static_cast<unsigned char>(text[begin]))) ++begin;
    if (right)
        while (end > begin && strip(static_cast<unsigned char>(text[end - 1]))) --end;
    return copy(text.substr(begin, end - begin));
}

// keep: whether a character of chars is kept (the *_not forms) or stripped.
absl::string_view trim_left_view(absl::string_view text, absl::string_view chars, bool keep) {
    // Examples: trim_left("xxab", "x") gives "ab"; trim_left_not("ab1c", "0123456789") gives "1c".
    // No qualifying byte gives an empty view.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (in_set(text[i], chars) == keep) return text.substr(i);
    return absl::string_view();
}

absl::string_view trim_right_view(absl::string_view text, absl::string_view chars, bool keep) {
    for (std::size_t i = text.size(); i > 0; --i)
        if (in_set(text[i - 1], chars) == keep) return text.substr(0, i);
    return absl::string_view();
}

template <typename T>
bool try_parseInternal(std::string text, T* out) {
    std::istringstream is(std::move(text));
    // The classic locale fixes '.' as the decimal point and rules out digit grouping, whatever the
    // global locale is.
    is.imbue(std::locale::classic());
    T value{};
    is >> value;
    // Empty or non-numeric text fails here, and out is then left untouched.
    if (is.fail()) return false;
    *out = value;
    return true;
}

// Narrow integers are read as int, so that "65" is a number and not the character 'A'.
template <typename T>
bool try_parseInternalNumeric(std::string text, T* out) {
    int value = 0;
    if (!try_parseInternal<int>(std::move(text), &value)) return false;
    // Example: "300" for unsigned char reads 300, which is above 255, so the parse fails and out
    // is unchanged.
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        return false;
    *out = static_cast<T>(value);
    return true;
}

}  // namespace

std::string copy_to_string(const std::vector<unsigned char>& bytes) {
    return copy_to_string(bytes.data(), bytes.size());
}

std::string copy_to_string(const unsigned char* data, unsigned long size) {
    std::string out;
    // Returns before touching data, so a null pointer with size 0 is never read.
    if (size == 0) return out;
    out.reserve(size);
    for (unsigned long i = 0; i < size; ++i) out.push_back(static_cast<char>(data[i]));
    return out;
}

std::string copy_to_string(std::istream& stream) { return read_rest<std::string>(stream); }

std::string copy_to_string(const std::shared_ptr<std::istream>& stream) {
    // A null stream pointer gives an empty string.
    return stream ? copy_to_string(*stream) : std::string();
}

std::vector<unsigned char> copy_to_bytes(absl::string_view text) {
    std::vector<unsigned char> out;
    out.reserve(text.size());
    for (char c : text) out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::vector<unsigned char> copy_to_bytes(std::istream& stream) {
    return read_rest<std::vector<unsigned char>>(stream);
}

std::vector<unsigned char> copy_to_bytes(const std::shared_ptr<std::istream>& stream) {
    return stream ? copy_to_bytes(*stream) : std::vector<unsigned char>();
}

bool starts_with(absl::string_view text, absl::string_view prefix) {
    return prefix.size() <= text.size() && text.substr(0, prefix.size()) == prefix;
}

bool starts_with(absl::string_view text, absl::string_view prefix, std::size_t n) {
    // Compares only the first n bytes of both, and both must be at least n long: "abcdef" with
    // "abx" is true for n = 2, false for 3, and false for 4.
    if (n == 0) return true;
    if (text.size() < n || prefix.size() < n) return false;
    return text.substr(0, n) == prefix.substr(0, n);
}

bool ends_with(absl::string_view text, absl::string_view suffix) {
    return suffix.size() <= text.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool ends_with(absl::string_view text, absl::string_view suffix, std::size_t n) {
    if (n == 0) return true;
    if (text.size() < n || suffix.size() < n) return false;
    // Compares the last n bytes of text with the first n of suffix: "xyab" with "abc" and n = 2 is
    // true.
    return text.substr(text.size() - n) == suffix.substr(0, n);
}

std::string to_lower(absl::string_view text) {
    std::string out(text.data(), text.size());
    for (char& c : out) c = lower(c);
    return out;
}

std::string to_upper(absl::string_view text) {
    std::string out(text.data(), text.size());
    for (char& c : out) c = upper(c);
    return out;
}

std::string escape_control(absl::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslash is doubled before anything else, so a literal "\n" in the input cannot be
        // mistaken for an escaped newline.
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[5];
            // Example: byte 0x01 becomes "\x01"; the five-byte buffer fits backslash, x, two hex
            // digits and the terminator.
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

std::string trim(absl::string_view text) { return trim_fixed(text, true, true, is_space); }
std::string trim_left(absl::string_view text) { return trim_fixed(text, true, false, is_space); }
std::string trim_right(absl::string_view text) { return trim_fixed(text, false, true, is_space); }

std::string trim_ascii(absl::string_view text) {
    // Strips everything outside 33 to 126 at both ends, including space and bytes above 126.
    return trim_fixed(text, true, true, [](unsigned char c) { return !is_graphic(c); });
}

std::string trim(absl::string_view text, absl::string_view chars) {
    // Trims the right end first, then the left end of that copy; the two ends are independent, so
    // the order does not change the result.
    const std::string right = copy(trim_right_view(text, chars, false));
    return copy(trim_left_view(right, chars, false));
}

std::string trim_left(absl::string_view text, absl::string_view chars) {
    return copy(trim_left_view(text, chars, false));
}

std::string trim_right(absl::string_view text, absl::string_view chars) {
    return copy(trim_right_view(text, chars, false));
}

std::string trim_not(absl::string_view text, absl::string_view chars) {
    // Keeps only the span from the first to the last byte in chars: trim_not("--12--",
    // "0123456789") gives "12".
    const std::string right = copy(trim_right_view(text, chars, true));
    return copy(trim_left_view(right, chars, true));
}

std::string trim_left_not(absl::string_view text, absl::string_view chars) {
    return copy(trim_left_view(text, chars, true));
}

std::string trim_right_not(absl::string_view text, absl::string_view chars) {
    return copy(trim_right_view(text, chars, true));
}

std::string trim_prefix(absl::string_view text, absl::string_view prefix) {
    // Removes the prefix at most once: trim_prefix("aab", "a") gives "ab".
    return starts_with(text, prefix) ? copy(text.substr(prefix.size())) : copy(text);
}

std::string trim_suffix(absl::string_view text, absl::string_view suffix) {
    return ends_with(text, suffix) ? copy(text.substr(0, text.size() - suffix.size())) : copy(text);
}

template <>
bool try_parse<std::string>(absl::string_view text, std::string* out) {
    *out = copy(text);
    return true;
}

template <>
bool try_parse<bool>(absl::string_view text, bool* out) {
    static const char* const yes[] = {"TRUE", "T", "YES", "Y", "1", "ON"};
    static const char* const no[] = {"FALSE", "F", "NO", "N", "0", "OFF"};
    // Upper-casing makes the words case-insensitive, but surrounding spaces are kept, so " yes"
    // matches no word.
    const std::string word = to_upper(text);
    for (const char* w : yes) {
        if (word == w) {
            *out = true;
            return true;
        }
    }
    for (const char* w : no) {
        if (word == w) {
            *out = false;
            return true;
        }
    }
    // Falls back to a number: "10" and "-1" give true and " 0" gives false; "3x" reads 3 and gives
    // true.
    long number = 0;
    if (!try_parse<long>(text, &number)) return false;
    *out = number != 0;
    return true;
}

#define OSTRA_STREAM_PARSE(T)                            \
    template <>                                          \
    bool try_parse<T>(absl::string_view text, T * out) { \
        return try_parseInternal<T>(copy(text), out);    \
    }
// These types are read directly by the stream; the narrow types below go through the int range
// check instead.
OSTRA_STREAM_PARSE(int)
OSTRA_STREAM_PARSE(long)
OSTRA_STREAM_PARSE(unsigned int)
OSTRA_STREAM_PARSE(unsigned long)
OSTRA_STREAM_PARSE(float)
OSTRA_STREAM_PARSE(double)
#undef OSTRA_STREAM_PARSE

#define OSTRA_NUMERIC_PARSE(T)                               \
    template <>                                              \
    bool try_parse<T>(absl::string_view text, T * out) {     \
        return try_parseInternalNumeric<T>(copy(text), out); \
    }
OSTRA_NUMERIC_PARSE(short)
OSTRA_NUMERIC_PARSE(unsigned short)
OSTRA_NUMERIC_PARSE(signed char)
OSTRA_NUMERIC_PARSE(unsigned char)
#undef OSTRA_NUMERIC_PARSE

}  // namespace ostra
