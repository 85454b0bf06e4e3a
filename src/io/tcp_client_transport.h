#pragma once

#include <io/transport.h>

#include <memory>

namespace io {

// One outgoing TCP connection that only sends: nothing reads its socket and no receiver is
// ever called. One thread at a time uses it.
class TcpClientTransport : public ITransport,
                           public std::enable_shared_from_this<TcpClientTransport> {
public:
    explicit TcpClientTransport(std::shared_ptr<const ostra::Uri> uri);
    ~TcpClientTransport() override;
    TcpClientTransport(const TcpClientTransport&) = delete;
    TcpClientTransport& operator=(const TcpClientTransport&) = delete;

    // False when already holding a socket: a failed attempt must be closed before the next.
    bool open() override;
    void close() override;
    bool is_multicast() const override { return false; }
    long send(const Packet& packet) override;
    std::shared_ptr<const ostra::Uri> binding() const override { return _uri; }

private:
    long send_once(const Packet& packet);

    std::shared_ptr<const ostra::Uri> _uri;
    int _socket = -1;
    bool _connected = false;
};

}  // namespace io
