// The status document model against raw libxml2 on the same bytes, measured in the same run:
// reading and writing a large "Sensors" element, loading, saving and copying (as the cache does)
// a whole status document, and the heap a loaded document holds.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <model/status/status.h>
#include <model/xml/xml.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "../tests/model/status/status_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

xmlDocPtr raw_parse(const std::string& text) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// The documents as the model writes them, so that libxml2 reads and writes the same bytes.
const std::string& sensors_text() {
    static const std::string text = [] {
        const std::string generated = status_generator::sensors(20000);
        xmlDocPtr doc = raw_parse(generated);
        VpSts::CSensorList list;
        list.Parse(xmlDocGetRootElement(doc));
        xmlFreeDoc(doc);
        xmlmodel::DocPtr out = xmlmodel::new_document("Sensors", "Status");
        list.Write(xmlmodel::root_of(out.get()));
        return xmlmodel::dump(out.get());
    }();
    return text;
}

const std::string& status_text() {
    static const std::string text = [] {
        const std::string generated = status_generator::status(4, 64, 8, 32, 16);
        VpSts::CStatus status;
        status.Load(generated.data(), static_cast<unsigned>(generated.size()));
        std::stringstream stream;
        status.Save(&stream);
        return stream.str();
    }();
    return text;
}

// Seconds per round of `work`, over enough rounds to last about 0.2 s.
template <class Work>
double seconds_per(Work&& work) {
    work();
    int rounds = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < 0.2) {
        work();
        ++rounds;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return elapsed / rounds;
}

void raw_dump(xmlDocPtr doc) {
    xmlChar* out = nullptr;
    int length = 0;
    xmlDocDumpFormatMemoryEnc(doc, &out, &length, "UTF-8", 1);
    xmlFree(out);
}

// Times the loop of `state` around `work` and reports it against `baseline` seconds.
template <class Work>
void run(benchmark::State& state, double baseline, Work&& work,
         const std::string& text = status_text()) {
    const auto start = Clock::now();
    for (auto _ : state) work();
    const double per = std::chrono::duration<double>(Clock::now() - start).count() /
                       static_cast<double>(state.iterations());
    state.counters["x_raw"] = per / baseline;
    state.counters["kib"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_status_sensor_list_read(benchmark::State& state) {
    const std::string& text = sensors_text();
    const double raw = seconds_per([&] { xmlFreeDoc(raw_parse(text)); });
    // About 8 MB, over the model's 4 MiB document limit: libxml2 parses it and the list reads
    // the tree.
    run(
        state, raw,
        [&] {
            xmlDocPtr doc = raw_parse(text);
            VpSts::CSensorList list;
            list.Parse(xmlDocGetRootElement(doc));
            xmlFreeDoc(doc);
            benchmark::DoNotOptimize(list.size());
        },
        text);
}

void BM_status_sensor_list_write(benchmark::State& state) {
    const std::string& text = sensors_text();
    VpSts::CSensorList list;
    xmlDocPtr parsed = raw_parse(text);
    list.Parse(xmlDocGetRootElement(parsed));
    const double raw = seconds_per([&] { raw_dump(parsed); });
    xmlFreeDoc(parsed);
    run(
        state, raw,
        [&] {
            std::string written;
            {
                xmlmodel::DocPtr doc = xmlmodel::new_document("Sensors", "Status");
                list.Write(xmlmodel::root_of(doc.get()));
                written = xmlmodel::dump(doc.get());
            }
            benchmark::DoNotOptimize(written.data());
        },
        text);
}

void BM_status_load(benchmark::State& state) {
    const std::string& text = status_text();
    const double raw = seconds_per([&] { xmlFreeDoc(raw_parse(text)); });
    run(state, raw, [&] {
        VpSts::CStatus status;
        status.Load(text.data(), static_cast<unsigned>(text.size()));
    });
}

void BM_status_save(benchmark::State& state) {
    const std::string& text = status_text();
    VpSts::CStatus status;
    status.Load(text.data(), static_cast<unsigned>(text.size()));
    xmlDocPtr doc = raw_parse(text);
    const double raw = seconds_per([&] { raw_dump(doc); });
    xmlFreeDoc(doc);
    run(state, raw, [&] {
        std::stringstream stream;
        status.Save(&stream);
        benchmark::DoNotOptimize(stream.tellp());
    });
}

// The cache's copy: save into a string stream, load into a new object; against parse plus dump.
void BM_status_copy(benchmark::State& state) {
    const std::string& text = status_text();
    VpSts::CStatus status;
    status.Load(text.data(), static_cast<unsigned>(text.size()));
    const double raw = seconds_per([&] {
        xmlDocPtr doc = raw_parse(text);
        raw_dump(doc);
        xmlFreeDoc(doc);
    });
    run(state, raw, [&] {
        std::stringstream stream;
        status.Save(&stream);
        const std::string copy = stream.str();
        auto result = std::make_unique<VpSts::CStatus>();
        result->Load(copy.data(), static_cast<unsigned>(copy.size()));
        benchmark::DoNotOptimize(result.get());
    });
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Heap held by a loaded object (its document freed) against libxml2's tree of the same bytes.
void BM_status_memory(benchmark::State& state) {
    const std::string& text = status_text();
    double object = 0;
    double dom = 0;
    for (auto _ : state) {
        const std::size_t before_dom = heap_in_use();
        xmlDocPtr doc = raw_parse(text);
        dom = static_cast<double>(heap_in_use() - before_dom);
        xmlFreeDoc(doc);
        const std::size_t before = heap_in_use();
        auto status = std::make_unique<VpSts::CStatus>();
        status->Load(text.data(), static_cast<unsigned>(text.size()));
        object = static_cast<double>(heap_in_use() - before);
    }
    state.counters["object_kib"] = object / 1024.0;
    state.counters["dom_kib"] = dom / 1024.0;
    state.counters["x_dom"] = object / dom;
}

}  // namespace

BENCHMARK(BM_status_sensor_list_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_status_sensor_list_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_status_load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_status_save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_status_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_status_memory)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
