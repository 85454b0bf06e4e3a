/*
 * Opens one outgoing IPv4 TCP connection to the URI's host and port and sends packets on it. open
 * resolves the host, binds to any local address and port, and then connects. A failure there
 * returns false with the socket still held, so close must run before another open. send refuses
 * when not connected, reconnects once after ECONNABORTED, and copies the accepted bytes to the
 * packet log when that log is active.
 */
#include <io/packet_log.h>
#include <io/tcp_client_transport.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ostra/log.h>
#include <ostra/uri.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace io {

TcpClientTransport::TcpClientTransport(std::shared_ptr<const ostra::Uri> uri)
    : _uri(std::move(uri)) {}

TcpClientTransport::~TcpClientTransport() { close(); }

bool TcpClientTransport::open() {
    // A missing URI, or a socket still held from an earlier open, fails without touching anything.
    if (!_uri || _socket >= 0) return false;
    _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (_socket < 0) {
        ostra::Log(ostra::TraceLevel::Error) << "could not open socket, err=" << errno;
        return false;
    }
    // A zeroed address binds to INADDR_ANY and port 0, so the kernel picks the local port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ostra::Log(ostra::TraceLevel::Error) << "could not bind socket, err=" << errno;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(_uri->host().c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        ostra::Log(ostra::TraceLevel::Error) << "could not resolve host, err=" << errno;
        return false;
    }
    // The first resolved address is copied before freeaddrinfo releases the list, and its port is
    // then set from the URI.
    sockaddr_in destination = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    destination.sin_port = htons(_uri->port());
    if (::connect(_socket, reinterpret_cast<sockaddr*>(&destination), sizeof destination) != 0) {
        ostra::Log(ostra::TraceLevel::Error) << "could not connect socket, err=" << errno;
        return false;
    }
    _connected = true;
    return true;
}

void TcpClientTransport::close() {
    if (_socket >= 0) ::close(_socket);
    _socket = -1;
    _connected = false;
}

long TcpClientTransport::send_once(const Packet& packet) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; send may accept fewer bytes than
    // the packet holds.
    const ssize_t sent = ::send(_socket, packet.data(), packet.size(), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<long>(sent);
}

long TcpClientTransport::send(const Packet& packet) {
    if (!_connected) {
        ostra::Log(ostra::TraceLevel::Error) << "could not send, err=" << ENOTCONN;
        return 0;
    }
    long sent = send_once(packet);
    // The reconnect is tried only once; if open fails, sent stays negative and the failure is
    // logged below.
    if (sent < 0 && errno == ECONNABORTED) {
        close();
        if (open()) sent = send_once(packet);
    }
    if (sent < 0) {
        ostra::Log(ostra::TraceLevel::Error) << "could not send, err=" << errno;
        return 0;
    }
    if (_shared_log.active()) {
        // Only the accepted prefix is logged, stamped with the current time.
        Packet logged(packet.data(), static_cast<unsigned long>(sent), _uri, Packet::now());
        log_outbound(_uri->text(), logged);
    }
    return sent;
}

}  // namespace io
