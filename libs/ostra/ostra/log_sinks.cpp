/*
 * Implements the log sinks and the prefix they print. LogItem builds the bracketed prefix from
 * level, newest time and thread. The composite keeps named sinks and the level threshold, and
 * hands each item to a snapshot of them. The console sink colours by level. The syslog sink
 * applies a second threshold, read from QORLOG by make_os_log, and maps levels to syslog
 * priorities.
 */
#include <ostra/log_sinks.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

namespace ostra {

std::tm local_time(long seconds_since_epoch) {
    std::time_t t = static_cast<std::time_t>(seconds_since_epoch);
    std::tm result{};
    ::localtime_r(&t, &result);
    return result;
}

std::string LogItem::format_timestamp() const {
    long long ns =
        times.empty() ? 0 : static_cast<long long>(times.back().time_since_epoch().count());
    std::tm tm = local_time(static_cast<long>(ns / 1000000000LL));
    std::ostringstream out;
    out << std::setfill('0') << std::setw(2) << tm.tm_hour << ':' << std::setw(2) << tm.tm_min
        << ':' << std::setw(2) << tm.tm_sec << '.' << std::setw(3) << (ns / 1000000LL) % 1000;
    return out.str();
}

std::string LogItem::meta_to_string() const {
    static const char letters[] = "XDVIWE";
    auto index = static_cast<std::uint32_t>(level);
    std::ostringstream out;
    // A level whose numeric value is above 5 falls outside the letter table and prints '?'.
    out << '[' << (index <= 5 ? letters[index] : '?') << '|' << format_timestamp() << "|~";
    out << std::setfill('0') << std::setw(5) << thread;
    out << "] ";
    return out.str();
}

namespace ostra_internal {

std::string CompositeLogImpl::name() const { return ":composite"; }

void CompositeLogImpl::write_line(const LogItem& item) {
    // Copying the shared pointers keeps each sink alive while it writes, even if remove or clear
    // drops it meanwhile.
    std::vector<std::shared_ptr<ILog>> sinks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sinks.reserve(sinks_.size());
        for (const auto& entry : sinks_) sinks.push_back(entry.second);
    }
    for (const auto& sink : sinks) sink->write_line(item);
}

bool CompositeLogImpl::add(const std::shared_ptr<ILog>& sink) {
    if (!sink) return false;
    std::string key = sink->name();
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace keeps an existing entry, so a second sink of the same name is ignored, yet true is
    // still returned.
    sinks_.emplace(key, sink);
    return true;
}

bool CompositeLogImpl::remove(const std::string& name) {
    std::shared_ptr<ILog> removed;  // released after the lock, a sink may do work when it closes
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sinks_.find(name);
    if (it != sinks_.end()) {
        removed = std::move(it->second);
        sinks_.erase(it);
    }
    return true;
}

void CompositeLogImpl::clear() {
    std::map<std::string, std::shared_ptr<ILog>> removed;
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping moves the sinks into a local map that is destroyed after the lock is released.
    removed.swap(sinks_);
}

bool CompositeLogImpl::set_filter(TraceLevel level) {
    std::lock_guard<std::mutex> lock(mutex_);
    threshold_ = level;
    return true;
}

bool CompositeLogImpl::check_filter(TraceLevel level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An item passes when neither it nor the threshold is Off and its numeric level is at least
    // the threshold's.
    return level != TraceLevel::Off && threshold_ != TraceLevel::Off &&
           static_cast<std::int32_t>(threshold_) <= static_cast<std::int32_t>(level);
}

TraceLevel CompositeLogImpl::get_filter() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threshold_;
}

std::string ConsoleLog::name() const { return ":console"; }

void ConsoleLog::write_line(const LogItem& item) {
    static const char yellow[] = "\x1b[0;33m";
    static const char red[] = "\x1b[1;31m";
    static const char reset[] = "\x1b[0m";
    const char* colour = item.level == TraceLevel::Warn    ? yellow
                         : item.level == TraceLevel::Error ? red
                                                           : reset;
    // Other levels print the reset code as their colour. A reset follows every line, so colour
    // never carries into later output.
    std::cout << colour << item.meta_to_string() << item.message << '\n' << std::flush;
    std::cout << reset << std::flush;
}

std::string OsLogBase::name() const { return ":os"; }

void OsLogBase::write_line(const LogItem& item) {
    // This filter runs in addition to the composite's, so syslog receives only items passing both
    // thresholds.
    if (item.level == TraceLevel::Off || threshold_ == TraceLevel::Off) return;
    if (static_cast<std::int32_t>(item.level) < static_cast<std::int32_t>(threshold_)) return;
    write_line_impl(item);
}

OsLog::OsLog(const std::string& identity, int facility_code, TraceLevel threshold,
             SyslogWriter writer)
    : OsLogBase(threshold), identity_(identity), writer_(std::move(writer)) {
    ::openlog(identity_.c_str(), LOG_CONS, facility_code);
}

// openlog and closelog act on the process's single syslog connection, so destroying any OsLog
// closes it process-wide.
OsLog::~OsLog() { ::closelog(); }

void OsLog::write_line_impl(const LogItem& item) {
    int priority = syslog_priority(item.level);
    // Levels without a syslog priority are dropped here even after passing both thresholds.
    if (priority < 0) return;
    if (writer_)
        writer_(priority, item.message);
    else
        ::syslog(priority, "%s", item.message.c_str());
}

int syslog_priority(TraceLevel level) {
    switch (level) {
        case TraceLevel::Debug:
            return LOG_DEBUG;
        case TraceLevel::Verbose:
            // Verbose and Info share LOG_INFO, so syslog cannot tell them apart.
            return LOG_INFO;
        case TraceLevel::Info:
            return LOG_INFO;
        case TraceLevel::Warn:
            return LOG_WARNING;
        case TraceLevel::Error:
            return LOG_ERR;
        default:
            return -1;
    }
}

TraceLevel os_log_threshold(const char* qorlog) {
    if (!qorlog) return TraceLevel::Info;
    if (std::strcmp(qorlog, "Extreme") == 0) return TraceLevel::Extreme;
    if (std::strcmp(qorlog, "Debug") == 0) return TraceLevel::Debug;
    if (std::strcmp(qorlog, "Verbose") == 0) return TraceLevel::Verbose;
    return TraceLevel::Info;
}

std::shared_ptr<CompositeLog> make_composite_log() { return std::make_shared<CompositeLogImpl>(); }

std::shared_ptr<ILog> make_console_log() { return std::make_shared<ConsoleLog>(); }

std::shared_ptr<ILog> make_os_log(const std::string& app_name, Facility facility,
                                  SyslogWriter writer) {
    int code;
    switch (facility) {
        case Facility::User:
            code = LOG_USER;
            break;
        case Facility::Daemon:
            code = LOG_DAEMON;
            break;
        case Facility::Kernel:
            code = LOG_KERN;
            break;
        default:
            // No sink is made for other facilities, and initialize then adds only the console
            // sink.
            return nullptr;
    }
    TraceLevel threshold = os_log_threshold(std::getenv("QORLOG"));
    return std::make_shared<OsLog>(app_name, code, threshold, std::move(writer));
}

}  // namespace ostra_internal
}  // namespace ostra
