/*
 * Checks the transport factory and the io layer's start/stop counting. Each URI is turned into a
 * transport and classified by dynamic cast, once before io::startup and once after it. While the
 * layer is stopped, server-side UDP and TCP rows yield no transport and log a line each, while
 * serial and TCP-client rows are built either way. The second case checks that nested startups
 * share one SocketServer, which goes away only after the matching number of shutdowns.
 */
#include <io/ip_transport.h>
#include <io/serial_transport.h>
#include <io/socket_server.h>
#include <io/tcp_client_transport.h>
#include <io/transport_factory.h>

#include <catch.hpp>
#include <string>
#include <vector>

#include "recording_receiver.h"

namespace {

enum class Kind { None, Serial, Ip, TcpClient };

// Tries each concrete type in turn. A null pointer and any type not listed both map to None, so a
// row that expects None accepts either.
Kind kind_of(const std::shared_ptr<io::ITransport>& transport) {
    if (!transport) return Kind::None;
    if (std::dynamic_pointer_cast<io::SerialTransport>(transport)) return Kind::Serial;
    if (std::dynamic_pointer_cast<io::IpTransport>(transport)) return Kind::Ip;
    if (std::dynamic_pointer_cast<io::TcpClientTransport>(transport)) return Kind::TcpClient;
    return Kind::None;
}

}  // namespace

TEST_CASE("the factory picks a transport by scheme and host", "[factory]") {
    nettest::LogCapture log;
    auto receiver = std::make_shared<nettest::RecordingReceiver>();
    struct Row {
        const char* uri;
        Kind stopped;
        Kind started;
    } rows[] = {
        {"rs232://%2fdev%2fttyS1?baud=19200", Kind::Serial, Kind::Serial},
        {"udp://0.0.0.0:5000", Kind::None, Kind::Ip},
        {"UDP://127.0.0.1:5000", Kind::None, Kind::Ip},
        {"tcp://0.0.0.0:2001", Kind::None, Kind::Ip},
        {"tcp://10.0.0.5:2001", Kind::TcpClient, Kind::TcpClient},
        {"ftp://x", Kind::None, Kind::None},
        {"http://localhost:80/", Kind::None, Kind::None},
    };
    for (const auto& row : rows) {
        CAPTURE(row.uri);
        // Runs before io::startup, so the server-side rows come back null here.
        CHECK(kind_of(io::makeTransport(ostra::make_uri(row.uri), receiver)) == row.stopped);
    }
    CHECK_FALSE(io::makeTransport(nullptr, receiver));
    // One Warn line for each server-side row while stopped; nothing for the others.
    CHECK(log.lines() == std::vector<std::string>(3, "missing call to rtd::ioStartup?"));

    // Once the layer runs, server-side rows get an IpTransport, and the unsupported schemes still
    // give nothing.
    io::startup();
    for (const auto& row : rows) {
        CAPTURE(row.uri);
        auto uri = ostra::make_uri(row.uri);
        auto transport = io::makeTransport(uri, receiver);
        CHECK(kind_of(transport) == row.started);
        // The transport keeps the very URI object it was made from.
        if (transport) CHECK(transport->binding() == uri);
    }
    io::shutdown();
    // The count is still three, so the started pass added no more of these lines.
    CHECK(log.count("missing call to rtd::ioStartup?") == 3);
}

TEST_CASE("startup and shutdown are counted", "[factory]") {
    CHECK_FALSE(io::SocketServer::instance());
    CHECK(io::startup());
    auto first = io::SocketServer::instance();
    REQUIRE(first);
    CHECK(io::startup());
    CHECK(io::SocketServer::instance() == first);
    // One shutdown of two leaves the same server alive, because the count has not reached zero.
    io::shutdown();
    CHECK(io::SocketServer::instance() == first);
    io::shutdown();
    CHECK_FALSE(io::SocketServer::instance());

    // The layer can start again after a full stop.
    io::startup();
    CHECK(io::SocketServer::instance());
    // A restart builds a new server object rather than bringing back the old one.
    CHECK(io::SocketServer::instance() != first);
    io::shutdown();
}
