#pragma once

#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <routes/config_route.h>
#include <routes/route.h>

#include <cstddef>
#include <memory>

// The largest body a restore takes: above every backup the service hands out, in any form. The
// stored texts are bounded (the document by config_text_cap, three settings texts by
// settings_text_cap); JSON writes a stored byte as at most 6 ("\u003c"), the text form as at most
// 4 ("\303"), the wire form as itself; the field names, numbers and framing stay under 4 KiB.
constexpr std::size_t backup_body_cap = 6 * (config_text_cap + 3 * settings_text_cap) + 4096;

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
