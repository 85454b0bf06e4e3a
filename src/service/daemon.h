#pragma once

#include <string>
#include <vector>

// How a daemon tells the parent that started it whether its start-up worked. The parent waits on
// the other end and exits 0 on ready, 1 on failure or when the daemon ends without a word.
// Not attached (and silent) in a process that did not detach.
class startup_report {
public:
    startup_report() = default;
    explicit startup_report(int fd) noexcept : fd_(fd) {}
    startup_report(startup_report&& other) noexcept;
    startup_report& operator=(startup_report&& other) noexcept;
    startup_report(const startup_report&) = delete;
    startup_report& operator=(const startup_report&) = delete;
    // Closing unreported makes the parent exit 1.
    ~startup_report();

    bool attached() const noexcept { return fd_ >= 0; }
    // Each sends once and closes; later calls do nothing.
    void ready();
    void failed();

private:
    void send(char verdict);
    int fd_ = -1;
};

// Detaches the process: file mask 022, one fork (the parent waits for the report and exits with
// its verdict), a session of its own, working directory "/", standard streams on /dev/null.
// False when the process stays in the foreground or the streams could not be set up.
bool Daemonize(startup_report& report);

// Whether the words ask for the daemon start-up ("--init").
bool requiresFork(const std::vector<std::string>& words);

// With "--init" among the words detaches through Daemonize and returns whether a report channel
// to a waiting parent exists; otherwise does nothing and returns false. The process-id file is
// written later, once the service is ready.
bool daemonizeService(const std::vector<std::string>& words, startup_report& report);

// Replaces <directory><name>.pid with this process's id and a line feed, mode 0644.
// True when the whole text was written.
bool CreatePidFile(const char* name, const std::string& directory = "/var/run/");
// True when the file was removed.
bool DeletePidFile(const char* name, const std::string& directory = "/var/run/");
// Removes the file only while it still holds this process's id, so that the file of an instance
// that was started since stays in place.
bool DeleteOwnPidFile(const char* name, const std::string& directory = "/var/run/");

// Blocks SIGHUP, SIGINT and SIGTERM on the calling thread. Called on the main thread before any
// other thread exists, so every thread inherits the mask and only the signal wait ever takes them.
bool block_service_signals();

// Waits for SIGTERM or SIGINT and returns 15; SIGHUP is taken and changes nothing. Returns 0 at
// once, with "sigprocmask setup failed" logged, when the signals cannot be blocked.
int RunService();
