#pragma once

#include <core/cache.h>
#include <core/notifier.h>
#include <routes/route.h>

#include <functional>
#include <memory>
#include <string>

// "/orvanta/syscontrol/1.0": the configuration and status documents as XML, the test-pattern
// list, the dimming of output 0 and the controller reboot. Registered once and kept: while
// `serving` says no (the service is disabled) it answers 404, as the server would without it,
// because civetweb cannot safely remove a handler that a request may be inside.
class SysCtrlRoute : public IRoute {
public:
    SysCtrlRoute(std::shared_ptr<cache> documents, std::shared_ptr<ChangeNotifier> notifier,
                 std::function<bool()> serving);
    bool handleGet(CivetServer* server, mg_connection* conn) override;
    bool handlePost(CivetServer* server, mg_connection* conn) override;
    bool handleHead(CivetServer* server, mg_connection* conn) override;
    bool handlePut(CivetServer* server, mg_connection* conn) override;
    bool handleDelete(CivetServer* server, mg_connection* conn) override;
    bool handleOptions(CivetServer* server, mg_connection* conn) override;
    bool handlePatch(CivetServer* server, mg_connection* conn) override;
    bool handleOther(CivetServer* server, mg_connection* conn) override;

private:
    bool handle(mg_connection* conn, const std::string& method);
    int get(mg_connection* conn, const std::string& resource);
    int put(mg_connection* conn, const std::string& resource);

    std::shared_ptr<cache> _cache;
    std::shared_ptr<ChangeNotifier> _notifier;
    const std::string _prefix = "/orvanta/syscontrol/1.0/";
    std::function<bool()> _serving;
};

// serving: whether the service is enabled; empty means always.
std::shared_ptr<IRoute> buildSysCtrlRoute(const std::shared_ptr<cache>& documents,
                                          const std::shared_ptr<ChangeNotifier>& notifier,
                                          std::function<bool()> serving = {});

// The fixed test-pattern list (188 bytes).
extern const char* const test_pattern_list;
