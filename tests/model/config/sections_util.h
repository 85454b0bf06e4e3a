// Helpers shared by the section tests: load a text into an object, save it, and cut the written
// document down to what lies inside its root element, so that expectations do not repeat the
// namespace declarations.
#pragma once

#include <catch.hpp>
#include <functional>
#include <string>

namespace sections_test {

template <class T>
int load(T& obj, const std::string& text) {
    return obj.Load(text.data(), static_cast<unsigned>(text.size()));
}

template <class T>
std::string save(T& obj) {
    std::string out;
    obj.SerializeToString(out);
    return out;
}

// The lines between the root's start and end tags, as written (indented by two spaces per level);
// empty for an empty root.
inline std::string inner(const std::string& doc) {
    auto decl_end = doc.find('\n');
    if (decl_end == std::string::npos) return doc;
    auto root_end = doc.find('\n', decl_end + 1);
    if (root_end == std::string::npos) return "";
    auto last = doc.rfind("\n</");
    if (last == std::string::npos || last <= root_end) return "";
    return doc.substr(root_end + 1, last - root_end);
}

template <class T>
std::string inner_of(T& obj) {
    return inner(save(obj));
}

// One row of a merge table: the base is loaded and its flags cleared, the incoming text is loaded
// into a fresh object and merged into the base with +=; the written result must equal `expect` (or,
// when empty, what the incoming object writes), and IsChanged and the object's own flag word must
// be as given.
template <class T>
struct MergeRow {
    const char* name;
    std::string base;
    std::string incoming;
    std::string expect;
    bool changed;
    std::uint32_t own_flags;
    std::function<void(T&)> tweak =
        nullptr;  // changes to the incoming object that no document can express
};

template <class T>
void run_merge_rows(const std::vector<MergeRow<T>>& rows) {
    for (const auto& row : rows) {
        INFO(row.name);
        T base;
        REQUIRE(load(base, row.base) == 0);
        base.ClearChangeFlag();
        T incoming;
        REQUIRE(load(incoming, row.incoming) == 0);
        if (row.tweak) row.tweak(incoming);
        base += incoming;
        const std::string got = row.expect.empty() ? save(base) : inner(save(base));
        const std::string expect = row.expect.empty() ? save(incoming) : row.expect;
        CHECK(got == expect);
        CHECK(base.IsChanged() == row.changed);
        CHECK(base.GetChangeFlag() == row.own_flags);
    }
}

}  // namespace sections_test
