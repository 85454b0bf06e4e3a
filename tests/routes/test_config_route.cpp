/*
 * Exercises the settings route at /qx4100/config against a real server and a settings store backed
 * by files in a temporary directory. Settings builds the store from service_files paths, resets it
 * to start_record and wires the route to the store and a ChangeNotifier. Each table row resets
 * first, sends one raw request, then checks that the stored record, the settings file parsed back
 * from disk and the notifier's changed flag all agree with the expected outcome. Form POSTs, PUTs
 * in JSON, protobuf and text form, the GET forms with their ETags and 304s, racing If-Match PUTs
 * and an unwritable settings file are covered.
 */
#include <core/app_config.h>
#include <google/protobuf/util/message_differencer.h>
#include <routes/config_route.h>
#include <routes/http_context.h>
#include <routes/page.h>
#include <sys/stat.h>

#include <catch.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "fixtures/http_server.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"

namespace {

using Config = qx4100::Config;

// The record each row starts from; every field differs from the form defaults below, so a field
// that fell back to its default always shows in the comparison.
Config start_record() {
    Config c;
    c.set_rev(1);
    c.set_enabled(true);
    c.set_serial_port("/dev/ttyS0");
    c.set_timeout_milliseconds(1000);
    c.set_retries(3);
    c.set_uuid("uuid-1");
    c.set_xml_cfg_modified("2026-12-01T10:00:00Z");
    c.set_min_brightness(10);
    c.set_max_brightness(90);
    c.set_monochrome_color(Config::Green);
    c.set_allow_flashing(true);
    c.set_allow_scrolling(true);
    c.set_baud_rate(9600);
    return c;
}

// Records are compared through their one-line text form, so a failed CHECK prints both records
// readably.
std::string text_of(const Config& c) { return c.ShortDebugString(); }

// Members are destroyed in reverse order: the server first, then the notifier and the store, and
// the temporary directory last.
struct Settings {
    fixtures::TempDir dir;
    service_files files;
    std::shared_ptr<app_config> store;
    std::shared_ptr<ChangeNotifier> notifier = std::make_shared<ChangeNotifier>();
    fixtures::HttpServer server;

    Settings() {
        // The settings file lives in etc/ under the temporary directory, which is created before
        // the store is built from these paths.
        REQUIRE(::mkdir((dir / "etc").c_str(), 0755) == 0);
        files.settings = dir / "etc/qx4100.conf";
        files.config = dir / "config.xml";
        files.service_definition = dir / "service_definition.pb.bin";
        files.serial_number = dir / "serial";
        store = build_app_config(files);
        // Every fixture starts from start_record with the change flag cleared.
        reset();
        server.add("/qx4100/config", buildConfigRoute(store, notifier, nullptr));
    }

    void reset() {
        // Storing must succeed, or the test stops here.
        REQUIRE(store->set(std::make_shared<Config>(start_record())));
        // Storing start_record may raise the change flag; clearing it leaves only the row's own
        // effect to be seen.
        take();
    }
    // Reads and clears the flag under the notifier's own mutex, so each raised flag is reported by
    // exactly one take.
    bool take() {
        std::lock_guard<std::mutex> lock(notifier->mutex);
        const bool changed = notifier->changed;
        notifier->changed = false;
        return changed;
    }
    // The settings file as it is on disk.
    Config on_disk() const {
        // The file holds the record in protobuf binary form; it is read whole in binary mode, and
        // a file that does not parse fails the test.
        std::ifstream in(files.settings, std::ios::binary);
        Config c;
        REQUIRE(c.ParseFromString(std::string(std::istreambuf_iterator<char>(in), {})));
        return c;
    }
    fixtures::RawReply send(const std::string& method, const std::string& path,
                            const std::string& headers, const std::string& body) {
        // Builds the request by hand with a Host header and a Content-Length from the body's size,
        // e.g. 10 for "enabled=on".
        return fixtures::raw_exchange(
            server.port(), method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + headers +
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                               body);
    }
    // The ETag the route is expected to send: calc_hash of the stored record, so it changes
    // whenever the record does.
    std::string tag() const { return calc_hash(*store->get()); }
};

// "HTTP/1.1 " and the three-digit code.
std::string status_of(const fixtures::RawReply& reply) { return reply.bytes.substr(0, 12); }

const std::string form_header = "Content-Type: application/x-www-form-urlencoded\r\n";

}  // namespace

TEST_CASE("Settings form posts") {
    Settings s;
    const auto saved = *build_html("Saved Successfully", "<a href=\"config.html\">Return</a>");
    const auto failed = *build_html("Failed to Save Configuration",
                                    "Bad request<br><a href=\"config.html\">Return</a>");
    struct Row {
        std::string headers;
        std::string body;
        int code;
        std::function<void(Config&)> change;  // what the stored record gains; none: unchanged
    };
    // With enabled=on the form replaces every field: a field it leaves out falls back to these
    // defaults, as do timeout, retries and colour values it cannot read; more then sets what the
    // row did send.
    const auto defaults_but = [](std::function<void(Config&)> more) {
        return [more](Config& c) {
            c.set_serial_port("");
            c.set_timeout_milliseconds(3000);
            c.set_retries(2);
            c.set_min_brightness(20);
            c.set_max_brightness(80);
            c.set_monochrome_color(Config::Red);
            c.set_allow_flashing(false);
            c.set_allow_scrolling(false);
            c.set_baud_rate(115200);
            if (more) more(c);
        };
    };
    // Without enabled=on only enabled is cleared, and every other field, even one sent, keeps its
    // stored value.
    const Row rows[] = {
        {form_header, "", 200, [](Config& c) { c.set_enabled(false); }},
        {form_header, "serialPort=x&timeout=5", 200, [](Config& c) { c.set_enabled(false); }},
        {form_header, "enabled=on", 200, defaults_but(nullptr)},
        {form_header, "enabled=on&timeout=abc&retries=&color=purple&baud=9600&serialPort=S1", 200,
         defaults_but([](Config& c) {
             // An unreadable timeout, an empty retries and an unknown colour fall back to the
             // defaults instead of failing, while the readable serialPort and baud are kept.
             c.set_serial_port("S1");
             c.set_baud_rate(9600);
         })},
        // The brightness limits: numbers from 0 to 100, the minimum not above the maximum.
        {form_header, "enabled=on&min=x&max=y", 400, nullptr},
        {form_header, "enabled=on&min=10&max=", 400, nullptr},
        {form_header, "enabled=on&min=12abc&max=50", 400, nullptr},
        {form_header, "enabled=on&min=150&max=150", 400, nullptr},
        {form_header, "enabled=on&min=0&max=101", 400, nullptr},
        {form_header, "enabled=on&min=90", 400, nullptr},  // max missing: 80
        {form_header, "enabled=on&min=0&max=100", 200, defaults_but([](Config& c) {
             c.set_min_brightness(0);
             c.set_max_brightness(100);
         })},
        {form_header, "enabled=on&min=%2B7.9&max=%2008%20", 200, defaults_but([](Config& c) {
             // %2B7.9 decodes to "+7.9" and %2008%20 to " 08 ", which the route reads as 7 and 8;
             // trailing letters, as in 12abc above, are refused.
             c.set_min_brightness(7);
             c.set_max_brightness(8);
         })},
        {form_header, "enabled=on&serialPort=" + std::string(settings_text_cap, 'p'), 200,
         defaults_but([](Config& c) { c.set_serial_port(std::string(settings_text_cap, 'p')); })},
        {form_header, "enabled=on&serialPort=" + std::string(settings_text_cap + 1, 'p'), 400,
         nullptr},
        {form_header, "enabled=on&color=AMBER&flash=on&scroll=on&timeout=12ms", 200,
         defaults_but([](Config& c) {
             // AMBER selects Amber despite its case, and 12ms is read as its leading 12.
             c.set_monochrome_color(Config::Amber);
             c.set_allow_flashing(true);
             c.set_allow_scrolling(true);
             c.set_timeout_milliseconds(12);
         })},
        {form_header, "enabled=on&min=90&max=10", 400, nullptr},
        {form_header, "enabled=on&retries=-1", 400, nullptr},
        {form_header, "enabled=on&timeout=60001", 400, nullptr},
        {form_header, "enabled=on&baud=-5", 400, nullptr},
        {form_header, "enabled=on&baud=115201", 400, nullptr},
        {form_header, "enabled=on&min=-1", 400, nullptr},
        {form_header, "enabled=on&serialPort=%FF", 400, nullptr},
        {form_header, "enabled=on&retries=5&timeout=60000&baud=0&min=0&max=0", 200,
         defaults_but([](Config& c) {
             // The edges accepted: retries 5, timeout 60000, baud 0 and both brightness limits 0;
             // the rows above show timeout 60001, baud 115201 and negative values refused.
             c.set_retries(5);
             c.set_timeout_milliseconds(60000);
             c.set_baud_rate(0);
             c.set_min_brightness(0);
             c.set_max_brightness(0);
         })},
        {"Content-Type: application/x-www-form-urlencoded;charset=UTF-8\r\n",
         "enabled=on&serialPort=%2Fdev%2FttyUSB0", 200,
         defaults_but([](Config& c) { c.set_serial_port("/dev/ttyUSB0"); })},
        {"Content-Type: text/plain\r\n", "enabled=on", 400, nullptr},
        {"", "enabled=on", 400, nullptr},
    };
    // Each row starts from a freshly reset record, so the rows do not depend on each other.
    for (const auto& row : rows) {
        CAPTURE(row.headers);
        CAPTURE(row.body);
        s.reset();
        const auto reply = s.send("POST", "/qx4100/config.html", row.headers, row.body);
        Config expected = start_record();
        if (row.change) row.change(expected);
        // Memory and disk must both match the expectation, so a refused post writes neither.
        CHECK(text_of(*s.store->get()) == text_of(expected));
        CHECK(text_of(s.on_disk()) == text_of(expected));
        // The change flag is raised for a 200 and never for a refusal.
        CHECK(s.take() == (row.code == 200));
        // Success and failure each answer with one fixed page, whatever the row sent.
        CHECK(reply.body() == (row.code == 200 ? saved : failed));
        CHECK(status_of(reply) == "HTTP/1.1 " + std::to_string(row.code));
    }
}

TEST_CASE("Settings in every form, with tags and 304s") {
    Settings s;
    // Taken before any request; GETs leave the record alone, so the tag stays current for the
    // whole test.
    const std::string tag = s.tag();
    const auto form = s.send("GET", "/qx4100/config", "", "");
    // The HTML form carries the tag unquoted in ETag and forbids caching.
    CHECK(form.head().find("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Cache-Control: no-cache, no-store\r\nETag: " +
                           tag + "\r\nContent-Length: ") == 0);
    CHECK(form.body().find("<form class=\"config\" method=\"post\">") != std::string::npos);
    // The page holds the empty form only; the stored serial port does not appear in it.
    CHECK(form.body().find("/dev/ttyS0") == std::string::npos);  // no stored value in the page

    // A quoted If-None-Match with the current tag gets a bodiless 304 that repeats the tag and
    // closes the connection.
    CHECK(s.send("GET", "/qx4100/config.html", "If-None-Match: \"" + tag + "\"\r\n", "").bytes ==
          "HTTP/1.1 304 Not Modified\r\nCache-Control: no-cache, no-store\r\nETag: " + tag +
              "\r\nConnection: close\r\n\r\n");
    // JSON is chosen either by the Accept header or by the .json ending, and both give
    // writeJsonObject's text for the stored record.
    const auto json = s.send("GET", "/qx4100/config", "Accept: application/json\r\n", "");
    CHECK(json.body() == writeJsonObject(s.store->get()));
    CHECK(s.send("GET", "/qx4100/config.json", "", "").body() == json.body());
    // The .bin form is the serialized record, sent with the file name config.pb.bin.
    const auto bin = s.send("GET", "/qx4100/config.bin", "", "");
    CHECK(bin.head().find("filename=\"config.pb.bin\"") != std::string::npos);
    CHECK(bin.body() == s.store->get()->SerializeAsString());
    CHECK(s.send("GET", "/qx4100/config.txt", "", "").body() == s.store->get()->DebugString());
    // For .bin an unquoted tag also matches; this 304 puts ETag before Cache-Control and sends
    // no-store only.
    CHECK(s.send("GET", "/qx4100/config.bin", "If-None-Match: " + tag + "\r\n", "").bytes ==
          "HTTP/1.1 304 Not Modified\r\nETag: " + tag +
              "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");

    // HEAD is not served: the 405 lists the three methods allowed and has no body.
    const auto head = s.send("HEAD", "/qx4100/config", "", "");
    CHECK(status_of(head) == "HTTP/1.1 405");
    CHECK(head.head().find("Allow: GET, POST, PUT\r\n") != std::string::npos);
    CHECK(head.body().empty());
    CHECK(status_of(s.send("DELETE", "/qx4100/config", "", "")) == "HTTP/1.1 405");
}

TEST_CASE("Settings PUT") {
    Settings s;
    // Only three fields are set; the rest stay at their zero values, so storing this record shows
    // that a PUT replaces the whole record rather than merging.
    Config wire_record;
    wire_record.set_serial_port("/dev/ttyS7");
    wire_record.set_retries(1);
    wire_record.set_uuid("uuid-2");
    struct Row {
        std::string headers;
        std::string body;
        int code;
        std::function<Config()> expected;  // none: unchanged
    };
    // Expected records start empty, not from start_record, since a PUT replaces everything; only
    // the fields the body sets are added.
    const auto only = [](std::function<void(Config&)> set) {
        return [set]() {
            Config c;
            set(c);
            c.set_uuid("uuid-1");  // a record without an id keeps the device's
            return c;
        };
    };
    // The JSON type with a charset parameter, used by most rows.
    const std::string json = "Content-Type: application/json; charset=utf-8\r\n";
    // The tag of start_record; every row resets to it, so the tag is current for each If-Match
    // row.
    const std::string tag = s.tag();
    // Content-Type matches in any case of header name and value. An unknown JSON field is skipped,
    // but an unknown text-format field is refused; empty protobuf or text bodies are refused.
    // Retries above 5, timeout above 60000, negative values, min above max, limits above 100,
    // unreadable limits and text fields longer than settings_text_cap all give 400. If-Match with
    // another or a weak tag gives 412; *, the quoted tag, the tag within a list, or an empty value
    // all store.
    const Row rows[] = {
        {json, R"({"enabled":true,"serialPort":"/dev/ttyS5","bogus":1})", 200, only([](Config& c) {
             c.set_enabled(true);
             c.set_serial_port("/dev/ttyS5");
         })},
        {"Content-Type: application/x-protobuf\r\n", wire_record.SerializeAsString(), 200,
         [wire_record] { return wire_record; }},
        {"Content-Type: Application/X-Protobuf\r\n", wire_record.SerializeAsString(), 200,
         [wire_record] { return wire_record; }},
        {"content-type: text/plain; charset=utf-8\r\n", "serial_port: \"x\"\nretries: 4\n", 200,
         only([](Config& c) {
             c.set_serial_port("x");
             c.set_retries(4);
         })},
        {"Content-Type: application/xml\r\n", "<x/>", 400, nullptr},
        {"", R"({"enabled":true})", 400, nullptr},
        {"Content-Type: application/x-protobuf\r\n", "", 400, nullptr},
        {"Content-Type: text/plain\r\n", "", 400, nullptr},
        {json, "{not json", 400, nullptr},
        {"Content-Type: text/plain\r\n", "no_such_field: 1\n", 400, nullptr},
        {"Content-Type: text/plain\r\n", "serial_port: \"\\377\"\n", 400, nullptr},
        {json, R"({"retries":6})", 400, nullptr},
        {json, R"({"timeoutMilliseconds":60001})", 400, nullptr},
        {json, R"({"baudRate":-1})", 400, nullptr},
        {json, R"({"retries":-1})", 400, nullptr},
        {json, R"({"minBrightness":90,"maxBrightness":10})", 400, nullptr},
        {json, R"({"minBrightness":150,"maxBrightness":150})", 400, nullptr},
        {json, R"({"maxBrightness":101})", 400, nullptr},
        {json, R"({"minBrightness":"abc","maxBrightness":50})", 400, nullptr},
        {"Content-Type: text/plain\r\n", "min_brightness: 4294967295\nmax_brightness: 4294967295\n",
         400, nullptr},
        {json, R"({"minBrightness":0,"maxBrightness":100})", 200,
         only([](Config& c) { c.set_max_brightness(100); })},
        {json, R"({"serialPort":")" + std::string(settings_text_cap, 's') + R"("})", 200,
         only([](Config& c) { c.set_serial_port(std::string(settings_text_cap, 's')); })},
        {json, R"({"serialPort":")" + std::string(settings_text_cap + 1, 's') + R"("})", 400,
         nullptr},
        {json, R"({"uuid":")" + std::string(settings_text_cap + 1, 'u') + R"("})", 400, nullptr},
        {json, R"({"xmlCfgModified":")" + std::string(settings_text_cap + 1, 't') + R"("})", 400,
         nullptr},
        {json + "If-Match: 1B2M2Y8AsgTpgAmY7PhCfg==\r\n", R"({"retries":1})", 412, nullptr},
        {json + "If-Match: W/\"" + tag + "\"\r\n", R"({"retries":1})", 412, nullptr},
        {json + "If-Match: *\r\n", R"({"retries":1})", 200,
         only([](Config& c) { c.set_retries(1); })},
        {json + "If-Match: \"" + tag + "\"\r\n", R"({"retries":1})", 200,
         only([](Config& c) { c.set_retries(1); })},
        {json + "if-match: \"x\", " + tag + "\r\n", R"({"retries":1})", 200,
         only([](Config& c) { c.set_retries(1); })},
        {json + "If-Match: \r\n", R"({"retries":1})", 200,
         only([](Config& c) { c.set_retries(1); })},
    };
    for (const auto& row : rows) {
        CAPTURE(row.headers);
        CAPTURE(row.body);
        s.reset();
        const auto reply = s.send("PUT", "/qx4100/config", row.headers, row.body);
        CHECK(status_of(reply) == "HTTP/1.1 " + std::to_string(row.code));
        // A 200 stores, writes the file and raises the flag; any other status does none of the
        // three.
        const Config expected = row.expected ? row.expected() : start_record();
        CHECK(text_of(*s.store->get()) == text_of(expected));
        CHECK(text_of(s.on_disk()) == text_of(expected));
        CHECK(s.take() == (row.code == 200));
    }

    // The announced length is over the route's cap: the 413 comes back without a byte of the body
    // sent, and the file keeps start_record.
    SECTION("a body above the cap is refused before it is read") {
        s.reset();
        fixtures::RawConnection client(s.server.port());
        REQUIRE(
            client.send("PUT /qx4100/config HTTP/1.1\r\nContent-Type: text/plain\r\n"
                        "Content-Length: 5000000\r\n\r\n"));
        CHECK(status_of(client.read_reply()) == "HTTP/1.1 413");
        CHECK(text_of(s.on_disk()) == text_of(start_record()));
    }
}

TEST_CASE("Of concurrent PUTs holding one tag exactly one stores") {
    Settings s;
    // Every client sends the same If-Match, the tag of the record all of them found.
    const std::string request_head =
        "PUT /qx4100/config HTTP/1.1\r\nContent-Type: "
        "application/json\r\nIf-Match: " +
        s.tag() + "\r\n";
    // Each thread writes only its own slot, and the joins below come before any slot is read.
    std::vector<std::string> statuses(8);
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            // i % 5 + 1 runs from 1 to 5, all valid retries; e.g. i = 7 gives 3.
            const std::string body = "{\"retries\":" + std::to_string(i % 5 + 1) + "}";
            statuses[i] = status_of(fixtures::raw_exchange(
                s.server.port(), request_head + "Content-Length: " + std::to_string(body.size()) +
                                     "\r\n\r\n" + body));
        });
    for (auto& t : clients) t.join();
    // Once one PUT stores, the record and so its tag change, since the stored record is replaced
    // whole; the other seven no longer match and get 412.
    CHECK(std::count(statuses.begin(), statuses.end(), "HTTP/1.1 200") == 1);
    CHECK(std::count(statuses.begin(), statuses.end(), "HTTP/1.1 412") == 7);
}

TEST_CASE("A settings file that cannot be written answers 500 and changes nothing") {
    Settings s;
    // Even root cannot create a file under a regular file.
    const std::string etc = s.dir / "etc";
    // Replaces the etc folder with a regular file of the same name, so the settings file can no
    // longer be created under it.
    REQUIRE(std::remove(s.files.settings.c_str()) == 0);
    REQUIRE(::rmdir(etc.c_str()) == 0);
    std::ofstream(etc) << "not a folder";
    // Both the PUT and the form POST fail to save and answer 500, and neither the record in memory
    // nor the change flag moves.
    CHECK(status_of(s.send("PUT", "/qx4100/config", "Content-Type: application/json\r\n",
                           R"({"retries":1})")) == "HTTP/1.1 500");
    CHECK(status_of(s.send("POST", "/qx4100/config", form_header, "")) == "HTTP/1.1 500");
    CHECK(text_of(*s.store->get()) == text_of(start_record()));
    CHECK_FALSE(s.take());
    // The store saves once more when it goes; let it find its folder again.
    REQUIRE(std::remove(etc.c_str()) == 0);
    REQUIRE(::mkdir(etc.c_str(), 0755) == 0);
}
