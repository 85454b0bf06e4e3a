#pragma once

#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <routes/route.h>

#include <cstddef>
#include <memory>

// "/qx4100/config": the settings record as the settings form (GET, POST) and as wire form, text
// format or JSON (GET, PUT), guarded by entity tags.
class ConfigRoute : public IRoute {
public:
    ConfigRoute(std::shared_ptr<app_config> store, std::shared_ptr<ChangeNotifier> notifier,
                std::shared_ptr<cache> documents);
    bool handleGet(CivetServer* server, mg_connection* conn) override;
    bool handlePost(CivetServer* server, mg_connection* conn) override;
    bool handlePut(CivetServer* server, mg_connection* conn) override;

private:
    std::shared_ptr<app_config> _store;
    std::shared_ptr<ChangeNotifier> _notifier;
    std::shared_ptr<cache> _cache;  // kept, not used by the handlers
};

std::shared_ptr<IRoute> buildConfigRoute(const std::shared_ptr<app_config>& store,
                                         const std::shared_ptr<ChangeNotifier>& notifier,
                                         const std::shared_ptr<cache>& documents);

// The longest text a settings record keeps (serial port, uuid, time stamp). A serial port's path
// is short; the bound keeps every backup within the backup route's body cap.
constexpr std::size_t settings_text_cap = 255;

// The limits of a settings record: those the settings form declares for the serial link
// (time-out up to 60000 ms, up to 5 retries, a baud rate from 0 to 115200; beyond them one
// unanswered command holds the worker for hours), the brightness limits
// (VpCfg::brightness_limits_ok) and texts up to settings_text_cap bytes.
bool settings_within_limits(const qx4100::Config& config);

// Lock, set, unlock.
void notify(ChangeNotifier& notifier);
