/*
 * Exercises the TCP client transport against real loopback sockets: a helper opens a listener on a
 * kernel-chosen port, and a packet-log sink turns each outbound packet into one line of text. The
 * first test walks one transport through send-before-open, open, a logged send, a peer that
 * closes, and close then reopen. The second test covers a refused connection and a later retry.
 * The third test covers a URI with no port.
 */
#include <io/packet_log.h>
#include <io/tcp_client_transport.h>

#include <catch.hpp>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording_receiver.h"

namespace {

// Binding port 0 lets the kernel choose a free port, and getsockname reads it back; ntohs converts
// it from network order into the caller's port.
int listener_on(unsigned short& port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = nettest::loopback(0);
    REQUIRE(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    REQUIRE(::listen(descriptor, 4) == 0);
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return descriptor;
}

const unsigned char kBytes[] = {'[', 'A', ']'};

// Each outbound packet becomes "name bytes source", and each inbound packet only adds "inbound".
// Any unexpected traffic therefore breaks the exact vector comparison below.
struct OutboundSink : io::IPacketLog {
    std::vector<std::string> seen;
    void inbound(const std::string&, const io::Packet&) override { seen.push_back("inbound"); }
    void outbound(const std::string& name, const io::Packet& packet) override {
        seen.push_back(name + " " +
                       std::string(reinterpret_cast<const char*>(packet.data()), packet.size()) +
                       " " + (packet.source() ? packet.source()->text() : ""));
    }
};

}  // namespace

TEST_CASE("TCP client connects, sends, and refuses while not connected", "[tcp]") {
    nettest::LogCapture log;
    unsigned short port = 0;
    int listener = listener_on(port);
    auto uri = ostra::make_uri("tcp://127.0.0.1:" + std::to_string(port));
    auto transport = std::make_shared<io::TcpClientTransport>(uri);
    CHECK(transport->binding() == uri);
    CHECK_FALSE(transport->is_multicast());
    // Before open there is no connection, so send reports 0 bytes.
    CHECK(transport->send(io::Packet(kBytes, 3)) == 0);

    REQUIRE(transport->open());
    // A second open while connected is refused.
    CHECK_FALSE(transport->open());
    int peer = ::accept(listener, nullptr, nullptr);
    REQUIRE(peer >= 0);
    auto sink = std::make_shared<OutboundSink>();
    // Starting and stopping the log around this one send keeps the sink's record to exactly one
    // entry.
    io::log_start(sink);
    CHECK(transport->send(io::Packet(kBytes, 3)) == 3);
    io::log_stop(sink);
    // The packet log sees the bytes under the transport's name, addressed to its URI.
    CHECK(sink->seen == std::vector<std::string>{uri->text() + " [A] " + uri->text()});
    char buffer[8];
    CHECK(::recv(peer, buffer, sizeof buffer, 0) == 3);

    // A peer that has gone makes sends fail instead of ending the process.
    ::close(peer);
    // Starting at 3 forces at least one try. Up to 50 sends are allowed because writes right after
    // the peer closes can still be accepted locally before the failure shows.
    long result = 3;
    for (int i = 0; i < 50 && result != 0; ++i) result = transport->send(io::Packet(kBytes, 3));
    CHECK(result == 0);
    // The last log line carries the numeric value of EPIPE.
    CHECK(log.lines().back() == "could not send, err=" + std::to_string(EPIPE));

    transport->close();
    // After close, send is back to reporting 0 and open works again while the listener is up.
    CHECK(transport->send(io::Packet(kBytes, 3)) == 0);
    REQUIRE(transport->open());
    ::close(listener);
}

TEST_CASE("TCP client towards a closed port fails until closed", "[tcp]") {
    nettest::LogCapture log;
    const unsigned short port = nettest::free_port(SOCK_STREAM);
    io::TcpClientTransport transport(ostra::make_uri("tcp://127.0.0.1:" + std::to_string(port)));
    CHECK_FALSE(transport.open());
    // The failed attempt holds its socket: refused at once, without another log line.
    CHECK_FALSE(transport.open());
    // Both failed opens together leave a single log line.
    CHECK(log.lines() == std::vector<std::string>{"could not connect socket, err=111"});
    transport.close();

    // Someone starts listening: the next attempt after close gets through.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    auto address = nettest::loopback(port);
    REQUIRE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    REQUIRE(::listen(listener, 4) == 0);
    CHECK(transport.open());
    ::close(listener);
}

TEST_CASE("TCP client URI without a port raises unsupported scheme", "[tcp]") {
    io::TcpClientTransport transport(ostra::make_uri("tcp://127.0.0.1"));
    // The missing port is reported through the same "unsupported scheme" exception.
    CHECK_THROWS_WITH(transport.open(), "unsupported scheme");
}
