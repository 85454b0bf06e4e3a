/*
 * Tests the cache chain that buildCache stacks on an app_config settings store. It covers loading
 * config.xml at start, the background writer that saves stored documents (and the last one when
 * the chain is released), and the settings layer that serves the settings' brightness limits and
 * copies a stored document's limits into the settings. It also covers validation, the text size
 * cap, races between writers and readers, and the memoized texts of save_config_to_string and
 * save_status_to_string. Each case builds a Rig in a temporary directory: build_app_config first,
 * then buildCache, while settle releases and rebuilds the chain so what was written is read back.
 * LogCapture lets cases count log lines by level and text.
 */
#include <core/app_config.h>
#include <core/cache.h>
#include <core/proto_file.h>
#include <dirent.h>
#include <model/config/config.h>
#include <model/status/status.h>
#include <ostra/hash.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "read_only.h"

namespace {

using fixtures::LogCapture;
using fixtures::TempDir;
using ostra::TraceLevel;

// A missing file reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_raw(const std::string& path, const std::string& bytes) {
    // trunc replaces any earlier content, and the bytes go in as given, even text that is not XML.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Counts names other than . and .., and a folder that cannot be opened counts 0. Cases use it to
// show that no temporary file is left beside the real one.
int entries(const std::string& folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Fixtures live under QX_SOURCE_DIR; a missing or empty fixture fails the test here.
std::string fixture(const std::string& name) {
    const char* root = std::getenv("QX_SOURCE_DIR");
    REQUIRE(root != nullptr);
    const std::string text = read_file(std::string(root) + "/tests/fixtures/config/" + name);
    REQUIRE(!text.empty());
    return text;
}

// Only the first occurrence is replaced. Text without it fails the test, so an edited fixture
// cannot quietly skip a replacement.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    REQUIRE(at != std::string::npos);
    return text.replace(at, from.size(), to);
}

// The accepted fixture with other dimming limits (and optionally another description, so that
// documents with equal limits still differ).
std::string with_levels(const std::string& min, const std::string& max,
                        const std::string& description = "ZUR") {
    auto text = replaced(fixture("accepted.xml"), "<MinLevel>20.0</MinLevel>",
                         "<MinLevel>" + min + "</MinLevel>");
    text = replaced(text, "<MaxLevel>90.0</MaxLevel>", "<MaxLevel>" + max + "</MaxLevel>");
    return replaced(text, "<Description>ZUR</Description>",
                    "<Description>" + description + "</Description>");
}

// Polls a condition that another thread makes true; fails after five seconds.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Output 0 must be an image controller output; anything else fails the test.
VpCfg::CDimming& dimming_0(VpCfg::CConfig& config) {
    auto* output = dynamic_cast<VpCfg::ImageControllerOutput*>(config.Outputs[0]);
    REQUIRE(output != nullptr);
    return output->Dimming;
}

// Settings and service definition in a directory anybody may write (the read-only cases drop
// root's rights), the configuration file in a directory of its own.
struct Rig {
    TempDir dir;
    service_files files;
    std::shared_ptr<app_config> store;
    std::shared_ptr<cache> chain;

    // mkdir applies the umask, so it is the chmod that makes etc writable by everybody.
    Rig() {
        REQUIRE(::mkdir((dir / "etc").c_str(), 0777) == 0);
        REQUIRE(::chmod((dir / "etc").c_str(), 0777) == 0);
        REQUIRE(::mkdir((dir / "qx4100.d").c_str(), 0755) == 0);
        files.settings = dir / "etc/qx4100.conf";
        files.service_definition = dir / "etc/service_definition.pb.bin";
        files.config = dir / "qx4100.d/config.xml";
        files.serial_number = dir / "serial#";
        // The settings store is made first, and the chain is built from it only in build, so cases
        // can write files before the chain loads them.
        store = build_app_config(files);
    }
    void build() { chain = buildCache(store, files); }
    // Releasing the chain makes the writer save the last document and stop.
    void settle() {
        // Resetting first lets the writer's final save finish before the new chain reads the file.
        chain.reset();
        build();
    }
    std::shared_ptr<qx4100::Config> settings_file() const {
        // Reads the settings as saved on disk, for comparison with the store's copy in memory.
        return load_as<qx4100::Config>(files.settings);
    }
};

}  // namespace

TEST_CASE("cache layers: reboot request and status fields", "[cache]") {
    LogCapture log;
    Rig rig;
    rig.build();
    auto& chain = *rig.chain;

    CHECK_FALSE(chain.reboot_requested());
    // The reboot flag starts clear and is a plain set and clear pair.
    chain.request_reboot();
    CHECK(chain.reboot_requested());
    chain.clear_reboot();
    CHECK_FALSE(chain.reboot_requested());

    // Without a set_status there is no status.
    CHECK(chain.get_status() == nullptr);
    rig.store->update([](qx4100::Config& c) {
        c.set_xml_cfg_modified("2021-12-06T14:03:07Z");
        return true;
    });
    auto mine = std::make_shared<VpSts::CStatus>();
    mine->SerialNumber = 4711;
    CHECK(chain.set_status(mine));
    // Changing the caller's object afterwards must not reach the stored status.
    mine->SerialNumber = 1;  // the stored copy is the cache's own

    const auto status = chain.get_status();
    REQUIRE(status != nullptr);
    CHECK(status != mine);
    // Each get_status hands out a new object.
    CHECK(status != chain.get_status());
    CHECK(status->SerialNumber == 4711);
    // Only SerialNumber came from the stored status. Every other checked field is filled in by the
    // chain, with GUID and ConfigurationTimestamp taken from the settings.
    CHECK(std::regex_match(status->TimeOfDay, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    CHECK(status->Uptime.rfind("P0DT", 0) == 0);
    CHECK(status->FirmwareVersion == "Dec  6 2021-1.5.0.131");
    CHECK(status->DisplayFirmwareVersion == "Dec  6 2021-1.5.0.131");
    CHECK(status->TotalSystemMemoryKB == 100000);
    CHECK(status->FreeSystemMemoryKB == 100000);
    CHECK(status->TotalSystemStorageKB == 100000);
    CHECK(status->FreeSystemStorageKB == 100000);
    CHECK(status->GUID == rig.store->get()->uuid());
    CHECK(status->ConfigurationTimestamp == "2021-12-06T14:03:07Z");

    const auto now = time_of_day();
    // Twenty characters, as in 2021-12-06T14:03:07Z: the date, T, the time and Z.
    CHECK(now.size() == 20);
    CHECK(std::regex_match(now, std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST_CASE("cache load and writer", "[cache]") {
    LogCapture log;
    Rig rig;

    SECTION("no file: no document, nothing written") {
        rig.build();
        // A missing file is logged once as an error and leaves the chain without a document.
        CHECK(log.count(TraceLevel::Error, "Failed to load config from disk") == 1);
        CHECK(rig.chain->get_config() == nullptr);
        CHECK(rig.chain->save_config_to_string().empty());
        // With nothing stored, releasing the chain writes no file.
        rig.chain.reset();
        CHECK_FALSE(exists(rig.files.config));
    }

    SECTION("a file that is not a document or has the wrong kinds is not loaded") {
        for (const char* text : {"not xml", "", "<Config"}) {
            write_raw(rig.files.config, text);
            rig.build();
            CHECK(rig.chain->get_config() == nullptr);
        }
        write_raw(rig.files.config, fixture("wrong_output.xml"));
        rig.build();
        CHECK(rig.chain->get_config() == nullptr);
        // One error each for the three unparsable texts and for the wrong kind of output.
        CHECK(log.count(TraceLevel::Error, "Failed to load config from disk") == 4);
    }

    SECTION("a valid file loads whatever its levels; the settings' limits are served") {
        // Levels that no entry takes now, as older versions stored them or a hand edited them.
        const std::string nines(40, '9');  // above the largest float
        // Levels above 100, inverted, non-numeric, negative, past the float range or past 32-bit
        // integers all load: the stored levels are not checked on load.
        const struct {
            const char* min;
            const char* max;
        } rows[] = {
            {"20.0", "150.0"},       {"90.0", "10.0"},
            {"abc", "90.0"},         {"-5.0", "-1.0"},
            {"20.0", nines.c_str()}, {"4294967296.0", "1000000000000000000000000000000.0"},
        };
        int loaded = 0;
        for (const auto& row : rows) {
            INFO(row.min << " " << row.max);
            write_raw(rig.files.config, with_levels(row.min, row.max));
            rig.build();
            // The debug line count grows by one with each build, so every row loaded.
            CHECK(log.count(TraceLevel::Debug, "loaded config from disk") == ++loaded);
            const auto config = rig.chain->get_config();
            REQUIRE(config != nullptr);
            // The served limits are the settings' defaults, 15 and 90, whatever the file holds,
            // while ManualLevel is the fixture's.
            CHECK(dimming_0(*config).MinLevel == 15.0f);
            CHECK(dimming_0(*config).MaxLevel == 90.0f);
            CHECK(dimming_0(*config).ManualLevel == Approx(45.9f));
            const std::string served = rig.chain->save_config_to_string();
            CHECK(served.find("<MinLevel>15.0</MinLevel>") != std::string::npos);
            CHECK(served.find("<MaxLevel>90.0</MaxLevel>") != std::string::npos);
            // What is served is taken back, and a change through an entry is stored.
            CHECK(rig.chain->parse_config_from_string(served));
            CHECK(rig.chain->update_config([](VpCfg::CConfig& c) {
                c.Description = "edited";
                return true;
            }) == store_result::stored);
            CHECK(rig.store->get()->min_brightness() == 15);
            CHECK(rig.store->get()->max_brightness() == 90);
            // The chain is released before the next row writes the file and builds a new one.
            rig.chain.reset();
        }
        CHECK(log.count(TraceLevel::Error, "Failed to load config from disk") == 0);
    }

    SECTION("a valid file, with a leftover temporary of a killed save") {
        write_raw(rig.files.config, fixture("accepted.xml"));
        // A dot-file named like a save temporary, holding a cut-off document.
        write_raw(rig.dir / "qx4100.d/.config.xml.Ab12Cd", "<half");
        rig.build();
        CHECK(log.count(TraceLevel::Debug, "loaded config from disk") == 1);
        // After build only config.xml remains, so the leftover was removed.
        CHECK(entries(rig.dir / "qx4100.d") == 1);
        const auto a = rig.chain->get_config();
        const auto b = rig.chain->get_config();
        REQUIRE(a != nullptr);
        // get_config hands out a new copy on each call.
        CHECK(a != b);
        CHECK(dimming_0(*a).ManualLevel == Approx(45.9f));
    }

    SECTION("stores reach the file; the last one wins, also right before destruction") {
        rig.build();
        CHECK(rig.chain->parse_config_from_string(with_levels("10.0", "80.0")));
        // Two stores in a row; whatever the writer does with the first, the file must end with the
        // second.
        CHECK(rig.chain->parse_config_from_string(with_levels("11.0", "81.0")));
        const std::string expected = rig.chain->save_config_to_string();
        rig.chain.reset();
        CHECK(read_file(rig.files.config) == expected);
        // At least one save is logged, since the writer may fold both stores into one.
        CHECK(log.count(TraceLevel::Debug, "saved config.xml to disk") >= 1);
        rig.build();
        CHECK(rig.chain->save_config_to_string() == expected);
    }

    SECTION("the writer saves without waiting for destruction") {
        rig.build();
        CHECK(rig.chain->parse_config_from_string(fixture("accepted.xml")));
        const std::string expected = rig.chain->save_config_to_string();
        // Without releasing the chain, the file catches up within eventually's five seconds.
        CHECK(eventually([&] { return read_file(rig.files.config) == expected; }));
    }

    SECTION("an unwritable configuration directory: logged per change, kept for later") {
        rig.build();
        REQUIRE(rig.chain->parse_config_from_string(with_levels("10.0", "80.0")));
        // settle writes this document to disk, so the read-only phase starts from a known file.
        rig.settle();
        const std::string before = read_file(rig.files.config);
        {
            fixtures::ReadOnlyDir read_only(rig.dir / "qx4100.d");
            for (int i = 1; i <= 2; ++i) {
                // The store succeeds in memory although the file cannot be written. Each change
                // adds one error line, which is waited for because the writer runs on its own.
                CHECK(rig.chain->parse_config_from_string(with_levels("12.0", "80.0", "try")) ==
                      true);
                CHECK(eventually([&] {
                    return log.count(TraceLevel::Error, "Failed to save config.xml to disk") == i;
                }));
            }
            // The copy in memory holds the new minimum even though the file does not.
            CHECK(dimming_0(*rig.chain->get_config()).MinLevel == 12.0f);
        }
        CHECK(read_file(rig.files.config) == before);
        // Neither the file nor any temporary changed while the folder was read-only.
        CHECK(entries(rig.dir / "qx4100.d") == 1);
        rig.chain.reset();  // the stop saves what could not be saved before
        CHECK(read_file(rig.files.config).find("<Description>try</Description>") !=
              std::string::npos);
    }
}

TEST_CASE("cache settings layer keeps limits and settings in step", "[cache]") {
    LogCapture log;
    Rig rig;

    SECTION("the settings' limits show in the document handed out") {
        write_raw(rig.files.config, fixture("accepted.xml"));  // MinLevel 20.0, MaxLevel 90.0
        rig.build();
        const auto config = rig.chain->get_config();
        REQUIRE(config != nullptr);
        auto& dimming = dimming_0(*config);
        CHECK(dimming.MinLevel == 15.0f);  // the settings' defaults are 15 and 90
        CHECK(dimming.MaxLevel == 90.0f);
        // Replacing the stored limits marks the dimming as changed.
        CHECK(dimming.IsChanged());
        CHECK(rig.chain->save_config_to_string().find("<MinLevel>15.0</MinLevel>") !=
              std::string::npos);
    }

    SECTION("the text handed out is the text of the document handed out") {
        write_raw(rig.files.config, fixture("accepted.xml"));
        rig.build();
        // First with the settings off the stored limits (15 against 20), then in step after the
        // fixture is stored. Both times the text must be the serialization of what get_config
        // hands out.
        for (int agree = 0; agree < 2; ++agree) {
            INFO("settings agree with the stored limits: " << agree);
            if (agree) REQUIRE(rig.chain->parse_config_from_string(fixture("accepted.xml")));
            std::string text;
            REQUIRE(rig.chain->get_config()->SerializeToString(text) == 1);
            CHECK(rig.chain->save_config_to_string() == text);
        }
    }

    SECTION("a stored document's limits go to the settings, truncated, with a time stamp") {
        rig.build();
        const auto before = time_of_day();
        // 12.7 reaches the settings as 12: the fraction is dropped, not rounded.
        CHECK(rig.chain->parse_config_from_string(with_levels("12.7", "80.0")));
        const auto after = time_of_day();
        const auto settings = rig.store->get();
        CHECK(settings->min_brightness() == 12);
        CHECK(settings->max_brightness() == 80);
        // ISO time stamps of fixed width compare correctly as strings.
        CHECK(settings->xml_cfg_modified() >= before);
        CHECK(settings->xml_cfg_modified() <= after);
        // The settings file on disk must match the store's copy byte for byte.
        CHECK(rig.settings_file()->SerializeAsString() == settings->SerializeAsString());
    }

    SECTION("a document as save_config_to_string gives it is accepted back") {
        rig.build();
        REQUIRE(rig.chain->parse_config_from_string(fixture("accepted.xml")));
        // With min and max both 0, or both 100, the served text is stored again unchanged and the
        // settings keep that limit.
        for (uint32_t limit : {0u, 100u}) {
            INFO(limit);
            rig.store->update([&](qx4100::Config& c) {
                c.set_min_brightness(limit);
                c.set_max_brightness(limit);
                return true;
            });
            const std::string text = rig.chain->save_config_to_string();
            CHECK(rig.chain->parse_config_from_string(text, nullptr) == store_result::stored);
            CHECK(rig.store->get()->min_brightness() == limit);
            CHECK(rig.chain->save_config_to_string() == text);
        }
    }

    SECTION("the settings cannot be saved: nothing is stored") {
        rig.build();
        REQUIRE(rig.chain->parse_config_from_string(fixture("accepted.xml")));
        // Settled, so the disk holds the document and settings that are compared afterwards.
        rig.settle();
        const std::string document = rig.chain->save_config_to_string();
        const auto settings = rig.store->get();
        const std::string settings_bytes = read_file(rig.files.settings);
        store_result result;
        {
            fixtures::ReadOnlyDir read_only(rig.dir / "etc");
            // The settings cannot be saved, so the whole store is refused as not_saved. Document,
            // settings and settings file stay as they were, and no temporary is left in etc.
            result = rig.chain->parse_config_from_string(with_levels("10.0", "80.0"), nullptr);
        }
        CHECK(result == store_result::not_saved);
        CHECK(log.count(TraceLevel::Error, "Failed to save config to disk") == 1);
        CHECK(rig.chain->save_config_to_string() == document);
        CHECK(rig.store->get() == settings);
        CHECK(read_file(rig.files.settings) == settings_bytes);
        CHECK(entries(rig.dir / "etc") == 1);
    }
}

TEST_CASE("cache refuses bad documents and changes nothing", "[cache]") {
    LogCapture log;
    Rig rig;
    rig.build();
    // This accepted document, on disk and in the settings, is the baseline every row must leave
    // untouched.
    REQUIRE(rig.chain->parse_config_from_string(fixture("accepted.xml")));
    rig.settle();
    const std::string document = rig.chain->save_config_to_string();
    const std::string file = read_file(rig.files.config);
    const auto settings = rig.store->get();
    const std::string settings_bytes = read_file(rig.files.settings);

    const char* outputs = "rejecting PUT of config; all outputs must be image controllers";
    const char* interfaces =
        "rejecting PUT of config; all display interfaces must be cluster controllers";
    const char* levels =
        "rejecting PUT of config; dimming levels must be numbers from 0 to 100, the minimum not "
        "above the maximum";
    const char* too_large = "rejecting PUT of config; the document is larger than 524288 bytes";
    // Text is stored escaped: each '>' of a description takes four bytes.
    const std::string over_cap = with_levels("20.0", "90.0", std::string(config_text_cap / 4, '>'));
    const struct {
        const char* name;
        std::string text;
        const char* warning;  // null: refused without a log line
    } rows[] = {
        {"not XML", "this is not XML", nullptr},
        {"empty", "", nullptr},
        {"cut short", fixture("accepted.xml").substr(0, 300), nullptr},
        {"no outputs", fixture("no_outputs.xml"), outputs},
        {"wrong output", fixture("wrong_output.xml"), outputs},
        {"wrong interface", fixture("wrong_interface.xml"), interfaces},
        {"MinLevel NaN", with_levels("nan", "90.0"), levels},
        {"MaxLevel infinite", with_levels("20.0", "inf"), levels},
        {"MinLevel -1", with_levels("-1", "90.0"), levels},
        {"MaxLevel 5e9", with_levels("20.0", "5e9"), levels},
        {"MinLevel 150", with_levels("150", "150"), levels},
        {"MaxLevel 100.1", with_levels("20.0", "100.1"), levels},
        {"MinLevel above MaxLevel", with_levels("90.0", "10.0"), levels},
        {"MinLevel abc", with_levels("abc", "90.0"), levels},
        {"MaxLevel 80 and letters", with_levels("20.0", "80x"), levels},
        {"text above the cap", over_cap, too_large},
    };
    for (const auto& row : rows) {
        INFO(row.name);
        const auto lines = log.lines().size();
        // Each row is tried twice, once through the result overload and once through the bool
        // overload. A refusal with a warning therefore logs it twice, and the other refusals add
        // no line at all.
        const auto warnings = row.warning ? log.count(TraceLevel::Warn, row.warning) : 0;
        CHECK(rig.chain->parse_config_from_string(row.text, nullptr) == store_result::invalid);
        CHECK_FALSE(rig.chain->parse_config_from_string(row.text));
        if (row.warning)
            CHECK(log.count(TraceLevel::Warn, row.warning) == warnings + 2);
        else
            CHECK(log.lines().size() == lines);
    }
    // The same checks guard set_config and update_config.
    auto config = rig.chain->get_config();
    REQUIRE(config != nullptr);
    // A document that was handed out and then broken is refused by set_config.
    dimming_0(*config).MaxLevel = NAN;
    CHECK_FALSE(rig.chain->set_config(config));
    CHECK_FALSE(rig.chain->set_config(nullptr));
    CHECK(rig.chain->update_config([](VpCfg::CConfig& c) {
        dimming_0(c).MinLevel = -1.0f;
        return true;
    }) == store_result::invalid);
    CHECK(rig.chain->update_config([](VpCfg::CConfig& c) {
        dimming_0(c).MinLevel = 1.0f;
        // A callback that returns false makes no change and reports stale.
        return false;
    }) == store_result::stale);

    // After all refusals, the served text, the settings and both files are as they were before.
    CHECK(rig.chain->save_config_to_string() == document);
    CHECK(rig.store->get() == settings);
    CHECK(read_file(rig.files.settings) == settings_bytes);
    rig.chain.reset();
    CHECK(read_file(rig.files.config) == file);
}

TEST_CASE("cache stores documents up to the size cap and the brightness limits' edges", "[cache]") {
    LogCapture log;
    Rig rig;
    rig.build();
    // The edges of the limits are stored as they are.
    for (const auto& levels : {std::make_pair("0", "0"), std::make_pair("100.0", "100"),
                               std::make_pair(" 7.5 ", "8.")}) {
        INFO(levels.first << " " << levels.second);
        CHECK(rig.chain->parse_config_from_string(with_levels(levels.first, levels.second)));
    }
    CHECK(dimming_0(*rig.chain->get_config()).MinLevel == 7.0f);  // the settings' whole number

    // The largest description: the text handed out reaches the cap exactly once the settings'
    // limits are at their widest, and that text is stored again as it is. One byte more is not.
    REQUIRE(rig.chain->parse_config_from_string(with_levels("20.0", "90.0", "x")));
    // Stored at 20 and 90, the served limits read 20.0 and 90.0; at 100 each grows by one
    // character, hence the + 2. So base - 2 is the served size with a one-character description.
    const std::size_t base = rig.chain->save_config_to_string().size() + 2;  // 100.0 twice
    REQUIRE(base < config_text_cap);
    // A description of cap - base + 1 characters replaces the single x, giving a served size of
    // base - 2 - 1 + cap - base + 1 = cap - 2 at these limits.
    const std::string fits =
        with_levels("20.0", "90.0", std::string(config_text_cap - base + 1, 'x'));
    REQUIRE(rig.chain->parse_config_from_string(fits, nullptr) == store_result::stored);
    CHECK(rig.chain->save_config_to_string().size() == config_text_cap - 2);
    rig.store->update([](qx4100::Config& c) {
        c.set_min_brightness(100);
        c.set_max_brightness(100);
        return true;
    });
    const std::string at_cap = rig.chain->save_config_to_string();
    // Raising both settings to 100 adds the two characters and reaches the cap exactly.
    CHECK(at_cap.size() == config_text_cap);
    CHECK(rig.chain->parse_config_from_string(at_cap, nullptr) == store_result::stored);
    CHECK(rig.chain->save_config_to_string() == at_cap);
    const std::string over =
        with_levels("0.0", "0.0", std::string(config_text_cap - base + 2, 'x'));
    CHECK(rig.chain->parse_config_from_string(over, nullptr) == store_result::invalid);
    // Growing the stored document through update_config is refused by the same cap.
    CHECK(rig.chain->update_config([](VpCfg::CConfig& c) {
        c.Description += "y";
        return true;
    }) == store_result::invalid);
    CHECK(rig.chain->save_config_to_string() == at_cap);
    // One warning for each of the two refusals.
    CHECK(log.count(TraceLevel::Warn,
                    "rejecting PUT of config; the document is larger than 524288 bytes") == 2);
}

TEST_CASE("cache accepts what only output 0's kinds allow", "[cache]") {
    LogCapture log;
    Rig rig;
    rig.build();
    const std::string accepted = fixture("accepted.xml");
    // Output 0 without display interfaces, and a second output of another kind.
    const auto begin = accepted.find("<DisplayInterfaces>");
    const auto end =
        accepted.find("</DisplayInterfaces>") + std::string("</DisplayInterfaces>").size();
    const std::string bare =
        accepted.substr(0, begin) + "<DisplayInterfaces/>" + accepted.substr(end);
    const auto outputs_end = accepted.find("</Outputs>");
    // A second output of another kind is added. Only output 0 is checked, so both documents are
    // stored and nothing is rejected.
    const std::string second = accepted.substr(0, outputs_end) +
                               "<Output number=\"1\" xsi:type=\"Quessar6Type\"/>" +
                               accepted.substr(outputs_end);
    CHECK(rig.chain->parse_config_from_string(bare));
    CHECK(rig.chain->parse_config_from_string(second));
    CHECK(log.count_starting("rejecting") == 0);
}

TEST_CASE("cache writers do not lose or mix changes", "[cache]") {
    LogCapture log;
    Rig rig;
    rig.build();
    REQUIRE(rig.chain->parse_config_from_string(fixture("accepted.xml")));

    SECTION("eight stores with the same tag: one stored, seven stale") {
        // The tag is the MD5 of the served text, and the callback accepts a store only while the
        // current tag matches it. The first store changes the tag, so every later store sees a
        // different one.
        const std::string tag = ostra::md5_hash_string(rig.chain->save_config_to_string());
        std::atomic<int> stored{0}, stale{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                const auto result = rig.chain->parse_config_from_string(
                    with_levels("20.0", "90.0", "writer " + std::to_string(t)),
                    [&](const std::string& current) { return current == tag; });
                if (result == store_result::stored) ++stored;
                if (result == store_result::stale) ++stale;
            });
        for (auto& t : threads) t.join();
        CHECK(stored == 1);
        CHECK(stale == 7);
    }

    SECTION("a settings update during many stores survives") {
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i)
                rig.chain->parse_config_from_string(
                    with_levels(std::to_string(i % 50) + ".0", "90.0"));
        });
        // The pause lets the settings update land among the writer's stores, and the serial port
        // must survive them.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CHECK(rig.store->update([](qx4100::Config& c) {
            c.set_serial_port("/dev/ttyS7");
            return true;
        }) == store_result::stored);
        writer.join();
        CHECK(rig.store->get()->serial_port() == "/dev/ttyS7");
        CHECK(rig.settings_file()->serial_port() == "/dev/ttyS7");
    }

    SECTION("two writers: the file's limits match the settings file") {
        std::vector<std::thread> threads;
        // Each writer's description equals its level, so a file mixing two stores would show a
        // minimum and a description that disagree.
        for (const char* level : {"10.0", "30.0"})
            threads.emplace_back([&, level] {
                for (int i = 0; i < 20; ++i)
                    rig.chain->parse_config_from_string(with_levels(level, "90.0", level));
            });
        for (auto& t : threads) t.join();
        rig.chain.reset();
        const std::string file = read_file(rig.files.config);
        const auto min = rig.settings_file()->min_brightness();
        CAPTURE(min);
        // The file and the settings file must come from the same store.
        CHECK(file.find("<MinLevel>" + std::to_string(min) + ".0</MinLevel>") != std::string::npos);
        CHECK(file.find("<Description>" + std::to_string(min) + ".0</Description>") !=
              std::string::npos);
    }

    SECTION("update_config is a read-modify-write under the write mutex") {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 10; ++i)
                    rig.chain->update_config([](VpCfg::CConfig& c) {
                        dimming_0(c).ManualLevel += 1.0f;
                        return true;
                    });
            });
        for (auto& t : threads) t.join();
        // 45.9 plus 4 threads × 10 increments of 1 gives 85.9; a lost update would leave less.
        CHECK(dimming_0(*rig.chain->get_config()).ManualLevel == Approx(85.9f));
    }
}

namespace {

// What save_config_to_string must give: the text of the document get_config hands out.
std::string fresh_text(cache& chain) {
    const auto config = chain.get_config();
    REQUIRE(config != nullptr);
    std::string text;
    REQUIRE(config->SerializeToString(text) == 1);
    return text;
}

void set_limits(app_config& store, uint32_t min, uint32_t max) {
    // Sets both limits in one update, which must be stored.
    REQUIRE(store.update([&](qx4100::Config& c) {
        c.set_min_brightness(min);
        c.set_max_brightness(max);
        return true;
    }) == store_result::stored);
}

}  // namespace

TEST_CASE("cache text follows every change of the document or the settings' limits", "[cache]") {
    LogCapture log;
    Rig rig;
    write_raw(rig.files.config, fixture("accepted.xml"));  // 20..90, the settings 15..90
    rig.build();
    auto& chain = *rig.chain;

    // Each step changes what the text must be; levels 12.7 keep the settings (12) off the
    // stored limits, so each step after a store is served from the memo.
    const struct {
        const char* name;
        std::function<void()> change;
        const char* min;
        const char* max;
        const char* description;
    } steps[] = {
        {"loaded, settings differ", [] {}, "15.0", "90.0", "ZUR"},
        {"new document",
         [&] { REQUIRE(chain.parse_config_from_string(with_levels("12.7", "80.0", "one"))); },
         "12.0", "80.0", "one"},
        {"another document, the same limits",
         [&] { REQUIRE(chain.parse_config_from_string(with_levels("12.7", "80.0", "two"))); },
         "12.0", "80.0", "two"},
        {"min changed", [&] { set_limits(*rig.store, 13, 80); }, "13.0", "80.0", "two"},
        {"max changed", [&] { set_limits(*rig.store, 13, 70); }, "13.0", "70.0", "two"},
        {"both back to earlier values", [&] { set_limits(*rig.store, 12, 80); }, "12.0", "80.0",
         "two"},
        {"a change by update_config",
         [&] {
             REQUIRE(chain.update_config([](VpCfg::CConfig& c) {
                 c.Description = "three";
                 dimming_0(c).MinLevel = 12.5f;
                 return true;
             }) == store_result::stored);
         },
         "12.0", "80.0", "three"},
    };
    std::string previous_tag;
    for (const auto& step : steps) {
        INFO(step.name);
        // After each change, the served text must equal a fresh serialization, stay the same on a
        // second read, and show the step's values. Its MD5 tag must also differ from the previous
        // step's.
        step.change();
        const std::string first = chain.save_config_to_string();
        CHECK(first == fresh_text(chain));
        CHECK(chain.save_config_to_string() == first);
        CHECK(first.find(std::string("<MinLevel>") + step.min + "</MinLevel>") !=
              std::string::npos);
        CHECK(first.find(std::string("<MaxLevel>") + step.max + "</MaxLevel>") !=
              std::string::npos);
        CHECK(first.find(std::string("<Description>") + step.description + "</Description>") !=
              std::string::npos);
        const auto tag = ostra::md5_hash_string(first);
        // Every step changes the text, so an unchanged tag would mean a stale memo.
        CHECK(tag != previous_tag);
        previous_tag = tag;
    }

    // Settings in step with the stored limits: the stored text itself, as the writer saves it.
    set_limits(*rig.store, 20, 90);
    REQUIRE(chain.parse_config_from_string(with_levels("20.0", "90.0", "four")));
    const std::string in_step = chain.save_config_to_string();
    CHECK(in_step == fresh_text(chain));
    CHECK(eventually([&] { return read_file(rig.files.config) == in_step; }));
    // And off again, by the settings alone.
    set_limits(*rig.store, 21, 90);
    CHECK(chain.save_config_to_string() == fresh_text(chain));
    CHECK(chain.save_config_to_string().find("<MinLevel>21.0</MinLevel>") != std::string::npos);
}

TEST_CASE("cache text is one text per document and limits, whatever the computer name", "[cache]") {
    LogCapture log;
    const std::string name_line = "<ComputerName>kel20211206</ComputerName>";
    // The name a document comes with, and the name it is served with (serial number 12345).
    const struct {
        const char* given;
        const char* line;
        const char* served;
    } rows[] = {
        {"none", "", "kel12345"},
        {"empty", "<ComputerName></ComputerName>", "kel12345"},
        {"the default name", "<ComputerName>zurDefault</ComputerName>", "kel12345"},
        {"its own name", "<ComputerName>sign-7</ComputerName>", "sign-7"},
    };
    for (const auto& row : rows) {
        INFO("computer name: " << row.given);
        Rig rig;
        write_raw(rig.files.serial_number, "12345\n");
        rig.build();
        // Whole-number levels: right after the store the settings equal the document's limits.
        REQUIRE(rig.chain->parse_config_from_string(
            replaced(with_levels("20.0", "90.0"), name_line, row.line)));
        const std::string in_step = rig.chain->save_config_to_string();
        // Moves the settings off the stored limits.
        set_limits(*rig.store, 25, 80);
        const std::string off_step = rig.chain->save_config_to_string();

        const std::string served_name =
            std::string("<ComputerName>") + row.served + "</ComputerName>";
        CHECK(in_step.find(served_name) != std::string::npos);
        // Only the two levels differ between the two texts.
        CHECK(replaced(replaced(off_step, "<MinLevel>25.0</MinLevel>", "<MinLevel>20.0</MinLevel>"),
                       "<MaxLevel>80.0</MaxLevel>", "<MaxLevel>90.0</MaxLevel>") == in_step);

        // Each text is the document handed out, and storing what was served changes nothing.
        for (int agree = 1; agree >= 0; --agree) {
            INFO("settings agree with the stored limits: " << agree);
            set_limits(*rig.store, agree ? 20 : 25, agree ? 90 : 80);
            const std::string text = rig.chain->save_config_to_string();
            CHECK(text == (agree ? in_step : off_step));
            CHECK(text == fresh_text(*rig.chain));
            REQUIRE(rig.chain->parse_config_from_string(text));
            CHECK(rig.chain->save_config_to_string() == text);
            rig.settle();
            CHECK(rig.chain->save_config_to_string() == text);
        }
    }
}

TEST_CASE("cache cap counts the computer name a document is served with", "[cache]") {
    LogCapture log;
    Rig rig;
    // A serial number longer than the default name, which a document without a name is given.
    write_raw(rig.files.serial_number, "QX4100-2026-000123456\n");
    rig.build();
    // Levels of 100 are the widest limits, so the served size is the largest this document can
    // have.
    const auto unnamed = [](std::size_t description) {
        return replaced(with_levels("100.0", "100.0", std::string(description, 'x')),
                        "<ComputerName>kel20211206</ComputerName>", "");
    };
    REQUIRE(rig.chain->parse_config_from_string(unnamed(1)));
    // base is the served size without the one-character description.
    const std::size_t base = rig.chain->save_config_to_string().size() - 1;
    REQUIRE(base < config_text_cap);
    // The largest document taken, found from above.
    std::size_t description = config_text_cap - base + 32;
    while (rig.chain->parse_config_from_string(unnamed(description), nullptr) !=
           store_result::stored)
        --description;
    const std::string served = rig.chain->save_config_to_string();
    CHECK(served.find("<ComputerName>kelQX4100-2026-000123456</ComputerName>") !=
          std::string::npos);
    // The largest stored document serves exactly at the cap, name included.
    CHECK(served.size() == config_text_cap);
    // Its backup is restored.
    CHECK(rig.chain->parse_config_from_string(served, nullptr) == store_result::stored);
    CHECK(rig.chain->save_config_to_string() == served);
}

TEST_CASE("cache text stays whole while documents and settings change under readers", "[cache]") {
    LogCapture log;
    const std::string a = with_levels("12.7", "80.0", "A");
    const std::string b = with_levels("33.3", "60.0", "B");
    // Readers may see a document with the settings of the next store (they are saved first) or
    // with the flipped min: every such pair, made without the memo's help.
    const uint32_t mins[] = {12, 33, 1, 2};
    const uint32_t maxes[] = {80, 60};
    // 2 documents × 4 minima × 2 maxima give the 16 texts a reader may see.
    std::vector<std::string> valid;
    {
        // A separate rig computes the valid texts with fresh_text, so the memo under test plays no
        // part in them.
        Rig expected;
        expected.build();
        for (const auto* document : {&a, &b}) {
            REQUIRE(expected.chain->parse_config_from_string(*document));
            for (uint32_t min : mins)
                for (uint32_t max : maxes) {
                    set_limits(*expected.store, min, max);
                    valid.push_back(fresh_text(*expected.chain));
                }
        }
    }

    Rig rig;
    rig.build();
    REQUIRE(rig.chain->parse_config_from_string(a));
    std::atomic<bool> done{false};
    std::atomic<int> invalid{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::string text = rig.chain->save_config_to_string();
                // Any text outside the set is a torn or mismatched mix.
                if (std::find(valid.begin(), valid.end(), text) == valid.end()) ++invalid;
                ++reads;
            }
        });
    std::thread flipper([&] {
        for (int i = 0; i < 40; ++i)
            rig.store->update([&](qx4100::Config& c) {
                // The flipper sets the minimum to 1 and 2 by turns, values that no document's
                // levels give.
                c.set_min_brightness(1 + i % 2);
                return true;
            });
    });
    for (int i = 0; i < 40; ++i) REQUIRE(rig.chain->parse_config_from_string(i % 2 ? a : b));
    flipper.join();
    // Waiting for more than 100 reads makes sure the readers did run before they are stopped.
    REQUIRE(eventually([&] { return reads.load() > 100; }));
    done.store(true);
    for (auto& t : readers) t.join();
    CHECK(invalid == 0);
    // Once everything is quiet, the memo must match a fresh text.
    CHECK(rig.chain->save_config_to_string() == fresh_text(*rig.chain));
}

namespace {

// What GET of the status served before the memo: get_status's document, saved.
std::string fresh_status_text(cache& chain) {
    const auto status = chain.get_status();
    REQUIRE(status != nullptr);
    std::stringstream text;
    REQUIRE(status->Save(&text) > 0);
    return text.str();
}

// The memo's text and a fresh one, taken within one second of the clock and of the uptime (both
// tick once a second, not together, so a few tries always find a quiet pair).
std::pair<std::string, std::string> memo_and_fresh(cache& chain) {
    std::string memo, fresh;
    // Up to five tries. The last pair is returned even if it differs, and the caller's check then
    // fails.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto text = chain.save_status_to_string();
        REQUIRE(text != nullptr);
        memo = *text;
        fresh = fresh_status_text(chain);
        if (memo == fresh) break;
    }
    return {memo, fresh};
}

std::string field(const std::string& text, const std::string& name) {
    // A self-closing element counts as empty and a missing one as "(missing)"; an opening tag must
    // have a closing tag after it.
    if (text.find("<" + name + "/>") != std::string::npos) return "";
    const auto open = "<" + name + ">";
    const auto from = text.find(open);
    if (from == std::string::npos) return "(missing)";
    const auto to = text.find("</" + name + ">", from);
    return text.substr(from + open.size(), to - from - open.size());
}

std::shared_ptr<VpSts::CStatus> status_with_serial(unsigned serial) {
    auto status = std::make_shared<VpSts::CStatus>();
    status->SerialNumber = serial;
    return status;
}

}  // namespace

TEST_CASE("status text follows a new document, the settings and the clock", "[cache]") {
    LogCapture log;
    Rig rig;
    rig.build();
    auto& chain = *rig.chain;
    // Before any set_status there is no text to serve.
    CHECK(chain.save_status_to_string() == nullptr);

    // Applies an edit to the settings and requires that it is stored.
    const auto set = [&](const std::function<void(qx4100::Config&)>& edit) {
        REQUIRE(rig.store->update([&](qx4100::Config& c) {
            edit(c);
            return true;
        }) == store_result::stored);
    };
    const struct {
        const char* name;
        std::function<void()> change;
        const char* field;
        const char* value;  // null: whatever the settings hold
    } steps[] = {
        {"first document", [&] { REQUIRE(chain.set_status(status_with_serial(4711))); },
         "SerialNumber", "4711"},
        {"new document", [&] { REQUIRE(chain.set_status(status_with_serial(815))); },
         "SerialNumber", "815"},
        {"same content, new document", [&] { REQUIRE(chain.set_status(status_with_serial(815))); },
         "SerialNumber", "815"},
        {"uuid", [&] { set([](qx4100::Config& c) { c.set_uuid("9b1c0e3a-uuid-two"); }); }, "GUID",
         "9b1c0e3a-uuid-two"},
        {"configuration timestamp",
         [&] { set([](qx4100::Config& c) { c.set_xml_cfg_modified("2021-12-06T14:03:07Z"); }); },
         "ConfigurationTimestamp", "2021-12-06T14:03:07Z"},
        {"configuration timestamp again",
         [&] { set([](qx4100::Config& c) { c.set_xml_cfg_modified("2022-01-02T03:04:05Z"); }); },
         "ConfigurationTimestamp", "2022-01-02T03:04:05Z"},
        {"a stored configuration stamps the time",
         [&] { REQUIRE(chain.parse_config_from_string(fixture("accepted.xml"))); },
         "ConfigurationTimestamp", nullptr},
    };
    // After each step the memo must equal a fresh text. The changed field must hold its new value,
    // and GUID must always be the settings' uuid.
    for (const auto& step : steps) {
        INFO(step.name);
        step.change();
        const auto texts = memo_and_fresh(chain);
        CHECK(texts.first == texts.second);
        // A null value stands for the time the store stamped into the settings.
        const std::string expected = step.value ? step.value : rig.store->get()->xml_cfg_modified();
        CHECK(field(texts.first, step.field) == expected);
        CHECK(field(texts.first, "GUID") == rig.store->get()->uuid());
    }

    // The clock moving a second: the memo made before is not served after. Real time, bounded.
    const auto before = chain.save_status_to_string();
    // The current second, as served.
    const auto tick = field(*before, "TimeOfDay");
    // Waits up to five seconds for the clock to move past it.
    REQUIRE(eventually([&] { return time_of_day() != tick; }));
    const auto texts = memo_and_fresh(chain);
    CHECK(texts.first == texts.second);
    CHECK(field(texts.first, "TimeOfDay") != tick);
    // Uptime must also be current, not the memo's.
    CHECK(field(texts.first, "Uptime") == field(fresh_status_text(chain), "Uptime"));

    // Within one second of both clocks the same text object is reused.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto now = time_of_day();
        const auto first = chain.save_status_to_string();
        const auto second = chain.save_status_to_string();
        // A try that crosses a tick of either clock proves nothing and is skipped. In a quiet try,
        // both calls must give the same pointer.
        if (time_of_day() != now || field(*first, "Uptime") != field(*second, "Uptime")) continue;
        CHECK(first == second);
        break;
    }
}

TEST_CASE("status text stays whole while documents and settings change under readers", "[cache]") {
    LogCapture log;
    Rig rig;
    rig.build();
    auto& chain = *rig.chain;
    REQUIRE(chain.set_status(status_with_serial(1)));
    std::atomic<bool> done{false};
    std::atomic<int> invalid{0}, reads{0};
    // The uuid the settings started with, which readers may see until the first update lands.
    const std::string first_uuid = rig.store->get()->uuid();
    std::vector<std::thread> readers;
    // Each layer reads the settings on its own, so uuid and timestamp may come from different
    // changes; each field must still be one that was set.
    const auto one_of = [](const std::string& value, std::initializer_list<std::string> valid) {
        return std::find(valid.begin(), valid.end(), value) != valid.end();
    };
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto text = chain.save_status_to_string();
                // A read is whole if each field holds a value some update set and TimeOfDay has
                // its 20 characters.
                const bool whole = text && one_of(field(*text, "SerialNumber"), {"1", "2"}) &&
                                   one_of(field(*text, "GUID"), {first_uuid, "uuid-a", "uuid-b"}) &&
                                   one_of(field(*text, "ConfigurationTimestamp"),
                                          {"", "2021-01-01T00:00:00Z", "2022-02-02T00:00:00Z"}) &&
                                   field(*text, "TimeOfDay").size() == 20;
                if (!whole) ++invalid;
                ++reads;
            }
        });
    std::thread settings([&] {
        for (int i = 0; i < 40; ++i)
            rig.store->update([&](qx4100::Config& c) {
                c.set_uuid(i % 2 ? "uuid-a" : "uuid-b");
                c.set_xml_cfg_modified(i % 2 ? "2021-01-01T00:00:00Z" : "2022-02-02T00:00:00Z");
                return true;
            });
    });
    // Serial numbers 1 and 2 by turns, matching the set the readers accept.
    for (int i = 0; i < 40; ++i) REQUIRE(chain.set_status(status_with_serial(1 + i % 2)));
    settings.join();
    REQUIRE(eventually([&] { return reads.load() > 100; }));
    done.store(true);
    for (auto& t : readers) t.join();
    CHECK(invalid == 0);
    const auto texts = memo_and_fresh(chain);
    CHECK(texts.first == texts.second);
    // The last updates, at i = 39, set uuid-a and serial 1 + 39 % 2 = 2, so the final memo must
    // show them.
    CHECK(field(texts.first, "GUID") == "uuid-a");
    CHECK(field(texts.first, "SerialNumber") == "2");
}
