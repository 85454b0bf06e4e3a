#pragma once

#include <core/app_config.h>
#include <core/service_files.h>

#include <memory>
#include <mutex>

// The settings store over the settings file. Reached through build_app_config.
class app_config_impl : public app_config {
public:
    explicit app_config_impl(service_files files = {});
    ~app_config_impl() override;

    void save_service_definition() override;
    bool set(const std::shared_ptr<qx4100::Config>& config) override;
    std::shared_ptr<qx4100::Config> get() const override;
    bool enabled() const override;
    store_result update(const std::function<bool(qx4100::Config&)>& change) override;

    // The record from the settings file, or the defaults with a new uuid (then saved).
    std::shared_ptr<qx4100::Config> load();
    // Installs the loaded record; used once by build_app_config.
    void init(const std::shared_ptr<qx4100::Config>& config);

private:
    // Writes `config` in place of the stored record and swaps it in once the file holds it.
    // Needs save_mutex_.
    bool store(std::shared_ptr<qx4100::Config> config);

    const service_files files_;
    // Lock order: save_mutex_, then mutex_. Writers hold save_mutex_ across the file write;
    // readers take only mutex_, which is never held while the disk is busy.
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::shared_ptr<qx4100::Config> config_;
    std::mutex save_mutex_;
};
