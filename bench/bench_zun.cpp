// Controller commands per second over a pseudo-terminal against the simulated controller that
// answers at once, against two baselines measured in the same run: the wire time of the same bytes
// at 115200 baud (10 bits a byte), and a minimal write/poll/read exchange over the same line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ostra/uri.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <zun/client_impl.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/zun/sim_controller.h"

namespace {

using namespace std::chrono_literals;

constexpr double baud = 115200.0;
// Request "[0A!?b/9F]" and its reply "[AY00,00:023/B0]".
const std::string command = "!?b";
// Counted from the reply in the comment above; wire_seconds adds it to the request frame size.
constexpr std::size_t reply_bytes = 16;

// Function-local statics start one simulator for all three benchmarks, and "quiet" is sent once,
// only if it runs.
sim_controller& sim() {
    // Nobody reads the simulator's request lines during the run; left on they would fill its pipe.
    static sim_controller instance;
    static const bool quiet = instance.running() && instance.control("quiet");
    (void)quiet;
    return instance;
}

// A 10-byte request, as in the comment above, gives 26 bytes, 260 bits, about 2.26 ms, so at most
// about 443 commands per second.
double wire_seconds() {
    const auto request = zun::client_impl::build_command(command, '0', 'A');
    return static_cast<double>(request.size() + reply_bytes) * 10.0 / baud;
}

// One exchange by hand: write the frame, poll and read until the reply's ']'.
bool raw_exchange(int fd, const std::vector<unsigned char>& frame) {
    // Succeeds at the first ']' in any chunk read, dropping bytes after it in that chunk; each
    // poll waits up to 1 s, so a silent line fails within a second.
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
    char buffer[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == ']') return true;
    }
}

// Raw mode lets reads return bytes as they arrive instead of waiting for a line end; a failed open
// gives -1.
int open_raw(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

std::string device_of(const std::string& uri) {
    std::string host = uri.substr(8, uri.find('?') - 8);
    std::string device;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host.compare(i, 3, "%2f") == 0) {
            device += '/';
            i += 2;
        } else {
            device += host[i];
        }
    }
    return device;
}

// Figures are per command from wall time over all iterations. x_wire_time above 1 means slower
// than the line: 4 ms per command against 2.26 ms of wire gives about 1.77. x_raw_exchange is set
// only when a baseline was measured.
void report(benchmark::State& state, double seconds, double wire, double baseline_seconds) {
    const double per_command = seconds / static_cast<double>(state.iterations());
    state.counters["cmd_per_s"] = 1.0 / per_command;
    state.counters["wire_cmd_per_s"] = 1.0 / wire;
    state.counters["x_wire_time"] = per_command / wire;
    if (baseline_seconds > 0) state.counters["x_raw_exchange"] = per_command / baseline_seconds;
}

void BM_raw_exchange(benchmark::State& state) {
    if (!sim().running()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    const int fd = open_raw(device_of(sim().uri()));
    if (fd < 0) {
        state.SkipWithError("cannot open the line");
        return;
    }
    const auto frame = zun::client_impl::build_command(command, '0', 'A');
    // The own clock spans the whole loop, so report divides it by the iteration count.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!raw_exchange(fd, frame)) {
            state.SkipWithError("no reply");
            break;
        }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);
    report(state, elapsed.count(), wire_seconds(), 0);
}

// Times 200 exchanges together without checking them; 0 when the line cannot be opened, which
// report takes as no baseline.
double raw_baseline() {
    const int fd = open_raw(device_of(sim().uri()));
    if (fd < 0) return 0;
    const auto frame = zun::client_impl::build_command(command, '0', 'A');
    constexpr int rounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) raw_exchange(fd, frame);
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return total / rounds;
}

void BM_client_command(benchmark::State& state) {
    if (!sim().running()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    // The raw baseline over the same line, measured just before.
    const double baseline = raw_baseline();
    auto client = zun::make_client(ostra::make_uri(sim().uri()), 1000, 0, 0ms);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (client->query_brightness_level() != 23) {
            state.SkipWithError("wrong answer");
            break;
        }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    report(state, elapsed.count(), wire_seconds(), baseline);
}

class blank_image : public zun::image {
public:
    std::uint32_t height() const override { return 32; }
    std::uint32_t width() const override { return 192; }
    // 192 x 32 / 2 gives 3072 bytes, all the same value.
    std::string data() const override { return std::string(192 * 32 / 2, '\xC0'); }
};

// A whole 192 x 32 page image: the longest frame the service sends.
void BM_client_display_image(benchmark::State& state) {
    if (!sim().running()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    const auto img = std::make_shared<blank_image>();
    std::ostringstream text;
    text << "!pd001";
    zun::write_store_image(text, img, 1);
    zun::write_store_page(text, 1, {std::make_shared<zun::image_info>(zun::image_info{1, 1000})});
    text << "!pl01";
    const auto frame = zun::client_impl::build_command(text.str(), '0', 'A');
    // The hand-built frame serves only to size the wire time, with 12 more bytes counted for the
    // reply.
    const double wire = static_cast<double>(frame.size() + 12) * 10.0 / baud;

    auto client = zun::make_client(ostra::make_uri(sim().uri()), 2000, 0, 0ms);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!client->display_image(img, 1)) {
            state.SkipWithError("refused");
            break;
        }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    report(state, elapsed.count(), wire, 0);
}

}  // namespace

// Real time, since each iteration mostly waits on the line.
BENCHMARK(BM_raw_exchange)->UseRealTime();
BENCHMARK(BM_client_command)->UseRealTime();
BENCHMARK(BM_client_display_image)->UseRealTime();

BENCHMARK_MAIN();
