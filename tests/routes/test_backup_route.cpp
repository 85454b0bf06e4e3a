/*
 * Exercises the backup route end to end. GET returns the held settings record and configuration
 * document as one qx4100::Backup in text, JSON or wire form, and PUT restores both from any of
 * those forms. The Backup fixture builds the real settings store and document cache over a
 * temporary tree, moves two settings off their defaults and loads a fixture document, so each
 * restore has known state to compare against. state() captures the held settings, the saved
 * document and the settings file. take() reads and clears the change flag, so each test checks
 * that an accepted restore changes state and signals, while a refused one does neither. The
 * remaining tests pin the size caps and brightness limits a restore must keep.
 */
#include <core/app_config.h>
#include <core/cache.h>
#include <google/protobuf/text_format.h>
#include <routes/backup_route.h>
#include <routes/http_context.h>
#include <sys/stat.h>

#include <catch.hpp>
#include <fstream>
#include <iterator>

#include "fixtures/http_server.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string fixture(const std::string& name) {
    // Fixture documents live under tests/fixtures/config in the tree named by QX_SOURCE_DIR, and
    // the test stops if it is unset.
    const char* source = std::getenv("QX_SOURCE_DIR");
    REQUIRE(source != nullptr);
    return read_file(std::string(source) + "/tests/fixtures/config/" + name);
}

struct Backup {
    fixtures::TempDir dir;
    service_files files;
    std::shared_ptr<app_config> store;
    std::shared_ptr<cache> documents;
    // Shared with the route, which sets changed after an accepted restore; take() clears it under
    // the same mutex.
    std::shared_ptr<ChangeNotifier> notifier = std::make_shared<ChangeNotifier>();
    fixtures::HttpServer server;

    Backup() {
        // Both levels are made because the settings and document paths below point into
        // etc/qx4100.d.
        REQUIRE(::mkdir((dir / "etc").c_str(), 0755) == 0);
        REQUIRE(::mkdir((dir / "etc/qx4100.d").c_str(), 0755) == 0);
        files.settings = dir / "etc/qx4100.conf";
        files.config = dir / "etc/qx4100.d/config.xml";
        files.service_definition = dir / "service_definition.pb.bin";
        files.serial_number = dir / "serial";
        std::ofstream(files.serial_number) << "QX4100-TEST-0001\n";
        store = build_app_config(files);
        // The store hands out shared snapshots, so a copy is edited and set back. serial_port and
        // retries then differ from what a restore without settings would give.
        auto settings = std::make_shared<qx4100::Config>(*store->get());
        settings->set_serial_port("/dev/ttyS3");
        settings->set_retries(4);
        REQUIRE(store->set(settings));
        documents = buildCache(store, files);
        REQUIRE(documents->parse_config_from_string(fixture("accepted.xml")));
        // The route gets the same store, notifier and cache the test inspects, so state() and
        // take() see its effects.
        server.add("/qx4100/backup", buildBackupRoute(store, notifier, documents));
    }
    bool take() {
        std::lock_guard<std::mutex> lock(notifier->mutex);
        const bool changed = notifier->changed;
        notifier->changed = false;
        return changed;
    }
    fixtures::RawReply send(const std::string& method, const std::string& path,
                            const std::string& headers, const std::string& body) {
        // Content-Length is always sent, 0 for an empty body, so the route never waits for more
        // bytes.
        return fixtures::raw_exchange(
            server.port(), method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Everything the service keeps, as it is held and as it is on disk.
    std::string state() {
        // '|' separates the held settings, the document as the cache would save it, and the
        // settings file as written to disk.
        return store->get()->ShortDebugString() + "|" + documents->save_config_to_string() + "|" +
               read_file(files.settings);
    }
};

// The first 12 bytes are "HTTP/1.1 " and the three-digit code, e.g. "HTTP/1.1 200".
std::string status_of(const fixtures::RawReply& reply) { return reply.bytes.substr(0, 12); }

}  // namespace

TEST_CASE("Backup in every form, restored from its own wire form") {
    Backup b;
    qx4100::Backup expected;
    *expected.mutable_config() = *b.store->get();
    expected.set_xml(b.documents->save_config_to_string());
    REQUIRE_FALSE(expected.xml().empty());

    // With no Accept header, the reply is the text form, equal to DebugString of the expected
    // record.
    const auto text = b.send("GET", "/qx4100/backup", "", "");
    CHECK(text.head().find("Content-Type: text/plain\r\n") != std::string::npos);
    CHECK(text.body() == expected.DebugString());
    CHECK(b.send("GET", "/qx4100/backup", "Accept: application/json\r\n", "").body() ==
          writeJsonObject(std::make_shared<qx4100::Backup>(expected)));
    // An Accept type the route does not offer gets 415 instead of falling back to text.
    CHECK(status_of(b.send("GET", "/qx4100/backup", "Accept: text/html\r\n", "")) ==
          "HTTP/1.1 415");
    // The .pb.bin suffix picks the wire form and names it as an attachment.
    const auto wire = b.send("GET", "/qx4100/backup.pb.bin", "", "");
    CHECK(wire.head().find("filename=\"backup.pb.bin\"") != std::string::npos);
    CHECK(wire.body() == expected.SerializeAsString());
    const auto post = b.send("POST", "/qx4100/backup", "", "");
    CHECK(status_of(post) == "HTTP/1.1 405");
    CHECK(post.head().find("Allow: GET, PUT\r\n") != std::string::npos);

    const std::string before = b.state();
    const std::string xml_file = read_file(b.files.config);
    // Change both, then restore.
    auto other = std::make_shared<qx4100::Config>(*b.store->get());
    other->set_serial_port("/dev/ttyUSB1");
    // The PUT must now set serial_port back and leave the settings file and document as they were
    // before.
    REQUIRE(b.store->set(other));
    CHECK(status_of(b.send("PUT", "/qx4100/backup", "Content-Type: application/x-protobuf\r\n",
                           wire.body())) == "HTTP/1.1 200");
    CHECK(b.take());
    CHECK(b.state() == before);
}

TEST_CASE("Refused restores change nothing") {
    Backup b;
    const std::string before = b.state();
    qx4100::Backup good;
    *good.mutable_config() = *b.store->get();
    good.set_xml(fixture("accepted.xml"));
    // Each row starts from a copy of a good record, so it fails for exactly one reason.
    const auto with = [&](std::function<void(qx4100::Backup&)> change) {
        qx4100::Backup copy = good;
        change(copy);
        return copy.SerializeAsString();
    };
    const std::string wire = "Content-Type: application/x-protobuf\r\n";
    // The text form lets through a string the wire form cannot carry.
    std::string not_utf8;
    {
        qx4100::Backup copy = good;
        copy.mutable_config()->set_serial_port("PORT");
        REQUIRE(google::protobuf::TextFormat::PrintToString(copy, &not_utf8));
        // "\"PORT\"" is six characters with its quotes; the text-format escape \377 stands for one
        // 0xFF byte, which is not valid UTF-8.
        not_utf8.replace(not_utf8.find("\"PORT\""), 6, "\"\\377\"");
    }
    struct Row {
        const char* name;
        std::string headers;
        std::string body;
        int code;
    };
    const Row rows[] = {
        {"empty xml", wire, with([](qx4100::Backup& r) { r.clear_xml(); }), 400},
        {"refused document", wire,
         with([](qx4100::Backup& r) { r.set_xml(fixture("wrong_output.xml")); }), 400},
        {"not xml", wire, with([](qx4100::Backup& r) { r.set_xml("nonsense"); }), 400},
        {"doctype", wire, with([](qx4100::Backup& r) {
             // A DOCTYPE declaring an external entity goes right after the fixture's XML
             // declaration, and the route must refuse the document.
             r.set_xml(
                 "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM "
                 "\"file:///etc/passwd\">]>" +
                 r.xml().substr(r.xml().find("?>") + 2));
         }),
         400},
        {"retries beyond the form's limit", wire,
         with([](qx4100::Backup& r) { r.mutable_config()->set_retries(6); }), 400},
        {"unparsable record", wire, "\xff\xff\xff", 400},
        {"settings text that is not UTF-8", "Content-Type: text/plain\r\n", not_utf8, 400},
        {"empty body", wire, "", 400},
        {"unknown type", "Content-Type: application/xml\r\n", good.SerializeAsString(), 400},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        CHECK(status_of(b.send("PUT", "/qx4100/backup", row.headers, row.body)) ==
              "HTTP/1.1 " + std::to_string(row.code));
        // Every refusal must leave the settings, the document, the settings file and the change
        // flag as they were.
        CHECK(b.state() == before);
        CHECK_FALSE(b.take());
    }
}

TEST_CASE("A restore without settings keeps the device's id") {
    Backup b;
    const std::string uuid = b.store->get()->uuid();
    REQUIRE_FALSE(uuid.empty());
    qx4100::Backup record;
    record.set_xml(fixture("accepted.xml"));
    // The JSON body holds only xml, so the settings come back at zero except uuid, which keeps the
    // device's value.
    CHECK(status_of(b.send("PUT", "/qx4100/backup", "Content-Type: application/json\r\n",
                           writeJsonObject(std::make_shared<qx4100::Backup>(record)))) ==
          "HTTP/1.1 200");
    const auto settings = b.store->get();
    CHECK(settings->uuid() == uuid);
    CHECK(settings->serial_port().empty());
    CHECK_FALSE(settings->enabled());
}

TEST_CASE("The largest backup restores in every form; one above the limits is refused") {
    Backup b;
    const std::string accepted = fixture("accepted.xml");
    const auto with_description = [&](const std::string& text) {
        std::string doc = accepted;
        // The fixture must hold this element; find locates it for replacement.
        const std::string from = "<Description>ZUR</Description>";
        return doc.replace(doc.find(from), from.size(), "<Description>" + text + "</Description>");
    };
    // The stored text's size for a description (storing it on the way).
    const auto stored_size = [&](const std::string& text) {
        REQUIRE(b.documents->parse_config_from_string(with_description(text)));
        return b.documents->save_config_to_string().size();
    };
    const std::string json_type = "Content-Type: application/json\r\n";
    const std::string text_type = "Content-Type: text/plain\r\n";
    const std::string wire_type = "Content-Type: application/x-protobuf\r\n";
    // Each fill is the worst case of a form: non-ASCII (four bytes each in the text form),
    // '<' and '>' (six in JSON, and stored as entities in the document).
    const std::pair<std::string, std::string> fills[] = {{"\xc2\xad", "\xc2\xad"},
                                                         {"<>", "&lt;&gt;"}};
    for (const auto& fill : fills) {
        const std::string& unit = fill.first;
        CAPTURE(unit);
        const std::size_t one = stored_size("x");
        const std::size_t base = one + 2;  // the levels at "100.0", below
        // per_unit is the stored growth for one fill, measured rather than assumed, since '<' and
        // '>' are stored as entities.
        const std::size_t per_unit = stored_size("x" + fill.second) - one;
        REQUIRE(base < config_text_cap);
        std::string description;
        for (std::size_t n = 0; n < (config_text_cap - base) / per_unit; ++n)
            description += fill.second;
        // With cap 1000, one 600 and per_unit 3: base 602 leaves 398, so 132 fills plus 3 x's.
        // Replacing the 1-byte "x" stores 600 + 396 + 2 = 998, and the 2 bytes of the levels bring
        // it to the cap.
        description += std::string((config_text_cap - base) % per_unit + 1, 'x');
        REQUIRE(stored_size(description) + 2 == config_text_cap);
        std::string setting;
        while (setting.size() + unit.size() <= settings_text_cap) setting += unit;
        // Whole units go in while they fit, then 'y' pads to exactly settings_text_cap bytes, so a
        // multi-byte unit is never cut.
        setting.resize(settings_text_cap, 'y');
        auto settings = std::make_shared<qx4100::Config>(*b.store->get());
        settings->set_serial_port(setting);
        settings->set_uuid(setting);
        settings->set_xml_cfg_modified(setting);
        // The most negative 32-bit value, written this way because 2147483648 does not fit in int
        // as a literal, gives rev its longest encoded form.
        settings->set_rev(-2147483647 - 1);
        settings->set_min_brightness(100);
        settings->set_max_brightness(100);
        REQUIRE(b.store->set(settings));
        const std::string before = b.state();
        // The set above added the 2 bytes of the levels that base allowed for, so the document is
        // now exactly at its cap.
        REQUIRE(b.documents->save_config_to_string().size() == config_text_cap);

        const std::pair<std::string, std::string> forms[] = {
            {"/qx4100/backup.bin", wire_type},
            {"/qx4100/backup.json", json_type},
            {"/qx4100/backup.txt", text_type},
        };
        for (const auto& form : forms) {
            CAPTURE(form.first);
            const auto reply = b.send("GET", form.first, "", "");
            REQUIRE(status_of(reply) == "HTTP/1.1 200");
            const std::string body = reply.body();
            WARN(form.first << " of the largest backup: " << body.size() << " bytes, cap "
                            << backup_body_cap);
            // WARN prints each form's size, so the margin under the cap shows even when the check
            // passes.
            CHECK(body.size() <= backup_body_cap);
            // Something else in between, so the restore has work to do.
            REQUIRE(b.documents->parse_config_from_string(accepted));
            auto other = std::make_shared<qx4100::Config>(*b.store->get());
            other->set_serial_port("/dev/ttyUSB1");
            REQUIRE(b.store->set(other));
            // Clears the flag raised by this setup, so the check after the PUT sees only the
            // restore.
            b.take();
            CHECK(status_of(b.send("PUT", "/qx4100/backup", form.second, body)) == "HTTP/1.1 200");
            CHECK(b.state() == before);
            CHECK(b.take());
        }

        // One above: a settings text one byte longer, a document one byte larger.
        qx4100::Backup over;
        *over.mutable_config() = *b.store->get();
        over.set_xml(b.documents->save_config_to_string());
        qx4100::Backup long_text = over;
        // One byte past settings_text_cap in a single string field.
        long_text.mutable_config()->set_serial_port(setting + "z");
        qx4100::Backup large = over;
        // With the extra 'x', the stored document would be one byte past config_text_cap.
        large.set_xml(with_description(description + "x"));
        for (const auto* record : {&long_text, &large}) {
            CHECK(status_of(b.send("PUT", "/qx4100/backup", wire_type,
                                   record->SerializeAsString())) == "HTTP/1.1 400");
            CHECK(b.state() == before);
            CHECK_FALSE(b.take());
        }
    }
    // A body above the cap is not read.
    fixtures::RawConnection client(b.server.port());
    // Only headers are sent, announcing cap + 1 bytes; the 413 comes with no body written, so the
    // route decides from Content-Length alone.
    REQUIRE(
        client.send("PUT /qx4100/backup HTTP/1.1\r\nContent-Type: text/plain\r\n"
                    "Content-Length: " +
                    std::to_string(backup_body_cap + 1) + "\r\n\r\n"));
    CHECK(status_of(client.read_reply()) == "HTTP/1.1 413");
}

TEST_CASE("Restores keep to the brightness limits") {
    Backup b;
    const std::string before = b.state();
    qx4100::Backup good;
    *good.mutable_config() = *b.store->get();
    good.set_xml(b.documents->save_config_to_string());
    // Replaces the text between the first opening and closing tag of each name.
    const auto levels = [&](const std::string& min, const std::string& max) {
        std::string xml = good.xml();
        const auto set = [&xml](const std::string& name, const std::string& value) {
            const auto at = xml.find("<" + name + ">");
            const auto end = xml.find("</" + name + ">");
            REQUIRE(at != std::string::npos);
            xml.replace(at, end - at, "<" + name + ">" + value);
        };
        set("MinLevel", min);
        set("MaxLevel", max);
        return xml;
    };
    // 100 is accepted in the largest-backup test, so 150 is past the limit. min above max is
    // refused both in the settings and in the document, as is a level that is not a number.
    const struct {
        const char* name;
        unsigned min, max;
        std::string xml;
    } rows[] = {
        {"settings 90/10", 90, 10, good.xml()},
        {"settings 150/150", 150, 150, good.xml()},
        {"document MinLevel 150", 15, 90, levels("150.0", "150.0")},
        {"document MinLevel abc", 15, 90, levels("abc", "90.0")},
        {"document 90/10", 15, 90, levels("90.0", "10.0")},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        qx4100::Backup record = good;
        record.mutable_config()->set_min_brightness(row.min);
        record.mutable_config()->set_max_brightness(row.max);
        record.set_xml(row.xml);
        CHECK(status_of(b.send("PUT", "/qx4100/backup", "Content-Type: application/x-protobuf\r\n",
                               record.SerializeAsString())) == "HTTP/1.1 400");
        CHECK(b.state() == before);
        CHECK_FALSE(b.take());
    }
}
