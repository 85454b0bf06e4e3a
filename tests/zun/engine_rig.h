/*
 * Builds the surroundings for content-engine tests. The rig constructor starts the simulator
 * processes, points a client at the controller's pseudo-terminal URI and copies the simulators'
 * ports into options. A test then calls make() to build the engine from that client and those
 * options. It checks results by waiting on the controller's request lines or on the captured log
 * through the polling helpers. The free helpers produce expected pixel text, count the process's
 * threads and build line predicates.
 */
#pragma once

// The content engine's surroundings for tests: the display-controller simulator on a
// pseudo-terminal with the real client, and the NTCIP and imaging service simulators on free
// loopback ports, with every wait of the engine made short.

#include <ostra/uri.h>
#include <zun/client.h>
#include <zun/content_engine.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/log_capture.h"
#include "fixtures/sim_process.h"
#include "sim_controller.h"

namespace enginetest {

using namespace std::chrono_literals;

// Every wait is cut from its default so that failure pauses and retry back-offs finish within a
// test. body_cap is 1 << 20, that is 1048576.
inline zun::content_engine_options short_options() {
    zun::content_engine_options o;
    o.request_timeout = std::chrono::seconds(2);
    o.failure_pause = 200ms;
    o.idle_sleep = 20ms;
    o.retry_first = 100ms;
    o.retry_max = 400ms;
    o.push_retry_first = 50ms;
    o.push_retry_max = 200ms;
    o.pass_floor = 50ms;
    o.body_cap = 1u << 20;
    return o;
}

// The pixel text (hexadecimal) of a served w x h image with one lit column, in colour code lit.
inline std::string column_pixels(int width, int height, int column, int lit) {
    std::string hex;
    char byte[3];
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; c += 2) {
            // Each byte holds two pixels: the left one shifted three bits up and the right one in
            // the low bits, with 0xC0 always set. Example: width 4, column 1, lit 4 gives C4 then
            // C0, so each row is "C4C0".
            const int left = c == column ? lit : 0;
            const int right = c + 1 == column ? lit : 0;
            std::snprintf(byte, sizeof byte, "%02X", 0xC0 | left << 3 | right);
            hex += byte;
        }
    return hex;
}

// Parses the number after "Threads:" in the Linux process status file. Returns -1 when that line
// never appears.
inline int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
    return -1;
}

// Predicates for the simulator's line searches: starts matches a line prefix, and has matches any
// substring.
inline std::function<bool(const std::string&)> starts(const std::string& prefix) {
    return
        [prefix](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; };
}
inline std::function<bool(const std::string&)> has(const std::string& part) {
    return [part](const std::string& line) { return line.find(part) != std::string::npos; };
}

struct rig {
    fixtures::LogCapture log{20000};
    sim_controller controller;
    fixtures::sim_process ntcip;
    fixtures::sim_process imaging;
    std::shared_ptr<zun::client> client;
    zun::content_engine_options options = short_options();
    std::shared_ptr<zun::content_engine> engine;

    // max_hold_ms is passed to the NTCIP simulator as its --max-hold argument.
    explicit rig(int max_hold_ms = 200)
        : ntcip("tests/sim/ntcip_service.py", {"--max-hold", std::to_string(max_hold_ms)}),
          imaging("tests/sim/imaging_service.py") {
        // The client is built once here, and every engine from make() shares it.
        client = zun::make_client(ostra::make_uri(controller.uri()), 1000, 1, 0ms);
        options.ntcip_port = ntcip.port();
        options.imaging_port = imaging.port();
    }
    // The engine is released first, while the client and the simulator processes it talks to still
    // exist.
    ~rig() { engine.reset(); }

    bool ready() const { return controller.running() && ntcip.running() && imaging.running(); }

    // Keeps the engine in the rig so the destructor can release it. A second call replaces the
    // first engine.
    std::shared_ptr<zun::content_engine> make(
        qx4100::Config_Color color = qx4100::Config_Color_Amber, bool flashing = true,
        bool scrolling = true) {
        engine = zun::make_content_engine(client, color, flashing, scrolling, options);
        return engine;
    }

    // The index of the first controller request with this prefix from line from on, or -1.
    long controller_saw(const std::string& prefix, std::size_t from = 0,
                        std::chrono::milliseconds wait = 5000ms) {
        // "REQ " is added because the simulator prints each good request with it. from skips lines
        // seen earlier.
        return controller.process.wait_for(starts("REQ " + prefix), wait, from);
    }
    // Counts at once, without waiting, from line from onward.
    long controller_count(const std::string& prefix, std::size_t from = 0) {
        return controller.process.count(starts("REQ " + prefix), from);
    }
    // Polls every 10 ms until log.count finds the line or the wait runs out.
    bool logged(const std::string& line, std::chrono::milliseconds wait = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (log.count(line) > 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The same poll, matching log lines by prefix.
    bool logged_starting(const std::string& prefix, std::chrono::milliseconds wait = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (log.count_starting(prefix) > 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

}  // namespace enginetest
