/*
 * Declares the concrete display-controller proxy. It holds the shared application settings, a copy
 * of the options fixed at construction, and the client and content engine that start and stop
 * manage. The started and test_pattern_active flags are its own state. Settings, client, engine
 * and both flags are public fields, so code outside the class can read or replace them directly.
 */
#pragma once

#include <core/app_config.h>
#include <zun/client_proxy.h>

#include <memory>
#include <string>
#include <vector>

namespace zun {

// Has no lock of its own: the service worker calls every operation, one at a time.
class client_proxy_impl : public client_proxy {
public:
    client_proxy_impl(const std::shared_ptr<app_config>& settings,
                      const client_proxy_options& options);
    ~client_proxy_impl() override;
    // Copying is deleted, so two proxies can never end up holding the same client and engine
    // pointers and stopping one under the other.
    client_proxy_impl(const client_proxy_impl&) = delete;
    client_proxy_impl& operator=(const client_proxy_impl&) = delete;

    void start() override;
    void stop() override;

    // The link URI for these settings.
    static std::string link_uri(const std::string& serial_port, int baud_rate,
                                const client_proxy_options& options);

    std::string query_version() override;
    std::shared_ptr<info> query_display_configuration() override;
    int query_led_fail_cnt() override;
    std::shared_ptr<error_status> query_error_status() override;
    bool set_auto_brightness() override;
    bool set_brightness(int level) override;
    bool set_test_pattern(int pattern) override;
    bool reboot() override;
    int query_brightness_level() override;
    int query_brightness_setting() override;
    bool test_leds() override;
    bool mode_select(int mode) override;
    bool clear_display() override;
    bool clear_line(int line) override;
    bool clear_page(const int& page) override;
    bool send_text(const std::string& text, int id) override;
    bool store_image(const std::shared_ptr<image>& img, int id) override;
    bool store_page(int page, const std::vector<std::shared_ptr<image_info>>& images) override;
    bool display_line(int line, justify justification, int number) override;
    bool display_all_pages() override;
    bool display_pages(const std::vector<int>& pages) override;
    bool display_page(const int& page) override;
    bool display_image(const std::shared_ptr<image>& img, int page) override;

    // The proxy's own started state, set apart from whether client is set, since a start can leave
    // the proxy without a client.
    bool started = false;
    bool test_pattern_active = false;
    std::shared_ptr<app_config> settings;
    // Empty until a start builds it; it can also stay empty after a start that refuses the serial
    // port.
    std::shared_ptr<zun::client> client;
    // Built next to the client and given it; stop releases it before the client.
    std::shared_ptr<content_engine> engine;

private:
    // Private: only the proxy's own start path rebuilds client and engine.
    void build();

    // Const and copied at construction, so later changes to the caller's options never reach this
    // proxy.
    const client_proxy_options options;
};

}  // namespace zun
