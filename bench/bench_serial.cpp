// One request/reply exchange over a pseudo-terminal: through io::SerialTransport (driver,
// reader thread, receiver callback) against a minimal poll() exchange on the same kind of line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <io/serial_transport.h>
#include <ostra/uri.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The request is split into two literals because a hex escape takes every hex digit after it:
// "\x0201" would be one escape, not three bytes. Joined, the request is 6 bytes and the reply 14,
// the counts EchoPeer and ReplyWaiter work by.
const std::string request =
    "\x02"
    "01V?\x03";
const std::string reply =
    "\x06"
    "01V1.5.0.131\x03";

// The far end: answers every complete request with the reply.
class EchoPeer {
public:
    // The slave path from ptsname_r is the line both benchmarks open. The reader thread starts
    // last, once _master and _path are set.
    EchoPeer() {
        _master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128] = {};
        ptsname_r(_master, name, sizeof name);
        _path = name;
        _thread = std::thread([this] { run(); });
    }
    // Setting _stop first lets run() leave its loop within one 20 ms poll timeout, so join
    // returns; the master is closed only after the thread has stopped using it.
    ~EchoPeer() {
        _stop = true;
        _thread.join();
        ::close(_master);
    }
    const std::string& path() const { return _path; }
    std::string uri() const {
        std::string text = "rs232://";
        for (char c : _path) text += c == '/' ? std::string("%2f") : std::string(1, c);
        return text + "?baud=115200";
    }

private:
    // Counts bytes rather than parsing frames: each full request length of pending bytes yields
    // one reply. With 13 bytes pending, two replies go out and 1 byte waits for the next read.
    void run() {
        std::string pending;
        while (!_stop) {
            pollfd p{_master, POLLIN, 0};
            if (poll(&p, 1, 20) != 1 || !(p.revents & POLLIN)) continue;
            char buffer[256];
            const ssize_t n = ::read(_master, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            while (pending.size() >= request.size()) {
                pending.erase(0, request.size());
                (void)!::write(_master, reply.data(), reply.size());
            }
        }
    }

    int _master = -1;
    std::string _path;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

class ReplyWaiter : public io::IReceiver {
public:
    void openStream(unsigned long) override {}
    void closeStream(unsigned long) override {}
    // Only counts bytes and wakes the waiter, which checks the total itself, so a reply split over
    // several packets still counts as whole.
    long recvStream(unsigned long, const io::Packet& packet) override {
        if (packet.size() == 0) return 0;
        std::lock_guard<std::mutex> lock(_mutex);
        _received += packet.size();
        _changed.notify_all();
        return 0;
    }
    // Waits up to 5 s for at least the given bytes, then consumes them; any surplus stays counted
    // for the next call, and min keeps the total from wrapping after a timeout with a partial
    // reply.
    bool wait_for(std::size_t bytes) {
        std::unique_lock<std::mutex> lock(_mutex);
        const bool got =
            _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _received >= bytes; });
        _received -= std::min(_received, bytes);
        return got;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _received = 0;
};

std::map<std::string, double> medians_us;

// Takes the upper median and the 90th percentile by index after sorting; 10 samples give indices 5
// and 9. The median also goes into medians_us for main's closing ratio.
double record_median(benchmark::State& state, const char* key, std::vector<double>& samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    state.counters["median_us"] = median;
    state.counters["p90_us"] = samples[samples.size() * 9 / 10];
    medians_us[key] = median;
    return median;
}

void BM_TransportRoundTrip(benchmark::State& state) {
    EchoPeer peer;
    auto waiter = std::make_shared<ReplyWaiter>();
    auto transport = std::make_shared<io::SerialTransport>(ostra::make_uri(peer.uri()), waiter);
    if (!transport->open()) {
        state.SkipWithError("serial transport did not open");
        return;
    }
    const io::Packet packet(reinterpret_cast<const unsigned char*>(request.data()), request.size());
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (transport->send(packet) != long(request.size()) || !waiter->wait_for(reply.size())) {
            state.SkipWithError("no reply");
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    record_median(state, "transport", samples);
    transport->close();
}

void BM_PollRoundTrip(benchmark::State& state) {
    EchoPeer peer;
    const int fd = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode turns off canonical input and echo: the reply ends without a newline, so a
    // canonical read would wait, and echo would hand the reply back to the peer, which would count
    // it as request bytes.
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        (void)!::write(fd, request.data(), request.size());
        std::size_t got = 0;
        char buffer[256];
        // The reply may arrive in pieces, so reads go on until its full length is in; a 5 s poll
        // timeout or a failed read leaves got short and ends the run.
        while (got < reply.size()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < reply.size()) {
            state.SkipWithError("no reply");
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    record_median(state, "poll", samples);
    ::close(fd);
}

BENCHMARK(BM_PollRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TransportRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

// The ratio prints only when both benchmarks recorded a median and the poll median is positive;
// medians of 90 and 60 us print a ratio of 1.5.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto poll_median = medians_us.find("poll");
    const auto transport_median = medians_us.find("transport");
    if (poll_median != medians_us.end() && transport_median != medians_us.end() &&
        poll_median->second > 0) {
        std::printf("median round trip: transport %.1f us, poll %.1f us, ratio %.1f\n",
                    transport_median->second, poll_median->second,
                    transport_median->second / poll_median->second);
    }
    return 0;
}
