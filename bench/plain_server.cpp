// The start-up baseline: a plain civetweb server linked with the same libraries as qx4100, three
// request threads on 127.0.0.1:85 (or the port given), answering every path with one fixed body.
// Ends at SIGTERM.
#include <CivetServer.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class fixed_body : public CivetHandler {
public:
    bool handleGet(CivetServer*, struct mg_connection* conn) override {
        static const char reply[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nok\n";
        mg_write(conn, reply, sizeof reply - 1);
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
