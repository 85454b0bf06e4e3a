// The display-controller proxy moving to another controller: the time from start() after a
// serial port change (settle 0) until the new controller has played the current 2-page 192 x 32
// message, against the wire time at 115200 baud (10 bits a byte) of every controller byte in that
// interval, measured in the same run.
#include <benchmark/benchmark.h>
#include <zun/client_impl.h>
#include <zun/client_proxy.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/fixtures/log_capture.h"
#include "../tests/fixtures/sim_process.h"
#include "../tests/zun/memory_config.h"
#include "../tests/zun/sim_controller.h"

namespace {

using namespace std::chrono_literals;

constexpr double baud = 115200.0;
const std::string two_pages = R"({"page":[{"millisecondsOn":3000},{"millisecondsOn":2000}]})";

// Wire bytes of the requests the controller heard from line index from on, each with the
// acknowledgement it was answered with.
double wire_seconds(const std::vector<std::string>& requests) {
    std::size_t bytes = 0;
    for (const auto& escaped : requests) {
        std::string text;
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x') {
                text += static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                text += escaped[i];
            }
        }
        bytes += zun::client_impl::build_command(text, '0', 'A').size() + 12;
    }
    return static_cast<double>(bytes) * 10.0 / baud;
}

void BM_proxy_port_change(benchmark::State& state) {
    fixtures::LogCapture log;
    sim_controller first, second;
    // A short hold: start() first stops the old engine, which waits for its held poll.
    fixtures::sim_process ntcip{"tests/sim/ntcip_service.py", {"--max-hold", "100"}};
    fixtures::sim_process imaging{"tests/sim/imaging_service.py"};
    if (!first.running() || !second.running() || !ntcip.running() || !imaging.running()) {
        state.SkipWithError("simulators did not start");
        return;
    }
    ostra::set_log_level(ostra::TraceLevel::Info);
    ntcip.control("details 3 5 " + two_pages);
    for (int p : {1, 2})
        imaging.control("page ntcip://sign/1/changeable/5/page/" + std::to_string(p) +
                        " 192 32 checker");
    ntcip.control("message 3 5");

    qx4100::Config config;
    config.set_serial_port(first.device());
    config.set_timeout_milliseconds(1000);
    config.set_retries(1);
    auto settings = std::make_shared<memory_config>(config);
    zun::client_proxy_options options;
    options.controller_settle = std::chrono::milliseconds(state.range(0));
    options.engine.ntcip_port = ntcip.port();
    options.engine.imaging_port = imaging.port();
    auto proxy = zun::build_client_proxy(settings, options);

    double total = 0, wire = 0;
    bool on_first = true;
    for (auto _ : state) {
        auto& target = on_first ? second : first;
        settings->change([&](qx4100::Config& c) { c.set_serial_port(target.device()); });
        const auto mark = target.mark();
        const auto begin = std::chrono::steady_clock::now();
        proxy->start();
        if (target.process.wait_for([](const std::string& l) { return l == "REQ !pl*"; }, 20s,
                                    mark) < 0) {
            state.SkipWithError("message not played");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        wire += wire_seconds(target.requests_since(mark));
        on_first = !on_first;
    }
    proxy->stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["to_play_ms"] = total / n * 1e3;
    state.counters["wire_ms"] = wire / n * 1e3;
    state.counters["x_wire_time"] = total / wire;
}

}  // namespace

BENCHMARK(BM_proxy_port_change)
    ->Arg(0)
    ->UseRealTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
// The production settle, once, for the closing figure.
BENCHMARK(BM_proxy_port_change)
    ->Arg(3000)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
