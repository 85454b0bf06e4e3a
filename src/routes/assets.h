#pragma once

#include <routes/route.h>

#include <memory>
#include <string>

// The device's web folder, which the platform's front end publishes beside the service.
constexpr const char* default_web_folder = "/srv/ykr/us/qx4100/";

// "/qx4100/assets": the stylesheet and scripts of the web folder, as attachments.
class RootRoute : public IRoute {
public:
    explicit RootRoute(std::string web_folder = default_web_folder);
    bool handleGet(CivetServer* server, mg_connection* conn) override;

private:
    std::string _folder;
};

// "/qx4100/licensing": the web folder's licensing.html, whatever path follows.
class LicensingRoute : public IRoute {
public:
    explicit LicensingRoute(std::string web_folder = default_web_folder);
    bool handleGet(CivetServer* server, mg_connection* conn) override;

private:
    std::string _folder;
};

std::shared_ptr<IRoute> buildRootRoute(const std::string& web_folder = default_web_folder);
std::shared_ptr<IRoute> buildLicensingRoute(const std::string& web_folder = default_web_folder);
