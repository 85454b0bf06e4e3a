#pragma once

#include <absl/strings/string_view.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace ostra {

// A threshold T lets through every level whose value is T or more, never Off.
enum class TraceLevel : std::int32_t {
    Extreme = 0,
    Debug = 1,
    Verbose = 2,
    Info = 3,
    Warn = 4,
    Error = 5,
    Off = 6,
};

// Which sinks the logger installs and under which syslog facility.
enum class Facility : std::int32_t {
    Automatic = 0,
    Tests = 1,
    User = 2,
    Daemon = 3,
    Kernel = 4,
};

struct SourceLine {
    const char* file = nullptr;
    int line = 0;
};

class Logger;

// One log statement: text written with << is logged when the statement ends.
// A statement below the threshold is muted and formats nothing.
class Log {
public:
    explicit Log(TraceLevel level, const char* file = nullptr, int line = 0);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Once the stream has gone bad (a null C string sets its bad bit) it formats nothing more,
    // but the text it already holds is still logged.
    template <class T>
    Log& operator<<(const T& value) {
        if (!stream_.fail()) stream_ << value;
        return *this;
    }
    Log& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        if (!stream_.fail()) manipulator(stream_);
        return *this;
    }
    Log& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        if (!stream_.fail()) manipulator(stream_);
        return *this;
    }

    bool muted() const { return muted_; }

private:
    TraceLevel level_;
    std::ostringstream stream_;
    const char* file_;
    int line_;
    bool muted_;
};

void log(TraceLevel level, SourceLine where, absl::string_view a);
void log(TraceLevel level, SourceLine where, absl::string_view a, absl::string_view b);
void log(TraceLevel level, SourceLine where, absl::string_view a, absl::string_view b,
         absl::string_view c);
void log(TraceLevel level, SourceLine where, absl::string_view a, absl::string_view b,
         absl::string_view c, absl::string_view d);

#define OSTRA_LEVEL_FUNCTIONS(fn)                                                             \
    void fn(SourceLine where, absl::string_view a);                                           \
    void fn(SourceLine where, absl::string_view a, absl::string_view b);                      \
    void fn(SourceLine where, absl::string_view a, absl::string_view b, absl::string_view c); \
    void fn(SourceLine where, absl::string_view a, absl::string_view b, absl::string_view c,  \
            absl::string_view d);
OSTRA_LEVEL_FUNCTIONS(log_error)
OSTRA_LEVEL_FUNCTIONS(log_warn)
OSTRA_LEVEL_FUNCTIONS(log_info)
OSTRA_LEVEL_FUNCTIONS(log_verbose)
OSTRA_LEVEL_FUNCTIONS(log_debug)
OSTRA_LEVEL_FUNCTIONS(log_extreme)
#undef OSTRA_LEVEL_FUNCTIONS

// Whether a message at this level would be written now; false without a logger.
bool is_logging_allowed(TraceLevel level);
// False and no change when no logger is installed.
bool set_log_level(TraceLevel level);
// Off when no logger is installed.
TraceLevel log_level();

// Called once on the main thread before other threads start, and at shut-down.
void ostra_init();
void ostra_exit();

void init_logging(Facility facility, unsigned long history);
// Installs the logger unless one is installed already (then nothing happens).
void init_logging(const std::shared_ptr<Logger>& logger);
void exit_logging();
std::shared_ptr<Logger> find_logger();
std::shared_ptr<Logger> make_logger(const std::string& app_name, Facility facility,
                                    unsigned long history);

Facility guess_facility(const std::string& app_name);
unsigned long guess_history(const Facility& facility);
// The executable's file name without directory and extension; empty when unknown.
std::string application_name();
std::string application_name_from_path(std::string path);

namespace ostra_internal {
void log_internal(TraceLevel level, SourceLine where, const std::string& text);
}  // namespace ostra_internal

}  // namespace ostra
