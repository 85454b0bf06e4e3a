#pragma once

#include <canvas/bitmap.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <ntcip.pb.h>
#include <solvi/network/http_client.h>
#include <zun/client.h>
#include <zun/content_engine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zun {

// The services' answers as a record of T, whatever form the content type names; null when the
// body is missing or does not parse.
template <typename T>
std::shared_ptr<T> proto_as(const std::string& content_type,
                            const std::shared_ptr<std::istream>& body) {
    if (!body) return nullptr;
    auto record = std::make_shared<T>();
    if (content_type == "application/x-protobuf") {
        if (record->ParseFromIstream(body.get())) return record;
    } else if (content_type == "text/plain") {
        const std::string text{std::istreambuf_iterator<char>(*body),
                               std::istreambuf_iterator<char>()};
        if (google::protobuf::TextFormat::ParseFromString(text, record.get())) return record;
    } else if (content_type.find("application/json") != std::string::npos) {
        const std::string text{std::istreambuf_iterator<char>(*body),
                               std::istreambuf_iterator<char>()};
        google::protobuf::util::JsonParseOptions options;
        options.ignore_unknown_fields = true;
        if (google::protobuf::util::JsonStringToMessage(text, record.get(), options).ok())
            return record;
    }
    return nullptr;
}

constexpr std::size_t default_body_cap = 16u << 20;

// Fetches an image of the imaging service. 200 fills bitmap and etag; any other status leaves
// them alone (503: no request could be made, 500: the body is not a usable image).
int getImage(const std::string& source, std::shared_ptr<canvas::IBitmap>& bitmap, std::string& etag,
             unsigned short port, std::chrono::seconds timeout = std::chrono::seconds(10),
             std::size_t body_cap = default_body_cap);

// The queue between the live-image workers: the oldest waiting image and the newest fetched.
class image_list {
public:
    static constexpr std::size_t capacity = 2;
    // A full queue gives up its newest image for this one.
    void push(std::shared_ptr<image> img);
    // The oldest image, or null.
    std::shared_ptr<image> pop();
    std::size_t size();

private:
    std::mutex mutex;
    std::deque<std::shared_ptr<image>> images;
};

// MULTI tags: flashing is bit 0x04 of octet 0, moving text bit 0x02 of octet 1.
bool prohibit_content(const std::shared_ptr<solvi::HttpClient>& client, bool allow_flashing,
                      bool allow_scrolling,
                      std::chrono::seconds timeout = std::chrono::seconds(10));

class content_engine_impl : public content_engine {
public:
    content_engine_impl(const std::shared_ptr<client>& client, qx4100::Config_Color color,
                        bool allow_flashing, bool allow_scrolling,
                        const content_engine_options& options);
    ~content_engine_impl() override;
    content_engine_impl(const content_engine_impl&) = delete;
    content_engine_impl& operator=(const content_engine_impl&) = delete;

    void start() override;
    void stop() override;
    void mark_stale() override;

    static void thread_entry(void* engine);
    static void pull_entry(void* engine);
    static void push_entry(void* engine);
    static void stop_worker(content_engine_impl* engine);
    static void start_worker(content_engine_impl* engine);

    std::shared_ptr<Ntcip::MessageDetails> get_message_details(
        const std::shared_ptr<solvi::HttpClient>& client, int memory_type, int number) const;
    std::vector<std::shared_ptr<canvas::IBitmap>> get_images_for_message(
        const std::shared_ptr<Ntcip::MessageDetails>& details, int memory_type, int number) const;
    static std::vector<std::shared_ptr<image_info>> send_images(
        const std::vector<std::shared_ptr<canvas::IBitmap>>& images, content_engine_impl* engine,
        const std::shared_ptr<Ntcip::MessageDetails>& details);

    // Translated pages of a message, made before the display is touched.
    struct prepared_pages {
        std::shared_ptr<image> blank;  // only when a page has an off-time
        std::vector<std::shared_ptr<image>> pages;
    };
    static bool prepare_images(const std::vector<std::shared_ptr<canvas::IBitmap>>& images,
                               qx4100::Config_Color color,
                               const std::shared_ptr<Ntcip::MessageDetails>& details,
                               prepared_pages& out);
    static std::vector<std::shared_ptr<image_info>> store_images(
        const prepared_pages& prepared, content_engine_impl* engine,
        const std::shared_ptr<Ntcip::MessageDetails>& details);

    // Display times that a page of NTCIP 1203 can hold, in milliseconds.
    static constexpr std::int32_t max_page_ms = 25500;
    static constexpr int max_pages = 255;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> pull_stop{false};
    std::atomic<bool> push_stop{false};
    std::atomic<bool> started{false};
    std::atomic<bool> stale{false};
    qx4100::Config_Color color;
    bool allow_flashing;
    bool allow_scrolling;
    std::shared_ptr<client> display_client;
    std::shared_ptr<std::thread> main_thread;
    std::shared_ptr<std::thread> pull_thread;
    std::shared_ptr<std::thread> push_thread;
    std::shared_ptr<image_list> images;
    std::condition_variable wake;
    std::mutex wake_mutex;

private:
    void run();
    void run_pull();
    void run_push();
    // Waits until the time passes or a stop request comes; false on a stop request.
    bool pause_until(std::chrono::steady_clock::time_point until);

    const content_engine_options options;
    // Ends the main thread's and the pull worker's waits. Never held together with wake_mutex.
    std::mutex pause_mutex;
    std::condition_variable pause;
};

}  // namespace zun
