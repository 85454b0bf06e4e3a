/*
 * Exercises the Linux serial driver against pseudo-terminals, temporary files and made-up system
 * listings. Most cases build a driver with fast(), whose short inter-byte timer and close pause
 * keep reads and closes quick. They then open it on a fixture Pty and inspect the termios
 * settings, modem lines or bytes seen at the far end. Other cases call the helpers raw_settings,
 * device_path and is_terminal_device directly on chosen inputs. An inotify watch proves that
 * refused names are never opened. The last cases drive asynchronous requests through make_read or
 * make_write, issue and update, including what becomes of them across close.
 */
#include <fcntl.h>
#include <ostra/duration.h>
#include <ostra/uri.h>
#include <poll.h>
#include <solvi/serial_driver_linux.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <catch.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/pty.h"
#include "fixtures/temp_dir.h"

namespace {

using fixtures::Bytes;
using Clock = std::chrono::steady_clock;

using fixtures::Pty;

// A pseudo-terminal has no modem lines; these remember what the driver set.
struct FakeModem {
    // Shared by both lambdas handed to the driver and by the test, so every side sees one word of
    // line bits. The lambdas keep it alive on their own.
    std::shared_ptr<int> bits = std::make_shared<int>(0);
    // The getter reports the stored bits and the setter replaces them. Both ignore the descriptor
    // argument and always succeed.
    solvi::ModemLines lines() {
        auto b = bits;
        return {[b](int, int& out) {
                    out = *b;
                    return true;
                },
                [b](int, int in) {
                    *b = in;
                    return true;
                }};
    }
};

solvi::SerialDriverOptions fast(solvi::ModemLines modem = {}) {
    solvi::SerialDriverOptions options;
    // read_timer counts tenths of a second and shows up as VTIME in the port settings, as the open
    // case checks with VTIME 1.
    options.read_timer = 1;  // a silent read ends after 0.1 s
    options.close_pause = std::chrono::milliseconds(20);
    // Only a modem whose get function is set replaces the driver's line access. The empty default
    // keeps the real modem-line calls.
    if (modem.get) options.modem_lines = modem;
    return options;
}

std::shared_ptr<solvi::SerialDriver> make_driver(solvi::SerialDriverOptions options = fast()) {
    // No URI is given, so this driver's argument-less open has nothing to open, as the link-URI
    // case checks.
    return solvi::make_serial_driver(nullptr, ostra::Seconds(15), std::move(options));
}

// Uses a zero time-out, 8 data bits, no parity, one stop bit and no flow control, so only the
// device and baud vary.
bool open_default(solvi::SerialDriver& driver, const std::string& device, unsigned baud = 9600) {
    return driver.open(device, baud, 0, 8, solvi::Parity::none, solvi::StopBits::one,
                       solvi::FlowControl::none);
}

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

TEST_CASE("open applies raw settings, speed, stop bits and flow control to the port",
          "[serial_driver]") {
    struct Row {
        unsigned baud;
        speed_t speed;
        solvi::StopBits stopbits;
        solvi::FlowControl flow;
        bool cstopb;
        bool crtscts;
    };
    // Each supported rate maps to its termios constant, while 600, 230400 and 0 fall back to
    // B9600. Stop-bit value 2 sets CSTOPB just as two does, and flow value 7 sets no CRTSCTS. RTS
    // toggle and handshake both turn on CRTSCTS, but rts_enable does not.
    const Row rows[] = {
        {300, B300, solvi::StopBits::one, solvi::FlowControl::none, false, false},
        {1200, B1200, solvi::StopBits::two, solvi::FlowControl::rts_enable, true, false},
        {1800, B1800, solvi::StopBits::one, solvi::FlowControl::rts_toggle, false, true},
        {2400, B2400, solvi::StopBits::one, solvi::FlowControl::rts_handshake, false, true},
        {4800, B4800, static_cast<solvi::StopBits>(2), solvi::FlowControl::none, true, false},
        {19200, B19200, solvi::StopBits::one, static_cast<solvi::FlowControl>(7), false, false},
        {38400, B38400, solvi::StopBits::one, solvi::FlowControl::none, false, false},
        {57600, B57600, solvi::StopBits::one, solvi::FlowControl::none, false, false},
        {115200, B115200, solvi::StopBits::one, solvi::FlowControl::none, false, false},
        {600, B9600, solvi::StopBits::one, solvi::FlowControl::none, false, false},
        {230400, B9600, solvi::StopBits::one, solvi::FlowControl::none, false, false},
        {0, B9600, solvi::StopBits::one, solvi::FlowControl::none, false, false},
    };
    for (const auto& row : rows) {
        CAPTURE(row.baud);
        Pty pty;
        auto driver = make_driver();
        REQUIRE(
            driver->open(pty.path, row.baud, 250, 8, solvi::Parity::none, row.stopbits, row.flow));
        CHECK(driver->is_open());
        const termios t = pty.settings();
        CHECK(cfgetispeed(&t) == row.speed);
        CHECK(cfgetospeed(&t) == row.speed);
        CHECK(((t.c_cflag & CSTOPB) != 0) == row.cstopb);
        CHECK(((t.c_cflag & CRTSCTS) != 0) == row.crtscts);
        // Raw mode turns the receiver on, ignores modem control and drops all line, input and
        // output processing. With VMIN 0 and VTIME 1, a read returns whatever arrived once the
        // line stays silent for 0.1 s.
        CHECK((t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD));
        CHECK(t.c_lflag == 0);
        CHECK(t.c_iflag == 0);
        CHECK(t.c_oflag == 0);
        CHECK(t.c_cc[VMIN] == 0);
        CHECK(t.c_cc[VTIME] == 1);
        // The time-out passed to open becomes the driver's own and is separate from VTIME.
        CHECK(driver->timeout() == ostra::Milliseconds(250));
        CHECK(driver->close());
        CHECK_FALSE(driver->is_open());
    }
}

TEST_CASE("close puts back the settings found on the port", "[serial_driver]") {
    Pty pty;
    // The Pty starts with echo on. Seeing ECHO cleared while open and back after close proves that
    // close writes back the settings found at open, output speed included.
    termios before = pty.settings();
    REQUIRE((before.c_lflag & ECHO) != 0);
    auto driver = make_driver();
    REQUIRE(open_default(*driver, pty.path, 115200));
    CHECK((pty.settings().c_lflag & ECHO) == 0);
    driver->close();
    const termios after = pty.settings();
    CHECK(after.c_lflag == before.c_lflag);
    CHECK(cfgetospeed(&after) == cfgetospeed(&before));
    CHECK(driver->close());  // a second close touches nothing
}

// A pseudo-terminal always keeps 8 data bits and no parity, so these are checked on the
// settings the driver computes.
TEST_CASE("data bits and parity of the raw settings", "[serial_driver]") {
    // Starts from 8 bits with odd parity so each row shows what raw_settings changes. Unsupported
    // sizes (9, 4, 0) fall back to CS8, even parity clears PARODD, and the last argument becomes
    // VTIME.
    termios found{};
    found.c_cflag = CS8 | PARENB | PARODD;
    struct Row {
        unsigned databits;
        int parity;
        tcflag_t size;
        bool parenb;
        bool parodd;
    };
    const Row rows[] = {
        // no parity clears only the enable bit
        {8, 0, CS8, false, true}, {7, 1, CS7, true, true},  {6, 2, CS6, true, false},
        {5, 0, CS5, false, true}, {9, 0, CS8, false, true}, {4, 0, CS8, false, true},
        {0, 0, CS8, false, true}, {8, 3, CS8, true, true},  // parity 3 keeps what was found
    };
    for (const auto& row : rows) {
        CAPTURE(row.databits);
        CAPTURE(row.parity);
        const termios t =
            solvi::raw_settings(found, 9600, row.databits, static_cast<solvi::Parity>(row.parity),
                                solvi::StopBits::one, solvi::FlowControl::none, 10);
        CHECK((t.c_cflag & CSIZE) == row.size);
        CHECK(((t.c_cflag & PARENB) != 0) == row.parenb);
        CHECK(((t.c_cflag & PARODD) != 0) == row.parodd);
        CHECK(t.c_cc[VTIME] == 10);
    }
}

TEST_CASE("modem lines follow the flow control at open", "[serial_driver]") {
    struct Row {
        solvi::FlowControl flow;
        int before;
        bool dtr;
        bool rts;
    };
    // Before open the fake lines hold the row's DTR and RTS plus CTS. Every flow choice except
    // none raises DTR, and none drops both lines. rts_enable raises RTS, and handshake leaves RTS
    // as it was. The toggle row starts from 0 and sees RTS stay low.
    const Row rows[] = {
        {solvi::FlowControl::none, TIOCM_DTR | TIOCM_RTS, false, false},
        {solvi::FlowControl::rts_enable, 0, true, true},
        {solvi::FlowControl::rts_handshake, 0, true, false},  // RTS left alone
        {solvi::FlowControl::rts_handshake, TIOCM_RTS, true, true},
        {solvi::FlowControl::rts_toggle, 0, true, false},
    };
    for (const auto& row : rows) {
        CAPTURE(static_cast<int>(row.flow));
        CAPTURE(row.before);
        Pty pty;
        FakeModem modem;
        *modem.bits = row.before | TIOCM_CTS;
        auto driver = make_driver(fast(modem.lines()));
        REQUIRE(driver->open(pty.path, 9600, 0, 8, solvi::Parity::none, solvi::StopBits::one,
                             row.flow));
        CHECK(driver->dtr() == row.dtr);
        CHECK(driver->rts() == row.rts);
        CHECK(driver->cts());
        // set_rts has to change only the RTS bit, so the CTS bit set before open must still be
        // there afterwards.
        driver->set_rts(!row.rts);
        CHECK(driver->rts() == !row.rts);
        CHECK(((*modem.bits & TIOCM_CTS) != 0));  // other lines untouched
        driver->close();
        CHECK_FALSE(driver->dtr());  // closed: no descriptor is touched
    }
}

TEST_CASE("real modem-line calls on a pseudo-terminal fail quietly", "[serial_driver]") {
    // Without a fake modem the driver uses the real modem-line calls, which a pseudo-terminal does
    // not carry. The getters answer false, and set_dtr returns without throwing.
    Pty pty;
    auto driver = make_driver();
    REQUIRE(driver->open(pty.path, 9600, 0, 8, solvi::Parity::none, solvi::StopBits::one,
                         solvi::FlowControl::rts_enable));
    CHECK_FALSE(driver->cts());
    CHECK_FALSE(driver->dtr());
    driver->set_dtr(true);
}

TEST_CASE("device names and refused devices", "[serial_driver]") {
    // A short name gains a /dev/tty prefix, a full path passes through unchanged, and an empty
    // name stays empty.
    CHECK(solvi::device_path("USB0") == "/dev/ttyUSB0");
    CHECK(solvi::device_path("S0") == "/dev/ttyS0");
    CHECK(solvi::device_path("/dev/ttyS1") == "/dev/ttyS1");
    CHECK(solvi::device_path("") == "");

    char dir_template[] = "/tmp/serial_driver_XXXXXX";
    REQUIRE(mkdtemp(dir_template));
    const std::string file = std::string(dir_template) + "/settings.conf";
    {
        std::ofstream out(file);
        out << "keep me";
    }

    auto driver = make_driver();
    SECTION("an empty name fails without an exception and records the attempt") {
        // Even a failed open keeps the URI built from its arguments, with an empty host, and takes
        // over the time-out.
        CHECK_FALSE(driver->open("", 4800, 2000, 7, solvi::Parity::even, solvi::StopBits::two,
                                 solvi::FlowControl::rts_enable));
        REQUIRE(driver->uri());
        CHECK(driver->uri()->text() ==
              "rs232://"
              "?baud=4800&databits=7&parity=even&stopbits=2&flowcontrol=rtsenable&timeout=PT2S");
        CHECK(driver->timeout() == ostra::Milliseconds(2000));
    }
    SECTION("a missing device fails") {
        CHECK_FALSE(open_default(*driver, std::string(dir_template) + "/ttyNONE"));
        // The attempted path is kept as the URI host even though the device does not exist.
        CHECK(driver->uri()->host() == std::string(dir_template) + "/ttyNONE");
    }
    SECTION("an ordinary file is no terminal: refused and left as it was") {
        // The file's content is read back to show that the refused open neither truncated nor
        // wrote to it.
        CHECK_FALSE(open_default(*driver, file));
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        CHECK(text == "keep me");
    }
    // After each of the three failures the driver stays closed, and read and write throw with
    // these exact messages.
    CHECK_FALSE(driver->is_open());
    CHECK_THROWS_WITH(driver->read(1), "serial port must be opened before reading");
    CHECK_THROWS_WITH(driver->write(Bytes{1}), "serial port must be opened before writing");
    ::unlink(file.c_str());
    ::rmdir(dir_template);
}

// Opens of the entries of one directory (and of the directory itself), as inotify reports them.
struct OpenWatch {
    // The descriptor is non-blocking, so take() returns at once when no event is queued.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    explicit OpenWatch(const std::string& dir) {
        REQUIRE(fd >= 0);
        // Opens, closes after writing and modifications all count, so any touch of a refused name
        // shows up in take().
        REQUIRE(inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY) >= 0);
    }
    ~OpenWatch() { ::close(fd); }
    // The names opened since the last call ("." for the directory itself).
    std::vector<std::string> take() const {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        // Reads until the non-blocking read returns no more data, gathering every queued event.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                names.push_back(event->len ? event->name : ".");
                // Events vary in length: a fixed header followed by len bytes of name, padding
                // included.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }
};

TEST_CASE("a name that is no terminal is refused, and only a terminal is ever opened",
          "[serial_driver]") {
    fixtures::TempDir dir;
    {
        std::ofstream out(dir / "settings.conf");
        out << "keep me";
    }
    REQUIRE(::mkdir((dir / "folder").c_str(), 0700) == 0);
    // Nobody reads this FIFO: an open for writing would succeed at once.
    REQUIRE(::mkfifo((dir / "fifo").c_str(), 0600) == 0);
    REQUIRE(::symlink((dir / "settings.conf").c_str(), (dir / "link").c_str()) == 0);
    // Named like a port, numbered like /dev/null: a character device that is no terminal is not
    // even opened. Making it needs root; without, its row is left out.
    const bool made = ::mknod((dir / "ttyS9").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (!made) WARN("no device node without root: errno " << errno);
    Pty pty;
    const OpenWatch watch(dir.path);
    // This first take discards the events from creating the entries above. Later takes then see
    // only what each driver open causes.
    watch.take();

    struct row {
        std::string path;
        const char* why;  // the end of the log line; null when the port opens
    };
    // A missing path logs the error number after err= instead of ': not a terminal'. Without root,
    // the device-node row repeats /dev/null.
    const row rows[] = {
        {dir / "settings.conf", ": not a terminal"},
        {dir / "link", ": not a terminal"},
        {dir / "folder", ": not a terminal"},
        {dir / "fifo", ": not a terminal"},
        {dir / "ttyNONE", " err=2"},
        {made ? dir / "ttyS9" : "/dev/null", ": not a terminal"},
        {"/dev/null", ": not a terminal"},
        {pty.path, nullptr},
    };
    for (const auto& r : rows) {
        INFO(r.path);
        fixtures::LogCapture log;
        auto driver = make_driver();
        CHECK(open_default(*driver, r.path) == (r.why == nullptr));
        CHECK(driver->is_open() == (r.why == nullptr));
        if (r.why)
            CHECK(log.count(std::string("unable to open serial port ") + r.path + r.why) == 1);
        // Checked after every open. For refused names this shows the terminal check happens before
        // any open of the name.
        CHECK(watch.take().empty());
        driver->close();
    }
    std::ifstream in(dir / "settings.conf");
    std::string text;
    std::getline(in, text);
    CHECK(text == "keep me");
}

TEST_CASE("a device number is a terminal by its class, or by the drivers of its major",
          "[serial_driver]") {
    fixtures::TempDir dir;
    const std::string sys = dir / "char";
    REQUIRE(::mkdir(sys.c_str(), 0700) == 0);
    // Each entry is a major:minor folder, with an optional subsystem link naming its class. The
    // link targets do not exist here, so only the link text can matter.
    auto entry = [&sys](const char* name, const char* subsystem) {
        REQUIRE(::mkdir((sys + "/" + name).c_str(), 0700) == 0);
        if (subsystem)
            REQUIRE(::symlink(subsystem, (sys + "/" + name + "/subsystem").c_str()) == 0);
    };
    entry("4:64", "../../../../class/tty");
    entry("1:3", "../../../../class/mem");
    entry("4:65", nullptr);
    {
        std::ofstream out(dir / "devices");
        // Lists majors by driver name. 250 appears only under block devices, which lets a row
        // check that the block section is not used.
        out << "Character devices:\n  1 mem\n  4 /dev/vc/0\n  4 tty\n  4 ttyS\n  5 /dev/tty\n"
               "  5 /dev/console\n  5 /dev/ptmx\n 10 misc\n128 ptm\n136 pts\n188 ttyUSB\n"
               "240 ttyX\n240 watchdog\n249 watchdog\n\nBlock devices:\n  7 loop\n250 ttyblk\n";
    }
    const std::string devices = dir / "devices";
    Pty pty;
    struct stat pts {};
    REQUIRE(::stat(pty.path.c_str(), &pts) == 0);

    struct Row {
        const char* what;
        dev_t device;
        std::string sys;
        std::string devices;
        bool terminal;
    };
    // When an entry exists it decides alone: class tty is a terminal, while another class or no
    // class is not, even on major 4. With no entry the major is looked up in the list. Majors of
    // the terminal drivers count, but misc, a watchdog, or a major also held by a watchdog, do
    // not. A missing class folder falls back to the list, and with neither source the answer is
    // no. The last rows ask the running kernel.
    const Row rows[] = {
        {"class tty", makedev(4, 64), sys, devices, true},
        {"class mem", makedev(1, 3), sys, devices, false},
        {"an entry without a class", makedev(4, 65), sys, devices, false},
        {"no entry, a pseudo-terminal's major", makedev(136, 7), sys, devices, true},
        {"no entry, a pseudo-terminal master's major", makedev(128, 0), sys, devices, true},
        {"no entry, a serial driver's major", makedev(188, 0), sys, devices, true},
        {"no entry, the tty core's own major", makedev(5, 9), sys, devices, true},
        {"no entry, the console major", makedev(4, 1), sys, devices, true},
        {"no entry, the misc major", makedev(10, 130), sys, devices, false},
        {"no entry, a watchdog major", makedev(249, 0), sys, devices, false},
        {"no entry, a major shared with a watchdog", makedev(240, 0), sys, devices, false},
        {"no entry, a block major only", makedev(250, 0), sys, devices, false},
        {"no entry, an unknown major", makedev(300, 0), sys, devices, false},
        {"no class folder at all", makedev(4, 64), dir / "none", devices, true},
        {"no class folder, no driver list", makedev(4, 64), dir / "none", dir / "none", false},
        // What this machine's kernel says.
        {"this kernel: /dev/mem", makedev(1, 1), "/sys/dev/char", "/proc/devices", false},
        {"this kernel: /dev/null", makedev(1, 3), "/sys/dev/char", "/proc/devices", false},
        {"this kernel: /dev/tty", makedev(5, 0), "/sys/dev/char", "/proc/devices", true},
        {"this kernel: /dev/ttyS0", makedev(4, 64), "/sys/dev/char", "/proc/devices", true},
        {"this kernel: a pseudo-terminal", pts.st_rdev, "/sys/dev/char", "/proc/devices", true},
    };
    for (const auto& row : rows) {
        INFO(row.what);
        CHECK(solvi::is_terminal_device(row.device, row.sys, row.devices) == row.terminal);
    }
}

TEST_CASE("open from the link URI", "[serial_driver]") {
    // A driver made without a URI has nothing to open and fails.
    CHECK_FALSE(make_driver()->open());

    Pty pty;
    std::string encoded;
    // Encodes only the slashes, as make_uri does, so the pty path ends up in the host.
    for (char c : pty.path) encoded += c == '/' ? std::string("%2f") : std::string(1, c);

    auto driver =
        solvi::make_serial_driver(ostra::make_uri("rs232://" + encoded + "?baud=19200&timeout=bad"),
                                  ostra::Seconds(15), fast());
    REQUIRE(driver->open());
    CHECK(cfgetospeed(&static_cast<const termios&>(pty.settings())) == B19200);
    // The unreadable time-out value gives 0 ms, not the driver's 15 s.
    CHECK(driver->timeout() == ostra::Milliseconds(0));
    driver->close();

    // Device in the path instead of the host: no device, a clean failure.
    auto pathless = solvi::make_serial_driver(ostra::make_uri("rs232://" + pty.path),
                                              ostra::Seconds(15), fast());
    CHECK_FALSE(pathless->open());
}

TEST_CASE("bytes both ways through the real driver", "[serial_driver]") {
    Pty pty;
    auto driver = make_driver();
    REQUIRE(open_default(*driver, pty.path));

    const Bytes request{0x02, 'V', 0x0d, 0x00, 0xff};
    CHECK(driver->write(request) == request.size());
    CHECK(pty.take(request.size()) == request);

    Bytes big(3000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes drained;
    // A second thread drains the far end while the write runs, so a write larger than the line can
    // buffer can finish.
    std::thread drain([&] { drained = pty.take(big.size()); });
    CHECK(driver->write(big) == big.size());
    drain.join();
    CHECK(drained == big);

    const Bytes reply{0x06, '1', '.', '2'};
    pty.put(reply);
    CHECK(driver->read(0) == reply);

    // 0 asks for 1500 bytes: more waiting on the line come in two reads.
    pty.put(Bytes(2000, 'r'));
    // Waits up to about 200 ms for all 2000 bytes to be queued on the terminal, so the 1500/500
    // split below does not depend on timing.
    int queued = 0;
    for (int i = 0; i < 200 && queued < 2000; ++i) {
        REQUIRE(ioctl(pty.slave, FIONREAD, &queued) == 0);
        if (queued < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    REQUIRE(queued == 2000);
    CHECK(driver->read(0).size() == 1500);
    CHECK(driver->read(0).size() == 500);

    // Nothing arriving: the port's inter-byte timer ends the read, not the 15 s pass limit.
    const auto start = Clock::now();
    CHECK(driver->read(10).empty());
    CHECK(elapsed_ms(start) < 1000);
    CHECK(driver->write(Bytes{}) == 0);
    driver->close();
}

TEST_CASE("a write does not wait behind the pending read", "[serial_driver]") {
    Pty pty;
    solvi::SerialDriverOptions options = fast();
    options.read_timer = 10;  // the production one-second read
    auto driver = make_driver(options);
    REQUIRE(open_default(*driver, pty.path));

    // The request's size sets how many bytes the issued read asks for. issue starts the read and
    // returns without waiting for data.
    auto pending = driver->make_read();
    pending->resize(64);
    REQUIRE(driver->issue(pending));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(20));  // the read is now blocked in the port

    const auto start = Clock::now();
    CHECK(driver->write(Bytes{'p', 'i', 'n', 'g'}) == 4);
    // With a one-second read timer pending, a write finishing in under 200 ms shows that it did
    // not wait for the read.
    CHECK(elapsed_ms(start) < 200);
    CHECK(pty.take(4) == (Bytes{'p', 'i', 'n', 'g'}));
    CHECK_FALSE(pending->is_complete());

    pty.put(Bytes{'o', 'k'});
    const auto end = Clock::now() + std::chrono::seconds(2);
    // Completion is observed by polling update, for at most two seconds.
    while (!pending->is_complete() && Clock::now() < end) {
        driver->update(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CHECK(pending->data() == (Bytes{'o', 'k'}));
    driver->close();
}

TEST_CASE("close waits for an issued read and a request made after close touches nothing",
          "[serial_driver]") {
    Pty pty;
    auto driver = make_driver();
    REQUIRE(open_default(*driver, pty.path));
    auto pending = driver->make_read();
    REQUIRE(driver->issue(pending));
    const auto start = Clock::now();
    CHECK(driver->close());
    // The pending read is ended by the 0.1 s timer, so close waits well under a second. update
    // then reports the read complete.
    CHECK(elapsed_ms(start) < 1000);
    driver->update(0);
    CHECK(pending->is_complete());

    // After close, an issued request is refused and marked complete with nothing transferred, and
    // no byte reaches the far end within 50 ms.
    auto late = driver->make_write();
    late->set_data(Bytes{1, 2, 3});
    CHECK_FALSE(driver->issue(late));
    CHECK(late->is_complete());
    CHECK(late->transferred() == 0);
    CHECK(pty.take(1, std::chrono::milliseconds(50)).empty());
}

TEST_CASE("the port list comes from the tty class directory, USB ports first", "[serial_driver]") {
    char dir_template[] = "/tmp/tty_class_XXXXXX";
    REQUIRE(mkdtemp(dir_template));
    const std::string root = dir_template;
    std::vector<std::string> made;
    // Each port is a folder, and only folders with device/driver inside count. made keeps paths
    // deepest first so the cleanup loop can remove them in order.
    auto add = [&](const std::string& name, bool with_driver) {
        const std::string base = root + "/" + name;
        REQUIRE(::mkdir(base.c_str(), 0755) == 0);
        made.insert(made.begin(), base);
        if (with_driver) {
            REQUIRE(::mkdir((base + "/device").c_str(), 0755) == 0);
            REQUIRE(::mkdir((base + "/device/driver").c_str(), 0755) == 0);
            made.insert(made.begin(), base + "/device");
            made.insert(made.begin(), base + "/device/driver");
        }
    };
    solvi::SerialDriverOptions options = fast();
    options.tty_class_dir = root;
    auto driver = make_driver(options);

    CHECK(driver->available_ports().empty());
    add("ttyS0", true);
    CHECK(driver->available_ports() == (std::vector<std::string>{"S0"}));  // exactly one port
    add("ttyS1", true);
    add("ttyUSB0", true);
    add("ttyUSB1", true);
    add("ttyACM0", true);
    add("tty5", false);
    add("console", true);
    add("tty", true);
    // tty5 has no driver, and console and tty are left out even with one. Each listed name loses
    // its tty prefix.
    CHECK(driver->available_ports() ==
          (std::vector<std::string>{"USB1", "USB0", "ACM0", "S0", "S1"}));

    for (const auto& dir : made) ::rmdir(dir.c_str());
    ::rmdir(root.c_str());
    // Once the folders are gone the list is empty again, so each call reads the directory afresh.
    CHECK(driver->available_ports().empty());
}

TEST_CASE("a write reports what reached the line, 0 when nothing did", "[serial_driver]") {
    Pty pty;
    auto driver = make_driver();
    REQUIRE(open_default(*driver, pty.path));
    CHECK(driver->write(Bytes{1, 2, 3}) == 3);
    ::close(pty.slave);  // with every other end gone the port fails with EIO
    pty.slave = -1;
    pty.hang_up();
    // With the far end gone the write reports 0 instead of throwing.
    CHECK(driver->write(Bytes{4, 5, 6}) == 0);
    driver->close();
}

TEST_CASE("a transfer still running at close outlives the driver", "[serial_driver]") {
    Pty pty;
    solvi::SerialDriverOptions options = fast();
    // close_passes bounds how often close checks for outstanding transfers before it gives up. The
    // 1 MiB write below is still outstanding then.
    options.close_passes = 3;
    auto driver = make_driver(options);
    REQUIRE(open_default(*driver, pty.path));
    const Bytes big(1 << 20, 'x');  // far more than the line buffers hold: blocks until drained
    auto stuck = driver->make_write();
    stuck->set_data(big);
    REQUIRE(driver->issue(stuck));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CHECK_FALSE(stuck->is_complete());

    const auto start = Clock::now();
    CHECK(driver->close());
    CHECK(elapsed_ms(start) < 1000);  // gives up after its passes
    CHECK_FALSE(driver->is_open());
    // Both handles are released while the write is still running. The transfer goes on after that,
    // as the next check shows.
    stuck.reset();
    driver.reset();

    // The platform finishes the transfer into the control block and buffer it was given.
    CHECK(pty.take(big.size(), std::chrono::milliseconds(3000)).size() > 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    make_driver()->update(0);  // lets go of finished leftovers
}
