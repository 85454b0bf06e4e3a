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
    const char* source = std::getenv("QX_SOURCE_DIR");
    REQUIRE(source != nullptr);
    return read_file(std::string(source) + "/tests/fixtures/config/" + name);
}

struct Backup {
    fixtures::TempDir dir;
    service_files files;
    std::shared_ptr<app_config> store;
    std::shared_ptr<cache> documents;
    std::shared_ptr<ChangeNotifier> notifier = std::make_shared<ChangeNotifier>();
    fixtures::HttpServer server;

    Backup() {
        REQUIRE(::mkdir((dir / "etc").c_str(), 0755) == 0);
        REQUIRE(::mkdir((dir / "etc/qx4100.d").c_str(), 0755) == 0);
        files.settings = dir / "etc/qx4100.conf";
        files.config = dir / "etc/qx4100.d/config.xml";
        files.service_definition = dir / "service_definition.pb.bin";
        files.serial_number = dir / "serial";
        std::ofstream(files.serial_number) << "QX4100-TEST-0001\n";
        store = build_app_config(files);
        auto settings = std::make_shared<qx4100::Config>(*store->get());
        settings->set_serial_port("/dev/ttyS3");
        settings->set_retries(4);
        REQUIRE(store->set(settings));
        documents = buildCache(store, files);
        REQUIRE(documents->parse_config_from_string(fixture("accepted.xml")));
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
        return fixtures::raw_exchange(
            server.port(), method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Everything the service keeps, as it is held and as it is on disk.
    std::string state() {
        return store->get()->ShortDebugString() + "|" + documents->save_config_to_string() + "|" +
               read_file(files.settings);
    }
};

std::string status_of(const fixtures::RawReply& reply) { return reply.bytes.substr(0, 12); }

}  // namespace

TEST_CASE("Backup in every form, restored from its own wire form") {
    Backup b;
    qx4100::Backup expected;
    *expected.mutable_config() = *b.store->get();
    expected.set_xml(b.documents->save_config_to_string());
    REQUIRE_FALSE(expected.xml().empty());

    const auto text = b.send("GET", "/qx4100/backup", "", "");
    CHECK(text.head().find("Content-Type: text/plain\r\n") != std::string::npos);
    CHECK(text.body() == expected.DebugString());
    CHECK(b.send("GET", "/qx4100/backup", "Accept: application/json\r\n", "").body() ==
          writeJsonObject(std::make_shared<qx4100::Backup>(expected)));
    CHECK(status_of(b.send("GET", "/qx4100/backup", "Accept: text/html\r\n", "")) ==
          "HTTP/1.1 415");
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
    CHECK(status_of(b.send("PUT", "/qx4100/backup", "Content-Type: application/json\r\n",
                           writeJsonObject(std::make_shared<qx4100::Backup>(record)))) ==
          "HTTP/1.1 200");
    const auto settings = b.store->get();
    CHECK(settings->uuid() == uuid);
    CHECK(settings->serial_port().empty());
    CHECK_FALSE(settings->enabled());
}
