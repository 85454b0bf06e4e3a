#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace solvi {

class SerialDriver;

// One request, one reply: each send opens the port, writes, waits for a reply with a bounded
// number of retries, logs the bytes both ways at Debug and closes the port again.
// Not for concurrent use.
class serial_driver {
public:
    virtual ~serial_driver() = default;
    virtual void init(const std::string& port, unsigned timeout_ms, unsigned retries) = 0;
    // The reply (what one read of the port brought), empty when none came.
    virtual std::vector<std::uint8_t> send(const std::vector<std::uint8_t>& request,
                                           unsigned baud) const = 0;
    // Writes only, always at 38400 baud; the number is not used.
    virtual void broadcast(const std::vector<std::uint8_t>& request, unsigned unused) const = 0;
};

std::shared_ptr<serial_driver> build_serial_driver();
// Over the given port driver.
std::shared_ptr<serial_driver> build_serial_driver(std::shared_ptr<SerialDriver> driver);

// Each byte in upper-case hexadecimal without leading zeros, each followed by one space.
std::string to_hex_text(const std::vector<std::uint8_t>& bytes);

}  // namespace solvi
