#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ostra {
class Uri;
class Duration;
}  // namespace ostra

namespace solvi {

// Numbers outside these ranges are accepted by the driver (see SerialDriver::open).
enum class Parity : int { none = 0, odd = 1, even = 2 };
enum class StopBits : int { one = 0, two = 1 };
enum class FlowControl : int { none = 0, rts_enable = 1, rts_toggle = 2, rts_handshake = 3 };

struct SerialConfig {
    std::string device;  // a path such as /dev/ttyS0, or a tty name such as S0
    unsigned baud = 9600;
    unsigned timeout_ms = 1000;
    unsigned databits = 8;
    Parity parity = Parity::none;
    StopBits stopbits = StopBits::one;
    FlowControl flowcontrol = FlowControl::none;
};

// The link URI: rs232://<device, percent-encoded, "/" as
// %2f>?baud=..&databits=..&parity=..&stopbits=.. &flowcontrol=..&timeout=<ISO 8601 duration>
std::shared_ptr<const ostra::Uri> make_uri(const SerialConfig& config);
std::shared_ptr<const ostra::Uri> make_uri(const std::string& device, unsigned baud,
                                           unsigned timeout_ms, unsigned databits, Parity parity,
                                           StopBits stopbits, FlowControl flowcontrol);

// A link URI's "timeout" in whole milliseconds, rounded to the nearest: the ISO text passes
// through 32-bit floats ("PT1.234S" reads as 1.23399997 s), so truncating would lose a
// millisecond on every round trip.
std::int64_t link_timeout_ms(const ostra::Duration& timeout);

// The words of the link URI's keys. Reading is exact and case-sensitive; an unknown word
// reads as the first value of the enumeration.
const char* to_word(Parity parity);
const char* to_word(StopBits stopbits);
const char* to_word(FlowControl flowcontrol);
Parity parse_parity(const std::string& word);
StopBits parse_stopbits(const std::string& word);
FlowControl parse_flowcontrol(const std::string& word);

}  // namespace solvi
