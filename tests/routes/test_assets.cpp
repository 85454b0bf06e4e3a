/*
 * Drives the asset and licensing routes through a real HTTP server with raw requests, and compares
 * each reply byte for byte together with any Error lines it logs. ok and status_page build the
 * exact expected replies: a 200 with its type, an optional attachment header and length, or an
 * error page from build_html with its length and any extra headers. The first test serves a
 * temporary folder of chosen files to pin which names, extensions and methods get served, a 404 or
 * a 500. The second serves the folder made by the project's install script and checks it against
 * the source files.
 */
#include <routes/assets.h>
#include <routes/page.h>
#include <sys/stat.h>

#include <catch.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/http_server.h"
#include "fixtures/log_capture.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"

namespace {

void write(const std::string& path, const std::string& content) {
    // The temporary ofstream is flushed and closed at the end of the statement, before any request
    // reads the file.
    std::ofstream(path, std::ios::binary) << content;
}

std::string ok(const std::string& type, const std::string& disposition, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" +
           (disposition.empty()
                ? std::string()
                : "Content-Disposition: attachment; filename=\"" + disposition + "\"\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

std::string status_page(const std::string& status, const std::string& heading,
                        const std::string& extra = "", bool with_body = true) {
    // Error replies share the page the routes build for the heading. with_body false keeps the
    // full page's Content-Length but sends no body, the shape of a reply to HEAD.
    const auto page = *build_html(heading, "");
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + (with_body ? page : "");
}

}  // namespace

TEST_CASE("Assets and the licence page come from the web folder") {
    fixtures::LogCapture log;
    fixtures::TempDir web;
    const std::string css = "#banner { color: red; }\n";
    const std::string js = "var x = 1;\n";
    const std::string licence = "<!DOCTYPE html><html><body>notices</body></html>\n";
    write(web / "stylesheet.css", css);
    write(web / "app.js", js);
    write(web / "empty.css", "");
    // Each file tests one rule: an empty file, an upper-case extension, an existing file of
    // another type, no extension, a dot file, and (below) a directory named like a stylesheet.
    write(web / "UPPER.CSS", css);
    write(web / "image.png", "png");
    write(web / "noext", "x");
    write(web / ".hidden.css", css);
    write(web / "licensing.html", licence);
    REQUIRE(::mkdir((web / "folder.css").c_str(), 0755) == 0);

    fixtures::HttpServer server;
    server.add("/qx4100/assets", buildRootRoute(web.path));
    // The licensing route gets the folder with a trailing slash here and without one in the next
    // test, and both must find licensing.html.
    server.add("/qx4100/licensing", buildLicensingRoute(web.path + "/"));

    const std::string not_found = status_page("404 Not Found", "Not Found");
    const std::string server_error =
        status_page("500 Internal Server Error", "Internal Server Error");
    const std::string allow_get = "Allow: GET\r\n";
    struct Row {
        std::string request;
        std::string reply;
        std::string logged;  // the one Error line, if any
    };
    const Row rows[] = {
        {"GET /qx4100/assets/stylesheet.css", ok("text/css", "stylesheet.css", css), ""},
        {"GET /qx4100/assets/stylesheet.css?v=2", ok("text/css", "stylesheet.css", css), ""},
        {"GET /qx4100/assets/x/y/app.js", ok("application/javascript", "app.js", js), ""},
        {"GET /qx4100/assets/empty.css", ok("text/css", "empty.css", ""), ""},
        {"GET /qx4100/assets/missing.css", not_found, web / "missing.css"},
        {"GET /qx4100/assets/missing.png", not_found, web / "missing.png"},
        {"GET /qx4100/assets/UPPER.CSS", server_error, ""},
        {"GET /qx4100/assets/image.png", server_error, ""},
        {"GET /qx4100/assets/noext", server_error, ""},
        {"GET /qx4100/assets/", not_found, web / ""},
        {"GET /qx4100/assets/.hidden.css", not_found, web / ".hidden.css"},
        {"GET /qx4100/assets/folder.css", not_found, web / "folder.css"},
        {"GET /qx4100/assets/%0d%0aforged.css", not_found, web / "\\r\\nforged.css"},
        // civetweb decodes the path in place, so "%00" ends it: the route sees ".../a".
        {"GET /qx4100/assets/a%00.css", not_found, web / "a"},
        {"POST /qx4100/assets/stylesheet.css",
         status_page("405 Method Not Allowed", "Method Not Allowed", allow_get), ""},
        {"HEAD /qx4100/assets/stylesheet.css",
         status_page("405 Method Not Allowed", "Method Not Allowed", allow_get, false), ""},
        {"PUT /qx4100/assets/stylesheet.css",
         status_page("405 Method Not Allowed", "Method Not Allowed", allow_get), ""},
        {"DELETE /qx4100/licensing",
         status_page("405 Method Not Allowed", "Method Not Allowed", allow_get), ""},
        {"OPTIONS /qx4100/licensing",
         status_page("405 Method Not Allowed", "Method Not Allowed", allow_get), ""},
        {"GET /qx4100/licensing", ok("text/html", "", licence), ""},
        {"GET /qx4100/licensing/any/path.css", ok("text/html", "", licence), ""},
    };
    for (const auto& row : rows) {
        CAPTURE(row.request);
        // Counting lines before the request keeps what this one request logged apart from
        // everything earlier.
        const auto before = log.lines().size();
        const auto reply = fixtures::raw_exchange(
            server.port(), row.request + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        CHECK(reply.bytes == row.reply);
        // The server must end the connection, matching the Connection: close header in every
        // expected reply.
        CHECK(reply.closed);
        const auto lines = log.lines();
        const std::vector<std::string> added(lines.begin() + before, lines.end());
        if (row.logged.empty()) {
            CHECK(added == std::vector<std::string>());
        } else {
            REQUIRE(added.size() == 1);
            CHECK(added[0] == "file not found: " + row.logged);
        }
        // No logged line may contain CR or LF, whatever the request path held.
        for (const auto& line : added) CHECK(line.find_first_of("\r\n") == std::string::npos);
    }

    SECTION("a missing licence page is 404 with one Error line") {
        // Removing the page while the server runs shows that the route looks the file up on each
        // request.
        REQUIRE(std::remove((web / "licensing.html").c_str()) == 0);
        // The count is taken before and after, so earlier Error lines with the same text do not
        // affect the check.
        const auto before =
            log.count(ostra::TraceLevel::Error, "file not found: " + web / "licensing.html");
        const auto reply =
            fixtures::raw_exchange(server.port(), "GET /qx4100/licensing HTTP/1.1\r\n\r\n");
        CHECK(reply.bytes == not_found);
        CHECK(log.count(ostra::TraceLevel::Error, "file not found: " + web / "licensing.html") ==
              before + 1);
    }
}

TEST_CASE("The installed web folder serves the project's stylesheet and licence page") {
    // QX_SOURCE_DIR must name the source tree; it locates both the install script and the files
    // the replies are compared with.
    const char* source = std::getenv("QX_SOURCE_DIR");
    REQUIRE(source != nullptr);
    fixtures::TempDir temp;
    const std::string folder = temp / "qx4100";
    // The folder path is single-quoted for the shell, and a non-zero exit stops the test before
    // any request.
    REQUIRE(std::system((std::string(source) + "/scripts/install-web '" + folder + "'").c_str()) ==
            0);
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    fixtures::HttpServer server;
    server.add("/qx4100/assets", buildRootRoute(folder));
    server.add("/qx4100/licensing", buildLicensingRoute(folder));
    const auto css =
        fixtures::raw_exchange(server.port(), "GET /qx4100/assets/stylesheet.css HTTP/1.1\r\n\r\n");
    CHECK(css.bytes ==
          ok("text/css", "stylesheet.css", read(std::string(source) + "/web/stylesheet.css")));
    const auto jquery =
        fixtures::raw_exchange(server.port(), "GET /qx4100/assets/jquery.min.js HTTP/1.1\r\n\r\n");
    // Only the content type is checked for jquery; its bytes are not compared with a source file.
    CHECK(jquery.head().find("Content-Type: application/javascript\r\n") != std::string::npos);
    const auto licence =
        fixtures::raw_exchange(server.port(), "GET /qx4100/licensing HTTP/1.1\r\n\r\n");
    CHECK(licence.bytes == ok("text/html", "", read(std::string(source) + "/web/licensing.html")));
    // The licence page must carry an Upstream-Name entry for every listed library.
    for (const char* name : {"civetweb", "protobuf", "libxml2", "curl", "freeimage", "uriparser",
                             "Boost", "Abseil", "jquery"}) {
        CAPTURE(name);
        CHECK(licence.body().find(std::string("Upstream-Name: ") + name) != std::string::npos);
    }
}
