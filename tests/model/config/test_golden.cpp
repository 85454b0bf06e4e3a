/*
 * Runs each golden case through three checks, choosing its class by the part of the name before
 * the first dot. The .in document must load and save exactly as the .out document. The .out
 * document must load and save to itself. A second load of it into an already loaded, cleared
 * object must flag nothing.
 */
#include <catch.hpp>
#include <string>

#include "model/config/classes.h"
#include "model/helpers.h"

namespace {

std::string saved(const VpCfg::CBaseConfig& object) {
    std::string text;
    object.SerializeToString(text);
    return text;
}

// The first differing line, so a failure shows where the documents part.
std::string first_difference(const std::string& got, const std::string& want) {
    size_t line = 1, i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) line += got[i++] == '\n';
    auto line_at = [](const std::string& s, size_t at) {
        // Searching from at - 1 means a mismatch just after a newline still finds that newline as
        // the start of its own line.
        const size_t start = s.rfind('\n', at == 0 ? 0 : at - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        return s.substr(from, s.find('\n', from) - from);
    };
    return "line " + std::to_string(line) + ": got [" + line_at(got, i) + "] want [" +
           line_at(want, i) + "]";
}

}  // namespace

TEST_CASE("golden documents: in to out, out to itself, a second read flags nothing", "[golden]") {
    const auto cases = golden::golden_cases();
    // At least 20 cases must be found, so an empty or wrong golden folder fails the test.
    REQUIRE(cases.size() >= 20);
    for (const std::string& name : cases) {
        INFO(name);
        const golden::ClassEntry* cls = golden::find_class(name.substr(0, name.find('.')));
        REQUIRE(cls != nullptr);
        const std::string in = model_test::read_file(golden::golden_dir() + "/" + name + ".in.xml");
        const std::string out =
            model_test::read_file(golden::golden_dir() + "/" + name + ".out.xml");

        auto object = cls->make();
        REQUIRE(cls->load(*object, in) == 0);
        std::string text = saved(*object);
        INFO(first_difference(text, out));
        CHECK(text == out);

        auto fresh = cls->make();
        REQUIRE(cls->load(*fresh, out) == 0);
        text = saved(*fresh);
        INFO(first_difference(text, out));
        CHECK(text == out);

        fresh->ClearChangeFlag();
        REQUIRE(cls->load(*fresh, out) == 0);
        CHECK_FALSE(fresh->IsChanged());
    }
}
