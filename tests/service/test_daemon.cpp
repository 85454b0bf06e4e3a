/*
 * Tests the daemon helpers of the service. Daemonize runs in a forked child so its detaching never
 * touches the test process. That child records what it sees from inside, and the test reads the
 * child's exit status as the startup verdict. Other cases cover the --init check, the process-id
 * file, RunService's signal wait and block_service_signals. The signal cases rely on threads
 * inheriting the mask of the thread that creates them.
 */
#include <fcntl.h>
#include <fixtures/temp_dir.h>
#include <pthread.h>
#include <service/daemon.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <catch.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// readlink does not write a terminating NUL, so the buffer is zeroed, one byte is kept free and
// the length it returns is used. A failure gives an empty string.
std::string link_target(const std::string& path) {
    char buffer[256] = {};
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, n) : std::string();
}

// What a process that went through Daemonize looks like from inside, one "key value" a line.
std::string describe_self(bool detached, bool attached) {
    // The process must be a session leader with working directory /, descriptors 0 to 2 on
    // /dev/null, and the file mask printed in octal. umask(0) is the only way to read the mask,
    // and this process exits right after.
    std::ostringstream out;
    out << "detached " << detached << "\n";
    out << "attached " << attached << "\n";
    out << "leader " << (::getsid(0) == ::getpid()) << "\n";
    char cwd[256] = {};
    out << "cwd " << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    for (int fd = 0; fd < 3; ++fd)
        out << "fd" << fd << " " << link_target("/proc/self/fd/" + std::to_string(fd)) << "\n";
    const mode_t mask = ::umask(0);
    out << "umask " << std::oct << mask << "\n";
    return out.str();
}

// Runs Daemonize in a child of the test. The daemon writes what it sees to `record` and then does
// `finish` with its report; returns the exit code of the parent side of the fork.
template <class Finish>
int run_daemonize(const std::string& record, Finish finish) {
    // The fork keeps the test runner's own session, directory and descriptors intact.
    const pid_t child = ::fork();
    REQUIRE(child >= 0);
    if (child == 0) {
        startup_report report;
        const bool detached = Daemonize(report);
        write_file(record, describe_self(detached, report.attached()));
        // The child ends with _exit, so the test framework's exit handling and destructors never
        // run in the daemon.
        finish(report);
        ::_exit(0);
    }
    int status = 0;
    // Waits on the direct child, which is the side that exits with the verdict.
    REQUIRE(::waitpid(child, &status, 0) == child);
    REQUIRE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

}  // namespace

TEST_CASE("Daemonize detaches and the parent exits with the daemon's verdict", "[daemon]") {
    fixtures::TempDir dir;
    const std::string record = dir / "record";

    SECTION("ready: the parent exits 0 once the daemon has set itself up") {
        // The record shows a umask of 22 and all three standard descriptors pointing to /dev/null.
        CHECK(run_daemonize(record, [](startup_report& report) { report.ready(); }) == 0);
        // The record was written before the verdict, so it is complete now.
        CHECK(read_file(record) ==
              "detached 1\nattached 1\nleader 1\ncwd /\n"
              "fd0 /dev/null\nfd1 /dev/null\nfd2 /dev/null\numask 22\n");
    }
    SECTION("failed: the parent exits 1") {
        CHECK(run_daemonize(record, [](startup_report& report) { report.failed(); }) == 1);
    }
    SECTION("the daemon ends without a verdict: the parent exits 1") {
        // Ending without ready or failed must still release the parent, with status 1.
        CHECK(run_daemonize(record, [](startup_report&) { ::_exit(0); }) == 1);
    }
    SECTION("only the first verdict counts") {
        CHECK(run_daemonize(record, [](startup_report& report) {
                  report.ready();
                  report.failed();
              }) == 0);
    }
}

TEST_CASE("daemonizeService forks only with --init", "[daemon]") {
    startup_report report;
    // Only an exact "--init" after the program name asks for a fork, wherever it appears; other
    // spellings and the bare word do not count.
    CHECK_FALSE(requiresFork({"qx4100", "--Init", "-init", "--init=1", "init"}));
    CHECK(requiresFork({"qx4100", "--export", "--init"}));
    // With no fork the report stays unattached, so the later ready() has nowhere to send.
    CHECK_FALSE(daemonizeService({"qx4100", "--INIT"}, report));
    CHECK_FALSE(report.attached());
    report.ready();  // nothing to tell: no effect
}

TEST_CASE("Process-id file", "[daemon]") {
    fixtures::TempDir dir;
    const std::string folder = dir.path + "/";
    const std::string path = dir / "qx4100.pid";
    const std::string own = std::to_string(::getpid()) + "\n";

    SECTION("the id and one line feed, mode 0644 whatever the file mask") {
        // Clears the mask so that mode 0644 must come from the code itself. The mask is restored
        // before REQUIRE can end the section.
        const mode_t old_mask = ::umask(0);
        const bool created = CreatePidFile("qx4100", folder);
        ::umask(old_mask);
        REQUIRE(created);
        CHECK(read_file(path) == own);
        struct stat st {};
        REQUIRE(::stat(path.c_str(), &st) == 0);
        CHECK((st.st_mode & 07777) == 0644);
    }
    SECTION("a stale file of a killed run is replaced") {
        // A leftover file with a foreign id and mode 0600 must be overwritten and its mode reset
        // to 0644.
        write_file(path, "999999\n");
        ::chmod(path.c_str(), 0600);
        REQUIRE(CreatePidFile("qx4100", folder));
        CHECK(read_file(path) == own);
        struct stat st {};
        REQUIRE(::stat(path.c_str(), &st) == 0);
        CHECK((st.st_mode & 07777) == 0644);
    }
    SECTION("a directory that does not exist") {
        // The folder is passed with its trailing slash, as the other sections build it. A missing
        // directory makes both creation and deletion fail.
        CHECK_FALSE(CreatePidFile("qx4100", dir / "missing/"));
        CHECK_FALSE(DeletePidFile("qx4100", dir / "missing/"));
    }
    SECTION("at the end only this process's own file is removed") {
        struct Case {
            const char* content;
            bool removed;
        } const cases[] = {
            {"1\n", false}, {"", false}, {"garbage", false}, {nullptr, true},  // this process's id
        };
        for (const auto& c : cases) {
            const std::string content = c.content ? c.content : own;
            CAPTURE(content);
            write_file(path, content);
            CHECK(DeleteOwnPidFile("qx4100", folder) == c.removed);
            CHECK((::access(path.c_str(), F_OK) == 0) == !c.removed);
        }
        CHECK_FALSE(DeleteOwnPidFile("qx4100", folder));  // no file at all
    }
}

TEST_CASE("RunService swallows SIGHUP and returns 15 on SIGTERM and on SIGINT", "[daemon]") {
    // Blocked here first, as main does, so the waiting thread inherits the mask and a signal
    // that arrives before it waits stays pending instead of ending the test.
    sigset_t set, old;
    // SIGHUP, SIGINT and SIGTERM are all blocked here, so the waiter inherits the mask and they
    // reach it only through RunService's wait.
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    REQUIRE(::pthread_sigmask(SIG_BLOCK, &set, &old) == 0);

    for (const int ending : {SIGTERM, SIGINT}) {
        CAPTURE(ending);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = RunService(); });
        // Fifty SIGHUPs 200 µs apart must all be swallowed while RunService keeps waiting.
        for (int i = 0; i < 50; ++i) {
            REQUIRE(::pthread_kill(waiter.native_handle(), SIGHUP) == 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        CHECK(result == -1);
        REQUIRE(::pthread_kill(waiter.native_handle(), ending) == 0);
        // A wait that ignores the signal is released with SIGTERM, so the failure shows.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (result == -1 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool ended = result != -1;
        // If the first signal did not end the wait, SIGTERM releases it so that join cannot hang
        // the test.
        if (!ended) ::pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        CHECK(ended);
        // SIGINT and SIGTERM both make RunService return 15, the value of SIGTERM.
        CHECK(result == SIGTERM);
    }

    REQUIRE(::pthread_sigmask(SIG_SETMASK, &old, nullptr) == 0);
}

TEST_CASE("block_service_signals blocks SIGHUP, SIGINT and SIGTERM for threads started afterwards",
          "[daemon]") {
    sigset_t old;
    // Saves the current mask, because block_service_signals changes the calling thread's mask and
    // the test must restore it.
    REQUIRE(::pthread_sigmask(SIG_SETMASK, nullptr, &old) == 0);
    REQUIRE(block_service_signals());
    sigset_t seen;
    sigemptyset(&seen);
    // A thread created after the call reports its inherited mask, and that mask must contain all
    // three signals.
    std::thread([&] { ::pthread_sigmask(SIG_SETMASK, nullptr, &seen); }).join();
    CHECK(sigismember(&seen, SIGHUP) == 1);
    CHECK(sigismember(&seen, SIGINT) == 1);
    CHECK(sigismember(&seen, SIGTERM) == 1);
    REQUIRE(::pthread_sigmask(SIG_SETMASK, &old, nullptr) == 0);
}
