// The service object over the controller simulator on a pseudo-terminal, in a temporary directory
// on a free loopback port, with delays of a few milliseconds.
#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <model/config/config.h>
#include <model/status/status.h>
#include <ostra/filesystem.h>
#include <service/core_service.h>
#include <sys/stat.h>

#include <catch.hpp>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../zun/engine_rig.h"
#include "../zun/sim_controller.h"
#include "fixtures/log_capture.h"
#include "fixtures/net.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"

using namespace std::chrono_literals;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends one raw GET and returns the reply up to its first CRLF, such as "HTTP/1.1 200 OK"; a reply
// with no CRLF is returned whole.
std::string status_line(unsigned short port, const std::string& path) {
    const auto reply = fixtures::raw_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return reply.bytes.substr(0, reply.bytes.find("\r\n"));
}

// Builds the service options against the simulator and records what the service reports: parts,
// copied by on_setup on the service's thread and read under `mutex`, and fatal, counted by
// on_fatal.
struct rig {
    fixtures::LogCapture log{20000};
    fixtures::TempDir dir;
    sim_controller controller;
    core_service_options options;
    std::mutex mutex;
    core_service_parts parts;
    int fatal = 0;
    unsigned short port = 0;

    // Everything here must happen before a test builds core_service, which reads the options and
    // the settings record when it starts. The 300 ms time-out and 0 retries make a silent
    // controller show quickly.
    explicit rig(bool enabled) {
        REQUIRE(controller.running());
        options.files.settings = dir / "qx4100.conf";
        options.files.config = dir / "config.xml";
        options.files.service_definition = dir / "service_definition.pb.bin";
        options.files.serial_number = dir / "serial#";
        // Each test gets its own free loopback port, so tests do not collide on the HTTP server.
        port = nettest::free_port(SOCK_STREAM);
        options.listening_ports = "127.0.0.1:" + std::to_string(port);
        options.web_folder = dir.path + "/";
        options.pass_delay = 20ms;
        options.idle_delay = 20ms;
        options.pixel_test_delay = 20ms;
        options.controller_settle = 10ms;
        // Nothing listens there: the engine only retries.
        options.content_engine.ntcip_port = nettest::free_port(SOCK_STREAM);
        options.content_engine.imaging_port = nettest::free_port(SOCK_STREAM);
        options.on_fatal = [this] { ++fatal; };
        // Copied under the mutex because wait_parts reads it from the test thread.
        options.on_setup = [this](const core_service_parts& p) {
            std::lock_guard<std::mutex> lock(mutex);
            parts = p;
        };
        // QX_SOURCE_DIR must be set to find the accepted configuration fixture.
        const char* source = std::getenv("QX_SOURCE_DIR");
        REQUIRE(source);
        std::ofstream(options.files.config)
            << read_file(std::string(source) + "/tests/fixtures/config/accepted.xml");
        auto settings = build_app_config(options.files);
        // Copies the stored record, changes the copy and stores it back, so fields this rig does
        // not set keep their stored values.
        auto config = std::make_shared<qx4100::Config>(*settings->get());
        config->set_enabled(enabled);
        config->set_serial_port(controller.device());
        config->set_baud_rate(115200);
        config->set_timeout_milliseconds(300);
        config->set_retries(0);
        REQUIRE(settings->set(config));
    }

    // Polls up to 500 × 10 ms, about 5 s; a non-null settings pointer marks set-up as finished. It
    // returns a copy, so callers need no lock.
    core_service_parts wait_parts() {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (parts.settings) return parts;
            }
            std::this_thread::sleep_for(10ms);
        }
        // FAIL ends the test; the return only satisfies the compiler.
        FAIL("set-up never finished");
        return {};
    }

    // Changes the settings as the routes do: store, then set the notifier.
    void change_settings(const std::function<void(qx4100::Config&)>& change) {
        // The lambda returns true so the update is kept. The notifier is set only after the store,
        // so the worker reloads the new values.
        auto p = wait_parts();
        REQUIRE(p.settings->update([&change](qx4100::Config& c) {
            change(c);
            return true;
        }) == store_result::stored);
        std::lock_guard<std::mutex> lock(p.settings_notifier->mutex);
        p.settings_notifier->changed = true;
    }

    void set_enabled(bool enabled) {
        change_settings([enabled](qx4100::Config& c) { c.set_enabled(enabled); });
    }

    // Changes the configuration document as the routes do: store, then set the notifier.
    void change_config(const std::function<bool(VpCfg::CConfig&)>& change) {
        auto p = wait_parts();
        // Same order as change_settings: store first, then flag the notifier under its own mutex.
        REQUIRE(p.documents->update_config(change) == store_result::stored);
        std::lock_guard<std::mutex> lock(p.config_notifier->mutex);
        p.config_notifier->changed = true;
    }

    // The first status document in the cache that `accept` takes, or null after the wait.
    std::shared_ptr<VpSts::CStatus> wait_status(const std::function<bool(VpSts::CStatus&)>& accept,
                                                std::chrono::milliseconds limit = 8000ms) {
        // Polls every 20 ms and returns the first accepted document, or null once the limit
        // passes.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto status = wait_parts().documents->get_status();
            if (status && accept(*status)) return status;
            std::this_thread::sleep_for(20ms);
        }
        return nullptr;
    }

    bool logged(ostra::TraceLevel level, const std::string& line,
                std::chrono::milliseconds limit = 8000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (log.count(level, line) > 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Waits until the simulator has seen a request containing each of `wanted`, in any order.
    bool saw(std::vector<std::string> wanted, std::chrono::milliseconds limit = 8000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // Each request taken from the simulator can satisfy at most one wanted entry, because of
        // the break, so saw({"?h"}) twice needs two separate requests. Matching is by substring,
        // so "?v" also matches "!?v"; an empty request after a 200 ms wait matches nothing.
        while (!wanted.empty() && std::chrono::steady_clock::now() < until) {
            const std::string request = controller.next_request(200ms);
            for (auto it = wanted.begin(); it != wanted.end(); ++it) {
                if (!request.empty() && request.find(*it) != std::string::npos) {
                    wanted.erase(it);
                    break;
                }
            }
        }
        // Entries still missing are named as warnings, so a failed check shows what never arrived.
        for (const auto& w : wanted) WARN("not seen: " << w);
        return wanted.empty();
    }
};

// Unlike the refresh tests, it returns an empty list when output 0 is not an image-controller
// output, because wait_status polls documents the worker may not have filled yet.
std::vector<VpSts::ClusterControllerDisplayInterface*> interfaces(VpSts::CStatus& status) {
    std::vector<VpSts::ClusterControllerDisplayInterface*> out;
    if (auto* output = dynamic_cast<VpSts::ImageControllerOutput*>(status.Outputs[0]))
        for (std::size_t i = 0; auto* di = output->DisplayInterfaces[i]; ++i)
            out.push_back(dynamic_cast<VpSts::ClusterControllerDisplayInterface*>(di));
    return out;
}

VpSts::ImageControllerOutput* output_of(VpSts::CStatus& status) {
    return dynamic_cast<VpSts::ImageControllerOutput*>(status.Outputs[0]);
}

// The controller as the status shows it: the output's and every display interface's error
// state, the blank state and the brightness level.
bool shows(VpSts::CStatus& status, bool error, bool blank, float level) {
    auto* output = output_of(status);
    // The level is compared exactly as a float, so the expected values must be the exact levels
    // the worker stores.
    if (!output || output->ErrorStatus != error || output->Dimming.Level != level) return false;
    const auto dis = interfaces(status);
    // Exactly three interfaces, as accepted.xml describes.
    if (dis.size() != 3) return false;
    for (auto* di : dis)
        if (!di || di->ErrorStatus != error || di->Blank != blank) return false;
    return true;
}

// A controller the service has no link to: everything in error, every pixel failed (a 16 x 80
// sign over three display interfaces).
bool absent(VpSts::CStatus& status) {
    // 426 + 426 + 428 = 1280 = 16 × 80: the pixel count split over three interfaces, with the
    // remainder on the last.
    if (!shows(status, true, false, 0.0f)) return false;
    const auto dis = interfaces(status);
    return dis[0]->PixelFailureCount == 426 && dis[1]->PixelFailureCount == 426 &&
           dis[2]->PixelFailureCount == 428;
}

}  // namespace

TEST_CASE(
    "worker started disabled sends nothing; enabling starts the proxy and applies the "
    "configuration",
    "[worker]") {
    rig r(false);
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    r.wait_parts();
    CHECK_FALSE(service->system_control_serving());
    // take_requests waits 300 ms and returns how many requests arrived; 0 means the disabled
    // worker never spoke to the controller.
    CHECK(r.controller.take_requests(300ms) == 0);
    CHECK_FALSE(r.wait_parts().documents->get_status());
    // While disabled, the service's own configuration route answers but the system-control routes
    // return 404.
    CHECK(status_line(r.port, "/qx4100/config") == "HTTP/1.1 200 OK");
    CHECK(status_line(r.port, "/orvanta/syscontrol/1.0/status") == "HTTP/1.1 404 Not Found");

    r.set_enabled(true);
    CHECK(r.saw({"?v", "sb045", "tp0"}));
    CHECK(service->system_control_serving());
    CHECK(status_line(r.port, "/orvanta/syscontrol/1.0/configuration") == "HTTP/1.1 200 OK");
    CHECK(r.log.count(ostra::TraceLevel::Info, "settings changed, reloading") >= 1);
    CHECK(r.log.count_starting("zun controller version: ") >= 1);

    // Status refreshes reach the cache with the product family and the sign's display interfaces.
    std::shared_ptr<VpSts::CStatus> status;
    // Polls for up to 200 × 20 ms, about 4 s, for the first status document.
    for (int i = 0; i < 200 && !status; ++i) {
        status = r.wait_parts().documents->get_status();
        if (!status) std::this_thread::sleep_for(20ms);
    }
    REQUIRE(status);
    std::stringstream text;
    REQUIRE(status->Save(&text) >= 0);
    CHECK(text.str().find("<ProductFamily>QX-4100</ProductFamily>") != std::string::npos);
    CHECK(text.str().find("ClusterControllerType") != std::string::npos);

    // Enabled to enabled restarts the link and sends brightness and pattern again.
    r.controller.take_requests(50ms);
    r.set_enabled(true);
    CHECK(r.saw({"?v", "sb045", "tp0"}));

    // Disabling sends automatic brightness, stops serving and the proxy.
    r.set_enabled(false);
    CHECK(r.saw({"sb000"}));
    // Allows up to 1 s for serving to stop.
    for (int i = 0; i < 100 && service->system_control_serving(); ++i)
        std::this_thread::sleep_for(10ms);
    CHECK_FALSE(service->system_control_serving());
    CHECK(status_line(r.port, "/orvanta/syscontrol/1.0/configuration") == "HTTP/1.1 404 Not Found");
    // Drains the requests that follow disabling, then expects 300 ms of silence.
    r.controller.take_requests(100ms);
    CHECK(r.controller.take_requests(300ms) == 0);

    // Destroying the service must take well under 3 s and call on_fatal no times.
    const auto start = std::chrono::steady_clock::now();
    service.reset();
    CHECK(std::chrono::steady_clock::now() - start < 3s);
    CHECK(r.fatal == 0);
}

TEST_CASE("a server that cannot start fails set-up loudly and builds nothing", "[worker]") {
    fixtures::LogCapture log{20000};
    fixtures::TempDir dir;
    // Listening on port 0 lets the kernel pick a free port; getsockname reads it back, so the
    // service is told to listen on a port already taken.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = nettest::loopback(0);
    REQUIRE(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    REQUIRE(::listen(holder, 1) == 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

    core_service_options options;
    options.files.settings = dir / "qx4100.conf";
    options.files.config = dir / "config.xml";
    options.files.service_definition = dir / "service_definition.pb.bin";
    options.files.serial_number = dir / "serial#";
    options.listening_ports = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::atomic<int> fatal{0};
    options.on_fatal = [&] { ++fatal; };
    {
        core_service service(options);
        CHECK_FALSE(service.wait_ready(5000ms));
    }
    ::close(holder);
    CHECK(fatal == 1);
    CHECK(log.count(ostra::TraceLevel::Error, "failed to start the server") == 1);
    struct stat st;
    // stat fails because the settings file was never created: set-up stops before the settings are
    // built.
    CHECK(::stat(options.files.settings.c_str(), &st) != 0);
}

TEST_CASE("destroying the service does not wait out its long sleeps", "[worker]") {
    rig r(true);
    // Set after rig and before the service is built, so the worker starts with 60 s sleeps.
    r.options.pass_delay = 60s;
    r.options.idle_delay = 60s;
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    CHECK(r.saw({"sb045"}));
    // Gives the worker time to enter its long sleep before the destructor has to wake it.
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    service.reset();
    CHECK(std::chrono::steady_clock::now() - start < 3s);
}

TEST_CASE("a pixel-test configuration reports its count to the first display interface once",
          "[worker]") {
    rig r(true);
    REQUIRE(r.controller.control("set ledfail 181"));
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    CHECK(r.saw({"sb045", "tp0"}));
    // accepted.xml: a 16 x 80 sign with three cluster controllers.
    REQUIRE(r.wait_status([](VpSts::CStatus& s) { return interfaces(s).size() == 3; }));

    r.change_config([](VpCfg::CConfig& config) {
        auto* input = config.Inputs[0];
        REQUIRE(input);
        input->TestPatterns.Enabled = true;
        input->TestPatterns.Pattern = "qs6_st-pixeltest_lod";
        return true;
    });
    // The test pattern is started, then the failure count is asked for.
    CHECK(r.saw({"!tl", "!?e"}));
    auto status = r.wait_status([](VpSts::CStatus& s) {
        const auto dis = interfaces(s);
        return dis.size() == 3 && dis[0] && dis[0]->PixelFailureCount == 181;
    });
    REQUIRE(status);
    // Later passes neither test nor report again.
    CHECK(r.saw({"!?h"}));
    CHECK(r.saw({"!?h"}));
    status = r.wait_parts().documents->get_status();
    REQUIRE(status);
    const auto dis = interfaces(*status);
    REQUIRE(dis.size() == 3);
    CHECK(dis[0]->PixelFailureCount == 181);
    CHECK_FALSE(dis[0]->PixelFailureTimestamp.empty());
    // The other interfaces stay at 0: the count goes only to interface 0.
    CHECK(dis[1]->PixelFailureCount == 0);
    CHECK(dis[2]->PixelFailureCount == 0);
    CHECK(r.log.count(ostra::TraceLevel::Info, "start pixel test") == 1);
    CHECK(r.log.count(ostra::TraceLevel::Info, "led fail count: 181 cluster: 0") == 1);
    CHECK(r.log.count(ostra::TraceLevel::Info, "pixel test complete") == 1);
}

TEST_CASE("a reboot requested while disabled is carried out once enabled", "[worker]") {
    rig r(false);
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    auto parts = r.wait_parts();
    // Requested while disabled: no request reaches the controller within 300 ms, and the request
    // stays pending.
    parts.documents->request_reboot();
    CHECK(r.controller.take_requests(300ms) == 0);
    CHECK(parts.documents->reboot_requested());

    r.set_enabled(true);
    CHECK(r.saw({"!zb"}));
    CHECK(r.logged(ostra::TraceLevel::Info, "service restarted the zun controller"));
    // Allows up to 1 s for the pending request to clear after the restart.
    for (int i = 0; i < 100 && parts.documents->reboot_requested(); ++i)
        std::this_thread::sleep_for(10ms);
    CHECK_FALSE(parts.documents->reboot_requested());
    // Carried out once.
    CHECK(r.saw({"!?h"}));
    CHECK(r.saw({"!?h"}));
    // The restart is logged once even after two later passes.
    CHECK(r.log.count(ostra::TraceLevel::Info, "service restarted the zun controller") == 1);
}

TEST_CASE("enabling again during the slow disabling exchange ends serving with the proxy running",
          "[worker]") {
    rig r(true);
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    CHECK(r.saw({"sb045", "tp0"}));
    REQUIRE(service->system_control_serving());

    // Every answer comes late (within the client's time-out), so the test re-enables while the
    // worker still waits for the automatic-brightness answer.
    REQUIRE(r.controller.control("late 200 100000"));
    r.set_enabled(false);
    CHECK(r.saw({"sb000"}));
    r.set_enabled(true);
    // Answers are prompt again, so the re-enabled link can come up.
    REQUIRE(r.controller.control("late 0 0"));
    // The mark is taken after the late answers are switched off, so the scan below looks only at
    // requests of the new link.
    const auto mark = r.controller.mark();

    CHECK(r.logged(ostra::TraceLevel::Verbose, "enabled"));
    for (int i = 0; i < 300 && !service->system_control_serving(); ++i)
        std::this_thread::sleep_for(10ms);
    CHECK(service->system_control_serving());
    CHECK(status_line(r.port, "/orvanta/syscontrol/1.0/configuration") == "HTTP/1.1 200 OK");
    // Exactly one disabled and one enabled line: the re-enable during the pending exchange was
    // handled once.
    CHECK(r.log.count(ostra::TraceLevel::Verbose, "disabled") == 1);
    CHECK(r.log.count(ostra::TraceLevel::Verbose, "enabled") == 1);
    // The proxy was started again: the new link asks for the version and resends the settings.
    bool version = false;
    // Scans every request since the mark, up to 300 × 10 ms, for the new link's version query.
    for (int i = 0; i < 300 && !version; ++i) {
        for (const auto& request : r.controller.requests_since(mark))
            version = version || request.find("!?v") != std::string::npos;
        if (!version) std::this_thread::sleep_for(10ms);
    }
    CHECK(version);
    CHECK(r.saw({"sb045"}));
}

TEST_CASE("a message of the NTCIP service reaches the controller's pages while the worker runs",
          "[worker]") {
    // The simulated NTCIP service and imaging service run as separate processes; the message is
    // set up before the service starts.
    fixtures::sim_process ntcip("tests/sim/ntcip_service.py", {"--max-hold", "200"});
    fixtures::sim_process imaging("tests/sim/imaging_service.py");
    REQUIRE(ntcip.running());
    REQUIRE(imaging.running());
    // A one-page message in changeable memory (type 3), number 1.
    REQUIRE(ntcip.control(R"(details 3 1 {"page":[{"millisecondsOn":3000,"millisecondsOff":0}]})"));
    REQUIRE(ntcip.control("message 3 1 1234"));

    rig r(true);
    // Short engine options replace the rig's, then the ports are pointed at the two simulators.
    r.options.content_engine = enginetest::short_options();
    r.options.content_engine.ntcip_port = ntcip.port();
    r.options.content_engine.imaging_port = imaging.port();
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    // wait_for returns a negative value when nothing matching appears within 20 s.
    CHECK(r.controller.process.wait_for(enginetest::starts("REQ !kg"), 20000ms) >= 0);
    CHECK(r.controller.process.wait_for(enginetest::starts("REQ !pl"), 20000ms) >= 0);
    // The worker's passes go on meanwhile.
    CHECK(r.saw({"sb045", "!?h"}));
    CHECK(r.wait_status([](VpSts::CStatus& s) { return interfaces(s).size() == 3; }));
}

TEST_CASE(
    "a serial port that names no terminal shows the controller absent while the service answers; "
    "the simulator's terminal brings it back",
    "[worker]") {
    rig r(true);
    const std::string plain = r.dir / "plain-file";
    // The file's content is read back at the end to show the service never wrote to it.
    std::ofstream(plain) << "[0A!?v/00]\n";
    {
        // Changed through a separate settings object before the service starts, so no notifier is
        // needed.
        auto settings = build_app_config(r.options.files);
        REQUIRE(settings->update([&plain](qx4100::Config& c) {
            c.set_serial_port(plain);
            return true;
        }) == store_result::stored);
    }
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));

    // The plain file is already configured; the missing path is set while the service runs,
    // through the notifier.
    for (const std::string& port : {plain, std::string("/dev/qx4100-no-such-port")}) {
        CAPTURE(port);
        if (port != plain)
            r.change_settings([&port](qx4100::Config& c) { c.set_serial_port(port); });
        CHECK(r.logged(ostra::TraceLevel::Error,
                       "display controller not started: serial port " + port + " did not open"));
        // Refreshes made after the refusal.
        std::this_thread::sleep_for(200ms);
        // Waits 200 ms so the checked document comes from refreshes made after the refusal.
        CHECK(r.wait_status(absent));
        // The system-control routes keep serving although the controller link failed to start.
        CHECK(service->system_control_serving());
        CHECK(status_line(r.port, "/qx4100/config") == "HTTP/1.1 200 OK");
        CHECK(status_line(r.port, "/orvanta/syscontrol/1.0/status") == "HTTP/1.1 200 OK");
    }
    // The simulator got no requests while the port pointed elsewhere.
    CHECK(r.controller.take_requests(100ms) == 0);
    CHECK(read_file(plain) == "[0A!?v/00]\n");

    REQUIRE(r.controller.control("set flags 00"));
    // Switching to the simulator's device brings up the link: version, brightness, pattern and
    // status are sent again.
    r.change_settings([&r](qx4100::Config& c) { c.set_serial_port(r.controller.device()); });
    CHECK(r.saw({"?v", "sb045", "tp0", "?h"}));
    CHECK(r.logged(ostra::TraceLevel::Info, "zun controller version: v0334.0026"));
    // A good link shows no error, not blank and level 45.
    CHECK(r.wait_status([](VpSts::CStatus& s) { return shows(s, false, false, 45.0f); }));
    CHECK(r.fatal == 0);
}

TEST_CASE(
    "a silent or garbling controller gives the neutral answers while the HTTP server answers; the "
    "next good answer brings everything back",
    "[worker]") {
    rig r(true);
    // A temperature error: the output and every display interface in error, and blank.
    REQUIRE(r.controller.control("set flags 20"));
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    // With flags 20, a good answer shows the output and every interface in error and blank at
    // level 45.
    auto good = [](VpSts::CStatus& s) { return shows(s, true, true, 45.0f); };
    REQUIRE(r.wait_status(good));

    struct Row {
        const char* quirk;
        bool answered;  // a good reply still comes within the client's time-out (300 ms)
    };
    const Row rows[] = {{"silent", false},
                        {"badcrc", false},
                        {"garbage", true},
                        {"split", true},
                        {"late 150", true}};
    for (const Row& row : rows) {
        CAPTURE(row.quirk);
        // Each quirk is started with a count of 100000.
        REQUIRE(r.controller.control(std::string(row.quirk) + " 100000"));
        // Drains the requests made before the quirk, so the two saw calls count refreshes made
        // under it.
        r.controller.take_requests(0ms);
        // Two refreshes under the quirk.
        CHECK(r.saw({"?h"}));
        CHECK(r.saw({"?h"}));
        if (row.answered) {
            // Only 100 ms: a document matching `good` must already be in the cache.
            CHECK(r.wait_status(good, 100ms));
        } else {
            // Unanswered queries: brightness 0, no error flags.
            CHECK(r.wait_status([](VpSts::CStatus& s) { return shows(s, false, false, 0.0f); }));
        }
        CHECK(status_line(r.port, "/qx4100/config") == "HTTP/1.1 200 OK");
        CHECK(status_line(r.port, "/orvanta/syscontrol/1.0/status") == "HTTP/1.1 200 OK");

        const std::string name = row.quirk;
        // Keeps the word before the first space: "late 150" gives "late 0", and "silent", which
        // has no space, gives "silent 0".
        REQUIRE(r.controller.control(name.substr(0, name.find(' ')) + " 0"));
        CHECK(r.wait_status(good));
    }
    CHECK(r.fatal == 0);
}
