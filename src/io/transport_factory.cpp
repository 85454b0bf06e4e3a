/*
 * Chooses a transport class from a URI and counts startup and shutdown calls, so the socket server
 * runs only while at least one caller has started the layer.
 */
#include <io/ip_transport.h>
#include <io/serial_transport.h>
#include <io/socket_server.h>
#include <io/tcp_client_transport.h>
#include <io/transport_factory.h>
#include <ostra/log.h>
#include <ostra/uri.h>

#include <atomic>

namespace io {

std::atomic<int> _io_counter{0};

std::shared_ptr<ITransport> makeTransport(const std::shared_ptr<const ostra::Uri>& uri,
                                          const std::shared_ptr<IReceiver>& receiver) {
    if (!uri) return nullptr;
    const std::string scheme = uri->scheme();
    if (scheme == "rs232") return std::make_shared<SerialTransport>(uri, receiver);
    const bool server_side = scheme == "udp" || (scheme == "tcp" && uri->host() == "0.0.0.0");
    if (server_side) {
        if (auto server = SocketServer::instance())
            return std::make_shared<IpTransport>(uri, receiver, server);
        ostra::Log(ostra::TraceLevel::Warn) << "missing call to rtd::ioStartup?";
    }
    if (scheme == "tcp" && uri->host() != "0.0.0.0")
        return std::make_shared<TcpClientTransport>(uri);
    return nullptr;
}

bool startup() {
    // Only the call that moves the count from 0 to 1 starts the server, and only the decrement
    // from 1 to 0 stops it.
    if (_io_counter.fetch_add(1) == 0) SocketServer::startup();
    return true;
}

void shutdown() {
    if (_io_counter.fetch_sub(1) == 1) SocketServer::shutdown();
}

}  // namespace io
