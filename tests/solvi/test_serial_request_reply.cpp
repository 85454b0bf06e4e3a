/*
 * Tests the serial request-reply driver against a Peer thread that reads and answers on the master
 * side of a pseudo-terminal, while the driver opens peer.path. Each case sets the peer's reply and
 * answer_from before run() starts the thread, builds a driver through make_exchange, sends, and
 * then stops and joins the peer. Only after the join does it read requests and speeds, because
 * only the peer thread writes those vectors. LogCapture gathers the driver's log lines so the
 * cases can count TX, RX, timeout, retry and failure lines for each attempt.
 */
#include <fcntl.h>
#include <ostra/duration.h>
#include <ostra/log.h>
#include <ostra/logger.h>
#include <poll.h>
#include <solvi/request_reply_driver.h>
#include <solvi/serial_driver_linux.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/pty.h"

namespace {

using fixtures::Bytes;

// The far end of the line on a pseudo-terminal: answers the n-th request (counted from 1) with
// the reply when n is at least answer_from, stays silent otherwise, and notes the line speed
// it saw each request at.
struct Peer : fixtures::Pty {
    // Written back to each answered request. When it is empty the peer never answers, whatever
    // answer_from holds.
    Bytes reply;
    // Compared with the running request count, so 2 leaves the first request unanswered and
    // answers every later one. The rows pair 0 with an empty reply to mean never.
    int answer_from = 1;
    std::atomic<bool> stop{false};
    // Each read that returns bytes becomes one entry.
    std::vector<Bytes> requests;
    // The slave's output speed at the moment each request was read, kept in step with requests.
    std::vector<speed_t> speeds;
    std::atomic<std::size_t> seen{0};  // requests, readable while the peer runs
    std::thread thread;

    Peer() {
        // Raw from the start: the settings put back after each exchange must not echo replies.
        termios t = settings();
        cfmakeraw(&t);
        REQUIRE(tcsetattr(slave, TCSANOW, &t) == 0);
    }
    void run() {
        // The 10 ms poll timeout means stop is checked at least that often, so the destructor's
        // join cannot hang on a quiet line.
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 10) != 1 || !(p.revents & POLLIN)) continue;
                std::uint8_t buffer[256];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) continue;
                termios t{};
                // Reads the speed from the slave side, which is the end the driver set its rate
                // on.
                tcgetattr(slave, &t);
                speeds.push_back(cfgetospeed(&t));
                requests.emplace_back(buffer, buffer + n);
                ++seen;
                // requests.size() already counts this request, so with answer_from 2 the second
                // request is the first one answered.
                if (static_cast<int>(requests.size()) >= answer_from && !reply.empty())
                    (void)!::write(master, reply.data(), reply.size());
            }
        });
    }
    // Stops and joins even when a case ends early, so the thread never touches members after they
    // are destroyed.
    ~Peer() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

using fixtures::LogCapture;

// A short read timer and close pause keep silent attempts quick. retries is handed to init
// unchanged.
std::shared_ptr<solvi::serial_driver> make_exchange(const std::string& port, unsigned retries) {
    solvi::SerialDriverOptions options;
    options.read_timer = 1;  // silence ends a read after 0.1 s
    options.close_pause = std::chrono::milliseconds(20);
    auto exchange =
        solvi::build_serial_driver(solvi::make_serial_driver(nullptr, ostra::Seconds(15), options));
    exchange->init(port, 500, retries);
    return exchange;
}

// Shared by every case; the log checks below match the hex text of these bytes.
const Bytes request{0x02, 0x1f, 0x41};
const Bytes answer{0x06, 0x00, 0xab};

}  // namespace

TEST_CASE("byte text of the exchange log", "[request_reply]") {
    // Each byte is written in uppercase hex without a leading zero and is followed by a space:
    // 0x02 gives "2 " and 0xab gives "AB ".
    CHECK(solvi::to_hex_text(request) == "2 1F 41 ");
    CHECK(solvi::to_hex_text(answer) == "6 0 AB ");
    CHECK(solvi::to_hex_text({}) == "");
}

TEST_CASE("a reply in the first attempt", "[request_reply]") {
    LogCapture log;
    Peer peer;
    peer.reply = answer;
    peer.run();
    auto exchange = make_exchange(peer.path, 2);
    CHECK(exchange->send(request, 115200) == answer);
    // The peer is joined before requests and speeds are read, because its thread writes them.
    peer.stop = true;
    peer.thread.join();
    CHECK(peer.requests == std::vector<Bytes>{request});
    CHECK(peer.speeds == std::vector<speed_t>{B115200});
    // An answer on the first attempt gives one TX line, one RX line and no failure lines.
    CHECK(log.count("TX: 2 1F 41") == 1);
    CHECK(log.count("RX: 6 0 AB") == 1);
    CHECK(log.count("timed out waiting for response") == 0);
    CHECK(log.count("failed to receive response") == 0);
}

TEST_CASE("retries until a reply comes, at most retries + 1 attempts", "[request_reply]") {
    struct Row {
        unsigned retries;
        int answer_from;  // 0: never
        std::size_t attempts;
        bool replied;
    };
    // Row {2, 2}: the first attempt is silent and the second is answered, so 2 attempts. Row {1,
    // 3}: the two attempts run out before the peer would answer, so there is no reply.
    const Row rows[] = {
        {0, 0, 1, false},
        {2, 0, 3, false},
        {2, 2, 2, true},
        {1, 3, 2, false},
    };
    for (const auto& row : rows) {
        CAPTURE(row.retries);
        CAPTURE(row.answer_from);
        LogCapture log;
        Peer peer;
        peer.reply = row.answer_from ? answer : Bytes{};
        peer.answer_from = row.answer_from;
        peer.run();
        auto exchange = make_exchange(peer.path, row.retries);
        const Bytes reply = exchange->send(request, 9600);
        peer.stop = true;
        peer.thread.join();
        CHECK(reply == (row.replied ? answer : Bytes{}));
        CHECK(peer.requests.size() == row.attempts);
        CHECK(log.count("TX: 2 1F 41") == long(row.attempts));
        // Every silent attempt, the last one included, logs both a timeout line and a retry line.
        // The failure line comes once, and only when nothing answered. Row {2, 0} gives 3 of each
        // plus one failure.
        const long silent = long(row.attempts) - (row.replied ? 1 : 0);
        CHECK(log.count("timed out waiting for response") == silent);
        CHECK(log.count("retry sending request") == silent);
        CHECK(log.count("failed to receive response") == (row.replied ? 0 : 1));
    }
}

TEST_CASE("rates: outside the table 9600, broadcast always 38400", "[request_reply]") {
    Peer peer;
    peer.reply = answer;
    peer.run();
    auto exchange = make_exchange(peer.path, 0);
    // 600 is outside the driver's rate table, so the line runs at 9600. The broadcast asks for
    // 1200 but goes out at 38400.
    CHECK(exchange->send(request, 600) == answer);
    exchange->broadcast(request, 1200);
    // broadcast waits for no reply, so the case polls seen for up to 2 s until the peer has read
    // both requests.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (peer.seen < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    peer.stop = true;
    peer.thread.join();
    CHECK(peer.speeds == (std::vector<speed_t>{B9600, B38400}));
}

TEST_CASE("a port that cannot be opened gives an empty reply and an error line",
          "[request_reply]") {
    LogCapture log;
    // Opening fails on every call: send returns empty bytes and logs the open error, with no TX
    // line.
    auto exchange = make_exchange("/nonexistent/ttyX", 3);
    CHECK(exchange->send(request, 9600).empty());
    CHECK(log.count("unable to open serial port /nonexistent/ttyX") == 1);
    CHECK(log.count("TX: 2 1F 41") == 0);
    // Even with rate 0, broadcast tries the port again and logs a second open error.
    exchange->broadcast(request, 0);
    CHECK(log.count("unable to open serial port /nonexistent/ttyX") == 2);

    // Before init there is no port name: still no exception.
    auto fresh = solvi::build_serial_driver();
    CHECK_NOTHROW(fresh->send(request, 9600));
    CHECK_NOTHROW(fresh->broadcast(request, 9600));
}
