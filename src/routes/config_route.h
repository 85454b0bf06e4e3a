#pragma once

#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <routes/route.h>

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

// Lock, set, unlock.
void notify(ChangeNotifier& notifier);
