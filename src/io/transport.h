#pragma once

#include <io/packet.h>

#include <memory>

namespace ostra {
class Uri;
}

namespace io {

// Callbacks of a transport's user. They arrive on transport threads (the serial reader, the
// socket-server thread); a receiver synchronises its own state.
class IReceiver {
public:
    virtual void openStream(unsigned long id) = 0;
    virtual void closeStream(unsigned long id) = 0;
    // Bytes arrived on a stream, or an idle tick (size 0, no bytes, no source). The result is an
    // idle time-out in microseconds for that stream, 0 for none.
    virtual long recvStream(unsigned long id, const Packet& packet) = 0;
    virtual ~IReceiver() = default;
};

// A byte link chosen by the scheme of its URI. Its destructor closes it.
class ITransport {
public:
    virtual ~ITransport() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool is_multicast() const = 0;
    // Number of bytes accepted, 0 on failure.
    virtual long send(const Packet& packet) = 0;
    // The URI the transport was made from.
    virtual std::shared_ptr<const ostra::Uri> binding() const = 0;
};

}  // namespace io

namespace QorPlr {

// Makes a write to a vanished peer fail with EPIPE instead of ending the process. Call early,
// before any thread starts.
void registerSigpipeHandler();

}  // namespace QorPlr
