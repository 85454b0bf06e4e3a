#pragma once

#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <routes/route.h>

#include <memory>

// "/qx4100/reboot": a button that asks the worker to reboot the display controller.
class RebootRoute : public IRoute {
public:
    RebootRoute(std::shared_ptr<app_config> store, std::shared_ptr<cache> documents);
    bool handleGet(CivetServer* server, mg_connection* conn) override;
    bool handlePost(CivetServer* server, mg_connection* conn) override;

private:
    std::shared_ptr<app_config> _store;  // kept, not used by the handlers
    std::shared_ptr<cache> _cache;
};

// "/qx4100/test": a choice of test patterns, written into player input 0 of the document.
class TestRoute : public IRoute {
public:
    TestRoute(std::shared_ptr<app_config> store, std::shared_ptr<cache> documents,
              std::shared_ptr<ChangeNotifier> notifier);
    bool handleGet(CivetServer* server, mg_connection* conn) override;
    bool handlePost(CivetServer* server, mg_connection* conn) override;

private:
    std::shared_ptr<app_config> _store;  // kept, not used by the handlers
    std::shared_ptr<cache> _cache;
    std::shared_ptr<ChangeNotifier> _notifier;
};

std::shared_ptr<IRoute> buildRebootRoute(const std::shared_ptr<app_config>& store,
                                         const std::shared_ptr<cache>& documents);
std::shared_ptr<IRoute> buildTestRoute(const std::shared_ptr<app_config>& store,
                                       const std::shared_ptr<ChangeNotifier>& notifier,
                                       const std::shared_ptr<cache>& documents);
