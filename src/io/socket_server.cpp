/*
 * Runs one select() thread that watches the descriptors of registered IP transports and calls
 * their read, plus free helpers for one-shot sends and socket options. add and remove change the
 * descriptor map under the mutex, then send a byte to a loopback UDP wake socket so a blocked
 * select() rebuilds its set. A positive period returned by read arms a one-shot idle timer; if no
 * later read rearms it first, the transport's idle is called once the period passes. startup
 * publishes a new server in a static slot, and shutdown takes it out and joins its thread.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <io/ip_transport.h>
#include <io/packet_log.h>
#include <io/socket_server.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ostra/log.h>
#include <ostra/random.h>
#include <ostra/uri.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace io {

std::shared_ptr<SocketServer> SocketServer::_instance;

namespace {

// Guards the slot itself; the server's own state has its own mutex.
std::mutex instance_mutex;

}  // namespace

SocketServer::SocketServer(Options options) : _options(options) {}

SocketServer::~SocketServer() {
    _stop = true;
    signal('-');
    if (_thread.joinable()) _thread.join();
    io_sockclose(_wake_socket);
}

void SocketServer::open_wake_socket() {
    // Picks a random loopback port in the configured range and tries another while bind fails, up
    // to tries times. A socket() failure ends the search at once.
    ostra::RandomNumberGenerator<unsigned short> ports(_options.first_port, _options.last_port);
    for (int attempt = 0; attempt < _options.tries; ++attempt) {
        const unsigned short port = ports();
        int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (descriptor < 0) {
            ostra::Log(ostra::TraceLevel::Error) << "socket: failed to create signal socket";
            return;
        }
        io_noblock(descriptor);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ostra::Log(ostra::TraceLevel::Debug) << "socket: using udp:" << port << " for signal.";
            _wake_socket = descriptor;
            _wake_port = port;
            return;
        }
        ostra::Log(ostra::TraceLevel::Verbose)
            << "socket: signal udp:" << port << " already in use.";
        ::close(descriptor);
    }
}

void SocketServer::startup(Options options) {
    auto server = std::make_shared<SocketServer>(options);
    server->_stop = false;
    // Opened before the thread starts, because process() reads _wake_socket without the lock.
    server->open_wake_socket();
    server->_thread = std::thread([raw = server.get()] { raw->process(); });
    std::shared_ptr<SocketServer> previous;
    {
        std::lock_guard<std::mutex> lock(instance_mutex);
        // The replaced server is released after the lock is dropped, so its destructor's join runs
        // without holding instance_mutex.
        previous = std::move(_instance);
        _instance = server;
    }
}

void SocketServer::shutdown() {
    std::shared_ptr<SocketServer> server;
    {
        std::lock_guard<std::mutex> lock(instance_mutex);
        server = std::move(_instance);
        _instance.reset();
    }
    if (!server) return;
    server->_stop = true;
    server->signal('-');
    if (server->_thread.joinable()) server->_thread.join();
    // The wake socket is closed by the destructor: a transport closing on another thread may
    // still hold the server and signal through it, and must not hit a closed (or reused) number.
}

std::shared_ptr<SocketServer> SocketServer::instance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    return _instance;
}

bool SocketServer::add(int descriptor, const std::shared_ptr<IpTransport>& transport) {
    // select() cannot watch descriptors at or above FD_SETSIZE.
    if (descriptor < 0 || descriptor >= FD_SETSIZE || !transport) return false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A descriptor that is already registered is refused. Transports are stored weakly, so the
        // server never keeps one alive.
        if (!_sockets.emplace(descriptor, transport).second) return false;
    }
    // Wakes select() so the next pass includes the new descriptor.
    signal('+');
    return true;
}

bool SocketServer::remove(int descriptor) {
    if (descriptor < 0) return false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_sockets.erase(descriptor) == 0) return false;
        // Its idle timer goes too, so a reused descriptor number does not inherit it.
        _timers.erase(descriptor);
    }
    signal('-');
    return true;
}

void SocketServer::signal(char byte) {
    if (_wake_socket < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(_wake_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(_wake_socket, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void SocketServer::idle(long now) {
    std::vector<std::pair<int, std::shared_ptr<IpTransport>>> due;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto timer = _timers.begin(); timer != _timers.end();) {
            // A timer is due once the elapsed time reaches its period: with start 1,000,000 and
            // period 500,000 it is not due at 1,400,000 but is due at 1,500,000.
            if (now - timer->second.first < timer->second.second) {
                ++timer;
                continue;
            }
            auto socket = _sockets.find(timer->first);
            if (socket != _sockets.end()) {
                if (auto transport = socket->second.lock())
                    due.emplace_back(timer->first, transport);
            }
            // Timers fire once; only a later read that returns a positive period arms one again.
            timer = _timers.erase(timer);
        }
    }
    // Callbacks run after the lock is released, since a transport may call add or remove from
    // inside them.
    for (auto& entry : due) entry.second->idle(entry.first);
}

bool SocketServer::drop_closed_descriptors() {
    const auto closed = [](int descriptor) {
        return ::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
    };
    // A lost wake socket cannot be dropped from the set, so this returns false and the caller
    // stops.
    if (_wake_socket >= 0 && closed(_wake_socket)) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto socket = _sockets.begin(); socket != _sockets.end();) {
        if (closed(socket->first)) {
            _timers.erase(socket->first);
            socket = _sockets.erase(socket);
        } else {
            ++socket;
        }
    }
    return true;
}

void SocketServer::process() {
    // Periods returned by reads are armed at the start of the next pass and stamped with that
    // pass's time.
    std::vector<std::pair<int, long>> pending;  // idle requests from the previous pass
    while (!_stop) {
        fd_set read_set;
        FD_ZERO(&read_set);
        int highest = 0;
        if (_wake_socket >= 0) {
            FD_SET(_wake_socket, &read_set);
            highest = _wake_socket;
        }
        // The wait is in microseconds, like Packet::now. It is capped at max_wait and cut to the
        // nearest timer's remaining time; an overdue timer gives 0, so select() returns at once.
        long wait = static_cast<long>(_options.max_wait.count());
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const auto& socket : _sockets) {
                FD_SET(socket.first, &read_set);
                if (socket.first > highest) highest = socket.first;
            }
            const long now = Packet::now();
            for (const auto& request : pending) _timers[request.first] = {now, request.second};
            for (const auto& timer : _timers) {
                long remaining = timer.second.second - (now - timer.second.first);
                if (remaining < 0) remaining = 0;
                if (remaining < wait) wait = remaining;
            }
        }
        pending.clear();

        // For example, 1,250,000 microseconds becomes 1 s and 250,000 µs.
        timeval timeout{wait / 1000000, wait % 1000000};
        const int ready = ::select(highest + 1, &read_set, nullptr, nullptr, &timeout);
        if (ready == 0) {
            idle(Packet::now());
            continue;
        }
        if (ready < 0) {
            // A signal delivered to this thread is no reason to stop serving.
            if (errno == EINTR) continue;
            // A transport closed its socket between building the set and select(), or a
            // descriptor was closed while still registered: serve the others.
            if (errno == EBADF && drop_closed_descriptors()) continue;
            ostra::Log(ostra::TraceLevel::Error) << "socket: select failed, err=" << errno;
            return;
        }
        if (_wake_socket >= 0 && FD_ISSET(_wake_socket, &read_set)) {
            // One byte is drained per pass; any further wake bytes leave the socket readable and
            // only cause extra passes.
            char byte;
            (void)::recv(_wake_socket, &byte, 1, 0);
        }
        bool had_timers;
        std::vector<std::pair<int, std::shared_ptr<IpTransport>>> readable;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            had_timers = !_timers.empty();
            for (auto socket = _sockets.begin(); socket != _sockets.end();) {
                if (!FD_ISSET(socket->first, &read_set)) {
                    ++socket;
                    continue;
                }
                // Transports that have gone away are pruned here, together with their timers.
                if (auto transport = socket->second.lock()) {
                    readable.emplace_back(socket->first, std::move(transport));
                    ++socket;
                } else {
                    _timers.erase(socket->first);
                    socket = _sockets.erase(socket);
                }
            }
        }
        for (auto& entry : readable) {
            // read is called outside the lock because a transport may register or remove
            // descriptors while handling it.
            const long period = entry.second->read(entry.first);
            if (period > 0) pending.emplace_back(entry.first, period);
        }
        readable.clear();
        // Timers are also checked after busy passes, which would otherwise starve them while data
        // keeps arriving.
        if (had_timers) idle(Packet::now());
    }
}

long on_recv_stream(ITransport* transport, unsigned long id, const Packet& packet,
                    const std::shared_ptr<IReceiver>& receiver) {
    if (!receiver) return 0;
    // The receiver is served before the packet log sees the packet.
    const long result = receiver->recvStream(id, packet);
    if (_shared_log.active()) {
        auto uri = transport != nullptr ? transport->binding() : nullptr;
        log_inbound(uri ? uri->text() : std::string(), packet);
    }
    return result;
}

long sendData(const std::shared_ptr<const ostra::Uri>& uri, const Packet& packet,
              unsigned int local_address) {
    if (!uri || packet.data() == nullptr || packet.size() == 0) return 0;
    const std::string scheme = uri->scheme();
    int type;
    int protocol;
    if (scheme == "udp") {
        type = SOCK_DGRAM;
        protocol = IPPROTO_UDP;
    } else if (scheme == "tcp") {
        type = SOCK_STREAM;
        protocol = IPPROTO_TCP;
    } else {
        ostra::Log(ostra::TraceLevel::Warn)
            << "uri scheme (" << scheme << ") not supported for send";
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(uri->host().c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        ostra::Log(ostra::TraceLevel::Warn) << "unknown host for send";
        return 0;
    }
    // Only the first IPv4 result is used; the port comes from the URI.
    sockaddr_in destination = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    destination.sin_port = htons(uri->port());

    int descriptor = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) {
        ostra::Log(ostra::TraceLevel::Warn) << "error creating socket - did you call ioStartup?";
        return 0;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(local_address);
    // The local end binds the destination's port on local_address, where 0 means any address. A
    // failed bind is ignored and the send goes ahead.
    local.sin_port = destination.sin_port;
    ssize_t sent = 0;
    if (type == SOCK_DGRAM) {
        // SO_REUSEADDR lets the bind share the port with other sockets that set it too.
        io_reuseaddr(descriptor);
        if (is_broadcast(destination.sin_addr.s_addr)) io_broadcast(descriptor);
        (void)::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
        if (is_multicast(destination.sin_addr.s_addr)) {
            // The multicast hop limit comes from the URI's ttl key, 1 when absent, which keeps
            // datagrams on the local network by default.
            const int ttl = uri->query<int>("ttl", 1);
            if (::setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
                ostra::Log(ostra::TraceLevel::Warn) << "could not set IP_MULTICAST_TTL";
        }
        sent = ::sendto(descriptor, packet.data(), packet.size(), 0,
                        reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    } else {
        (void)::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&destination), sizeof destination) ==
            0)
            sent = ::send(descriptor, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
    ::close(descriptor);
    // Any failure, including -1 from sendto or send, comes back as 0.
    return sent > 0 ? static_cast<long>(sent) : 0;
}

long sendData(const std::shared_ptr<const ostra::Uri>& uri, const Packet& packet) {
    return sendData(uri, packet, 0);
}

bool is_multicast(unsigned long address) {
    // Tests the low-order byte of the value for 224 to 239.
    const unsigned first = address & 0xffu;
    return first >= 224 && first <= 239;
}

// Only the all-ones address counts; a subnet's directed broadcast does not.
bool is_broadcast(unsigned long address) { return address == 0xffffffffUL; }

bool io_noblock(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL, 0);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool io_reuseaddr(int descriptor) {
    int on = 1;
    return ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool io_broadcast(int descriptor) {
    int on = 1;
    return ::setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

void io_sockclose(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

bool io_would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

bool io_conn_aborted() { return errno == ECONNABORTED; }

}  // namespace io

extern "C" int get_peer_name(int descriptor, char* output, int size) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Returns -2 when getpeername or inet_ntop fails, -1 when output is null or too small, and 0
    // on success.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -2;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return -2;
    const int needed = static_cast<int>(std::strlen(text)) + 1;
    if (output == nullptr || size < needed) return -1;
    std::memset(output, 0, static_cast<size_t>(size));
    std::memcpy(output, text, static_cast<size_t>(needed - 1));
    return 0;
}
