#pragma once

#include <service.pb.h>
#include <zun/client.h>
#include <zun/content_engine.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class app_config;

namespace zun {

// The display controller as the service core holds it: the client's 23 operations, each giving
// its failure value while the proxy is not started, plus start and stop.
class client_proxy : public client {
public:
    // (Re)builds the client and the content engine from the current settings. A serial port
    // that does not open as a terminal is refused: the proxy stays without client (an empty
    // query_error_status) until the next start.
    virtual void start() = 0;
    // Releases the engine, then the client.
    virtual void stop() = 0;
};

using content_engine_factory = std::function<std::shared_ptr<content_engine>(
    const std::shared_ptr<client>&, qx4100::Config_Color, bool, bool)>;

// The fixed endpoint used when the serial port setting names "tcp": a local serial-to-network
// bridge.
constexpr const char* tcp_bridge_address = "127.0.0.1";
constexpr unsigned short tcp_bridge_port = 2001;

struct client_proxy_options {
    // The link's settling delay after it opens.
    std::chrono::milliseconds controller_settle = default_settle;
    std::string tcp_address = tcp_bridge_address;
    unsigned short tcp_port = tcp_bridge_port;
    // Used by the default engine factory.
    content_engine_options engine;
    // Empty: make_content_engine with the options above.
    content_engine_factory engine_factory;
};

std::shared_ptr<client_proxy> build_client_proxy(const std::shared_ptr<app_config>& settings,
                                                 const client_proxy_options& options = {});

}  // namespace zun
