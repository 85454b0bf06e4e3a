/*
 * Fuzzes the configuration loaders: each golden input is mutated 2000 times by byte overwrites,
 * truncation or duplicating one element, and each result is loaded into a fresh object of its
 * class. A refused text is only counted. An accepted one is saved, loaded again and saved again,
 * and the two saves must match either directly or after normalised.
 */
#include <catch.hpp>
#include <random>
#include <regex>
#include <string>

#include "model/config/classes.h"
#include "model/helpers.h"

namespace {

std::string saved(const VpCfg::CBaseConfig& object) {
    std::string text;
    object.SerializeToString(text);
    return text;
}

// Copies a random element (start tag to its end tag) right after itself.
std::string duplicate_element(const std::string& text, std::mt19937& random) {
    // If none of eight random tries finds a complete element, the text comes back unchanged.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A letter is required after '<', which skips end tags and '<?' or '<!'.
        const std::size_t start = text.find('<', random() % text.size());
        if (start == std::string::npos || start + 1 >= text.size() ||
            !std::isalpha(static_cast<unsigned char>(text[start + 1])))
            continue;
        std::size_t name_end = start + 1;
        // Colons count as name characters, so a prefixed name stays whole.
        while (name_end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[name_end])) || text[name_end] == ':'))
            ++name_end;
        const std::string name = text.substr(start + 1, name_end - start - 1);
        const std::size_t tag_end = text.find('>', name_end);
        if (tag_end == std::string::npos) continue;
        std::size_t end;
        if (text[tag_end - 1] == '/') {
            end = tag_end + 1;
        } else {
            end = text.find("</" + name + ">", tag_end);
            if (end == std::string::npos) continue;
            // For "Mode", end moves 4 + 3 = 7 characters, past "</Mode>".
            end += name.size() + 3;
        }
        // The copy goes directly after the original: "<a><b/></a>" with "<b/>" picked becomes
        // "<a><b/><b/></a>".
        return text.substr(0, end) + text.substr(start, end - start) + text.substr(end);
    }
    return text;
}

std::string mutate(const std::string& text, std::mt19937& random) {
    std::string out = text;
    switch (random() % 3) {
        case 0:
            for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
                out[random() % out.size()] = static_cast<char>(random());
            return out;
        case 1:
            // The kept prefix is always shorter than the input and may be empty.
            return out.substr(0, random() % out.size());
        default:
            return duplicate_element(out, random);
    }
}

// The two things a second read legitimately changes: the root's "zurDefault" becomes the
// serial-number name, and a negative zero compares equal to the stored zero, so it is not taken.
std::string normalised(std::string text) {
    text = std::regex_replace(text, std::regex("<ComputerName>zurDefault</ComputerName>"),
                              "<ComputerName>kel</ComputerName>");
    // Only all-zero bodies lose their minus: ">-0.00<" becomes ">0.00<", while ">-0.5<" stays.
    return std::regex_replace(text, std::regex(">-(0\\.?0*)<"), ">$1<");
}

}  // namespace

TEST_CASE("mutated golden inputs never crash a load, and what loads saves to a fixed point",
          "[mutation]") {
    std::mt19937 random(20261212);
    int loaded = 0, refused = 0;
    for (const std::string& name : golden::golden_cases()) {
        // The class name is the case name up to its first dot.
        const golden::ClassEntry* cls = golden::find_class(name.substr(0, name.find('.')));
        REQUIRE(cls != nullptr);
        const std::string in = model_test::read_file(golden::golden_dir() + "/" + name + ".in.xml");
        for (int i = 0; i < 2000; ++i) {
            const std::string text = mutate(in, random);
            auto object = cls->make();
            if (cls->load(*object, text) != 0) {
                ++refused;
                continue;
            }
            ++loaded;
            const std::string first = saved(*object);
            auto again = cls->make();
            REQUIRE(cls->load(*again, first) == 0);
            const std::string second = saved(*again);
            INFO(name << " mutation " << i << ":\n" << text);
            // The first save is normalised only on a mismatch, and the second save must already
            // hold the rewritten forms.
            if (first != second) REQUIRE(normalised(first) == second);
        }
    }
    // Both counts must pass 1000, so the mutations neither all fail nor all load.
    CHECK(loaded > 1000);
    CHECK(refused > 1000);
}
