/*
 * Builds a temporary configuration tree, loads the accepted fixture document into a cache, and
 * mounts the reboot and test-pattern routes on a test HTTP server that the tests drive with
 * hand-built HTTP requests. Pages owns everything a test touches: the cache that the routes read
 * and change, and a change notifier whose flag take() reads and clears under its mutex. The tests
 * check status lines, headers and bodies, content negotiation, and that a refused or failed POST
 * changes neither the stored configuration nor the notifier flag.
 */
#include <core/app_config.h>
#include <core/cache.h>
#include <model/config/config.h>
#include <model/config/input.h>
#include <routes/page.h>
#include <routes/pages_route.h>
#include <sys/stat.h>

#include <catch.hpp>
#include <fstream>
#include <iterator>

#include "fixtures/http_server.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"

namespace {

// The directory comes from QX_SOURCE_DIR, and REQUIRE stops the test when it is unset; the
// istreambuf_iterator pair copies the whole file, whitespace included.
std::string accepted() {
    const char* source = std::getenv("QX_SOURCE_DIR");
    REQUIRE(source != nullptr);
    std::ifstream in(std::string(source) + "/tests/fixtures/config/accepted.xml");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Pages {
    fixtures::TempDir dir;
    service_files files;
    std::shared_ptr<app_config> store;
    std::shared_ptr<cache> documents;
    std::shared_ptr<ChangeNotifier> notifier = std::make_shared<ChangeNotifier>();
    fixtures::HttpServer server;

    // The default argument reads the fixture again for every Pages, and a test can pass an edited
    // document instead. mkdir returns 0 only when etc did not exist yet, so each Pages needs its
    // own fresh TempDir. The document must parse before the routes are added.
    explicit Pages(const std::string& document = accepted()) {
        REQUIRE(::mkdir((dir / "etc").c_str(), 0755) == 0);
        files.settings = dir / "etc/qx4100.conf";
        files.config = dir / "etc/config.xml";
        files.service_definition = dir / "service_definition.pb.bin";
        files.serial_number = dir / "serial";
        store = build_app_config(files);
        documents = buildCache(store, files);
        REQUIRE(documents->parse_config_from_string(document));
        server.add("/qx4100/reboot", buildRebootRoute(store, documents));
        server.add("/qx4100/test", buildTestRoute(store, notifier, documents));
    }
    // Reading and resetting under one lock means each call reports only what was signalled since
    // the previous take.
    bool take() {
        std::lock_guard<std::mutex> lock(notifier->mutex);
        const bool changed = notifier->changed;
        notifier->changed = false;
        return changed;
    }
    // Each header passed in must end with CRLF. Content-Length is always appended from the body
    // size, so an empty body sends "Content-Length: 0". No Host header is sent.
    fixtures::RawReply send(const std::string& method, const std::string& path,
                            const std::string& headers, const std::string& body) {
        return fixtures::raw_exchange(
            server.port(), method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Returns a copy of the first input's TestPatterns from the config held right now; REQUIRE
    // fails the test when there is no config or Inputs[0] is null.
    VpCfg::CTestPatterns patterns() {
        const auto config = documents->get_config();
        REQUIRE(config);
        const auto* input = config->Inputs[0];
        REQUIRE(input);
        return input->TestPatterns;
    }
};

// Twelve bytes cover the version and the code, e.g. "HTTP/1.1 200 OK" gives "HTTP/1.1 200".
std::string status_of(const fixtures::RawReply& reply) { return reply.bytes.substr(0, 12); }

// The trailing CRLF lets it be passed straight as the headers argument of send.
const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";

}  // namespace

TEST_CASE("Reboot and test pages") {
    Pages p;
    // Both pages answer under several paths, including the capitalised .html names. Asking for
    // JSON gives 415 and PUT gives 405.
    for (const char* path : {"/qx4100/test", "/qx4100/Test.html", "/qx4100/reboot.html"}) {
        CAPTURE(path);
        const auto page = p.send("GET", path, "", "");
        CHECK(page.head().find("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                               "Cache-Control: no-cache, no-store\r\nContent-Length: ") == 0);
        CHECK(page.head().find("ETag") == std::string::npos);
        CHECK(page.body().find("<form class=\"") != std::string::npos);
        CHECK(status_of(p.send("GET", path, "Accept: application/json\r\n", "")) == "HTTP/1.1 415");
        CHECK(status_of(p.send("PUT", path, "", "")) == "HTTP/1.1 405");
    }

    // A non-form content type is refused and must leave the reboot flag clear. A form-encoded POST
    // requests the reboot even with an empty body.
    const auto refused = p.send("POST", "/qx4100/reboot", "Content-Type: text/plain\r\n", "");
    CHECK(refused.body() == *build_html("Failed to Reboot Target",
                                        "Bad request<br><a href=\"reboot.html\">Return</a>"));
    CHECK_FALSE(p.documents->reboot_requested());
    const auto rebooted = p.send("POST", "/qx4100/reboot", form, "");
    CHECK(rebooted.body() ==
          *build_html("Reboot Successful", "<a href=\"reboot.html\">Return</a>"));
    CHECK(p.documents->reboot_requested());

    const auto ok = *build_html("Test Successful", "<a href=\"Test.html\">Return</a>");
    struct Row {
        std::string headers;
        std::string body;
        int code;
        bool enabled;
        std::string pattern;
    };
    // The rows run in order on one Pages. The text/plain row expects the pattern set by the row
    // before it, which shows that a rejected POST keeps the old value. An empty form disables
    // patterns and sets "none". %26 decodes to &, + to a space, and %3C and %3E to angle brackets.
    const Row rows[] = {
        {form, "pattern=all_on", 200, true, "all_on"},
        {form, "", 200, false, "none"},
        {"Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n",
         "pattern=AT%26T+%3Cx%3E", 200, true, "AT&T <x>"},
        {"Content-Type: text/plain\r\n", "pattern=cycle", 400, true, "AT&T <x>"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.body);
        const auto reply = p.send("POST", "/qx4100/test", row.headers, row.body);
        CHECK(status_of(reply) == "HTTP/1.1 " + std::to_string(row.code));
        if (row.code == 200) CHECK(reply.body() == ok);
        CHECK(p.take() == (row.code == 200));
        const auto patterns = p.patterns();
        CHECK(patterns.Enabled == row.enabled);
        CHECK(patterns.Pattern == row.pattern);
    }
    // The saved XML escapes &, < and > in the pattern.
    CHECK(p.documents->save_config_to_string().find("<Pattern>AT&amp;T &lt;x&gt;</Pattern>") !=
          std::string::npos);
}

TEST_CASE("A test pattern needs a player input 0") {
    std::string document = accepted();
    // The replaced text is 21 characters: the 9 of xsi:type=, two quotes and the 10 letters of
    // PlayerType. Only the first occurrence is changed.
    const auto at = document.find("xsi:type=\"PlayerType\"");
    REQUIRE(at != std::string::npos);
    document.replace(at, 21, "xsi:type=\"AnalogType\"");
    Pages p(document);
    const std::string before = p.documents->save_config_to_string();
    // With the first input no longer a player, the route answers 500, and both the saved document
    // and the notifier flag are unchanged.
    CHECK(status_of(p.send("POST", "/qx4100/test", form, "pattern=all_on")) == "HTTP/1.1 500");
    CHECK(p.documents->save_config_to_string() == before);
    CHECK_FALSE(p.take());
}
