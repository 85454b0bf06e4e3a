// Load on three GET routes, driven by wrk, each against plain_server serving the reply bytes
// captured from the service, in the same run: (a) the routes in this process over the real cache
// holding the configuration fixture and a stored status document, (b) the real binary with the
// three simulators. Both sides run civetweb's way: 127.0.0.1, three request threads, no
// keep-alive. Each side gets its seconds in rounds that alternate with the other side's; rates,
// errors and latency percentiles are over all of a side's rounds. Then the real binary's resident
// memory over a long run after a warm-up.
//
//   bench_http_load [--seconds 10] [--rounds 5] [--connections 1,4,16] [--warmup 10] [--soak 60]
//                   [--part a|b|both] [--binary PATH] [--baseline PATH]
//
// Needs root: it runs itself inside scripts/sandbox --net, where port 85 and the device's paths
// are its own. Exit code 0 when every row met its target, 1 when one did not, 77 when it cannot
// run here.
#include <CivetServer.h>
#include <arpa/inet.h>
#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <fcntl.h>
#include <model/status/status.h>
#include <netinet/in.h>
#include <routes/config_route.h>
#include <routes/gate.h>
#include <routes/sysctrl_route.h>
#include <service.pb.h>
#include <service/observers.h>
#include <service/status_writer.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

// The three routes loaded in both parts. The same paths are asked of the in-process routes and of
// the real binary.
const char* const status_path = "/orvanta/syscontrol/1.0/status";
const char* const configuration_path = "/orvanta/syscontrol/1.0/configuration";
const char* const settings_path = "/qx4100/config.json";
// Three separate ports, so part (a), plain_server and the real binary never collide within the
// sandbox.
const unsigned short routes_port = 8084;  // (a); the sandbox's network is private
const unsigned short plain_port = 8085;
const unsigned short service_port = 85;

// p99 target: at these connection counts only.
const int p99_target_connections = 4;
// A row fails when the route's p99 is 5 ms or more, but only at 4 connections or fewer. Rows with
// more connections pass this test whatever their latency.
const double p99_target_ms = 5.0;
// The route must reach at least 80% of plain_server's request rate on the same path and connection
// count.
const double ratio_target = 0.8;
// Resident memory may grow by less than this many kB over the soak.
const long rss_target_kb = 1024;

// The defaults match the usage line. Binary and baseline are filled in main from argv[0] when not
// given.
struct options {
    int seconds = 10;
    int rounds = 5;
    std::vector<int> connections{1, 4, 16};
    int warmup = 10;
    int soak = 60;
    bool part_a = true;
    bool part_b = true;
    std::string binary;
    std::string baseline;
};

std::string sibling(const std::string& argv0, const std::string& relative) {
    // Keeps the directory of argv0, slash included. For "bench/x" with "plain_server" the result
    // is "bench/plain_server". Without a slash, rfind gives npos and npos + 1 wraps to 0, so the
    // relative path is used alone.
    return argv0.substr(0, argv0.rfind('/') + 1) + relative;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // False when the file could not be opened or written.
    return static_cast<bool>(out);
}

// A child with its standard output on a pipe (returned in out_fd when asked for) and its
// standard input on another (in_fd); otherwise /dev/null.
pid_t spawn(const std::vector<std::string>& words, int* out_fd = nullptr, int* in_fd = nullptr) {
    // The pipes are close-on-exec, so their ends do not leak into later children. The child-side
    // ends are closed in the parent after the spawn, so a reader sees end of file once the child
    // exits.
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (out_fd && ::pipe2(out, O_CLOEXEC) != 0) return -1;
    if (in_fd && ::pipe2(in, O_CLOEXEC) != 0) return -1;
    const pid_t pid = bench::spawn_child(words, in_fd ? in[0] : -1, out_fd ? out[1] : -1, false);
    if (out_fd) {
        ::close(out[1]);
        *out_fd = out[0];
    }
    if (in_fd) {
        ::close(in[0]);
        *in_fd = in[1];
    }
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // The exit code, or 128 plus the signal number when the child was killed. It is -1 when
    // waitpid failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

std::string http_request(const std::string& path, unsigned short port) {
    // No Connection header is sent; with keep-alive off, the server closes after replying, which
    // whole_reply relies on.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The whole reply to one GET, read until the server closes; empty when none came.
std::string whole_reply(const std::string& path, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    const std::string request = http_request(path, port);
    // The request must be sent in full before reading starts. A short send leaves the reply empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[16384];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    }
    ::close(fd);
    return reply;
}

// Only the exact HTTP/1.1 200 status line counts. A short or empty reply compares unequal.
bool is_ok(const std::string& reply) { return reply.compare(0, 15, "HTTP/1.1 200 OK") == 0; }

// Retries every 20 ms until a 200 arrives or the limit passes, so a server that is still starting
// is given time.
bool wait_answer(const std::string& path, unsigned short port, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (is_ok(whole_reply(path, port))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::string load_average() {
    std::string text = read_file("/proc/loadavg");
    std::istringstream in(text);
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    // The 1, 5 and 15 minute load averages, printed beside results so a busy machine is visible.
    return one + " " + five + " " + fifteen;
}

// wrk's own summary, read from its done() callback: the counts, then its latency histogram
// (microseconds and count), so that rounds can be merged into exact percentiles.
const char* const report_lua = R"(done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %d %d %d %d %d %d\n", summary.requests, summary.duration,
    e.connect, e.read, e.write, e.timeout, e.status))
  for i = 1, #latency do
    local value, count = latency(i)
    io.write(string.format("H %d %d\n", value, count))
  end
end
)";
// The same, with the request paths taken in turn from the arguments after "--".
const char* const mix_lua = R"(local paths, i = {}, 0
init = function(args) for k, p in ipairs(args) do paths[k] = p end end
request = function() i = i % #paths + 1; return wrk.format("GET", paths[i]) end
)";

// One wrk run, or the sum of several runs. ran stays false until wrk's RESULT line parsed.
struct wrk_result {
    bool ran = false;
    double requests = 0, seconds = 0;
    long socket_errors = 0, status_errors = 0;
    std::map<long, long> latency_us;  // microseconds -> count
    double rate() const { return seconds > 0 ? requests / seconds : 0; }
    long errors() const { return socket_errors + status_errors; }

    void add(const wrk_result& round) {
        // The AND only works when the sum starts with ran true, which compare sets. One failed
        // round then marks the whole row as having no result.
        ran = ran && round.ran;
        requests += round.requests;
        seconds += round.seconds;
        socket_errors += round.socket_errors;
        status_errors += round.status_errors;
        // Histograms merge by adding counts per microsecond value, which keeps percentiles over
        // all rounds exact.
        for (const auto& bucket : round.latency_us) latency_us[bucket.first] += bucket.second;
    }
    // As wrk ranks them.
    double percentile_ms(double p) const {
        // The rank is p% of the count plus 0.5, rounded. With 1000 samples p99 gives lround(990.5)
        // = 991, and the first bucket whose running count reaches 991 is returned in ms. An empty
        // histogram returns 0.
        long total = 0;
        for (const auto& bucket : latency_us) total += bucket.second;
        const long rank = std::lround(p / 100.0 * static_cast<double>(total) + 0.5);
        long seen = 0;
        for (const auto& bucket : latency_us)
            if ((seen += bucket.second) >= rank) return static_cast<double>(bucket.first) / 1000;
        return 0;
    }
};

class wrk_runner {
public:
    wrk_runner() {
        char name[] = "/tmp/qx_bench_wrk_XXXXXX";
        // When mkdtemp fails, _dir stays empty and the scripts are written relative to the root.
        if (::mkdtemp(name)) _dir = name;
        write_file(_dir + "/report.lua", report_lua);
        // mix.lua has the request functions followed by the same done callback, so mixed runs
        // report in the same format.
        write_file(_dir + "/mix.lua", std::string(mix_lua) + report_lua);
    }
    ~wrk_runner() {
        std::remove((_dir + "/report.lua").c_str());
        std::remove((_dir + "/mix.lua").c_str());
        ::rmdir(_dir.c_str());
    }
    const std::string& dir() const { return _dir; }

    // wrk needs a thread per connection at least: three threads, fewer for fewer connections.
    wrk_result run(unsigned short port, const std::vector<std::string>& paths, int connections,
                   int seconds) const {
        // The thread count is capped at 3 and never exceeds the connection count. One connection
        // gets one thread.
        const int threads = connections < 3 ? connections : 3;
        std::vector<std::string> words{"wrk",
                                       "-t",
                                       std::to_string(threads),
                                       "-c",
                                       std::to_string(connections),
                                       "-d",
                                       std::to_string(seconds) + "s",
                                       "--timeout",
                                       "2s",
                                       "-s",
                                       _dir + (paths.size() > 1 ? "/mix.lua" : "/report.lua"),
                                       "http://127.0.0.1:" + std::to_string(port) + paths[0]};
        // The paths after "--" reach init(args) in mix.lua. The URL names only the first path, for
        // host and port.
        if (paths.size() > 1) {
            words.push_back("--");
            words.insert(words.end(), paths.begin(), paths.end());
        }
        int out = -1;
        const pid_t pid = spawn(words, &out);
        wrk_result r;
        if (pid < 0) return r;
        // All output is read before waiting, so wrk never blocks on a full pipe while this side
        // waits for it to exit.
        const std::string text = read_all(out);
        ::close(out);
        wait_child(pid);
        const auto at = text.find("RESULT ");
        if (at == std::string::npos) return r;
        // 7 skips "RESULT " itself. Anything wrk printed before it is ignored.
        std::istringstream in(text.substr(at + 7));
        double duration_us = 0;
        long connect = 0, read = 0, write = 0, timeout = 0;
        in >> r.requests >> duration_us >> connect >> read >> write >> timeout >> r.status_errors;
        // A short or malformed RESULT line leaves ran false, which fails the row.
        if (!in) return r;
        std::string mark;
        long value = 0, count = 0;
        while (in >> mark >> value >> count && mark == "H") r.latency_us[value] += count;
        r.ran = true;
        // wrk reports the duration in microseconds.
        r.seconds = duration_us / 1e6;
        r.socket_errors = connect + read + write + timeout;
        return r;
    }

private:
    std::string _dir;
};

// plain_server on plain_port with a captured reply.
class plain {
public:
    plain(const std::string& binary, const std::string& reply_file) {
        // plain_server gets the address and port to listen on and the file whose bytes it answers
        // with.
        _pid = spawn({binary, "127.0.0.1:" + std::to_string(plain_port), reply_file});
    }
    ~plain() {
        // Terminates and then reaps the child, so no zombie is left and the port is free for the
        // next path's baseline.
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            wait_child(_pid);
        }
    }
    bool ready() const {
        // Any path works for the probe, since the server answers every request with the captured
        // reply.
        return _pid > 0 && wait_answer("/", plain_port, std::chrono::seconds(10));
    }

private:
    pid_t _pid = -1;
};

// rows counts measured rows only. missed also counts setup failures that never became rows, so
// missed can exceed rows.
struct verdict {
    int rows = 0;
    int missed = 0;
};

// Each path at each connection count: the route, then plain_server with its captured reply.
void compare(const char* part, unsigned short port, const options& o, const wrk_runner& wrk,
             verdict& v) {
    // Each path's reply is captured from the side under test, so plain_server answers with
    // identical bytes, headers included.
    for (const char* path : {status_path, configuration_path, settings_path}) {
        const std::string reply = whole_reply(path, port);
        if (!is_ok(reply)) {
            std::printf("%s %s: no 200 to capture (%s)\n", part, path,
                        reply.substr(0, reply.find('\r')).c_str());
            ++v.missed;
            continue;
        }
        // One file is reused for every path and removed once that path's rows are done.
        const std::string file = wrk.dir() + "/reply";
        write_file(file, reply);
        plain baseline(o.baseline, file);
        if (!baseline.ready()) {
            std::printf("%s %s: plain_server did not answer\n", part, path);
            ++v.missed;
            continue;
        }
        for (const int c : o.connections) {
            // Short rounds, alternating which side goes first: load from the rest of the machine
            // then hits both alike.
            wrk_result ours, base;
            ours.ran = base.ran = true;
            // The seconds are split over the rounds, with at least 1 per round: 10 s over 5 rounds
            // gives 2 s each, and 3 s over 5 rounds gives 1 s each.
            const int round_seconds = std::max(1, o.seconds / o.rounds);
            // Even rounds run the route first and odd rounds run plain_server first, so neither
            // side always runs right after the other.
            for (int round = 0; round < o.rounds; ++round) {
                if (round % 2 == 0) ours.add(wrk.run(port, {path}, c, round_seconds));
                base.add(wrk.run(plain_port, {path}, c, round_seconds));
                if (round % 2 == 1) ours.add(wrk.run(port, {path}, c, round_seconds));
            }
            if (!ours.ran || !base.ran) {
                std::printf("%s %-39s %2d  wrk gave no result\n", part, path, c);
                ++v.missed;
                continue;
            }
            // Without a baseline rate the ratio is 0, which fails the row.
            const double ratio = base.rate() > 0 ? ours.rate() / base.rate() : 0;
            const bool p99_ok =
                c > p99_target_connections || ours.percentile_ms(99) < p99_target_ms;
            const bool ok =
                ratio >= ratio_target && p99_ok && ours.errors() == 0 && base.errors() == 0;
            ++v.rows;
            if (!ok) ++v.missed;
            std::printf(
                "%s %-39s %2d %7.0f %7.0f %5.2f %6.2f %6.2f %6.2f %6.2f %4ld+%ld %4ld+%ld %s\n",
                part, path, c, ours.rate(), base.rate(), ratio, ours.percentile_ms(50),
                ours.percentile_ms(99), base.percentile_ms(50), base.percentile_ms(99),
                ours.socket_errors, ours.status_errors, base.socket_errors, base.status_errors,
                ok ? "ok" : "MISSED");
            std::fflush(stdout);
        }
        std::remove(file.c_str());
    }
}

void print_head() {
    std::printf(
        "part path                                     c   req/s   plain ratio    p50    p99"
        "  pl.p50 pl.p99 errors   pl.err\n");
    std::printf(
        "                                                   (ours)               (ms, ours) "
        "  (ms, plain)  sock+non2xx\n");
}

// (a): the settings and system-control routes over the real cache in a temporary directory.
void part_a(const options& o, const wrk_runner& wrk, verdict& v) {
    // A private directory stands in for the device's files, seeded with a serial number, the
    // accepted configuration fixture and serialized settings at rev 1.
    char name[] = "/tmp/qx_bench_load_XXXXXX";
    if (!::mkdtemp(name)) return;
    const std::string dir = name;
    service_files files;
    files.settings = dir + "/qx4100.conf";
    files.config = dir + "/config.xml";
    files.service_definition = dir + "/service_definition.pb.bin";
    files.serial_number = dir + "/serial#";
    write_file(files.serial_number, "QX4100-BENCH-0001\n");
    write_file(files.config, read_file(QX_SOURCE_DIR "/tests/fixtures/config/accepted.xml"));
    qx4100::Config seeded;
    seeded.set_rev(1);
    seeded.set_enabled(true);
    seeded.set_serial_port("S0");
    seeded.set_timeout_milliseconds(3000);
    seeded.set_retries(2);
    seeded.set_min_brightness(15);
    seeded.set_max_brightness(90);
    seeded.set_baud_rate(115200);
    write_file(files.settings, seeded.SerializeAsString());
    {
        auto settings = build_app_config(files);
        auto documents = buildCache(settings, files);
        // The status document as the worker's pass leaves it: sensors from the configuration.
        auto status = std::make_shared<VpSts::CStatus>();
        // The status document is filled before the server starts, so the status route has content
        // to serve from the first request.
        sensors_observer(status).handle(documents->get_config());
        build_status_writer(status)->write_product_family();
        documents->set_status(status);
        auto notifier = std::make_shared<ChangeNotifier>();
        auto sysctrl = buildSysCtrlRoute(documents, notifier);
        auto config = buildConfigRoute(settings, notifier, documents);
        auto catch_all = buildCatchAllRoute();
        // CivetServer throws when it cannot listen on the port. That is counted as a miss instead
        // of ending the run.
        try {
            // Wired as the service wires its server: the gate in front of every route.
            CivetCallbacks callbacks;
            install_gate(callbacks);
            CivetServer server(
                {"listening_ports", "127.0.0.1:" + std::to_string(routes_port), "num_threads", "3"},
                &callbacks);
            add_route_handler(server, "/orvanta/syscontrol/1.0", sysctrl.get());
            add_route_handler(server, "/qx4100/config", config.get());
            add_route_handler(server, "/", catch_all.get());
            std::printf("(a) routes in process, load average %s\n", load_average().c_str());
            compare("(a)", routes_port, o, wrk, v);
        } catch (const CivetException& e) {
            std::printf("(a) server did not start: %s\n", e.what());
            ++v.missed;
        }
    }
    // The directory is removed once the server and the cache are gone. A failed removal is
    // ignored.
    const std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
    }
}

// (b): the real binary, started and stopped by http_load_service.py.
void part_b(const options& o, const wrk_runner& wrk, verdict& v) {
    int out = -1, in = -1;
    // The driver answers on its output: first "ready PID" once the service is up, then a closing
    // line. Closing its input tells it to stop.
    const pid_t driver = spawn(
        {"python3", QX_SOURCE_DIR "/bench/http_load_service.py", "--binary", o.binary}, &out, &in);
    if (driver < 0) {
        std::printf("(b) could not start http_load_service.py\n");
        ++v.missed;
        return;
    }
    const std::string ready = read_line(out);
    if (ready.compare(0, 6, "ready ") != 0) {
        std::printf("(b) service did not start: %s\n", ready.c_str());
        ::close(in);
        ::close(out);
        wait_child(driver);
        ++v.missed;
        return;
    }
    // The service's pid follows "ready ". It is needed to read the service's resident memory.
    const pid_t service = static_cast<pid_t>(std::atol(ready.c_str() + 6));
    std::printf("(b) real binary %s, load average %s\n", o.binary.c_str(), load_average().c_str());
    compare("(b)", service_port, o, wrk, v);

    // The warm-up load runs first so that growth during it is left out. Only the growth over the
    // soak, at 8 connections across all three paths, is checked.
    if (o.soak > 0) {
        const std::vector<std::string> mix{status_path, configuration_path, settings_path};
        const wrk_result warm = wrk.run(service_port, mix, 8, o.warmup);
        const long before = rss_kb(service);
        const wrk_result soak = wrk.run(service_port, mix, 8, o.soak);
        const long after = rss_kb(service);
        const long growth = after - before;
        const bool ok = soak.ran && warm.ran && soak.errors() == 0 && warm.errors() == 0 &&
                        before > 0 && after > 0 && growth < rss_target_kb;
        ++v.rows;
        if (!ok) ++v.missed;
        std::printf(
            "(b) resident memory, the three paths in turn at 8 connections: %d s warm-up "
            "(%.0f req/s, errors %ld+%ld), then %d s (%.0f req/s, errors %ld+%ld): VmRSS %ld kB "
            "-> %ld kB, growth %ld kB %s; load average %s\n",
            o.warmup, warm.rate(), warm.socket_errors, warm.status_errors, o.soak, soak.rate(),
            soak.socket_errors, soak.status_errors, before, after, growth, ok ? "ok" : "MISSED",
            load_average().c_str());
    }
    ::close(in);  // the driver stops the service
    const std::string end = read_line(out);
    ::close(out);
    wait_child(driver);
    std::printf("(b) service end: %s\n", end.c_str());
    // Any closing line other than "exit 0", including an empty one when the driver closed early,
    // counts as a miss.
    if (end != "exit 0") ++v.missed;
}

// Splits on commas and skips empty items: "1,,4" gives 1 and 4. A non-numeric item becomes 0.
std::vector<int> parse_list(const std::string& text) {
    std::vector<int> values;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) values.push_back(std::atoi(item.c_str()));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    o.binary = sibling(argv[0], "../src/qx4100");
    o.baseline = sibling(argv[0], "plain_server");
    // Options come in pairs, and a trailing argument without a value is ignored. An unknown key
    // still consumes the next word as its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--seconds") o.seconds = std::atoi(value.c_str());
        if (key == "--rounds") o.rounds = std::max(1, std::atoi(value.c_str()));
        if (key == "--connections") o.connections = parse_list(value);
        if (key == "--warmup") o.warmup = std::atoi(value.c_str());
        if (key == "--soak") o.soak = std::atoi(value.c_str());
        // "a" runs part (a) only, "b" runs part (b) only, and any other value runs both.
        if (key == "--part") o.part_a = value != "b", o.part_b = value != "a";
        if (key == "--binary") o.binary = value;
        if (key == "--baseline") o.baseline = value;
    }
    // Without QX_SANDBOX_STATE in the environment, the program re-executes itself through the
    // sandbox with the same arguments.
    if (!std::getenv("QX_SANDBOX_STATE")) {
        if (::geteuid() != 0) {
            std::fprintf(stderr, "bench_http_load: needs root, for scripts/sandbox --net\n");
            return 77;
        }
        char self[4096];
        // readlink does not terminate the string, so one byte is kept for the terminator.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 77;
        self[n] = '\0';
        // Absolute paths: the sandbox keeps the working directory, but say what we mean.
        char binary[4096], baseline[4096];
        if (!::realpath(o.binary.c_str(), binary) || !::realpath(o.baseline.c_str(), baseline)) {
            std::fprintf(stderr, "bench_http_load: no %s or %s\n", o.binary.c_str(),
                         o.baseline.c_str());
            return 77;
        }
        std::vector<std::string> words{QX_SOURCE_DIR "/scripts/sandbox", "--net", "--", self};
        for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
        // The absolute paths go after the caller's arguments. Options are parsed in order, so
        // these override any earlier --binary or --baseline.
        words.insert(words.end(), {"--binary", binary, "--baseline", baseline});
        std::vector<char*> args;
        for (auto& w : words) args.push_back(&w[0]);
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        return 77;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The printed seconds are rounds times the per-round seconds and can differ from --seconds: 10
    // s over 3 rounds prints 9.
    std::printf(
        "wrk %d s per side and row in %d alternating rounds, 127.0.0.1, up to 3 wrk threads, "
        "no keep-alive; targets: ratio >= %.1f, p99 < %.0f ms at up to %d connections, 0 errors, "
        "growth < %ld kB\n",
        o.rounds * std::max(1, o.seconds / o.rounds), o.rounds, ratio_target, p99_target_ms,
        p99_target_connections, rss_target_kb);
    print_head();
    const wrk_runner wrk;
    verdict v;
    if (o.part_a) part_a(o, wrk, v);
    if (o.part_b) part_b(o, wrk, v);
    std::printf("%d rows, %d missed; load average %s\n", v.rows, v.missed, load_average().c_str());
    return v.missed == 0 ? 0 : 1;
}
