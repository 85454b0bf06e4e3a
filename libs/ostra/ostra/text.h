#pragma once

#include <absl/strings/string_view.h>

#include <cstddef>
#include <istream>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostra {

enum class CasePolicy { Sensitive = 0, Insensitive = 1 };

// Text of one value as the default-configured formatted output operator writes it (C locale).
template <typename T>
std::string to_string(T value) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

template <>
inline std::string to_string<const char*>(const char* value) {
    return value ? std::string(value) : std::string();
}

template <>
inline std::string to_string<char*>(char* value) {
    return value ? std::string(value) : std::string();
}

template <>
inline std::string to_string<std::string>(std::string value) {
    return value;
}

template <>
inline std::string to_string<absl::string_view>(absl::string_view value) {
    return std::string(value.data(), value.size());
}

namespace detail {

// One piece of a concatenation: text-like pieces are viewed in place, anything else is converted.
// Pieces live only inside the array or list that holds them, so they never copy or move.
class Piece {
public:
    Piece(absl::string_view text) : view_(text) {}
    Piece(const std::string& text) : view_(text) {}
    Piece(const char* text) : view_(text ? absl::string_view(text) : absl::string_view()) {}
    Piece(char* text) : Piece(static_cast<const char*>(text)) {}
    template <typename T, typename = std::enable_if_t<
                              !std::is_convertible<const T&, absl::string_view>::value &&
                              !std::is_same<T, Piece>::value>>
    Piece(const T& value) : owned_(to_string(value)), view_(owned_) {}

    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    absl::string_view view() const { return view_; }

private:
    std::string owned_;
    absl::string_view view_;
};

std::string join_pieces(const Piece* pieces, std::size_t count, absl::string_view separator);
std::string join_views(const absl::string_view* items, std::size_t count,
                       absl::string_view separator);

template <typename T>
struct is_vector_or_pair : std::false_type {};
template <typename T, typename A>
struct is_vector_or_pair<std::vector<T, A>> : std::true_type {};
template <typename A, typename B>
struct is_vector_or_pair<std::pair<A, B>> : std::true_type {};

template <typename... Args>
struct last_of {
    using type = void;
};
template <typename Last>
struct last_of<Last> {
    using type = Last;
};
template <typename First, typename... Rest>
struct last_of<First, Rest...> : last_of<Rest...> {};

template <typename First, typename... Rest>
struct is_values_join
    : std::integral_constant<
          bool,
          sizeof...(Rest) >= 1 && !is_vector_or_pair<std::decay_t<First>>::value &&
              std::is_convertible<typename last_of<Rest...>::type, absl::string_view>::value> {};

}  // namespace detail

// Concatenates the texts of the pieces, nothing between them; the result is sized once.
template <typename... Pieces>
std::string cat(Pieces... pieces) {
    const detail::Piece parts[] = {detail::Piece(""), detail::Piece(pieces)...};
    std::size_t total = 0;
    for (const auto& p : parts) total += p.view().size();
    std::string out;
    out.reserve(total);
    for (const auto& p : parts) out.append(p.view().data(), p.view().size());
    return out;
}

template <typename T>
std::string join(const std::vector<T>& items, absl::string_view separator) {
    std::vector<absl::string_view> views;
    std::vector<std::string> owned;
    views.reserve(items.size());
    if (!std::is_convertible<const T&, absl::string_view>::value) owned.reserve(items.size());
    for (const auto& item : items) {
        const detail::Piece piece(item);
        if (std::is_convertible<const T&, absl::string_view>::value) {
            views.push_back(piece.view());
        } else {
            owned.emplace_back(piece.view().data(), piece.view().size());
            views.push_back(owned.back());
        }
    }
    return detail::join_views(views.data(), views.size(), separator);
}

template <typename A, typename B>
std::string join(std::pair<A, B> items, absl::string_view separator) {
    const detail::Piece parts[] = {detail::Piece(items.first), detail::Piece(items.second)};
    return detail::join_pieces(parts, 2, separator);
}

// join(value, value, ..., separator): the separator comes last.
template <typename... Args, typename = std::enable_if_t<detail::is_values_join<Args...>::value>>
std::string join(Args... values_then_separator) {
    const detail::Piece parts[] = {detail::Piece(values_then_separator)...};
    constexpr std::size_t count = sizeof...(Args) - 1;
    return detail::join_pieces(parts, count, parts[count].view());
}

std::string copy_to_string(const std::vector<unsigned char>& bytes);
std::string copy_to_string(const unsigned char* data, unsigned long size);
// Reads the rest of the stream and puts its read position back where it was.
std::string copy_to_string(std::istream& stream);
std::string copy_to_string(const std::shared_ptr<std::istream>& stream);
std::vector<unsigned char> copy_to_bytes(absl::string_view text);
std::vector<unsigned char> copy_to_bytes(std::istream& stream);
std::vector<unsigned char> copy_to_bytes(const std::shared_ptr<std::istream>& stream);

bool starts_with(absl::string_view text, absl::string_view prefix);
bool starts_with(absl::string_view text, absl::string_view prefix, std::size_t n);
bool ends_with(absl::string_view text, absl::string_view suffix);
// Compares the last n characters of text with the first n of suffix.
bool ends_with(absl::string_view text, absl::string_view suffix, std::size_t n);

std::string to_lower(absl::string_view text);
std::string to_upper(absl::string_view text);

// Text from a request or a stored record fit for a log line: control characters (and DEL)
// written as "\r", "\n", "\t" or "\xHH" and a backslash as two, so the line reads back to
// exactly the text; everything else unchanged.
std::string escape_control(absl::string_view text);

std::string trim(absl::string_view text);
std::string trim_left(absl::string_view text);
std::string trim_right(absl::string_view text);
std::string trim_ascii(absl::string_view text);
std::string trim(absl::string_view text, absl::string_view chars);
std::string trim_left(absl::string_view text, absl::string_view chars);
std::string trim_right(absl::string_view text, absl::string_view chars);
std::string trim_not(absl::string_view text, absl::string_view chars);
std::string trim_left_not(absl::string_view text, absl::string_view chars);
std::string trim_right_not(absl::string_view text, absl::string_view chars);
std::string trim_prefix(absl::string_view text, absl::string_view prefix);
std::string trim_suffix(absl::string_view text, absl::string_view suffix);

// Reads a T from the start of text (leading white space skipped, trailing characters ignored).
// On failure answers false and leaves *out untouched.
template <typename T>
bool try_parse(absl::string_view text, T* out);

template <>
bool try_parse<std::string>(absl::string_view text, std::string* out);
template <>
bool try_parse<bool>(absl::string_view text, bool* out);
template <>
bool try_parse<int>(absl::string_view text, int* out);
template <>
bool try_parse<long>(absl::string_view text, long* out);
template <>
bool try_parse<unsigned int>(absl::string_view text, unsigned int* out);
template <>
bool try_parse<unsigned long>(absl::string_view text, unsigned long* out);
template <>
bool try_parse<float>(absl::string_view text, float* out);
template <>
bool try_parse<double>(absl::string_view text, double* out);
template <>
bool try_parse<short>(absl::string_view text, short* out);
template <>
bool try_parse<unsigned short>(absl::string_view text, unsigned short* out);
template <>
bool try_parse<signed char>(absl::string_view text, signed char* out);
template <>
bool try_parse<unsigned char>(absl::string_view text, unsigned char* out);

}  // namespace ostra
