#pragma once

// Runs the display-controller simulator (tests/sim/zun_controller.py) as a child process on the
// master side of a pseudo-terminal, and reads the event lines it prints.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

class sim_controller {
public:
    sim_controller() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const std::string script = source_dir() + "/tests/sim/zun_controller.py";
        // posix_spawn rather than fork: the test process already runs threads.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_sim = in[1];
        from_sim = out[0];
        std::string line;
        if (pid > 0 && read_line(line, std::chrono::milliseconds(10000)) &&
            line.rfind("PTY ", 0) == 0)
            device = line.substr(4);
    }

    ~sim_controller() {
        if (to_sim >= 0) ::close(to_sim);  // end of input ends the simulator
        if (pid > 0) {
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (from_sim >= 0) ::close(from_sim);
    }

    sim_controller(const sim_controller&) = delete;
    sim_controller& operator=(const sim_controller&) = delete;

    bool running() const { return pid > 0 && !device.empty(); }

    // The slave side of the pseudo-terminal as an "rs232" URI text.
    std::string uri(unsigned baud = 115200) const {
        std::string host;
        for (char c : device) host += c == '/' ? std::string("%2f") : std::string(1, c);
        return "rs232://" + host + "?baud=" + std::to_string(baud);
    }

    // Sends one control line and waits for its acknowledgement.
    bool control(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(to_sim, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string got;
            if (!read_line(got, std::chrono::milliseconds(100))) continue;
            if (got == "OK " + line) return true;
            if (got.rfind("ERR", 0) == 0) return false;
            sort(got);
        }
        return false;
    }

    // The command text of the next request the simulator saw (escaped as it prints it), or ""
    // when none comes within the wait.
    std::string next_request(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (requests.empty() && std::chrono::steady_clock::now() < deadline) {
            std::string got;
            if (read_line(got, std::chrono::milliseconds(20))) sort(got);
        }
        if (requests.empty()) return "";
        auto first = requests.front();
        requests.pop_front();
        return first;
    }

    // Takes every request seen so far or within the grace period and returns how many there were.
    int take_requests(std::chrono::milliseconds grace = std::chrono::milliseconds(100)) {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string got;
            if (read_line(got, std::chrono::milliseconds(10))) sort(got);
        }
        const int n = static_cast<int>(requests.size());
        requests.clear();
        return n;
    }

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

    static std::string source_dir() {
        if (const char* dir = std::getenv("QX_SOURCE_DIR")) return dir;
        std::string here = __FILE__;  // .../tests/zun/sim_controller.h
        for (int i = 0; i < 3; ++i) here = here.substr(0, here.rfind('/'));
        return here;
    }

private:
    bool read_line(std::string& line, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto end = buffer.find('\n');
            if (end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || from_sim < 0) return false;
            pollfd p{from_sim, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            const auto n = ::read(from_sim, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void sort(const std::string& line) {
        if (line.rfind("REQ ", 0) == 0)
            requests.push_back(line.substr(4));
        else if (line.rfind("BADCRC ", 0) == 0)
            requests.push_back("BADCRC " + line.substr(7));
    }

    pid_t pid = -1;
    int to_sim = -1;
    int from_sim = -1;
    std::string device;
    std::string buffer;
    std::deque<std::string> requests;
};
