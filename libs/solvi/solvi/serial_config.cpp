/*
 * Translates serial settings to and from the words of a link URI's query and builds that URI from
 * a SerialConfig or from loose arguments. make_uri writes the device as the host, segment by
 * segment, then appends every setting as a query key. The parse_ functions read those words back,
 * and link_timeout_ms turns the parsed timeout into whole milliseconds. Each to_word and its
 * parse_ function must stay in step, so that a URI written here reads back the same settings.
 */
#include <ostra/duration.h>
#include <ostra/uri.h>
#include <solvi/serial_config.h>

#include <sstream>

namespace solvi {

const char* to_word(Parity parity) {
    switch (parity) {
        case Parity::odd:
            return "odd";
        case Parity::even:
            return "even";
        // Any value outside the enumerators, such as a Parity cast from 7, is written as "none".
        default:
            return "none";
    }
}

// Every value but two, out-of-range numbers included, is written as "1".
const char* to_word(StopBits stopbits) { return stopbits == StopBits::two ? "2" : "1"; }

const char* to_word(FlowControl flowcontrol) {
    switch (flowcontrol) {
        case FlowControl::rts_enable:
            return "rtsenable";
        case FlowControl::rts_toggle:
            return "rtstoggle";
        case FlowControl::rts_handshake:
            return "rtshandshake";
        default:
            return "none";
    }
}

Parity parse_parity(const std::string& word) {
    if (word == "odd") return Parity::odd;
    if (word == "even") return Parity::even;
    return Parity::none;
}

StopBits parse_stopbits(const std::string& word) {
    // Only the exact text "2" gives two stop bits; "two" or " 2" read as one.
    return word == "2" ? StopBits::two : StopBits::one;
}

FlowControl parse_flowcontrol(const std::string& word) {
    if (word == "rtsenable") return FlowControl::rts_enable;
    if (word == "rtstoggle") return FlowControl::rts_toggle;
    if (word == "rtshandshake") return FlowControl::rts_handshake;
    return FlowControl::none;
}

std::shared_ptr<const ostra::Uri> make_uri(const SerialConfig& config) {
    std::ostringstream text;
    text << "rs232://";
    // The device becomes the URI's host: every character a host may not hold is encoded, so
    // names such as ".../pci-0000:00:14.0-usb-0:2:1.0-port0" read back whole. The slashes keep
    // their lower-case "%2f".
    std::size_t start = 0;
    // Trace for "/dev/ttyS0": "" then "%2f" (start 1), "dev" then "%2f" (start 5), then "ttyS0"
    // and stop, giving "%2fdev%2fttyS0".
    for (;;) {
        const auto slash = config.device.find('/', start);
        // When no slash is left, slash is npos, so slash - start is huge and substr takes the rest
        // of the name.
        text << ostra::encode_uri_component(config.device.substr(start, slash - start), false);
        if (slash == std::string::npos) break;
        text << "%2f";
        start = slash + 1;
    }
    text << "?baud=" << config.baud << "&databits=" << config.databits
         << "&parity=" << to_word(config.parity) << "&stopbits=" << to_word(config.stopbits)
         << "&flowcontrol=" << to_word(config.flowcontrol)
         << "&timeout=" << ostra::Milliseconds(config.timeout_ms).to_string(0);
    return ostra::make_uri(text.str());
}

std::int64_t link_timeout_ms(const ostra::Duration& timeout) {
    constexpr std::int64_t per_ms = ostra::NanosecondsPerMillisecond;
    const std::int64_t ns = timeout.to_nanoseconds();
    // Integer division truncates toward zero, so rest has the sign of ns and both directions are
    // rounded half away from zero.
    const std::int64_t whole = ns / per_ms, rest = ns % per_ms;
    // Example: 1233999970 ns gives whole 1233 and rest 999970, which rounds up to 1234. Likewise
    // -1500000 ns gives -1 and -500000, which rounds to -2.
    if (rest >= per_ms / 2) return whole + 1;
    if (rest <= -per_ms / 2) return whole - 1;
    return whole;
}

std::shared_ptr<const ostra::Uri> make_uri(const std::string& device, unsigned baud,
                                           unsigned timeout_ms, unsigned databits, Parity parity,
                                           StopBits stopbits, FlowControl flowcontrol) {
    // Copies the arguments into a SerialConfig so both overloads share one encoder.
    SerialConfig config;
    config.device = device;
    config.baud = baud;
    config.timeout_ms = timeout_ms;
    config.databits = databits;
    config.parity = parity;
    config.stopbits = stopbits;
    config.flowcontrol = flowcontrol;
    return make_uri(config);
}

}  // namespace solvi
