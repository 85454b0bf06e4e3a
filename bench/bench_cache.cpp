// The document path of the cache (get_config and save_config_to_string of a real document
// through the whole layer chain) against a raw libxml2 parse and formatted dump of the same text;
// and a settings save through the store (atomic: temporary, fsync, rename, folder fsync) against
// writing the same bytes in place with one fsync.
#include <benchmark/benchmark.h>
#include <core/app_config.h>
#include <core/cache.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <model/config/config.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Medians in microseconds, keyed by the label each benchmark passes to record_median. They are
// read by print_ratio only after every benchmark has run, and a label is missing when its
// benchmark recorded no samples.
std::map<std::string, double> medians_us;

// Sorts the samples and takes the upper middle one. With 10, 12, 15, 30 the index is 4 / 2 = 2, so
// 15 is reported, both as this run's counter and under key for the ratios printed at the end.
void record_median(benchmark::State& state, const char* key, std::vector<double>& samples) {
    // With no samples the key stays absent, so print_ratio skips any pair that needs it.
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    state.counters["median_us"] = median;
    medians_us[key] = median;
}

// A scratch directory on the same file system for both sides of a comparison.
struct Scratch {
    std::string path;
    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array. Throwing here
    // ends the benchmark before any store is built on a missing directory.
    Scratch() {
        char name[] = "/tmp/qx_bench_XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("no scratch directory");
        path = name;
    }
    // Removes the directory with everything the store or the in-place writes left in it. A failed
    // removal is only printed.
    ~Scratch() {
        const std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::perror("rm");
    }
};

// The four paths the store and the cache are built over, all inside the scratch directory. Called
// twice for one directory, it gives equal paths both times.
service_files files_in(const Scratch& dir) {
    service_files files;
    files.settings = dir.path + "/qx4100.conf";
    files.config = dir.path + "/config.xml";
    files.service_definition = dir.path + "/service_definition.pb.bin";
    files.serial_number = dir.path + "/serial#";
    return files;
}

// The accepted fixture of the source tree.
std::string accepted_document() {
    // QX_SOURCE_DIR comes from the build. A file that does not open reads as empty, which the
    // check below turns into an error.
    std::ifstream in(QX_SOURCE_DIR "/tests/fixtures/config/accepted.xml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Refuses an empty text rather than timing a parse of nothing.
    if (text.str().empty()) throw std::runtime_error("accepted.xml not found");
    return text.str();
}

// Baseline for the cache: the same text parsed and dumped formatted by libxml2 alone, with parse,
// dump and both frees inside the timed window.
void BM_RawLibxml2(benchmark::State& state) {
    const std::string text = accepted_document();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        // XML_PARSE_NONET keeps the parse off the network, and the two silencing flags keep
        // diagnostics from adding output time to the samples.
        xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        xmlChar* out = nullptr;
        int size = 0;
        // The last argument 1 asks for indented output, so the dump does formatting work like a
        // formatted save.
        xmlDocDumpFormatMemoryEnc(doc, &out, &size, "UTF-8", 1);
        benchmark::DoNotOptimize(size);
        xmlFree(out);
        xmlFreeDoc(doc);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    record_median(state, "libxml2", samples);
}

// The document is parsed once before the loop, so each timed iteration covers only get_config and
// save_config_to_string through the chain.
void BM_CacheGetAndSave(benchmark::State& state) {
    Scratch dir;
    auto store = build_app_config(files_in(dir));
    auto chain = buildCache(store, files_in(dir));
    // A refused document fails the benchmark instead of timing an empty cache.
    if (!chain->parse_config_from_string(accepted_document())) {
        state.SkipWithError("document refused");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto config = chain->get_config();
        const std::string text = chain->save_config_to_string();
        benchmark::DoNotOptimize(config);
        benchmark::DoNotOptimize(text.size());
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    record_median(state, "cache", samples);
}

void BM_SettingsSaveThroughStore(benchmark::State& state) {
    Scratch dir;
    auto store = build_app_config(files_in(dir));
    std::vector<double> samples;
    int rev = 0;
    for (auto _ : state) {
        // Copying the current settings and bumping rev makes every set a change to a new revision.
        // The copy is made before start, so only set is timed.
        auto next = std::make_shared<qx4100::Config>(*store->get());
        next->set_rev(++rev);
        const auto start = Clock::now();
        if (!store->set(next)) state.SkipWithError("set failed");
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    record_median(state, "store", samples);
}

// Baseline for the store: the same settings written into one file with truncation and a single
// fsync, with no temporary, rename or folder fsync. Serialization is inside the timed window here.
void BM_SettingsWriteInPlace(benchmark::State& state) {
    Scratch dir;
    auto store = build_app_config(files_in(dir));
    const std::string path = dir.path + "/in_place.conf";
    std::vector<double> samples;
    int rev = 0;
    for (auto _ : state) {
        auto next = std::make_shared<qx4100::Config>(*store->get());
        next->set_rev(++rev);
        const auto start = Clock::now();
        const std::string bytes = next->SerializeAsString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        // The descriptor is closed outside the failure test, so it is released even when write or
        // fsync failed.
        if (fd >= 0) ::close(fd);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    record_median(state, "in_place", samples);
}

// Real time is used because fsync waits off the CPU, and each benchmark runs at least one second.
BENCHMARK(BM_RawLibxml2)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CacheGetAndSave)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SettingsWriteInPlace)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SettingsSaveThroughStore)->UseRealTime()->MinTime(1.0);

// Prints both medians and ours / base. A missing label or a zero base prints nothing, which avoids
// dividing by zero. A cache at 30 us against libxml2 at 20 us prints ratio 1.50.
void print_ratio(const char* what, const char* ours, const char* base) {
    const auto a = medians_us.find(ours);
    const auto b = medians_us.find(base);
    if (a == medians_us.end() || b == medians_us.end() || b->second <= 0) return;
    std::printf("%s: %s %.1f us, %s %.1f us, ratio %.2f\n", what, ours, a->second, base, b->second,
                a->second / b->second);
}

}  // namespace

// The ratios are printed after RunSpecifiedBenchmarks, once medians_us holds every label.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratio("document get and save", "cache", "libxml2");
    print_ratio("settings save", "store", "in_place");
    return 0;
}
