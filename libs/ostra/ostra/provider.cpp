/*
 * Implements BaseProvider, a named registry of counters, histograms and variables guarded by one
 * mutex held through a shared_ptr, plus value types that read an atomic, call a function or hold a
 * string. Adds and removes take the mutex, change the map and call the on_ hooks while still
 * locked; displaced entries are moved into locals declared before the lock_guard, so they are
 * destroyed after the mutex is released. Items sent through write get the provider's full name in
 * front and go to a Logger held weakly. The free functions look up the global logger with
 * find_logger and return null, false or nothing when there is none.
 */
#include <ostra/provider.h>
#include <ostra/text.h>

#include <atomic>
#include <iomanip>
#include <locale>
#include <sstream>
#include <thread>

namespace ostra {

namespace {

// The classic locale keeps '.' as the decimal point whatever the global locale is; three decimals
// are printed, so 2.5 gives '2.500'.
std::string fixed3(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(3) << value;
    return out.str();
}

// With a scale, the value is multiplied by the numerator with wrapping, then divided as a double:
// 1500 with {1, 1000} and 's' gives '1.500s'. Without a scale it prints the plain integer,
// '1500s'.
std::string integer_text(long value, const Rational<int>& scale, const std::string& units) {
    if (scale.scales()) {
        return fixed3(
                   static_cast<double>(ostra_internal::wrapping_multiply(value, scale.numerator)) /
                   static_cast<double>(scale.denominator)) +
               units;
    }
    return ostra::to_string<long>(value) + units;
}

// The numerator is converted to float and multiplied in float before the double division.
std::string float_text(float value, const Rational<int>& scale, const std::string& units) {
    if (scale.scales()) {
        return fixed3(static_cast<double>(static_cast<float>(scale.numerator) * value) /
                      static_cast<double>(scale.denominator)) +
               units;
    }
    return fixed3(static_cast<double>(value)) + units;
}

// Text that try_parse rejects reads as 0, so a non-number cannot be told apart from zero.
long parse_long(const std::string& text) {
    long value = 0;
    return try_parse<long>(text, &value) ? value : 0;
}

template <class T>
class AtomicVar;

// Lock-free value: get, set and clear are single atomic operations, and the etag is the value
// itself, so any change in value changes the etag.
template <>
class AtomicVar<long> : public CounterT<long> {
public:
    AtomicVar(long initial, const std::string& name, const std::string& units, Rational<int> scale)
        : value_(initial), name_(name), units_(units), scale_(scale) {}
    long get() const override { return value_.load(); }
    void set(long value) override { value_.store(value); }
    void clear() override { value_.store(0); }
    std::int64_t to_int() const override { return value_.load(); }
    std::int64_t etag() const override { return value_.load(); }
    std::string name() const override { return name_; }
    std::string to_string() const override { return integer_text(get(), scale_, units_); }

private:
    std::atomic<long> value_;
    const std::string name_;
    const std::string units_;
    const Rational<int> scale_;
};

template <>
class AtomicVar<float> : public CounterT<float> {
public:
    AtomicVar(float initial, const std::string& name, const std::string& units, Rational<int> scale)
        : value_(initial), name_(name), units_(units), scale_(scale) {}
    float get() const override { return value_.load(); }
    void set(float value) override { value_.store(value); }
    void clear() override { value_.store(0.0f); }
    // Truncates toward zero, so the etag misses changes within one whole number: 1.2 and 1.7 both
    // give 1.
    std::int64_t to_int() const override {
        return ostra_internal::truncate_to_int64(static_cast<double>(value_.load()));
    }
    std::int64_t etag() const override { return to_int(); }
    std::string name() const override { return name_; }
    std::string to_string() const override { return float_text(get(), scale_, units_); }

private:
    std::atomic<float> value_;
    const std::string name_;
    const std::string units_;
    const Rational<int> scale_;
};

// Calls its function on the reading thread each time the value is asked for.
template <class T>
class FunctionVar : public CounterT<T> {
public:
    FunctionVar(std::function<T()> function, const std::string& name, const std::string& units,
                Rational<int> scale)
        : function_(std::move(function)), name_(name), units_(units), scale_(scale) {}
    // An empty function reads as T(): 0 for numbers, an empty string for text.
    T get() const override { return function_ ? function_() : T(); }
    // The value comes from the function, so set and clear have nothing to change.
    void set(T) override {}
    void clear() override {}
    std::int64_t to_int() const override;
    // etag calls the function too, so each etag read runs it once more.
    std::int64_t etag() const override { return to_int(); }
    std::string name() const override { return name_; }
    std::string to_string() const override;

private:
    const std::function<T()> function_;
    const std::string name_;
    const std::string units_;
    const Rational<int> scale_;
};

template <>
std::int64_t FunctionVar<long>::to_int() const {
    return get();
}
template <>
std::string FunctionVar<long>::to_string() const {
    return integer_text(get(), scale_, units_);
}
template <>
std::int64_t FunctionVar<float>::to_int() const {
    return ostra_internal::truncate_to_int64(static_cast<double>(get()));
}
template <>
std::string FunctionVar<float>::to_string() const {
    return float_text(get(), scale_, units_);
}
template <>
std::int64_t FunctionVar<std::string>::to_int() const {
    return parse_long(get());
}
template <>
std::string FunctionVar<std::string>::to_string() const {
    // Text is not scaled; units are appended as given.
    return get() + units_;
}

// Shares the provider's mutex, so a provider hook must not read it.
class StringVar : public CounterT<std::string> {
public:
    // A null mutex turns off locking; the provider passes its own, so a read here waits for any
    // add, remove or hook in progress.
    StringVar(const std::string& initial, std::shared_ptr<std::mutex> mutex,
              const std::string& name)
        : value_(initial), mutex_(std::move(mutex)), name_(name) {}
    std::string get() const override {
        if (!mutex_) return value_;
        std::lock_guard<std::mutex> lock(*mutex_);
        return value_;
    }
    void set(std::string value) override {
        if (!mutex_) {
            value_ = std::move(value);
            return;
        }
        std::lock_guard<std::mutex> lock(*mutex_);
        value_ = std::move(value);
    }
    void clear() override { set(std::string()); }
    std::int64_t to_int() const override { return parse_long(get()); }
    // The etag is a hash of the text, so two different strings can on rare occasions share one.
    std::int64_t etag() const override {
        return static_cast<std::int64_t>(std::hash<std::string>()(get()));
    }
    std::string name() const override { return name_; }
    std::string to_string() const override { return get(); }

private:
    std::string value_;
    std::shared_ptr<std::mutex> mutex_;
    const std::string name_;
};

// A zero numerator makes scales() false, so values print unscaled.
const Rational<int> kNoScale{0, 1};

}  // namespace

// full_name is 'topic[instance]', or just topic when instance is empty; the logger is held weakly,
// so a provider does not keep it alive.
BaseProvider::BaseProvider(std::weak_ptr<Logger> logger, const std::string& topic,
                           const std::string& instance, bool remove_on_destroy)
    : mutex_(std::make_shared<std::mutex>()),
      logger_(std::move(logger)),
      topic_(topic),
      instance_(instance),
      full_name_(instance.empty() ? topic : topic + "[" + instance + "]"),
      remove_on_destroy_(remove_on_destroy) {}

// Removes itself from the logger by full_name if remove_on_destroy was set and the logger still
// exists.
BaseProvider::~BaseProvider() {
    if (!remove_on_destroy_) return;
    if (auto logger = logger_.lock()) logger->remove_provider(full_name_);
}

std::string BaseProvider::topic() const { return topic_; }
std::string BaseProvider::instance() const { return instance_; }
std::string BaseProvider::full_name() const { return full_name_; }

// The mutex stays held across logger->write, so writes through one provider do not overlap each
// other or registry changes. The item is copied so the caller's message is left without the
// prefix.
void BaseProvider::write(const LogItem& item) {
    std::lock_guard<std::mutex> lock(*mutex_);
    auto logger = logger_.lock();
    if (!logger) return;
    LogItem copy = item;
    copy.message = full_name_ + " " + item.message;
    logger->write(copy);
}

void BaseProvider::reload() {}

std::shared_ptr<Counter64> BaseProvider::make_counter(const std::string& name,
                                                      const Rational<int>& scale,
                                                      const std::string& units) {
    return ostra::make_counter(name, scale, units);
}

// Builds a counter with ostra::make_counter, registers it under name and returns the typed
// pointer.
std::shared_ptr<Counter64> BaseProvider::add_counter(const std::string& name,
                                                     const Rational<int>& scale,
                                                     const std::string& units) {
    auto counter = ostra::make_counter(name, scale, units);
    add_counter(name, std::shared_ptr<Counter>(counter));
    return counter;
}

// A same-named entry in counters_ is replaced, and the old one lives in replaced until after the
// unlock. The hooks run as on_add_counter, then on_modified.
std::shared_ptr<Counter> BaseProvider::add_counter(const std::string& name,
                                                   std::shared_ptr<Counter> counter) {
    // counters() hands every entry to callers, who may not meet a null one.
    if (!counter) return nullptr;
    std::shared_ptr<Counter> replaced;
    std::lock_guard<std::mutex> lock(*mutex_);
    auto& slot = counters_[name];
    replaced = std::move(slot);
    slot = counter;
    on_add_counter(counter);
    on_modified();
    return counter;
}

// Returns false when the name is not in counters_. A histogram of that name is removed from
// histograms_ too, with on_remove_histogram called before on_remove_counter.
bool BaseProvider::remove_counter(const std::string& name) {
    std::shared_ptr<Counter> removed;
    std::shared_ptr<Histogram> removed_histogram;
    std::lock_guard<std::mutex> lock(*mutex_);
    auto it = counters_.find(name);
    if (it == counters_.end()) return false;
    removed = std::move(it->second);
    counters_.erase(it);
    auto h = histograms_.find(name);
    if (h != histograms_.end()) {
        removed_histogram = std::move(h->second);
        histograms_.erase(h);
        on_remove_histogram(name);
    }
    on_remove_counter(name);
    on_modified();
    return true;
}

std::shared_ptr<Counter> BaseProvider::counter(const std::string& name) const {
    std::lock_guard<std::mutex> lock(*mutex_);
    auto it = counters_.find(name);
    return it == counters_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Counter>> BaseProvider::counters() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    std::vector<std::shared_ptr<Counter>> result;
    result.reserve(counters_.size());
    for (const auto& entry : counters_) result.push_back(entry.second);
    return result;
}

// An empty name gives null. A histogram already under that name is returned as is, and the new
// min, max and capacity are not applied. Otherwise the new histogram takes the counters_ slot,
// replacing any counter of that name, and is also listed in histograms_.
std::shared_ptr<Histogram> BaseProvider::add_histogram(const std::string& name, long min, long max,
                                                       unsigned int capacity) {
    if (name.empty()) return nullptr;
    std::shared_ptr<Counter> replaced;
    std::lock_guard<std::mutex> lock(*mutex_);
    auto it = histograms_.find(name);
    if (it != histograms_.end()) return it->second;
    auto histogram = ostra::make_histogram(name, min, max, capacity);
    auto& slot = counters_[name];
    replaced = std::move(slot);
    slot = histogram;
    histograms_[name] = histogram;
    on_add_counter(histogram);
    on_add_histogram(name);
    on_modified();
    return histogram;
}

std::shared_ptr<Histogram> BaseProvider::histogram(const std::string& name) const {
    std::lock_guard<std::mutex> lock(*mutex_);
    auto it = histograms_.find(name);
    return it == histograms_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Histogram>> BaseProvider::histograms() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    std::vector<std::shared_ptr<Histogram>> result;
    result.reserve(histograms_.size());
    for (const auto& entry : histograms_) result.push_back(entry.second);
    return result;
}

// Shared by the add_variable overloads: replaces any same-named entry and calls on_add_variable,
// not on_add_counter, then on_modified.
template <class Var>
std::shared_ptr<Var> BaseProvider::store_variable(const std::string& name,
                                                  std::shared_ptr<Var> variable) {
    std::shared_ptr<Counter> replaced;
    std::lock_guard<std::mutex> lock(*mutex_);
    auto& slot = counters_[name];
    replaced = std::move(slot);
    slot = variable;
    on_add_variable(name);
    on_modified();
    return variable;
}

// Unscaled and without units, through kNoScale.
std::shared_ptr<CounterT<long>> BaseProvider::add_variable(const std::string& name, long initial) {
    return add_variable(name, kNoScale, std::string(), initial);
}

std::shared_ptr<CounterT<long>> BaseProvider::add_variable(const std::string& name,
                                                           std::function<long()> function) {
    return add_variable(name, kNoScale, std::string(), std::move(function));
}

std::shared_ptr<CounterT<long>> BaseProvider::add_variable(const std::string& name,
                                                           const Rational<int>& scale,
                                                           const std::string& units, long initial) {
    return store_variable<CounterT<long>>(
        name, std::make_shared<AtomicVar<long>>(initial, name, units, scale));
}

std::shared_ptr<CounterT<long>> BaseProvider::add_variable(const std::string& name,
                                                           const Rational<int>& scale,
                                                           const std::string& units,
                                                           std::function<long()> function) {
    return store_variable<CounterT<long>>(
        name, std::make_shared<FunctionVar<long>>(std::move(function), name, units, scale));
}

// The string variable shares this provider's mutex, so its reads and writes are serialized with
// registry changes.
std::shared_ptr<CounterT<std::string>> BaseProvider::add_variable(const std::string& name,
                                                                  const std::string& initial) {
    return store_variable<CounterT<std::string>>(
        name, std::make_shared<StringVar>(initial, mutex_, name));
}

std::shared_ptr<CounterT<std::string>> BaseProvider::add_variable_s(
    const std::string& name, std::function<std::string()> function) {
    return store_variable<CounterT<std::string>>(
        name, std::make_shared<FunctionVar<std::string>>(std::move(function), name, std::string(),
                                                         kNoScale));
}

std::shared_ptr<CounterT<float>> BaseProvider::add_variable(const std::string& name,
                                                            float initial) {
    return add_variable(name, kNoScale, std::string(), initial);
}

std::shared_ptr<CounterT<float>> BaseProvider::add_variable_f(const std::string& name,
                                                              std::function<float()> function) {
    return add_variable_f(name, kNoScale, std::string(), std::move(function));
}

std::shared_ptr<CounterT<float>> BaseProvider::add_variable(const std::string& name,
                                                            const Rational<int>& scale,
                                                            const std::string& units,
                                                            float initial) {
    return store_variable<CounterT<float>>(
        name, std::make_shared<AtomicVar<float>>(initial, name, units, scale));
}

std::shared_ptr<CounterT<float>> BaseProvider::add_variable_f(const std::string& name,
                                                              const Rational<int>& scale,
                                                              const std::string& units,
                                                              std::function<float()> function) {
    return store_variable<CounterT<float>>(
        name, std::make_shared<FunctionVar<float>>(std::move(function), name, units, scale));
}

// Swaps both maps and the clock out under the lock and calls on_modified, then on_clear; the old
// contents sit in locals declared before the lock and are destroyed after it is released.
void BaseProvider::clear() {
    std::map<std::string, std::shared_ptr<Counter>> counters;
    std::map<std::string, std::shared_ptr<Histogram>> histograms;
    std::shared_ptr<Clock> clock;
    std::lock_guard<std::mutex> lock(*mutex_);
    counters.swap(counters_);
    histograms.swap(histograms_);
    clock.swap(clock_);
    on_modified();
    on_clear();
}

std::shared_ptr<Clock> BaseProvider::clock() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return clock_;
}

// Swapping leaves the old clock in the parameter, which is destroyed after the lock_guard releases
// the mutex.
void BaseProvider::set_clock(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(*mutex_);
    clock_.swap(clock);
}

// Builds a BaseProvider for the given logger; the constructor does not register it there.
std::shared_ptr<Provider> make_provider(std::weak_ptr<Logger> logger, const std::string& topic,
                                        const std::string& instance, bool remove_on_destroy) {
    return std::make_shared<BaseProvider>(std::move(logger), topic, instance, remove_on_destroy);
}

// Uses the global logger from find_logger and gives null when there is none; the free functions
// below do the same lookup and return false or an empty list instead.
std::shared_ptr<Provider> make_provider(const std::string& topic, const std::string& instance) {
    auto logger = find_logger();
    return logger ? logger->make_provider(topic, instance, false) : nullptr;
}

std::shared_ptr<Provider> add_provider(const std::string& topic, const std::string& instance,
                                       bool make_default) {
    auto logger = find_logger();
    return logger ? logger->add_provider(topic, instance, make_default) : nullptr;
}

bool add_provider(std::shared_ptr<Provider> provider, bool make_default) {
    auto logger = find_logger();
    return logger && logger->add_provider(std::move(provider), make_default);
}

bool remove_provider(const std::string& name) {
    auto logger = find_logger();
    return logger && logger->remove_provider(name);
}

std::shared_ptr<Provider> get_provider(const std::string& name) {
    auto logger = find_logger();
    return logger ? logger->find_provider(name) : nullptr;
}

std::vector<std::shared_ptr<Provider>> get_providers() {
    auto logger = find_logger();
    return logger ? logger->providers() : std::vector<std::shared_ptr<Provider>>();
}

// The item is dropped when no logger is found.
void log(const LogItem& item) {
    if (auto logger = find_logger()) logger->write(item);
}

// Builds an item stamped with one current LogClock time and the calling thread, with a null file
// turned into an empty string. A null provider drops the item; otherwise write puts the provider's
// name in front of the text.
void log(const std::shared_ptr<Provider>& provider, TraceLevel level, SourceLine where,
         absl::string_view text) {
    LogItem item;
    item.times.assign(1, LogClock::now());
    item.thread = std::this_thread::get_id();
    item.level = level;
    // A string_view with null data is swapped for an empty view before copying.
    item.message = std::string(text.data() ? text : absl::string_view());
    item.file = where.file ? where.file : "";
    item.line = where.line;
    item.reserved = 0;
    if (provider) provider->write(item);
}

}  // namespace ostra
