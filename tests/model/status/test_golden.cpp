/*
 * Runs the golden input files through a load-and-save round trip and compares the result with the
 * matching output files. It then mutates the inputs at random to check that whatever still loads
 * is stable. Each Golden pairs a file stem with a RoundTrip. The two list files use
 * list_round_trip, which reads into a fresh list and writes it under the named root. The two
 * whole-status files use status_round_trip, which goes through CStatus Load and Save.
 */
#include <model/status/display_interface.h>
#include <model/status/sensor.h>
#include <model/status/status.h>

#include <catch.hpp>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "status_test_util.h"

using namespace VpSts;

namespace {

// Loads a text into a fresh object and writes it again; a negative result when it does not load.
using RoundTrip = std::function<int(const std::string& in, std::string& out)>;

template <typename List>
RoundTrip list_round_trip(const char* root) {
    // root is captured by value; it points to a string literal, so it outlives the lambda.
    return [root](const std::string& in, std::string& out) {
        List list;
        if (status_test::read(list, in) != 0) return -1;
        out = status_test::write(list, root);
        return 0;
    };
}

struct Golden {
    const char* name;
    RoundTrip round_trip;
};

int status_round_trip(const std::string& in, std::string& out) {
    CStatus status;
    // Load counts as failed on any nonzero result, Save only on a negative one.
    if (status.Load(in.data(), unsigned(in.size())) != 0) return -1;
    std::stringstream stream;
    if (status.Save(&stream) < 0) return -1;
    out = stream.str();
    return 0;
}

const std::vector<Golden>& goldens() {
    // Built once on the first call and shared by both test cases.
    static const std::vector<Golden> all = {
        {"sensors", list_round_trip<CSensorList>("Sensors")},
        {"display_interfaces", list_round_trip<CDisplayInterfaceList>("DisplayInterfaces")},
        {"new_status", status_round_trip},
        {"full", status_round_trip},
    };
    return all;
}

// Splits a text into lines, each with its line feed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a line feed is kept as it stands, e.g. "a\nb" gives "a\n" and "b".
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Duplicates the element that starts on a random line (the golden inputs are formatted one tag
// a line, so an element is one line or runs to the next closing line of the same indent).
std::string duplicate_element(const std::string& text, std::mt19937& random) {
    const std::vector<std::string> lines = lines_of(text);
    const std::size_t first = random() % lines.size();
    const std::string& line = lines[first];
    const std::size_t indent = line.find_first_not_of(' ');
    // Blank lines, text lines, closing tags and the XML declaration are not duplicated; the text
    // comes back unchanged.
    if (indent == std::string::npos || line.compare(indent, 1, "<") != 0 ||
        line.compare(indent, 2, "</") == 0 || line.compare(indent, 2, "<?") == 0)
        return text;
    std::size_t last = first;
    // A line that holds its own close, such as <Index>1</Index> or <Sensors/>, is a whole element
    // by itself.
    const bool whole = line.find("</") != std::string::npos || line.find("/>") != std::string::npos;
    if (!whole) {
        const std::string closing = std::string(indent, ' ') + "</";
        // Otherwise the block runs to the first later line that starts with the same indent and
        // "</", e.g. from "  <Sensor ...>" to "  </Sensor>"; if there is none it stops at the last
        // line.
        while (last + 1 < lines.size() && lines[last].compare(0, closing.size(), closing) != 0)
            ++last;
    }
    std::string block;
    for (std::size_t i = first; i <= last; ++i) block += lines[i];
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        result += lines[i];
        // The copy goes right after the original, so the two end up as siblings.
        if (i == last) result += block;
    }
    return result;
}

}  // namespace

TEST_CASE("golden pairs: in gives out, and out is a fixed point") {
    for (const Golden& golden : goldens()) {
        CAPTURE(golden.name);
        const std::string in = status_test::golden(std::string(golden.name) + ".in.xml");
        const std::string out = status_test::golden(std::string(golden.name) + ".out.xml");
        std::string written;
        REQUIRE(golden.round_trip(in, written) == 0);
        CHECK(written == out);
        std::string again;
        REQUIRE(golden.round_trip(out, again) == 0);
        CHECK(again == out);
    }
}

TEST_CASE("mutated golden inputs never crash; what loads is a fixed point after one save") {
    // A fixed seed makes every run mutate the inputs the same way, so a failure repeats.
    std::mt19937 random(20261212);
    // With four goldens this gives 2000 / 4 + 1 = 501 rounds per file.
    const int kPerFile = 2000 / int(goldens().size()) + 1;
    for (const Golden& golden : goldens()) {
        CAPTURE(golden.name);
        const std::string in = status_test::golden(std::string(golden.name) + ".in.xml");
        int loaded = 0;
        for (int round = 0; round < kPerFile; ++round) {
            std::string text = in;
            switch (round % 3) {
                case 0:
                    for (int flips = 1 + int(random() % 4); flips > 0; --flips)
                        text[random() % text.size()] = char(random() % 256);
                    break;
                case 1:
                    // random() % size is always less than size, so the text always gets shorter
                    // and can become empty.
                    text.resize(random() % text.size());
                    break;
                default:
                    text = duplicate_element(text, random);
            }
            CAPTURE(text);
            std::string first;
            // Texts that do not load are skipped; only the ones that load must reach a fixed point
            // after one save.
            if (golden.round_trip(text, first) != 0) continue;
            ++loaded;
            std::string second;
            REQUIRE(golden.round_trip(first, second) == 0);
            REQUIRE(second == first);
        }
        // At least one mutation per file must still load, so the fixed-point check is actually
        // exercised.
        CHECK(loaded > 0);
    }
}
