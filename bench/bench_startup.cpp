// Start-up time and idle memory of qx4100 against a plain civetweb server linked with the same
// libraries (plain_server), measured in the same run. Runs inside the sandbox, which gives both
// port 85 and the service its real paths:
//
//   scripts/sandbox --net -- build/release/bench/bench_startup [--starts N] [--idle S]
//
// Start-up: time from exec to the first HTTP answer to GET /qx4100/config (any status), median
// and worst over N starts each, alternating the two programs. Memory: Private_Dirty of
// /proc/PID/smaps_rollup and VmRSS after S seconds idle, the service disabled and enabled against
// the three simulators.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <service.pb.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

// QX_SOURCE_DIR comes from the build; the simulators and the config fixture are found under it.
std::string source_dir() { return QX_SOURCE_DIR; }

// Keeps argv0 up to its last '/', so build/release/bench/bench_startup with "plain_server" gives
// build/release/bench/plain_server.
std::string sibling(const char* argv0, const std::string& relative) {
    std::string dir = argv0;
    dir = dir.substr(0, dir.rfind('/'));  // .../bench
    return dir + "/" + relative;
}

pid_t spawn(const std::vector<std::string>& words, int in = -1, int out = -1) {
    return bench::spawn_child(words, in, out, true);
}

// One GET; true when a status line came back.
bool answers(int port) {
    // Any status counts, since only reachability is measured; a refused connection, a short write,
    // no data within 2 s or a reply not starting with "HTTP/" gives false.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const char request[] = "GET /qx4100/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
            pollfd p{fd, POLLIN, 0};
            char buffer[16];
            ok = ::poll(&p, 1, 2000) == 1 && ::read(fd, buffer, 5) == 5 &&
                 std::memcmp(buffer, "HTTP/", 5) == 0;
        }
    }
    ::close(fd);
    return ok;
}

// Blocks until the child has exited and been reaped, so no old server is left running into the
// next start.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Milliseconds from spawn to the first answer; negative when none came within 20 s.
double time_to_answer(const std::vector<std::string>& words, pid_t& pid) {
    // Tries every half millisecond. A child that exits first is reaped here, so pid becomes -1 and
    // callers skip stop(); after 20 s without an answer pid stays set and the caller must stop it.
    const auto start = Clock::now();
    pid = spawn(words);
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (answers(85))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

struct Memory {
    // -1 marks a value that was not read, because the program never answered or the field was
    // absent.
    long private_dirty_kb = -1;
    long rss_kb = -1;
};

// Returns the number after the first line starting with key; atol skips the padding and stops at
// the unit, so "VmRSS:    10240 kB" gives 10240. A missing file or key gives -1.
long field_kb(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// The idle wait starts only after the first answer, so start-up work is not counted in it.
Memory idle_memory(const std::vector<std::string>& words, int idle_seconds) {
    pid_t pid = -1;
    Memory m;
    if (time_to_answer(words, pid) < 0) {
        if (pid > 0) stop(pid);
        return m;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const std::string proc = "/proc/" + std::to_string(pid);
    m.private_dirty_kb = field_kb(proc + "/smaps_rollup", "Private_Dirty:");
    m.rss_kb = field_kb(proc + "/status", "VmRSS:");
    stop(pid);
    return m;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// mkdir results are ignored, so directories left by an earlier call are fine. Only enabled and
// serial_port differ between calls; the settings file gets the serialized Config and the XML
// config a copy of the accepted fixture.
void seed(bool enabled, const std::string& serial_port) {
    ::mkdir("/etc/qx4100.d", 0755);
    ::mkdir("/srv/ykr", 0755);
    ::mkdir("/srv/ykr/us", 0755);
    ::mkdir("/srv/ykr/us/qx4100", 0755);
    qx4100::Config config;
    config.set_rev(1);
    config.set_enabled(enabled);
    config.set_serial_port(serial_port);
    config.set_timeout_milliseconds(3000);
    config.set_retries(2);
    config.set_min_brightness(15);
    config.set_max_brightness(90);
    config.set_baud_rate(115200);
    config.set_uuid("00000000-0000-4000-8000-000000000000");
    write_file("/etc/qx4100.conf", config.SerializeAsString());
    write_file("/etc/qx4100.d/config.xml",
               read_file(source_dir() + "/tests/fixtures/config/accepted.xml"));
}

// A simulator of tests/sim/ with its input held open (end of input ends it) and its output
// drained; the first line it prints is returned.
struct Simulator {
    pid_t pid = -1;
    int to_sim = -1;
    std::thread drain;
    std::string first_line;

    // The parent closes the child's pipe ends so closing to_sim gives the simulator end of input.
    // The first line is read byte by byte before the drain starts, blocking until it is printed or
    // the simulator exits; a failed pipe2 leaves pid -1 and first_line empty.
    explicit Simulator(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> words{"python3", source_dir() + "/tests/sim/" + args[0]};
        words.insert(words.end(), args.begin() + 1, args.end());
        pid = spawn(words, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        to_sim = in[1];
        const int from_sim = out[0];
        char c;
        while (::read(from_sim, &c, 1) == 1 && c != '\n') first_line += c;
        // Draining keeps the simulator from blocking on a full output pipe; the thread ends when
        // the simulator's write end closes.
        drain = std::thread([from_sim] {
            char buffer[4096];
            while (::read(from_sim, buffer, sizeof buffer) > 0) {
            }
            ::close(from_sim);
        });
    }
    // Input is closed first so the simulator can end by itself; SIGTERM and waitpid then make sure
    // it is gone before the drain thread is joined.
    ~Simulator() {
        if (to_sim >= 0) ::close(to_sim);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (drain.joinable()) drain.join();
    }
};

// Takes its argument by value so sorting leaves the caller's vector as it was; upper median for
// even counts.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double worst(const std::vector<double>& v) {
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
    int starts = 20;
    int idle = 5;
    // Options come in key and value pairs; unknown keys are ignored and a trailing key without a
    // value is dropped.
    std::string binary = sibling(argv[0], "../src/qx4100");
    std::string baseline = sibling(argv[0], "plain_server");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--starts") starts = std::atoi(argv[i + 1]);
        if (key == "--idle") idle = std::atoi(argv[i + 1]);
        if (key == "--binary") binary = argv[i + 1];
        if (key == "--baseline") baseline = argv[i + 1];
    }
    if (!std::getenv("QX_SANDBOX_STATE")) {
        std::fprintf(stderr, "run inside scripts/sandbox --net\n");
        return 77;
    }

    // Start-up is timed with the service disabled. The programs alternate within each round so
    // load on the machine falls on both alike; the first start that does not answer ends the run
    // with status 1.
    seed(false, "S0");
    std::vector<double> service_ms, baseline_ms;
    for (int i = 0; i < starts; ++i) {
        pid_t pid = -1;
        const double s = time_to_answer({binary}, pid);
        if (pid > 0) stop(pid);
        const double b = time_to_answer({baseline}, pid);
        if (pid > 0) stop(pid);
        if (s < 0 || b < 0) {
            std::fprintf(stderr, "a start did not answer (qx4100 %.1f, baseline %.1f)\n", s, b);
            return 1;
        }
        service_ms.push_back(s);
        baseline_ms.push_back(b);
    }
    std::printf("first answer after exec, %d starts each (ms):\n", starts);
    std::printf("  qx4100        median %7.2f  worst %7.2f\n", median(service_ms),
                worst(service_ms));
    std::printf("  plain_server  median %7.2f  worst %7.2f\n", median(baseline_ms),
                worst(baseline_ms));
    std::printf("  ratio of medians %.2f, of worsts %.2f\n",
                median(service_ms) / median(baseline_ms), worst(service_ms) / worst(baseline_ms));

    // Each memory figure comes from its own fresh start; the simulators live only in the inner
    // block, so they are stopped before the results print.
    const Memory plain = idle_memory({baseline}, idle);
    const Memory disabled = idle_memory({binary}, idle);
    Memory enabled;
    {
        Simulator controller({"zun_controller.py"});
        Simulator ntcip({"ntcip_service.py", "--port", "14575"});
        Simulator imaging({"imaging_service.py", "--port", "4505"});
        // The terminal path is taken as the text after the first space of the simulator's first
        // line; with no space the whole line is used.
        std::string port = controller.first_line.substr(controller.first_line.find(' ') + 1);
        // The default setting "S0" names /dev/ttyS0: put the simulator's terminal there.
        if (::access("/dev/ttyS0", F_OK) == 0 &&
            ::mount(port.c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) == 0)
            port = "S0";
        seed(true, port);
        enabled = idle_memory({binary}, idle);
        // port is "S0" only when the bind mount succeeded, so only a mount made here is undone.
        if (port == "S0") ::umount("/dev/ttyS0");
    }
    std::printf("after %d s idle (kB):      Private_Dirty    VmRSS\n", idle);
    std::printf("  plain_server              %8ld %8ld\n", plain.private_dirty_kb, plain.rss_kb);
    std::printf("  qx4100, service disabled  %8ld %8ld\n", disabled.private_dirty_kb,
                disabled.rss_kb);
    std::printf("  qx4100, service enabled   %8ld %8ld\n", enabled.private_dirty_kb,
                enabled.rss_kb);
    return 0;
}
