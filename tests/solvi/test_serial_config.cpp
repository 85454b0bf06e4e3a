/*
 * Checks the rs232 link URI that solvi builds from a serial configuration, and how the Linux
 * driver reads that URI back. make_uri turns a SerialConfig, or a loose set of settings, into URI
 * text. LinkReader hands that text to a SerialDriverLinux and intercepts the settings that the
 * driver's argument-less open would pass to the port, so each case compares what was written with
 * what came back. Word tables cover to_word and the three parse functions. The last case sweeps
 * every whole millisecond up to ten minutes through the ISO duration text and link_timeout_ms.
 */
#include <ostra/duration.h>
#include <ostra/uri.h>
#include <solvi/serial_config.h>
#include <solvi/serial_driver_linux.h>

#include <catch.hpp>
#include <string>

namespace {

// Reads a link URI the way the driver does and keeps what the port would have been opened with.
struct LinkReader : solvi::SerialDriverLinux {
    // This time-out is the driver's own. The missing-key rows below expect 15000 ms when the URI
    // names none, so it has to stay at 15 seconds.
    explicit LinkReader(const std::string& text,
                        const ostra::Duration& timeout = ostra::Seconds(15))
        : SerialDriverLinux(ostra::make_uri(text), timeout) {}
    using SerialDriver::open;
    // Records the parsed settings instead of touching a device and always reports success. So even
    // a URI whose device comes out empty still gets through to the checks.
    bool open(const std::string& device, unsigned baud, unsigned timeout_ms, unsigned databits,
              solvi::Parity parity, solvi::StopBits stopbits,
              solvi::FlowControl flowcontrol) override {
        read.device = device;
        read.baud = baud;
        read.timeout_ms = timeout_ms;
        read.databits = databits;
        read.parity = parity;
        read.stopbits = stopbits;
        read.flowcontrol = flowcontrol;
        return true;
    }
    // Stays default-constructed until open runs. read_link returns a copy of it.
    solvi::SerialConfig read;
};

// Uses a fresh reader for each text and stops the test at once if open fails, so every later check
// sees settings the driver really parsed.
solvi::SerialConfig read_link(const std::string& text) {
    LinkReader reader(text);
    REQUIRE(reader.open());
    return reader.read;
}

}  // namespace

// A default configuration writes 9600 baud, 8 data bits, no parity, one stop bit, no flow control
// and a one-second time-out as PT1S. Each slash in the device is written as %2f in the host.
TEST_CASE("the link URI text", "[serial_config]") {
    solvi::SerialConfig config;
    config.device = "/dev/ttyS0";
    CHECK(
        solvi::make_uri(config)->text() ==
        "rs232://"
        "%2fdev%2fttyS0?baud=9600&databits=8&parity=none&stopbits=1&flowcontrol=none&timeout=PT1S");

    struct Row {
        const char* device;
        unsigned timeout_ms;
        const char* prefix;
        const char* timeout;
    };
    // Only the start and end of the text are compared. A device without slashes goes into the host
    // unchanged, and 0 and 2000 ms print as PT0S and PT2S.
    const Row rows[] = {
        {"S0", 0, "rs232://S0?", "timeout=PT0S"},
        {"/a/b/c", 2000, "rs232://%2fa%2fb%2fc?", "timeout=PT2S"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.device);
        const std::string text =
            solvi::make_uri(row.device, 9600, row.timeout_ms, 8, solvi::Parity::none,
                            solvi::StopBits::one, solvi::FlowControl::none)
                ->text();
        // rfind from position 0 works as a starts-with test.
        CHECK(text.rfind(row.prefix, 0) == 0);
        // An ends-with test, since the time-out key is written last.
        CHECK(text.substr(text.size() - std::string(row.timeout).size()) == row.timeout);
    }
}

TEST_CASE("words of the link URI, written and read back", "[serial_config]") {
    struct Row {
        int value;
        const char* parity;
        const char* stopbits;
        const char* flow;
    };
    // A value with no word of its own writes the default word. Parity 3 and 9 give none, every
    // stop-bit value but 1 gives 1, and flow 9 gives none.
    const Row written[] = {
        {0, "none", "1", "none"},      {1, "odd", "2", "rtsenable"},
        {2, "even", "1", "rtstoggle"}, {3, "none", "1", "rtshandshake"},
        {9, "none", "1", "none"},
    };
    for (const auto& row : written) {
        CAPTURE(row.value);
        CHECK(std::string(solvi::to_word(static_cast<solvi::Parity>(row.value))) == row.parity);
        CHECK(std::string(solvi::to_word(static_cast<solvi::StopBits>(row.value))) == row.stopbits);
        CHECK(std::string(solvi::to_word(static_cast<solvi::FlowControl>(row.value))) == row.flow);
    }

    struct Read {
        const char* word;
        solvi::Parity parity;
        solvi::StopBits stopbits;
        solvi::FlowControl flow;
    };
    // Each word goes to all three parsers. A word a parser does not know, including a different
    // case, yields that parser's default: none, one or none. So EVEN and RTSENABLE match nothing,
    // and 3 is not read as a stop-bit count.
    const Read read[] = {
        {"odd", solvi::Parity::odd, solvi::StopBits::one, solvi::FlowControl::none},
        {"even", solvi::Parity::even, solvi::StopBits::one, solvi::FlowControl::none},
        {"EVEN", solvi::Parity::none, solvi::StopBits::one, solvi::FlowControl::none},
        {"2", solvi::Parity::none, solvi::StopBits::two, solvi::FlowControl::none},
        {"3", solvi::Parity::none, solvi::StopBits::one, solvi::FlowControl::none},
        {"rtsenable", solvi::Parity::none, solvi::StopBits::one, solvi::FlowControl::rts_enable},
        {"RTSENABLE", solvi::Parity::none, solvi::StopBits::one, solvi::FlowControl::none},
        {"rtstoggle", solvi::Parity::none, solvi::StopBits::one, solvi::FlowControl::rts_toggle},
        {"rtshandshake", solvi::Parity::none, solvi::StopBits::one,
         solvi::FlowControl::rts_handshake},
    };
    for (const auto& row : read) {
        CAPTURE(row.word);
        CHECK(solvi::parse_parity(row.word) == row.parity);
        CHECK(solvi::parse_stopbits(row.word) == row.stopbits);
        CHECK(solvi::parse_flowcontrol(row.word) == row.flow);
    }
}

// Crosses 5 devices, 4 bauds (7 included), 3 data sizes, 3 time-outs and every parity, stop-bit
// and flow value. That is 5*4*3*3*3*2*4 = 4320 round trips, and REQUIRE stops at the first
// mismatch with the captured URI text shown.
TEST_CASE("every configuration reads back from its link URI", "[serial_config]") {
    const char* devices[] = {"/dev/ttyS0", "S0", "USB1", "/dev/serial/by-id/usb-FTDI_A1.b-port0",
                             "/x_y-z.9"};
    const unsigned bauds[] = {300, 9600, 115200, 7};
    const unsigned databits[] = {5, 7, 8};
    const unsigned timeouts[] = {0, 1000, 2500};
    for (const char* device : devices)
        for (unsigned baud : bauds)
            for (unsigned bits : databits)
                for (unsigned timeout : timeouts)
                    for (int p = 0; p < 3; ++p)
                        for (int s = 0; s < 2; ++s)
                            for (int f = 0; f < 4; ++f) {
                                solvi::SerialConfig config;
                                config.device = device;
                                config.baud = baud;
                                config.databits = bits;
                                config.timeout_ms = timeout;
                                // These casts assume the enumerators count from 0 in the order the
                                // to_word table shows: none, odd, even; one, two; none,
                                // rts_enable, rts_toggle, rts_handshake.
                                config.parity = static_cast<solvi::Parity>(p);
                                config.stopbits = static_cast<solvi::StopBits>(s);
                                config.flowcontrol = static_cast<solvi::FlowControl>(f);
                                const std::string text = solvi::make_uri(config)->text();
                                CAPTURE(text);
                                const solvi::SerialConfig back = read_link(text);
                                REQUIRE(back.device == config.device);
                                REQUIRE(back.baud == config.baud);
                                REQUIRE(back.databits == config.databits);
                                REQUIRE(back.timeout_ms == config.timeout_ms);
                                REQUIRE(back.parity == config.parity);
                                REQUIRE(back.stopbits == config.stopbits);
                                REQUIRE(back.flowcontrol == config.flowcontrol);
                            }
}

TEST_CASE("missing, empty and unreadable keys of the link URI", "[serial_config]") {
    struct Row {
        const char* uri;
        unsigned baud;
        unsigned databits;
        unsigned timeout_ms;
    };
    // A missing, empty or non-numeric baud or data-bits value keeps 9600 or 8. A missing or empty
    // time-out keeps the driver's 15 s, but an unparsable one gives 0. With a repeated key the
    // first one wins (4800, not 1200), and PT0.25S gives 250 ms.
    const Row rows[] = {
        {"rs232://%2fdev%2fttyUSB0", 9600, 8, 15000},  // the driver's own time-out
        {"rs232://x?baud=abc&databits=z", 9600, 8, 15000},
        {"rs232://x?baud=&databits=&timeout=", 9600, 8, 15000},
        {"rs232://x?baud=4800&baud=1200&timeout=PT2S", 4800, 8, 2000},
        {"rs232://x?timeout=x", 9600, 8, 0},
        {"rs232://x?timeout=PT0.25S&databits=7", 9600, 7, 250},
    };
    for (const auto& row : rows) {
        CAPTURE(row.uri);
        const solvi::SerialConfig back = read_link(row.uri);
        CHECK(back.baud == row.baud);
        CHECK(back.databits == row.databits);
        CHECK(back.timeout_ms == row.timeout_ms);
        CHECK(back.parity == solvi::Parity::none);
        CHECK(back.stopbits == solvi::StopBits::one);
        CHECK(back.flowcontrol == solvi::FlowControl::none);
    }
    // The host is percent-decoded back into a full path.
    CHECK(read_link("rs232://%2fdev%2fttyUSB0").device == "/dev/ttyUSB0");
    // The device belongs in the host; in the path it is not a device at all.
    CHECK(read_link("rs232:///dev/ttyS0").device.empty());
}

TEST_CASE("every device name reads back unchanged from its link URI", "[serial_config]") {
    struct Row {
        std::string device;
        const char* text;  // the URI's start where it is pinned, else null
    };
    // Names with characters that URIs treat specially must come back exactly. These include a
    // fragment mark, query text, a percent sign, a space, a high byte and separators. Rows with a
    // non-null text also pin how the URI starts.
    const Row rows[] = {
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", nullptr},
        {"a#b", nullptr},
        {"a?baud=300", nullptr},
        {"%41", nullptr},
        {"tty S0", nullptr},
        {"tty\xE9", nullptr},
        {"a+b&c=d;e,f@g", nullptr},
        // Names without such characters give the text they always gave.
        {"ttyS0", "rs232://ttyS0?baud=9600&"},
        {"/dev/ttyUSB0", "rs232://%2fdev%2fttyUSB0?baud=9600&"},
    };
    for (const auto& row : rows) {
        solvi::SerialConfig config;
        config.device = row.device;
        config.baud = 1200;
        config.parity = solvi::Parity::even;
        config.timeout_ms = 1234;
        // Pinned rows switch to 9600 so their expected prefix holds. The others keep 1200 to show
        // that the baud survives next to an awkward name.
        if (row.text) config.baud = 9600;
        const std::string text = solvi::make_uri(config)->text();
        CAPTURE(text);
        if (row.text) CHECK(text.rfind(row.text, 0) == 0);
        const solvi::SerialConfig back = read_link(text);
        CHECK(back.device == row.device);
        CHECK(back.baud == config.baud);
        CHECK(back.parity == solvi::Parity::even);
        CHECK(back.timeout_ms == 1234u);
    }
}

TEST_CASE("a link time-out survives write then read to the millisecond", "[serial_config]") {
    // The ISO text is read through 32-bit floats: 1234 ms ("PT1.234S") reads as 1233.99997 ms.
    CHECK(read_link(solvi::make_uri("S0", 9600, 1234, 8, solvi::Parity::none, solvi::StopBits::one,
                                    solvi::FlowControl::none)
                        ->text())
              .timeout_ms == 1234u);
    // Each whole millisecond up to 600000 is written with to_string(0) and read back through
    // Duration::from and link_timeout_ms. FAIL ends the case at the first mismatch and shows its
    // text.
    for (unsigned ms = 0; ms <= 600000; ++ms) {
        const std::string text = ostra::Milliseconds(ms).to_string(0);
        const auto back = solvi::link_timeout_ms(ostra::Duration::from(text, ostra::Duration()));
        if (back != ms) FAIL(ms << " ms written as " << text << " reads back as " << back);
    }
    // link_timeout_ms rounds halves away from zero: 1.499999 ms gives 1, 1.5 ms gives 2 and -1.5
    // ms gives -2. This rounding pulls the float reading of 1233.99997 ms back to 1234.
    CHECK(solvi::link_timeout_ms(ostra::Nanoseconds(1499999)) == 1);
    CHECK(solvi::link_timeout_ms(ostra::Nanoseconds(1500000)) == 2);
    CHECK(solvi::link_timeout_ms(ostra::Nanoseconds(-1500000)) == -2);
    // "PT0.7S" itself still reads as 699,999,988 ns.
    CHECK(ostra::Duration::from("PT0.7S", ostra::Duration()).to_nanoseconds() == 699999988);
}
