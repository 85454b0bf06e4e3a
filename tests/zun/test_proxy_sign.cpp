#include <zun/client_proxy.h>

#include <catch.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine_rig.h"
#include "memory_config.h"

using namespace enginetest;

namespace {

const std::string two_pages = R"({"page":[{"millisecondsOn":3000},{"millisecondsOn":2000}]})";

bool engine_frame(const std::string& line) {
    for (const char* prefix : {"REQ !cd", "REQ !kg", "REQ !ps", "REQ !pl", "REQ !pd"})
        if (line.compare(0, std::string(prefix).size(), prefix) == 0) return true;
    return false;
}

}  // namespace

TEST_CASE(
    "the sign end to end: messages reach the controller through restarts, port changes "
    "and test patterns",
    "[proxy][e2e]") {
    rig r;  // the first controller, both services, the log
    REQUIRE(r.ready());
    r.client.reset();  // the proxy makes its own; two on one line would share the replies
    sim_controller other;
    REQUIRE(other.running());
    REQUIRE(r.ntcip.control("details 3 5 " + two_pages));
    REQUIRE(r.ntcip.control("details 3 6 " + two_pages));
    REQUIRE(r.ntcip.control(R"(details 3 7 {"contains":{"scroll":true},"page":[{}]})"));
    REQUIRE(r.imaging.control("page ntcip://sign/1/changeable/6/page/1 24 8 row:2"));
    REQUIRE(r.imaging.control("page ntcip://sign/1/changeable/6/page/2 24 8 full"));
    REQUIRE(r.ntcip.control("message 3 5"));
    const int threads = thread_count();

    qx4100::Config config;
    config.set_enabled(true);
    config.set_serial_port(r.controller.device());  // "/dev/pts/N": escaped into the URI
    config.set_baud_rate(115200);
    config.set_timeout_milliseconds(500);
    config.set_retries(1);
    config.set_monochrome_color(qx4100::Config_Color_Amber);
    config.set_allow_flashing(false);
    config.set_allow_scrolling(true);
    auto settings = std::make_shared<memory_config>(config);
    zun::client_proxy_options options;
    options.controller_settle = 0ms;
    options.engine = r.options;
    auto proxy = zun::build_client_proxy(settings, options);

    // 1. The current message's pages are stored and played; the MULTI tags were announced.
    proxy->start();
    REQUIRE(r.controller_saw("!pl*") >= 0);
    auto state = r.controller.state();
    CHECK(state.find("\"1\":{\"width\":24,\"height\":8,\"pixels\":\"" + column_pixels(24, 8, 0, 3) +
                     "\"}") != std::string::npos);
    CHECK(state.find("\"2\":{\"width\":24,\"height\":8,\"pixels\":\"" + column_pixels(24, 8, 1, 3) +
                     "\"}") != std::string::npos);
    CHECK(state.find("\"pages\":{\"1\":[[2,2000],[1,2992]]},\"shown\":[1]") != std::string::npos);
    CHECK(r.ntcip.wait_for(starts("PUT FB02AA55"), 2000ms) >= 0);

    // 2. A new message arrives within one hold.
    auto mark = r.controller.mark();
    REQUIRE(r.ntcip.control("message 3 6"));
    CHECK(r.controller_saw("!pl*", mark, 1000ms) >= 0);
    state = r.controller.state();
    CHECK(state.find("\"2\":{\"width\":24,\"height\":8,\"pixels\":\"" + std::string(96 * 2, 'D') +
                     "\"}") == std::string::npos);  // page 2 is all lit: 0xDB bytes
    CHECK(state.find("DBDBDBDB") != std::string::npos);

    // 3. The service worker's commands interleave with a live stream, frame by frame.
    REQUIRE(r.imaging.control("live auto 30"));
    REQUIRE(r.ntcip.control("message 3 7"));
    REQUIRE(r.controller_saw("!pd010") >= 0);
    CHECK(proxy->set_brightness(42));
    CHECK(proxy->set_auto_brightness());
    CHECK(proxy->query_error_status() != nullptr);
    CHECK(r.controller_saw("!sb042") >= 0);
    CHECK(r.controller_saw("!sb000") >= 0);
    CHECK(r.controller.process.count(starts("BADCRC")) == 0);
    CHECK(r.controller.process.count(starts("IGNORED")) == 0);

    // 4. No engine frame reaches the controller while its own pattern is shown.
    CHECK(proxy->set_test_pattern(3));
    mark = r.controller.mark();
    std::this_thread::sleep_for(300ms);
    CHECK(r.controller.process.count(engine_frame, mark) == 0);
    CHECK(proxy->set_test_pattern(0));
    CHECK(r.controller_saw("!pd010", mark) >= 0);

    // 5. After a controller restart the stored pages are sent again.
    REQUIRE(r.ntcip.control("message 3 5"));
    REQUIRE(r.controller_saw("!pl*", mark) >= 0);
    REQUIRE(r.controller.control("restart"));
    mark = r.controller.mark();
    proxy->query_error_status();
    proxy->query_error_status();
    CHECK(r.controller_saw("!pl*", mark, 3000ms) >= 0);
    CHECK(r.controller.state().find("\"pages\":{\"1\":[[2,2000],[1,2992]]}") != std::string::npos);

    // 6. A port change moves everything to the other controller.
    settings->change([&](qx4100::Config& c) { c.set_serial_port(other.device()); });
    proxy->start();
    CHECK(other.process.wait_for(starts("REQ !pl*"), 3000ms) >= 0);
    mark = r.controller.mark();

    // 7. A missing device: operations fail fast; back to a working one, they work.
    settings->change([&](qx4100::Config& c) { c.set_serial_port("/dev/qx-missing"); });
    proxy->start();
    auto begin = std::chrono::steady_clock::now();
    CHECK(proxy->query_version() == "");
    CHECK(std::chrono::steady_clock::now() - begin < 2s);
    settings->change([&](qx4100::Config& c) { c.set_serial_port(other.device()); });
    proxy->start();
    CHECK(proxy->query_version() == "v0334.0026");

    // 8. A restart while a pattern is shown keeps the engine stopped.
    CHECK(proxy->set_test_pattern(3));
    proxy->start();
    const auto other_mark = other.mark();
    std::this_thread::sleep_for(300ms);
    CHECK(other.process.count(engine_frame, other_mark) == 0);

    // 9. Stopped, every thread ends and no controller hears another word.
    proxy->stop();
    const auto end_first = r.controller.mark();
    const auto end_other = other.mark();
    std::this_thread::sleep_for(200ms);
    CHECK(r.controller.process.count(starts("REQ "), mark) == 0);
    CHECK(other.process.count(starts("REQ "), end_other) == 0);
    CHECK(r.controller.process.count(starts("REQ "), end_first) == 0);
    // Our threads are gone. The C library's asynchronous I/O helpers of a closed serial line may
    // still sit in a read that nothing will answer (one for each of the two controllers).
    for (int i = 0; i < 150 && thread_count() > threads; ++i) std::this_thread::sleep_for(10ms);
    CHECK(thread_count() <= threads + 2);
    CHECK(settings->writes == 0);
}
