/*
 * Keeps the logger's bounded history and provider registry, and routes items to the sinks. write
 * filters, passes the item to the composite and appends it to the history, all under mutex_. The
 * registry holds weak provider references under full names and aliases, so entries of destroyed
 * providers linger until providers() or remove_provider drops them. etag_ counts history and
 * registry changes.
 */
#include <ostra/log_sinks.h>
#include <ostra/logger.h>
#include <ostra/provider.h>

#include <algorithm>
#include <set>

namespace ostra {

BaseLogger::BaseLogger(const std::string& app_name, Facility facility, unsigned long history)
    : app_name_(app_name),
      facility_(facility),
      composite_(ostra_internal::make_composite_log()),
      max_size_(history) {}

BaseLogger::~BaseLogger() = default;

std::string BaseLogger::app_name() const { return app_name_; }

Facility BaseLogger::facility() const { return facility_; }

void BaseLogger::initialize() {
    // Automatic keeps whatever sinks were added by hand. Tests clears them and adds none, so
    // nothing is printed.
    if (facility_ == Facility::Automatic) return;
    composite_->clear();
    if (facility_ == Facility::Tests) return;
    if (auto console = ostra_internal::make_console_log()) composite_->add(console);
    if (auto os = ostra_internal::make_os_log(app_name_, facility_)) composite_->add(os);
}

void BaseLogger::write(const LogItem& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    // check_filter also refuses Off; testing it here first skips taking the composite's mutex.
    if (item.level == TraceLevel::Off) return;
    if (!composite_->check_filter(item.level)) return;
    composite_->write_line(item);
    append_history_unsafe(item);
}

void BaseLogger::append_history_unsafe(const LogItem& item) {
    // A history size of zero keeps nothing and leaves the etag unchanged.
    if (max_size_ == 0) return;
    // The etag rises even when the item merges into the newest entry, so a repeat still shows as a
    // change.
    ++etag_;
    if (!history_.empty()) {
        LogItem& newest = history_.back();
        // A repeat of the newest entry's level, thread and message adds only its time point. Three
        // identical warnings in a row become one item with three times, which counts once toward
        // max_size_.
        if (newest.level == item.level && newest.thread == item.thread &&
            newest.message == item.message) {
            if (!item.times.empty()) newest.times.push_back(item.times.back());
            return;
        }
    }
    history_.push_back(item);
    if (history_.size() > max_size_) history_.pop_front();
}

bool BaseLogger::is_logging_allowed(TraceLevel level) const {
    return composite_->check_filter(level);
}

bool BaseLogger::set_log_level(TraceLevel level) {
    composite_->set_filter(level);
    return true;
}

TraceLevel BaseLogger::log_level() const { return composite_->get_filter(); }

bool BaseLogger::add_log(const std::shared_ptr<ILog>& sink) { return composite_->add(sink); }

bool BaseLogger::remove_log(const std::string& name) { return composite_->remove(name); }

std::vector<LogItem> BaseLogger::read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<LogItem>(history_.begin(), history_.end());
}

namespace {
LogTime last_time(const LogItem& item) {
    return item.times.empty() ? LogTime() : item.times.back();
}
}  // namespace

std::vector<LogItem> BaseLogger::read(const LogTime& since) const {
    std::vector<LogItem> result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (history_.empty()) return result;
        if (since < last_time(history_.front())) {
            result.assign(history_.begin(), history_.end());
        } else {
            auto it = history_.end();
            // Walks back to the last item whose newest time is at or before since and returns the
            // items after it. Example: newest times 5, 9 and 12 with since 9 yield only the item
            // at 12.
            while (it != history_.begin()) {
                --it;
                if (last_time(*it) <= since) {
                    ++it;
                    break;
                }
            }
            result.assign(it, history_.end());
        }
    }
    if (!result.empty()) {
        auto& times = result.front().times;
        auto keep = std::find_if(times.rbegin(), times.rend(),
                                 [&](const LogTime& t) { return t <= since; });
        // Drops the first item's occurrences at or before since, so times 8, 11 and 12 with since
        // 9 leave 11 and 12. This works on the copy, so the history keeps all its times.
        if (keep != times.rend()) times.erase(times.begin(), keep.base());
    }
    return result;
}

LogItem BaseLogger::read(unsigned long index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index past the end returns a default item, whose single time point is the moment of this
    // call.
    if (index >= history_.size()) return LogItem();
    return history_[index];
}

void BaseLogger::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    history_.clear();
    ++etag_;
}

unsigned long BaseLogger::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return history_.size();
}

unsigned long BaseLogger::max_size() const { return max_size_; }

std::uint64_t BaseLogger::etag() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return etag_;
}

std::string BaseLogger::make_alias(const std::shared_ptr<const Provider>& provider) const {
    if (!provider) return std::string();
    std::string instance = provider->instance();
    if (instance.empty()) return std::string();
    // The alias is the topic with empty brackets, shared by every instance of one topic.
    return provider->topic() + "[]";
}

std::shared_ptr<Provider> BaseLogger::make_provider(const std::string& topic,
                                                    const std::string& instance,
                                                    bool remove_on_destroy) {
    // shared_from_this requires this logger to be owned by a shared_ptr already; the provider is
    // given only a weak reference.
    std::weak_ptr<Logger> self = shared_from_this();
    return ostra::make_provider(self, topic, instance, remove_on_destroy);
}

std::shared_ptr<Provider> BaseLogger::add_provider(const std::string& topic,
                                                   const std::string& instance, bool make_default) {
    auto provider = make_provider(topic, instance, true);
    add_provider(provider, make_default);
    return provider;
}

// Shared pointers to providers taken in the registry operations are kept outside the
// locked scope: dropping the last one runs the provider's destructor, which may call
// remove_provider and so take mutex_ again.
bool BaseLogger::add_provider(std::shared_ptr<Provider> provider, bool make_default) {
    if (!provider) return false;
    std::string full_name = provider->full_name();
    std::string alias = make_default ? make_alias(provider) : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves an existing entry, so re-adding a full name keeps the first registration.
    registry_.emplace(full_name, std::make_pair(alias, std::weak_ptr<Provider>(provider)));
    if (!alias.empty()) {
        // The alias names one provider at a time; erasing it first lets the newest default replace
        // the previous one.
        registry_.erase(alias);
        registry_.emplace(alias, std::make_pair(full_name, std::weak_ptr<Provider>(provider)));
    }
    // on_add_provider runs with mutex_ held, so an override must not call back into the registry.
    on_add_provider(provider);
    ++etag_;
    return true;
}

std::shared_ptr<Provider> BaseLogger::find_provider(const std::string& name) const {
    std::shared_ptr<Provider> found;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registry_.find(name);
    // Null when the name is unknown or its provider is gone. Aliases resolve like full names.
    if (it != registry_.end()) found = it->second.second.lock();
    return found;
}

std::vector<std::shared_ptr<Provider>> BaseLogger::providers() const {
    std::vector<std::shared_ptr<Provider>> living;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Pruning entries whose provider has gone does not count as a change.
        for (auto it = registry_.begin(); it != registry_.end();) {
            if (auto provider = it->second.second.lock()) {
                living.push_back(std::move(provider));
                ++it;
            } else {
                it = registry_.erase(it);
            }
        }
    }
    // A default provider is reached through both its name and its alias. The set removes that
    // duplicate and orders the result by pointer value.
    std::set<std::shared_ptr<Provider>> unique(living.begin(), living.end());
    return std::vector<std::shared_ptr<Provider>>(unique.begin(), unique.end());
}

void BaseLogger::set_default_provider(const std::string& name) {
    std::shared_ptr<Provider> provider;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registry_.find(name);
    if (it == registry_.end()) return;
    provider = it->second.second.lock();
    std::string alias = make_alias(provider);
    // Named by its alias, the provider is the default already; going on would erase its
    // name entry and leave the alias pointing at itself.
    if (!alias.empty() && alias == name) return;
    bool changed = false;
    const std::string other = it->second.first;
    if (!other.empty() && other != name) {
        if (registry_.erase(other) > 0) changed = true;
    }
    if (!alias.empty()) {
        it->second.first = alias;
        if (alias != name) {
            registry_.erase(alias);
            // Example: with serial[1] the default, calling this for serial[2] repoints serial[] to
            // serial[2] and pairs serial[2] with it.
            registry_.emplace(alias, std::make_pair(name, std::weak_ptr<Provider>(provider)));
        }
        changed = true;
    }
    if (changed) ++etag_;
}

bool BaseLogger::remove_provider(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registry_.find(name);
    if (it == registry_.end()) return false;
    std::string other = it->second.first;
    registry_.erase(it);
    // Removing either name of a pair also removes its partner, so removing an alias takes its full
    // name with it.
    if (!other.empty()) registry_.erase(other);
    on_remove_provider(name);
    ++etag_;
    return true;
}

void BaseLogger::on_add_provider(const std::shared_ptr<Provider>&) {}

void BaseLogger::on_remove_provider(const std::string&) {}

}  // namespace ostra
