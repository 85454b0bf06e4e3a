/*
 * Keeps one process-wide Logger in an atomic shared-pointer slot and routes every logging entry
 * point to it. Log statements, the log overloads and the per-level helpers all reach log_internal,
 * which takes its own copy of the logger, checks the level and builds a LogItem for Logger::write.
 * init_logging installs a logger only into an empty slot, and exit_logging empties it; while the
 * slot is empty, calls do nothing and the queries report no logging. The remaining helpers derive
 * the application name, facility and history used when the logger is built automatically.
 */
#include <ostra/log.h>
#include <ostra/logger.h>
#include <ostra/text.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace ostra {

namespace ostra_internal {
// Read and replaced with the atomic shared-pointer operations, so a log call that
// overlaps exit_logging either finishes through its own copy or sees an empty slot.
std::shared_ptr<Logger> _logger;
}  // namespace ostra_internal

using ostra_internal::_logger;

Log::Log(TraceLevel level, const char* file, int line)
    : level_(level),
      stream_(std::ios_base::out),
      file_(file),
      line_(line),
      muted_(level == TraceLevel::Off || !is_logging_allowed(level)) {
    // Setting failbit makes Log::operator<< skip all formatting, and the destructor then logs
    // nothing.
    if (muted_) stream_.setstate(std::ios_base::failbit);
}

Log::~Log() {
    if (muted_) return;
    // Text is handed over only when the statement ends; an empty stream is dropped later by
    // log_internal.
    ostra::log(level_, SourceLine{file_, line_}, stream_.str());
}

void log(TraceLevel level, SourceLine where, absl::string_view a) {
    // A view with a null data pointer is replaced by an empty view before it is copied into a
    // string.
    ostra_internal::log_internal(level, where, std::string(a.data() ? a : absl::string_view()));
}
void log(TraceLevel level, SourceLine where, absl::string_view a, absl::string_view b) {
    ostra_internal::log_internal(level, where, cat(a, b));
}
void log(TraceLevel level, SourceLine where, absl::string_view a, absl::string_view b,
         absl::string_view c) {
    ostra_internal::log_internal(level, where, cat(a, b, c));
}
void log(TraceLevel level, SourceLine where, absl::string_view a, absl::string_view b,
         absl::string_view c, absl::string_view d) {
    ostra_internal::log_internal(level, where, cat(a, b, c, d));
}

// Generates the four overloads of each level helper, each forwarding to the matching log overload
// with a fixed level.
#define OSTRA_LEVEL_FUNCTIONS(fn, level)                                                       \
    void fn(SourceLine where, absl::string_view a) { log(level, where, a); }                   \
    void fn(SourceLine where, absl::string_view a, absl::string_view b) {                      \
        log(level, where, a, b);                                                               \
    }                                                                                          \
    void fn(SourceLine where, absl::string_view a, absl::string_view b, absl::string_view c) { \
        log(level, where, a, b, c);                                                            \
    }                                                                                          \
    void fn(SourceLine where, absl::string_view a, absl::string_view b, absl::string_view c,   \
            absl::string_view d) {                                                             \
        log(level, where, a, b, c, d);                                                         \
    }
OSTRA_LEVEL_FUNCTIONS(log_error, TraceLevel::Error)
OSTRA_LEVEL_FUNCTIONS(log_warn, TraceLevel::Warn)
OSTRA_LEVEL_FUNCTIONS(log_info, TraceLevel::Info)
OSTRA_LEVEL_FUNCTIONS(log_verbose, TraceLevel::Verbose)
OSTRA_LEVEL_FUNCTIONS(log_debug, TraceLevel::Debug)
OSTRA_LEVEL_FUNCTIONS(log_extreme, TraceLevel::Extreme)
#undef OSTRA_LEVEL_FUNCTIONS

namespace ostra_internal {

void log_internal(TraceLevel level, SourceLine where, const std::string& text) {
    // Empty text is dropped before the logger is even read.
    if (text.empty()) return;
    // The local copy keeps the logger alive for this call, even if exit_logging empties the slot
    // meanwhile.
    auto logger = std::atomic_load(&_logger);
    if (!logger) return;
    if (!logger->is_logging_allowed(level)) return;
    LogItem item;
    item.times.assign(1, LogClock::now());
    item.thread = std::this_thread::get_id();
    item.level = level;
    // Trailing whitespace is trimmed. Text made only of whitespace is still written, with an empty
    // message.
    auto end = text.find_last_not_of(" \t\n\v\f\r");
    item.message = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    // A null file name becomes an empty string.
    item.file = where.file ? where.file : "";
    item.line = where.line;
    item.reserved = 0;
    logger->write(item);
}

}  // namespace ostra_internal

bool is_logging_allowed(TraceLevel level) {
    auto logger = std::atomic_load(&_logger);
    return logger && logger->is_logging_allowed(level);
}

bool set_log_level(TraceLevel level) {
    auto logger = std::atomic_load(&_logger);
    return logger && logger->set_log_level(level);
}

TraceLevel log_level() {
    auto logger = std::atomic_load(&_logger);
    return logger ? logger->log_level() : TraceLevel::Off;
}

void ostra_init() { init_logging(Facility::Automatic, 0); }

void ostra_exit() { exit_logging(); }

// Backslashes become slashes so that both path styles split the same way: "C:\bin\app.exe" gives
// "app". Only the last dot counts, so "a.b.c" gives "a.b" and ".profile" gives an empty name.
std::string application_name_from_path(std::string path) {
    for (auto& c : path)
        if (c == '\\') c = '/';
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string application_name() {
    char buffer[4096];
    // readlink does not terminate the buffer, so only n bytes are used. On failure both the path
    // and the name are empty.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string path = n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
    return application_name_from_path(path);
}

Facility guess_facility(const std::string& app_name) {
    // A name containing "tests" anywhere, such as "unit_tests", means Tests. Otherwise a trailing
    // 'd', as in "serverd", means Daemon.
    if (app_name.find("tests") != std::string::npos) return Facility::Tests;
    if (!app_name.empty() && app_name.back() == 'd') return Facility::Daemon;
    return Facility::User;
}

unsigned long guess_history(const Facility& facility) {
    return facility == Facility::Tests ? 0 : 2048;
}

void init_logging(Facility facility, unsigned long history) {
    std::string name = application_name();
    // Guessing happens only in the automatic case; an explicit facility keeps the given history,
    // even 0.
    if (facility == Facility::Automatic) {
        facility = guess_facility(name);
        if (history == 0) history = guess_history(facility);
    }
    init_logging(make_logger(name, facility, history));
}

void init_logging(const std::shared_ptr<Logger>& logger) {
    // The logger is initialized before it is stored, so no caller can load it before initialize
    // has run.
    if (std::atomic_load(&_logger)) return;
    // A null logger is stored as is, which leaves the slot empty.
    if (logger) logger->initialize();
    std::atomic_store(&_logger, logger);
}

void exit_logging() {
    // The old logger dies here, after the slot is empty, so no new call can reach it.
    auto old = std::atomic_exchange(&_logger, std::shared_ptr<Logger>());
    old.reset();
}

// Returns a counted copy, possibly null, which keeps the logger alive for the caller even after
// exit_logging.
std::shared_ptr<Logger> find_logger() { return std::atomic_load(&_logger); }

std::shared_ptr<Logger> make_logger(const std::string& app_name, Facility facility,
                                    unsigned long history) {
    return std::make_shared<BaseLogger>(app_name, facility, history);
}

}  // namespace ostra
