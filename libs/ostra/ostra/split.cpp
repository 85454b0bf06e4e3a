/*
 * Implements the splitting and replacing declared in split.h. Text is first cut into string pieces
 * at any separator character. Numeric and bool vectors are built by splitting to strings and
 * parsing each piece with try_parse. replace gathers views of the unmatched gaps and the
 * replacement text, then joins them once at the end.
 */
#include <ostra/split.h>

#include <algorithm>

namespace ostra {

namespace {

// ASCII only: bytes outside A to Z come back unchanged, and no locale is consulted.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename T>
std::vector<T> split_values(absl::string_view text, absl::string_view separators, bool keep_empty,
                            bool trim_pieces) {
    // Example with keep_empty: "1,,x,3" on "," gives {1,0,0,3}, since the empty piece and "x" both
    // fail to parse. Without keep_empty the empty piece is dropped by split and "x" is skipped,
    // giving {1,3}.
    const auto pieces = split<std::vector<std::string>>(text, separators, keep_empty, trim_pieces);
    std::vector<T> values;
    values.reserve(pieces.size());
    for (const auto& piece : pieces) {
        T value{};
        if (try_parse<T>(piece, &value))
            values.push_back(value);
        else if (keep_empty)
            values.push_back(T{});
    }
    return values;
}

std::size_t find_match(absl::string_view text, std::size_t from, absl::string_view what,
                       MatchPolicy match, CasePolicy case_policy) {
    // AnyOf ignores case_policy here; replace widens the character set instead.
    if (match == MatchPolicy::AnyOf) return text.find_first_of(what, from);
    if (case_policy != CasePolicy::Insensitive) return text.find(what, from);
    // from never exceeds text.size() when called from replace, because position ends at most at
    // the end of a match.
    const auto begin = text.begin() + from;
    const auto it = std::search(begin, text.end(), what.begin(), what.end(),
                                [](char a, char b) { return lower(a) == lower(b); });
    return it == text.end() ? absl::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

}  // namespace

template <>
std::vector<std::string> split<std::vector<std::string>>(absl::string_view text,
                                                         absl::string_view separators,
                                                         bool keep_empty, bool trim_pieces) {
    std::vector<std::string> pieces;
    // Empty text or empty separators yield one piece, the whole text, which is kept only if it is
    // non-empty or keep_empty is set.
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find_first_of(separators, start);
        const absl::string_view piece = text.substr(
            start, at == absl::string_view::npos ? absl::string_view::npos : at - start);
        // The keep/drop test runs before trimming, so "a, ,b" without keep_empty but with trim
        // gives "a", "", "b".
        if (keep_empty || !piece.empty()) pieces.emplace_back(piece.data(), piece.size());
        if (at == absl::string_view::npos) break;
        // Each separator is one character. A trailing separator leaves start equal to text.size(),
        // so the last pass yields an empty final piece.
        start = at + 1;
    }
    if (trim_pieces)
        for (auto& piece : pieces) piece = trim(piece);
    return pieces;
}

template <>
std::pair<std::string, std::string> split<std::pair<std::string, std::string>>(
    absl::string_view text, absl::string_view separators, bool keep_empty, bool trim_pieces) {
    std::pair<std::string, std::string> result;
    // Only the first separator counts: "a,b,c" gives ("a","b,c"), "a" gives ("a",""), and "a,"
    // gives ("a","").
    const std::size_t at = text.find_first_of(separators);
    if (at == absl::string_view::npos) {
        result.first = std::string(text.data(), text.size());
    } else if (at > 0) {
        result.first = std::string(text.substr(0, at));
        result.second = std::string(text.substr(at + 1));
    } else if (keep_empty) {
        result.second = std::string(text.substr(1));
    } else {
        result.first = std::string(text.substr(1));
    }
    if (trim_pieces) {
        result.first = trim(result.first);
        result.second = trim(result.second);
    }
    return result;
}

#define OSTRA_DEFINE_SPLIT(T)                                                                  \
    template <>                                                                                \
    std::vector<T> split<std::vector<T>>(absl::string_view text, absl::string_view separators, \
                                         bool keep_empty, bool trim_pieces) {                  \
        return split_values<T>(text, separators, keep_empty, trim_pieces);                     \
    }
OSTRA_DEFINE_SPLIT(signed char)
OSTRA_DEFINE_SPLIT(unsigned char)
OSTRA_DEFINE_SPLIT(bool)
OSTRA_DEFINE_SPLIT(float)
OSTRA_DEFINE_SPLIT(double)
OSTRA_DEFINE_SPLIT(short)
OSTRA_DEFINE_SPLIT(unsigned short)
OSTRA_DEFINE_SPLIT(int)
OSTRA_DEFINE_SPLIT(unsigned int)
OSTRA_DEFINE_SPLIT(long)
OSTRA_DEFINE_SPLIT(unsigned long)
#undef OSTRA_DEFINE_SPLIT

std::string replace(absl::string_view what, absl::string_view with, absl::string_view text,
                    MatchPolicy match, CasePolicy case_policy) {
    // An empty search text would match at the same place forever.
    if (what.empty()) return std::string(text.data(), text.size());
    // Owns the widened character set while what views it; it must outlive the loop below.
    std::string set;
    if (match == MatchPolicy::AnyOf && case_policy == CasePolicy::Insensitive) {
        // Example: a search set of "a" becomes "aA", so find_first_of catches both cases.
        set = cat(to_lower(what), to_upper(what));
        what = set;
    }
    // A Whole match is skipped entirely, so overlapping matches are not found: replacing "aa" by
    // "b" in "aaa" gives "ba".
    const std::size_t step = match == MatchPolicy::AnyOf ? 1 : what.size();
    std::vector<absl::string_view> pieces;
    std::size_t position = 0;
    for (;;) {
        const std::size_t at = find_match(text, position, what, match, case_policy);
        if (at == absl::string_view::npos) {
            pieces.push_back(text.substr(position));
            break;
        }
        if (at > position) pieces.push_back(text.substr(position, at - position));
        pieces.push_back(with);
        position = at + step;
    }
    // The pieces view only text and with, which both outlive the call.
    return join(pieces, "");
}

}  // namespace ostra
