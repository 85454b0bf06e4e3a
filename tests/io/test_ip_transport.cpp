/*
 * Exercises IpTransport and the SocketServer that watches its sockets, using real POSIX sockets on
 * loopback UDP and TCP. Most cases hold a Layer so that io::startup and io::shutdown bracket the
 * test. Each opens a transport through makeTransport, drives it from a plain peer socket and waits
 * on the RecordingReceiver's events, keyed by letter: 'o' for open, 'r' for receive, 'i' for idle
 * tick and 'c' for close. Delivery happens on the server's thread, so every check on arrived data
 * waits first. Other cases cover registration rules, the wake-up port range, descriptor limits,
 * packet logging, multicast and one-shot sendData.
 */
#include <fcntl.h>
#include <io/ip_transport.h>
#include <io/packet_log.h>
#include <io/socket_server.h>
#include <io/transport_factory.h>
#include <sys/resource.h>

#include <catch.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "recording_receiver.h"

using nettest::RecordingReceiver;

namespace {

// Runs the io layer for the duration of a test.
struct Layer {
    // The destructor calls shutdown even when a failing REQUIRE leaves the test early by
    // exception, so the next case starts with the layer stopped.
    Layer() { io::startup(); }
    ~Layer() { io::shutdown(); }
};

// Ends the test case at once if the factory returns null or open() fails, so callers can use the
// result without checks.
std::shared_ptr<io::ITransport> open_transport(const std::string& uri,
                                               const std::shared_ptr<RecordingReceiver>& receiver) {
    auto transport = io::makeTransport(ostra::make_uri(uri), receiver);
    REQUIRE(transport);
    REQUIRE(transport->open());
    return transport;
}

// Port 0 lets the kernel choose a free port, which local_port reads back. The host lets a peer
// appear as a different loopback address.
int udp_socket(const char* host = "127.0.0.1") {
    int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto address = nettest::loopback(0, host);
    REQUIRE(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    return descriptor;
}

// Turns the bound port from network to host order, so it can go into URIs and be compared with log
// text.
unsigned short local_port(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

TEST_CASE("socket server registrations", "[ip]") {
    Layer layer;
    auto server = io::SocketServer::instance();
    REQUIRE(server);
    // The server already holds a wake-up socket, bound somewhere in its default port range.
    CHECK(server->wake_socket() >= 0);
    CHECK(server->wake_port() >= 5010);
    CHECK(server->wake_port() <= 5209);

    auto receiver = std::make_shared<RecordingReceiver>();
    auto transport =
        std::make_shared<io::IpTransport>(ostra::make_uri("udp://127.0.0.1:1"), receiver, server);
    int descriptor = udp_socket();
    // add rejects a negative descriptor, a null transport and a second add of the same descriptor.
    // remove succeeds only while the descriptor is registered.
    CHECK_FALSE(server->add(-1, transport));
    CHECK_FALSE(server->add(descriptor, nullptr));
    CHECK(server->add(descriptor, transport));
    CHECK_FALSE(server->add(descriptor, transport));
    CHECK(server->remove(descriptor));
    CHECK_FALSE(server->remove(descriptor));
    ::close(descriptor);
}

TEST_CASE("a wake-up port range that is all taken leaves the server running without one", "[ip]") {
    nettest::LogCapture log;
    int taken = udp_socket();
    const unsigned short port = local_port(taken);
    // A range of one port, which the test has already bound, makes every try fail. With no wake
    // socket, max_wait is what limits the server thread's wait, so the later shutdown is not held
    // up.
    io::SocketServer::Options options;
    options.first_port = port;
    options.last_port = port;
    options.tries = 3;
    options.max_wait = std::chrono::milliseconds(20);
    io::SocketServer::startup(options);
    auto server = io::SocketServer::instance();
    REQUIRE(server);
    CHECK(server->wake_socket() == -1);
    // Each failed try logs one "already in use" line, giving three. There is no "using udp:" line
    // because no try succeeded.
    CHECK(log.count("socket: signal udp:" + std::to_string(port) + " already in use.") == 3);
    CHECK(log.count_starting("socket: using udp:") == 0);
    // With no wake socket the thread still notices the stop within its wait.
    io::SocketServer::shutdown();
    CHECK_FALSE(io::SocketServer::instance());
    ::close(taken);
}

TEST_CASE("UDP transport receives datagrams with their sender and sends to a packet's source",
          "[ip]") {
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    // free_port finds a port that is unused now, and the transport then binds it.
    const unsigned short port = nettest::free_port(SOCK_DGRAM);
    auto transport = open_transport("udp://127.0.0.1:" + std::to_string(port), receiver);
    CHECK_FALSE(transport->is_multicast());
    // The open event carries the stream id that every later receive event on this transport must
    // share.
    REQUIRE(receiver->wait_for('o'));
    const unsigned long id = receiver->events('o')[0].id;

    // 127.0.0.2 plays a foreign sender.
    int peer = udp_socket("127.0.0.2");
    auto destination = nettest::loopback(port);
    ::sendto(peer, "hello", 5, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    ::sendto(peer, "", 0, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    // Waits for two receive events, because the empty datagram must also be delivered.
    REQUIRE(receiver->wait_for('r', 2));
    auto received = receiver->events('r');
    // The sender URI is built from the peer's own address and port, in the form the transport
    // reports it.
    const std::string sender = "udp://127.0.0.2:" + std::to_string(local_port(peer));
    CHECK(received[0].id == id);
    CHECK(received[0].bytes == "hello");
    CHECK(received[0].source == sender);
    // An empty datagram still names its sender, so it is no idle tick.
    CHECK(received[1].bytes.empty());
    CHECK(received[1].source == sender);

    const unsigned char reply[] = {'o', 'k'};
    // The destination is taken from the packet's source URI; the last argument is the timestamp.
    io::Packet answer(reply, 2, ostra::make_uri(sender), 0);
    CHECK(transport->send(answer) == 2);
    char buffer[16];
    // The peer's recv shows the reply went to the sender's own address and port.
    CHECK(::recv(peer, buffer, sizeof buffer, 0) == 2);
    ::close(peer);

    transport->close();
    CHECK(receiver->wait_for('c'));
    // After close the transport sends nothing and reports 0.
    CHECK(transport->send(answer) == 0);
}

TEST_CASE("a transport binds the host its URI names", "[ip]") {
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    const unsigned short port = nettest::free_port(SOCK_DGRAM);
    auto transport = open_transport("udp://127.0.0.1:" + std::to_string(port), receiver);
    // The same port on another loopback address is still free: we are not on 0.0.0.0.
    int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto address = nettest::loopback(port, "127.0.0.3");
    CHECK(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    ::close(other);
}

TEST_CASE("idle timers fire once after the period a receiver asks for", "[ip]") {
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    receiver->idle_after = 50000;  // 50 ms
    const unsigned short port = nettest::free_port(SOCK_DGRAM);
    auto transport = open_transport("udp://127.0.0.1:" + std::to_string(port), receiver);

    int peer = udp_socket();
    auto destination = nettest::loopback(port);
    ::sendto(peer, "x", 1, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    REQUIRE(receiver->wait_for('i'));
    auto bytes = receiver->events('r');
    auto ticks = receiver->events('i');
    // The tick carries the id of the stream that received last. Timestamps are in microseconds, so
    // 45000 allows 5 ms of slack under the 50 ms asked for.
    CHECK(ticks[0].id == bytes[0].id);
    CHECK(ticks[0].when - bytes[0].when >= 45000);
    // One-shot: no second tick without new traffic.
    CHECK_FALSE(receiver->wait_for('i', 2, std::chrono::milliseconds(200)));

    // Answering 0 arms nothing and leaves the running timer alone.
    receiver->idle_after = 300000;
    ::sendto(peer, "y", 1, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    // The 'y' datagram arms a 300 ms timer, because idle_after was 300000 when it arrived.
    REQUIRE(receiver->wait_for('r', 2));
    receiver->idle_after = 0;
    ::sendto(peer, "z", 1, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    REQUIRE(receiver->wait_for('r', 3));
    REQUIRE(receiver->wait_for('i', 2));
    // The second tick is measured from the 'y' receive, not the 'z' one. This shows that answering
    // 0 for 'z' neither restarted nor cancelled the timer. 295000 is 300 ms less 5 ms of slack.
    CHECK(receiver->events('i')[1].when - receiver->events('r')[1].when >= 295000);
    ::close(peer);
}

TEST_CASE("a registration whose descriptor was closed does not stop the server", "[ip]") {
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    const unsigned short port = nettest::free_port(SOCK_DGRAM);
    auto transport = open_transport("udp://127.0.0.1:" + std::to_string(port), receiver);
    int peer = udp_socket();

    // What a transport closing on another thread looks like to select(): a watched
    // descriptor that is no longer open.
    auto server = io::SocketServer::instance();
    auto other =
        std::make_shared<io::IpTransport>(ostra::make_uri("udp://127.0.0.1:1"), receiver, server);
    int dead = udp_socket();
    ::close(dead);
    // The add succeeds although the descriptor is already closed, so the server's next select()
    // sees a bad descriptor among those it watches.
    REQUIRE(server->add(dead, other));

    auto destination = nettest::loopback(port);
    ::sendto(peer, "alive", 5, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    REQUIRE(receiver->wait_for('r'));
    CHECK(receiver->events('r')[0].bytes == "alive");
    // The select that delivered the first datagram may have begun before the registration; the
    // one that delivers the second began after it, so by then the dead descriptor is dropped.
    ::sendto(peer, "again", 5, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    // The second datagram arriving shows the server thread kept running after meeting the bad
    // descriptor.
    REQUIRE(receiver->wait_for('r', 2));
    // remove fails because the server has already dropped the dead entry.
    CHECK_FALSE(server->remove(dead));
    ::close(peer);
}

TEST_CASE("IP transports feed the packet log under their own name", "[ip]") {
    struct Sink : io::IPacketLog {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> seen;
        // The log hears of a packet after its receiver does, on the server thread.
        bool wait_for(size_t count) {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits up to five seconds; the predicate guards against spurious and early wake-ups.
            return changed.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return seen.size() >= count; });
        }
        void inbound(const std::string& name, const io::Packet& packet) override {
            note("in", name, packet);
        }
        void outbound(const std::string& name, const io::Packet& packet) override {
            note("out", name, packet);
        }
        void note(const char* way, const std::string& name, const io::Packet& packet) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(
                std::string(way) + " " + name + " " +
                std::string(reinterpret_cast<const char*>(packet.data()), packet.size()) + " " +
                (packet.source() ? packet.source()->text() : ""));
            changed.notify_all();
        }
    };
    Layer layer;
    auto sink = std::make_shared<Sink>();
    // Registers the sink with the shared log that transports write to. log_stop must remove it
    // before the sink goes out of scope.
    io::log_start(sink);
    auto receiver = std::make_shared<RecordingReceiver>();
    const unsigned short port = nettest::free_port(SOCK_DGRAM);
    const std::string name = "udp://127.0.0.1:" + std::to_string(port);
    auto transport = open_transport(name, receiver);

    int peer = udp_socket();
    const std::string sender = "udp://127.0.0.1:" + std::to_string(local_port(peer));
    auto destination = nettest::loopback(port);
    ::sendto(peer, "in", 2, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    REQUIRE(receiver->wait_for('r'));
    // The inbound entry is awaited separately, because the receiver may see the packet before the
    // log does.
    REQUIRE(sink->wait_for(1));
    const unsigned char reply[] = {'o', 'u', 't'};
    CHECK(transport->send(io::Packet(reply, 3, ostra::make_uri(sender), 0)) == 3);
    // Stopping the sink before reading it keeps later deliveries out of seen while it is checked.
    io::log_stop(sink);

    std::lock_guard<std::mutex> lock(sink->mutex);
    // Entries are named by the transport's URI text. The inbound one ends with the sender, and the
    // outbound one ends with the reply's source field, which held the same sender as destination.
    const std::vector<std::string> expected{"in " + name + " in " + sender,
                                            "out " + name + " out " + sender};
    CHECK(sink->seen == expected);
    ::close(peer);
}

TEST_CASE("multicast transport joins its group", "[ip]") {
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    const unsigned short port = nettest::free_port(SOCK_DGRAM);
    auto transport = open_transport("udp://239.1.2.3:" + std::to_string(port), receiver);
    CHECK(transport->is_multicast());

    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    // IP_MULTICAST_IF sends the group datagram out of the loopback interface, where the transport
    // that joined the group can hear it.
    in_addr interface {};
    interface.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    auto group = nettest::loopback(port, "239.1.2.3");
    // With no route for the group, sendto fails, and the test warns instead of failing.
    if (::sendto(sender, "m", 1, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) == 1) {
        CHECK(receiver->wait_for('r'));
        CHECK(receiver->events('r')[0].bytes == "m");
    } else {
        WARN("this machine has no multicast route on loopback; delivery not checked");
    }
    ::close(sender);
}

TEST_CASE("TCP server accepts streams, receives, and reports their end", "[ip]") {
    nettest::LogCapture log;
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    const unsigned short port = nettest::free_port(SOCK_STREAM);
    auto transport = open_transport("tcp://0.0.0.0:" + std::to_string(port), receiver);
    // Before any client connects, a send of a packet with no source reports 0.
    CHECK(transport->send(io::Packet(reinterpret_cast<const unsigned char*>("x"), 1)) == 0);

    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = nettest::loopback(port);
    REQUIRE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    ::send(client, "abc", 3, 0);
    REQUIRE(receiver->wait_for('r'));
    auto opened = receiver->events('o');
    REQUIRE(opened.size() == 1);
    // The received bytes carry the id of the accepted stream's open event.
    CHECK(receiver->events('r')[0].id == opened[0].id);
    CHECK(receiver->events('r')[0].bytes == "abc");

    ::close(client);
    REQUIRE(receiver->wait_for('c'));
    CHECK(receiver->events('c')[0].id == opened[0].id);
    // The client's close reads as end of stream, and the server logs the closing together with
    // that stream's id.
    CHECK(log.count("closing stream (" + std::to_string(opened[0].id) + ")") == 1);
}

TEST_CASE("closing a TCP server closes the streams it accepted", "[ip]") {
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    const unsigned short port = nettest::free_port(SOCK_STREAM);
    auto transport = open_transport("tcp://0.0.0.0:" + std::to_string(port), receiver);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = nettest::loopback(port);
    REQUIRE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    REQUIRE(receiver->wait_for('o'));
    transport->close();
    char byte;
    // recv returning 0 means the server side has closed the accepted connection.
    CHECK(::recv(client, &byte, 1, 0) == 0);
    // Two close events have been reported by the time close() returns, with one client connected.
    CHECK(receiver->events('c').size() == 2);
    ::close(client);
}

TEST_CASE("a TCP server never closes a descriptor it does not own", "[ip]") {
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    io::IpTransport transport(ostra::make_uri("tcp://0.0.0.0:1"), receiver,
                              io::SocketServer::instance());
    // A stream that close() has already taken, its number now in someone else's hands.
    int pair[2];
    REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    ::close(pair[1]);
    // recv_stream on a stream whose peer has gone returns 0. It leaves the descriptor open and
    // reports no close, since this transport never accepted that stream.
    CHECK(transport.recv_stream(pair[0]) == 0);
    CHECK(::fcntl(pair[0], F_GETFD) != -1);
    CHECK(receiver->events('c').empty());
    ::close(pair[0]);
}

TEST_CASE("a socket the server cannot watch fails the open", "[ip]") {
    rlimit original{};
    REQUIRE(::getrlimit(RLIMIT_NOFILE, &original) == 0);
    // A finite hard limit below FD_SETSIZE plus 64 means the soft limit cannot be raised far
    // enough, so the case is skipped.
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < FD_SETSIZE + 64) {
        WARN("descriptor limit too low to reach FD_SETSIZE; not checked");
        return;
    }
    rlimit raised = original;
    // The soft limit is raised to FD_SETSIZE plus 64. The headroom covers the filler, the
    // transport's socket and the server's own descriptors.
    if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur < FD_SETSIZE + 64)
        raised.rlim_cur = FD_SETSIZE + 64;
    REQUIRE(::setrlimit(RLIMIT_NOFILE, &raised) == 0);

    nettest::LogCapture log;
    Layer layer;
    auto receiver = std::make_shared<RecordingReceiver>();
    auto transport = io::makeTransport(
        ostra::make_uri("udp://127.0.0.1:" + std::to_string(nettest::free_port(SOCK_DGRAM))),
        receiver);
    REQUIRE(transport);
    // Take every lower number, so the transport's socket lands at FD_SETSIZE or above.
    std::vector<int> filler;
    // Opens /dev/null until one descriptor reaches FD_SETSIZE, then closes that one so the
    // transport's socket takes its number. With FD_SETSIZE 1024, the filler holds every free
    // number below 1024 and the socket gets 1024.
    for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        if (descriptor >= FD_SETSIZE) {
            ::close(descriptor);
            break;
        }
        filler.push_back(descriptor);
    }
    // open must fail, because select() cannot watch a descriptor at or above FD_SETSIZE.
    const bool opened = transport->open();
    transport->close();
    // The filler and the limit are released before the checks run.
    for (int descriptor : filler) ::close(descriptor);
    ::setrlimit(RLIMIT_NOFILE, &original);

    CHECK_FALSE(opened);
    CHECK(log.count_starting("could not watch socket (") == 1);
}

TEST_CASE("one-shot sends without a transport", "[ip]") {
    nettest::LogCapture log;
    const unsigned char bytes[] = {'h', 'i'};
    const io::Packet packet(bytes, 2);

    int datagrams = udp_socket();
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = nettest::loopback(0);
    REQUIRE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    REQUIRE(::listen(listener, 4) == 0);

    // sent is the expected return of sendData; logged, when set, is the exact line that row must
    // add.
    struct Row {
        std::string uri;
        long sent;
        const char* logged;
    } rows[] = {
        {"udp://127.0.0.1:" + std::to_string(local_port(datagrams)), 2, nullptr},
        {"tcp://127.0.0.1:" + std::to_string(local_port(listener)), 2, nullptr},
        {"ftp://127.0.0.1:21", 0, "uri scheme (ftp) not supported for send"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.uri);
        // Taking the line count before the call isolates the one line this row adds.
        const auto before = log.lines().size();
        CHECK(io::sendData(ostra::make_uri(row.uri), packet) == row.sent);
        const auto lines = log.lines();
        if (row.logged) {
            REQUIRE(lines.size() == before + 1);
            CHECK(lines.back() == row.logged);
        }
    }
    char buffer[8];
    // Each peer got both bytes: the UDP one as a datagram, the TCP one over a connection that
    // sendData opened.
    CHECK(::recv(datagrams, buffer, sizeof buffer, 0) == 2);
    int accepted = ::accept(listener, nullptr, nullptr);
    CHECK(::recv(accepted, buffer, sizeof buffer, 0) == 2);

    // Nothing to send, or nowhere to send it.
    CHECK(io::sendData(nullptr, packet) == 0);
    // An empty packet sends nothing, even to a valid address.
    CHECK(io::sendData(ostra::make_uri("udp://127.0.0.1:9"), io::Packet(bytes, 0)) == 0);
    ::close(accepted);
    ::close(listener);
    ::close(datagrams);
}
