#pragma once

#include <io/socket_server.h>
#include <io/transport.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace io {

// A UDP endpoint (unicast, broadcast or multicast) or a listening TCP server whose accepted
// connections are streams, driven by the socket-server thread. It binds the address its URI
// names, so a loopback URI listens on loopback only.
class IpTransport : public ITransport, public std::enable_shared_from_this<IpTransport> {
public:
    IpTransport(std::shared_ptr<const ostra::Uri> uri, std::weak_ptr<IReceiver> receiver,
                std::weak_ptr<SocketServer> server);
    ~IpTransport() override;
    IpTransport(const IpTransport&) = delete;
    IpTransport& operator=(const IpTransport&) = delete;

    bool open() override;
    void close() override;
    bool is_multicast() const override;
    long send(const Packet& packet) override;
    std::shared_ptr<const ostra::Uri> binding() const override { return _uri; }

    // Called by the socket-server thread for a readable descriptor; an idle time-out or 0.
    long read(int descriptor);
    void accept(int descriptor);
    long recv_stream(int descriptor);
    long recv_dgram(int descriptor);
    void idle(int descriptor);
    long on_recv(unsigned long id, const Packet& packet,
                 const std::shared_ptr<IReceiver>& receiver);

    std::shared_ptr<const ostra::Uri> make_uri(const void* peer_address) const;

    static constexpr int buffer_size = 1048576;

private:
    bool is_stream() const { return _socket_type == 1; }
    void close_connection(int descriptor);

    std::shared_ptr<const ostra::Uri> _uri;
    std::atomic<int> _socket{-1};  // read by the server thread, changed by open and close
    int _socket_type;              // 1 stream, 2 datagram
    int _protocol;                 // 6 TCP, 17 UDP
    std::weak_ptr<IReceiver> _receiver;
    std::shared_ptr<unsigned char> _buffer;
    std::weak_ptr<SocketServer> _server;
    std::mutex _mutex;           // guards _connections
    std::set<int> _connections;  // accepted TCP streams, closed with the transport
};

}  // namespace io
