/*
 * Keeps the display controller in step with the sign's current message, read from local NTCIP and
 * imaging HTTP services. A main thread long-polls the message-table source with ETags and also
 * reads the test mode on each pass. For a static message it fetches every page image, translates
 * them, clears the display, stores the images and one timed page list, then shows all pages. For
 * data, scrolling or flashing content, and during test mode, it runs a worker pair instead: the
 * push worker fetches one image each time the pull worker wakes it, and the pull worker shows the
 * queued images in turn. Failures are retried with a doubling backoff, and mark_stale forces the
 * current message to be shown again.
 */
#include <ntcip/codec.h>
#include <ntcip/oid.h>
#include <ostra/dictionary.h>
#include <ostra/log.h>
#include <ostra/uri.h>
#include <zun/content_engine_impl.h>
#include <zun/image.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>

namespace zun {
namespace {

using steady = std::chrono::steady_clock;

// Read on each pass of the main loop; the first binding of the answer holds the memory type and
// message number of what the sign shows.
const std::string current_path = "ntcip/signs/1/objects/dmsMsgTableSource?format=json";
const std::string test_mode_path = "ntcip/signs/1/objects/qortTestMode?format=json";
const std::string tags_get_path = "ntcip/signs/1/objects/dmsSupportedMultiTags?format=json";
// The write goes to the same object without the format query; its body is the protobuf-encoded
// binding.
const std::string tags_put_path = "ntcip/signs/1/objects/dmsSupportedMultiTags";

std::shared_ptr<solvi::HttpClient> make_service_client(unsigned short port, std::size_t cap) {
    auto base = ostra::make_uri("http", "localhost", std::make_shared<unsigned short>(port),
                                std::shared_ptr<std::string>());
    return solvi::make_http_client(base, "", "", cap);
}

// An empty result, from no answer or no ETag header, makes the next request carry no
// If-None-Match.
std::string etag_of(const solvi::HttpClient::Response& response) {
    if (!response) return "";
    const auto headers = response->headers();
    return headers && headers->has("ETag") ? headers->get("ETag", "") : "";
}

// Turns the memory type from dmsMsgTableSource into the path segment of an image source. Every
// value other than 2, 3 and 4 gives "blank".
std::string memory_name(int type) {
    switch (type) {
        case 2:
            return "permanent";
        case 3:
            return "changeable";
        case 4:
            return "volatile";
        default:
            return "blank";
    }
}

// A doubling wait between a first and a last step.
class backoff {
public:
    backoff(std::chrono::milliseconds first, std::chrono::milliseconds last)
        : first(first), last(last), step(first) {}
    // Returns the current step, then doubles it up to last. With first 1 s and last 8 s, the calls
    // give 1, 2, 4, 8, 8 s.
    std::chrono::milliseconds next() {
        const auto now = step;
        step = std::min(step * 2, last);
        return now;
    }
    // Makes the next call to next give first again.
    void reset() { step = first; }

private:
    std::chrono::milliseconds first, last, step;
};

// Rejects a null image, zero width or height, or empty pixel data. Callers use it on every
// translated image before storing or queueing it.
bool usable_image(const std::shared_ptr<image>& img) {
    return img && img->width() > 0 && img->height() > 0 && !img->data().empty();
}

// Clamps a page time to 0 through max_page_ms: -5 becomes 0, and anything above the maximum is cut
// to it with a warning.
std::int64_t page_time(std::int32_t ms) {
    if (ms < 0) return 0;
    if (ms > content_engine_impl::max_page_ms) {
        ostra::Log(ostra::TraceLevel::Warn)
            << "page time of " << ms << " ms cut to " << content_engine_impl::max_page_ms << " ms";
        return content_engine_impl::max_page_ms;
    }
    return ms;
}

// Only a positive off time counts. A page with 0 off time gets no blank slot after it.
bool has_off_time(const Ntcip::MessageDetails::Page& page) {
    return page.has_milliseconds_off() && page.milliseconds_off() > 0;
}

}  // namespace

// Returns an HTTP-like status: 503 when there is no client or no answer, the service's own status
// when it is not 200 (304 when etag still matches), 500 for a missing, oversized or undecodable
// body, and 200 on success. Bitmap and etag change only on 200.
int getImage(const std::string& source, std::shared_ptr<canvas::IBitmap>& bitmap, std::string& etag,
             unsigned short port, std::chrono::seconds timeout, std::size_t body_cap) {
    auto client = make_service_client(port, body_cap);
    if (!client) return 503;
    auto headers = ostra::make_dictionary();
    if (!etag.empty()) headers->set("If-None-Match", etag);
    auto response =
        client->get("orvanta/imaging/1.0/GetImage?ImageSource=" + source + "&ImageType=Png",
                    headers, timeout, false);
    if (!response) return 503;
    const int status = response->status_code();
    if (status != 200) return status;
    const auto body = response->content();
    if (!body) {
        ostra::Log(ostra::TraceLevel::Debug) << "loadBitmap failed";
        return 500;
    }
    // The size comes from the header alone, so a small body cannot make us decode a huge image.
    const auto header = canvas::loadBitmapHeader(*body, response->content_type());
    // Each side must be 1 to 999 pixels; a 1000 x 10 header is refused before any pixel decoding.
    if (!header || header->width() == 0 || header->height() == 0 || header->width() > 999 ||
        header->height() > 999) {
        if (header)
            ostra::Log(ostra::TraceLevel::Debug)
                << "image size refused: " << header->width() << " x " << header->height();
        ostra::Log(ostra::TraceLevel::Debug) << "loadBitmap failed";
        return 500;
    }
    auto decoded = canvas::loadBitmap(*body, response->content_type());
    if (!decoded) {
        ostra::Log(ostra::TraceLevel::Debug) << "loadBitmap failed";
        return 500;
    }
    // The tag is taken only after a successful decode, so an image that failed to decode is
    // fetched in full again next time instead of getting 304.
    etag = etag_of(response);
    bitmap = std::move(decoded);
    return 200;
}

// Bounded by capacity. When the list is full, the last entry is dropped before the append. With
// capacity 2, [A, B] plus C gives [A, C], so the oldest image still comes out first.
void image_list::push(std::shared_ptr<image> img) {
    std::lock_guard<std::mutex> lock(mutex);
    if (images.size() >= capacity) images.pop_back();
    images.push_back(std::move(img));
}

// Takes the oldest image, or null when the list is empty. Each call holds the same mutex as push.
std::shared_ptr<image> image_list::pop() {
    std::lock_guard<std::mutex> lock(mutex);
    if (images.empty()) return nullptr;
    auto first = std::move(images.front());
    images.pop_front();
    return first;
}

std::size_t image_list::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return images.size();
}

// Reads dmsSupportedMultiTags, sets or clears bit 0x04 of byte 0 from allow_flashing and bit 0x02
// of byte 1 from allow_scrolling, and writes the whole value back. It returns true only when the
// PUT answers 200; any failed read, decode, encode or write gives false.
bool prohibit_content(const std::shared_ptr<solvi::HttpClient>& client, bool allow_flashing,
                      bool allow_scrolling, std::chrono::seconds timeout) {
    if (!client) return false;
    auto answer = client->get(tags_get_path, ostra::make_dictionary(), timeout, false);
    if (!answer || answer->status_code() != 200) return false;
    auto bindings = proto_as<Ntcip::Bindings>(answer->content_type(), answer->content());
    if (!bindings || bindings->binding_size() < 1 || !bindings->binding(0).has_v()) return false;
    Ntcip::obj_t object;
    Ntcip::DecodeBinding(bindings->binding(0), object);
    // Both bits must fit in the value read; a shorter one is never written back.
    if (!Ntcip::is_match(object, Ntcip::dmsSupportedMultiTags) || object.type != 2 ||
        object.bytes.size() < 2)
        return false;
    // Works on the unsigned value so the mask applies to the raw octet. For example, 0x01 with bit
    // 0x04 on becomes 0x05, and 0x05 with it off becomes 0x01.
    auto set_bit = [](std::int8_t& octet, std::uint8_t bit, bool on) {
        auto value = static_cast<std::uint8_t>(octet);
        value = on ? (value | bit) : (value & ~bit);
        octet = static_cast<std::int8_t>(value);
    };
    set_bit(object.bytes[0], 0x04, allow_flashing);
    set_bit(object.bytes[1], 0x02, allow_scrolling);
    Ntcip::Bindings update;
    // The changed object is encoded as the only binding of the update.
    if (!QorPlr::Succeeded(Ntcip::TryEncodeBinding(object, update.add_binding()))) return false;
    auto stream = std::make_shared<std::stringstream>();
    if (!update.SerializeToOstream(stream.get())) return false;
    auto content = solvi::make_http_content(stream, "application/x-protobuf");
    auto put = client->put(tags_put_path, content, nullptr, timeout, false);
    return put && put->status_code() == 200;
}

std::shared_ptr<content_engine> make_content_engine(const std::shared_ptr<client>& client,
                                                    qx4100::Config_Color color, bool allow_flashing,
                                                    bool allow_scrolling,
                                                    const content_engine_options& options) {
    return std::make_shared<content_engine_impl>(client, color, allow_flashing, allow_scrolling,
                                                 options);
}

// The image list starts empty here. start_worker replaces it with a new one each time the workers
// start.
content_engine_impl::content_engine_impl(const std::shared_ptr<client>& client,
                                         qx4100::Config_Color color, bool allow_flashing,
                                         bool allow_scrolling,
                                         const content_engine_options& options)
    : color(color),
      allow_flashing(allow_flashing),
      allow_scrolling(allow_scrolling),
      display_client(client),
      images(std::make_shared<image_list>()),
      options(options) {}

// Stopping joins the main thread, so it never runs on after the engine that thread_entry points at
// is gone.
content_engine_impl::~content_engine_impl() { stop(); }

// A second start while started does nothing.
void content_engine_impl::start() {
    if (started) return;
    started = true;
    try {
        main_thread = std::make_shared<std::thread>(&content_engine_impl::thread_entry, this);
    } catch (...) {
        // A failed thread creation leaves the engine not started, so a later start can try again.
        started = false;
        throw;
    }
}

// Safe to call more than once, or without a thread: both flags end false, so start can run again.
void content_engine_impl::stop() {
    if (main_thread && main_thread->joinable()) {
        stop_requested = true;
        {
            // Notifying under pause_mutex means a pause_until that has just checked stop_requested
            // is already waiting and cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(pause_mutex);
            pause.notify_all();
        }
        main_thread->join();
    }
    stop_requested = false;
    started = false;
}

void content_engine_impl::mark_stale() { stale = true; }

// Returns true when the deadline passed without a stop request, and false as soon as stop is
// requested. stop wakes the wait through the pause condition variable.
bool content_engine_impl::pause_until(steady::time_point until) {
    // A wait already over costs no lock and no system call (a pass floor of 0).
    if (steady::now() >= until) return !stop_requested;
    std::unique_lock<std::mutex> lock(pause_mutex);
    return !pause.wait_until(lock, until, [this] { return stop_requested.load(); });
}

// Any exception from run is logged, and the workers are stopped afterwards in every case, so no
// pull or push thread outlives the main loop.
void content_engine_impl::thread_entry(void* engine) {
    auto* self = static_cast<content_engine_impl*>(engine);
    try {
        self->run();
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error) << "content engine stopped: " << e.what();
    } catch (...) {
        ostra::Log(ostra::TraceLevel::Error) << "content engine stopped: unknown exception";
    }
    try {
        stop_worker(self);
    } catch (...) {
        ostra::Log(ostra::TraceLevel::Error) << "content engine workers not stopped";
    }
}

void content_engine_impl::run() {
    const auto timeout = options.request_timeout;
    // Without a client the loop never runs, and thread_entry still stops the workers.
    auto http = make_service_client(options.ntcip_port, options.body_cap);
    if (!http) {
        ostra::Log(ostra::TraceLevel::Error) << "failed to create client, invalid endpoint?";
        return;
    }

    // The MULTI-tag update is tried again until the service takes it.
    backoff tags_wait(options.retry_first, options.retry_max);
    // One attempt is made before the loop. After a failure, the next attempt is due after the
    // first backoff step, and each later failure doubles the wait.
    bool tags_done = prohibit_content(http, allow_flashing, allow_scrolling, timeout);
    steady::time_point tags_due;
    if (!tags_done) {
        ostra::Log(ostra::TraceLevel::Warn) << "supported MULTI tags not updated, will retry";
        tags_due = steady::now() + tags_wait.next();
    }

    // Tag of the last handled current-message answer. When it is empty, the next request is
    // unconditional.
    std::string etag;
    bool test_displaying = false;
    // The value last shown as stored pages, while the controller still shows it.
    std::optional<std::string> shown;
    // Set when the content is marked stale. It makes follow show a value even when that value
    // equals shown.
    bool resend = false;
    // A message that could not be shown: its value, the tag of its answer and when to retry.
    bool failed = false;
    std::optional<std::string> failed_value;
    std::string failed_tag;
    steady::time_point retry_due;
    backoff retry(options.retry_first, options.retry_max);

    // Leaves failed_value and failed_tag as they are; they are read only while failed is true.
    auto clear_failure = [&] {
        failed = false;
        retry.reset();
    };

    // A current-message answer that is neither 200 nor 304.
    auto answer_failed = [&](const solvi::HttpClient::Response& answer) {
        ostra::Log(ostra::TraceLevel::Info) << (answer ? answer->to_string() : std::string());
        ostra::Log(ostra::TraceLevel::Info) << "attempt to get multi string failed";
        pause_until(steady::now() + options.failure_pause);
    };

    enum class outcome { failed, pages, live };
    auto handle = [&](const std::shared_ptr<Ntcip::Bindings>& bindings) -> outcome {
        // Any running worker pair is stopped before the display changes, whatever the new message
        // turns out to be.
        stop_worker(this);
        if (!bindings || bindings->binding_size() < 1 || !bindings->binding(0).has_v())
            return outcome::failed;
        Ntcip::obj_t object;
        Ntcip::DecodeBinding(bindings->binding(0), object);
        if (!Ntcip::is_match(object, Ntcip::dmsMsgTableSource) || object.type != 2 ||
            object.bytes.size() < 3) {
            ostra::Log(ostra::TraceLevel::Error)
                << "unexpected object " << bindings->ShortDebugString();
            return outcome::failed;
        }
        // Byte 0 is the memory type and bytes 1 and 2 a big-endian number. For example, bytes {3,
        // 0x01, 0x02} give memory 3 ("changeable") and number 258.
        const int memory_type = static_cast<std::uint8_t>(object.bytes[0]);
        const int number = static_cast<std::uint8_t>(object.bytes[1]) * 256 +
                           static_cast<std::uint8_t>(object.bytes[2]);
        const auto details = get_message_details(http, memory_type, number);
        if (!details) {
            ostra::Log(ostra::TraceLevel::Error) << "message details not available";
            return outcome::failed;
        }
        const auto& contains = details->contains();
        // Such content is not stored as fixed pages: the worker pair shows it image by image
        // instead.
        if (contains.data() || contains.scroll() || contains.flash()) {
            start_worker(this);
            return outcome::live;
        }
        // Ids above 999 would not fit the controller's image and page fields.
        if (details->page_size() > max_pages) {
            ostra::Log(ostra::TraceLevel::Error)
                << "message has " << details->page_size() << " pages, at most " << max_pages
                << " can be shown";
            return outcome::failed;
        }
        const auto bitmaps = get_images_for_message(details, memory_type, number);
        if (bitmaps.empty()) return outcome::failed;
        // Everything is translated before the display is cleared, so a page that cannot be
        // shown leaves the old content on the sign.
        prepared_pages prepared;
        // All pages must translate before anything reaches the display.
        if (!prepare_images(bitmaps, color, details, prepared)) return outcome::failed;
        if (!display_client->clear_display()) return outcome::failed;
        const auto entries = store_images(prepared, this, details);
        if (entries.empty()) return outcome::failed;
        // All entries, images and blank slots alike, go into page 1 as one timed sequence, and
        // that page is then shown.
        if (!display_client->store_page(1, entries)) return outcome::failed;
        if (!display_client->display_all_pages()) return outcome::failed;
        ostra::Log(ostra::TraceLevel::Info) << "displayed all pages";
        return outcome::pages;
    };

    // A 200 answer while following; true when something new was shown.
    auto follow = [&](const solvi::HttpClient::Response& answer) {
        const std::string tag = etag_of(answer);
        const auto bindings = proto_as<Ntcip::Bindings>(answer->content_type(), answer->content());
        std::optional<std::string> value;
        if (bindings && bindings->binding_size() > 0 && bindings->binding(0).has_v())
            value = bindings->binding(0).v();
        // After a failure, an unchanged value is retried only once retry_due has passed.
        const bool retry_waits = failed && steady::now() < retry_due;
        if (retry_waits && value == failed_value) {
            // Follow the failed answer's tag until the retry is due; a newer message comes at once.
            failed_tag = tag;
            return false;
        }
        // The controller still shows this very message: showing it again would only flicker.
        if (!resend && value && shown && *shown == *value) {
            // An empty tag keeps the previous one, so the next request stays conditional.
            if (!tag.empty()) etag = tag;
            clear_failure();
            return false;
        }
        // A different message starts its own retries at the first backoff step.
        if (failed && value != failed_value) retry.reset();
        switch (handle(bindings)) {
            case outcome::pages:
                shown = value;
                break;
            case outcome::live:
                shown.reset();
                break;
            case outcome::failed:
                shown.reset();
                failed = true;
                failed_value = value;
                failed_tag = tag;
                // Each further failure of the same value doubles the wait, up to retry_max.
                retry_due = steady::now() + retry.next();
                return false;
        }
        // Only a shown result moves etag on and ends resending.
        etag = tag;
        resend = false;
        clear_failure();
        return true;
    };

    while (!stop_requested) {
        const auto pass_start = steady::now();
        bool news = false;
        // Reading and clearing in one step keeps a mark_stale made during this pass for the next
        // one. The cleared etag makes the next request unconditional, so the message is fetched
        // and shown again.
        if (stale.exchange(false)) {
            ostra::Log(ostra::TraceLevel::Info) << "content is stale, attempting to resend it";
            etag.clear();
            resend = true;
            clear_failure();
        }
        // Retries of the tag update run only on passes that reach their due time.
        if (!tags_done && pass_start >= tags_due) {
            tags_done = prohibit_content(http, allow_flashing, allow_scrolling, timeout);
            if (!tags_done) tags_due = steady::now() + tags_wait.next();
        }
        // While a failure waits, the failed answer's tag is sent so the service holds the request
        // until the message changes. Once the retry is due, the last good tag is sent, the same
        // value comes back as 200, and it is tried again.
        const std::string sent = failed && pass_start < retry_due ? failed_tag : etag;
        auto headers = ostra::make_dictionary();
        // Only a conditional request carries the Prefer wait; an empty tag asks for the current
        // value at once.
        if (!sent.empty()) {
            headers->set("If-None-Match", sent);
            headers->set("Prefer", "wait=5000");
        }
        auto current = http->get(current_path, headers, timeout, false);
        // A stop that arrives during the long poll skips the test-mode read.
        if (stop_requested) break;
        // Read unconditionally on every pass. Only an integer value above 1 counts as test mode,
        // and any failed read counts as no test mode.
        auto mode = http->get(test_mode_path, ostra::make_dictionary(), timeout, false);
        bool test_mode = false;
        if (mode && mode->status_code() == 200) {
            const auto b = proto_as<Ntcip::Bindings>(mode->content_type(), mode->content());
            test_mode =
                b && b->binding_size() > 0 && b->binding(0).has_i() && b->binding(0).i() > 1;
        }
        // Status 0 for no answer falls through to answer_failed.
        const int status = current ? current->status_code() : 0;

        // Entering test mode: the workers start unless they already run for live content. shown is
        // reset so the same message is shown again afterwards.
        if (test_mode && !test_displaying) {
            ostra::Log(ostra::TraceLevel::Info) << "test pattern displaying";
            if (!pull_thread) start_worker(this);
            shown.reset();
            clear_failure();
            test_displaying = true;
            news = true;
            if (status == 200)
                etag = etag_of(current);
            else if (status != 304)
                answer_failed(current);
        } else if (!test_mode && test_displaying) {
            // Leaving test mode: the workers stop and the cleared etag makes the next pass fetch
            // the current message at once. Because shown was reset, that message is shown again.
            ostra::Log(ostra::TraceLevel::Info) << "test pattern no longer displaying";
            etag.clear();
            stop_worker(this);
            test_displaying = false;
            news = true;
        } else if (test_mode) {
            // During test mode the message is not shown; only its tag is tracked.
            if (status == 200)
                etag = etag_of(current);
            else if (status != 304)
                answer_failed(current);
        } else if (status == 200) {
            news = follow(current);
        } else if (status != 304) {
            answer_failed(current);
        }
        // Responses are released before the pause.
        current.reset();
        mode.reset();
        // A pass without news lasts at least pass_floor from its start. After news, the next pass
        // begins at once.
        if (!news) pause_until(pass_start + options.pass_floor);
    }
}

void content_engine_impl::start_worker(content_engine_impl* engine) {
    // A new list drops images left from an earlier worker run. Callers use this only with no
    // worker running: handle stops the workers first, and test-mode entry checks pull_thread.
    engine->images = std::make_shared<image_list>();
    engine->pull_thread = std::make_shared<std::thread>(&content_engine_impl::pull_entry, engine);
    engine->push_thread = std::make_shared<std::thread>(&content_engine_impl::push_entry, engine);
}

// Stops the pull worker through the pause condition variable and the push worker through the wake
// condition variable, joining each one. Each stop flag is reset afterwards so a later start_worker
// runs normally; with no workers this only resets the flags.
void content_engine_impl::stop_worker(content_engine_impl* engine) {
    if (engine->pull_thread) {
        engine->pull_stop = true;
        {
            std::lock_guard<std::mutex> lock(engine->pause_mutex);
            engine->pause.notify_all();
        }
        if (engine->pull_thread->joinable()) engine->pull_thread->join();
        engine->pull_thread.reset();
    }
    engine->pull_stop = false;
    if (engine->push_thread) {
        engine->push_stop = true;
        {
            std::lock_guard<std::mutex> lock(engine->wake_mutex);
            engine->wake.notify_all();
        }
        if (engine->push_thread->joinable()) engine->push_thread->join();
        engine->push_thread.reset();
    }
    engine->push_stop = false;
}

void content_engine_impl::pull_entry(void* engine) {
    try {
        static_cast<content_engine_impl*>(engine)->run_pull();
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error) << "pull worker stopped: " << e.what();
    } catch (...) {
        ostra::Log(ostra::TraceLevel::Error) << "pull worker stopped: unknown exception";
    }
}

void content_engine_impl::push_entry(void* engine) {
    try {
        static_cast<content_engine_impl*>(engine)->run_push();
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error) << "push worker stopped: " << e.what();
    } catch (...) {
        ostra::Log(ostra::TraceLevel::Error) << "push worker stopped: unknown exception";
    }
}

// Clears the display once, then shows the queued images one by one. Each loop wakes the push
// worker to fetch the next image; an empty queue waits idle_sleep or until stop.
void content_engine_impl::run_pull() {
    const auto queue = images;
    display_client->clear_display();
    int page = 10;
    while (!pull_stop) {
        {
            std::lock_guard<std::mutex> lock(wake_mutex);
            wake.notify_all();
        }
        auto next = queue->pop();
        if (!next) {
            std::unique_lock<std::mutex> lock(pause_mutex);
            pause.wait_for(lock, options.idle_sleep, [this] { return pull_stop.load(); });
            continue;
        }
        ostra::Log(ostra::TraceLevel::Info) << "pop";
        display_client->display_image(next, page);
        // Alternates pages 10 and 11: the first image goes to 10, the second to 11, the third to
        // 10 again.
        page = page == 10 ? 11 : 10;
    }
}

// Fetches one "ntcip-1" image per wake-up, using its own tag so an unchanged image gives 304 and
// queues nothing. A 304 or a queued image resets the backoff. Any other result waits a doubling
// time between push_retry_first and push_retry_max, cut short by stop.
void content_engine_impl::run_push() {
    const auto queue = images;
    std::string etag;
    backoff failures(options.push_retry_first, options.push_retry_max);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(wake_mutex);
            // The flag is checked under the same mutex stop_worker notifies under, so a stop set
            // before the wait begins is seen here, and one set later still wakes the wait. A
            // spurious wake-up only causes an extra fetch.
            if (push_stop) return;
            wake.wait(lock);
        }
        // A stop request's wake-up fetches nothing more.
        if (push_stop) return;
        std::shared_ptr<canvas::IBitmap> bitmap;
        const int status = getImage("ntcip-1", bitmap, etag, options.imaging_port,
                                    options.request_timeout, options.body_cap);
        bool good = status == 304;
        if (status == 200) {
            ostra::Log(ostra::TraceLevel::Info) << "push";
            auto translated = make_image(bitmap, color);
            if (usable_image(translated)) {
                queue->push(std::move(translated));
                good = true;
            }
        }
        if (good) {
            failures.reset();
            continue;
        }
        ostra::Log(ostra::TraceLevel::Error) << "error getting image";
        std::unique_lock<std::mutex> lock(wake_mutex);
        wake.wait_for(lock, failures.next(), [this] { return push_stop.load(); });
    }
}

// Fetches ntcip/signs/1/messages/<memory>/<number>/details.json; memory 3 and number 258 give
// ".../messages/3/258/details.json". It returns null when there is no client or the answer is not
// 200.
std::shared_ptr<Ntcip::MessageDetails> content_engine_impl::get_message_details(
    const std::shared_ptr<solvi::HttpClient>& client, int memory_type, int number) const {
    if (!client) return nullptr;
    auto answer = client->get("ntcip/signs/1/messages/" + std::to_string(memory_type) + "/" +
                                  std::to_string(number) + "/details.json",
                              nullptr, options.request_timeout, false);
    if (!answer || answer->status_code() != 200) return nullptr;
    return proto_as<Ntcip::MessageDetails>(answer->content_type(), answer->content());
}

std::vector<std::shared_ptr<canvas::IBitmap>> content_engine_impl::get_images_for_message(
    const std::shared_ptr<Ntcip::MessageDetails>& details, int memory_type, int number) const {
    std::vector<std::shared_ptr<canvas::IBitmap>> bitmaps;
    if (!details) return bitmaps;
    for (int p = 1; p <= details->page_size(); ++p) {
        const std::string source = "ntcip://sign/1/" + memory_name(memory_type) + "/" +
                                   std::to_string(number) + "/page/" + std::to_string(p);
        std::shared_ptr<canvas::IBitmap> bitmap;
        // A fresh, empty tag per page makes every request unconditional.
        std::string etag;
        if (getImage(source, bitmap, etag, options.imaging_port, options.request_timeout,
                     options.body_cap) != 200) {
            ostra::Log(ostra::TraceLevel::Error) << "failed to retrieve image: " << source;
            return {};
        }
        bitmaps.push_back(std::move(bitmap));
    }
    return bitmaps;
}

bool content_engine_impl::prepare_images(
    const std::vector<std::shared_ptr<canvas::IBitmap>>& bitmaps, qx4100::Config_Color color,
    const std::shared_ptr<Ntcip::MessageDetails>& details, prepared_pages& out) {
    out = prepared_pages{};
    // The page count must equal the bitmap count, because store_images pairs details->page(i) with
    // pages[i] by index.
    if (!details || bitmaps.empty() || !bitmaps.front() ||
        static_cast<int>(bitmaps.size()) != details->page_size()) {
        ostra::Log(ostra::TraceLevel::Error) << "failed to store image";
        return false;
    }
    const bool any_off = std::any_of(details->page().begin(), details->page().end(), has_off_time);
    if (any_off) {
        const auto& first = *bitmaps.front();
        // The blank is made only when some page has an off time. It has the first page's width,
        // height and bit depth.
        out.blank =
            make_image(canvas::makeBitmap(first.width(), first.height(), first.bpp()), color);
        if (!usable_image(out.blank)) {
            ostra::Log(ostra::TraceLevel::Error) << "failed to store blank image";
            return false;
        }
    }
    // Every page must translate into a usable image, or nothing is prepared.
    for (const auto& bitmap : bitmaps) {
        auto translated = bitmap ? make_image(bitmap, color) : nullptr;
        if (!usable_image(translated)) {
            ostra::Log(ostra::TraceLevel::Error) << "failed to store image";
            return false;
        }
        out.pages.push_back(std::move(translated));
    }
    return true;
}

// Stores the blank under id 1 when any page has an off time, and numbers the pages from 2 in that
// case, otherwise from 1. For 3 pages where only page 2 has 500 ms off, the blank is id 1, pages
// are ids 2 to 4, and entries are (2, on1), (3, on2), (1, 500), (4, on3).
std::vector<std::shared_ptr<image_info>> content_engine_impl::store_images(
    const prepared_pages& prepared, content_engine_impl* engine,
    const std::shared_ptr<Ntcip::MessageDetails>& details) {
    std::vector<std::shared_ptr<image_info>> entries;
    int first_id = 1;
    // The blank is stored again for each page with an off time, always under id 1.
    for (const auto& page : details->page()) {
        if (!has_off_time(page)) continue;
        if (!engine->display_client->store_image(prepared.blank, 1)) {
            ostra::Log(ostra::TraceLevel::Error) << "failed to store blank image";
            return {};
        }
        first_id = 2;
    }
    for (std::size_t i = 0; i < prepared.pages.size(); ++i) {
        const int id = first_id + static_cast<int>(i);
        if (!engine->display_client->store_image(prepared.pages[i], id)) {
            ostra::Log(ostra::TraceLevel::Error) << "failed to store image";
            return {};
        }
        const auto& page = details->page(static_cast<int>(i));
        entries.push_back(
            std::make_shared<image_info>(image_info{id, page_time(page.milliseconds_on())}));
        // A blank slot with the off time follows each page that has one.
        if (has_off_time(page))
            entries.push_back(
                std::make_shared<image_info>(image_info{1, page_time(page.milliseconds_off())}));
    }
    return entries;
}

// Prepares the images and stores them in the same order as handle, but does not clear the display.
// It gives an empty list on a null engine or a failed preparation.
std::vector<std::shared_ptr<image_info>> content_engine_impl::send_images(
    const std::vector<std::shared_ptr<canvas::IBitmap>>& bitmaps, content_engine_impl* engine,
    const std::shared_ptr<Ntcip::MessageDetails>& details) {
    prepared_pages prepared;
    if (!engine || !prepare_images(bitmaps, engine->color, details, prepared)) return {};
    return store_images(prepared, engine, details);
}

}  // namespace zun
