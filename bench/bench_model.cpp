// Loading, saving and copying configuration documents, each against raw libxml2 on the same
// bytes in the same run; heap held by a loaded object against libxml2's tree; list scaling.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "../tests/model/doc_gen.h"
#include "model/config/base.h"
#include "model/config/compositor.h"
#include "model/config/config.h"
#include "model/config/display_interface.h"
#include "model/config/sensor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kNoSerialNumber[] = "/nonexistent/qx-bench/serial#";

// Document 0: the whole configuration; 1: 40,000 addresses as a document of its own.
const std::string& document(int which) {
    // Function-local statics: both documents are generated on the first call, whichever one is
    // asked for, and then shared by every benchmark. Each benchmark makes that call before its
    // timed loop, so generation is never timed.
    static const std::string root = docgen::full_config();
    static const std::string addresses = docgen::address_list(40000);
    return which == 0 ? root : addresses;
}

// Index 0 builds a CConfig and any other index builds a CAddressList. Both come back through the
// base class, so callers handle either document the same way.
std::unique_ptr<VpCfg::CBaseConfig> fresh(int which) {
    if (which == 0) return std::make_unique<VpCfg::CConfig>(kNoSerialNumber);
    return std::make_unique<VpCfg::CAddressList>();
}

int load(VpCfg::CBaseConfig& object, int which, const std::string& text) {
    const unsigned size = static_cast<unsigned>(text.size());
    // For document 0, Load is called through CConfig rather than the base. The cast assumes the
    // object came from fresh(0). Callers treat a nonzero result as failure.
    if (which == 0) return static_cast<VpCfg::CConfig&>(object).Load(text.data(), size);
    return object.Load(text.data(), size);
}

// Seconds per call of `f`, over at least 50 ms.
double seconds_per_call(const std::function<void()>& f) {
    long calls = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> spent{};
    // The do-while always makes at least one call. A single 200 ms call stops the loop at once and
    // returns 0.2 s.
    do {
        f();
        ++calls;
        spent = Clock::now() - start;
    } while (spent.count() < 0.05);
    return spent.count() / static_cast<double>(calls);
}

// t(model) / t(baseline): the best of five interleaved rounds each, so that a busy machine
// slows both sides alike.
double ratio(const std::function<void()>& model, const std::function<void()>& baseline) {
    // The 1e30 starting values are replaced in the first round. Taking the minimum discards rounds
    // slowed by other load.
    double best_model = 1e30, best_baseline = 1e30;
    for (int round = 0; round < 5; ++round) {
        best_model = std::min(best_model, seconds_per_call(model));
        best_baseline = std::min(best_baseline, seconds_per_call(baseline));
    }
    // A result above 1 means the model is slower. For example, best times of 2 ms and 0.5 ms give
    // 4.
    return best_model / best_baseline;
}

xmlDocPtr raw_parse(const std::string& text) {
    // XML_PARSE_NONET stops libxml2 from fetching anything over the network while parsing.
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                         XML_PARSE_NONET);
}

std::string raw_dump(xmlDocPtr doc) {
    xmlChar* memory = nullptr;
    int size = 0;
    // Writes an indented UTF-8 dump into a buffer that libxml2 allocates. The buffer is copied
    // into the string and then released with xmlFree.
    xmlDocDumpFormatMemoryEnc(doc, &memory, &size, "UTF-8", 1);
    std::string out(reinterpret_cast<char*>(memory), static_cast<std::size_t>(size));
    xmlFree(memory);
    return out;
}

void finish(benchmark::State& state, const std::function<void()>& model,
            const std::function<void()>& raw) {
    // This runs after the state loop, so the comparison rounds are not part of the reported
    // iteration time. The "bytes" counter reads range(0) again, so it matches the document that
    // was measured.
    state.counters["x_raw"] = ratio(model, raw);
    state.counters["bytes"] =
        static_cast<double>(document(static_cast<int>(state.range(0))).size());
}

void BM_config_load(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = document(which);
    auto model = [&] {
        auto object = fresh(which);
        // The lambda is also run by finish's rounds, so a failed load reports an error there too.
        if (load(*object, which, text) != 0) state.SkipWithError("load failed");
    };
    for (auto _ : state) model();
    finish(state, model, [&] { xmlFreeDoc(raw_parse(text)); });
}

void BM_config_save(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = document(which);
    auto object = fresh(which);
    load(*object, which, text);
    auto model = [&] {
        char* data = nullptr;
        unsigned length = 0;
        // Save hands back a buffer allocated with new[], and each call frees it.
        object->Save(&data, &length);
        delete[] data;
    };
    for (auto _ : state) model();
    // The libxml2 tree is parsed once outside the timed code and freed only after finish, because
    // the baseline lambda uses it.
    xmlDocPtr doc = raw_parse(text);
    finish(state, model, [&] { benchmark::DoNotOptimize(raw_dump(doc)); });
    xmlFreeDoc(doc);
}

// The cache's copy: text of one object loaded into a fresh one.
void BM_config_copy(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = document(which);
    auto object = fresh(which);
    load(*object, which, text);
    auto model = [&] {
        std::string copy;
        object->SerializeToString(copy);
        auto other = fresh(which);
        load(*other, which, copy);
    };
    for (auto _ : state) model();
    // The baseline mirrors the copy: parse, dump, then parse the dump.
    finish(state, model, [&] {
        xmlDocPtr doc = raw_parse(text);
        const std::string copy = raw_dump(doc);
        xmlFreeDoc(doc);
        xmlFreeDoc(raw_parse(copy));
    });
}

// Returns the bytes glibc's mallinfo2 reports as allocated. The difference across a step gives the
// heap that step still holds.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_config_memory(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = document(which);
    double object_bytes = 0, dom_bytes = 0, growth = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        auto object = fresh(which);
        load(*object, which, text);
        // The object is still alive here, so the difference counts everything it keeps after
        // loading.
        object_bytes = static_cast<double>(heap_in_use() - before);
        const std::size_t before_dom = heap_in_use();
        xmlDocPtr doc = raw_parse(text);
        dom_bytes = static_cast<double>(heap_in_use() - before_dom);
        xmlFreeDoc(doc);
    }
    {
        // The warm-up load runs outside the growth loop so that allocations made only once are not
        // counted as growth.
        auto warm = fresh(which);
        load(*warm, which, text);
    }
    const std::size_t start = heap_in_use();
    for (int i = 0; i < 1000; ++i) {
        auto object = fresh(which);
        load(*object, which, text);
    }
    // The difference is taken in double, so a heap that shrinks shows as negative growth.
    growth = static_cast<double>(heap_in_use()) - static_cast<double>(start);
    state.counters["object_kib"] = object_bytes / 1024;
    state.counters["dom_kib"] = dom_bytes / 1024;
    state.counters["x_dom"] = object_bytes / dom_bytes;
    state.counters["growth_kib"] = growth / 1024;
}

void BM_list_scaling(benchmark::State& state) {
    // The two lists differ tenfold in length. Dividing the time ratio by 10 therefore gives 1 for
    // linear cost: for example, 12 ms against 1 ms gives 1.2.
    const std::string small = docgen::compositor_list(4000), large = docgen::compositor_list(40000);
    auto read = [](const std::string& text) {
        VpCfg::CCompositorList list;
        list.Load(text.data(), static_cast<unsigned>(text.size()));
    };
    for (auto _ : state) read(large);
    state.counters["x_linear"] = ratio([&] { read(large); }, [&] { read(small); }) / 10;
}

// 20,000 sensors, a quarter of them sixteen-input boards with points, against libxml2's parse.
void BM_sensor_list_load(benchmark::State& state) {
    // The document is built once, outside both the timed loop and the comparison rounds.
    const std::string text = docgen::sensor_list(20000);
    auto model = [&] {
        VpCfg::CSensorList list;
        if (list.Load(text.data(), static_cast<unsigned>(text.size())) != 0)
            state.SkipWithError("load failed");
    };
    for (auto _ : state) model();
    state.counters["x_raw"] = ratio(model, [&] { xmlFreeDoc(raw_parse(text)); });
    state.counters["bytes"] = static_cast<double>(text.size());
}

// A control board's unbounded input list: 20,000 points against 2,000.
void BM_point_scaling(benchmark::State& state) {
    const std::string small = docgen::control_board(2000), large = docgen::control_board(20000);
    auto read = [](const std::string& text) {
        VpCfg::CDisplayInterfaceList list;
        list.Load(text.data(), static_cast<unsigned>(text.size()));
    };
    for (auto _ : state) read(large);
    // The same tenfold size gap applies here, so 1 means the point list loads in linear time.
    state.counters["x_linear"] = ratio([&] { read(large); }, [&] { read(small); }) / 10;
}

// Arguments 0 and 1 arrive as range(0) and select the document through document() and fresh().
BENCHMARK(BM_config_load)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_config_save)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_config_copy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// A fixed three iterations, because each one loads and parses a whole document and only the last
// measurement is reported.
BENCHMARK(BM_config_memory)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_scaling)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sensor_list_load)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_point_scaling)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
