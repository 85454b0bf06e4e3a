/*
 * Matches text against glob patterns and builds search filters from query strings. The constructor
 * splits a query into components: each is a plain substring test or, when it holds a star or
 * question mark, a whole-text match through wildcard_match, and each can be negated or linked by
 * OR. matches then walks the components in order and stops at the first one that decides the
 * result. Under CasePolicy::Insensitive, terms are lowered once while parsing and the text is
 * lowered on each call to matches.
 */
#include <ostra/wildcard.h>

namespace ostra {

bool wildcard_match(const char* text, const char* pattern) {
    if (!text) text = "";
    if (!pattern) pattern = "";
    // The part of the pattern before the first star must match character for character. This loop
    // stops with the text used up or the pattern at a star.
    while (*text && *pattern != '*') {
        if (*pattern != '?' && *pattern != *text) return false;
        ++pattern;
        ++text;
    }
    // One remembered restart point is enough: a later star supersedes an earlier one.
    const char* star = nullptr;
    const char* resume = nullptr;
    // The mismatch branch only runs after star is set, because this loop begins either at a star
    // or with no text left. A mismatch restarts the pattern just after the last star and lets that
    // star swallow one more text character. For example, "a*c" against "abxc" tries c against b,
    // then x, then c, which matches.
    while (*text) {
        if (*pattern == '*') {
            // A star at the end of the pattern matches whatever text remains.
            if (!*++pattern) return true;
            star = pattern;
            resume = text + 1;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else {
            pattern = star;
            text = resume++;
        }
    }
    while (*pattern == '*') ++pattern;
    return !*pattern;
}

bool wildcard_match(const std::string& text, const std::string& pattern) {
    return wildcard_match(text.c_str(), pattern.c_str());
}

namespace {

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

FilterImpl::FilterImpl(const std::string& query_text, CasePolicy policy)
    : query(query_text), case_policy(policy) {
    std::string term;
    bool pending_or = false;
    char open_quote = 0;

    // Closes the current term. The leading minus is stripped after case folding, so "-Foo" becomes
    // a negated "foo". The wildcard flag is judged on the raw term, and pending_or carries the
    // link from a preceding OR.
    const auto end_term = [&] {
        Component component;
        component.or_group = pending_or;
        component.term = case_policy == CasePolicy::Insensitive ? to_lower(term) : term;
        if (!component.term.empty() && component.term[0] == '-') {
            component.negated = true;
            component.term.erase(0, 1);
        }
        component.wildcard = term.find_first_of("*?") != std::string::npos;
        components.push_back(std::move(component));
        pending_or = false;
        term.clear();
    };

    for (const char c : query) {
        // An empty pair of quotes produces an empty term, which every text contains.
        if (open_quote) {
            // Inside quotes everything, white space and the other quote included, is the term.
            if (c == open_quote) {
                open_quote = 0;
                end_term();
            } else {
                term.push_back(c);
            }
        } else if (is_quote(c)) {
            open_quote = c;
        } else if (is_white(c)) {
            if (term.empty()) continue;
            // Only the exact upper-case word OR outside quotes links terms. It marks the previous
            // component and the next one, so "a OR b" puts both in one group. An OR at the very
            // start marks only the next.
            if (term == "OR") {
                if (!components.empty()) components.back().or_group = true;
                pending_or = true;
                term.clear();
            } else {
                end_term();
            }
        } else {
            term.push_back(c);
        }
    }
    // A term still open at the end is kept, including the text of an unclosed quote.
    if (!term.empty()) end_term();
}

bool FilterImpl::matches(const std::string& text) const {
    // An empty query matches nothing.
    if (components.empty()) return false;
    const bool fold = case_policy == CasePolicy::Insensitive;
    const std::string lowered = fold ? to_lower(text) : std::string();
    const std::string& subject = fold ? lowered : text;
    bool hit = false;
    // A hit inside an OR group returns true at once, and a miss outside one returns false at once.
    // For example, "a OR b c" against "bc": a misses but is in the group, then b hits and returns
    // true before c is looked at. Otherwise the last component's result decides.
    for (const auto& component : components) {
        hit = component.wildcard ? wildcard_match(subject, component.term)
                                 : subject.find(component.term) != std::string::npos;
        if (component.negated) hit = !hit;
        if (hit && component.or_group) return true;
        if (!hit && !component.or_group) return false;
    }
    return hit;
}

std::shared_ptr<Filter> make_filter(const std::string& query, CasePolicy policy) {
    return std::make_shared<FilterImpl>(query, policy);
}

}  // namespace ostra
