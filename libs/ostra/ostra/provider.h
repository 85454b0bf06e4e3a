/*
 * Declares a Clock interface, a Provider interface for a named source that hands out shared
 * counters, histograms and typed variables and writes log items, and BaseProvider, which keeps
 * those objects in two name-keyed maps guarded by one mutex and lets subclasses react through
 * virtual hooks. Free functions create, add, look up and remove providers and log through them.
 * The forms that take no logger go through the process logger.
 */
#pragma once

#include <absl/strings/string_view.h>
#include <ostra/log.h>
#include <ostra/logger.h>
#include <ostra/metrics.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostra {

// A clock a provider stores and hands back; the library itself never reads it.
class Clock {
public:
    // Virtual, so a derived clock held through a Clock pointer is destroyed as its own type.
    virtual ~Clock() = default;
    // Const and pure virtual, so every concrete clock must supply it and it can be called through
    // a const Clock.
    virtual LogTime now() const = 0;
};

// A named source of metrics and log lines: "topic" or "topic[instance]".
class Provider {
public:
    // Virtual, so a provider owned through shared_ptr<Provider> or a Provider pointer runs the
    // derived destructor.
    virtual ~Provider() = default;
    virtual std::string topic() const = 0;
    virtual std::string instance() const = 0;
    virtual std::string full_name() const = 0;
    virtual void write(const LogItem& item) = 0;
    virtual void reload() = 0;
    // This form builds the counter from a scale and units and returns the 64-bit type; the
    // overload below takes a counter the caller already made and returns the base type.
    virtual std::shared_ptr<Counter64> add_counter(const std::string& name,
                                                   const Rational<int>& scale,
                                                   const std::string& units) = 0;
    virtual std::shared_ptr<Counter> add_counter(const std::string& name,
                                                 std::shared_ptr<Counter> counter) = 0;
    virtual bool remove_counter(const std::string& name) = 0;
    virtual std::shared_ptr<Counter> counter(const std::string& name) const = 0;
    virtual std::vector<std::shared_ptr<Counter>> counters() const = 0;
    virtual std::shared_ptr<Histogram> add_histogram(const std::string& name, long min, long max,
                                                     unsigned int capacity) = 0;
    virtual std::shared_ptr<Histogram> histogram(const std::string& name) const = 0;
    virtual std::vector<std::shared_ptr<Histogram>> histograms() const = 0;
    // A plain int argument such as 0 converts equally well to long and to float, so calls to the
    // name-and-initial overloads need a long or float literal (0L, 0.0f) to select one.
    virtual std::shared_ptr<CounterT<long>> add_variable(const std::string& name, long initial) = 0;
    virtual std::shared_ptr<CounterT<long>> add_variable(const std::string& name,
                                                         std::function<long()> function) = 0;
    virtual std::shared_ptr<CounterT<long>> add_variable(const std::string& name,
                                                         const Rational<int>& scale,
                                                         const std::string& units,
                                                         long initial) = 0;
    virtual std::shared_ptr<CounterT<long>> add_variable(const std::string& name,
                                                         const Rational<int>& scale,
                                                         const std::string& units,
                                                         std::function<long()> function) = 0;
    virtual std::shared_ptr<CounterT<std::string>> add_variable(const std::string& name,
                                                                const std::string& initial) = 0;
    // The callable forms for string and float carry their own names. A lambda returning a number
    // converts to both std::function<long()> and std::function<float()>, so sharing one name would
    // make such calls ambiguous.
    virtual std::shared_ptr<CounterT<std::string>> add_variable_s(
        const std::string& name, std::function<std::string()> function) = 0;
    virtual std::shared_ptr<CounterT<float>> add_variable(const std::string& name,
                                                          float initial) = 0;
    virtual std::shared_ptr<CounterT<float>> add_variable_f(const std::string& name,
                                                            std::function<float()> function) = 0;
    virtual std::shared_ptr<CounterT<float>> add_variable(const std::string& name,
                                                          const Rational<int>& scale,
                                                          const std::string& units,
                                                          float initial) = 0;
    virtual std::shared_ptr<CounterT<float>> add_variable_f(const std::string& name,
                                                            const Rational<int>& scale,
                                                            const std::string& units,
                                                            std::function<float()> function) = 0;
    virtual void clear() = 0;
    // The clock comes back as a shared_ptr by value, so the caller's copy keeps it alive even if
    // set_clock later replaces the stored one.
    virtual std::shared_ptr<Clock> clock() const = 0;
    virtual void set_clock(std::shared_ptr<Clock> clock) = 0;
};

// Lock order: mutex_ first, then the logger's mutex (write). Hooks run with mutex_ held
// and must not call a locking operation of this provider or read its text variables.
class BaseProvider : public Provider {
public:
    // The logger is taken as a weak_ptr, so a provider never keeps the logger alive and can
    // outlive it. The topic, instance and remove_on_destroy fields are const, so they can be set
    // only here.
    BaseProvider(std::weak_ptr<Logger> logger, const std::string& topic,
                 const std::string& instance, bool remove_on_destroy);
    ~BaseProvider() override;

    std::string topic() const override;
    std::string instance() const override;
    std::string full_name() const override;
    void write(const LogItem& item) override;
    void reload() override;
    std::shared_ptr<Counter64> add_counter(const std::string& name, const Rational<int>& scale,
                                           const std::string& units) override;
    std::shared_ptr<Counter> add_counter(const std::string& name,
                                         std::shared_ptr<Counter> counter) override;
    bool remove_counter(const std::string& name) override;
    std::shared_ptr<Counter> counter(const std::string& name) const override;
    std::vector<std::shared_ptr<Counter>> counters() const override;
    std::shared_ptr<Histogram> add_histogram(const std::string& name, long min, long max,
                                             unsigned int capacity) override;
    std::shared_ptr<Histogram> histogram(const std::string& name) const override;
    std::vector<std::shared_ptr<Histogram>> histograms() const override;
    std::shared_ptr<CounterT<long>> add_variable(const std::string& name, long initial) override;
    std::shared_ptr<CounterT<long>> add_variable(const std::string& name,
                                                 std::function<long()> function) override;
    std::shared_ptr<CounterT<long>> add_variable(const std::string& name,
                                                 const Rational<int>& scale,
                                                 const std::string& units, long initial) override;
    std::shared_ptr<CounterT<long>> add_variable(const std::string& name,
                                                 const Rational<int>& scale,
                                                 const std::string& units,
                                                 std::function<long()> function) override;
    std::shared_ptr<CounterT<std::string>> add_variable(const std::string& name,
                                                        const std::string& initial) override;
    std::shared_ptr<CounterT<std::string>> add_variable_s(
        const std::string& name, std::function<std::string()> function) override;
    std::shared_ptr<CounterT<float>> add_variable(const std::string& name, float initial) override;
    std::shared_ptr<CounterT<float>> add_variable_f(const std::string& name,
                                                    std::function<float()> function) override;
    std::shared_ptr<CounterT<float>> add_variable(const std::string& name,
                                                  const Rational<int>& scale,
                                                  const std::string& units, float initial) override;
    std::shared_ptr<CounterT<float>> add_variable_f(const std::string& name,
                                                    const Rational<int>& scale,
                                                    const std::string& units,
                                                    std::function<float()> function) override;
    void clear() override;
    std::shared_ptr<Clock> clock() const override;
    void set_clock(std::shared_ptr<Clock> clock) override;

    // Public but not virtual and not part of Provider, so subclasses cannot override it; it takes
    // the same arguments as the first add_counter.
    std::shared_ptr<Counter64> make_counter(const std::string& name, const Rational<int>& scale,
                                            const std::string& units);

protected:
    // The hooks have empty default bodies, so a subclass overrides only the ones it needs. Being
    // protected, they are reachable only from this class and its subclasses.
    virtual void on_clear() {}
    virtual void on_modified() {}
    // Receives the counter as a shared_ptr by value, so the hook holds its own reference for the
    // call; the remove, variable and histogram hooks get only a name.
    virtual void on_add_counter(std::shared_ptr<Counter>) {}
    virtual void on_remove_counter(const std::string&) {}
    virtual void on_add_variable(const std::string&) {}
    virtual void on_remove_variable(const std::string&) {}
    virtual void on_add_histogram(const std::string&) {}
    virtual void on_remove_histogram(const std::string&) {}

private:
    // One template serves the long, float and string variables. Its return type matches its
    // argument type, so each add_variable overload can return its typed pointer.
    template <class Var>
    std::shared_ptr<Var> store_variable(const std::string& name, std::shared_ptr<Var> variable);

    // Held through a shared_ptr, so the const lookups can lock it without the mutex being mutable:
    // const applies to the pointer, not to the mutex it points at.
    std::shared_ptr<std::mutex> mutex_;
    // Must be locked into a shared_ptr before each use; once the logger has been destroyed, the
    // lock yields null.
    std::weak_ptr<Logger> logger_;
    // Const members make BaseProvider neither copy-assignable nor move-assignable.
    const std::string topic_;
    const std::string instance_;
    const std::string full_name_;
    const bool remove_on_destroy_;
    // Map keys allow at most one entry per name and iterate in name order.
    std::map<std::string, std::shared_ptr<Counter>> counters_;
    std::map<std::string, std::shared_ptr<Histogram>> histograms_;
    std::shared_ptr<Clock> clock_;
};

// Takes the logger explicitly, unlike the two-argument overload, which goes through the process
// logger.
std::shared_ptr<Provider> make_provider(std::weak_ptr<Logger> logger, const std::string& topic,
                                        const std::string& instance, bool remove_on_destroy);

// Through the process logger; empty, false or nothing when none is installed.
std::shared_ptr<Provider> make_provider(const std::string& topic, const std::string& instance);
std::shared_ptr<Provider> add_provider(const std::string& topic, const std::string& instance,
                                       bool make_default);
bool add_provider(std::shared_ptr<Provider> provider, bool make_default);
bool remove_provider(const std::string& name);
std::shared_ptr<Provider> get_provider(const std::string& name);
std::vector<std::shared_ptr<Provider>> get_providers();
// Hands the item to the process logger unchanged (no trimming, no test of the text).
void log(const LogItem& item);
// The provider prefixes its full name and writes through its own logger; the text is not trimmed.
void log(const std::shared_ptr<Provider>& provider, TraceLevel level, SourceLine where,
         absl::string_view text);

}  // namespace ostra
