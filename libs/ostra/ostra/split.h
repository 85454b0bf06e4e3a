#pragma once

#include <absl/strings/string_view.h>
#include <ostra/text.h>

#include <string>
#include <utility>
#include <vector>

namespace ostra {

enum class MatchPolicy {
    AnyOf = 0,  // the search text is a set of characters, each one a match
    Whole = 1,  // the search text as a whole is the match
};

// Cuts text at any character of separators. keep_empty keeps empty pieces; trim trims each
// piece of white space after the pieces to keep have been chosen. Result is one of:
// std::vector<std::string>; std::pair<std::string, std::string> (split at the first separator
// only); std::vector<T> for the numeric types and bool, read with try_parse<T> (an unreadable
// piece is 0 when keep_empty, else skipped).
template <typename Result = std::vector<std::string>>
Result split(absl::string_view text, absl::string_view separators, bool keep_empty, bool trim);

template <>
std::vector<std::string> split<std::vector<std::string>>(absl::string_view text,
                                                         absl::string_view separators,
                                                         bool keep_empty, bool trim);
template <>
std::pair<std::string, std::string> split<std::pair<std::string, std::string>>(
    absl::string_view text, absl::string_view separators, bool keep_empty, bool trim);

#define OSTRA_DECLARE_SPLIT(T)                                                                 \
    template <>                                                                                \
    std::vector<T> split<std::vector<T>>(absl::string_view text, absl::string_view separators, \
                                         bool keep_empty, bool trim);
OSTRA_DECLARE_SPLIT(signed char)
OSTRA_DECLARE_SPLIT(unsigned char)
OSTRA_DECLARE_SPLIT(bool)
OSTRA_DECLARE_SPLIT(float)
OSTRA_DECLARE_SPLIT(double)
OSTRA_DECLARE_SPLIT(short)
OSTRA_DECLARE_SPLIT(unsigned short)
OSTRA_DECLARE_SPLIT(int)
OSTRA_DECLARE_SPLIT(unsigned int)
OSTRA_DECLARE_SPLIT(long)
OSTRA_DECLARE_SPLIT(unsigned long)
#undef OSTRA_DECLARE_SPLIT

// Replaces every match of what in text by with, scanning left to right; replacements are not
// searched again. An empty what matches nothing.
std::string replace(absl::string_view what, absl::string_view with, absl::string_view text,
                    MatchPolicy match, CasePolicy case_policy);

}  // namespace ostra
