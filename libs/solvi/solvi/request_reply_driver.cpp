/*
 * Implements serial_driver on top of a SerialDriver port. init only stores the port name, timeout
 * and retry count. send and broadcast each open the port with those values (8 data bits, no
 * parity, one stop bit, no flow control), exchange bytes, then close it. Before init, they try to
 * open an empty port name with a zero timeout. Port errors are logged, not thrown, and send
 * reports failure by returning an empty reply.
 */
#include <ostra/duration.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <solvi/request_reply_driver.h>
#include <solvi/serial_driver.h>

#include <exception>

namespace solvi {

namespace {

class serial_driver_impl : public serial_driver {
public:
    explicit serial_driver_impl(std::shared_ptr<SerialDriver> driver)
        : _driver(std::move(driver)) {}

    void init(const std::string& port, unsigned timeout_ms, unsigned retries) override {
        _port = port;
        _timeout_ms = timeout_ms;
        _retries = retries;
    }

    std::vector<std::uint8_t> send(const std::vector<std::uint8_t>& request,
                                   unsigned baud) const override {
        // A port that will not open gives an empty reply, with nothing written.
        if (!open(baud)) return {};
        std::vector<std::uint8_t> reply;
        try {
            // Makes retries + 1 attempts; for example, retries 2 allows up to three writes. A
            // reply of any length ends the loop, and only an empty read leads to another attempt.
            // The read's argument is fixed here and does not depend on timeout_ms.
            for (unsigned attempt = 0; attempt <= _retries; ++attempt) {
                log_bytes("TX", request);
                _driver->write(request);
                reply = _driver->read(1500);
                if (!reply.empty()) {
                    log_bytes("RX", reply);
                    break;
                }
                ostra::Log(ostra::TraceLevel::Debug) << "timed out waiting for response";
                ostra::Log(ostra::TraceLevel::Debug) << "retry sending request";
            }
        } catch (const std::exception& e) {
            ostra::Log(ostra::TraceLevel::Error)
                << "serial exchange on " << ostra::escape_control(_port)
                << " failed: " << ostra::escape_control(e.what());
            // An exception ends all attempts and discards whatever reply was already read.
            reply.clear();
        }
        if (reply.empty()) ostra::Log(ostra::TraceLevel::Error) << "failed to receive response";
        // Reached on every path once the port opened, so the port is always closed again.
        _driver->close();
        return reply;
    }

    void broadcast(const std::vector<std::uint8_t>& request, unsigned) const override {
        // The baud passed by the caller is ignored; broadcasts always open at 38400.
        if (!open(38400)) return;
        try {
            _driver->write(request);
        } catch (const std::exception& e) {
            ostra::Log(ostra::TraceLevel::Error)
                << "serial broadcast on " << ostra::escape_control(_port)
                << " failed: " << ostra::escape_control(e.what());
        }
        _driver->close();
    }

private:
    bool open(unsigned baud) const {
        try {
            _driver->open(_port, baud, _timeout_ms, 8, Parity::none, StopBits::one,
                          FlowControl::none);
        } catch (const std::exception& e) {
            ostra::Log(ostra::TraceLevel::Error) << "serial port " << ostra::escape_control(_port)
                                                 << ": " << ostra::escape_control(e.what());
        }
        // Exceptions from open are logged, then the result is judged by is_open alone, so a driver
        // that throws yet ends up open still counts as open.
        if (_driver->is_open()) return true;
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial port " << ostra::escape_control(_port);
        return false;
    }

    static void log_bytes(const char* direction, const std::vector<std::uint8_t>& bytes) {
        // The level is checked first so the hex text is only built when Debug output would be
        // kept.
        if (ostra::is_logging_allowed(ostra::TraceLevel::Debug))
            ostra::Log(ostra::TraceLevel::Debug) << direction << ": " << to_hex_text(bytes);
    }

    std::string _port;
    unsigned _timeout_ms = 0;
    unsigned _retries = 0;
    std::shared_ptr<SerialDriver> _driver;
};

}  // namespace

std::string to_hex_text(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Three characters per byte is the most a byte takes.
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        // Bytes below 16 get a single digit; for example, {0x0A, 0xFF} gives "A FF ".
        if (b >= 16) text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}

std::shared_ptr<serial_driver> build_serial_driver(std::shared_ptr<SerialDriver> driver) {
    return std::make_shared<serial_driver_impl>(std::move(driver));
}

std::shared_ptr<serial_driver> build_serial_driver() {
    // Same as the overload, over a port driver made by make_serial_driver with these arguments.
    return build_serial_driver(make_serial_driver(nullptr, ostra::Seconds(15)));
}

}  // namespace solvi
