#pragma once

#include <ostra/text.h>

#include <memory>
#include <string>
#include <vector>

namespace ostra {

// Whole-text glob match: '*' any run (empty included), '?' one character, all else the same
// byte. The arguments are read as zero-terminated strings; a null pointer is the empty text.
bool wildcard_match(const char* text, const char* pattern);
bool wildcard_match(const std::string& text, const std::string& pattern);

class Filter {
public:
    virtual ~Filter() = default;
    virtual bool matches(const std::string& text) const = 0;
};

// A search query: words that must all occur, "-word" that must not, "a OR b" for either,
// wildcard words that must match the whole text, and quoted phrases.
class FilterImpl : public Filter {
public:
    struct Component {
        bool or_group = false;
        std::string term;
        bool negated = false;
        bool wildcard = false;
    };

    FilterImpl(const std::string& query, CasePolicy case_policy);
    bool matches(const std::string& text) const override;

private:
    std::vector<Component> components;
    std::string query;
    CasePolicy case_policy;
};

std::shared_ptr<Filter> make_filter(const std::string& query, CasePolicy policy);

}  // namespace ostra
