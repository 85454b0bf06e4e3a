// Requests per second and p99 latency of the asset route and of a JSON record reply, each against
// a plain civetweb handler that writes the same bytes, in the same process and run, under the
// service's server options (three request threads, one reply per connection), with 1 and 3
// concurrent closed-loop clients.
#include <CivetServer.h>
#include <routes/assets.h>
#include <routes/http_context.h>
#include <service.pb.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "http_load.h"

namespace {

// Writes the bytes it was given, in one piece.
class plain_handler : public CivetHandler {
public:
    // The whole reply captured from the route, status line and headers included, so the handler
    // sends byte for byte what the route sent.
    std::string bytes;
    bool handleGet(CivetServer*, mg_connection* conn) override {
        // The bytes go out raw with nothing added, so the plain side costs only one write of the
        // captured reply.
        mg_write(conn, bytes.data(), bytes.size());
        return true;
    }
};

// Serializes the record through the service's own reply path on every request, so serialization
// time is part of what is measured.
class json_route : public CivetHandler {
public:
    std::shared_ptr<const google::protobuf::Message> record;
    bool handleGet(CivetServer*, mg_connection* conn) override {
        buildHttpContext(conn)->write_json_reply(record);
        return true;
    }
};

// Sends one GET on a fresh connection and reads until the server closes, which it does after each
// reply under these options. A failed connect or send gives an empty string.
std::string whole_reply(unsigned short port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
        char buffer[16384];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    }
    ::close(fd);
    return reply;
}

// An odd count, so each side's median is one real round.
constexpr int rounds = 9;

// Throughput comes from the round with the median rate, and p99 is the median of all rounds' p99
// values, so the two may come from different rounds. With 9 rounds both are at index 4. Errors are
// summed over every round.
bench_http::load_result median(std::vector<bench_http::load_result> results) {
    std::sort(results.begin(), results.end(), [](const auto& x, const auto& y) {
        return x.requests_per_second < y.requests_per_second;
    });
    auto middle = results[results.size() / 2];
    std::vector<double> p99s;
    for (const auto& r : results) p99s.push_back(r.p99_us);
    std::sort(p99s.begin(), p99s.end());
    middle.p99_us = p99s[p99s.size() / 2];
    for (const auto& r : results) middle.errors += r.errors;
    return middle;
}

void compare(const char* what, unsigned short port, const std::string& ours,
             const std::string& plain, std::chrono::milliseconds duration) {
    const std::string expect = "HTTP/1.1 200 OK\r\n";
    // Each client count is measured separately, with fresh rounds for both sides.
    for (const int clients : {1, 3}) {
        // Short rounds alternating between the two, each side's median round: load from other
        // programs on the machine then hits both alike.
        std::vector<bench_http::load_result> xs, ys;
        for (int round = 0; round < rounds; ++round) {
            xs.push_back(bench_http::run_load(port, ours, expect, clients, duration));
            ys.push_back(bench_http::run_load(port, plain, expect, clients, duration));
        }
        // A throughput ratio above 1 means the route served more requests. The p99 ratio is plain
        // over route, so above 1 also favours the route. A route p99 of 800 us against a plain p99
        // of 400 us prints 0.50.
        const auto a = median(xs), b = median(ys);
        std::printf(
            "%s, %d client(s): route %.0f req/s p99 %.0f us, plain %.0f req/s p99 %.0f us, "
            "errors %ld/%ld, throughput ratio %.2f, p99 ratio %.2f\n",
            what, clients, a.requests_per_second, a.p99_us, b.requests_per_second, b.p99_us,
            a.errors, b.errors, a.requests_per_second / b.requests_per_second, b.p99_us / a.p99_us);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // "--ms N": length of each measured round (default 400).
    std::chrono::milliseconds duration(400);
    // The loop stops before the last argument, so argv[i + 1] always exists. A non-numeric value
    // gives a zero duration.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--ms") == 0)
            duration = std::chrono::milliseconds(std::atoi(argv[i + 1]));

    // The asset route serves from this folder, which holds only the copied stylesheet, so every
    // asset request reads a file of known size.
    char folder[] = "/tmp/qx_bench_http_XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string stylesheet = std::string(folder) + "/stylesheet.css";
    {
        std::ifstream in(QX_SOURCE_DIR "/web/stylesheet.css", std::ios::binary);
        std::ofstream(stylesheet, std::ios::binary) << in.rdbuf();
    }

    // Fills the fields so the JSON reply has a realistic body size rather than an empty record.
    auto config = std::make_shared<qx4100::Config>();
    config->set_rev(1);
    config->set_enabled(true);
    config->set_serial_port("/dev/ttyS0");
    config->set_timeout_milliseconds(3000);
    config->set_retries(2);
    config->set_uuid("0c3b1e6a-5d8f-4b43-9a3f-6f2d1f0b7a11");
    config->set_xml_cfg_modified("2026-12-12T21:00:00Z");
    config->set_min_brightness(15);
    config->set_max_brightness(90);
    config->set_monochrome_color(qx4100::Config::Amber);
    config->set_allow_flashing(true);
    config->set_baud_rate(115200);

    const auto assets = buildRootRoute(folder);
    json_route json;
    json.record = config;
    plain_handler plain_asset, plain_json;
    {
        // Port 0 lets the system choose a free port, which is read back below. The enclosing block
        // stops the server before the stylesheet and folder are removed.
        CivetServer server({"listening_ports", "127.0.0.1:0", "num_threads", "3"});
        const auto port = static_cast<unsigned short>(server.getListeningPorts().front());
        server.addHandler("/qx4100/assets", assets.get());
        server.addHandler("/qx4100/config", json);
        server.addHandler("/plain/assets", plain_asset);
        server.addHandler("/plain/config", plain_json);

        const std::string asset_get =
            "GET /qx4100/assets/stylesheet.css HTTP/1.1\r\nHost: x\r\n\r\n";
        const std::string json_get = "GET /qx4100/config.json HTTP/1.1\r\nHost: x\r\n\r\n";
        // The replies are captured after every handler is registered and before any load, so the
        // plain handlers serve exactly what the routes produced.
        plain_asset.bytes = whole_reply(port, asset_get);
        plain_json.bytes = whole_reply(port, json_get);
        compare("GET /qx4100/assets/stylesheet.css", port, asset_get,
                "GET /plain/assets/stylesheet.css HTTP/1.1\r\nHost: x\r\n\r\n", duration);
        compare("GET /qx4100/config.json (JSON record)", port, json_get,
                "GET /plain/config.json HTTP/1.1\r\nHost: x\r\n\r\n", duration);
    }
    // rmdir succeeds only on an empty folder, so the copy is removed first.
    std::remove(stylesheet.c_str());
    ::rmdir(folder);
    return 0;
}
