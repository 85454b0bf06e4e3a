#include <fcntl.h>
#include <ostra/atomic_file.h>
#include <ostra/log.h>
#include <service/command_line.h>
#include <service/daemon.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr char verdict_ready = 'R';
constexpr char verdict_failed = 'F';

std::string pid_path(const char* name, const std::string& directory) {
    return directory + name + ".pid";
}

// The parent side of the fork: exits with the daemon's verdict, 1 when the daemon closed the
// channel without one (it failed in set-up or was killed).
[[noreturn]] void wait_for_verdict(int fd) {
    char verdict = 0;
    ssize_t got;
    do {
        got = ::read(fd, &verdict, 1);
    } while (got < 0 && errno == EINTR);
    ::_exit(got == 1 && verdict == verdict_ready ? 0 : 1);
}

sigset_t service_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

startup_report::startup_report(startup_report&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

startup_report& startup_report::operator=(startup_report&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

startup_report::~startup_report() {
    if (fd_ >= 0) ::close(fd_);
}

void startup_report::ready() { send(verdict_ready); }

void startup_report::failed() { send(verdict_failed); }

void startup_report::send(char verdict) {
    if (fd_ < 0) return;
    ssize_t put;
    do {
        put = ::write(fd_, &verdict, 1);
    } while (put < 0 && errno == EINTR);
    ::close(fd_);
    fd_ = -1;
}

bool Daemonize(startup_report& report) {
    // Files the service writes are never group- or world-writable.
    ::umask(022);

    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return false;
    }
    if (child > 0) {
        ::close(channel[1]);
        // Ctrl-C may still end the waiting parent; the daemon has a session of its own.
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
        wait_for_verdict(channel[0]);
    }

    ::close(channel[0]);
    int fd = channel[1];
    // Keep the channel clear of the three standard descriptors that are replaced below.
    if (fd <= STDERR_FILENO) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        if (moved < 0) ::_exit(1);
        fd = moved;
    }
    if (::setsid() < 0) ::_exit(1);
    if (::chdir("/") != 0) ::_exit(1);
    report = startup_report(fd);

    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    if (::open("/dev/null", O_RDWR) != STDIN_FILENO) return false;
    if (::dup(STDIN_FILENO) != STDOUT_FILENO) return false;
    return ::dup(STDIN_FILENO) == STDERR_FILENO;
}

bool requiresFork(const std::vector<std::string>& words) { return argsContain(words, "--init"); }

bool daemonizeService(const std::vector<std::string>& words, startup_report& report) {
    if (!requiresFork(words)) return false;
    Daemonize(report);
    return report.attached();
}

bool CreatePidFile(const char* name, const std::string& directory) {
    // Renamed over a stale file of an earlier run, with this mode whatever that file had.
    ostra::AtomicFile file(pid_path(name, directory));
    return file.ok() && file.write(std::to_string(::getpid()) + "\n") && file.commit(0644);
}

bool DeletePidFile(const char* name, const std::string& directory) {
    return ::unlink(pid_path(name, directory).c_str()) == 0;
}

bool DeleteOwnPidFile(const char* name, const std::string& directory) {
    std::ifstream in(pid_path(name, directory));
    std::string text;
    if (!std::getline(in, text) || text != std::to_string(::getpid())) return false;
    return DeletePidFile(name, directory);
}

bool block_service_signals() {
    const sigset_t set = service_signals();
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int RunService() {
    const sigset_t set = service_signals();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        ostra::Log(ostra::TraceLevel::Info) << "sigprocmask setup failed";
        return 0;
    }
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) {
            ostra::Log(ostra::TraceLevel::Info) << "sigprocmask setup failed";
            return 0;
        }
        // Ctrl-C in a foreground run ends the service as the device's init does.
        if (signal == SIGTERM || signal == SIGINT) return SIGTERM;
    }
}
