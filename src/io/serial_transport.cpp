/*
 * Runs an rs232 link on a serial driver, with one reader thread per open. open builds and opens
 * the driver, tells the receiver that stream 0 is open, then starts io_read; io_read snapshots the
 * driver and that open's stop flag and loops in reader_body, handing byte chunks and idle ticks to
 * the receiver and then to the packet log. send writes on the caller's thread from the same kind
 * of snapshot. close sets the flag, takes the handles out, joins the reader outside the mutex,
 * then closes stream 0 and the driver.
 */
#include <io/packet_log.h>
#include <io/serial_transport.h>
#include <ostra/duration.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <ostra/uri.h>
#include <solvi/serial_driver.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <sstream>
#include <vector>

namespace io {

namespace {

// Stream extraction: leading blanks skipped, stops at the first non-digit; 0 means unreadable.
unsigned parse_baud(const std::shared_ptr<const ostra::Uri>& uri) {
    const auto values = uri->query_values("baud");
    if (values.empty() || !values.front()) return SerialTransport::default_baud;
    std::istringstream in(*values.front());
    std::uint32_t baud = 0;
    // baud=9600x reads as 9600; baud=abc, baud=0 or a baud key without a value give default_baud.
    if (!(in >> baud) || baud == 0) return SerialTransport::default_baud;
    return baud;
}

void pause(std::chrono::milliseconds span) {
    timespec rest{static_cast<time_t>(span.count() / 1000),
                  static_cast<long>(span.count() % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace

SerialTransport::SerialTransport(std::shared_ptr<const ostra::Uri> uri,
                                 std::weak_ptr<IReceiver> receiver, DriverFactory make_driver,
                                 std::chrono::milliseconds tick)
    : _uri(std::move(uri)),
      _receiver(std::move(receiver)),
      _stop(std::make_shared<std::atomic<bool>>(false)),
      _make_driver(std::move(make_driver)),
      _tick(tick) {}

SerialTransport::~SerialTransport() { close(); }

std::string SerialTransport::name() const { return _uri ? _uri->text() : std::string(); }

bool SerialTransport::open() {
    if (!_uri) return false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_thread) return true;  // already open: a second reader would fight the first
    }
    std::shared_ptr<solvi::SerialDriver> driver;
    std::string device;
    unsigned baud = default_baud;
    try {
        driver =
            _make_driver ? _make_driver() : solvi::make_serial_driver(nullptr, ostra::Seconds(15));
        if (!driver) return false;
        device = _uri->host();
        baud = parse_baud(_uri);
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial link " << ostra::escape_control(name()) << ": "
            << ostra::escape_control(e.what());
        return false;
    }
    if (device.empty()) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial link " << ostra::escape_control(name()) << ": no device";
        return false;
    }
    bool opened = false;
    try {
        opened = driver->open(device, baud, 0, 8, solvi::Parity::none, solvi::StopBits::one,
                              solvi::FlowControl::none);
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial link " << ostra::escape_control(name()) << ": "
            << ostra::escape_control(e.what());
    }
    if (!opened) return false;

    // Announced before the reader starts, so the receiver sees stream 0 open before any data or
    // tick arrives on it.
    if (auto receiver = _receiver.lock()) receiver->openStream(0);

    std::lock_guard<std::mutex> lock(_mutex);
    // Each open gets a fresh flag: a reader left from an earlier open keeps its old flag, which is
    // already set, and this open cannot revive it.
    _stop = std::make_shared<std::atomic<bool>>(false);
    _driver = driver;
    try {
        _thread = std::make_shared<std::thread>(&SerialTransport::io_read, this);
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to start serial reader for " << ostra::escape_control(name()) << ": "
            << ostra::escape_control(e.what());
        // With no reader started, nothing else would close the opened driver, so it is closed
        // before reporting failure.
        _driver.reset();
        driver->close();
        return false;
    }
    return true;
}

void SerialTransport::close() {
    std::shared_ptr<std::thread> thread;
    std::shared_ptr<solvi::SerialDriver> driver;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        *_stop = true;
        // The handles are moved out under the lock and used after it. Joining while holding the
        // mutex could deadlock, since the reader takes that mutex when it starts.
        thread.swap(_thread);
        driver.swap(_driver);
    }
    if (thread && thread->joinable()) {
        // Closed on the reader itself (from a callback, or by the receiver's destructor when the
        // reader held its last reference): it cannot join itself and ends at its next check.
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
    // Runs whenever the receiver is still alive, after the reader has been joined or detached, so
    // a joined reader delivers nothing after closeStream.
    if (auto receiver = _receiver.lock()) receiver->closeStream(0);
    if (driver) driver->close();
}

long SerialTransport::send(const Packet& packet) {
    std::shared_ptr<solvi::SerialDriver> driver;
    StopFlag stop;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        driver = _driver;
        stop = _stop;
    }
    // Works on snapshots: a concurrent close may swap the handles out, but this copy keeps the
    // driver object alive.
    if (!driver || *stop || !driver->is_open()) return 0;
    if (!packet.data() || packet.size() == 0) return 0;
    std::size_t written = 0;
    try {
        written =
            driver->write(std::vector<std::uint8_t>(packet.data(), packet.data() + packet.size()));
    } catch (const std::exception&) {
        // closed under our feet
        return 0;
    }
    if (written < packet.size())
        ostra::Log(ostra::TraceLevel::Warn)
            << "serial write to " << ostra::escape_control(name()) << " incomplete: " << written
            << " of " << packet.size() << " bytes";
    // Only the bytes actually written are logged: if 700 bytes of a 1024-byte packet go out, 700
    // is logged and returned.
    if (written > 0 && _shared_log.active())
        _shared_log.deliver(name(), Packet(packet.data(), written, _uri, Packet::now()), false);
    return static_cast<long>(written);
}

long SerialTransport::on_recv(const Packet& packet, const std::shared_ptr<IReceiver>& receiver) {
    if (!receiver) return 0;
    // Copied first: the receiver may close and drop this transport from inside the callback.
    const std::shared_ptr<const ostra::Uri> uri = _uri;
    const long result = receiver->recvStream(0, packet);
    if (_shared_log.active()) _shared_log.deliver(uri ? uri->text() : std::string(), packet, true);
    return result;
}

long SerialTransport::deliver(const Packet& packet) {
    if (auto receiver = _receiver.lock()) return on_recv(packet, receiver);
    return 0;
}

void SerialTransport::io_read() {
    std::shared_ptr<solvi::SerialDriver> driver;
    StopFlag stop;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        driver = _driver;
        stop = _stop;
    }
    // Taken before the loop, so the final log line needs no member if the transport went away on
    // this thread.
    const std::string link = name();
    try {
        if (driver) reader_body(driver, stop, _tick);
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error) << "serial reader of " << ostra::escape_control(link)
                                             << " stopped: " << ostra::escape_control(e.what());
    } catch (...) {
        ostra::Log(ostra::TraceLevel::Error)
            << "serial reader of " << ostra::escape_control(link) << " stopped";
    }
}

void SerialTransport::reader_body(const std::shared_ptr<solvi::SerialDriver>& driver,
                                  const StopFlag& stop, std::chrono::milliseconds tick) {
    std::shared_ptr<solvi::AsyncSerialReadRequest> pending;
    long hint = 0;
    for (;;) {
        if (*stop || !driver->is_open()) return;  // a pending request is left to the driver's close
        if (!pending) {
            // One read is kept in flight, sized to chunk_size, and it is replaced only after its
            // bytes are taken.
            pending = driver->make_read();
            pending->resize(chunk_size);
            driver->issue(pending);
        }
        // Receiver results are divided by 1000 before they reach update: a result of 250000 gives
        // update(250), while 0 (also the starting value) gives 100000.
        hint = hint == 0 ? 100000 : hint / 1000;
        driver->update(static_cast<unsigned>(hint));
        if (!pending->is_complete()) {
            // Waiting on the read rather than sleeping blind hands a reply over as soon as it
            // is there; a silent line still gets its tick every period.
            driver->wait_for(*pending, tick);
            driver->update(static_cast<unsigned>(hint));
            if (!pending->is_complete()) {
                // An idle tick has no bytes, size 0, no source and only a timestamp, so
                // is_idle_tick() is true for it.
                hint = deliver(Packet(nullptr, 0, nullptr, Packet::now()));
                continue;
            }
        }
        // Copied out before the request is dropped, so the packet handed on points at bytes this
        // frame owns.
        const std::vector<std::uint8_t> bytes = pending->data();
        pending.reset();
        if (bytes.empty()) {
            pause(tick);  // a read that ended empty: silence or a failing line, no hurry
            continue;
        }
        hint = deliver(Packet(bytes.data(), bytes.size(), nullptr, Packet::now()));
    }
}

}  // namespace io
