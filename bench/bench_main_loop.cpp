// Main-loop passes per second of the service worker (every delay 0, the controller simulator on a
// pseudo-terminal answering at once) against the controller commands of such a pass (the
// brightness-level and error-status queries) sent directly with zun::client over the same
// pseudo-terminal, measured before and after in the same run. A pass is counted by the sync-loss
// counters of the status document, which every refresh raises by one.
#include <benchmark/benchmark.h>
#include <core/app_config.h>
#include <core/cache.h>
#include <model/status/status.h>
#include <netinet/in.h>
#include <ostra/uri.h>
#include <service/core_service.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zun/client.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/zun/sim_controller.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto window = 3s;

// The sync-loss counter of the first CAN sensor of output 0's first display interface; -1 without.
long passes(const std::shared_ptr<VpSts::CStatus>& status) {
    if (!status) return -1;
    auto* output = dynamic_cast<VpSts::ImageControllerOutput*>(status->Outputs[0]);
    auto* di = output ? output->DisplayInterfaces[0] : nullptr;
    auto* sensor = di ? dynamic_cast<VpSts::CCANSensor*>(di->Sensors[0]) : nullptr;
    return sensor ? sensor->SyncLossCounter : -1;
}

// A loopback port that was free a moment ago.
unsigned short free_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

struct directory {
    std::string path;
    directory() {
        char name[] = "/tmp/qx_bench_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~directory() {
        const std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
};

double worker_passes_per_second(sim_controller& controller, const directory& dir) {
    core_service_options options;
    options.files.settings = dir.path + "/qx4100.conf";
    options.files.config = dir.path + "/config.xml";
    options.files.service_definition = dir.path + "/service_definition.pb.bin";
    options.files.serial_number = dir.path + "/serial#";
    options.listening_ports = "127.0.0.1:" + std::to_string(free_port());
    options.web_folder = dir.path + "/";
    options.pass_delay = 0ms;
    options.idle_delay = 0ms;
    options.pixel_test_delay = 0ms;
    options.controller_settle = 0ms;
    // Nothing listens there and the engine retries seldom: the line carries the worker's traffic.
    options.content_engine.ntcip_port = free_port();
    options.content_engine.imaging_port = free_port();
    options.content_engine.retry_first = 60s;
    options.content_engine.retry_max = 60s;
    options.content_engine.push_retry_first = 60s;
    options.content_engine.push_retry_max = 60s;
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/fixtures/config/accepted.xml");
    std::stringstream xml;
    xml << in.rdbuf();
    std::ofstream(options.files.config) << xml.str();
    {
        auto settings = build_app_config(options.files);
        auto config = std::make_shared<qx4100::Config>(*settings->get());
        config->set_enabled(true);
        config->set_serial_port(controller.device());
        config->set_baud_rate(115200);
        config->set_timeout_milliseconds(1000);
        config->set_retries(0);
        settings->set(config);
    }
    std::mutex mutex;
    std::shared_ptr<cache> documents;
    options.on_setup = [&](const core_service_parts& parts) {
        std::lock_guard<std::mutex> lock(mutex);
        documents = parts.documents;
    };
    core_service service(options);
    if (!service.wait_ready(10s)) return 0;
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return documents ? passes(documents->get_status()) : -1;
    };
    // Past the first passes, which send brightness and pattern once.
    const auto limit = Clock::now() + 20s;
    while (count() < 50 && Clock::now() < limit) std::this_thread::sleep_for(10ms);
    const long first = count();
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const long last = count();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (first < 0 || last < first) return 0;
    return static_cast<double>(last - first) / elapsed;
}

double direct_passes_per_second(sim_controller& controller) {
    auto client = zun::make_client(ostra::make_uri(controller.uri()), 1000, 0, 0ms);
    for (int i = 0; i < 20; ++i) {
        client->query_brightness_level();
        client->query_error_status();
    }
    long rounds = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < std::chrono::duration<double>(window).count()) {
        client->query_brightness_level();
        client->query_error_status();
        ++rounds;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return static_cast<double>(rounds) / elapsed;
}

void BM_main_loop(benchmark::State& state) {
    sim_controller controller;
    if (!controller.running() || !controller.control("quiet")) {
        state.SkipWithError("the controller simulator did not start");
        return;
    }
    directory dir;
    double worker = 0, direct = 0;
    for (auto _ : state) {
        // The baseline before and after, so a change of the machine's load meanwhile evens out.
        const double before = direct_passes_per_second(controller);
        worker = worker_passes_per_second(controller, dir);
        direct = (before + direct_passes_per_second(controller)) / 2;
    }
    if (worker <= 0) {
        state.SkipWithError("the worker made no passes");
        return;
    }
    state.counters["worker_passes_s"] = worker;
    state.counters["direct_passes_s"] = direct;
    state.counters["x_direct"] = direct / worker;
}
BENCHMARK(BM_main_loop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
