#pragma once

// A closed-loop HTTP load client: each client thread opens a connection, sends one request,
// reads the reply until the server closes (it closes after every reply), and starts again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench_http {

struct load_result {
    double requests_per_second = 0;
    double p99_us = 0;
    long errors = 0;  // connections refused, replies cut short or not starting with expect
};

// One exchange; false when it failed or the reply does not begin with expect.
inline bool exchange(unsigned short port, const std::string& request, const std::string& expect) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
    std::string reply;
    char buffer[16384];
    while (ok) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        else
            break;
    }
    ::close(fd);
    return ok && reply.compare(0, expect.size(), expect) == 0;
}

// clients threads loop for the given time against port.
inline load_result run_load(unsigned short port, const std::string& request,
                            const std::string& expect, int clients,
                            std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<long> errors{0};
    const auto end = Clock::now() + duration;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            auto& mine = latencies[static_cast<std::size_t>(c)];
            while (Clock::now() < end) {
                const auto start = Clock::now();
                if (!exchange(port, request, expect)) ++errors;
                mine.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    const auto start = Clock::now();
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    load_result result;
    result.errors = errors;
    if (all.empty()) return result;
    std::sort(all.begin(), all.end());
    result.requests_per_second = static_cast<double>(all.size()) / seconds;
    result.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return result;
}

}  // namespace bench_http
