/*
 * Tests the request gate in three layers. gate_status alone is fed header lists: 0 lets a request
 * pass, 431 refuses one that reached 64 header lines, and 400 refuses a Content-Length or
 * Transfer-Encoding that two readers could take differently. GatedServer then wires the gate into
 * a civetweb server the way the service does, with a counting PUT route and the catch-all, and raw
 * requests check each reply's status, framing headers and whether the route ran. Last, a
 * begin_request hook records the bytes civetweb leaves around parsed header lines, pinning the
 * in-place layout the gate reads. Media-type matching sits in between.
 */
#include <CivetServer.h>
#include <routes/gate.h>
#include <routes/http.h>
#include <routes/page.h>
#include <routes/proto_as.h>
#include <service.pb.h>

#include <atomic>
#include <catch.hpp>
#include <cstring>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/raw_http.h"

namespace {

// Builds count headers named X-Filler-0, X-Filler-1 and so on, each valued x; the names sit in a
// static vector that grows on demand and is reused by later calls.
request_headers fillers(std::size_t count) {
    static std::vector<std::string> names;
    while (names.size() < count) names.push_back("X-Filler-" + std::to_string(names.size()));
    request_headers headers;
    for (std::size_t i = 0; i < count; ++i) headers.emplace_back(names[i], "x");
    return headers;
}

// Appends to a copy of headers, e.g. 64 fillers plus If-Match give 65 lines.
request_headers with(request_headers headers,
                     std::vector<std::pair<absl::string_view, absl::string_view>> more) {
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
}

}  // namespace

TEST_CASE("The gate refuses 64 header lines and framing two readers could take differently") {
    struct Row {
        const char* name;
        request_headers headers;
        int status;
    };
    // Lengths must be plain digits, blanks around them allowed; repeated lengths must agree as
    // numbers of any size, leading zeros aside; Transfer-Encoding must be one chunked, in any
    // case, never beside a length. Reaching 64 lines gives 431 even when a length is also bad, as
    // the last row shows.
    const Row rows[] = {
        {"no header", {}, 0},
        {"63 lines", fillers(63), 0},
        {"64 lines: the last one may have been dropped", fillers(64), 431},
        {"65 lines, If-Match last", with(fillers(64), {{"If-Match", "\"old\""}}), 431},
        {"plain length", {{"Content-Length", "203"}}, 0},
        {"length 0", {{"Content-Length", "0"}}, 0},
        {"length with surrounding blanks", {{"Content-Length", " 203\t"}}, 0},
        {"name in any case", {{"content-LENGTH", "203"}}, 0},
        {"plus sign", {{"Content-Length", "+203"}}, 400},
        {"minus sign", {{"Content-Length", "-1"}}, 400},
        {"trailing letters", {{"Content-Length", "203abc"}}, 400},
        {"two numbers", {{"Content-Length", "203 5"}}, 400},
        {"decimal", {{"Content-Length", "203.0"}}, 400},
        {"hexadecimal", {{"Content-Length", "0xcb"}}, 400},
        {"list", {{"Content-Length", "203, 203"}}, 400},
        {"empty", {{"Content-Length", ""}}, 400},
        {"lower-case name, bad value", {{"content-length", "203abc"}}, 400},
        {"two equal lengths", {{"Content-Length", "203"}, {"Content-Length", "203"}}, 0},
        {"equal but for leading zeros", {{"Content-Length", "203"}, {"content-length", "0203"}}, 0},
        {"two different lengths", {{"Content-Length", "203"}, {"Content-Length", "5"}}, 400},
        {"second length bad", {{"Content-Length", "203"}, {"Content-Length", "203x"}}, 400},
        {"longer than any integer, twice the same",
         {{"Content-Length", "99999999999999999999999"},
          {"Content-Length", "99999999999999999999999"}},
         0},
        {"longer than any integer, differing in the last digit",
         {{"Content-Length", "99999999999999999999999"},
          {"Content-Length", "99999999999999999999998"}},
         400},
        {"length and chunks", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400},
        {"chunks and length", {{"transfer-encoding", "chunked"}, {"Content-Length", "5"}}, 400},
        {"chunks alone", {{"Transfer-Encoding", "chunked"}}, 0},
        {"chunks in any case, with blanks", {{"transfer-encoding", " Chunked\t"}}, 0},
        {"chunks, then a second coding on a line of its own",
         {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}},
         400},
        {"chunks twice", {{"Transfer-Encoding", "chunked"}, {"transfer-encoding", "chunked"}}, 400},
        {"a coding before chunks", {{"Transfer-Encoding", "gzip, chunked"}}, 400},
        {"chunks before a coding", {{"Transfer-Encoding", "chunked, gzip"}}, 400},
        {"an unknown coding", {{"Transfer-Encoding", "gzip"}}, 400},
        {"identity, which civetweb reads as no coding", {{"Transfer-Encoding", "identity"}}, 400},
        {"chunks with a parameter", {{"Transfer-Encoding", "chunked;x=1"}}, 400},
        {"chunks and an empty member", {{"Transfer-Encoding", "chunked,"}}, 400},
        {"an empty coding", {{"Transfer-Encoding", ""}}, 400},
        {"length past the limit is still refused for the count",
         with(fillers(63), {{"Content-Length", "+5"}}), 431},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        CHECK(gate_status(row.headers) == row.status);
    }
}

TEST_CASE("Media types of request bodies compare without regard to case") {
    qx4100::Config record;
    record.set_serial_port("S7");
    std::string wire;
    // The wire form of a record whose only field is serial_port S7; json and text describe the
    // same record.
    REQUIRE(record.SerializeToString(&wire));
    const std::string json = R"({"serialPort":"S7"})";
    const std::string text = "serial_port: \"S7\"";
    struct Row {
        const char* type;
        const std::string* body;
        bool parses;
    };
    // Only the type and subtype decide, without regard to case, and parameters are ignored; a body
    // under a type that is not one of the three, or under the wrong one of them, does not parse.
    const Row rows[] = {
        {"application/json", &json, true},
        {"Application/Json", &json, true},
        {"APPLICATION/JSON", &json, true},
        {"APPLICATION/JSON; CHARSET=UTF-8", &json, true},
        {"application/x-protobuf", &wire, true},
        {"Application/X-Protobuf", &wire, true},
        {"text/plain", &text, true},
        {"TEXT/PLAIN; charset=utf-8", &text, true},
        {"text/html", &json, false},
        {"application/jsonx", &text, false},
        {"", &json, false},
        // The type and subtype name JSON, not some text anywhere in the field.
        {"application/json; charset=utf-8", &json, true},
        {"application/jsonx", &json, false},
        {"text/plain; x=\"application/json\"", &json, false},
        {"text/plain; x=application/json", &json, false},
    };
    for (const auto& row : rows) {
        CAPTURE(row.type);
        const auto parsed =
            proto_as<qx4100::Config>(row.type, std::make_shared<std::istringstream>(*row.body));
        // A failed parse gives null rather than an error, and only for the rows that expect it.
        CHECK((parsed != nullptr) == row.parses);
        if (parsed) CHECK(parsed->serial_port() == "S7");
    }
    // The whole type is compared without regard to case, so a longer subtype such as text/plainx
    // does not match.
    CHECK(media_type_is("Application/X-WWW-Form-Urlencoded", "application/x-www-form-urlencoded"));
    CHECK(media_type_is("TEXT/PLAIN", "text/plain"));
    CHECK_FALSE(media_type_is("text/plainx", "text/plain"));
}

namespace {

// A route that serves PUT and counts the requests that reached it.
class Counting : public IRoute {
public:
    // PUT is the method this route serves; the server test expects other methods to get 405 with
    // Allow: PUT.
    Counting() : IRoute("PUT") {}
    // Counts each PUT that passed the gate and answers 200.
    bool handlePut(CivetServer*, mg_connection* conn) override {
        ++calls;
        write_response(conn, 200);
        return true;
    }
    // Atomic because handlePut runs on civetweb's worker threads while the test thread reads the
    // count.
    std::atomic<int> calls{0};
};

// A server wired as the service wires its own: the gate, every route through
// add_route_handler, the catch-all registered last.
class GatedServer {
public:
    GatedServer() {
        CivetCallbacks callbacks;
        // The gate goes into the callbacks before the server is built, so it sees every request
        // from the first.
        install_gate(callbacks);
        _server = std::make_unique<CivetServer>(
            std::vector<std::string>{"listening_ports", "127.0.0.1:0", "num_threads", "3"},
            &callbacks);
        REQUIRE(_server->getContext() != nullptr);
        port = static_cast<unsigned short>(_server->getListeningPorts().front());
        add_route_handler(*_server, "/records", &route);
        add_route_handler(*_server, "/", _catch_all.get());
    }
    // Stops the server first, while the routes it calls are still alive.
    ~GatedServer() { _server->close(); }

    // Registered by address, so it must outlive the server; it is declared before _server and so
    // destroyed after it.
    Counting route;
    unsigned short port = 0;

private:
    // Declared before _server, so destroyed after the server goes.
    std::shared_ptr<IRoute> _catch_all = buildCatchAllRoute();
    std::unique_ptr<CivetServer> _server;
};

// Returns the value of the first header line with this name in any case, or "(none)"; requiring CR
// LF before the name keeps the status line from matching, and the value runs up to the next CR.
std::string header(const std::string& head, const std::string& name) {
    std::smatch match;
    const std::regex line("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    return std::regex_search(head, match, line) ? match[1].str() : std::string("(none)");
}

// Raw header lines X-Filler-0: x onward, each ending in CR LF, for building whole requests.
std::string filler_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Filler-" + std::to_string(i) + ": x\r\n";
    return lines;
}

}  // namespace

TEST_CASE("Every request gets the service's framing and only a passed one reaches its route") {
    fixtures::LogCapture log;
    GatedServer server;
    const std::string body = "hello";
    struct Row {
        const char* name;
        std::string request;
        int status;
        bool reaches_route;
        const char* allow;
        std::string line = {};  // a line civetweb stops reading at
    };
    const std::string chunked = "5\r\n" + body + "\r\n0\r\n\r\n";
    // 62 fillers and a length make 63 lines and pass; one more filler makes 64 and gives 431. A
    // method the route lacks gets 405 with its Allow list; a name no route claims gets 404 from
    // the catch-all; a length or method civetweb cannot read gets 400. A route's name followed by
    // more, as /records/7 or /records.json, still reaches the route. With no line kept, the buffer
    // after the request line holds only NULs, so the two HTTP/1.0 rows give 400.
    std::vector<Row> rows = {
        {"a plain PUT", "PUT /records HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + body, 200, true,
         nullptr},
        {"a name below the route's", "PUT /records/7 HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + body,
         200, true, nullptr},
        {"two equal lengths",
         "PUT /records HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n" + body, 200,
         true, nullptr},
        {"62 fillers",
         "PUT /records HTTP/1.1\r\n" + filler_lines(62) + "Content-Length: 5\r\n\r\n" + body, 200,
         true, nullptr},
        {"63 fillers and the length as line 64",
         "PUT /records HTTP/1.1\r\n" + filler_lines(63) + "Content-Length: 5\r\n\r\n" + body, 431,
         false, nullptr},
        {"If-Match past line 64",
         "PUT /records HTTP/1.1\r\nContent-Length: 5\r\n" + filler_lines(63) +
             "If-Match: \"stale\"\r\n\r\n" + body,
         431, false, nullptr},
        {"plus sign", "PUT /records HTTP/1.1\r\nContent-Length: +5\r\n\r\n" + body, 400, false,
         nullptr},
        {"trailing letters", "PUT /records HTTP/1.1\r\nContent-Length: 5abc\r\n\r\n" + body, 400,
         false, nullptr},
        {"two numbers", "PUT /records HTTP/1.1\r\nContent-Length: 5 3\r\n\r\n" + body, 400, false,
         nullptr},
        {"two lengths",
         "PUT /records HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\n" + body, 400,
         false, nullptr},
        {"length and chunks",
         "PUT /records HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + body,
         400, false, nullptr},
        {"a method the route does not serve", "GET /records HTTP/1.1\r\nHost: x\r\n\r\n", 405,
         false, "PUT"},
        {"a method CivetHandler has no handler for",
         "PROPFIND /records HTTP/1.1\r\nHost: x\r\n\r\n", 405, false, "PUT"},
        {"the root", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404, false, nullptr},
        {"an unrouted name", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", 404, false, nullptr},
        // civetweb's prefix match, as for "/qx4100/config.json": the route reads the name.
        {"a name extending a route's",
         "PUT /records.json HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + body, 200, true, nullptr},
        {"an unrouted PUT", "PUT /elsewhere HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + body, 404,
         false, nullptr},
        {"an unrouted PROPFIND", "PROPFIND /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n", 404, false,
         nullptr},
        {"an unrouted HEAD", "HEAD /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n", 404, false, nullptr},
        {"a length civetweb cannot read", "PUT /records HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
         400, false, nullptr},
        {"a negative length", "PUT /records HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, false,
         nullptr},
        {"a method civetweb does not know", "FROB /records HTTP/1.1\r\n\r\n", 400, false, nullptr},
        {"chunks", "PUT /records HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, 200,
         true, nullptr},
        {"chunks, then a second coding",
         "PUT /records HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" +
             chunked,
         400, false, nullptr},
        {"a coding before chunks",
         "PUT /records HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked, 400, false,
         nullptr},
        {"an unknown coding", "PUT /records HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + body,
         400, false, nullptr},
        {"identity", "PUT /records HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", 400, false,
         nullptr},
        {"an empty value, last",
         "PUT /records HTTP/1.1\r\nContent-Length: 5\r\nX-Empty:\r\n\r\n" + body, 200, true,
         nullptr},
        {"blanks closing a value",
         "PUT /records HTTP/1.1\r\nX-Blanks: y  \r\nContent-Length: 5\r\n\r\n" + body, 200, true,
         nullptr},
        // No line kept: blanks after the request line leave the NULs of the block's end.
        {"no header line", "PUT /records HTTP/1.0\r\n\r\n", 400, false, nullptr},
        {"blanks and a colon as the first line",
         "PUT /records HTTP/1.0\r\n  :x\r\nContent-Length: 5\r\n\r\n" + body, 400, false, nullptr},
        {"bare line feeds", "PUT /records HTTP/1.1\nContent-Length: 5\n\n" + body, 400, false,
         nullptr},
        {"a last line ending in CR LF after bare line feeds, then a line civetweb stops at",
         "PUT /records HTTP/1.1\nContent-Length: 5\r\n:x\nIf-Match: \"stale\"\n\n" + body, 400,
         false, nullptr},
        {"64 lines, the 4th one civetweb stops at",
         "PUT /records HTTP/1.1\r\nContent-Length: 5\r\n" + filler_lines(2) + "\xffx\r\n" +
             filler_lines(60) + "\r\n" + body,
         400, false, nullptr},
    };
    // Lines civetweb stops reading at or refuses: a leading blank or tab, a leading colon, a stray
    // CR, a byte 0xFF. Each goes before a stale If-Match, before a second, differing length, and
    // as the first header line; all of them must give 400 and never reach the route.
    for (const std::string kind : {" x", "\tx", ":x", "\rx", "\xffx"}) {
        rows.push_back({"before a stale If-Match",
                        "PUT /records HTTP/1.1\r\nContent-Length: 5\r\n" + kind +
                            "\r\nIf-Match: \"stale\"\r\n\r\n" + body,
                        400, false, nullptr, kind});
        rows.push_back({"before a second length",
                        "PUT /records HTTP/1.1\r\nContent-Length: 5\r\n" + kind +
                            "\r\nContent-Length: 3\r\n\r\n" + body,
                        400, false, nullptr, kind});
        rows.push_back({"as the first line",
                        "PUT /records HTTP/1.1\r\n" + kind + "\r\nContent-Length: 5\r\n\r\n" + body,
                        400, false, nullptr, kind});
    }
    for (const auto& row : rows) {
        CAPTURE(row.name);
        CAPTURE(row.line);
        // The server is shared by all rows, so the route's count is compared before and after each
        // request.
        const int before = server.route.calls.load();
        const auto reply = fixtures::raw_exchange(server.port, row.request);
        const std::string head = reply.head();
        CAPTURE(head);
        // 13 bytes: "HTTP/1.1 ", the three-digit code and the blank after it.
        CHECK(head.compare(0, 13, "HTTP/1.1 " + std::to_string(row.status) + " ") == 0);
        // Every reply, pass or refusal, closes the connection and says so in its head.
        CHECK(reply.closed);
        CHECK(header(head, "Connection") == "close");
        // A HEAD reply announces the page it leaves out.
        if (row.request.compare(0, 5, "HEAD ") == 0)
            CHECK((reply.body().empty() && header(head, "Content-Length") != "(none)" &&
                   header(head, "Content-Length") != "0"));
        else
            CHECK(header(head, "Content-Length") == std::to_string(reply.body().size()));
        // Every refusal comes as an HTML page.
        if (row.status != 200) CHECK(header(head, "Content-Type") == "text/html");
        if (row.allow) CHECK(header(head, "Allow") == row.allow);
        // The route runs once for a passed row and never for a refused one.
        CHECK(server.route.calls.load() - before == (row.reaches_route ? 1 : 0));
    }
}

namespace {

// What civetweb left in its buffer around the header lines of the last request: the bytes
// between the end of each line's text and the next line's name, the request line first, and
// tail_size bytes after the last text (the request line's with no header line).
struct Layout {
    // Stays -1 when civetweb refuses a request before it calls the hook.
    int headers = -1;
    // gaps[0] lies between the request line's version and the first header name.
    std::vector<std::string> gaps;
    std::string tail;
};
// Shared by the server thread in record_layout and the test thread; the mutex guards all three
// globals.
std::mutex layout_mutex;
Layout layout;
std::size_t tail_size = 0;

// Runs as begin_request, before any route. The version, names and values point into civetweb's own
// request buffer, so the bytes between them are what civetweb left in place of the separators. It
// writes a 204 itself and returns non-zero, so civetweb treats the request as handled.
int record_layout(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    {
        std::lock_guard<std::mutex> lock(layout_mutex);
        layout.headers = info->num_headers;
        // Each gap starts where the previous text ends: after the version for the first header,
        // after the previous value for the rest.
        const char* end = info->http_version + std::strlen(info->http_version);
        for (int i = 0; i < info->num_headers; ++i) {
            const auto& header = info->http_headers[i];
            // E.g. a line's CR LF, overwritten, shows here as two NULs.
            layout.gaps.emplace_back(end, header.name);
            end = header.value + std::strlen(header.value);
        }
        // Copies tail_size bytes past the last text, the length of the row's expected tail.
        layout.tail.assign(end, tail_size);
    }
    mg_printf(conn, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return 204;
}

}  // namespace

// The gate tells a cut header block from what civetweb 1.15 leaves in its buffer; this pins that
// layout for the civetweb the service is built with.
TEST_CASE("civetweb parses a request in place, and a line it stops at leaves the rest unread") {
    // One worker thread and no gate: the hook sees civetweb's parse as it is.
    CivetCallbacks callbacks;
    callbacks.begin_request = record_layout;
    CivetServer server({"listening_ports", "127.0.0.1:0", "num_threads", "1"}, &callbacks);
    REQUIRE(server.getContext() != nullptr);
    const auto port = static_cast<unsigned short>(server.getListeningPorts().front());
    using namespace std::string_literals;
    // A CR LF civetweb overwrote, as two NULs; the s suffix keeps the NULs in the string.
    const std::string crlf = "\0\0"s;
    struct Row {
        const char* name;
        std::string request;
        int headers;  // -1: civetweb refused it itself
        std::vector<std::string> gaps;
        std::string tail;
    };
    // For CR LF, each line ending becomes two NULs; after the empty value of B its CR LF is
    // cleared, then the blank line's CR is kept and its LF cleared, giving NUL NUL CR NUL. Bare
    // line feeds become one NUL each. With 65 lines civetweb raises no error, keeps 64, and leaves
    // the 65th line's X unread after the cleared CR LF.
    std::vector<Row> rows = {
        {"CR LF", "GET / HTTP/1.1\r\nA: 1\r\nB:\r\n\r\n", 2, {crlf, crlf}, "\0\0\r\0"s},
        {"no header line", "GET / HTTP/1.1\r\n\r\n", 0, {}, "\0\0\0\0"s},
        {"blanks and a colon as the first line",
         "GET / HTTP/1.1\r\n  :x\r\nB: 2\r\n\r\n",
         0,
         {},
         "\0\0\0\0:"s},
        // Only the bytes of the block itself: after it comes whatever the buffer holds.
        {"bare line feeds", "GET / HTTP/1.1\nA: 1\n\n", 1, {"\0"s}, "\0\0"s},
        {"a tab", "GET / HTTP/1.1\r\nA: 1\r\n\tx\r\nB: 2\r\n\r\n", -1, {}, ""},
        {"65 lines: no error, 64 kept", "GET / HTTP/1.1\r\n" + filler_lines(65) + "\r\n", 64,
         std::vector<std::string>(64, crlf), "\0\0X"s},
    };
    // After a kept line, civetweb keeps one header and stops: the CR LF is cleared and the
    // stopping line is left as sent. As the first line, a colon or 0xFF leaves no header and the
    // same tail, while a blank or a CR makes civetweb refuse the request.
    for (const std::string kind : {" x", ":x", "\rx", "\xffx"}) {
        rows.push_back({"a line civetweb stops at",
                        "GET / HTTP/1.1\r\nA: 1\r\n" + kind + "\r\nB: 2\r\n\r\n",
                        1,
                        {crlf},
                        crlf + kind});
        rows.push_back({"the first line one civetweb stops at",
                        "GET / HTTP/1.1\r\n" + kind + "\r\nB: 2\r\n\r\n",
                        kind[0] == ':' || kind[0] == '\xff' ? 0 : -1,
                        {},
                        kind[0] == ':' || kind[0] == '\xff' ? crlf + kind : ""});
    }
    for (const auto& row : rows) {
        CAPTURE(row.name);
        CAPTURE(row.request);
        {
            std::lock_guard<std::mutex> lock(layout_mutex);
            // Reset before each request, so a refused row leaves headers at -1.
            layout = Layout();
            tail_size = row.tail.size();
        }
        // record_layout fills layout before it writes the reply, so by the time raw_exchange has
        // the reply the layout is complete.
        const auto reply = fixtures::raw_exchange(port, row.request);
        std::lock_guard<std::mutex> lock(layout_mutex);
        CHECK(layout.headers == row.headers);
        if (row.headers < 0) {
            CAPTURE(reply.bytes);
            // Bytes 8 to 12 of the status line read " 400 ": civetweb refused the request without
            // calling the hook.
            CHECK(reply.head().compare(8, 5, " 400 ") == 0);
            continue;
        }
        CHECK(layout.gaps == row.gaps);
        CHECK(layout.tail == row.tail);
    }
    // Stops the server before the test's locals go.
    server.close();
}
