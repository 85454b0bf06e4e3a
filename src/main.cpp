#define CATCH_CONFIG_RUNNER
#include <io/transport.h>
#include <io/transport_factory.h>
#include <ostra/log.h>
#include <service/command_line.h>
#include <service/core_service.h>
#include <service/daemon.h>
#include <service/utility.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char version[] = "1.5.0.131";
constexpr char service_name[] = "qx4100";
// How long the parent of "--init" waits for the daemon's server before it reports failure.
constexpr std::chrono::seconds ready_limit{30};

// Runs the built-in self-checks with every word but "--test"; the runner rejects options it does
// not know.
int run_self_checks(const std::vector<std::string>& words) {
    std::vector<const char*> args;
    for (const auto& word : words)
        if (word != "--test") args.push_back(word.c_str());
    Catch::Session session;
    const int rc = session.applyCommandLine(static_cast<int>(args.size()), args.data());
    if (rc != 0) return rc;
    return session.run();
}

void print_usage() {
    std::cout << "qx4100 <OPTIONS>\n"
                 "\n"
                 " --init\t\trun in the background\n"
                 " --test\t\trun unit tests\n"
                 " --version\tprints the version of the application\n";
}

// Set by a fatal failure of the service, which then wakes the signal wait with SIGTERM.
std::atomic<bool> service_failed{false};

int run_service(const std::vector<std::string>& words) {
    utilityCheck(words);
    QorPlr::registerSigpipeHandler();
    // Before the fork and before any thread: every thread inherits the mask, so SIGTERM, SIGINT and
    // SIGHUP reach only the signal wait and a SIGTERM or SIGINT always ends in the final saves.
    if (!block_service_signals()) {
        std::cerr << "sigprocmask setup failed" << std::endl;
        return 1;
    }
    startup_report report;
    daemonizeService(words, report);

    ostra::ostra_init();
    ostra::Log(ostra::TraceLevel::Info) << "startup (version = " << version << ")";
    io::startup();

    core_service_options options;
    options.on_fatal = [] {
        service_failed = true;
        ::kill(::getpid(), SIGTERM);
    };
    auto service = std::make_shared<core_service>(options);

    bool pid_file = false;
    if (requiresFork(words)) {
        // The parent learns of success only once the server answers, and the file of a running
        // instance is replaced only by a start that worked.
        if (service->wait_ready(ready_limit)) {
            pid_file = CreatePidFile(service_name);
            if (!pid_file)
                ostra::Log(ostra::TraceLevel::Warn) << "failed to write the process-id file";
            report.ready();
        } else {
            service_failed = true;
            report.failed();
        }
    }
    if (!service_failed && RunService() != SIGTERM) service_failed = true;

    io::shutdown();
    service.reset();
    if (pid_file) DeleteOwnPidFile(service_name);
    ostra::ostra_exit();
    return service_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto words = FromArgs(argc, argv);
    if (argsContain(words, "--test")) return run_self_checks(words);
    if (argsContain(words, "--version")) {
        std::cout << version << std::endl;
        return 0;
    }
    if (argsContain(words, "--help")) {
        print_usage();
        return 0;
    }
    return run_service(words);
}
