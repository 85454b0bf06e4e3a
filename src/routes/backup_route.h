#pragma once

#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <routes/route.h>

#include <memory>

// "/qx4100/backup": the settings and the configuration document in one record; GET saves it,
// PUT restores it.
class BackupRoute : public IRoute {
public:
    BackupRoute(std::shared_ptr<app_config> store, std::shared_ptr<ChangeNotifier> notifier,
                std::shared_ptr<cache> documents);
    bool handleGet(CivetServer* server, mg_connection* conn) override;
    bool handlePut(CivetServer* server, mg_connection* conn) override;

private:
    std::shared_ptr<app_config> _store;
    std::shared_ptr<ChangeNotifier> _notifier;
    std::shared_ptr<cache> _cache;
};

std::shared_ptr<IRoute> buildBackupRoute(const std::shared_ptr<app_config>& store,
                                         const std::shared_ptr<ChangeNotifier>& notifier,
                                         const std::shared_ptr<cache>& documents);
