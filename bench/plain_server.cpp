// The start-up and load baseline: a plain civetweb server linked with the same libraries as
// qx4100, three request threads on 127.0.0.1:85 (or the port given), answering every path with one
// fixed body. Given a reply file, every GET is answered with that file's bytes as they are (status
// line, headers and body): a route's reply captured from the service, served at no cost.
// Ends at SIGTERM.
//
//   plain_server [PORTS [REPLY_FILE]]
#include <CivetServer.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class fixed_body : public CivetHandler {
public:
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nok\n";
    bool handleGet(CivetServer*, struct mg_connection* conn) override {
        mg_write(conn, reply.data(), reply.size());
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    const std::string ports = argc > 1 ? argv[1] : "127.0.0.1:85";
    const std::vector<std::string> options{"listening_ports", ports, "num_threads", "3"};
    fixed_body handler;
    if (argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in || bytes.str().empty()) return 2;
        handler.reply = bytes.str();
    }
    try {
        CivetServer server(options);
        server.addHandler("/", handler);
        int signal = 0;
        while (sigwait(&set, &signal) == 0 && signal != SIGTERM) {
        }
    } catch (const CivetException&) {
        return 1;
    }
    return 0;
}
