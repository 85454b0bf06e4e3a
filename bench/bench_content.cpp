// The content engine against the three simulators, as ratios against baselines from the same run:
// - message latency: a message change in the NTCIP simulator until the controller has played the
//   new pages, for two 2-page 192 x 32 messages shown alternately, against the wire time at
//   115200 baud (10 bits a byte) of every controller byte of that sequence;
// - idle pass: CPU time of one pass (pass floor 0, the service answering 304 at once) against two
//   plain GETs of the same URLs on one HTTP client.
#include <benchmark/benchmark.h>
#include <ostra/dictionary.h>
#include <ostra/uri.h>
#include <solvi/network/http_client.h>
#include <time.h>
#include <zun/client_impl.h>
#include <zun/content_engine.h>
#include <zun/content_engine_impl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/fixtures/log_capture.h"
#include "../tests/fixtures/sim_process.h"
#include "../tests/zun/sim_controller.h"

namespace {

using namespace std::chrono_literals;

constexpr double baud = 115200.0;
constexpr std::size_t reply_bytes = 12;  // "[AY00,8F/FF]"
const std::string two_pages = R"({"page":[{"millisecondsOn":3000},{"millisecondsOn":2000}]})";

// On-CPU time of one thread of this process, from the scheduler's own account.
double task_seconds(const std::string& tid) {
    std::ifstream in("/proc/self/task/" + tid + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) * 1e-9;
}

std::set<std::string> task_ids() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class page_image : public zun::image {
public:
    std::uint32_t height() const override { return 32; }
    std::uint32_t width() const override { return 192; }
    std::string data() const override { return std::string(192 * 32 / 2, '\xC0'); }
};

// The wire time of one shown message: clear, two images, the page, play; each with its reply.
double message_wire_seconds() {
    const auto img = std::make_shared<page_image>();
    std::vector<std::string> texts{"!cd", "!pl*"};
    for (int id : {1, 2}) {
        std::ostringstream text;
        zun::write_store_image(text, img, id);
        texts.push_back(text.str());
    }
    std::ostringstream page;
    zun::write_store_page(page, 1,
                          {std::make_shared<zun::image_info>(zun::image_info{1, 3000}),
                           std::make_shared<zun::image_info>(zun::image_info{2, 2000})});
    texts.push_back(page.str());
    std::size_t bytes = 0;
    for (const auto& text : texts)
        bytes += zun::client_impl::build_command(text, '0', 'A').size() + reply_bytes;
    return static_cast<double>(bytes) * 10.0 / baud;
}

struct setup {
    fixtures::LogCapture log;
    sim_controller controller;
    fixtures::sim_process ntcip{"tests/sim/ntcip_service.py", {"--max-hold", "2000"}};
    fixtures::sim_process imaging{"tests/sim/imaging_service.py"};
    std::shared_ptr<zun::client> client;
    zun::content_engine_options options;
    std::shared_ptr<zun::content_engine> engine;

    bool ready() {
        if (!controller.running() || !ntcip.running() || !imaging.running()) return false;
        controller.control("quiet");
        ostra::set_log_level(ostra::TraceLevel::Info);
        client = zun::make_client(ostra::make_uri(controller.uri()), 1000, 0, 0ms);
        options.ntcip_port = ntcip.port();
        options.imaging_port = imaging.port();
        return true;
    }
    ~setup() { engine.reset(); }

    bool wait_shown(long count, std::chrono::milliseconds wait = 10s) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (log.count("displayed all pages") < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    }
};

void BM_message_latency(benchmark::State& state) {
    setup s;
    if (!s.ready()) {
        state.SkipWithError("simulators did not start");
        return;
    }
    for (int m : {5, 6}) {
        s.ntcip.control("details 3 " + std::to_string(m) + " " + two_pages);
        for (int p : {1, 2})
            s.imaging.control("page ntcip://sign/1/changeable/" + std::to_string(m) + "/page/" +
                              std::to_string(p) + " 192 32 checker");
    }
    s.ntcip.control("message 3 5");
    s.engine =
        zun::make_content_engine(s.client, qx4100::Config_Color_Amber, true, true, s.options);
    s.engine->start();
    long shown = 1;
    if (!s.wait_shown(shown)) {
        state.SkipWithError("first message not shown");
        return;
    }
    int next = 6;
    double total = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        s.ntcip.control("message 3 " + std::to_string(next));
        if (!s.wait_shown(++shown)) {
            state.SkipWithError("message not shown");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        next = next == 5 ? 6 : 5;
    }
    const double latency = total / static_cast<double>(state.iterations());
    const double wire = message_wire_seconds();
    state.counters["latency_ms"] = latency * 1e3;
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["x_wire_time"] = latency / wire;
}

void BM_idle_pass_cpu(benchmark::State& state) {
    setup s;
    if (!s.ready()) {
        state.SkipWithError("simulators did not start");
        return;
    }
    s.ntcip.control("details 3 1 " + two_pages);
    s.ntcip.control("fault current ignorewait");

    // Baseline: the same two GETs on one client, as plain as they come.
    auto http = solvi::make_http_client(
        ostra::make_uri("http", "localhost", std::make_shared<unsigned short>(s.ntcip.port()),
                        std::shared_ptr<std::string>()),
        "", "");
    auto current =
        http->get("ntcip/signs/1/objects/dmsMsgTableSource?format=json", nullptr, 10s, false);
    const std::string tag = current ? current->headers()->get("ETag", "") : "";
    // Both figures are the CPU time of the one thread that does the work (the reader threads of
    // the simulators' output and of the serial line are left out).
    // On a thread of its own, as the engine's passes are.
    double baseline = 0;
    std::thread([&] {
        constexpr int rounds = 300;
        const double base_begin = thread_cpu_seconds();
        for (int i = 0; i < rounds; ++i) {
            auto headers = ostra::make_dictionary();
            headers->set("If-None-Match", tag);
            headers->set("Prefer", "wait=5000");
            http->get("ntcip/signs/1/objects/dmsMsgTableSource?format=json", headers, 10s, false);
            http->get("ntcip/signs/1/objects/qortTestMode?format=json", ostra::make_dictionary(),
                      10s, false);
        }
        baseline = (thread_cpu_seconds() - base_begin) / rounds;
    }).join();

    s.options.pass_floor = 0ms;
    const auto before_start = task_ids();
    s.engine =
        zun::make_content_engine(s.client, qx4100::Config_Color_Amber, true, true, s.options);
    s.engine->start();
    if (!s.wait_shown(1)) {
        state.SkipWithError("message not shown");
        return;
    }
    // The engine's main thread: the busiest thread started since (stored pages need no workers).
    std::string engine_tid;
    std::this_thread::sleep_for(100ms);
    for (const auto& id : task_ids())
        if (!before_start.count(id) &&
            (engine_tid.empty() || task_seconds(id) > task_seconds(engine_tid)))
            engine_tid = id;
    auto polls = [&] {
        return s.ntcip.count([](const std::string& l) {
            return l.find("dmsMsgTableSource?format=json inm=\"") != std::string::npos;
        });
    };
    double cpu = 0;
    long passes = 0;
    for (auto _ : state) {
        const long before = polls();
        const double begin = task_seconds(engine_tid);
        std::this_thread::sleep_for(200ms);
        cpu += task_seconds(engine_tid) - begin;
        passes += polls() - before;
    }
    s.engine->stop();
    if (passes == 0 || engine_tid.empty()) {
        state.SkipWithError("no passes");
        return;
    }
    const double per_pass = cpu / static_cast<double>(passes);
    state.counters["pass_cpu_us"] = per_pass * 1e6;
    state.counters["two_gets_cpu_us"] = baseline * 1e6;
    state.counters["x_two_gets"] = per_pass / baseline;
    state.counters["answers_200"] = static_cast<double>(s.ntcip.count([](const std::string& l) {
        return l.find("dmsMsgTableSource?format=json inm=\"") != std::string::npos &&
               l.find("status=200") != std::string::npos;
    }));
}

// The part of a pass the two plain GETs lack: reading the test-mode answer as a record.
void BM_test_mode_parse(benchmark::State& state) {
    const std::string body =
        R"({"binding": [{"id": {"octet": [1, 3, 6, 1, 4, 1, 1206, 3, 4100, 1, 1, 0]}, "i": 0}]})";
    for (auto _ : state) {
        auto stream = std::make_shared<std::istringstream>(body);
        benchmark::DoNotOptimize(
            zun::proto_as<Ntcip::Bindings>("application/json; charset=utf-8", stream));
    }
}

}  // namespace

BENCHMARK(BM_test_mode_parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_message_latency)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_idle_pass_cpu)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
