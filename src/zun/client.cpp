/*
 * Turns each display command into protocol text, frames it with a byte-sum checksum and exchanges
 * it with the controller over a zun_client link. Command methods build their text, some through
 * the shared write_store_page and write_store_image helpers, and hand it to send. send holds
 * request_mutex, frames the text once and repeats transmit plus take_reply until a reply arrives
 * or the attempts run out. Query methods then parse the fields of the reply's data.
 * send_dont_wait_for_reply stops after the handoff; the constructor opens the link and the
 * destructor closes it.
 */
#include <ostra/log.h>
#include <ostra/split.h>
#include <zun/client_impl.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace zun {

namespace {

// Most display time one "!dr" piece holds: 999 units of 16 ms.
constexpr std::int64_t max_units = 999;
constexpr std::int64_t unit_ms = 16;

// Formats one int with a printf pattern; snprintf truncates past 99 characters, far more than any
// int here needs.
std::string format(const char* pattern, int value) {
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Zero-padded to at least two digits: 7 gives "07", while 123 keeps all three digits and -1 gives
// "-1".
std::string pad2(int value) { return format("%02d", value); }

// Same padding to three digits: 7 gives "007".
std::string pad3(int value) { return format("%03d", value); }

// As strtol in base 10, cut to int; no digits give 0.
int read_number(const std::string& text) {
    // Leading spaces are skipped and text after the digits is ignored, so "042,x" reads as 42.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

std::vector<std::string> split_fields(const std::string& data) {
    return ostra::split<std::vector<std::string>>(data, ",", true, true);
}

const char* justification_letter(justify j) {
    switch (j) {
        case justify::left:
            return "L";
        case justify::center:
            return "C";
        case justify::right:
            return "R";
    }
    // Reached only by a value outside the three enumerators; the command then carries no
    // justification letter.
    return "";
}

// Writes the image id in three digits, then the time in 16 ms units split into pieces of at most
// 999 units. For 20000 ms the loop emits one "!dr999" (15984 ms) and leaves 4016 ms, written as
// "!dr251"; exactly 15984 ms stays a single "!dr999".
void write_entry(std::ostream& out, const image_info& entry) {
    out << "!df" << pad3(entry.id);
    std::int64_t d = entry.duration_ms;
    // Longer times go out as further full pieces; the controller adds them up.
    while (d > max_units * unit_ms) {
        out << "!dr999";
        d -= max_units * unit_ms;
    }
    // Integer division drops the remainder: 1000 ms becomes 62 units (992 ms), and anything under
    // 16 ms becomes "!dr000".
    out << "!dr" << pad3(static_cast<int>(d / unit_ms));
}

}  // namespace

bool write_store_page(std::ostream& out, int page,
                      const std::vector<std::shared_ptr<image_info>>& images) {
    if (images.empty()) return false;
    // Every entry is checked before the first character goes out, so a missing entry leaves the
    // stream untouched instead of half-written.
    for (const auto& entry : images)
        if (!entry) return false;
    // The page number goes in two digits; "!m5" is the same text that mode_select(5) sends.
    out << "!ps" << pad2(page) << "!m5"
        << "!dl01jpL<>";
    // The last entry goes first.
    write_entry(out, *images.back());
    // The remaining entries follow in list order, skipping the one already written: entries A, B,
    // C go out as C, A, B.
    for (std::size_t i = 0; i + 1 < images.size(); ++i) write_entry(out, *images[i]);
    return true;
}

bool write_store_image(std::ostream& out, const std::shared_ptr<image>& img, int id) {
    if (!img) return false;
    char numbers[100];
    // Id, width and height are each padded to three digits: id 5 with a 64 by 16 image gives
    // "!kg005,064,016", followed by the image data in angle brackets.
    std::snprintf(numbers, sizeof numbers, "!kg%03d,%03u,%03u", id, img->width(), img->height());
    out << numbers << '<' << img->data() << '>';
    return true;
}

// Uses a default transport_factory; the other overload lets a caller supply its own.
std::shared_ptr<client> make_client(const std::shared_ptr<const ostra::Uri>& uri, int timeout_ms,
                                    int retries, std::chrono::milliseconds settle) {
    return make_client(uri, std::make_shared<transport_factory>(), timeout_ms, retries, settle);
}

std::shared_ptr<client> make_client(const std::shared_ptr<const ostra::Uri>& uri,
                                    const std::shared_ptr<transport_factory>& factory,
                                    int timeout_ms, int retries, std::chrono::milliseconds settle) {
    return std::make_shared<client_impl>(uri, factory, timeout_ms, retries, settle);
}

client_impl::client_impl(const std::shared_ptr<const ostra::Uri>& uri,
                         const std::shared_ptr<transport_factory>& factory, int timeout_ms_,
                         int retries_, std::chrono::milliseconds settle)
    : link(std::make_shared<zun_client>(uri, factory, settle)),
      timeout_ms(timeout_ms_),
      retries(retries_) {
    // A link that does not open now is opened again by the first exchange.
    link->open();
}

// Closes the link the constructor opened.
client_impl::~client_impl() { link->close(); }

std::vector<unsigned char> client_impl::build_command(const std::string& text, char group,
                                                      char address) {
    std::vector<unsigned char> frame;
    frame.reserve(text.size() + 6);
    frame.push_back('[');
    frame.push_back(static_cast<unsigned char>(group));
    frame.push_back(static_cast<unsigned char>(address));
    frame.insert(frame.end(), text.begin(), text.end());
    // The sum runs over every byte from '[' through the end of the text and wraps modulo 256. With
    // an empty text, group '0' and address 'A' it is 0x5B + 0x30 + 0x41 = 0xCC, so the frame is
    // "[0A/CC]".
    unsigned char sum = 0;
    for (auto b : frame) sum = static_cast<unsigned char>(sum + b);
    static const char digits[] = "0123456789ABCDEF";
    frame.push_back('/');
    frame.push_back(static_cast<unsigned char>(digits[sum >> 4]));
    frame.push_back(static_cast<unsigned char>(digits[sum & 0x0F]));
    frame.push_back(']');
    return frame;
}

char client_impl::group_digit() const {
    // Groups 0 to 9 map to '0' to '9' and groups from 10 upward to 'A' onward, so group 11 gives
    // 'B'.
    return group < 10 ? static_cast<char>('0' + group) : static_cast<char>('A' + (group - 10));
}

// One attempt: hands the whole frame to the link's transport; false (with its log lines) when
// the link has no transport or the transport takes less than all of it.
bool client_impl::transmit(const std::vector<unsigned char>& frame) {
    // The transport is fetched once, so the check and the send below use the same object.
    const auto transport = link->get_transport();
    if (!link->opened() || !transport) {
        ostra::Log(ostra::TraceLevel::Error) << "client send failed; not open";
        ostra::Log(ostra::TraceLevel::Warn) << "failed to send packet, retrying";
        return false;
    }
    // A late answer to an earlier request must not pass for this one.
    link->clear_replies();
    const io::Packet packet(frame.data(), frame.size());
    if (transport->send(packet) != static_cast<long>(packet.size())) {
        ostra::Log(ostra::TraceLevel::Error) << "client failed to send the packet";
        ostra::Log(ostra::TraceLevel::Warn) << "failed to send packet, retrying";
        return false;
    }
    print_bytes("TX", frame.data(), frame.size());
    return true;
}

bool client_impl::send(std::string text, std::shared_ptr<reply>& reply_out) {
    // The lock is held across all attempts, so no other command's frame or reply interleaves with
    // this exchange.
    std::lock_guard<std::mutex> lock(request_mutex);
    // Cleared first, so on failure reply_out holds either nothing or the refused reply of this
    // exchange, never one from an earlier call.
    reply_out.reset();
    // A closed link gets one reopen per call; if that fails, no attempt is made.
    if (!link->opened() && !link->open()) return false;

    // The frame is built once and the same bytes are resent on each attempt.
    const auto frame = build_command(text, group_digit(), address);
    // retries counts the attempts after the first, so the default of 2 allows three sends. A
    // failed transmit uses up an attempt without waiting for a reply.
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (!transmit(frame)) continue;
        // Each attempt waits up to timeout_ms, so the defaults allow about 9 s of waiting in all.
        if (auto frame_in = link->take_reply(std::chrono::milliseconds(timeout_ms))) {
            // A refused or unreadable reply ends the exchange: only silence is retried.
            reply_out = decode_response(frame_in);
            break;
        }
        ostra::Log(ostra::TraceLevel::Warn) << "no reply, retry sending packet";
    }
    // A decoded reply that is not good stays in reply_out while the result is false.
    return reply_out && reply_out->is_good();
}

bool client_impl::send(std::string text) {
    std::shared_ptr<reply> dropped;
    return send(std::move(text), dropped);
}

// Only failed handoffs are retried: with retries at 2 the frame is handed over at most three
// times, and the first success ends the call.
bool client_impl::send_dont_wait_for_reply(std::string text) {
    std::lock_guard<std::mutex> lock(request_mutex);
    if (!link->opened() && !link->open()) return false;

    const auto frame = build_command(text, group_digit(), address);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (transmit(frame)) return true;
    }
    return false;
}

bool client_impl::query(const std::string& text, std::string& data) {
    std::shared_ptr<reply> answer;
    // On failure, data is left as the caller passed it.
    if (!send(text, answer)) return false;
    data = answer->data;
    return true;
}

int client_impl::query_number(const std::string& text) {
    std::string data;
    // A failed query also gives 0, so it cannot be told apart from a controller that answered 0.
    return query(text, data) ? read_number(data) : 0;
}

std::string client_impl::query_version() {
    std::string data;
    if (!query("!?v", data)) return "";
    // A reply of "1,23" gives "v1.23"; fields past the second are ignored, and fewer than two
    // fields give an empty string.
    const auto pieces = split_fields(data);
    if (pieces.size() < 2) return "";
    return "v" + pieces[0] + "." + pieces[1];
}

std::shared_ptr<info> client_impl::query_display_configuration() {
    std::string data;
    if (!query("!?z", data)) return nullptr;
    const auto pieces = split_fields(data);
    // The fields are width, height, colour and faces, in that order: "64,16,M,DD" gives a 64 by 16
    // mono sign with two faces. Any colour other than "M" counts as tri, and any faces text other
    // than "DD" counts as one face.
    if (pieces.size() < 4) return nullptr;
    auto result = std::make_shared<info>();
    result->width = read_number(pieces[0]);
    result->height = read_number(pieces[1]);
    result->color = pieces[2] == "M" ? technology::mono : technology::tri;
    result->faces = pieces[3] == "DD" ? 2 : 1;
    return result;
}

int client_impl::query_led_fail_cnt() { return query_number("!?e"); }

std::shared_ptr<error_status> client_impl::query_error_status() {
    auto result = std::make_shared<error_status>();
    std::string data;
    // A failed query returns the default-constructed object, not null.
    if (!query("!?h", data)) return result;
    result->flags = String2Hex(data);
    // A new client has not seen the controller before: its restart is no news to it.
    if (first_status_query.exchange(false)) result->flags &= 0x7F;
    return result;
}

bool client_impl::set_auto_brightness() { return send("!sb000"); }

// Level 5 sends "!sb005"; level 0 sends the same text as set_auto_brightness.
bool client_impl::set_brightness(int level) { return send("!sb" + pad3(level)); }

bool client_impl::set_test_pattern(int pattern) { return send("!tp" + std::to_string(pattern)); }

bool client_impl::reboot() { return send("!zb"); }

int client_impl::query_brightness_level() { return query_number("!?b"); }

int client_impl::query_brightness_setting() { return query_number("!rb"); }

// This is the only command sent without a reply wait.
bool client_impl::test_leds() { return send_dont_wait_for_reply("!tl"); }

bool client_impl::mode_select(int mode) { return send("!m" + std::to_string(mode)); }

bool client_impl::clear_display() { return send("!cd"); }

// Lines go in two digits, but clear_page below pads pages to three digits while display_pages uses
// two.
bool client_impl::clear_line(int line) { return send("!cl" + pad2(line)); }

bool client_impl::clear_page(const int& page) { return send("!pd" + pad3(page)); }

bool client_impl::send_text(const std::string& text, int id) {
    // The text goes between the angle brackets as given; id 7 gives "!kt007<" followed by the text
    // and ">".
    return send("!kt" + pad3(id) + "<" + text + ">");
}

bool client_impl::store_image(const std::shared_ptr<image>& img, int id) {
    std::ostringstream text;
    // The text is built in a stream first, so a missing image sends nothing.
    if (!write_store_image(text, img, id)) return false;
    return send(text.str());
}

bool client_impl::store_page(int page, const std::vector<std::shared_ptr<image_info>>& images) {
    std::ostringstream text;
    if (!write_store_page(text, page, images)) return false;
    return send(text.str());
}

bool client_impl::display_line(int line, justify justification, int number) {
    return send("!lc" + pad2(line) + "!dl" + pad2(line) + "jp" +
                justification_letter(justification) + "*" + pad3(number));
}

bool client_impl::display_all_pages() { return send("!pl*"); }

bool client_impl::display_pages(const std::vector<int>& pages) {
    // An empty list sends nothing; pages {1, 12} give "!pl01,12".
    if (pages.empty()) return false;
    std::string text = "!pl";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) text += ",";
        text += pad2(pages[i]);
    }
    return send(text);
}

bool client_impl::display_page(const int& page) { return display_pages({page}); }

// Sends one command that clears the page, stores the image with the page number as its id, stores
// the page with that single image for 1000 ms (62 units, "!dr062") and plays it. For page 3 the
// text begins "!pd003!kg003," and ends "!df003!dr062!pl03".
bool client_impl::display_image(const std::shared_ptr<image>& img, int page) {
    std::ostringstream text;
    text << "!pd" << pad3(page);
    if (!write_store_image(text, img, page)) return false;
    // The result can be ignored: the list holds one non-null entry, which write_store_page always
    // accepts.
    write_store_page(text, page, {std::make_shared<image_info>(image_info{page, 1000})});
    text << "!pl" << pad2(page);
    return send(text.str());
}

}  // namespace zun
