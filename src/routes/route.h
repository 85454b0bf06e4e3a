#pragma once

#include <CivetServer.h>

#include <string>

// The base of every route. A method the route does not serve is answered 405 with an Allow line
// naming the methods it does serve, which each route states once, at construction.
class IRoute : public CivetHandler {
public:
    // allow: the served methods as the Allow line lists them, e.g. "GET" or "GET, PUT".
    explicit IRoute(std::string allow) : _allow(std::move(allow)) {}
    ~IRoute() override = default;

    bool handleGet(CivetServer* server, mg_connection* conn) override;
    bool handlePost(CivetServer* server, mg_connection* conn) override;
    bool handleHead(CivetServer* server, mg_connection* conn) override;
    bool handlePut(CivetServer* server, mg_connection* conn) override;
    bool handleDelete(CivetServer* server, mg_connection* conn) override;
    bool handleOptions(CivetServer* server, mg_connection* conn) override;
    bool handlePatch(CivetServer* server, mg_connection* conn) override;
    // Any other method civetweb passes on (PROPFIND, MKCOL, ...), which CivetHandler has no
    // handler for; add_route_handler hands them here.
    virtual bool handleOther(CivetServer* server, mg_connection* conn);

    const std::string& allowed_methods() const { return _allow; }

protected:
    // The 405 reply; returns true, the request has been answered.
    bool refuse_method(mg_connection* conn) const;

private:
    std::string _allow;
};
