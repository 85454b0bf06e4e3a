#pragma once

#include <io/packet.h>
#include <io/transport.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace io {

class IpTransport;

// The process-wide thread that waits in select() on every registered IP socket plus a UDP
// wake-up socket on 127.0.0.1, dispatches readable sockets to their transports and fires the
// one-shot idle timers that receivers ask for.
class SocketServer {
public:
    struct Options {
        unsigned short first_port = 5010;  // wake-up port range, inclusive
        unsigned short last_port = 5209;
        int tries = 32;
        std::chrono::microseconds max_wait = std::chrono::seconds(60);
    };

    explicit SocketServer(Options options);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    static void startup() { startup(Options()); }
    static void startup(Options options);
    static void shutdown();
    static std::shared_ptr<SocketServer> instance();

    bool add(int descriptor, const std::shared_ptr<IpTransport>& transport);
    bool remove(int descriptor);
    void signal(char byte);
    // Fires the idle timers that are due at `now` (microseconds, Packet::now()).
    void idle(long now);
    void process();

    // -1 when no wake-up socket could be bound.
    int wake_socket() const { return _wake_socket; }
    unsigned short wake_port() const { return _wake_port; }

    static std::shared_ptr<SocketServer> _instance;

private:
    void open_wake_socket();
    // Unregisters descriptors that are no longer open; false when the wake socket itself is gone.
    bool drop_closed_descriptors();

    Options _options;
    std::thread _thread;
    std::atomic<bool> _stop{true};
    std::mutex _mutex;  // guards _sockets and _timers; never held while a transport is called
    std::map<int, std::weak_ptr<IpTransport>> _sockets;
    std::map<int, std::pair<long, long>> _timers;  // descriptor -> (start, period) in microseconds
    int _wake_socket = -1;
    unsigned short _wake_port = 0;
};

// Hands a packet to the receiver, then to the packet log as inbound under the transport's name.
long on_recv_stream(ITransport* transport, unsigned long id, const Packet& packet,
                    const std::shared_ptr<IReceiver>& receiver);

// One-shot send without a transport; the byte count, 0 on failure.
long sendData(const std::shared_ptr<const ostra::Uri>& uri, const Packet& packet,
              unsigned int local_address);
long sendData(const std::shared_ptr<const ostra::Uri>& uri, const Packet& packet);

// Address arguments are IPv4 in network order.
bool is_multicast(unsigned long address);
bool is_broadcast(unsigned long address);
bool io_noblock(int descriptor);
bool io_reuseaddr(int descriptor);
bool io_broadcast(int descriptor);
void io_sockclose(int descriptor);
bool io_would_block();
bool io_conn_aborted();

}  // namespace io

// The peer's IPv4 address as dotted text: 0, -1 when the output is too small (left untouched),
// -2 when the descriptor has no peer.
extern "C" int get_peer_name(int descriptor, char* output, int size);
