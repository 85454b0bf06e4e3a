#pragma once

#include <ostra/log.h>
#include <ostra/logger.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostra {

class ILog {
public:
    virtual ~ILog() = default;
    virtual std::string name() const = 0;
    virtual void write_line(const LogItem& item) = 0;
};

namespace ostra_internal {

// Fans each item out to named sinks and holds the logger's threshold.
class CompositeLog : public ILog {
public:
    virtual bool add(const std::shared_ptr<ILog>& sink) = 0;
    virtual bool remove(const std::string& name) = 0;
    virtual void clear() = 0;
    virtual bool set_filter(TraceLevel level) = 0;
    virtual bool check_filter(TraceLevel level) const = 0;
    virtual TraceLevel get_filter() = 0;
};

// The composite's mutex is taken after the logger's and never held while a sink writes.
class CompositeLogImpl : public CompositeLog {
public:
    std::string name() const override;
    void write_line(const LogItem& item) override;
    bool add(const std::shared_ptr<ILog>& sink) override;
    bool remove(const std::string& name) override;
    void clear() override;
    bool set_filter(TraceLevel level) override;
    bool check_filter(TraceLevel level) const override;
    TraceLevel get_filter() override;

private:
    std::map<std::string, std::shared_ptr<ILog>> sinks_;
    mutable std::mutex mutex_;
    TraceLevel threshold_ = TraceLevel::Info;
};

// Standard output; Warn in yellow, Error in bold red.
class ConsoleLog : public ILog {
public:
    std::string name() const override;
    void write_line(const LogItem& item) override;
};

class OsLogBase : public ILog {
public:
    explicit OsLogBase(TraceLevel threshold) : threshold_(threshold) {}
    std::string name() const override;
    void write_line(const LogItem& item) override;
    virtual void write_line_impl(const LogItem& item) = 0;
    TraceLevel threshold() const { return threshold_; }

private:
    TraceLevel threshold_;
};

// Receives the syslog priority and the bare message; the default calls syslog(3).
using SyslogWriter = std::function<void(int priority, const std::string& message)>;

class OsLog : public OsLogBase {
public:
    // Opens the syslog connection; a null writer sends through syslog(3).
    OsLog(const std::string& identity, int facility_code, TraceLevel threshold,
          SyslogWriter writer = nullptr);
    ~OsLog() override;
    void write_line_impl(const LogItem& item) override;

private:
    // openlog keeps a pointer to this text for the connection's whole life.
    std::string identity_;
    SyslogWriter writer_;
};

// The syslog priority of a level; -1 for levels never sent (Extreme, Off, unknown).
int syslog_priority(TraceLevel level);
// The syslog sink's own threshold for a QORLOG value (null: not set).
TraceLevel os_log_threshold(const char* qorlog);

std::shared_ptr<CompositeLog> make_composite_log();
std::shared_ptr<ILog> make_console_log();
// Empty for facilities other than User, Daemon and Kernel; reads QORLOG once.
std::shared_ptr<ILog> make_os_log(const std::string& app_name, Facility facility,
                                  SyslogWriter writer = nullptr);

}  // namespace ostra_internal
}  // namespace ostra
