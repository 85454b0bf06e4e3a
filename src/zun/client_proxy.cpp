/*
 * Stands between the service and the display controller. From the settings it builds a client over
 * a TCP or serial URI and a content engine fed by that client, tears both down on stop, and
 * forwards each command to the client while one exists. Without a client, commands give an empty
 * string, zero, null or false. start runs build and catches its exceptions, so a failed start
 * leaves neither client nor engine behind. A test_pattern_active flag, kept across restarts, holds
 * the engine stopped while the controller shows a test pattern.
 */
#include <ostra/log.h>
#include <ostra/text.h>
#include <ostra/uri.h>
#include <zun/client_impl.h>
#include <zun/client_proxy_impl.h>

#include <exception>

namespace zun {

std::shared_ptr<client_proxy> build_client_proxy(const std::shared_ptr<app_config>& settings,
                                                 const client_proxy_options& options) {
    return std::make_shared<client_proxy_impl>(settings, options);
}

client_proxy_impl::client_proxy_impl(const std::shared_ptr<app_config>& settings,
                                     const client_proxy_options& options)
    : settings(settings), options(options) {}

// The engine goes first, while the proxy still holds the client the engine was given.
client_proxy_impl::~client_proxy_impl() {
    engine.reset();
    client.reset();
    settings.reset();
}

// A serial device goes into an rs232 URI with 8 data bits, no parity and one stop bit; a baud rate
// of 0 becomes 115200.
std::string client_proxy_impl::link_uri(const std::string& serial_port, int baud_rate,
                                        const client_proxy_options& options) {
    // Any port setting containing "tcp" selects the address and port from the options and ignores
    // the baud rate.
    if (serial_port.find("tcp") != std::string::npos)
        return "tcp://" + options.tcp_address + ":" + std::to_string(options.tcp_port);
    // Escaped, so the setting can only name the device, never add or change a query key.
    return "rs232://" + ostra::encode_uri_component(serial_port, false) +
           "?baud=" + std::to_string(baud_rate == 0 ? 115200 : baud_rate) +
           "&databits=8&parity=none&stopbits=1";
}

void client_proxy_impl::start() {
    // Both handlers leave the same state; the second catches exceptions not derived from
    // std::exception, which carry no text to log.
    try {
        build();
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error)
            << "display controller not started: " << ostra::escape_control(e.what());
        engine.reset();
        client.reset();
        started = false;
    } catch (...) {
        ostra::Log(ostra::TraceLevel::Error) << "display controller not started";
        engine.reset();
        client.reset();
        started = false;
    }
}

void client_proxy_impl::build() {
    // Starting again first stops the running engine and client, which also clears started.
    if (started) stop();
    // A proxy that failed to start has nothing running, but release what is left anyway.
    engine.reset();
    client.reset();
    // On this and every early return below, started stays false and no client remains.
    if (!settings) {
        ostra::Log(ostra::TraceLevel::Error) << "display controller not started: no settings";
        return;
    }
    const std::string serial_port = settings->get()->serial_port();
    // Must use the same test as link_uri, so the baud rate is read only for a serial port.
    const bool tcp = serial_port.find("tcp") != std::string::npos;
    const int baud_rate = tcp ? 0 : settings->get()->baud_rate();
    const std::string uri = link_uri(serial_port, baud_rate, options);
    ostra::Log(ostra::TraceLevel::Info) << "uri: " << ostra::escape_control(uri);
    // make_uri gives null for a URI it cannot read; no client is made then.
    const auto parsed = ostra::make_uri(uri);
    if (!parsed) {
        ostra::Log(ostra::TraceLevel::Error) << "display controller not started: unreadable uri";
        return;
    }
    // Each attempt of the client waits timeout_ms, and retries attempts follow the first.
    const int timeout_ms = static_cast<int>(settings->get()->timeout_milliseconds());
    const int retries = static_cast<int>(settings->get()->retries());
    client = make_client(parsed, timeout_ms, retries, options.controller_settle);
    // A serial port that does not open as a terminal (an ordinary file, a missing device) is
    // refused: without a client the status shows the controller absent instead of a silent one
    // with no errors.
    if (!tcp) {
        // A client of another type skips the check; opened() reflects the open attempted in the
        // client's constructor.
        const auto* impl = dynamic_cast<const client_impl*>(client.get());
        if (impl && !impl->get_link()->opened()) {
            ostra::Log(ostra::TraceLevel::Error)
                << "display controller not started: serial port "
                << ostra::escape_control(serial_port) << " did not open";
            client.reset();
            return;
        }
    }

    const auto color = settings->get()->monochrome_color();
    const bool allow_flashing = settings->get()->allow_flashing();
    const bool allow_scrolling = settings->get()->allow_scrolling();
    // An engine_factory in the options replaces make_content_engine; either one gets the same
    // client and display settings.
    engine =
        options.engine_factory
            ? options.engine_factory(client, color, allow_flashing, allow_scrolling)
            : make_content_engine(client, color, allow_flashing, allow_scrolling, options.engine);
    // Without an engine the client is released too, so every command sees no client.
    if (!engine) {
        ostra::Log(ostra::TraceLevel::Error) << "display controller not started: no content engine";
        client.reset();
        return;
    }
    // While the controller shows its own test pattern the engine stays stopped, also across a
    // restart; set_test_pattern(0) starts it.
    if (!test_pattern_active) engine->start();
    // Set only after both the client and the engine exist.
    started = true;
}

// test_pattern_active is left as it is, so a later start keeps the engine stopped while a test
// pattern is on.
void client_proxy_impl::stop() {
    engine.reset();
    client.reset();
    started = false;
}

std::string client_proxy_impl::query_version() { return client ? client->query_version() : ""; }

std::shared_ptr<info> client_proxy_impl::query_display_configuration() {
    return client ? client->query_display_configuration() : nullptr;
}

int client_proxy_impl::query_led_fail_cnt() { return client ? client->query_led_fail_cnt() : 0; }

// Returns null without a client, whereas a client whose query failed returns a default object.
std::shared_ptr<error_status> client_proxy_impl::query_error_status() {
    if (!client) return nullptr;
    auto status = client->query_error_status();
    // A reported restart marks the engine's content stale.
    if (status && status->has_restarted() && engine) engine->mark_stale();
    return status;
}

bool client_proxy_impl::set_auto_brightness() {
    return client ? client->set_auto_brightness() : false;
}

bool client_proxy_impl::set_brightness(int level) {
    return client ? client->set_brightness(level) : false;
}

// The engine and the flag switch before the command goes out and stay switched even if it fails.
// Only transitions act: 0 while active starts the engine, a nonzero pattern while inactive stops
// it, and a change from one nonzero pattern to another leaves it stopped.
bool client_proxy_impl::set_test_pattern(int pattern) {
    if (!client) return false;
    if (test_pattern_active && pattern == 0) {
        if (engine) engine->start();
        test_pattern_active = false;
    } else if (!test_pattern_active && pattern != 0) {
        if (engine) engine->stop();
        test_pattern_active = true;
    }
    return client->set_test_pattern(pattern);
}

bool client_proxy_impl::reboot() { return client ? client->reboot() : false; }

int client_proxy_impl::query_brightness_level() {
    return client ? client->query_brightness_level() : 0;
}

int client_proxy_impl::query_brightness_setting() {
    return client ? client->query_brightness_setting() : 0;
}

bool client_proxy_impl::test_leds() { return client ? client->test_leds() : false; }

bool client_proxy_impl::mode_select(int mode) { return client ? client->mode_select(mode) : false; }

bool client_proxy_impl::clear_display() { return client ? client->clear_display() : false; }

bool client_proxy_impl::clear_line(int line) { return client ? client->clear_line(line) : false; }

bool client_proxy_impl::clear_page(const int& page) {
    return client ? client->clear_page(page) : false;
}

bool client_proxy_impl::send_text(const std::string& text, int id) {
    return client ? client->send_text(text, id) : false;
}

bool client_proxy_impl::store_image(const std::shared_ptr<image>& img, int id) {
    return client ? client->store_image(img, id) : false;
}

bool client_proxy_impl::store_page(int page,
                                   const std::vector<std::shared_ptr<image_info>>& images) {
    return client ? client->store_page(page, images) : false;
}

bool client_proxy_impl::display_line(int line, justify justification, int number) {
    return client ? client->display_line(line, justification, number) : false;
}

bool client_proxy_impl::display_all_pages() { return client ? client->display_all_pages() : false; }

bool client_proxy_impl::display_pages(const std::vector<int>& pages) {
    return client ? client->display_pages(pages) : false;
}

bool client_proxy_impl::display_page(const int& page) {
    return client ? client->display_page(page) : false;
}

bool client_proxy_impl::display_image(const std::shared_ptr<image>& img, int page) {
    return client ? client->display_image(img, page) : false;
}

}  // namespace zun
