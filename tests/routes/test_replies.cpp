/*
 * Checks the reply writers byte for byte through one shared test server: write_response for
 * status-only replies and replies with an explicit body, and the context's text, JSON and protobuf
 * record writers with their ETag, caching headers and 304 handling. Replies holds the record to
 * serve and the last writer result under one mutex, because serve runs on request threads while
 * the tests call set and last. Fixture sends raw GET requests and returns the whole reply.
 * build_html framing, calc_hash and writeJsonObject are checked as well.
 */
#include <ostra/hash.h>
#include <routes/http.h>
#include <routes/http_context.h>
#include <routes/page.h>
#include <service.pb.h>

#include <catch.hpp>
#include <mutex>
#include <string>

#include "fixtures/http_server.h"
#include "fixtures/raw_http.h"

namespace {

using Record = std::shared_ptr<const google::protobuf::Message>;

// Answers "/record/<form>" with the record in that form, "/status/<code>" with the status-only
// reply, "/page/empty" and "/page/none" with the three-argument form; keeps each writer's result.
struct Replies {
    // Guards record and result, which are shared between the test thread and the request threads.
    std::mutex mutex;
    Record record;
    // The return value of the writer that ran for the latest request; tests read it only after the
    // reply has arrived.
    bool result = false;

    void set(Record r) {
        std::lock_guard<std::mutex> lock(mutex);
        record = std::move(r);
    }
    bool last() {
        std::lock_guard<std::mutex> lock(mutex);
        return result;
    }

    // Returns true for every request; whether the writer succeeded goes into result instead. A
    // path with other than two segments gets a 400 and leaves result as it was.
    bool serve(mg_connection* conn) {
        const auto context = buildHttpContext(conn);
        const auto segments = context->uri()->path_segments();
        // Runs on a request thread: no Catch assertion here.
        if (segments.size() != 2) return write_response(conn, 400), true;
        const std::string& kind = segments[0];
        const std::string& what = segments[1];
        std::lock_guard<std::mutex> lock(mutex);
        // Any record form other than text or json, such as bin, takes the protobuf writer with the
        // name config, which the tests see as filename config.pb.bin. For page, "empty" passes an
        // empty body and any other name passes nullptr.
        if (kind == "record")
            result = what == "text"   ? context->write_text_reply(record)
                     : what == "json" ? context->write_json_reply(record)
                                      : context->write_proto_reply(record, "config");
        else if (kind == "status")
            result = write_response(conn, std::stoi(what));
        else
            result = write_response(conn, 200,
                                    what == "empty" ? std::make_shared<std::string>() : nullptr);
        return true;
    }
};

// One server for the whole program: civetweb takes two seconds to stop after it has served.
struct Shared {
    // Members are destroyed in reverse order, so server stops before replies goes away, and the
    // handler that captures this never outlives replies.
    Replies replies;
    fixtures::HttpServer server;
    Shared() {
        const auto handler =
            fixtures::make_handler([this](mg_connection* c) { return replies.serve(c); });
        // One handler serves all three prefixes; serve tells them apart by the first path segment.
        for (const char* path : {"/record", "/status", "/page"}) server.add(path, handler);
    }
};

// A function-local static is built on first use and lives until the program exits, so every test
// case shares one server and one Replies. The record carries over between cases, which is why each
// case sets its own.
Shared& shared() {
    static Shared instance;
    return instance;
}

struct Fixture {
    Replies& replies = shared().replies;
    // The blank line after the headers ends the request, which has no body.
    fixtures::RawReply get(const std::string& path, const std::string& headers = "") {
        return fixtures::raw_exchange(
            shared().server.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    }
};

// The JSON and text forms expected below show these four fields with camelCase and snake_case
// names and the enum written by name.
std::shared_ptr<qx4100::Config> sample() {
    auto config = std::make_shared<qx4100::Config>();
    config->set_enabled(true);
    config->set_serial_port("/dev/ttyS1");
    config->set_retries(3);
    config->set_monochrome_color(qx4100::Config::Amber);
    return config;
}

// This is what calc_hash gives for an empty string, checked below. A record with no field set
// serialises to zero bytes and gets the same tag.
const char* const empty_tag = "1B2M2Y8AsgTpgAmY7PhCfg==";

}  // namespace

// Heading and body are inserted verbatim, so the "<b>" stays as it is in the output.
TEST_CASE("build_html frames heading and body without escaping") {
    CHECK(*build_html("Saved <b>", "a<br>b") ==
          "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><meta name=\"viewport\" "
          "content=\"width=device-width, initial-scale=1\"><link rel=\"stylesheet\" "
          "href=\"/qx4100/assets/stylesheet.css\"><title>Orvanta QX-4100 Service</title></head>"
          "<body><div id=\"banner\"><span>Orvanta QX-4100 Service</span></div><header><h1>Saved "
          "<b></h1></header><main id=\"content\"><h3>a<br>b</h3></main></body></html>");
}

// A 304 carries no type and no body. Other statuses get a page whose heading is the reason phrase.
// /page/none sends neither Content-Type nor a page, only Content-Length 0. In these rows, result
// is true only for 200.
TEST_CASE_METHOD(Fixture, "write_response sends status, page, length and close") {
    const auto page = [](const char* heading) { return *build_html(heading, ""); };
    const auto framed = [](const std::string& status, const std::string& body) {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    struct Row {
        const char* path;
        std::string bytes;
        bool result;
    };
    const Row rows[] = {
        {"/status/304", "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n", false},
        {"/status/200", framed("200 OK", page("OK")), true},
        {"/status/404", framed("404 Not Found", page("Not Found")), false},
        {"/status/412", framed("412 Precondition Failed", page("Precondition Failed")), false},
        {"/status/500", framed("500 Internal Server Error", page("Internal Server Error")), false},
        {"/page/empty", framed("200 OK", ""), true},
        {"/page/none", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
    };
    for (const auto& row : rows) {
        CAPTURE(row.path);
        const auto reply = get(row.path);
        CHECK(reply.bytes == row.bytes);
        // closed means the server ended the connection after the reply, as its Connection: close
        // header says.
        CHECK(reply.closed);
        CHECK(replies.last() == row.result);
    }
}

TEST_CASE_METHOD(Fixture, "Record replies in three forms, byte for byte") {
    const auto record = sample();
    replies.set(record);
    // All three forms share one tag, the MD5 of the binary serialisation, even when the bytes sent
    // are JSON or text.
    const std::string wire = record->SerializeAsString();
    const std::string tag = ostra::md5_hash_string(wire);
    const std::string tail =
        "ETag: " + tag + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

    const auto bin = get("/record/bin");
    CHECK(bin.bytes ==
          "HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nContent-Disposition: "
          "attachment; filename=\"config.pb.bin\"\r\nContent-Length: " +
              std::to_string(wire.size()) + "\r\n" + tail + wire);
    CHECK(ostra::md5_hash_string(bin.body()) == tag);
    CHECK(replies.last());

    const std::string json =
        "{\"enabled\":true,\"serialPort\":\"/dev/ttyS1\",\"retries\":3,\"monochromeColor\":"
        "\"Amber\"}";
    CHECK(get("/record/json").bytes ==
          "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
              std::to_string(json.size()) + "\r\n" + tail + json);
    // writeJsonObject gives exactly the body of the JSON reply.
    CHECK(writeJsonObject(record) == json);

    const std::string text =
        "enabled: true\nserial_port: \"/dev/ttyS1\"\nretries: 3\nmonochrome_color: Amber\n";
    CHECK(get("/record/text").bytes ==
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::to_string(text.size()) + "\r\n" + tail + text);
    // calc_hash of a record equals the MD5 of its serialised bytes.
    CHECK(calc_hash(Record(record)) == tag);
    CHECK(calc_hash(std::string()) == empty_tag);
}

TEST_CASE_METHOD(Fixture, "A record with no field set is empty and tagged as zero bytes") {
    replies.set(std::make_shared<qx4100::Config>());
    CHECK(get("/record/bin").bytes ==
          std::string("HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\n"
                      "Content-Disposition: attachment; filename=\"config.pb.bin\"\r\n"
                      "Content-Length: 0\r\nETag: ") +
              empty_tag + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    // An empty record gives the JSON body "{}".
    CHECK(get("/record/json").body() == "{}");
}

TEST_CASE_METHOD(Fixture, "If-None-Match gives 304 with the tag, in every form") {
    const auto record = sample();
    replies.set(record);
    const std::string tag = calc_hash(Record(record));
    const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nETag: " + tag +
                                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    struct Row {
        std::string headers;
        bool matches;
    };
    // Bare, quoted, weak, listed and * values all match, and so does a lower-case header name.
    // When two headers differ only in case, the later one decides: the empty tag followed by the
    // real tag matches, and the reverse order does not.
    const Row rows[] = {
        {"If-None-Match: " + tag + "\r\n", true},
        {"If-None-Match: \"" + tag + "\"\r\n", true},
        {"If-None-Match: W/\"" + tag + "\"\r\n", true},
        {"If-None-Match: \"x\", \"" + tag + "\"\r\n", true},
        {"If-None-Match: *\r\n", true},
        {"if-none-match: " + tag + "\r\n", true},
        {"If-None-Match: " + std::string(empty_tag) + "\r\n", false},
        {"If-None-Match: " + std::string(empty_tag) + "\r\nIf-None-Match: " + tag + "\r\n", true},
        {"If-None-Match: " + tag + "\r\nif-none-match: " + std::string(empty_tag) + "\r\n", false},
        {"", false},
    };
    for (const char* form : {"bin", "json", "text"}) {
        for (const auto& row : rows) {
            CAPTURE(form);
            CAPTURE(row.headers);
            const auto reply = get(std::string("/record/") + form, row.headers);
            if (row.matches) {
                CHECK(reply.bytes == not_modified);
            } else {
                // 17 is the length of "HTTP/1.1 200 OK\r\n".
                CHECK(reply.bytes.compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0);
                CHECK(reply.head().find("ETag: " + tag + "\r\n") != std::string::npos);
            }
            // The writer reports false when it sent a 304 instead of the record.
            CHECK(replies.last() == !row.matches);
        }
    }
}

TEST_CASE_METHOD(Fixture, "No record gives 500") {
    replies.set(nullptr);
    for (const char* form : {"bin", "json", "text"}) {
        CAPTURE(form);
        // 34 is the length of "HTTP/1.1 500 Internal Server Error".
        CHECK(get(std::string("/record/") + form)
                  .bytes.compare(0, 34, "HTTP/1.1 500 Internal Server Error") == 0);
        CHECK_FALSE(replies.last());
    }
}

// Each pass sets a new copy whose port differs from the previous pass, and both checks require the
// reply to follow the record that was just set.
TEST_CASE_METHOD(Fixture, "The JSON form follows every change of the record") {
    auto record = sample();
    for (const char* port : {"/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS2"}) {
        CAPTURE(port);
        record = std::make_shared<qx4100::Config>(*record);
        record->set_serial_port(port);
        replies.set(record);
        CHECK(get("/record/json").body() == writeJsonObject(record));
        CHECK(get("/record/json").body().find(port) != std::string::npos);
    }
}
