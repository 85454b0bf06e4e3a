#pragma once

// The display-controller simulator (tests/sim/zun_controller.py) on the master side of a
// pseudo-terminal, with the request lines it prints.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/sim_process.h"

class sim_controller {
public:
    sim_controller() : process("tests/sim/zun_controller.py") {}

    bool running() const { return process.running(); }

    // The slave side of the pseudo-terminal, as a device path.
    const std::string& device() const { return process.first_value(); }

    // The slave side of the pseudo-terminal as an "rs232" URI text.
    std::string uri(unsigned baud = 115200) const {
        std::string host;
        for (char c : device()) host += c == '/' ? std::string("%2f") : std::string(1, c);
        return "rs232://" + host + "?baud=" + std::to_string(baud);
    }

    // Sends one control line and waits for its acknowledgement.
    bool control(const std::string& line) { return process.control(line); }

    // The controller's state as the JSON text of its "STATE" line; "" when none came.
    std::string state() {
        std::string json;
        process.control("state", &json, "STATE ");
        return json;
    }

    // The command text of the next request the simulator saw (escaped as it prints it), or ""
    // when none comes within the wait.
    std::string next_request(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        const long at = process.wait_for(is_request, wait, cursor);
        if (at < 0) return "";
        cursor = static_cast<std::size_t>(at) + 1;
        return text_of(process.since(static_cast<std::size_t>(at)).front().text);
    }

    // Takes every request seen so far or within the grace period and returns how many there were.
    int take_requests(std::chrono::milliseconds grace = std::chrono::milliseconds(100)) {
        std::this_thread::sleep_for(grace);
        const auto lines = process.since(cursor);
        int n = 0;
        for (const auto& line : lines) n += is_request(line.text) ? 1 : 0;
        cursor += lines.size();
        return n;
    }

    // Every request text from line index from on.
    std::vector<std::string> requests_since(std::size_t from) const {
        std::vector<std::string> out;
        for (const auto& line : process.since(from))
            if (is_request(line.text)) out.push_back(text_of(line.text));
        return out;
    }
    std::size_t mark() const { return process.size(); }

    // Escapes bytes the way the simulator prints them.
    static std::string escape(const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
        return out;
    }

    static std::string source_dir() { return fixtures::sim_process::source_dir(); }

    fixtures::sim_process process;

private:
    static bool is_request(const std::string& line) {
        return line.compare(0, 4, "REQ ") == 0 || line.compare(0, 7, "BADCRC ") == 0;
    }
    static std::string text_of(const std::string& line) {
        return line.compare(0, 4, "REQ ") == 0 ? line.substr(4) : line;
    }

    std::size_t cursor = 0;
};
