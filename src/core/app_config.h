#pragma once

#include <core/service_files.h>
#include <service.pb.h>

#include <cstddef>
#include <functional>
#include <memory>

// Outcome of storing a settings record or a configuration document.
enum class store_result {
    stored,     // accepted, in use and written to its file
    invalid,    // refused by a check; nothing changed
    stale,      // the caller's view was out of date (or the change declined); nothing changed
    not_saved,  // the file could not be written; nothing changed
};

// The service's settings store. Records handed out by get() are shared and never changed in
// place: change a copy and hand it to set(), or change the current one with update().
class app_config {
public:
    // Writes the platform's service-definition file when it is missing or unreadable.
    virtual void save_service_definition() = 0;
    // Replaces the record once the settings file holds it; false (and the old record kept)
    // when the file could not be written. An empty uuid keeps the stored one.
    virtual bool set(const std::shared_ptr<qx4100::Config>& config) = 0;
    virtual std::shared_ptr<qx4100::Config> get() const = 0;
    virtual bool enabled() const = 0;
    virtual ~app_config() = default;

    // Read-modify-write under the store's lock: `change` edits a copy of the current record
    // and returns false to decline (giving stale). `change` must not call back into the store.
    virtual store_result update(const std::function<bool(qx4100::Config&)>& change) = 0;
};

// The longest text a settings record keeps (serial port, uuid, time stamp). A serial port's path
// is short; the bound keeps every backup within the backup route's body cap.
constexpr std::size_t settings_text_cap = 255;

// The rules of a settings record that comes in (settings PUT and form, restore, import): the
// limits the settings form declares for the serial link (time-out up to 60000 ms, up to 5
// retries, a baud rate from 0 to 115200; beyond them one unanswered command holds the worker for
// hours), the brightness limits (VpCfg::brightness_limits_ok) and texts up to settings_text_cap
// bytes. The settings file is not held to them: an older version may have written it.
bool settings_within_limits(const qx4100::Config& config);

// The settings store over the given files: loads the settings (defaults and a new uuid when
// there are none usable) and saves them once more when the last holder lets go.
std::shared_ptr<app_config> build_app_config(const service_files& files = {});
