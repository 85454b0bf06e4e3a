#pragma once

#include <ostra/log.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostra {

class Path;
class Provider;
class ILog;

namespace ostra_internal {
class CompositeLog;
}

using LogClock = std::chrono::system_clock;
using LogTime = std::chrono::time_point<LogClock, std::chrono::nanoseconds>;

// One log record: made by every log call, written by every sink, kept in the history.
struct LogItem {
    TraceLevel level = TraceLevel::Info;
    std::string message;
    std::string file;
    int line = 0;
    std::thread::id thread;
    // One time point per occurrence, oldest first; the last one is shown in the line.
    std::vector<LogTime> times{LogClock::now()};
    std::int32_t reserved = 0;

    // "[I|14:03:07.042|~00012] "
    std::string meta_to_string() const;
    // "14:03:07.042" in local time, of the newest occurrence.
    std::string format_timestamp() const;
};

std::tm local_time(long seconds_since_epoch);

class Logger {
public:
    virtual ~Logger() = default;
    virtual std::string app_name() const = 0;
    virtual Facility facility() const = 0;
    virtual void initialize() = 0;
    virtual void write(const LogItem& item) = 0;
    virtual bool is_logging_allowed(TraceLevel level) const = 0;
    virtual bool set_log_level(TraceLevel level) = 0;
    virtual TraceLevel log_level() const = 0;
    virtual std::vector<LogItem> read() const = 0;
    // The items after the time point; the first keeps only its later occurrences.
    virtual std::vector<LogItem> read(const LogTime& since) const = 0;
    virtual LogItem read(unsigned long index) const = 0;
    virtual void clear() = 0;
    virtual unsigned long size() const = 0;
    virtual unsigned long max_size() const = 0;
    virtual std::uint64_t etag() const = 0;
    virtual bool save_to(std::ostream* stream) const = 0;
    virtual bool save_to(const Path& path) const = 0;
    virtual std::shared_ptr<Provider> make_provider(const std::string& topic,
                                                    const std::string& instance,
                                                    bool remove_on_destroy) = 0;
    virtual std::shared_ptr<Provider> add_provider(const std::string& topic,
                                                   const std::string& instance,
                                                   bool make_default) = 0;
    virtual bool add_provider(std::shared_ptr<Provider> provider, bool make_default) = 0;
    virtual std::shared_ptr<Provider> find_provider(const std::string& name) const = 0;
    virtual std::vector<std::shared_ptr<Provider>> providers() const = 0;
    virtual void set_default_provider(const std::string& name) = 0;
    virtual bool remove_provider(const std::string& name) = 0;
    virtual bool add_log(const std::shared_ptr<ILog>& sink) = 0;
    virtual bool remove_log(const std::string& name) = 0;
    virtual void on_add_provider(const std::shared_ptr<Provider>& provider) = 0;
    virtual void on_remove_provider(const std::string& name) = 0;
};

// Lock order: a provider's mutex, then mutex_, then the composite's mutex.
// Sinks write with mutex_ held, so a sink must not log.
class BaseLogger : public Logger, public std::enable_shared_from_this<BaseLogger> {
public:
    BaseLogger(const std::string& app_name, Facility facility, unsigned long history);
    ~BaseLogger() override;

    std::string app_name() const override;
    Facility facility() const override;
    void initialize() override;
    void write(const LogItem& item) override;
    bool is_logging_allowed(TraceLevel level) const override;
    bool set_log_level(TraceLevel level) override;
    TraceLevel log_level() const override;
    std::vector<LogItem> read() const override;
    std::vector<LogItem> read(const LogTime& since) const override;
    LogItem read(unsigned long index) const override;
    void clear() override;
    unsigned long size() const override;
    unsigned long max_size() const override;
    std::uint64_t etag() const override;
    bool save_to(std::ostream* stream) const override;
    bool save_to(const Path& path) const override;
    std::shared_ptr<Provider> make_provider(const std::string& topic, const std::string& instance,
                                            bool remove_on_destroy) override;
    std::shared_ptr<Provider> add_provider(const std::string& topic, const std::string& instance,
                                           bool make_default) override;
    bool add_provider(std::shared_ptr<Provider> provider, bool make_default) override;
    std::shared_ptr<Provider> find_provider(const std::string& name) const override;
    std::vector<std::shared_ptr<Provider>> providers() const override;
    void set_default_provider(const std::string& name) override;
    bool remove_provider(const std::string& name) override;
    bool add_log(const std::shared_ptr<ILog>& sink) override;
    bool remove_log(const std::string& name) override;
    void on_add_provider(const std::shared_ptr<Provider>& provider) override;
    void on_remove_provider(const std::string& name) override;

    // "serial[]" for serial[2]; empty for no provider or no instance.
    std::string make_alias(const std::shared_ptr<const Provider>& provider) const;

protected:
    void append_history_unsafe(const LogItem& item);

private:
    // key -> (other name, provider): a full name with its alias, or an alias with the full name.
    using Registry = std::map<std::string, std::pair<std::string, std::weak_ptr<Provider>>>;

    mutable std::mutex mutex_;
    const std::string app_name_;
    const Facility facility_;
    std::shared_ptr<ostra_internal::CompositeLog> composite_;
    mutable Registry registry_;  // providers() const sheds entries of destroyed providers
    std::uint64_t etag_ = 0;
    const unsigned long max_size_;
    std::deque<LogItem> history_;
};

}  // namespace ostra
