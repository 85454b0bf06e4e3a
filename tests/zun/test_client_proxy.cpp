/*
 * Tests the client proxy made by zun::build_client_proxy against a configuration held in memory.
 * Each case builds settings and installs an engine factory that only counts, then checks what
 * start, the proxy's operations and stop do. counting_engine reports through a shared
 * engine_record how often the proxy starts it, stops it and marks it stale, and whether its client
 * still existed when the engine was destroyed. tcp_listener stands in for the fixed TCP endpoint,
 * so the rows that connect there can read back the bytes the proxy sent. The cases also expect the
 * proxy never to write the settings and to return failure values whenever it holds no client.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zun/client_proxy_impl.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_rig.h"
#include "memory_config.h"

using namespace enginetest;

namespace {

// Builds an enabled configuration for the given port with a 300 ms time-out and no retries, so a
// device that fails or stays silent is given up quickly. Callers change single fields afterwards,
// as the URI table does with the baud rate.
qx4100::Config settings_for(const std::string& port) {
    qx4100::Config c;
    c.set_enabled(true);
    c.set_serial_port(port);
    c.set_baud_rate(115200);
    c.set_timeout_milliseconds(300);
    c.set_retries(0);
    c.set_monochrome_color(qx4100::Config_Color_Amber);
    c.set_allow_flashing(false);
    c.set_allow_scrolling(true);
    return c;
}

// Shared through shared_ptr between one counting_engine and the test, so the counts can still be
// read after the engine is gone. The fields are atomic, so the test can read them without a data
// race whichever thread changed them.
struct engine_record {
    std::atomic<int> starts{0}, stops{0}, stales{0};
    std::atomic<bool> released{false};
    // Written by the destructor: true when the engine's weak client pointer had not expired, which
    // lets a case check the order in which the proxy releases an engine and its client.
    std::atomic<bool> client_alive_at_release{false};
};

// An engine that only counts, and notes whether its client was still held when it went.
class counting_engine : public zun::content_engine {
public:
    // The client is held only weakly, so the engine itself never keeps the client alive; a strong
    // pointer would make client_alive_at_release always true.
    counting_engine(const std::shared_ptr<zun::client>& client,
                    std::shared_ptr<engine_record> record)
        : client(client), record(std::move(record)) {}
    // The client flag is stored before released, and both are sequentially consistent atomics, so
    // a reader that sees released also sees the client flag.
    ~counting_engine() override {
        record->client_alive_at_release = !client.expired();
        record->released = true;
    }
    void start() override { ++record->starts; }
    void stop() override { ++record->stops; }
    void mark_stale() override { ++record->stales; }

private:
    std::weak_ptr<zun::client> client;
    std::shared_ptr<engine_record> record;
};

// Each engine the factory makes appends a fresh record, so records.size() counts the engines made
// and records[i] follows the i-th one. The factory lambda captures this, so a counting object must
// outlive every proxy built from its options.
struct counting {
    std::vector<std::shared_ptr<engine_record>> records;
    zun::client_proxy_options options() {
        zun::client_proxy_options o;
        o.controller_settle = 0ms;
        // The colour and the two permission flags are ignored here; only the client is handed on
        // to the engine.
        o.engine_factory = [this](const std::shared_ptr<zun::client>& client, qx4100::Config_Color,
                                  bool, bool) {
            records.push_back(std::make_shared<engine_record>());
            return std::make_shared<counting_engine>(client, records.back());
        };
        return o;
    }
};

// A loopback listener that keeps every byte its first connection sends.
class tcp_listener {
public:
    // Binds the loopback address with port zero so the system picks a free port, then reads that
    // port back with getsockname before listening. The reader thread waits up to 5 s for one
    // connection and then appends what arrives until a ']' is seen, the peer closes, or 3 s pass
    // with no data. Only that first connection is ever accepted.
    tcp_listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = nettest_loopback();
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        ::listen(fd, 4);
        reader = std::thread([this] {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) return;
            char buffer[1024];
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 3000) <= 0) break;
                const auto got = ::read(c, buffer, sizeof buffer);
                if (got <= 0) break;
                received.append(buffer, static_cast<std::size_t>(got));
                // Stopping at the first ']' lets wait return as soon as that byte has arrived,
                // instead of sitting out the 3 s idle time-out.
                if (received.find(']') != std::string::npos) break;
            }
            ::close(c);
        });
    }
    // The reader is joined before the listening socket is closed, so the thread never polls a
    // descriptor that is already closed; destruction can therefore take as long as the reader's
    // time-outs.
    ~tcp_listener() {
        if (reader.joinable()) reader.join();
        ::close(fd);
    }
    // Joining orders the reader's writes to received before this read, so the string is returned
    // without a race; a second call finds nothing to join and returns the same text.
    std::string wait() {
        if (reader.joinable()) reader.join();
        return received;
    }
    // An address of family AF_INET, the loopback host and a zero port, which bind turns into a
    // free port.
    static sockaddr_in nettest_loopback() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    int fd = -1;
    unsigned short port = 0;
    std::string received;
    std::thread reader;
};

}  // namespace

// Each row gives a serial_port text and a baud rate, the URI the proxy is expected to log, and the
// host and baud that parsing that URI must give back. An empty uri marks the rows that go to the
// TCP endpoint.
TEST_CASE("the link URI comes from the serial port setting, escaped", "[proxy]") {
    struct row {
        std::string port;
        int baud;
        std::string uri;  // "" for the fixed TCP endpoint
        std::string host;
        int read_baud;
    };
    const std::string tail = "&databits=8&parity=none&stopbits=1";
    // Worked rows: a baud of 0 is expected as 115200 while 9600 is kept, and "/", "?", "=" and "#"
    // in the port are percent-escaped in the host, so the port text cannot add its own query;
    // decoding the host gives the text back. Both "tcp" and "xtcpx" are expected to pick the TCP
    // endpoint.
    const std::vector<row> rows = {
        {"S0", 0, "rs232://S0?baud=115200" + tail, "S0", 115200},
        {"USB0", 9600, "rs232://USB0?baud=9600" + tail, "USB0", 9600},
        {"/dev/ttyS1", 115200, "rs232://%2Fdev%2FttyS1?baud=115200" + tail, "/dev/ttyS1", 115200},
        {"S0?baud=300#x", 0, "rs232://S0%3Fbaud%3D300%23x?baud=115200" + tail, "S0?baud=300#x",
         115200},
        {"", 0, "rs232://?baud=115200" + tail, "", 115200},
        {"tcp", 0, "", "127.0.0.1", 0},
        {"xtcpx", 0, "", "127.0.0.1", 0},
    };
    for (const auto& row : rows) {
        INFO("serial_port \"" << row.port << "\"");
        // A fresh log capture for each row, so the count of the uri line covers only this row's
        // proxy.
        fixtures::LogCapture log;
        auto config = settings_for(row.port);
        config.set_baud_rate(row.baud);
        auto settings = std::make_shared<memory_config>(config);
        counting engines;
        auto options = engines.options();
        // Only the fixed endpoint rows connect; the others need no listener.
        std::unique_ptr<tcp_listener> listener;
        if (row.uri.empty()) {
            listener = std::make_unique<tcp_listener>();
            // Points the proxy's TCP endpoint at this row's listener, so the connection and the
            // bytes sent can be observed.
            options.tcp_port = listener->port;
        }
        auto proxy = zun::build_client_proxy(settings, options);
        proxy->start();
        const std::string uri =
            row.uri.empty() ? "tcp://127.0.0.1:" + std::to_string(options.tcp_port) : row.uri;
        // Exactly one uri line is expected for each start.
        CHECK(log.count("uri: " + uri) == 1);
        const auto parsed = ostra::make_uri(uri);
        REQUIRE(parsed);
        CHECK(ostra::decode_uri_component(parsed->host()) == row.host);
        if (row.uri.empty()) {
            CHECK(parsed->port() == options.tcp_port);
            // Over the TCP link test_leds must succeed and its request must reach the listener
            // containing "!tl/".
            CHECK(proxy->test_leds());
            CHECK(listener->wait().find("!tl/") != std::string::npos);
        } else {
            CHECK(parsed->query<int>("baud", 0) == row.read_baud);
        }
        // A serial device that does not open here is refused; the engine comes with a client.
        if (row.uri.empty()) REQUIRE(engines.records.size() == 1);
        // An engine must exist exactly when the proxy holds a client, which the test reads from a
        // non-null error status; a serial row may or may not open on the machine running the test,
        // so both outcomes are allowed.
        CHECK(engines.records.size() == (proxy->query_error_status() ? 1u : 0u));
        if (!engines.records.empty()) CHECK(engines.records[0]->starts == 1);
        proxy->stop();
        // writes counts the stores into the memory configuration; starting and stopping must leave
        // it at zero.
        CHECK(settings->writes == 0);
    }
}

// Every operation is called before start, after a start whose device fails to open, and after
// stop; each must return its failure value each time.
TEST_CASE("without a client every operation gives its failure value", "[proxy]") {
    fixtures::LogCapture log;
    auto settings = std::make_shared<memory_config>(settings_for("/dev/does-not-exist"));
    counting engines;
    auto proxy = zun::build_client_proxy(settings, engines.options());
    auto check_all = [&] {
        auto img = std::shared_ptr<zun::image>();
        CHECK(proxy->query_version() == "");
        CHECK(proxy->query_display_configuration() == nullptr);
        CHECK(proxy->query_led_fail_cnt() == 0);
        CHECK(proxy->query_error_status() == nullptr);
        CHECK_FALSE(proxy->set_auto_brightness());
        CHECK_FALSE(proxy->set_brightness(5));
        CHECK_FALSE(proxy->set_test_pattern(3));
        CHECK_FALSE(proxy->reboot());
        CHECK(proxy->query_brightness_level() == 0);
        CHECK(proxy->query_brightness_setting() == 0);
        CHECK_FALSE(proxy->test_leds());
        CHECK_FALSE(proxy->mode_select(1));
        CHECK_FALSE(proxy->clear_display());
        CHECK_FALSE(proxy->clear_line(1));
        CHECK_FALSE(proxy->clear_page(1));
        CHECK_FALSE(proxy->send_text("x", 1));
        CHECK_FALSE(proxy->store_image(img, 1));
        CHECK_FALSE(proxy->store_page(1, {}));
        CHECK_FALSE(proxy->display_line(1, zun::justify::left, 1));
        CHECK_FALSE(proxy->display_all_pages());
        CHECK_FALSE(proxy->display_pages({1}));
        CHECK_FALSE(proxy->display_page(1));
        CHECK_FALSE(proxy->display_image(img, 10));
    };
    check_all();
    // Reaches into the implementation: the failed set_test_pattern(3) in check_all must not leave
    // the test-pattern flag set.
    CHECK(std::static_pointer_cast<zun::client_proxy_impl>(proxy)->test_pattern_active == false);
    // A device that does not open is refused: still no client, and no engine was made.
    proxy->start();
    check_all();
    proxy->stop();
    check_all();
    CHECK(engines.records.empty());
}

// Two simulated controllers let a section move the proxy from one device to the other. The shared
// setup starts the proxy once, so each section begins with exactly one engine, started once.
TEST_CASE("test patterns stop the engine and restarts keep it stopped", "[proxy]") {
    fixtures::LogCapture log;
    sim_controller first, second;
    REQUIRE(first.running());
    REQUIRE(second.running());
    auto settings = std::make_shared<memory_config>(settings_for(first.device()));
    counting engines;
    auto proxy = zun::build_client_proxy(settings, engines.options());
    proxy->start();
    REQUIRE(engines.records.size() == 1);
    auto& engine = *engines.records[0];
    CHECK(engine.starts == 1);

    // Only the first non-zero pattern stops the engine and only the 0 after it starts it again,
    // while every call still reaches the controller in order.
    SECTION("3, 5 and 0 stop the engine once and start it once, and are all forwarded") {
        CHECK(proxy->set_test_pattern(3));
        CHECK(proxy->set_test_pattern(5));
        CHECK(proxy->set_test_pattern(0));
        CHECK(engine.stops == 1);
        CHECK(engine.starts == 2);
        CHECK(first.next_request() == "!tp3");
        CHECK(first.next_request() == "!tp5");
        CHECK(first.next_request() == "!tp0");
    }
    SECTION("0 without a pattern is only forwarded") {
        CHECK(proxy->set_test_pattern(0));
        CHECK(engine.stops == 0);
        CHECK(engine.starts == 1);
        CHECK(first.next_request() == "!tp0");
    }
    SECTION("a second start releases the first engine, then the first client") {
        // Drains what the first controller has received so far, so the last take_requests counts
        // only requests sent after the switch.
        first.take_requests(50ms);
        settings->change([&](qx4100::Config& c) { c.set_serial_port(second.device()); });
        proxy->start();
        // The first engine must be gone after the second start and must have seen its client still
        // alive, so the proxy releases the engine before the client it was built on.
        CHECK(engine.released);
        CHECK(engine.client_alive_at_release);
        REQUIRE(engines.records.size() == 2);
        CHECK(engines.records[1]->starts == 1);
        // The version query must be answered by the second device, and the first device must get
        // nothing more.
        CHECK(proxy->query_version() == "v0334.0026");
        CHECK(second.next_request() == "!?v");
        CHECK(first.take_requests(100ms) == 0);
    }
    // While a pattern is shown, the new engine is never started, a repeated non-zero pattern does
    // not stop it, and 0 starts it for the first time.
    SECTION("a restart while a pattern is shown leaves the new engine stopped") {
        CHECK(proxy->set_test_pattern(3));
        proxy->start();
        REQUIRE(engines.records.size() == 2);
        auto& renewed = *engines.records[1];
        CHECK(renewed.starts == 0);
        CHECK(proxy->set_test_pattern(3));
        CHECK(renewed.stops == 0);
        CHECK(proxy->set_test_pattern(0));
        CHECK(renewed.starts == 1);
    }
    CHECK(settings->writes == 0);
}

// After a first good reply, each row sets the controller's flags, or silences it, and counts the
// stale marks caused by one status query.
TEST_CASE("a controller restart marks the content stale", "[proxy]") {
    fixtures::LogCapture log;
    sim_controller sim;
    REQUIRE(sim.running());
    auto settings = std::make_shared<memory_config>(settings_for(sim.device()));
    counting engines;
    auto proxy = zun::build_client_proxy(settings, engines.options());
    proxy->start();
    REQUIRE(engines.records.size() == 1);
    auto& engine = *engines.records[0];
    // The client masks the restart bit of its first good reply.
    REQUIRE(proxy->query_error_status());
    CHECK(engine.stales == 0);
    struct row {
        const char* flags;  // nullptr: no reply at all
        int stales;
    };
    // The rows run in order on one engine, each measured against the stale count taken just before
    // it: rows "80" and "C5" expect one mark, "40", "7F" and no reply expect none.
    for (const row& r : {row{"80", 1}, row{"C5", 1}, row{"40", 0}, row{"7F", 0}, row{nullptr, 0}}) {
        INFO((r.flags ? r.flags : "no reply"));
        const int before = engine.stales;
        if (r.flags)
            REQUIRE(sim.control(std::string("set flags ") + r.flags));
        else
            REQUIRE(sim.control("silent 5"));
        // The client answers a silent controller with a status of no flags.
        const auto status = proxy->query_error_status();
        REQUIRE(status);
        // With no reply the status must still exist, with flags of zero, and must not mark the
        // content stale.
        if (!r.flags) CHECK(status->flags == 0);
        CHECK(engine.stales - before == r.stales);
    }
}

// Port texts that are empty, missing, a regular file, a directory, or full of characters that need
// escaping must each give a start that does not throw, one logged rs232 uri, a quickly failing
// query and no engine.
TEST_CASE("start never throws and any serial port text gives a proxy that answers", "[proxy]") {
    for (const std::string port :
         {"", "/dev/does-not-exist", "/etc/passwd", "/tmp", "a?b#c%d&e f"}) {
        INFO(port);
        fixtures::LogCapture log;
        auto settings = std::make_shared<memory_config>(settings_for(port));
        counting engines;
        auto proxy = zun::build_client_proxy(settings, engines.options());
        REQUIRE_NOTHROW(proxy->start());
        CHECK(log.count_starting("uri: rs232://") == 1);
        const auto begin = std::chrono::steady_clock::now();
        CHECK(proxy->query_version() == "");
        // With no retries and a 300 ms time-out, a refused device must answer well inside 2 s.
        CHECK(std::chrono::steady_clock::now() - begin < 2s);
        // Refused, not a client on a closed link: no error-status object, no engine.
        CHECK_FALSE(proxy->query_error_status());
        CHECK(engines.records.empty());
        proxy->stop();
    }
}
