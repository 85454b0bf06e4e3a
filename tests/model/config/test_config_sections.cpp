// The whole root: all sixteen children, repeated loads, the cache's copy, and the folder export.
#include <sys/stat.h>

#include <catch.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/temp_dir.h"
#include "model/config/config.h"
#include "sections_util.h"

using namespace VpCfg;
using sections_test::inner;
using sections_test::load;
using sections_test::save;

namespace {

// Golden inputs come from the source tree named by QX_SOURCE_DIR. The test stops at once if the
// variable or the file is missing.
std::string read_golden(const char* name) {
    const char* src = std::getenv("QX_SOURCE_DIR");
    REQUIRE(src);
    std::ifstream in(std::string(src) + "/tests/model/config/golden/" + name, std::ios::binary);
    REQUIRE(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Collects the root's direct children from the saved text. A line counts when it starts with two
// spaces and an opening tag; closing tags and deeper lines are skipped. The name runs from column
// 3 up to the first blank, slash or closing bracket, so "  <Sensors/>" gives Sensors.
std::string root_children(CConfig& config) {
    std::string names;
    const std::string text = inner(save(config));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  <", 0) != 0 || line.rfind("  </", 0) == 0) continue;
        const auto end = line.find_first_of(" />", 3);
        names += line.substr(3, end - 3) + " ";
    }
    return names;
}

}  // namespace

TEST_CASE("A fresh configuration writes all sixteen children in order", "[config]") {
    fixtures::TempDir dir;
    CConfig config(dir / "serial#");
    CHECK(root_children(config) ==
          "SchemaVersion Description TimeZone ComputerName GPS FanTripCelsius Network DCIO Sensors "
          "Clients "
          "Services Compositors Channels Inputs Outputs FanTripBrightness ");
    const std::string text = save(config);
    // Empty lists are saved as self-closing elements. Devices is not a root child in the listing
    // above, so it is found deeper in the text.
    for (const char* empty : {"<Sensors/>", "<Clients/>", "<Services/>", "<Compositors/>",
                              "<Channels/>", "<Inputs/>", "<Outputs/>", "<Devices/>"})
        CHECK(text.find(empty) != std::string::npos);
}

TEST_CASE("The kitchen sink: a second load flags nothing; the cache's copy is exact", "[config]") {
    fixtures::TempDir dir;
    const std::string doc = read_golden("Config.kitchen_sink.in.xml");
    CConfig config(dir / "serial#");
    REQUIRE(load(config, doc) == 0);
    config.ClearChangeFlag();
    // A second load of the same document must leave the root word and every section listed below
    // clear.
    REQUIRE(load(config, doc) == 0);
    CHECK(config.GetChangeFlag() == 0);
    CHECK_FALSE(config.GPS.IsChanged());
    CHECK_FALSE(config.FanTripCelsius.IsChanged());
    CHECK_FALSE(config.FanTripBrightness.IsChanged());
    CHECK_FALSE(config.Compositors.IsChanged());
    CHECK_FALSE(config.Channels.IsChanged());
    CHECK_FALSE(config.Outputs.IsChanged());
    CHECK_FALSE(config.Inputs.IsChanged());
    CHECK_FALSE(config.Network.IsChanged());
    CHECK_FALSE(config.Clients.IsChanged());
    CHECK_FALSE(config.Services.IsChanged());
    CHECK_FALSE(config.DCIO.IsChanged());
    // Loading merges a temporary, so even the IO boards, which flag every read, stay clear.
    CHECK_FALSE(config.IsChanged());
    // Read straight onto the object, they do flag.
    REQUIRE(config.CBaseConfig::Load(doc.data(), static_cast<unsigned>(doc.size())) == 0);
    CHECK(config.Sensors.IsChanged());
    CHECK_FALSE(config.Inputs.IsChanged());

    // The cache's copy: serialise, load into a fresh configuration, serialise again.
    std::string first;
    // SerializeToString reports 1 on success, unlike Load's 0.
    REQUIRE(config.SerializeToString(first) == 1);
    CConfig copy(dir / "serial#");
    REQUIRE(copy.Load(first.data(), static_cast<unsigned>(first.size())) == 0);
    std::string second;
    REQUIRE(copy.SerializeToString(second) == 1);
    CHECK(first == second);

    // Deep members report through the root.
    copy.ClearChangeFlag();
    CHECK_FALSE(copy.IsChanged());
    // Each probe starts from a cleared root and flags a member one or more levels down; the root's
    // IsChanged must see it.
    copy.DCIO.Currents[0]->Bank = 99;
    copy.DCIO.Currents[0]->SetChangeFlag(kChangedAll);
    CHECK(copy.IsChanged());
    copy.ClearChangeFlag();
    copy.Network.DNS.Addresses[0]->SetChangeFlag(kChangedAll);
    CHECK(copy.IsChanged());
    copy.ClearChangeFlag();
    // The reference cast throws std::bad_cast if output 0 is not a CQuessar6Output, which ends the
    // test case with an error.
    auto* di = dynamic_cast<CQuessar6Output&>(*copy.Outputs[0]).DisplayInterfaces[3];
    REQUIRE(di);
    REQUIRE(di->Sensors[0]);
    di->Sensors[0]->SetChangeFlag(kChangedAll);
    CHECK(copy.IsChanged());
}

TEST_CASE("Merging whole configurations section by section", "[config][merge]") {
    fixtures::TempDir dir;
    const std::string doc = read_golden("Config.kitchen_sink.in.xml");
    CConfig base(dir / "serial#");
    REQUIRE(load(base, doc) == 0);
    base.ClearChangeFlag();
    CConfig fresh(dir / "serial#");
    // Merging a default configuration onto the loaded one resets all four root texts, giving the
    // root word 1 + 2 + 4 + 8 = 15. The result then saves exactly like the fresh object.
    base += fresh;  // everything back to the defaults
    CHECK(base.IsChanged());
    CHECK(base.GetChangeFlag() == 1 + 2 + 4 + 8);
    CHECK(save(base) == save(fresh));
}

TEST_CASE("SaveResources and LoadResources", "[config]") {
    fixtures::TempDir dir;
    const std::string doc = read_golden("Config.kitchen_sink.in.xml");
    CConfig config(dir / "serial#");
    REQUIRE(load(config, doc) == 0);
    const std::string folder = dir / "export";
    // A null folder gives -1 on save, while LoadResources answers null with -9.
    CHECK(config.SaveResources(nullptr) == -1);
    REQUIRE(config.SaveResources(folder.c_str()) == 0);
    // Members are written as files under folders per kind and index, such as output/0/dimming and
    // network/networkdevice/0.
    for (const char* file : {"configuration", "output/0/dimming", "output/0/redundancy",
                             "output/1/dimming", "input/0/procamp", "input/0/testpatterns",
                             "compositor/0", "network/networkdevice/0", "channel/0"})
        CHECK(is_file(folder + "/" + file));
    struct stat st {};
    REQUIRE(::stat((folder + "/network/networkdevice").c_str(), &st) == 0);
    CHECK(S_ISDIR(st.st_mode));

    CConfig back(dir / "serial#");
    CHECK(back.LoadResources(nullptr) == -9);
    REQUIRE(back.LoadResources(folder.c_str()) == 0);
    // Reading the exported folder back gives a configuration that saves identically to the one
    // exported.
    CHECK(save(back) == save(config));

    CConfig missing(dir / "serial#");
    CHECK(missing.LoadResources((dir / "nothing").c_str()) < 0);

    // A folder that cannot be made: the steps fail silently.
    CHECK(config.SaveResources((dir / "no/such/parent").c_str()) == 0);
}
