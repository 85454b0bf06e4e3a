#pragma once

#include <ostra/duration.h>
#include <solvi/serial_driver.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace solvi {

// How the driver reads and writes the modem lines (TIOCMGET/TIOCMSET by default). A test swaps
// them: a pseudo-terminal has no modem lines.
struct ModemLines {
    std::function<bool(int fd, int& bits)> get;
    std::function<bool(int fd, int bits)> set;

    static ModemLines system();
};

struct SerialDriverOptions {
    ModemLines modem_lines = ModemLines::system();
    // VTIME: tenths of a second of silence after which a pending read completes empty.
    unsigned char read_timer = 10;
    std::string tty_class_dir = "/sys/class/tty";
    // Where the kernel tells what a device number is (is_terminal_device).
    std::string char_dev_dir = "/sys/dev/char";
    std::string proc_devices = "/proc/devices";
    // close() waits for issued requests at most this many passes of this length.
    unsigned close_passes = 20;
    std::chrono::milliseconds close_pause{500};
};

// The speed constant for a rate; every rate outside the table is 9600.
speed_t speed_for(unsigned baud);

// The raw settings the driver applies, starting from the settings found on the port.
termios raw_settings(const termios& found, unsigned baud, unsigned databits, Parity parity,
                     StopBits stopbits, FlowControl flowcontrol, unsigned char read_timer);

// Whether the kernel serves a character device number as a terminal, decided without opening
// it: its entry MAJOR:MINOR under char_dev_dir is of class "tty"; or, where it has no entry (a
// pseudo-terminal has none), every driver that proc_devices lists for its major is a terminal
// driver.
bool is_terminal_device(dev_t device, const std::string& char_dev_dir,
                        const std::string& proc_devices);

// "S0" is /dev/ttyS0; a name that starts with "/" is a path already. "" for an empty name.
std::string device_path(const std::string& device);

namespace detail {
struct PortState;
struct Descriptors;
}  // namespace detail

// Reads and writes go through POSIX asynchronous I/O on two descriptors of the same open port,
// so a write never queues behind the read that is always pending.
class SerialDriverLinux : public SerialDriver {
public:
    SerialDriverLinux(std::shared_ptr<const ostra::Uri> uri, const ostra::Duration& timeout,
                      SerialDriverOptions options = {});
    ~SerialDriverLinux() override;

    SerialDriverLinux(const SerialDriverLinux&) = delete;
    SerialDriverLinux& operator=(const SerialDriverLinux&) = delete;

    using SerialDriver::open;
    bool close() override;
    bool is_open() const override;
    std::shared_ptr<const ostra::Uri> uri() const override;
    ostra::Duration timeout() const override;
    bool open(const std::string& device, unsigned baud, unsigned timeout_ms, unsigned databits,
              Parity parity, StopBits stopbits, FlowControl flowcontrol) override;
    bool cts() const override;
    bool rts() const override;
    void set_rts(bool on) override;
    bool dtr() const override;
    void set_dtr(bool on) override;
    std::shared_ptr<AsyncSerialReadRequest> make_read() const override;
    std::shared_ptr<AsyncSerialWriteRequest> make_write() const override;
    void update(unsigned hint) override;
    std::vector<std::string> available_ports() override;
    void wait_for(const AsyncSerialRequest& request, std::chrono::milliseconds limit) override;

private:
    bool modem_bit(int bit) const;
    void set_modem_bit(int bit, bool on);
    int read_fd() const;
    bool has_issued_requests() const;
    void wait_for_issued(std::chrono::milliseconds limit);

    mutable std::mutex
        _mutex;  // guards _uri, _timeout, _fds and _saved; never taken with the state's mutex held
    std::shared_ptr<const ostra::Uri> _uri;
    ostra::Duration _timeout;
    std::shared_ptr<detail::Descriptors> _fds;  // null while not open
    termios _saved{};
    std::shared_ptr<detail::PortState> _state;  // pending list and its mutex, shared with requests
    SerialDriverOptions _options;
};

std::shared_ptr<SerialDriver> make_serial_driver(const std::shared_ptr<const ostra::Uri>& uri,
                                                 const ostra::Duration& timeout,
                                                 SerialDriverOptions options);

}  // namespace solvi
