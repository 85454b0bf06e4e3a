/*
 * Implements app_config over a single record shared by pointer and guarded by one mutex. Each
 * write copies the current record, edits the copy and swaps the pointer, so a record already
 * handed out by get is never changed afterwards. writes counts set calls and accepted updates
 * only, so tests can tell stored changes apart.
 */
#pragma once

#include <core/app_config.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The settings store in memory, counting its writes.
class memory_config : public app_config {
public:
    explicit memory_config(qx4100::Config initial = {})
        : current(std::make_shared<qx4100::Config>(std::move(initial))) {}

    void save_service_definition() override {}
    bool set(const std::shared_ptr<qx4100::Config>& config) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++writes;
        current = config;
        return true;
    }
    std::shared_ptr<qx4100::Config> get() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return current;
    }
    bool enabled() const override { return get()->enabled(); }
    store_result update(const std::function<bool(qx4100::Config&)>& change) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The edit runs on a copy under the lock. When change returns false the result is stale,
        // and both the record and writes stay as they were.
        auto copy = std::make_shared<qx4100::Config>(*current);
        if (!change(*copy)) return store_result::stale;
        ++writes;
        current = copy;
        return store_result::stored;
    }

    // Changes the record as a settings change would, without counting it as a write.
    void change(const std::function<void(qx4100::Config&)>& edit) {
        std::lock_guard<std::mutex> lock(mutex);
        auto copy = std::make_shared<qx4100::Config>(*current);
        edit(*copy);
        current = copy;
    }

    std::atomic<int> writes{0};

private:
    mutable std::mutex mutex;
    std::shared_ptr<qx4100::Config> current;
};
