/*
 * IpTransport is an IPv4 socket endpoint built from a URI: TCP when the scheme is "tcp", UDP
 * otherwise. open creates and binds the socket, then joins multicast groups (UDP) or listens
 * (TCP), and registers the descriptor with the SocketServer, which later calls read or idle for
 * it. For TCP, read accepts on the listening socket and receives on accepted connections. Those
 * connections are kept in _connections under _mutex, so close and recv_stream on different threads
 * agree on who closes each one. Received bytes go as a Packet to on_recv_stream with the receiver,
 * which also hears openStream and closeStream as descriptors come and go.
 */
#include <arpa/inet.h>
#include <io/ip_transport.h>
#include <io/packet_log.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ostra/log.h>
#include <ostra/uri.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace io {
namespace {

// The IPv4 address (network order) a host names: dotted decimal or a resolvable name;
// INADDR_NONE when neither.
in_addr_t host_address(const std::string& host) {
    // A dotted-decimal host is used without a lookup; any other name goes to getaddrinfo limited
    // to IPv4, and the first result wins.
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return address.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return INADDR_NONE;
    // The cast to sockaddr_in holds because the hints allow only AF_INET; the address is copied
    // out before freeaddrinfo releases the list.
    const in_addr_t result = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return result;
}

}  // namespace

// The receive buffer is allocated once with malloc and freed by std::free; if allocation fails it
// stays null and open refuses.
IpTransport::IpTransport(std::shared_ptr<const ostra::Uri> uri, std::weak_ptr<IReceiver> receiver,
                         std::weak_ptr<SocketServer> server)
    : _uri(std::move(uri)),
      _receiver(std::move(receiver)),
      _buffer(static_cast<unsigned char*>(std::malloc(buffer_size)), &std::free),
      _server(std::move(server)) {
    // A null URI or any scheme other than "tcp" gives a UDP transport.
    const bool tcp = _uri && _uri->scheme() == "tcp";
    _socket_type = tcp ? 1 : 2;
    _protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
}

IpTransport::~IpTransport() { close(); }

bool IpTransport::open() {
    // Refuses a second open while a socket is held, so calling twice never creates another
    // descriptor.
    if (!_uri || _socket >= 0 || !_buffer) return false;
    _socket = ::socket(AF_INET, (is_stream() ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, _protocol);
    if (_socket < 0) {
        ostra::Log(ostra::TraceLevel::Error) << "could not open socket, err=" << errno;
        return false;
    }
    const unsigned short port = _uri->port();
    const in_addr_t host = host_address(_uri->host());
    const bool multicast = io::is_multicast(host);

    // Bind what the URI names: a group address receives that group only, a broadcast or
    // unresolvable host every interface.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // A resolved host is already in network order; only INADDR_ANY needs htonl.
    local.sin_addr.s_addr = host == INADDR_NONE ? htonl(INADDR_ANY) : host;

    // Non-blocking, so accept and recv return at once when nothing waits, which they test with
    // io_would_block.
    io_noblock(_socket);
    if (!io_reuseaddr(_socket))
        ostra::Log(ostra::TraceLevel::Error) << "could not enable SO_REUSEADDR, err=" << errno;
    // Broadcast is enabled only for non-multicast UDP, and a failure is only a warning.
    if (!is_stream() && !multicast && !io_broadcast(_socket))
        ostra::Log(ostra::TraceLevel::Warn) << "could not enable SO_BROADCAST, err=" << errno;
    // On failure the descriptor stays in _socket, so close and the destructor still release it.
    if (::bind(_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ostra::Log(ostra::TraceLevel::Error) << "could not bind socket:" << _uri->text();
        return false;
    }
    if (!is_stream()) {
        // The group is joined on the default interface and again on loopback; the loopback join
        // failing is only logged as verbose.
        if (multicast) {
            ip_mreq group{};
            group.imr_multiaddr.s_addr = host;
            group.imr_interface.s_addr = htonl(INADDR_ANY);
            if (::setsockopt(_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
                ostra::Log(ostra::TraceLevel::Warn)
                    << "could not join multicast group, err=" << errno;
            group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
            if (::setsockopt(_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
                ostra::Log(ostra::TraceLevel::Verbose)
                    << "could not join localhost multicast group, err=" << errno;
        }
        // A UDP socket is a single stream for the receiver, announced here; TCP connections are
        // announced one by one in accept.
        if (auto receiver = _receiver.lock())
            receiver->openStream(static_cast<unsigned long>(_socket));
    } else if (::listen(_socket, 128) != 0) {
        ostra::Log(ostra::TraceLevel::Error) << "failed to listen for connections, err=" << errno;
        return false;
    }
    // When the server has expired, open succeeds without registering the socket.
    if (auto server = _server.lock()) {
        // A descriptor select() cannot watch would never be read: say so instead of
        // reporting an endpoint that stays deaf.
        if (!server->add(_socket, shared_from_this())) {
            ostra::Log(ostra::TraceLevel::Error) << "could not watch socket (" << _socket << ")";
            return false;
        }
    }
    return true;
}

// Connections are taken out under the mutex and closed outside it, so _mutex is never held while
// calling the server or receiver. A racing recv_stream then finds its descriptor gone and leaves
// it alone.
void IpTransport::close() {
    if (_socket < 0) return;
    std::set<int> connections;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        connections.swap(_connections);
    }
    for (int connection : connections) close_connection(connection);
    if (auto receiver = _receiver.lock())
        receiver->closeStream(static_cast<unsigned long>(_socket));
    if (auto server = _server.lock()) server->remove(_socket);
    ::close(_socket);
    _socket = -1;
}

bool IpTransport::is_multicast() const {
    return _uri && io::is_multicast(host_address(_uri->host()));
}

long IpTransport::send(const Packet& packet) {
    if (!_uri || is_stream() || _socket < 0) return 0;
    // A packet with a source is sent back to that source; otherwise it goes to the URI's address.
    // If reading the source's port throws, the URI's port is used.
    const auto& destination = packet.source() ? packet.source() : _uri;
    unsigned short port;
    try {
        port = packet.source() ? packet.source()->port() : _uri->port();
    } catch (const std::exception&) {
        port = _uri->port();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = host_address(destination->host());
    const ssize_t sent = ::sendto(_socket, packet.data(), packet.size(), 0,
                                  reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A failed sendto returns 0, the same as a stream transport or a closed socket.
    if (sent < 0) return 0;
    if (_shared_log.active()) {
        Packet logged(packet.data(), static_cast<unsigned long>(sent), destination, Packet::now());
        log_outbound(_uri->text(), logged);
    }
    return static_cast<long>(sent);
}

// The listening socket's readiness means a pending connection, so it is accepted and 0 bytes are
// reported.
long IpTransport::read(int descriptor) {
    if (!is_stream()) return recv_dgram(descriptor);
    if (descriptor == _socket) {
        accept(descriptor);
        return 0;
    }
    return recv_stream(descriptor);
}

void IpTransport::accept(int descriptor) {
    if (descriptor < 0) return;
    const int connection = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        if (!io_would_block()) ostra::Log(ostra::TraceLevel::Error) << "failed to accept client";
        return;
    }
    {
        // Recorded before registration, so a close on another thread also closes it.
        std::lock_guard<std::mutex> lock(_mutex);
        _connections.insert(connection);
    }
    if (auto receiver = _receiver.lock())
        receiver->openStream(static_cast<unsigned long>(connection));
    auto server = _server.lock();
    // If no server will watch it, it is closed at once; close_connection also sends the
    // closeStream that matches the openStream above.
    if (!server || !server->add(connection, shared_from_this())) {
        // Nothing would ever read it.
        close_connection(connection);
    }
}

long IpTransport::recv_stream(int descriptor) {
    if (descriptor < 0) return 0;
    // 0 bytes means the peer closed the connection; a negative result that is not would-block is
    // an error. Both paths close it below.
    const ssize_t received = ::recv(descriptor, _buffer.get(), buffer_size, 0);
    if (received > 0) {
        Packet packet(_buffer.get(), static_cast<unsigned long>(received), nullptr, Packet::now());
        return on_recv_stream(this, static_cast<unsigned long>(descriptor), packet,
                              _receiver.lock());
    }
    if (received < 0 && io_would_block()) return 0;
    {
        // Not ours (any more): close() on another thread has taken and closed it, and the
        // number may already belong to someone else.
        std::lock_guard<std::mutex> lock(_mutex);
        if (_connections.erase(descriptor) == 0) return 0;
    }
    ostra::Log(ostra::TraceLevel::Verbose) << "closing stream (" << descriptor << ")";
    close_connection(descriptor);
    return 0;
}

// It is removed from the server before being closed, so a reused descriptor number is never
// watched on this transport's behalf.
void IpTransport::close_connection(int descriptor) {
    if (auto server = _server.lock()) server->remove(descriptor);
    ::close(descriptor);
    if (auto receiver = _receiver.lock())
        receiver->closeStream(static_cast<unsigned long>(descriptor));
}

long IpTransport::recv_dgram(int descriptor) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const ssize_t received = ::recvfrom(descriptor, _buffer.get(), buffer_size, 0,
                                        reinterpret_cast<sockaddr*>(&peer), &length);
    if (received < 0) return 0;
    // The sender's address becomes the packet's source, which send uses to reply. A zero-length
    // datagram is still delivered.
    Packet packet(_buffer.get(), static_cast<unsigned long>(received), make_uri(&peer),
                  Packet::now());
    return on_recv_stream(this, static_cast<unsigned long>(descriptor), packet, _receiver.lock());
}

void IpTransport::idle(int descriptor) {
    // An empty octet-stream packet with no source lets the receiver act when no data has arrived.
    Packet tick(std::shared_ptr<const unsigned char>(), 0, Packet::octet_stream, nullptr,
                Packet::now());
    on_recv_stream(this, static_cast<unsigned long>(descriptor), tick, _receiver.lock());
}

long IpTransport::on_recv(unsigned long id, const Packet& packet,
                          const std::shared_ptr<IReceiver>& receiver) {
    return on_recv_stream(this, id, packet, receiver);
}

std::shared_ptr<const ostra::Uri> IpTransport::make_uri(const void* peer_address) const {
    if (peer_address == nullptr) return nullptr;
    const auto* peer = static_cast<const sockaddr_in*>(peer_address);
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &peer->sin_addr, text, sizeof text) == nullptr) return nullptr;
    return ostra::make_uri(std::string(is_stream() ? "tcp://" : "udp://") + text + ":" +
                           std::to_string(ntohs(peer->sin_port)));
}

}  // namespace io
