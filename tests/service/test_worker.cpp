// The service object over the controller simulator on a pseudo-terminal, in a temporary directory
// on a free loopback port, with delays of a few milliseconds.
#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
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

std::string status_line(unsigned short port, const std::string& path) {
    const auto reply = fixtures::raw_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return reply.bytes.substr(0, reply.bytes.find("\r\n"));
}

struct rig {
    fixtures::LogCapture log;
    fixtures::TempDir dir;
    sim_controller controller;
    core_service_options options;
    std::mutex mutex;
    core_service_parts parts;
    int fatal = 0;
    unsigned short port = 0;

    explicit rig(bool enabled) {
        REQUIRE(controller.running());
        options.files.settings = dir / "qx4100.conf";
        options.files.config = dir / "config.xml";
        options.files.service_definition = dir / "service_definition.pb.bin";
        options.files.serial_number = dir / "serial#";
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
        options.on_setup = [this](const core_service_parts& p) {
            std::lock_guard<std::mutex> lock(mutex);
            parts = p;
        };
        const char* source = std::getenv("QX_SOURCE_DIR");
        REQUIRE(source);
        std::ofstream(options.files.config)
            << read_file(std::string(source) + "/tests/fixtures/config/accepted.xml");
        auto settings = build_app_config(options.files);
        auto config = std::make_shared<qx4100::Config>(*settings->get());
        config->set_enabled(enabled);
        config->set_serial_port(controller.device());
        config->set_baud_rate(115200);
        config->set_timeout_milliseconds(300);
        config->set_retries(0);
        REQUIRE(settings->set(config));
    }

    core_service_parts wait_parts() {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (parts.settings) return parts;
            }
            std::this_thread::sleep_for(10ms);
        }
        FAIL("set-up never finished");
        return {};
    }

    void set_enabled(bool enabled) {
        auto p = wait_parts();
        REQUIRE(p.settings->update([enabled](qx4100::Config& c) {
            c.set_enabled(enabled);
            return true;
        }) == store_result::stored);
        std::lock_guard<std::mutex> lock(p.settings_notifier->mutex);
        p.settings_notifier->changed = true;
    }

    // Waits until the simulator has seen a request containing each of `wanted`, in any order.
    bool saw(std::vector<std::string> wanted, std::chrono::milliseconds limit = 8000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!wanted.empty() && std::chrono::steady_clock::now() < until) {
            const std::string request = controller.next_request(200ms);
            for (auto it = wanted.begin(); it != wanted.end(); ++it) {
                if (!request.empty() && request.find(*it) != std::string::npos) {
                    wanted.erase(it);
                    break;
                }
            }
        }
        for (const auto& w : wanted) WARN("not seen: " << w);
        return wanted.empty();
    }
};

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
    CHECK(r.controller.take_requests(300ms) == 0);
    CHECK_FALSE(r.wait_parts().documents->get_status());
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
    for (int i = 0; i < 100 && service->system_control_serving(); ++i)
        std::this_thread::sleep_for(10ms);
    CHECK_FALSE(service->system_control_serving());
    CHECK(status_line(r.port, "/orvanta/syscontrol/1.0/configuration") == "HTTP/1.1 404 Not Found");
    r.controller.take_requests(100ms);
    CHECK(r.controller.take_requests(300ms) == 0);

    const auto start = std::chrono::steady_clock::now();
    service.reset();
    CHECK(std::chrono::steady_clock::now() - start < 3s);
    CHECK(r.fatal == 0);
}

TEST_CASE("a server that cannot start fails set-up loudly and builds nothing", "[worker]") {
    fixtures::LogCapture log;
    fixtures::TempDir dir;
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
    CHECK(::stat(options.files.settings.c_str(), &st) != 0);
}

TEST_CASE("destroying the service does not wait out its long sleeps", "[worker]") {
    rig r(true);
    r.options.pass_delay = 60s;
    r.options.idle_delay = 60s;
    auto service = std::make_unique<core_service>(r.options);
    REQUIRE(service->wait_ready(5000ms));
    CHECK(r.saw({"sb045"}));
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    service.reset();
    CHECK(std::chrono::steady_clock::now() - start < 3s);
}
