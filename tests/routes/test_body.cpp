/*
 * Drives get_body over real connections: each route's handler calls get_body with a byte cap and a
 * deadline, records what it got in a Recorder, and echoes the body or answers with body_refusal's
 * page. Requests go out as raw bytes, so the tests can send wrong lengths, chunked framing, short
 * bodies and slow bodies. The handler runs on a server thread while the test thread waits in
 * Recorder::wait_one, so each test sends one request and then takes exactly one recorded entry.
 * Captured logs count how often a read failure or a time-out was reported.
 */
#include <routes/http.h>
#include <routes/page.h>
#include <routes/request.h>

#include <catch.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/http_server.h"
#include "fixtures/log_capture.h"
#include "fixtures/raw_http.h"

namespace {

// What the handler's get_body gave, one entry per request.
struct Seen {
    body_status status;
    bool has_body;
    std::string text;
};

// Hands Seen entries from the server's handler threads to the test thread in arrival order, under
// one mutex and one condition variable.
class Recorder {
public:
    void add(Seen seen) {
        std::lock_guard<std::mutex> lock(_mutex);
        _seen.push_back(std::move(seen));
        // The entry is pushed under the same lock before the wake-up, so a waiter in wait_one
        // finds it when its predicate is checked.
        _changed.notify_all();
    }
    Seen wait_one() {
        std::unique_lock<std::mutex> lock(_mutex);
        // Fails the test after 10 seconds with nothing recorded, instead of hanging when the
        // handler was never reached.
        REQUIRE(
            _changed.wait_for(lock, std::chrono::seconds(10), [this] { return !_seen.empty(); }));
        // Takes the oldest entry; with one request outstanding at a time, it belongs to that
        // request.
        Seen seen = _seen.front();
        _seen.erase(_seen.begin());
        return seen;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Seen> _seen;
};

// Echoes the body; 413 when it is too large, 408 when it came too slowly, 400 when it could not
// be read.
std::shared_ptr<CivetHandler> echo(Recorder& recorder, std::size_t cap,
                                   std::chrono::milliseconds deadline = default_body_deadline) {
    // The lambda holds recorder by reference; each test declares its Recorder before the server,
    // so the server is destroyed first.
    return fixtures::make_handler([&recorder, cap, deadline](mg_connection* conn) {
        // get_body overwrites this; read is only the starting value.
        body_status status = body_status::read;
        const auto body = get_body(conn, mg_get_request_info(conn), &status, cap, deadline);
        std::string text;
        // Drains the whole stream before replying, so the echoed bytes and the recorded text are
        // the same.
        if (body) text.assign(std::istreambuf_iterator<char>(*body), {});
        recorder.add({status, body != nullptr, text});
        // A null body means get_body refused it, and status picks the refusal page: too_large
        // gives 413, timed_out gives 408.
        if (!body) return write_response(conn, body_refusal(status)), true;
        write_reply(conn, 200, {{"Content-Type", "text/plain"}}, text);
        return true;
    });
}

const std::size_t small_cap = 1000;

}  // namespace

TEST_CASE("get_body over a real connection") {
    fixtures::LogCapture log;
    Recorder recorder;
    fixtures::HttpServer server;
    server.add("/body", echo(recorder, default_body_cap));
    server.add("/small", echo(recorder, small_cap));

    struct Row {
        const char* name;
        std::string request;
        int code;
        std::string body;
        body_status status;
    };
    // One byte over small_cap; big.substr(1) is exactly 1000 bytes, the cap itself, which is still
    // accepted.
    const std::string big(small_cap + 1, 'x');
    // One chunk of 600 bytes, since 258 is 600 in hexadecimal as chunk sizes are written; two of
    // them make 1200 bytes, above the 1000-byte cap of /small.
    const std::string chunk = "258\r\n" + std::string(600, 'y') + "\r\n";
    const Row rows[] = {
        {"exact length", "PUT /body HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", 200,
         "hello world", body_status::read},
        {"no length", "PUT /body HTTP/1.1\r\n\r\n", 200, "", body_status::read},
        {"length 0", "POST /body HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 200, "",
         body_status::read},
        {"chunked",
         "PUT /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
         "world\r\n0\r\n\r\n",
         200, "hello world", body_status::read},
        {"length at the cap", "PUT /small HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + big.substr(1),
         200, big.substr(1), body_status::read},
        {"length above the cap", "PUT /small HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + big, 413,
         "", body_status::too_large},
        {"chunked above the cap",
         "PUT /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk + "0\r\n\r\n",
         413, "", body_status::too_large},
    };
    for (const auto& row : rows) {
        CAPTURE(row.name);
        const auto reply = fixtures::raw_exchange(server.port(), row.request);
        const Seen seen = recorder.wait_one();
        CHECK(seen.status == row.status);
        // A stream is given exactly when the status is read.
        CHECK(seen.has_body == (row.status == body_status::read));
        CHECK(seen.text == row.body);
        // Every reply, the 200s too, ends with the connection closed.
        CHECK(reply.closed);
        // The first 12 bytes are "HTTP/1.1 " and the three-digit code.
        CHECK(reply.bytes.compare(0, 12, "HTTP/1.1 " + std::to_string(row.code)) == 0);
        if (row.code == 200) CHECK(reply.body() == row.body);
    }
    // None of these rows may log a read failure, not even the refused ones.
    CHECK(log.count("mg_read failed") == 0);
}

TEST_CASE("An announced length above the cap is refused before the body is sent") {
    Recorder recorder;
    fixtures::HttpServer server;
    server.add("/body", echo(recorder, default_body_cap));
    fixtures::RawConnection client(server.port());
    // The length is announced but no body byte is sent; it is above the default cap, so the
    // handler refuses without reading.
    REQUIRE(client.send("PUT /body HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n"));
    // civetweb waits for the announced body (up to its request time-out) before it closes, so the
    // test takes the whole reply and then goes, as a client does after an early answer.
    const auto reply = client.read_reply();
    // The 413 head carries an HTML page whose Content-Length matches build_html's page for the
    // same title, and closes the connection.
    CHECK(reply.head() ==
          "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/html\r\nContent-Length: " +
              std::to_string(build_html("Request Entity Too Large", "")->size()) +
              "\r\nConnection: close\r\n");
    CHECK(recorder.wait_one().status == body_status::too_large);
}

TEST_CASE("A body shorter than announced is reported once and gives no stream") {
    fixtures::LogCapture log;
    Recorder recorder;
    fixtures::HttpServer server;
    server.add("/body", echo(recorder, default_body_cap));
    // Each request announces more than it sends: 100 bytes with 9 given, or a chunk of hexadecimal
    // 10, that is 16 bytes, with 5 given.
    const char* requests[] = {
        "PUT /body HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly this",
        "PUT /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort",
    };
    for (const char* request : requests) {
        CAPTURE(request);
        {
            fixtures::RawConnection client(server.port());
            REQUIRE(client.send(request));
            // Closing the write side gives the server end of input mid-body, so its read fails at
            // once; the inner scope closes the connection before the entry is checked.
            client.shutdown_write();
            client.read_all();
        }
        const Seen seen = recorder.wait_one();
        CHECK(seen.status == body_status::unreadable);
        CHECK_FALSE(seen.has_body);
    }
    // Two short requests, two errors: each short body is reported exactly once.
    CHECK(log.count(ostra::TraceLevel::Error, "mg_read failed") == 2);
}

TEST_CASE("An early answer ends the connection after a short bound on the rest of the body") {
    Recorder recorder;
    fixtures::HttpServer server;
    server.add("/body", echo(recorder, default_body_cap));
    fixtures::RawConnection client(server.port());
    // Nine bytes of a far larger announced body arrive and no more; the handler answers 413 and
    // bounds how long it waits for the rest.
    REQUIRE(client.send("PUT /body HTTP/1.1\r\nContent-Length: 104857600\r\n\r\nthe start"));
    // The client sends no more: civetweb's per-read time-out (30 s here) would hold the thread.
    const auto started = std::chrono::steady_clock::now();
    // read_all gives up after 5 seconds, so a connection the server keeps open fails the timing
    // check instead of hanging the test.
    const auto reply = client.read_all(std::chrono::seconds(5));
    // The 413 and the close must come within early_answer_drain plus one second of slack.
    CHECK(std::chrono::steady_clock::now() - started <
          early_answer_drain + std::chrono::seconds(1));
    CHECK(reply.closed);
    CHECK(reply.bytes.compare(0, 13, "HTTP/1.1 413 ") == 0);
    CHECK(recorder.wait_one().status == body_status::too_large);
}

TEST_CASE("A body still arriving at its deadline is answered 408 and its connection ends") {
    fixtures::LogCapture log;
    Recorder recorder;
    fixtures::HttpServer server;
    // 100 announced bytes at one byte per 20 ms take about 2 seconds, far past this 300 ms
    // deadline, so the body is still arriving when it expires.
    const auto deadline = std::chrono::milliseconds(300);
    server.add("/slow", echo(recorder, default_body_cap, deadline));
    fixtures::RawConnection client(server.port());
    const auto started = std::chrono::steady_clock::now();
    REQUIRE(client.send("PUT /slow HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"));
    // A byte every 20 ms keeps each read well inside civetweb's per-read time-out.
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(3) && client.send("x"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Sending stops at 3 seconds or at the first send that fails once the server has closed the
    // connection.
    const Seen seen = recorder.wait_one();
    // Within 2 seconds: the deadline cut the read short rather than waiting for all 100 bytes.
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(2));
    CHECK(seen.status == body_status::timed_out);
    CHECK_FALSE(seen.has_body);
    const auto reply = client.read_all(std::chrono::seconds(2));
    CHECK(reply.closed);
    CHECK(reply.bytes.compare(0, 13, "HTTP/1.1 408 ") == 0);
    // The time-out is logged as an error exactly once.
    CHECK(log.count(ostra::TraceLevel::Error, "request body timed out") == 1);
}
