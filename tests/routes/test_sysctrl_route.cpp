/*
 * Exercises the system-control HTTP route end to end over raw sockets. The SysCtrl fixture lays
 * out service files in a temporary directory, builds the settings store and a document cache
 * loaded from the accepted.xml fixture, and mounts the route on a test server. The route is handed
 * the shared change notifier and a lambda that reads the serving flag. Each test sends literal
 * HTTP requests and checks the status line, the Allow header and, after refused requests, that the
 * document, the settings and the notifier's changed flag are all untouched. The later cases run
 * requests from several threads against a flipping serving flag and against a concurrent settings
 * POST.
 */
#include <core/app_config.h>
#include <core/cache.h>
#include <model/config/config.h>
#include <model/config/output.h>
#include <routes/config_route.h>
#include <routes/http_context.h>
#include <routes/page.h>
#include <routes/sysctrl_route.h>
#include <sys/stat.h>

#include <atomic>
#include <catch.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "fixtures/http_server.h"
#include "fixtures/log_capture.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fails the running test through REQUIRE when QX_SOURCE_DIR is unset, since fixtures are located
// relative to the source tree.
std::string fixture(const std::string& name) {
    const char* source = std::getenv("QX_SOURCE_DIR");
    REQUIRE(source != nullptr);
    return read_file(std::string(source) + "/tests/fixtures/config/" + name);
}

// Members are built in declaration order, so the paths exist before the store and cache read them.
// The server is declared last, so it is destroyed first, before the objects its route captured.
struct SysCtrl {
    fixtures::TempDir dir;
    service_files files;
    std::shared_ptr<app_config> store;
    std::shared_ptr<cache> documents;
    // Shared with the route, which raises changed on every accepted write; take() reads and clears
    // it.
    std::shared_ptr<ChangeNotifier> notifier = std::make_shared<ChangeNotifier>();
    // Held through a shared_ptr so the route's lambda can own a copy; tests flip it to open or
    // close the serving gate.
    std::shared_ptr<std::atomic<bool>> serving = std::make_shared<std::atomic<bool>>(true);
    fixtures::HttpServer server;

    // The etc directory must exist before the settings and config paths inside it are used.
    SysCtrl() {
        REQUIRE(::mkdir((dir / "etc").c_str(), 0755) == 0);
        files.settings = dir / "etc/qx4100.conf";
        files.config = dir / "etc/config.xml";
        files.service_definition = dir / "service_definition.pb.bin";
        files.serial_number = dir / "serial";
        store = build_app_config(files);
        documents = buildCache(store, files);
        // The cache must hold a valid document before any GET, since the configuration resource
        // returns its serialized form.
        REQUIRE(documents->parse_config_from_string(fixture("accepted.xml")));
        auto flag = serving;
        server.add("/orvanta/syscontrol/1.0",
                   buildSysCtrlRoute(documents, notifier, [flag] { return flag->load(); }));
        // Clears any change raised while the fixture was being built, so every test starts with
        // changed false.
        take();
    }
    // Reads and resets the flag under the notifier's mutex, so one notification is counted once:
    // true means at least one change since the last call.
    bool take() {
        std::lock_guard<std::mutex> lock(notifier->mutex);
        const bool changed = notifier->changed;
        notifier->changed = false;
        return changed;
    }
    // Each entry in headers must end in CRLF. Content-Length is always sent, so an empty body goes
    // out as Content-Length: 0.
    fixtures::RawReply send(const std::string& method, const std::string& path,
                            const std::string& headers = "", const std::string& body = "") {
        return fixtures::raw_exchange(
            server.port(), method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
};

// The first 12 bytes are exactly "HTTP/1.1 NNN", the status code without its reason phrase.
std::string status_of(const fixtures::RawReply& reply) { return reply.bytes.substr(0, 12); }

const std::string api = "/orvanta/syscontrol/1.0/";

}  // namespace

TEST_CASE("System-control resources, methods and the serving gate") {
    fixtures::LogCapture log;
    SysCtrl s;
    // Pins the list length, so the Content-Length written in the expected reply below stays
    // correct.
    REQUIRE(std::strlen(test_pattern_list) == 188);
    CHECK(s.send("GET", api + "testpatternlist").bytes ==
          std::string("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 188\r\n"
                      "Connection: close\r\n\r\n") +
              test_pattern_list);
    CHECK(s.send("GET", api + "configuration").body() == s.documents->save_config_to_string());

    struct Row {
        std::string method;
        std::string path;
        int code;
        std::string allow;
    };
    // Known resources reached with the wrong method give 405 with an Allow list of the methods
    // they take. Case changes, a trailing slash, output 1, a doubled prefix and a missing slash
    // after the version all give 404, and 404 replies carry no Allow header.
    const Row rows[] = {
        {"GET", api + "status", 404, ""},  // no status document yet
        {"GET", api + "reboot", 405, "POST"},
        {"PUT", api + "status", 405, "GET"},
        {"POST", api + "configuration", 405, "GET, PUT"},
        {"DELETE", api + "configuration", 405, "GET, PUT"},
        {"GET", api + "configuration/output/0/dimming", 405, "PUT"},
        {"POST", api + "Reboot", 404, ""},
        {"GET", api + "configuration/", 404, ""},
        {"GET", api + "configuration/output/1/dimming", 404, ""},
        {"GET", "/ORVANTA/syscontrol/1.0/orvanta/syscontrol/1.0/status", 404, ""},
        {"GET", "/orvanta/syscontrol/1.0status", 404, ""},
        {"GET", "/Orvanta/SysControl/1.0/testpatternlist", 404, ""},
    };
    for (const auto& row : rows) {
        CAPTURE(row.method);
        CAPTURE(row.path);
        const auto reply = s.send(row.method, row.path);
        CHECK(status_of(reply) == "HTTP/1.1 " + std::to_string(row.code));
        // The Allow header must appear exactly when the row names one, so a stray Allow on a 404
        // fails as well.
        CHECK((reply.head().find("Allow: " + row.allow + "\r\n") != std::string::npos) ==
              !row.allow.empty());
    }
    // Only a POST to reboot raises the request. The 405 GET in the table above must not have
    // raised it.
    CHECK_FALSE(s.documents->reboot_requested());
    CHECK(status_of(s.send("POST", api + "reboot")) == "HTTP/1.1 200");
    CHECK(s.documents->reboot_requested());

    // With the gate closed, a resource that exists answers 404; reopening it restores 200 without
    // rebuilding the route.
    s.serving->store(false);
    CHECK(status_of(s.send("GET", api + "testpatternlist")) == "HTTP/1.1 404");
    s.serving->store(true);
    CHECK(status_of(s.send("GET", api + "testpatternlist")) == "HTTP/1.1 200");

    log.lines();  // the Verbose lines carry the path with control characters escaped
    // The escaped CR LF reaches the path decoded, and the log must show it re-escaped as the
    // literal characters backslash-r backslash-n.
    s.send("GET", "/orvanta/syscontrol/1.0/x%0d%0ay");
    CHECK(log.count(ostra::TraceLevel::Verbose,
                    "get /orvanta/syscontrol/1.0/x\\r\\ny => Not Found") == 1);
}

TEST_CASE("Configuration PUT by entity tag, refused documents change nothing") {
    SysCtrl s;
    const std::string current = s.send("GET", api + "configuration").body();
    // The entity tag is the hash of the exact body the GET returned, so it matches only while the
    // document is unchanged.
    const std::string tag = calc_hash(current);
    const std::string accepted = fixture("accepted.xml");
    std::string doctype = accepted;
    // Inserts an external entity declaration right after the XML declaration; any DOCTYPE is
    // refused with 400.
    doctype.insert(doctype.find("?>") + 2,
                   "<!DOCTYPE Config [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>");
    struct Row {
        const char* name;
        std::string headers;
        std::string body;
        int code;
    };
    // A stale tag or a weak W/ tag, even one naming the current hash, gives 412. Bodies that are
    // malformed, truncated, empty or fail validation give 400.
    const Row rows[] = {
        {"stale tag", "If-Match: 1B2M2Y8AsgTpgAmY7PhCfg==\r\n", accepted, 412},
        {"weak tag", "If-Match: W/\"" + tag + "\"\r\n", accepted, 412},
        {"wrong output", "", fixture("wrong_output.xml"), 400},
        {"wrong interface", "", fixture("wrong_interface.xml"), 400},
        {"no outputs", "", fixture("no_outputs.xml"), 400},
        {"not xml", "", "hello", 400},
        {"unterminated", "", accepted.substr(0, accepted.size() / 2), 400},
        {"doctype", "", doctype, 400},
        {"empty", "", "", 400},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        CHECK(status_of(s.send("PUT", api + "configuration", row.headers, row.body)) ==
              "HTTP/1.1 " + std::to_string(row.code));
        // A refused PUT must leave the serialized document byte-for-byte unchanged and raise no
        // notification.
        CHECK(s.documents->save_config_to_string() == current);
        CHECK_FALSE(s.take());
    }
    // The bare hash, the quoted hash, * and a missing If-Match are all accepted. Each PUT re-sends
    // the same document and still raises a notification.
    for (const std::string& if_match : {tag, "\"" + tag + "\"", std::string("*"), std::string()}) {
        CAPTURE(if_match);
        const std::string header = if_match.empty() ? "" : "If-Match: " + if_match + "\r\n";
        CHECK(status_of(s.send("PUT", api + "configuration", header, accepted)) == "HTTP/1.1 200");
        CHECK(s.take());
    }
    const auto chunked = fixtures::raw_exchange(
        s.server.port(),
        "PUT " + api + "configuration HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + [&] {
            char size[16];
            // Chunk sizes are hexadecimal: a body of 300 bytes is announced as "12c", followed by
            // the zero-size chunk that ends the body.
            std::snprintf(size, sizeof size, "%zx", accepted.size());
            return std::string(size) + "\r\n" + accepted + "\r\n0\r\n\r\n";
        }());
    CHECK(status_of(chunked) == "HTTP/1.1 200");
}

TEST_CASE("Dimming PUT changes only the levels it names") {
    SysCtrl s;
    const auto before = s.documents->get_config();
    const auto* output = dynamic_cast<VpCfg::CQuessar6Output*>(before->Outputs[0]);
    REQUIRE(output);
    // Copied by value so the later comparison uses the levels from before the PUT.
    const auto old = output->Dimming;
    // A partial body naming only MinLevel must change that level alone. The new minimum must also
    // reach the settings store's min_brightness.
    CHECK(status_of(s.send("PUT", api + "configuration/output/0/dimming", "",
                           "<Dimming><MinLevel>30</MinLevel></Dimming>")) == "HTTP/1.1 200");
    CHECK(s.take());
    const auto after = s.documents->get_config();
    const auto& dimming = dynamic_cast<VpCfg::CQuessar6Output*>(after->Outputs[0])->Dimming;
    CHECK(dimming.MinLevel == Approx(30));
    CHECK(dimming.MaxLevel == Approx(old.MaxLevel));
    CHECK(dimming.ManualLevel == Approx(old.ManualLevel));
    CHECK(dimming.Mode == old.Mode);
    CHECK(s.store->get()->min_brightness() == 30);

    // Snapshots of both the document and the settings, so each refused body below can be checked
    // against them.
    const std::string current = s.documents->save_config_to_string();
    const std::string settings = s.store->get()->SerializeAsString();
    // Limits outside the brightness rule (numbers from 0 to 100, the minimum not above the
    // maximum; the maximum here is the settings' 90) are the body's fault as well.
    for (const char* body : {"<Dimming><MinLevel>", "", "<!DOCTYPE d><Dimming/>",
                             "<Dimming><MinLevel>150</MinLevel></Dimming>",
                             "<Dimming><MinLevel>abc</MinLevel></Dimming>",
                             "<Dimming><MinLevel>-1</MinLevel></Dimming>",
                             "<Dimming><MaxLevel>20</MaxLevel></Dimming>",
                             "<Dimming><MaxLevel>100.5</MaxLevel><MinLevel>0</MinLevel></Dimming>",
                             "<Dimming><MinLevel>95</MinLevel></Dimming>"}) {
        CAPTURE(body);
        CHECK(status_of(s.send("PUT", api + "configuration/output/0/dimming", "", body)) ==
              "HTTP/1.1 400");
        CHECK(s.documents->save_config_to_string() == current);
        CHECK(s.store->get()->SerializeAsString() == settings);
        CHECK_FALSE(s.take());
    }
    // The full range 0 to 100 is accepted, and both bounds reach the settings store.
    CHECK(status_of(s.send("PUT", api + "configuration/output/0/dimming", "",
                           "<Dimming><MinLevel>0</MinLevel><MaxLevel>100</MaxLevel></Dimming>")) ==
          "HTTP/1.1 200");
    CHECK(s.store->get()->min_brightness() == 0);
    CHECK(s.store->get()->max_brightness() == 100);
}

TEST_CASE("The serving gate flips under load without errors, resets or stalls") {
    SysCtrl s;
    std::atomic<bool> stop{false};
    std::atomic<long> ok{0}, not_found{0}, other{0};
    std::vector<std::thread> clients;
    // Three clients loop until stopped. A reply counts only if it is 200 or 404 and the server
    // closed the connection cleanly; a reset, a timeout or any other status lands in other.
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([&] {
            while (!stop) {
                const auto reply = fixtures::raw_exchange(
                    s.server.port(), "GET " + api + "testpatternlist HTTP/1.1\r\n\r\n",
                    std::chrono::milliseconds(3000));
                const std::string status = reply.bytes.substr(0, 12);
                if (status == "HTTP/1.1 200" && reply.closed && !reply.reset)
                    ++ok;
                else if (status == "HTTP/1.1 404" && reply.closed && !reply.reset)
                    ++not_found;
                else
                    ++other;
            }
        });
    // Flips the gate 300 times about 1 ms apart. Both ok and not_found must be non-zero, which
    // shows the flips really interleaved with requests.
    for (int flip = 0; flip < 300; ++flip) {
        s.serving->store(flip % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (auto& t : clients) t.join();
    CHECK(other == 0);
    CHECK(ok > 0);
    CHECK(not_found > 0);
}

TEST_CASE("A settings POST racing a dimming PUT keeps both changes") {
    SysCtrl s;
    // Mounts the settings route on the same server, so both routes write to the same store
    // concurrently.
    s.server.add("/qx4100/config", buildConfigRoute(s.store, s.notifier, s.documents));
    for (int round = 0; round < 10; ++round) {
        CAPTURE(round);
        // Each round first sets enabled true, so the concurrent empty-form POST has a visible
        // effect: it leaves enabled false.
        auto settings = std::make_shared<qx4100::Config>(*s.store->get());
        settings->set_enabled(true);
        REQUIRE(s.store->set(settings));
        // A different level each round (21, 22, …), so a value left over from an earlier round
        // cannot pass the check.
        const std::string level = std::to_string(21 + round);
        std::thread post([&] {
            fixtures::raw_exchange(
                s.server.port(),
                "POST /qx4100/config HTTP/1.1\r\nContent-Type: "
                "application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n");
        });
        const std::string body = "<Dimming><MinLevel>" + level + "</MinLevel></Dimming>";
        const auto put = s.send("PUT", api + "configuration/output/0/dimming", "", body);
        post.join();
        CHECK(status_of(put) == "HTTP/1.1 200");
        // Both writes must survive the race: the POST's enabled false and the PUT's minimum level.
        CHECK_FALSE(s.store->get()->enabled());
        CHECK(s.store->get()->min_brightness() == static_cast<unsigned>(21 + round));
    }
}
