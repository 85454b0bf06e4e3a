// The worker's status refresh of a document with three display interfaces (the
// refresh itself with its status writer, set_status, one get_status through the
// whole cache chain) against a raw libxml2 formatted dump and parse of the same
// document, in the same run. The controller answers in-process at once, so only
// the document work is measured.
#include <benchmark/benchmark.h>
#include <core/app_config.h>
#include <core/cache.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <model/config/config.h>
#include <model/status/status.h>
#include <service/observers.h>
#include <service/status_refresh.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../tests/service/recording_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// A controller that reports no errors.
class quiet_controller : public recording_client {
public:
  std::shared_ptr<zun::error_status> query_error_status() override {
    return std::make_shared<zun::error_status>();
  }
};

struct fixture {
  std::string dir;
  std::shared_ptr<app_config> settings;
  std::shared_ptr<cache> documents;
  std::shared_ptr<VpSts::CStatus> status = std::make_shared<VpSts::CStatus>();
  brightness_observer brightness;
  quiet_controller controller;
  std::string text;

  fixture() {
    char name[] = "/tmp/qx_bench_XXXXXX";
    dir = ::mkdtemp(name);
    service_files files;
    files.settings = dir + "/qx4100.conf";
    files.config = dir + "/config.xml";
    files.service_definition = dir + "/service_definition.pb.bin";
    files.serial_number = dir + "/serial#";
    std::ifstream in(std::string(QX_SOURCE_DIR) +
                     "/tests/fixtures/config/accepted.xml");
    std::stringstream xml;
    xml << in.rdbuf();
    std::ofstream(files.config) << xml.str();
    settings = build_app_config(files);
    documents = buildCache(settings, files);
    // The worker's document: three cluster controllers with their sensors,
    // built as the sensors observer builds them.
    sensors_observer observer(status);
    observer.handle(documents->get_config());
    brightness.handle(documents->get_config());
    refresh();
    std::stringstream out;
    status->Save(&out);
    text = out.str();
  }
  void refresh() {
    bool pending = false;
    refresh_status(status, controller, &brightness, 16, 80, pending);
    documents->set_status(status);
    auto copy = documents->get_status();
    benchmark::DoNotOptimize(copy);
  }
  ~fixture() {
    documents.reset();
    settings.reset();
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
    }
  }
};

fixture &shared() {
  static fixture f;
  return f;
}

template <class Work> double seconds_per(Work &&work) {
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

void raw_round(const std::string &text) {
  xmlDocPtr doc = xmlReadMemory(
      text.data(), static_cast<int>(text.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlChar *out = nullptr;
  int length = 0;
  xmlDocDumpFormatMemoryEnc(doc, &out, &length, "UTF-8", 1);
  xmlFree(out);
  xmlFreeDoc(doc);
}

void BM_status_refresh(benchmark::State &state) {
  auto &f = shared();
  for (auto _ : state)
    f.refresh();
  // Alternating short rounds, the best of each: a burst of load on the shared
  // machine then spoils single rounds, not the ratio.
  double raw = 1e9, ours = 1e9;
  for (int round = 0; round < 5; ++round) {
    raw = std::min(raw, seconds_per([&] { raw_round(f.text); }));
    ours = std::min(ours, seconds_per([&] { f.refresh(); }));
  }
  state.counters["raw_us"] = raw * 1e6;
  state.counters["x_raw"] = ours / raw;
  state.counters["doc_bytes"] = static_cast<double>(f.text.size());
}
BENCHMARK(BM_status_refresh)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
