// The worker's status refresh over a real controller client (the simulator on a pseudo-terminal)
// and over a proxy that was never started, read back through the cache.
#include <core/app_config.h>
#include <core/cache.h>
#include <model/status/status.h>
#include <ostra/logger.h>
#include <ostra/uri.h>
#include <service/observers.h>
#include <service/status_refresh.h>
#include <zun/client.h>
#include <zun/client_proxy.h>

#include <catch.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../zun/sim_controller.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// A status document as the sensors observer builds it: output 0 with `interfaces` cluster
// controllers, each with one CAN temperature sensor, and one CAN sensor in the root list.
std::shared_ptr<VpSts::CStatus> sign(int interfaces) {
    // Builds the document by hand rather than through the observer, so each test knows exactly
    // which interfaces and sensors exist.
    auto status = std::make_shared<VpSts::CStatus>();
    auto* output = new VpSts::ImageControllerOutput();
    output->number = 0;
    status->Outputs.Add(output);
    for (int i = 0; i < interfaces; ++i) {
        auto* di = new VpSts::ClusterControllerDisplayInterface();
        // Interface i gets number and address i, so sign(3) holds interfaces 0, 1 and 2.
        di->number = static_cast<std::uint32_t>(i);
        di->Address = static_cast<std::uint16_t>(i);
        auto* sensor = new VpSts::CCANTempSensor();
        sensor->number = 0;
        di->Sensors.Add(sensor);
        output->DisplayInterfaces.Add(di);
    }
    auto* root = new VpSts::CCANLightLuxSensor();
    root->number = 0;
    status->Sensors.Add(root);
    return status;
}

// Collects output 0's display interfaces by index, stopping at the first null entry; it fails the
// test if output 0 is not an image-controller output. An entry of another type appears as null,
// which is why callers REQUIRE each one.
std::vector<VpSts::ClusterControllerDisplayInterface*> interfaces(VpSts::CStatus& status) {
    std::vector<VpSts::ClusterControllerDisplayInterface*> out;
    auto* output = dynamic_cast<VpSts::ImageControllerOutput*>(status.Outputs[0]);
    REQUIRE(output);
    for (std::size_t i = 0; auto* di = output->DisplayInterfaces[i]; ++i)
        out.push_back(dynamic_cast<VpSts::ClusterControllerDisplayInterface*>(di));
    return out;
}

bool output_error(VpSts::CStatus& status) {
    auto* output = dynamic_cast<VpSts::ImageControllerOutput*>(status.Outputs[0]);
    REQUIRE(output);
    return output->ErrorStatus;
}

// Every CAN sensor of the document: the root list's, then each display interface's.
std::vector<VpSts::CCANSensor*> can_sensors(VpSts::CStatus& status) {
    std::vector<VpSts::CCANSensor*> out;
    // Skips any sensor that is not a CCANSensor; the root list is collected first, so index 0 is
    // always the root sensor when comparing before and after.
    auto collect = [&out](VpSts::CSensorList& list) {
        for (std::size_t i = 0; auto* sensor = list[i]; ++i)
            if (auto* can = dynamic_cast<VpSts::CCANSensor*>(sensor)) out.push_back(can);
    };
    collect(status.Sensors);
    for (auto* di : interfaces(status)) collect(di->Sensors);
    return out;
}

// Counts every occurrence of an Error line, repeats included: each item read back carries one time
// per logging, so a line logged twice adds 2. Callers take the count before and after a refresh to
// show exactly one new Error line.
long error_lines() {
    long n = 0;
    for (const auto& item : ostra::find_logger()->read())
        if (item.level == ostra::TraceLevel::Error) n += static_cast<long>(item.times.size());
    return n;
}

// The cache the refreshed document is stored in and read back from, as the worker does.
struct store {
    fixtures::TempDir dir;
    std::shared_ptr<app_config> settings;
    std::shared_ptr<cache> documents;
    // Points all four service files into a fresh temporary directory, so the cache starts empty
    // and no other test's files are read.
    store() {
        service_files files;
        files.settings = dir / "qx4100.conf";
        files.config = dir / "config.xml";
        files.service_definition = dir / "service_definition.pb.bin";
        files.serial_number = dir / "serial#";
        settings = build_app_config(files);
        documents = buildCache(settings, files);
    }
    // Stores and then reads back, so the checks see what a reader of the cache would get rather
    // than the in-memory document.
    std::shared_ptr<VpSts::CStatus> round_trip(const std::shared_ptr<VpSts::CStatus>& status) {
        REQUIRE(documents->set_status(status));
        auto copy = documents->get_status();
        REQUIRE(copy);
        return copy;
    }
};

}  // namespace

// With 16 × 80 = 1280 pixels failed and no test run: 1280 / 3 = 426 remainder 2, so the first two
// interfaces get 426 and the last 428. With one interface it gets all 1280; with none there is
// nothing to check.
TEST_CASE("without an error-status object every display interface reports every pixel failed",
          "[refresh]") {
    fixtures::LogCapture log;
    store s;
    // A proxy that was never started has no client and so no error-status object.
    auto proxy = zun::build_client_proxy(s.settings);
    struct Row {
        int interfaces;
        std::vector<std::uint32_t> counts;
    };
    for (const Row& row : {Row{3, {426, 426, 428}}, Row{1, {1280}}, Row{0, {}}}) {
        CAPTURE(row.interfaces);
        auto status = sign(row.interfaces);
        bool pending = true;
        // pending stays true because no count was read, and "pixel test complete" is never logged.
        REQUIRE(refresh_status(status, *proxy, nullptr, 16, 80, pending));
        CHECK(pending);
        auto copy = s.round_trip(status);
        CHECK(output_error(*copy));
        std::vector<std::uint32_t> counts;
        for (auto* di : interfaces(*copy)) {
            REQUIRE(di);
            CHECK(di->ErrorStatus);
            CHECK_FALSE(di->Blank);
            counts.push_back(di->PixelFailureCount);
        }
        CHECK(counts == row.counts);
    }
    CHECK(log.count("pixel test complete") == 0);
}

// Refused both when Outputs is empty and when output 0 is another output type; the proxy built
// from null settings is never asked anything.
TEST_CASE("a document without an image-controller output is not refreshed", "[refresh]") {
    fixtures::LogCapture log;
    auto proxy = zun::build_client_proxy(nullptr);
    auto status = std::make_shared<VpSts::CStatus>();
    bool pending = false;
    CHECK_FALSE(refresh_status(status, *proxy, nullptr, 16, 80, pending));
    auto other = std::make_shared<VpSts::CStatus>();
    auto* output = new VpSts::CQuessar6Output();
    output->number = 0;
    other->Outputs.Add(output);
    CHECK_FALSE(refresh_status(other, *proxy, nullptr, 16, 80, pending));
}

TEST_CASE("controller error flags set the error and blank states; every refresh counts a sync loss",
          "[refresh]") {
    fixtures::LogCapture log;
    sim_controller controller;
    REQUIRE(controller.running());
    store s;
    auto client = zun::make_client(ostra::make_uri(controller.uri()), 1000, 0, 0ms);
    auto status = sign(3);
    bool pending = false;
    // A new client does not report the restart of a controller it never saw: warm up once.
    REQUIRE(refresh_status(status, *client, nullptr, 16, 80, pending));

    // In this table only 20, 01, 48 and 80 produce Error lines. Row 48 gives one line naming two
    // conditions, and 80 logs a reboot without any error state. The final 00 shows that every
    // state clears again.
    struct Row {
        const char* flags;
        bool error;  // the output's and every display interface's
        bool blank;
        const char* logged;  // the Error line (the log trims trailing blanks), or nullptr
    };
    const Row rows[] = {
        {"00", false, false, nullptr},
        {"02", false, false, nullptr},
        {"10", false, false, nullptr},
        {"12", false, false, nullptr},
        {"20", true, true, "Temperature Error"},
        {"01", true, false, "Memory Error"},
        {"48", true, false, "LED Critical Error Power Error"},
        {"80", false, false, "zun controller reboot detected"},
        {"00", false, false, nullptr},
    };
    // Starting counters taken after the warm-up; each row must then add exactly one to every
    // sensor.
    std::vector<std::int32_t> losses;
    for (auto* sensor : can_sensors(*status)) losses.push_back(sensor->SyncLossCounter);
    REQUIRE(losses.size() == 4);
    for (const Row& row : rows) {
        CAPTURE(row.flags);
        REQUIRE(controller.control(std::string("set flags ") + row.flags));
        // Marking every sensor connected before each refresh shows that the refresh itself clears
        // Connected and counts a loss, even on a clean 00 row.
        for (auto* sensor : can_sensors(*status)) sensor->SetConnected(true);
        const long errors = error_lines();
        const long lines = row.logged ? log.count(ostra::TraceLevel::Error, row.logged) : 0;

        REQUIRE(refresh_status(status, *client, nullptr, 16, 80, pending));
        auto copy = s.round_trip(status);

        CHECK(output_error(*copy) == row.error);
        for (auto* di : interfaces(*copy)) {
            CHECK(di->ErrorStatus == row.error);
            CHECK(di->Blank == row.blank);
            CHECK(di->PixelFailureCount == 0);
        }
        if (row.logged) {
            CHECK(log.count(ostra::TraceLevel::Error, row.logged) == lines + 1);
            CHECK(error_lines() == errors + 1);
        } else {
            CHECK(error_lines() == errors);
        }
        const auto sensors = can_sensors(*copy);
        REQUIRE(sensors.size() == losses.size());
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            CAPTURE(i);
            CHECK_FALSE(sensors[i]->Connected);
            // Pre-increment: row k expects the starting counter plus k + 1.
            CHECK(sensors[i]->SyncLossCounter == ++losses[i]);
        }
    }
}

// The controller reports 37 failed LEDs. Every interface starts at 5, so an interface the refresh
// skips keeps 5 instead of being reset.
TEST_CASE("a pending pixel test gives its count to the first display interface only", "[refresh]") {
    fixtures::LogCapture log;
    sim_controller controller;
    REQUIRE(controller.running());
    REQUIRE(controller.control("set flags 00"));
    REQUIRE(controller.control("set ledfail 37"));
    store s;
    auto client = zun::make_client(ostra::make_uri(controller.uri()), 1000, 0, 0ms);
    auto status = sign(3);
    for (auto* di : interfaces(*status)) di->PixelFailureCount = 5;

    bool pending = true;
    REQUIRE(refresh_status(status, *client, nullptr, 16, 80, pending));
    // The refresh clears pending once the count has been read and written to interface 0.
    CHECK_FALSE(pending);
    auto copy = s.round_trip(status);
    const auto dis = interfaces(*copy);
    REQUIRE(dis.size() == 3);
    CHECK(dis[0]->PixelFailureCount == 37);
    CHECK_FALSE(dis[0]->PixelFailureTimestamp.empty());
    CHECK(dis[1]->PixelFailureCount == 5);
    CHECK(dis[2]->PixelFailureCount == 5);
    CHECK(dis[1]->PixelFailureTimestamp.empty());
    CHECK(log.count(ostra::TraceLevel::Info, "led fail count: 37 cluster: 0") == 1);
    CHECK(log.count(ostra::TraceLevel::Info, "pixel test complete") == 1);

    // Nothing pending: the count is not asked for again and nothing more is logged.
    const auto mark = controller.mark();
    REQUIRE(refresh_status(status, *client, nullptr, 16, 80, pending));
    for (const auto& request : controller.requests_since(mark)) CHECK(request != "!?e");
    CHECK(log.count("pixel test complete") == 1);
}
