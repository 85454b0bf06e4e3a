#pragma once

#include <solvi/serial_config.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostra {
class Duration;
class Uri;
}  // namespace ostra

namespace solvi {

class Transport {
public:
    virtual ~Transport() = default;
};

// One asynchronous transfer. Order of use: make it (make_read/make_write), size or fill it,
// issue it, call the driver's update() until is_complete().
class AsyncSerialRequest {
public:
    virtual ~AsyncSerialRequest() = default;
    virtual bool start() = 0;
    virtual bool is_complete() const = 0;
};

class AsyncSerialReadRequest : public AsyncSerialRequest {
public:
    // Number of bytes to read; new bytes are zero.
    virtual void resize(std::size_t n) = 0;
    // A copy of the bytes read once complete (possibly none).
    virtual std::vector<std::uint8_t> data() const = 0;
};

class AsyncSerialWriteRequest : public AsyncSerialRequest {
public:
    virtual void set_data(const std::vector<std::uint8_t>& data) = 0;
    // Bytes actually handed to the line once complete; 0 on failure.
    virtual std::size_t transferred() const = 0;
};

// A local RS-232 port. read(), write() and open() from the link URI are built on the other
// operations, so they work for any implementation.
class SerialDriver : public Transport {
public:
    // Opens from the link URI; false without one. See open(device, ...) for failures.
    virtual bool open();
    virtual bool close() = 0;
    virtual bool is_open() const = 0;
    virtual std::shared_ptr<const ostra::Uri> uri() const = 0;
    // Up to n bytes (0 means 1500): what one transfer brought, possibly none.
    // Throws std::logic_error when not open.
    virtual std::vector<std::uint8_t> read(std::size_t n);
    // Bytes actually written, 0 when nothing could be written. Throws std::logic_error when not
    // open.
    virtual std::size_t write(const std::vector<std::uint8_t>& data);
    virtual ostra::Duration timeout() const = 0;
    // Opens a terminal device by path or tty name ("S0" is /dev/ttyS0). False, with a log line,
    // for an empty name, a device that cannot be opened or one that is no terminal.
    virtual bool open(const std::string& device, unsigned baud, unsigned timeout_ms,
                      unsigned databits, Parity parity, StopBits stopbits,
                      FlowControl flowcontrol) = 0;
    virtual bool cts() const = 0;
    virtual bool rts() const = 0;
    virtual void set_rts(bool on) = 0;
    virtual bool dtr() const = 0;
    virtual void set_dtr(bool on) = 0;
    virtual bool issue(const std::shared_ptr<AsyncSerialRequest>& request);
    virtual std::shared_ptr<AsyncSerialReadRequest> make_read() const = 0;
    virtual std::shared_ptr<AsyncSerialWriteRequest> make_write() const = 0;
    // Completes every finished request; the hint is not interpreted.
    virtual void update(unsigned hint) = 0;
    // Names of the tty devices that have a driver, USB ports first, in the form open() completes.
    virtual std::vector<std::string> available_ports() = 0;

    // Returns after at most `limit`, earlier when the issued request has finished (update()
    // then completes it). The default just sleeps.
    virtual void wait_for(const AsyncSerialRequest& request, std::chrono::milliseconds limit);

    static constexpr std::size_t default_read_size = 1500;
    static constexpr unsigned sync_passes = 1500;
    static constexpr std::chrono::milliseconds sync_pass{10};

private:
    bool run_until_complete(const AsyncSerialRequest& request);
};

// A new driver, not open. Never null.
std::shared_ptr<SerialDriver> make_serial_driver(const std::shared_ptr<const ostra::Uri>& uri,
                                                 const ostra::Duration& timeout);

}  // namespace solvi
