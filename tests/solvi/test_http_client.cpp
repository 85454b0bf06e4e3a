/*
 * Tests the solvi HTTP client against a loopback peer that speaks raw sockets. Each test scripts
 * the exact bytes of the replies, makes requests through a client aimed at the peer's port, and
 * then checks the client's parsed responses and the request text the peer recorded. The header
 * helpers split recorded requests into lines so that exact header lines or names can be checked.
 * Some tests also look at how many connections the peer accepted, or at what the client logged.
 */
#include <arpa/inet.h>
#include <fixtures/temp_dir.h>
#include <netinet/in.h>
#include <ostra/dictionary.h>
#include <ostra/uri.h>
#include <solvi/network/http_client.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/net.h"

namespace {

// A raw-socket HTTP peer on loopback: it answers each request with the next scripted reply,
// verbatim, and records what it received. Several requests may share one connection.
class ScriptedServer {
public:
    // Binds loopback with the port left zero, so the kernel picks a free one, and getsockname then
    // reads that port back. The accept thread starts only after listen succeeds, so a client can
    // connect as soon as port() is known.
    explicit ScriptedServer(std::vector<std::string> replies)
        : replies_(replies.begin(), replies.end()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        REQUIRE(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        REQUIRE(::listen(listener_, 8) == 0);
        thread_ = std::thread([this] { run(); });
    }

    // The order matters. Shutting the listener wakes the blocked accept4, so run returns and can
    // be joined. Only then is workers_ stable, and shutting each still-open connection wakes any
    // worker blocked in recv, such as a silent peer, so the joins finish.
    ~ScriptedServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int connection : open_)
                if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
        }
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }

    // Each accept4 bumps connections_, so tests can tell a reused connection from a new one.
    unsigned short port() const { return port_; }
    int connections() const { return connections_; }

    // Returns a copy taken under the lock, because workers may still be appending.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // One thread per connection, as a real server would, so a client that opens a new
    // connection while keeping the old one is served.
    void run() {
        // After the destructor shuts the listener down, accept4 fails and the loop ends through
        // the early return.
        while (!stop_) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            ++connections_;
            // The lock guards open_ and workers_ against the destructor and against other workers
            // clearing their entries.
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(connection);
            workers_.emplace_back([this, connection] {
                serve(connection);
                std::lock_guard<std::mutex> guard(mutex_);
                // Marks the descriptor closed before close, so the destructor never shuts down a
                // number the system may already have handed out again.
                for (auto& open : open_)
                    if (open == connection) open = -1;
                ::close(connection);
            });
        }
    }

    // Reads requests until the peer closes; a reply of "" means stay silent.
    void serve(int connection) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            // Pulls bytes until a blank line ends the headers. Bytes beyond that, even a following
            // pipelined request, stay in buffer.
            auto end = buffer.find("\r\n\r\n");
            while (end == std::string::npos) {
                ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<size_t>(n));
                end = buffer.find("\r\n\r\n");
            }
            // Reads only a "Content-Length: " spelled exactly so and found before the header end.
            // For "Content-Length: 5\r\n", stoul starts 16 characters in and stops at the CR,
            // giving 5.
            size_t body = 0;
            auto at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < end) body = std::stoul(buffer.substr(at + 16));
            // Waits until the whole body has arrived, so the recorded request holds headers plus
            // exactly that many body bytes.
            while (buffer.size() < end + 4 + body) {
                ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<size_t>(n));
            }
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(buffer.substr(0, end + 4 + body));
                // Once the script runs out, reply stays empty and the peer falls silent, just as
                // for a scripted "".
                if (!replies_.empty()) {
                    reply = replies_.front();
                    replies_.pop_front();
                }
            }
            // Drops only the request just handled, so leftover bytes start the next loop pass.
            buffer.erase(0, end + 4 + body);
            if (reply.empty()) {
                // Silent peer: hold the connection until the client gives up.
                while (::recv(connection, chunk, sizeof chunk, 0) > 0) {
                }
                return;
            }
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::deque<std::string> replies_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

std::shared_ptr<solvi::HttpClient> client_for(unsigned short port) {
    auto base =
        ostra::make_uri("http", "127.0.0.1", std::make_shared<unsigned short>(port), nullptr);
    return solvi::make_http_client(base, "", "");
}

// Builds a 200 reply whose Content-Length matches the body. Each extra header must end in CRLF.
// For example, ok("{}") ends with "Content-Length: 2\r\n\r\n{}".
std::string ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const std::chrono::seconds kTimeout{10};

// Header lines of a recorded request, without the request line.
std::vector<std::string> header_lines(const std::string& request) {
    // The first getline drops the request line. Each later line loses its trailing CR, so lines
    // compare as plain text.
    std::vector<std::string> lines;
    std::istringstream in(request.substr(0, request.find("\r\n\r\n")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const auto& line : lines)
        if (line == wanted) return true;
    return false;
}

// Matches "name:" as a case-sensitive prefix, so "charset: x" counts for "charset" while
// "charsets: x" does not.
bool has_name(const std::vector<std::string>& lines, const std::string& name) {
    for (const auto& line : lines)
        if (line.compare(0, name.size() + 1, name + ":") == 0) return true;
    return false;
}

}  // namespace

// The last five rows, from 100 onward, fall outside the known table and all map to "Unknown".
TEST_CASE("reason phrases", "[http]") {
    struct Row {
        int code;
        const char* phrase;
    } rows[] = {{200, "OK"},
                {204, "No Content"},
                {304, "Not Modified"},
                {404, "Not Found"},
                {408, "Request Time-out"},
                {416, "Requested range not satisfiable"},
                {504, "Gateway Time-out"},
                {505, "HTTP Version not supported"},
                {100, "Unknown"},
                {306, "Unknown"},
                {0, "Unknown"},
                {-1, "Unknown"},
                {600, "Unknown"}};
    for (const auto& row : rows) {
        CAPTURE(row.code);
        CHECK(solvi::http_code_to_string(row.code) == row.phrase);
    }
}

// Text content empties on its first to_string, so the second call yields nothing.
TEST_CASE("contents report their size and read once", "[http]") {
    auto text = solvi::make_http_content("abc", "text/plain");
    CHECK(text->size() == 3);
    CHECK(text->content_type() == "text/plain");
    CHECK(text->to_string() == "abc");
    CHECK(text->to_string().empty());

    // Five bytes are read before wrapping. The size of 10 and the full to_string show that the
    // content measures and reads the stream from its start, not from where it was left.
    auto stream = std::make_shared<std::stringstream>(std::string("0123456789"));
    char skip[5];
    stream->read(skip, 5);
    auto content = solvi::make_http_content(stream, "application/x-protobuf");
    CHECK(content->size() == 10);
    CHECK(content->to_string() == "0123456789");

    CHECK(solvi::make_http_content(std::shared_ptr<std::istream>(), "text/plain") == nullptr);
}

TEST_CASE("a stream that cannot seek has no size but is still read whole", "[http]") {
    // Hands out its bytes once and cannot be repositioned, like a pipe.
    struct OneWay : std::streambuf {
        // Exposes the whole string as the get area once. With no seekoff override, the base
        // streambuf refuses every seek, which is why the size is -1.
        explicit OneWay(std::string bytes) : bytes_(std::move(bytes)) {
            setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
        }
        std::string bytes_;
    };
    struct OneWayStream : std::istream {
        // The istream base is built before the buffer member, so the buffer is attached through
        // rdbuf only once it exists.
        explicit OneWayStream(std::string bytes) : std::istream(nullptr), buffer(std::move(bytes)) {
            rdbuf(&buffer);
        }
        OneWay buffer;
    };
    auto content = solvi::make_http_content(std::make_shared<OneWayStream>("abc"), "text/plain");
    CHECK(content->size() == -1);
    // The way an upload reads it.
    char chunk[16];
    // The read asks for 16 bytes and hits end of stream after 3, so gcount tells how many really
    // arrived.
    content->stream()->read(chunk, sizeof chunk);
    CHECK(std::string(chunk, static_cast<size_t>(content->stream()->gcount())) == "abc");
}

TEST_CASE("a null base makes no client", "[http]") {
    CHECK(solvi::make_http_client(nullptr, "", "") == nullptr);
}

TEST_CASE("GET collects status, protocol, headers and a binary body", "[http]") {
    // The length argument keeps the embedded NUL bytes, which a C-string constructor would cut
    // off.
    const std::string body("a\0b\0c", 5);
    // The header variants cover an empty value, no space after the colon, extra spaces, and a
    // lower-case name for Content-Type.
    ScriptedServer server(
        {"HTTP/1.1 200 OK\r\nETag: abc\r\nX-Empty:\r\nX-Tight:value\r\nX-Wide:  value\r\n"
         "content-type: application/octet-stream\r\nContent-Length: 5\r\n\r\n" +
         body});
    auto client = client_for(server.port());
    auto response = client->get("/a/b?x=1", nullptr, kTimeout, false);

    CHECK(response->status_code() == 200);
    CHECK(response->protocol() == "HTTP/1.1");
    std::string received((std::istreambuf_iterator<char>(*response->content())),
                         std::istreambuf_iterator<char>());
    CHECK(received == body);
    CHECK(response->content_length() == 5);

    auto headers = response->headers();
    // Names are matched whatever their case on either side.
    for (const char* name : {"ETag", "etag", "ETAG"}) {
        CAPTURE(name);
        CHECK(headers->get(name, "") == "abc");
    }
    CHECK(headers->has("X-Empty"));
    CHECK(headers->get("X-Empty", "none").empty());
    CHECK(headers->get("X-Tight", "") == "value");
    CHECK(headers->get("X-Wide", "") == "value");
    CHECK(response->content_type() == "application/octet-stream");

    auto requests = server.requests();
    REQUIRE(requests.size() == 1);
    // Only 19 characters are compared, so either HTTP/1 minor version passes.
    CHECK(requests[0].compare(0, 19, "GET /a/b?x=1 HTTP/1") == 0);
}

// The second reply's media type differs from the first only in letter case, to check that the body
// is hidden for it.
TEST_CASE("HTTP/1.0 answers and the one-line summary", "[http]") {
    ScriptedServer server(
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi",
         ok("{}", "Content-Type: Application/JSON\r\n")});
    auto client = client_for(server.port());
    auto response = client->get("/x", nullptr, kTimeout, false);
    CHECK(response->protocol() == "HTTP/1.0");
    // The summary is protocol, status and reason, then length and type, then the body, but only
    // while the body is still unread.
    CHECK(response->to_string() ==
          "HTTP/1.0 Status Code: 200 OK content-length: 2 content-type: text/plain hi");
    // The summary leaves the body readable from its start.
    std::string body((std::istreambuf_iterator<char>(*response->content())),
                     std::istreambuf_iterator<char>());
    CHECK(body == "hi");
    // Once read, the body is not shown again, but the summary still rewinds it.
    CHECK(response->to_string() ==
          "HTTP/1.0 Status Code: 200 OK content-length: 2 content-type: text/plain ");
    std::string again((std::istreambuf_iterator<char>(*response->content())),
                      std::istreambuf_iterator<char>());
    CHECK(again == "hi");

    // Media types are compared as sent: only the exact lower-case types show the body.
    auto other = client->get("/y", nullptr, kTimeout, false);
    CHECK(other->to_string().find("{}") == std::string::npos);
}

// The checks after the first one edit the response's own headers. They show content_length reading
// the leading digits ("12abc" gives 12) and falling back to the body size of 3 when there are
// none.
TEST_CASE("content_length parses a leading number, else counts the body", "[http]") {
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: 1\r\n\r\nabc"});
    auto client = client_for(server.port());
    auto response = client->get("/", nullptr, kTimeout, false);
    CHECK(response->content_length() == 3);

    auto headers = response->headers();
    headers->set("Content-Length", "12abc");
    CHECK(response->content_length() == 12);
    headers->set("Content-Length", "abc");
    CHECK(response->content_length() == 3);
}

// Four scripted replies serve the four requests that follow.
TEST_CASE("request headers go out in key order; charset is never sent", "[http]") {
    ScriptedServer server({ok(""), ok(""), ok(""), ok("")});
    auto client = client_for(server.port());

    auto headers = ostra::make_dictionary();
    headers->set("Prefer", "wait=10");
    headers->set("If-None-Match", "\"abc\"");
    // A double value goes out as its decimal text, 2.5.
    headers->set("Scale", 2.5);
    headers->set("charset", "latin1");
    CHECK(client->get("/", headers, kTimeout, false)->status_code() == 200);
    // The client removes charset from the caller's dictionary, not only from the wire.
    CHECK_FALSE(headers->has("charset"));

    auto put_headers = ostra::make_dictionary();
    put_headers->set("charset", "latin1");
    // A protobuf-typed binary body with an embedded NUL, checked to arrive whole.
    auto body = std::string("\x08\x01\x00\x12", 4);
    CHECK(client
              ->put("/p", solvi::make_http_content(body, "application/x-protobuf"), put_headers,
                    kTimeout, false)
              ->status_code() == 200);
    // The entry is gone, so the next request falls back to utf-8.
    CHECK(
        client->put("/p", solvi::make_http_content("x", "text/plain"), put_headers, kTimeout, false)
            ->status_code() == 200);
    CHECK(client
              ->post("/p", solvi::make_http_content(std::string("a\0b", 3), "text/plain"), nullptr,
                     kTimeout, false)
              ->status_code() == 200);

    auto requests = server.requests();
    REQUIRE(requests.size() == 4);
    auto get_lines = header_lines(requests[0]);
    CHECK(has_line(get_lines, "If-None-Match: \"abc\""));
    CHECK(has_line(get_lines, "Prefer: wait=10"));
    CHECK(has_line(get_lines, "Scale: 2.5"));
    CHECK_FALSE(has_name(get_lines, "charset"));
    // The header names are sorted by key, so If-None-Match comes before Prefer.
    CHECK(requests[0].find("If-None-Match") < requests[0].find("Prefer"));

    CHECK(has_line(header_lines(requests[1]),
                   "Content-Type: application/x-protobuf; charset=latin1"));
    // Binary bodies are sent whole.
    CHECK(requests[1].substr(requests[1].size() - 4) == body);
    CHECK(has_line(header_lines(requests[2]), "Content-Type: text/plain; charset=utf-8"));
    CHECK(requests[3].compare(0, 7, "POST /p") == 0);
    CHECK(has_line(header_lines(requests[3]), "Content-Type: text/plain; charset=utf-8"));
    CHECK(requests[3].substr(requests[3].size() - 3) == std::string("a\0b", 3));
}

// The first DELETE carries empty content; the second carries "id=3".
TEST_CASE("DELETE sends a body only when there is one, and answers are collected", "[http]") {
    ScriptedServer server({ok("gone", "Content-Type: text/plain\r\n"), ok("")});
    auto client = client_for(server.port());
    auto response =
        client->del("/d", solvi::make_http_content("", "text/plain"), nullptr, kTimeout, false);
    CHECK(response->status_code() == 200);
    // The answer lands in the response, not on standard output.
    std::string body((std::istreambuf_iterator<char>(*response->content())),
                     std::istreambuf_iterator<char>());
    CHECK(body == "gone");
    client->del("/d", solvi::make_http_content("id=3", "text/plain"), nullptr, kTimeout, false);

    auto requests = server.requests();
    REQUIRE(requests.size() == 2);
    CHECK(requests[0].compare(0, 9, "DELETE /d") == 0);
    // With no body sent, the request ends right after the blank line that closes its headers.
    CHECK(requests[0].size() == requests[0].find("\r\n\r\n") + 4);
    CHECK(requests[1].substr(requests[1].size() - 4) == "id=3");
}

// The 404 answer keeps the first connection alive, but the next request opens a second one. After
// that success the client reuses the second connection, so the count stays at 2.
TEST_CASE("an error status forces a new connection until a success", "[http]") {
    nettest::LogCapture log;
    ScriptedServer server(
        {ok("a"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", ok("b"), ok("c")});
    auto client = client_for(server.port());
    CHECK(client->get("/", nullptr, kTimeout, false)->status_code() == 200);
    CHECK(client->get("/missing", nullptr, kTimeout, false)->status_code() == 404);
    CHECK(server.connections() == 1);
    CHECK(client->get("/", nullptr, kTimeout, false)->status_code() == 200);
    CHECK(server.connections() == 2);
    CHECK(client->get("/", nullptr, kTimeout, false)->status_code() == 200);
    CHECK(server.connections() == 2);
    // Only the error status is logged, one line for the whole sequence.
    CHECK(log.lines() == std::vector<std::string>{"http client, http error: 404 Not Found"});
}

// Catch reruns the test case for each SECTION, so every section gets a fresh log capture and port.
TEST_CASE("local failures fold into 408 and 400", "[http]") {
    nettest::LogCapture log;
    // A port from free_port, with no listener bound to it here, so connecting is refused.
    const unsigned short closed_port = nettest::free_port(SOCK_STREAM);

    SECTION("a refused connection is 408 with nothing received") {
        auto response = client_for(closed_port)->get("/", nullptr, kTimeout, false);
        CHECK(response->status_code() == 408);
        CHECK(response->protocol().empty());
        CHECK(response->headers()->empty());
        // The summary starts with a space because the protocol is empty.
        CHECK(response->to_string() == " Status Code: 408 Request Time-out");
        CHECK(log.lines() == std::vector<std::string>{"http client, curl error: 7"});
    }
    SECTION("a silent peer runs into the time-out, which is 400") {
        // The empty scripted reply keeps the peer silent, so the one-second limit runs out.
        ScriptedServer server({""});
        auto response =
            client_for(server.port())->get("/", nullptr, std::chrono::seconds(1), false);
        CHECK(response->status_code() == 400);
        CHECK(log.lines() == std::vector<std::string>{"http client, curl error: 28"});
    }
    SECTION("a null body for PUT is refused without a transfer") {
        ScriptedServer server({});
        // The server starts with no replies, and an empty request list afterwards shows nothing
        // reached it.
        auto response = client_for(server.port())->put("/", nullptr, nullptr, kTimeout, false);
        CHECK(response->status_code() == 400);
        CHECK(server.requests().empty());
    }
}

TEST_CASE("only HTTP is spoken: any other scheme is a local failure and reads nothing", "[http]") {
    fixtures::TempDir dir;
    const std::string secret = dir / "secret";
    std::ofstream(secret) << "not for the client";
    ScriptedServer server({});
    auto client = client_for(server.port());
    for (const std::string& url : {"file://" + secret, std::string("ftp://127.0.0.1/x"),
                                   std::string("dict://127.0.0.1/x"), std::string("gopher://x/")}) {
        CAPTURE(url);
        auto response = client->get(url, nullptr, kTimeout, false);
        CHECK(response->status_code() == 400);
        std::ostringstream body;
        body << response->content()->rdbuf();
        CHECK(body.str().empty());
    }
    CHECK(server.requests().empty());
}

TEST_CASE("credentials go out as basic authentication, relative paths merge with the base",
          "[http]") {
    ScriptedServer server({ok(""), ok(""), ok("")});
    auto base = ostra::make_uri("http", "127.0.0.1",
                                std::make_shared<unsigned short>(server.port()), nullptr);
    auto client = solvi::make_http_client(base, "user", "pass");
    // A relative path with no leading slash merges with the base, giving /a/b?x=1 on the wire.
    CHECK(client->get("a/b?x=1", nullptr, kTimeout, false)->status_code() == 200);
    // A user with an empty password still produces an Authorization header, while clearing both
    // user and password drops the header altogether.
    client->set_credentials("other", "");
    CHECK(client->get("/", nullptr, kTimeout, false)->status_code() == 200);
    client->set_credentials("", "");
    CHECK(client->get("/", nullptr, kTimeout, false)->status_code() == 200);

    auto requests = server.requests();
    REQUIRE(requests.size() == 3);
    CHECK(requests[0].compare(0, 19, "GET /a/b?x=1 HTTP/1") == 0);
    CHECK(has_line(header_lines(requests[0]), "Authorization: Basic dXNlcjpwYXNz"));
    CHECK(has_line(header_lines(requests[1]), "Authorization: Basic b3RoZXI6"));
    CHECK_FALSE(has_name(header_lines(requests[2]), "Authorization"));
}
