#pragma once

#include <zun/client.h>
#include <zun/link.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zun {

// The command set over the zun protocol: frames each command, sends it over the link and
// decodes the controller's reply, retrying only when no reply came.
class client_impl : public client {
public:
    client_impl(const std::shared_ptr<const ostra::Uri>& uri,
                const std::shared_ptr<transport_factory>& factory,
                int timeout_ms = default_timeout_ms, int retries = default_retries,
                std::chrono::milliseconds settle = default_settle);
    ~client_impl() override;

    client_impl(const client_impl&) = delete;
    client_impl& operator=(const client_impl&) = delete;

    // The request frame: '[', group, address, text, '/', two hexadecimal digits of the byte sum,
    // ']'.
    static std::vector<unsigned char> build_command(const std::string& text, char group,
                                                    char address);

    // True when a good reply came; the decoded reply (or nothing) goes to reply_out.
    bool send(std::string text, std::shared_ptr<reply>& reply_out);
    bool send(std::string text);
    // True once the whole frame is handed to the transport; no reply is waited for.
    bool send_dont_wait_for_reply(std::string text);

    const std::shared_ptr<zun_client>& get_link() const { return link; }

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

private:
    char group_digit() const;
    bool transmit(const std::vector<unsigned char>& frame);
    // The data of a good reply, or nothing.
    bool query(const std::string& text, std::string& data);
    int query_number(const std::string& text);

    std::uint8_t group = 0;
    char address = 'A';
    std::shared_ptr<zun_client> link;
    // Lock order: request_mutex, then the link's reply mutex.
    std::mutex request_mutex;
    // Shared by every thread that queries the error status; cleared by the first good reply only.
    std::atomic<bool> first_status_query{true};
    std::int64_t timeout_ms;
    int retries;
};

}  // namespace zun
