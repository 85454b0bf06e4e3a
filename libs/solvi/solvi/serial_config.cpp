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
        default:
            return "none";
    }
}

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
    // The device becomes the URI's host, so its slashes must not start a path.
    for (char c : config.device) {
        if (c == '/')
            text << "%2f";
        else
            text << c;
    }
    text << "?baud=" << config.baud << "&databits=" << config.databits
         << "&parity=" << to_word(config.parity) << "&stopbits=" << to_word(config.stopbits)
         << "&flowcontrol=" << to_word(config.flowcontrol)
         << "&timeout=" << ostra::Milliseconds(config.timeout_ms).to_string(0);
    return ostra::make_uri(text.str());
}

std::shared_ptr<const ostra::Uri> make_uri(const std::string& device, unsigned baud,
                                           unsigned timeout_ms, unsigned databits, Parity parity,
                                           StopBits stopbits, FlowControl flowcontrol) {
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
