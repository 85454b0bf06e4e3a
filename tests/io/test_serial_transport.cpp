/*
 * Drives SerialTransport over a fixtures pseudo-terminal, using either the production Linux driver
 * or a CountingDriver built by a factory handed to the transport. The transport's reader thread
 * calls Receiver, which files data packets and zero-size idle ticks under a mutex and signals a
 * condition variable. Tests wait on predicates over that state, then check bytes, timing and
 * counts. Cases cover line settings taken from the URI, failed opens, repeated close and reopen, a
 * receiver released during a callback, packet logging and cancelling a stuck write.
 */
#include <fcntl.h>
#include <io/packet_log.h>
#include <io/serial_transport.h>
#include <ostra/duration.h>
#include <ostra/uri.h>
#include <poll.h>
#include <solvi/serial_driver_linux.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pty.h"

namespace {

using fixtures::Bytes;
using Clock = std::chrono::steady_clock;

struct Pty : fixtures::Pty {
    // Reads back the output speed that the transport's driver set on the pseudo-terminal.
    speed_t speed() const {
        const termios t = settings();
        return cfgetospeed(&t);
    }
};

// has_source and has_data record whether the packet had a source URI and a data pointer, so the
// shape of a tick can be checked after the packet is gone.
struct Received {
    Bytes bytes;
    long timestamp;
    bool has_source;
    bool has_data;
};

// Keeps what arrives; the test waits on conditions over it.
struct Receiver : io::IReceiver {
    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0;
    int closed = 0;
    std::vector<Received> data;
    std::vector<Received> ticks;

    // Stream ids other than 0 are counted, not asserted: Catch is not safe to call from the
    // reader thread.
    std::atomic<int> wrong_ids{0};

    // Called on the reader thread, so the counters change under the mutex.
    void openStream(unsigned long id) override {
        if (id != 0) ++wrong_ids;
        std::lock_guard<std::mutex> lock(mutex);
        ++opened;
    }
    void closeStream(unsigned long id) override {
        if (id != 0) ++wrong_ids;
        std::lock_guard<std::mutex> lock(mutex);
        ++closed;
    }
    long recvStream(unsigned long id, const io::Packet& packet) override {
        if (id != 0) ++wrong_ids;
        Received r{Bytes(packet.data(), packet.data() + packet.size()), packet.timestamp(),
                   packet.source() != nullptr, packet.data() != nullptr};
        std::lock_guard<std::mutex> lock(mutex);
        (packet.size() == 0 ? ticks : data).push_back(std::move(r));
        changed.notify_all();
        return 0;
    }
    // Returns false if done is still false when limit runs out. done runs with the mutex held, so
    // it may read the vectors directly.
    bool wait(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
    Bytes all_bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        Bytes all;
        for (const auto& r : data) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
        return all;
    }
};

// Counts closes; a silent read ends after 0.1 s so that closing is quick.
struct CountingDriver : solvi::SerialDriverLinux {
    // closes is shared with the test and the factory, so the count outlives each driver.
    explicit CountingDriver(std::shared_ptr<int> closes)
        : SerialDriverLinux(nullptr, ostra::Seconds(15), options()), closes(std::move(closes)) {}
    static solvi::SerialDriverOptions options() {
        solvi::SerialDriverOptions o;
        o.read_timer = 1;
        o.close_pause = std::chrono::milliseconds(20);
        return o;
    }
    // Counts only the close of an open driver, so a second close() on a closed one adds nothing.
    bool close() override {
        if (is_open()) ++*closes;
        return SerialDriverLinux::close();
    }
    std::shared_ptr<int> closes;
};

std::shared_ptr<io::SerialTransport> make_transport(
    const std::string& uri, const std::shared_ptr<Receiver>& receiver,
    std::shared_ptr<int> closes = std::make_shared<int>(0)) {
    // Every driver this factory makes shares the one closes counter.
    return std::make_shared<io::SerialTransport>(ostra::make_uri(uri), receiver, [closes] {
        return std::make_shared<CountingDriver>(closes);
    });
}

struct Sink : io::IPacketLog {
    std::mutex mutex;
    std::vector<std::string> seen;
    void inbound(const std::string& name, const io::Packet& packet) override {
        // Idle ticks are skipped, so only data reaches the comparison.
        if (packet.size() == 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back("in " + name + " " +
                       std::string(packet.data(), packet.data() + packet.size()));
    }
    void outbound(const std::string& name, const io::Packet& packet) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back("out " + name + " " +
                       std::string(packet.data(), packet.data() + packet.size()) +
                       (packet.source() && packet.source()->text() == name ? " from uri" : ""));
    }
};

}  // namespace

TEST_CASE("bytes both ways over the line with the production driver", "[serial_transport]") {
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    const auto uri = ostra::make_uri(pty.uri("baud=115200"));
    auto transport = std::make_shared<io::SerialTransport>(uri, receiver);
    CHECK(transport->binding() == uri);
    CHECK_FALSE(transport->is_multicast());
    REQUIRE(transport->open());
    CHECK(receiver->opened == 1);
    // B115200 shows that the baud key reached the line.
    CHECK(pty.speed() == B115200);

    const unsigned char frame[] = {0x02, '0', '1', 'V', 0x03};
    CHECK(transport->send(io::Packet(frame, sizeof frame)) == long(sizeof frame));
    CHECK(pty.take(sizeof frame) == Bytes(frame, frame + sizeof frame));

    pty.put(Bytes{0x06, 'o', 'k'});
    REQUIRE(receiver->wait([&] { return !receiver->data.empty(); }));
    CHECK(receiver->all_bytes() == (Bytes{0x06, 'o', 'k'}));
    // Serial data carries no source, unlike a UDP datagram.
    CHECK_FALSE(receiver->data.front().has_source);

    const auto start = Clock::now();
    transport->close();
    CHECK(Clock::now() - start < std::chrono::milliseconds(1600));  // at most one silent read
    CHECK(receiver->closed == 1);
    CHECK(receiver->wrong_ids == 0);
    // After close, send reports 0.
    CHECK(transport->send(io::Packet(frame, sizeof frame)) == 0);
}

TEST_CASE("a silent line gives idle ticks about every 5 ms", "[serial_transport]") {
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    auto transport = make_transport(pty.uri(), receiver);
    REQUIRE(transport->open());
    // Waits for ten ticks, up to the two-second default.
    REQUIRE(receiver->wait([&] { return receiver->ticks.size() >= 10; }));
    transport->close();
    std::lock_guard<std::mutex> lock(receiver->mutex);
    const auto& ticks = receiver->ticks;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        CAPTURE(i);
        CHECK_FALSE(ticks[i].has_data);
        CHECK_FALSE(ticks[i].has_source);
        if (i > 0) {
            CHECK(ticks[i].timestamp > ticks[i - 1].timestamp);
            // Timestamps are in microseconds, so consecutive ticks are checked to be at least 4 ms
            // apart.
            CHECK(ticks[i].timestamp - ticks[i - 1].timestamp >= 4000);
        }
    }
    const long span = ticks.back().timestamp - ticks.front().timestamp;
    // Averaged over the run, ticks come less than 20 ms apart.
    CHECK(span < long(ticks.size()) * 20000);  // no long stalls between ticks
    CHECK(receiver->data.empty());
    CHECK(receiver->wrong_ids == 0);
}

TEST_CASE("a burst of 1500 bytes arrives in order in chunks of at most 1024",
          "[serial_transport]") {
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    auto transport = make_transport(pty.uri(), receiver);
    REQUIRE(transport->open());
    Bytes burst(1500);
    // A counting pattern makes reordering or loss visible in the final comparison.
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i % 251);
    pty.put(burst);
    REQUIRE(receiver->wait([&] {
        std::size_t n = 0;
        for (const auto& r : receiver->data) n += r.bytes.size();
        return n >= burst.size();
    }));
    transport->close();
    CHECK(receiver->all_bytes() == burst);
    // 1500 bytes cannot fit in one chunk of at most 1024, so there must be at least two
    // deliveries.
    CHECK(receiver->data.size() >= 2);
    for (const auto& r : receiver->data) CHECK(r.bytes.size() <= 1024);
}

TEST_CASE("the rate comes from the baud key; everything else is fixed", "[serial_transport]") {
    struct Row {
        const char* query;
        speed_t speed;
    };
    // Only baud is read, and the other keys in the first row change nothing. A value that is not a
    // whole positive number, an empty value or a missing key all give 19200. Leading encoded
    // spaces are accepted, and the first of two baud keys wins.
    const Row rows[] = {
        {"baud=9600&databits=7&parity=even&stopbits=2&flowcontrol=rtshandshake", B9600},
        {"baud=abc", B19200},
        {"baud=", B19200},
        {"baud=0", B19200},
        {"", B19200},
        {"baud=19200x", B19200},
        {"baud=%20%204800", B4800},
        {"baud=57600&baud=300", B57600},
    };
    for (const auto& row : rows) {
        CAPTURE(row.query);
        Pty pty;
        auto receiver = std::make_shared<Receiver>();
        std::shared_ptr<solvi::SerialDriver> made;
        auto transport = std::make_shared<io::SerialTransport>(
            ostra::make_uri(pty.uri(row.query)), receiver, [&made] {
                made = std::make_shared<CountingDriver>(std::make_shared<int>(0));
                return made;
            });
        REQUIRE(transport->open());
        CHECK(pty.speed() == row.speed);
        // A pseudo-terminal cannot hold parity, so the driver's own record of the open is read.
        REQUIRE(made);
        // The driver's URI, built by the transport, always fixes eight data bits, no parity, one
        // stop bit, no flow control and a zero timeout.
        CHECK(made->timeout() == ostra::Milliseconds(0));
        CHECK(made->uri()->text().find(
                  "&databits=8&parity=none&stopbits=1&flowcontrol=none&timeout=PT0S") !=
              std::string::npos);
        termios t{};
        REQUIRE(tcgetattr(pty.slave, &t) == 0);
        CHECK((t.c_cflag & CSTOPB) == 0);
        CHECK((t.c_cflag & CRTSCTS) == 0);
        CHECK((t.c_cflag & CSIZE) == CS8);
        transport->close();
    }
}

TEST_CASE("a link that names no usable device fails to open, quietly for the receiver",
          "[serial_transport]") {
    char dir_template[] = "/tmp/serial_transport_XXXXXX";
    REQUIRE(mkdtemp(dir_template));
    const std::string file = std::string(dir_template) + "/plain";
    FILE* f = std::fopen(file.c_str(), "w");
    REQUIRE(f);
    std::fputs("data", f);
    std::fclose(f);
    std::string encoded;
    // Encodes each slash as %2f, so the whole path becomes the URI's host.
    for (char c : file) encoded += c == '/' ? std::string("%2f") : std::string(1, c);

    const std::string uris[] = {
        "rs232://?baud=9600",  // no device
        "rs232:///dev/ttyS0",  // device in the path, empty host
        "rs232://" + encoded,  // not a terminal
        "rs232://%2fnonexistent%2ftty0",
    };
    for (const auto& uri : uris) {
        CAPTURE(uri);
        auto receiver = std::make_shared<Receiver>();
        auto closes = std::make_shared<int>(0);
        auto transport = make_transport(uri, receiver, closes);
        bool opened = true;
        // A bad device must make open return false, not throw.
        CHECK_NOTHROW(opened = transport->open());
        CHECK_FALSE(opened);
        CHECK(receiver->opened == 0);
        CHECK(transport->send(io::Packet(reinterpret_cast<const unsigned char*>("x"), 1)) == 0);
    }
    struct stat info {};
    // The plain file still holds its four bytes, so the failed open neither wrote to it nor
    // truncated it.
    REQUIRE(::stat(file.c_str(), &info) == 0);
    CHECK(info.st_size == 4);
    ::unlink(file.c_str());
    ::rmdir(dir_template);

    auto receiver = std::make_shared<Receiver>();
    // A null URI cannot open, and binding stays null.
    io::SerialTransport no_uri(nullptr, receiver);
    CHECK_FALSE(no_uri.open());
    CHECK(no_uri.binding() == nullptr);
}

TEST_CASE("close: every call tells the receiver, the driver closes once", "[serial_transport]") {
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    auto closes = std::make_shared<int>(0);
    auto transport = make_transport(pty.uri(), receiver, closes);

    transport->close();  // never opened
    CHECK(receiver->closed == 1);
    REQUIRE(transport->open());
    // A second open returns true without starting another reader or telling the receiver again.
    CHECK(transport->open());  // already open: no second reader
    CHECK(receiver->opened == 1);
    transport->close();
    transport->close();
    CHECK(receiver->closed == 3);
    // There were three closes but the driver closed only once, because the only open was between
    // the first close and the second.
    CHECK(*closes == 1);

    // Opened again after close, with a new driver.
    REQUIRE(transport->open());
    CHECK(receiver->opened == 2);
    pty.put(Bytes{'x'});
    CHECK(receiver->wait([&] { return !receiver->data.empty(); }));
    // Dropping the last reference runs the destructor. It closes the second driver and tells the
    // receiver a fourth time.
    transport.reset();  // the destructor closes
    CHECK(*closes == 2);
    CHECK(receiver->closed == 4);
}

TEST_CASE("a receiver that goes away while the transport is open", "[serial_transport]") {
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    auto transport = make_transport(pty.uri(), receiver);
    REQUIRE(transport->open());
    std::weak_ptr<Receiver> watch = receiver;
    // From here the transport holds the receiver at most during a callback, so the receiver
    // expires once any callback in progress ends.
    receiver.reset();
    // The reader may hold it for the length of one callback.
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (!watch.expired() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CHECK(watch.expired());
    // Bytes that arrive with no receiver left must be dropped without stopping the reader.
    pty.put(Bytes{'a', 'b'});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const unsigned char byte = 'q';
    CHECK(transport->send(io::Packet(&byte, 1)) == 1);  // still open for sending
    CHECK(pty.take(1) == Bytes{'q'});
    transport->close();
}

TEST_CASE("the packet log sees what goes out and what comes in", "[serial_transport]") {
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    const std::string uri = pty.uri("baud=9600");
    auto transport = make_transport(uri, receiver);
    auto sink = std::make_shared<Sink>();
    io::log_start(sink);
    REQUIRE(transport->open());
    const unsigned char hello[] = {'h', 'i'};
    CHECK(transport->send(io::Packet(hello, 2)) == 2);
    pty.put(Bytes{'y', 'o'});
    REQUIRE(receiver->wait([&] { return !receiver->data.empty(); }));
    transport->close();
    io::log_stop(sink);
    // The packet log names the transport by its binding's text.
    const std::string name = transport->binding()->text();
    // Out comes before in because the send finished before the reply was put on the line. The
    // outbound packet carries the transport's own URI as its source.
    CHECK(sink->seen ==
          (std::vector<std::string>{"out " + name + " hi from uri", "in " + name + " yo"}));
}

TEST_CASE("a send that reaches no line reports 0", "[serial_transport]") {
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    auto transport = make_transport(pty.uri(), receiver);
    REQUIRE(transport->open());
    ::close(pty.slave);
    pty.slave = -1;
    pty.hang_up();
    const unsigned char frame[] = {0x02, 'R', 0x03};
    CHECK(transport->send(io::Packet(frame, sizeof frame)) == 0);
    transport->close();
    CHECK(receiver->closed == 1);
}

namespace {

// Owns its transport, as the display-controller link does, and closes it when it goes.
struct OwningReceiver : io::IReceiver {
    std::shared_ptr<io::SerialTransport> transport;
    std::shared_ptr<std::atomic<bool>> released;  // set once the test has let go of it
    std::shared_ptr<std::atomic<bool>> in_callback;
    std::shared_ptr<std::atomic<bool>> destroyed;

    // When this runs on the reader thread, it closes the transport from inside that thread's own
    // callback.
    ~OwningReceiver() override {
        if (transport) transport->close();
        transport.reset();
        *destroyed = true;
    }
    void openStream(unsigned long) override {}
    void closeStream(unsigned long) override {}
    long recvStream(unsigned long, const io::Packet& packet) override {
        // Only the first data packet blocks, until the test lets go or two seconds pass. Ticks and
        // any later packets return at once.
        if (packet.size() == 0 || *in_callback) return 0;
        *in_callback = true;
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (!*released && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
};

}  // namespace

TEST_CASE("the last owner of the receiver letting go during a callback", "[serial_transport]") {
    // The reader then holds the only reference, so the receiver, and with it the transport, is
    // destroyed on the reader thread.
    Pty pty;
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto in_callback = std::make_shared<std::atomic<bool>>(false);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto receiver = std::make_shared<OwningReceiver>();
    receiver->released = released;
    receiver->in_callback = in_callback;
    receiver->destroyed = destroyed;
    auto closes = std::make_shared<int>(0);
    receiver->transport = std::make_shared<io::SerialTransport>(
        ostra::make_uri(pty.uri()), receiver,
        [closes] { return std::make_shared<CountingDriver>(closes); });
    // A weak reference lets the test see the transport destroyed without keeping it alive.
    std::weak_ptr<io::SerialTransport> transport = receiver->transport;
    REQUIRE(receiver->transport->open());

    pty.put(Bytes{'x'});
    auto end = Clock::now() + std::chrono::seconds(2);
    while (!*in_callback && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    REQUIRE(*in_callback);
    // The reader's reference is now the last one. Setting released lets the callback return, and
    // the receiver is then destroyed on the reader thread.
    receiver.reset();
    *released = true;

    end = Clock::now() + std::chrono::seconds(3);
    while (!*destroyed && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CHECK(*destroyed);
    CHECK(transport.expired());
    // The driver closed exactly once, even though the close ran on the reader thread itself.
    CHECK(*closes == 1);
    // The reader, left to end by itself, has one check of its stop flag to go.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_CASE("closing cancels a write stuck on a held line at once; the write reports 0",
          "[serial_transport]") {
    // The production driver, whose close would otherwise wait 20 passes of 0.5 s.
    Pty pty;
    auto receiver = std::make_shared<Receiver>();
    auto transport = std::make_shared<io::SerialTransport>(ostra::make_uri(pty.uri()), receiver);
    REQUIRE(transport->open());
    REQUIRE(::tcflow(pty.slave, TCOOFF) == 0);  // output held: nothing leaves the port

    const Bytes frame(64, 'x');
    std::atomic<long> sent{-1};
    std::atomic<bool> done{false};
    // The send runs on its own thread because it blocks on the held line.
    std::thread sender([&] {
        sent = transport->send(io::Packet(frame.data(), frame.size()));
        done = true;
    });
    // 200 ms gives the write time to reach the held line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CHECK_FALSE(done);  // the write is stuck on the line

    const auto start = Clock::now();
    transport->close();
    const auto closing = Clock::now() - start;
    sender.join();
    const auto both = Clock::now() - start;
    ::tcflow(pty.slave, TCOON);
    // close returned within 100 ms, and the blocked send finished within 150 ms of its start,
    // reporting 0 bytes.
    CHECK(closing < std::chrono::milliseconds(100));
    CHECK(both < std::chrono::milliseconds(150));
    CHECK(sent == 0);
    CHECK(receiver->closed == 1);
}
