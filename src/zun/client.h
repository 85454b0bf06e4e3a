#pragma once

#include <zun/frame.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ostra {
class Uri;
}

namespace zun {

class transport_factory;

enum class technology { mono = 0, tri = 1 };

enum class justify { left = 0, center = 1, right = 2 };

// The display configuration.
struct info {
    int width = 0;
    int height = 0;
    technology color = technology::tri;
    int faces = 1;
};

// A controller image: pixel text with one byte for every two pixels, width padded to a multiple
// of 8.
class image {
public:
    virtual ~image() = default;
    virtual std::uint32_t height() const = 0;
    virtual std::uint32_t width() const = 0;
    virtual std::string data() const = 0;
};

// One image of a stored page and how long it is shown.
struct image_info {
    int id = 0;
    std::int64_t duration_ms = 0;
};

// The display controller's commands. Every command but test_leds waits for the controller's reply
// (with time-out and retries) on the calling thread; one command is on the line at a time.
class client {
public:
    virtual std::string query_version() = 0;
    virtual std::shared_ptr<info> query_display_configuration() = 0;
    virtual int query_led_fail_cnt() = 0;
    virtual std::shared_ptr<error_status> query_error_status() = 0;
    virtual bool set_auto_brightness() = 0;
    virtual bool set_brightness(int level) = 0;
    virtual bool set_test_pattern(int pattern) = 0;
    virtual bool reboot() = 0;
    virtual int query_brightness_level() = 0;
    virtual int query_brightness_setting() = 0;
    // True once the request is on the line; the pixel test's end is not waited for.
    virtual bool test_leds() = 0;
    virtual bool mode_select(int mode) = 0;
    virtual bool clear_display() = 0;
    virtual bool clear_line(int line) = 0;
    virtual bool clear_page(const int& page) = 0;
    virtual bool send_text(const std::string& text, int id) = 0;
    virtual bool store_image(const std::shared_ptr<image>& img, int id) = 0;
    virtual bool store_page(int page, const std::vector<std::shared_ptr<image_info>>& images) = 0;
    virtual bool display_line(int line, justify justification, int number) = 0;
    virtual bool display_all_pages() = 0;
    virtual bool display_pages(const std::vector<int>& pages) = 0;
    virtual bool display_page(const int& page) = 0;
    virtual bool display_image(const std::shared_ptr<image>& img, int page) = 0;
    virtual ~client() = default;
};

// The settings' defaults for the reply wait per attempt and the attempts after the first.
constexpr int default_timeout_ms = 3000;
constexpr int default_retries = 2;
// Pause after the link opens, while the line settles.
constexpr std::chrono::milliseconds default_settle{3000};

// Makes a client over the transport that io::makeTransport picks for the URI and opens its link.
std::shared_ptr<client> make_client(const std::shared_ptr<const ostra::Uri>& uri,
                                    int timeout_ms = default_timeout_ms,
                                    int retries = default_retries,
                                    std::chrono::milliseconds settle = default_settle);
std::shared_ptr<client> make_client(const std::shared_ptr<const ostra::Uri>& uri,
                                    const std::shared_ptr<transport_factory>& factory,
                                    int timeout_ms = default_timeout_ms,
                                    int retries = default_retries,
                                    std::chrono::milliseconds settle = default_settle);

// Store-page text. The display times go in units of 16 ms, at most 999 units per "!dr" piece.
// False, with nothing written, for an empty list or a missing entry.
bool write_store_page(std::ostream& out, int page,
                      const std::vector<std::shared_ptr<image_info>>& images);
// Store-image text; false, with nothing written, for a missing image.
bool write_store_image(std::ostream& out, const std::shared_ptr<image>& img, int id);

}  // namespace zun
