/*
 * A test double for zun::client. Commands that change display state, namely automatic brightness,
 * brightness level, test pattern, reboot and LED test, append a short text to sent and return the
 * current value of acknowledge. Queries return fixed values or null, and every other command
 * returns false without recording anything. Tests read sent to see exactly which commands went out
 * and in what order, and clear acknowledge to make the commands appear to fail.
 */
#pragma once
// A controller client that records the commands it is sent and acknowledges as told.
#include <zun/client.h>

#include <string>
#include <vector>

class recording_client : public zun::client {
public:
    // Recorded in call order as text, for example set_brightness(45) as "brightness 45" and
    // set_test_pattern(3) as "pattern 3".
    std::vector<std::string> sent;
    // Read on each recorded command, so a test can change it between calls to fail some sends and
    // acknowledge others.
    bool acknowledge = true;

    std::string query_version() override { return "v1"; }
    std::shared_ptr<zun::info> query_display_configuration() override { return nullptr; }
    int query_led_fail_cnt() override { return 0; }
    std::shared_ptr<zun::error_status> query_error_status() override { return nullptr; }
    bool set_auto_brightness() override { return record("auto"); }
    bool set_brightness(int level) override {
        return record("brightness " + std::to_string(level));
    }
    bool set_test_pattern(int pattern) override {
        return record("pattern " + std::to_string(pattern));
    }
    bool reboot() override { return record("reboot"); }
    int query_brightness_level() override { return 0; }
    int query_brightness_setting() override { return 0; }
    bool test_leds() override { return record("test leds"); }
    bool mode_select(int) override { return false; }
    bool clear_display() override { return false; }
    bool clear_line(int) override { return false; }
    bool clear_page(const int&) override { return false; }
    bool send_text(const std::string&, int) override { return false; }
    bool store_image(const std::shared_ptr<zun::image>&, int) override { return false; }
    bool store_page(int, const std::vector<std::shared_ptr<zun::image_info>>&) override {
        return false;
    }
    bool display_line(int, zun::justify, int) override { return false; }
    bool display_all_pages() override { return false; }
    bool display_pages(const std::vector<int>&) override { return false; }
    bool display_page(const int&) override { return false; }
    bool display_image(const std::shared_ptr<zun::image>&, int) override { return false; }

private:
    // Records the command even when it reports failure, so an unacknowledged command still shows
    // up in sent.
    bool record(std::string what) {
        sent.push_back(std::move(what));
        return acknowledge;
    }
};
