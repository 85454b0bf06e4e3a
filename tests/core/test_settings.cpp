/*
 * Tests the settings store that build_app_config makes from a service_files set of paths. It
 * covers start-up from a missing, damaged or partial file, and how set, update and destruction
 * write the record back. It also checks that fields unknown to the schema are stripped on every
 * way into the store, and how the service definition file is written. Each test works in its own
 * temporary directory, with a LogCapture counting the store's log lines by level and text.
 */
#include <core/app_config.h>
#include <core/proto_file.h>
#include <dirent.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <service.pb.h>
#include <service_definition.pb.h>

#include <catch.hpp>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "read_only.h"

namespace {

using fixtures::entries;
using fixtures::LogCapture;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using ostra::TraceLevel;

// Puts all four paths in one temporary directory, so counting its entries shows any temporaries or
// extra files the store left.
service_files files_in(const TempDir& dir) {
    service_files files;
    files.settings = dir / "qx4100.conf";
    files.config = dir / "config.xml";
    files.service_definition = dir / "service_definition.pb.bin";
    files.serial_number = dir / "serial#";
    return files;
}

// Reads the settings file straight from disk, apart from the store's in-memory record; it throws
// ProtoFileException if the file is missing or does not parse.
std::shared_ptr<qx4100::Config> on_disk(const std::string& path) {
    return load_as<qx4100::Config>(path);
}

// The record a store must hold when no usable file exists. The uuid checks test only its shape: 36
// lowercase hex digits and dashes with a 4 at index 14, the version digit of a random UUID, so any
// freshly generated value passes.
void check_defaults(const qx4100::Config& c) {
    CHECK(c.rev() == 1);
    CHECK(c.timeout_milliseconds() == 3000);
    CHECK(c.retries() == 2);
    CHECK(c.min_brightness() == 15);
    CHECK(c.max_brightness() == 90);
    CHECK(c.serial_port() == "S0");
    CHECK(c.baud_rate() == 115200);
    CHECK(c.monochrome_color() == qx4100::Config_Color_Red);
    CHECK_FALSE(c.enabled());
    CHECK_FALSE(c.allow_flashing());
    CHECK_FALSE(c.allow_scrolling());
    CHECK(c.xml_cfg_modified().empty());
    REQUIRE(c.uuid().size() == 36);
    CHECK(c.uuid()[14] == '4');
    CHECK(c.uuid().find_first_not_of("0123456789abcdef-") == std::string::npos);
}

}  // namespace

TEST_CASE("settings store start-up", "[settings]") {
    LogCapture log;
    TempDir dir;
    const auto files = files_in(dir);

    SECTION("no usable file: defaults with a new uuid, written at once") {
        std::string whole;
        // A record with only a string field; dropping its last two bytes leaves a length prefix
        // that promises more bytes than remain, so the record cannot parse.
        qx4100::Config damaged;
        damaged.set_serial_port("/dev/ttyS3");
        damaged.SerializeToString(&whole);
        const struct {
            const char* name;
            std::string content;
            bool present;
        } rows[] = {
            {"missing", "", false},
            {"empty", "", true},
            {"garbage", "\xff\xff\xff not a record", true},
            {"cut short", whole.substr(0, whole.size() - 2), true},
        };
        // Each row first deletes whatever the previous row's store wrote, then places its own
        // content, or nothing at all for the missing case.
        for (const auto& row : rows) {
            INFO(row.name);
            ::unlink(files.settings.c_str());
            if (row.present) write_file(files.settings, row.content);
            // The log keeps lines from earlier rows, so the count is taken first and each start
            // must add exactly one.
            const auto before = log.count(TraceLevel::Verbose, "using the default configuration");
            auto store = build_app_config(files);
            check_defaults(*store->get());
            CHECK_FALSE(store->enabled());
            CHECK(log.count(TraceLevel::Verbose, "using the default configuration") == before + 1);
            // The defaults are written at start-up, so the file already matches the record in
            // memory, uuid included.
            CHECK(on_disk(files.settings)->SerializeAsString() ==
                  store->get()->SerializeAsString());
        }
    }

    SECTION("each start without a file makes a different uuid") {
        std::string first;
        {
            auto store = build_app_config(files);
            first = store->get()->uuid();
        }
        ::unlink(files.settings.c_str());
        // The first store wrote the file, so it was deleted; this start again finds no file and
        // must generate its own uuid.
        CHECK(build_app_config(files)->get()->uuid() != first);
    }

    SECTION("baud rate 0 reads as 115200 and is not written back by itself") {
        qx4100::Config c;
        c.set_uuid("11111111-2222-4333-8444-555555555555");
        c.set_serial_port("S1");
        save_as(std::make_shared<qx4100::Config>(c), files.settings);
        auto store = build_app_config(files);
        CHECK(store->get()->baud_rate() == 115200);
        CHECK(store->get()->serial_port() == "S1");
        // Checked while the store is still alive: loading alone does not rewrite the file, so the
        // file keeps its 0 even though the store reports 115200.
        CHECK(on_disk(files.settings)->baud_rate() == 0);
        CHECK(log.count(TraceLevel::Verbose, "using the default configuration") == 0);
    }

    SECTION("a record without uuid gets one and is rewritten, keeping its fields") {
        qx4100::Config c;
        c.set_rev(9);
        c.set_enabled(true);
        c.set_serial_port("S2");
        save_as(std::make_shared<qx4100::Config>(c), files.settings);
        auto store = build_app_config(files);
        CHECK(store->enabled());
        const auto disk = on_disk(files.settings);
        // The missing uuid forces a rewrite, and that rewrite also carries the substituted baud
        // rate, while rev and serial port come through from the file.
        CHECK(disk->uuid().size() == 36);
        CHECK(disk->uuid() == store->get()->uuid());
        CHECK(disk->rev() == 9);
        CHECK(disk->serial_port() == "S2");
        CHECK(disk->baud_rate() == 115200);
    }

    SECTION("leftover temporaries of a killed save are removed") {
        // A name in the shape of the store's own temporaries for qx4100.conf; afterwards only the
        // settings file is left, so start-up removed it and created no other file.
        write_file(dir / ".qx4100.conf.a1B2c3", "half");
        build_app_config(files);
        CHECK(entries(dir.path).size() == 1);
    }

    SECTION("the uuid's save fails: the record is used all the same") {
        service_files missing = files;
        // Only the settings path points into a missing directory, so saving the new uuid fails;
        // the store still serves a generated uuid and logs the error.
        missing.settings = dir / "nowhere/qx4100.conf";
        auto store = build_app_config(missing);
        CHECK(store->get()->uuid().size() == 36);
        CHECK(log.count(TraceLevel::Error, "Failed to save config to disk") >= 1);
    }
}

TEST_CASE("settings store changes", "[settings]") {
    LogCapture log;
    TempDir dir;
    const auto files = files_in(dir);
    // Catch runs the test case once for each section, so every section below starts with a fresh
    // directory and a store built from defaults.
    auto store = build_app_config(files);
    const std::string uuid = store->get()->uuid();

    SECTION("set stores that very record and writes it") {
        auto next = std::make_shared<qx4100::Config>(*store->get());
        next->set_enabled(true);
        next->set_rev(2);
        CHECK(store->set(next));
        CHECK(store->enabled());
        // set keeps the caller's pointer itself, not a copy, and the file matches that record byte
        // for byte.
        CHECK(store->get() == next);
        CHECK(on_disk(files.settings)->SerializeAsString() == next->SerializeAsString());
        CHECK(log.count(TraceLevel::Debug, "saved config to disk") >= 1);
    }

    SECTION("an empty uuid keeps the stored one, through set and update") {
        auto next = std::make_shared<qx4100::Config>();
        next->set_serial_port("S4");
        CHECK(store->set(next));
        // An empty uuid is filled in from the stored record; because next stays empty, the store
        // must then hold an object other than next. Clearing the uuid inside update is undone the
        // same way.
        CHECK(store->get()->uuid() == uuid);
        CHECK(store->get()->serial_port() == "S4");
        CHECK(next->uuid().empty());  // the caller's record is not touched
        CHECK(store->update([](qx4100::Config& c) {
            c.clear_uuid();
            return true;
        }) == store_result::stored);
        CHECK(store->get()->uuid() == uuid);
        CHECK(on_disk(files.settings)->uuid() == uuid);
    }

    SECTION("update that declines is stale and changes nothing") {
        const auto before = store->get();
        const std::string file = read_file(files.settings);
        // A callback that returns false makes update report stale and skip the save, so the stored
        // pointer and the file's bytes stay as they were.
        CHECK(store->update([](qx4100::Config& c) {
            c.set_rev(99);
            return false;
        }) == store_result::stale);
        CHECK(store->get() == before);
        CHECK(read_file(files.settings) == file);
    }

    SECTION("a failed save keeps the old record and file") {
        const auto before = store->get();
        const std::string file = read_file(files.settings);
        auto next = std::make_shared<qx4100::Config>(*before);
        next->set_enabled(true);
        store_result result;
        bool set_ok;
        {
            // With the directory read-only, both the set and the update fail to save; each logs
            // one error, the store keeps its previous pointer and enabled flag, and no temporary
            // is left.
            fixtures::ReadOnlyDir read_only(dir.path);
            set_ok = store->set(next);
            result = store->update([](qx4100::Config& c) {
                c.set_enabled(true);
                return true;
            });
        }
        CHECK_FALSE(set_ok);
        CHECK(result == store_result::not_saved);
        CHECK(log.count(TraceLevel::Error, "Failed to save config to disk") == 2);
        CHECK(store->get() == before);
        CHECK_FALSE(store->enabled());
        CHECK(read_file(files.settings) == file);
        CHECK(entries(dir.path).size() == 1);
    }

    SECTION("text that is not UTF-8 is refused, so the file stays loadable") {
        const auto before = store->get();
        const std::string file = read_file(files.settings);
        auto next = std::make_shared<qx4100::Config>(*before);
        next->set_serial_port("/dev/tty\xcdS0");
        // set returns false and nothing changes: the stored pointer, the file's bytes and the uuid
        // loaded from it all stay as before.
        CHECK_FALSE(store->set(next));
        CHECK(store->get() == before);
        CHECK(read_file(files.settings) == file);
        CHECK(on_disk(files.settings)->uuid() == uuid);
    }

    SECTION("concurrent updates are not lost") {
        std::vector<std::thread> threads;
        // Four threads times 250 increments give 1000; the total is exact only if each update
        // works on the latest record and stores its result before the next update reads, with the
        // last save leaving that total on disk.
        const int rev = store->get()->rev();
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 250; ++i)
                    store->update([](qx4100::Config& c) {
                        c.set_rev(c.rev() + 1);
                        return true;
                    });
            });
        for (auto& t : threads) t.join();
        CHECK(store->get()->rev() == rev + 1000);
        CHECK(on_disk(files.settings)->rev() == rev + 1000);
    }

    SECTION("destruction writes the file even without changes") {
        ::unlink(files.settings.c_str());
        // Once the store is destroyed, the deleted file is back with the same uuid, although no
        // change was made.
        store.reset();
        CHECK(on_disk(files.settings)->uuid() == uuid);
    }
}

TEST_CASE("fields the schema lacks are dropped on every way into the store", "[settings]") {
    using google::protobuf::util::MessageDifferencer;
    LogCapture log;
    // The record as the schema knows it; every way in must leave exactly this, and its
    // serialization is the byte string the file must then hold.
    qx4100::Config known;
    known.set_rev(3);
    known.set_enabled(true);
    known.set_serial_port("S1");
    known.set_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
    known.set_min_brightness(20);
    known.set_max_brightness(80);
    known.set_monochrome_color(qx4100::Config_Color_Amber);
    known.set_baud_rate(9600);
    // Field 4 = 5 and field 99 = "x": in text form they would print as "4: 5" and "99: \"x\"",
    // which no text parse takes back.
    const std::string with_unknown =
        known.SerializeAsString() + std::string("\x20\x05", 2) + std::string("\x9a\x06\x01x", 4);
    qx4100::Config carrier;
    REQUIRE(carrier.ParseFromString(with_unknown));
    // The extra bytes must survive parsing as unknown fields; without them the checks below would
    // pass without testing anything.
    REQUIRE_FALSE(carrier.GetReflection()->GetUnknownFields(carrier).empty());

    using entry = std::function<void(const service_files&, std::shared_ptr<app_config>&)>;
    // The four ways in are from the file at start-up, through set, through update assigning a
    // whole record, and through update parsing into the record in place; each builds its own store
    // over the paths it is given.
    const struct {
        const char* name;
        entry through;
    } entries_in[] = {
        {"the file at start",
         [&](const service_files& files, std::shared_ptr<app_config>& store) {
             write_file(files.settings, with_unknown);
             store = build_app_config(files);
         }},
        {"set, as a restore or an import does",
         [&](const service_files& files, std::shared_ptr<app_config>& store) {
             store = build_app_config(files);
             REQUIRE(store->set(std::make_shared<qx4100::Config>(carrier)));
         }},
        {"update replacing the record, as a PUT does",
         [&](const service_files& files, std::shared_ptr<app_config>& store) {
             store = build_app_config(files);
             REQUIRE(store->update([&](qx4100::Config& c) {
                 c = carrier;
                 return true;
             }) == store_result::stored);
         }},
        {"update editing the record, as a form does",
         [&](const service_files& files, std::shared_ptr<app_config>& store) {
             store = build_app_config(files);
             REQUIRE(store->update([&](qx4100::Config& c) {
                 return c.ParseFromString(with_unknown);
             }) == store_result::stored);
         }},
    };

    // After storing, the record goes through wire, JSON and text form and is set again; any
    // unknown field the store kept would show up in the re-parsed record or in the file's bytes.
    const struct {
        const char* name;
        std::function<bool(const qx4100::Config&, qx4100::Config&)> round_trip;
    } forms[] = {
        {"wire", [](const qx4100::Config& from,
                    qx4100::Config& to) { return to.ParseFromString(from.SerializeAsString()); }},
        {"JSON",
         [](const qx4100::Config& from, qx4100::Config& to) {
             std::string json;
             return google::protobuf::util::MessageToJsonString(from, &json).ok() &&
                    google::protobuf::util::JsonStringToMessage(json, &to).ok();
         }},
        {"text",
         [](const qx4100::Config& from, qx4100::Config& to) {
             std::string text;
             return google::protobuf::TextFormat::PrintToString(from, &text) &&
                    google::protobuf::TextFormat::ParseFromString(text, &to);
         }},
    };

    for (const auto& way : entries_in) {
        CAPTURE(way.name);
        // Each way gets its own directory and store, so one way's file cannot feed the next.
        TempDir dir;
        const auto files = files_in(dir);
        std::shared_ptr<app_config> store;
        way.through(files, store);
        const auto stored = store->get();
        CHECK(MessageDifferencer::Equals(*stored, known));
        CHECK(stored->GetReflection()->GetUnknownFields(*stored).empty());

        for (const auto& form : forms) {
            CAPTURE(form.name);
            auto back = std::make_shared<qx4100::Config>();
            CHECK(form.round_trip(*stored, *back));
            CHECK(MessageDifferencer::Equals(*back, known));
            CHECK(store->set(back));
            // Byte equality with known's serialization shows that no unknown field reached the
            // file after each set.
            CHECK(read_file(files.settings) == known.SerializeAsString());
        }
        store.reset();
        // Destroying the store writes the file once more, still without the dropped fields.
        CHECK(read_file(files.settings) == known.SerializeAsString());
    }
}

TEST_CASE("service definition file", "[settings]") {
    LogCapture log;
    TempDir dir;
    const auto files = files_in(dir);
    auto store = build_app_config(files);

    SECTION("missing or empty: written with the two mappings") {
        for (bool empty : {false, true}) {
            INFO("empty file " << empty);
            ::unlink(files.service_definition.c_str());
            if (empty) write_file(files.service_definition, "");
            // A missing file and an empty one are both written with the name and the two HTTP
            // mappings checked below; a count of 2 after both passes means one info line for each
            // write.
            store->save_service_definition();
            const auto d = load_as<ykr::ServiceDefinition>(files.service_definition);
            CHECK(d->name() == "qx4100");
            REQUIRE(d->mapping_size() == 2);
            CHECK(d->mapping(0).name() == "internal_qx4100");
            CHECK(d->mapping(0).external_path() == "/qx4100");
            CHECK(d->mapping(0).internal_path() == "http://127.0.0.1:85/qx4100");
            CHECK(d->mapping(0).auth() == ykr::HttpMapping::Basic);
            CHECK(d->mapping(1).name() == "internal_qx4100_sysctrl");
            CHECK(d->mapping(1).external_path() == "/orvanta/syscontrol/1.0");
            CHECK(d->mapping(1).internal_path() == "http://127.0.0.1:85/orvanta/syscontrol/1.0");
            CHECK(d->mapping(1).auth() == ykr::HttpMapping::Basic);
        }
        CHECK(log.count(TraceLevel::Info, "saved service definition to disk") == 2);
    }

    SECTION("a valid but different file stays as it is") {
        // A definition that parses is kept even though its content differs; the call neither
        // rewrites the file nor logs anything.
        auto other = std::make_shared<ykr::ServiceDefinition>();
        other->set_name("older release");
        save_as(other, files.service_definition);
        const std::string before = read_file(files.service_definition);
        const auto lines = log.lines().size();
        store->save_service_definition();
        CHECK(read_file(files.service_definition) == before);
        CHECK(log.lines().size() == lines);
    }

    SECTION("its directory missing") {
        service_files missing = files;
        // Only the definition path points into a missing directory; the call does not throw, and
        // the error is logged exactly once.
        missing.service_definition = dir / "srv/service_definition.pb.bin";
        missing.settings = dir / "other.conf";
        build_app_config(missing)->save_service_definition();
        CHECK(log.count(TraceLevel::Error, "Failed to save service definition to disk") == 1);
    }
}
