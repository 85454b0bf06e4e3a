/*
 * Default SerialDriver operations that turn the asynchronous request primitives into blocking
 * calls. open() reads the settings from the link URI and passes them to the device overload. read
 * and write each make a request and issue it, then wait in run_until_complete, which alternates
 * wait_for and update(0) for at most sync_passes passes of sync_pass each. write keeps issuing
 * requests for the remaining bytes after a short transfer.
 */
#include <ostra/duration.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <ostra/uri.h>
#include <solvi/serial_driver.h>
#include <time.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace solvi {

bool SerialDriver::open() {
    try {
        const auto link = uri();
        if (!link) return false;
        const std::string device = link->host();
        const unsigned baud = link->query<unsigned>("baud", 9600);
        const int databits = link->query<int>("databits", 8);
        // The driver's own timeout applies only when the link has no "timeout" key.
        std::int64_t timeout_ms = timeout().to_milliseconds();
        const std::string timeout_text = link->query<std::string>("timeout", "");
        if (!timeout_text.empty())
            timeout_ms = link_timeout_ms(ostra::Duration::from(timeout_text, ostra::Duration()));
        // Clamping first keeps the unsigned cast below from turning a negative duration into a
        // huge timeout.
        if (timeout_ms < 0) timeout_ms = 0;
        const Parity parity = parse_parity(link->query<std::string>("parity", "none"));
        const StopBits stopbits = parse_stopbits(link->query<std::string>("stopbits", "1"));
        const FlowControl flowcontrol =
            parse_flowcontrol(link->query<std::string>("flowcontrol", "none"));
        return open(device, baud, static_cast<unsigned>(timeout_ms),
                    static_cast<unsigned>(databits), parity, stopbits, flowcontrol);
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial port from its link: " << ostra::escape_control(e.what());
        return false;
    }
}

bool SerialDriver::issue(const std::shared_ptr<AsyncSerialRequest>& request) {
    // A null request returns false without being started.
    return request && request->start();
}

void SerialDriver::wait_for(const AsyncSerialRequest&, std::chrono::milliseconds limit) {
    // Example: 1250 ms becomes 1 s and 250000000 ns.
    timespec rest{static_cast<time_t>(limit.count() / 1000),
                  static_cast<long>(limit.count() % 1000) * 1000000L};
    // On EINTR nanosleep stores the time left in rest, so the loop sleeps only the remainder; any
    // other error ends the wait.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

bool SerialDriver::run_until_complete(const AsyncSerialRequest& request) {
    // Completion is checked before each wait, so a finished request returns at once. 1500 passes
    // of 10 ms bound the wait at roughly 15 s of sleeping.
    for (unsigned pass = 0; pass < sync_passes; ++pass) {
        if (request.is_complete()) return true;
        wait_for(request, sync_pass);
        update(0);
    }
    return request.is_complete();
}

std::vector<std::uint8_t> SerialDriver::read(std::size_t n) {
    if (!is_open()) throw std::logic_error("serial port must be opened before reading");
    auto request = make_read();
    // A zero count asks for default_read_size (1500) bytes.
    request->resize(n == 0 ? default_read_size : n);
    issue(request);
    if (!run_until_complete(*request))
        return {};  // the request stays pending; a later update completes it and its bytes are lost
    return request->data();
}

std::size_t SerialDriver::write(const std::vector<std::uint8_t>& data) {
    if (!is_open()) throw std::logic_error("serial port must be opened before writing");
    std::size_t done = 0;
    // A short write goes on with the rest; a failed or stuck transfer ends it.
    while (done < data.size()) {
        auto request = make_write();
        // Example: for 10 bytes with 4 transferred, the next request carries bytes 4 to 9.
        request->set_data(done == 0 ? data
                                    : std::vector<std::uint8_t>(data.begin() + done, data.end()));
        issue(request);
        if (!run_until_complete(*request)) break;
        const std::size_t n = request->transferred();
        // A completed transfer of zero bytes ends the loop, so a line that takes nothing cannot
        // keep it going forever.
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace solvi
