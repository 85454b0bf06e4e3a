#pragma once

#include <io/transport.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ostra {
class Uri;
}

namespace solvi {
class SerialDriver;
}

namespace io {

// The transport for "rs232" URIs: the device is the URI's host, the rate its "baud" key
// (19200 when missing or unreadable); always 8 data bits, no parity, one stop bit, no flow
// control. A reader thread keeps one read pending and hands bytes (chunks of at most 1024) and
// idle ticks to the receiver on stream 0.
class SerialTransport : public ITransport, public std::enable_shared_from_this<SerialTransport> {
public:
    using DriverFactory = std::function<std::shared_ptr<solvi::SerialDriver>()>;

    // An empty factory makes the production driver.
    SerialTransport(std::shared_ptr<const ostra::Uri> uri, std::weak_ptr<IReceiver> receiver,
                    DriverFactory make_driver = {},
                    std::chrono::milliseconds tick = std::chrono::milliseconds(5));
    ~SerialTransport() override;

    SerialTransport(const SerialTransport&) = delete;
    SerialTransport& operator=(const SerialTransport&) = delete;

    bool open() override;
    void close() override;
    bool is_multicast() const override { return false; }
    long send(const Packet& packet) override;
    std::shared_ptr<const ostra::Uri> binding() const override { return _uri; }

    // Body of the reader thread.
    void io_read();
    // Hands one packet to the receiver, then to the packet log; the receiver's result.
    long on_recv(const Packet& packet, const std::shared_ptr<IReceiver>& receiver);

    static constexpr unsigned default_baud = 19200;
    static constexpr std::size_t chunk_size = 1024;

private:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    // After each callback it checks its own stop flag before touching a member: the receiver's
    // last owner may let go during the callback and take the transport down on this thread.
    void reader_body(const std::shared_ptr<solvi::SerialDriver>& driver, const StopFlag& stop,
                     std::chrono::milliseconds tick);
    long deliver(const Packet& packet);
    std::string name() const;

    std::mutex
        _mutex;  // guards _driver and _thread; never held while calling the driver or receiver
    std::shared_ptr<const ostra::Uri> _uri;
    std::weak_ptr<IReceiver> _receiver;
    std::shared_ptr<solvi::SerialDriver> _driver;
    std::shared_ptr<std::thread> _thread;
    // One per open, shared with that open's reader, so a reader that outlives the transport
    // still sees it set.
    StopFlag _stop;
    DriverFactory _make_driver;
    std::chrono::milliseconds _tick;
};

}  // namespace io
