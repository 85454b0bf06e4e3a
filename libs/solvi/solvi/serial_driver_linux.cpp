#include <aio.h>
#include <dirent.h>
#include <fcntl.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <solvi/serial_driver_linux.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

namespace solvi {

namespace detail {

// The descriptors of one open of the port; -1 once closed, so a request made before close
// never touches a descriptor number that may have been reused.
struct Descriptors {
    std::atomic<int> read_fd{-1};
    std::atomic<int> write_fd{-1};
};

struct RequestBase;

// Lives as long as the driver; requests refer to it weakly.
struct PortState {
    std::mutex mutex;  // guards pending and the submission of requests
    std::list<std::shared_ptr<RequestBase>> pending;
};

struct RequestBase {
    RequestBase(std::weak_ptr<PortState> state, std::shared_ptr<Descriptors> fds, bool writes)
        : state(std::move(state)), fds(std::move(fds)), writes(writes) {
        std::memset(&cb, 0, sizeof cb);
    }
    virtual ~RequestBase() = default;

    // Called under the state's mutex, by update() or for a refused submission.
    virtual void complete(ssize_t) { done = true; }

    bool submit();
    bool in_flight() const { return issued && !done; }

    std::atomic<bool> done{false};
    std::atomic<bool> issued{false};
    std::weak_ptr<PortState> state;
    std::shared_ptr<Descriptors> fds;
    aiocb cb;
    std::vector<std::uint8_t> buffer;
    const bool writes;
};

bool RequestBase::submit() {
    auto port = state.lock();
    if (!port) {
        issued = true;
        complete(0);
        return false;
    }
    // Marking and submitting under the mutex, so update() never sees an issued request that the
    // platform has not taken, and close() never closes a descriptor under a submission.
    std::lock_guard<std::mutex> lock(port->mutex);
    issued = true;
    const int fd = fds ? (writes ? fds->write_fd.load() : fds->read_fd.load()) : -1;
    bool accepted = false;
    if (fd >= 0) {
        cb.aio_fildes = fd;
        cb.aio_buf = buffer.data();
        cb.aio_nbytes = buffer.size();
        accepted = (writes ? aio_write(&cb) : aio_read(&cb)) == 0;
    }
    if (!accepted) {
        complete(0);
        port->pending.remove_if(
            [this](const std::shared_ptr<RequestBase>& r) { return r.get() == this; });
    }
    return accepted;
}

struct ReadRequest : RequestBase, AsyncSerialReadRequest {
    using RequestBase::RequestBase;
    bool start() override { return submit(); }
    bool is_complete() const override { return done; }
    void resize(std::size_t n) override { buffer.resize(n); }
    std::vector<std::uint8_t> data() const override { return buffer; }
    void complete(ssize_t result) override {
        if (result >= 0) buffer.resize(static_cast<std::size_t>(result));
        done = true;
    }
};

struct WriteRequest : RequestBase, AsyncSerialWriteRequest {
    using RequestBase::RequestBase;
    bool start() override { return submit(); }
    bool is_complete() const override { return done; }
    void set_data(const std::vector<std::uint8_t>& data) override { buffer = data; }
    std::size_t transferred() const override { return _transferred; }
    void complete(ssize_t result) override {
        _transferred = result > 0 ? static_cast<std::size_t>(result) : 0;
        done = true;
    }

private:
    std::atomic<std::size_t> _transferred{0};
};

// Requests the platform still runs when their driver went away: their control block and
// buffer must outlive the transfer. Never destroyed, so exit does not free them under it.
struct Orphans {
    std::mutex mutex;
    std::list<std::shared_ptr<RequestBase>> requests;

    void adopt(std::list<std::shared_ptr<RequestBase>>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& r : list)
            if (r->in_flight()) requests.push_back(r);
    }
    void reap() {
        std::lock_guard<std::mutex> lock(mutex);
        requests.remove_if(
            [](const std::shared_ptr<RequestBase>& r) { return aio_error(&r->cb) != EINPROGRESS; });
    }
};

Orphans& orphans() {
    static auto* instance = new Orphans;
    return *instance;
}

void suspend(const std::vector<const aiocb*>& blocks, std::chrono::milliseconds limit) {
    const timespec timeout{static_cast<time_t>(limit.count() / 1000),
                           static_cast<long>(limit.count() % 1000) * 1000000L};
    if (blocks.empty()) {
        timespec rest = timeout;
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        return;
    }
    aio_suspend(blocks.data(), static_cast<int>(blocks.size()), &timeout);
}

}  // namespace detail

using detail::Descriptors;
using detail::PortState;
using detail::RequestBase;

ModemLines ModemLines::system() {
    ModemLines lines;
    lines.get = [](int fd, int& bits) { return ioctl(fd, TIOCMGET, &bits) == 0; };
    lines.set = [](int fd, int bits) { return ioctl(fd, TIOCMSET, &bits) == 0; };
    return lines;
}

speed_t speed_for(unsigned baud) {
    switch (baud) {
        case 300:
            return B300;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

termios raw_settings(const termios& found, unsigned baud, unsigned databits, Parity parity,
                     StopBits stopbits, FlowControl flowcontrol, unsigned char read_timer) {
    termios t = found;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    switch (parity) {
        case Parity::none:
            t.c_cflag &= ~PARENB;
            break;
        case Parity::odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::even:
            t.c_cflag |= PARENB;
            t.c_cflag &= ~PARODD;
            break;
        default:
            break;
    }
    t.c_cflag |= CLOCAL | CREAD;
    if (static_cast<int>(stopbits) != 0)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    t.c_cflag &= ~CSIZE;
    switch (databits) {
        case 7:
            t.c_cflag |= CS7;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 5:
            t.c_cflag |= CS5;
            break;
        default:
            t.c_cflag |= CS8;
            break;
    }
    if (flowcontrol == FlowControl::rts_toggle || flowcontrol == FlowControl::rts_handshake)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    t.c_cc[VTIME] = read_timer;
    t.c_cc[VMIN] = 0;
    cfsetispeed(&t, speed_for(baud));
    cfsetospeed(&t, speed_for(baud));
    return t;
}

namespace {

// The names the tty core registers its drivers under: serial and console drivers are named
// "tty..." (tty, ttyS, ttyUSB, ttyACM ...), the pseudo-terminal halves "pts" and "ptm", and the
// core's own nodes on majors 4 and 5 go by their paths. Nothing else is taken for a terminal.
bool is_terminal_driver(const std::string& name) {
    static const char* const named[] = {"pts",          "ptm",       "/dev/tty",
                                        "/dev/console", "/dev/ptmx", "/dev/vc/0"};
    return name.compare(0, 3, "tty") == 0 ||
           std::find(std::begin(named), std::end(named), name) != std::end(named);
}

// Every driver of the major must be a terminal driver: /proc/devices does not say which
// minors each one of a shared major serves.
bool major_is_terminal(unsigned major_number, const std::string& proc_devices) {
    std::ifstream in(proc_devices);
    std::string line;
    while (std::getline(in, line) && line != "Character devices:") {
    }
    bool listed = false;
    while (std::getline(in, line) && !line.empty()) {
        const char* p = line.data();
        const char* end = p + line.size();
        while (p < end && *p == ' ') ++p;
        unsigned number = 0;
        const auto parsed = std::from_chars(p, end, number);
        if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ' ') return false;
        if (number != major_number) continue;
        if (!is_terminal_driver(std::string(parsed.ptr + 1, end))) return false;
        listed = true;
    }
    return listed;
}

}  // namespace

bool is_terminal_device(dev_t device, const std::string& char_dev_dir,
                        const std::string& proc_devices) {
    const std::string entry =
        char_dev_dir + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0)
        return (errno == ENOENT || errno == ENOTDIR) &&
               major_is_terminal(major(device), proc_devices);
    char target[PATH_MAX];
    const ssize_t n = ::readlink((entry + "/subsystem").c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    // The class is the last component of the link (".../class/tty").
    const std::string subsystem(target, static_cast<std::size_t>(n));
    return subsystem.substr(subsystem.rfind('/') + 1) == "tty";
}

std::string device_path(const std::string& device) {
    if (device.empty()) return "";
    return device[0] == '/' ? device : "/dev/tty" + device;
}

SerialDriverLinux::SerialDriverLinux(std::shared_ptr<const ostra::Uri> uri,
                                     const ostra::Duration& timeout, SerialDriverOptions options)
    : _uri(std::move(uri)),
      _timeout(timeout),
      _state(std::make_shared<PortState>()),
      _options(std::move(options)) {
    if (!_options.modem_lines.get || !_options.modem_lines.set)
        _options.modem_lines = ModemLines::system();
}

SerialDriverLinux::~SerialDriverLinux() {
    close();
    std::list<std::shared_ptr<RequestBase>> left;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        left.swap(_state->pending);
    }
    detail::orphans().adopt(left);
}

bool SerialDriverLinux::is_open() const { return read_fd() >= 0; }

int SerialDriverLinux::read_fd() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _fds ? _fds->read_fd.load() : -1;
}

std::shared_ptr<const ostra::Uri> SerialDriverLinux::uri() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _uri;
}

ostra::Duration SerialDriverLinux::timeout() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _timeout;
}

bool SerialDriverLinux::open(const std::string& device, unsigned baud, unsigned timeout_ms,
                             unsigned databits, Parity parity, StopBits stopbits,
                             FlowControl flowcontrol) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _timeout = ostra::Milliseconds(timeout_ms);
    }
    auto link = make_uri(device, baud, timeout_ms, databits, parity, stopbits, flowcontrol);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _uri = link;
    }

    aioinit init{};
    init.aio_threads = 2;
    init.aio_num = 64;
    init.aio_idle_time = 15;
    aio_init(&init);

    const std::string path = device_path(device);
    if (path.empty()) {
        ostra::Log(ostra::TraceLevel::Error) << "unable to open serial port: no device name";
        return false;
    }
    if (is_open()) close();

    // A setting names the device and the service runs as root: only a terminal is acceptable,
    // and nothing else is ever opened (opening a file or another device may have side effects
    // that closing does not undo, such as a watchdog that starts counting down). What the
    // kernel says about the device number decides before the open.
    const std::string shown = ostra::escape_control(path);
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial port " << shown << " err=" << errno;
        return false;
    }
    if (!S_ISCHR(named.st_mode) ||
        !is_terminal_device(named.st_rdev, _options.char_dev_dir, _options.proc_devices)) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial port " << shown << ": not a terminal";
        return false;
    }
    // Non-blocking while opening, so a port without carrier cannot hang the open; no
    // controlling terminal for the service.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial port " << shown << " err=" << errno;
        return false;
    }
    // The name may have been pointed elsewhere since the check: the device opened must be the
    // one checked, and a terminal.
    struct stat opened {};
    termios saved{};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev ||
        !::isatty(fd) || tcgetattr(fd, &saved) != 0) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial port " << shown << ": not a terminal";
        ::close(fd);
        return false;
    }
    const termios settings =
        raw_settings(saved, baud, databits, parity, stopbits, flowcontrol, _options.read_timer);
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &settings);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The platform runs the requests of one descriptor one after another; writes get their own.
    const int wfd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (wfd < 0) {
        ostra::Log(ostra::TraceLevel::Error)
            << "unable to open serial port " << shown << " err=" << errno;
        tcsetattr(fd, TCSANOW, &saved);
        ::close(fd);
        return false;
    }
    auto fds = std::make_shared<Descriptors>();
    fds->read_fd = fd;
    fds->write_fd = wfd;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _saved = saved;
        _fds = fds;
    }

    switch (flowcontrol) {
        case FlowControl::none:
            set_dtr(false);
            set_rts(false);
            break;
        case FlowControl::rts_enable:
            set_dtr(true);
            set_rts(true);
            break;
        default:
            set_dtr(true);
            break;
    }
    return true;
}

bool SerialDriverLinux::has_issued_requests() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return std::any_of(_state->pending.begin(), _state->pending.end(),
                       [](const std::shared_ptr<RequestBase>& r) { return r->issued.load(); });
}

void SerialDriverLinux::wait_for_issued(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<RequestBase>> keep;
    std::vector<const aiocb*> blocks;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        for (auto& r : _state->pending) {
            if (r->in_flight()) {
                keep.push_back(r);
                blocks.push_back(&r->cb);
            }
        }
    }
    detail::suspend(blocks, limit);
}

bool SerialDriverLinux::close() {
    std::shared_ptr<Descriptors> fds;
    termios saved{};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        fds = _fds;
        saved = _saved;
    }
    if (!fds) return true;

    // A transfer blocked on the line (flow control held, nobody reading) would hold close for
    // all its passes. The port turns non-blocking and gets its settings back now: the settings
    // change wakes every blocked transfer, which then ends with what it moved. A write cut short
    // also drops its queued bytes, so the last close does not wait for them to drain.
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        const int fd = fds->read_fd.load();
        if (fd >= 0) {
            const bool writing = std::any_of(
                _state->pending.begin(), _state->pending.end(),
                [](const std::shared_ptr<RequestBase>& r) { return r->writes && r->in_flight(); });
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            if (writing) tcflush(fd, TCOFLUSH);
            tcsetattr(fd, TCSANOW, &saved);
        }
    }

    // Requests never issued do not hold the port; only issued ones are waited for.
    for (unsigned pass = 0; pass < _options.close_passes && has_issued_requests(); ++pass) {
        update(0);
        if (!has_issued_requests()) break;
        wait_for_issued(_options.close_pause);
    }

    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        const int fd = fds->read_fd.exchange(-1);
        const int wfd = fds->write_fd.exchange(-1);
        if (fd >= 0) {
            // Whatever is still queued is cancelled; a transfer already running keeps its
            // request alive in the pending list until the platform is done with it.
            for (auto& r : _state->pending) {
                if (r->in_flight()) aio_cancel(r->cb.aio_fildes, &r->cb);
            }
            tcsetattr(fd, TCSANOW, &saved);
            if (wfd >= 0) ::close(wfd);
            ::close(fd);
        }
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_fds == fds) _fds.reset();
    }
    return true;
}

bool SerialDriverLinux::modem_bit(int bit) const {
    const int fd = read_fd();
    int bits = 0;
    return fd >= 0 && _options.modem_lines.get(fd, bits) && (bits & bit) != 0;
}

void SerialDriverLinux::set_modem_bit(int bit, bool on) {
    const int fd = read_fd();
    int bits = 0;
    if (fd < 0 || !_options.modem_lines.get(fd, bits)) return;
    bits = on ? (bits | bit) : (bits & ~bit);
    _options.modem_lines.set(fd, bits);
}

bool SerialDriverLinux::cts() const { return modem_bit(TIOCM_CTS); }

bool SerialDriverLinux::rts() const { return modem_bit(TIOCM_RTS); }

void SerialDriverLinux::set_rts(bool on) { set_modem_bit(TIOCM_RTS, on); }

bool SerialDriverLinux::dtr() const { return modem_bit(TIOCM_DTR); }

void SerialDriverLinux::set_dtr(bool on) { set_modem_bit(TIOCM_DTR, on); }

std::shared_ptr<AsyncSerialReadRequest> SerialDriverLinux::make_read() const {
    std::shared_ptr<Descriptors> fds;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        fds = _fds;
    }
    auto request = std::make_shared<detail::ReadRequest>(_state, fds, false);
    request->resize(default_read_size);
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->pending.push_back(request);
    return request;
}

std::shared_ptr<AsyncSerialWriteRequest> SerialDriverLinux::make_write() const {
    std::shared_ptr<Descriptors> fds;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        fds = _fds;
    }
    auto request = std::make_shared<detail::WriteRequest>(_state, fds, true);
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->pending.push_back(request);
    return request;
}

void SerialDriverLinux::update(unsigned) {
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        for (auto it = _state->pending.begin(); it != _state->pending.end();) {
            RequestBase& r = **it;
            if (!r.issued) {
                ++it;
                continue;
            }
            const int error = aio_error(&r.cb);
            if (error == EINPROGRESS) {
                ++it;
                continue;
            }
            if (error != 0) {
                aio_return(&r.cb);
                r.complete(0);
            } else {
                r.complete(aio_return(&r.cb));
            }
            it = _state->pending.erase(it);
        }
    }
    detail::orphans().reap();
}

void SerialDriverLinux::wait_for(const AsyncSerialRequest& request,
                                 std::chrono::milliseconds limit) {
    const auto* base = dynamic_cast<const RequestBase*>(&request);
    if (base && base->done) return;
    if (!base || !base->issued) {
        SerialDriver::wait_for(request, limit);
        return;
    }
    detail::suspend({&base->cb}, limit);
}

std::vector<std::string> SerialDriverLinux::available_ports() {
    std::vector<std::string> entries;
    DIR* dir = opendir(_options.tty_class_dir.c_str());
    if (!dir) return {};
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= 3 || name.compare(0, 3, "tty") != 0) continue;
        struct stat info {};
        if (stat((_options.tty_class_dir + "/" + name + "/device/driver").c_str(), &info) == 0)
            entries.push_back(name.substr(3));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end());

    std::deque<std::string> ports;
    for (const auto& name : entries) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.compare(0, 3, "usb") == 0)
            ports.push_front(name);
        else
            ports.push_back(name);
    }
    return {ports.begin(), ports.end()};
}

std::shared_ptr<SerialDriver> make_serial_driver(const std::shared_ptr<const ostra::Uri>& uri,
                                                 const ostra::Duration& timeout,
                                                 SerialDriverOptions options) {
    return std::make_shared<SerialDriverLinux>(uri, timeout, std::move(options));
}

std::shared_ptr<SerialDriver> make_serial_driver(const std::shared_ptr<const ostra::Uri>& uri,
                                                 const ostra::Duration& timeout) {
    return make_serial_driver(uri, timeout, SerialDriverOptions{});
}

}  // namespace solvi
