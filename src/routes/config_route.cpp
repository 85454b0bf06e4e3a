/*
 * Serves the settings record in two ways. A browser loads an HTML form (GET) and posts it back
 * url-encoded (POST); a client fetches the record in wire form, text or JSON (GET) and replaces it
 * whole (PUT). Form posts pass through read_form, acceptable and apply, so a post that disables
 * the service changes only the enabled flag. PUT replaces the record inside the store's update
 * callback and checks If-Match there. Each successful store raises the notifier's flag through
 * notify, and the form GET carries an ETag of the current record so that a matching If-None-Match
 * gets 304.
 */
#include <absl/strings/ascii.h>
#include <model/config/output.h>
#include <ostra/text.h>
#include <routes/config_route.h>
#include <routes/http.h>
#include <routes/http_context.h>
#include <routes/page.h>
#include <routes/proto_as.h>
#include <routes/request.h>

#include <mutex>

namespace {

// The only Content-Type the form POST accepts; media_type_is compares the type case-insensitively
// and ignores parameters such as charset.
const char* const form_type = "application/x-www-form-urlencoded";

// The settings form: fixed text; the page's script fills in the current values.
const std::string& form_page() {
    // A function-local static, so the page is built once, on first use, and every later call
    // returns the same string.
    static const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<link rel=\"stylesheet\" href=\"/qx4100/assets/stylesheet.css\">"
        "<title>QX-4100 Service Configuration</title>"
        "<script src=\"/qx4100/assets/jquery.min.js\"></script>"
        "<script src=\"/qx4100/assets/qx4100.js\"></script></head><body>"
        "<div id=\"banner\"><span>Orvanta QX-4100 Service</span></div>"
        "<header><h1>Configuration</h1></header><main id=\"content\">"
        "<form class=\"config\" method=\"post\">"
        "<label for=\"switch\">Enabled:</label>"
        "<input type=\"checkbox\" name=\"enabled\" id=\"enable_service\"><br>"
        "<label for=\"serialPort\">Serial Port: </label>"
        "<input type=\"text\" name=\"serialPort\" id=\"serialPort\" required><br>"
        "<label for=\"baud\">Baud Rate: </label>"
        "<input type=\"number\" name=\"baud\" id=\"baud\" min=\"0\" max=\"115200\" required><br>"
        "<label for=\"timeout\">Timeout (ms): </label>"
        "<input type=\"number\" name=\"timeout\" id=\"timeout\" min=\"0\" max=\"60000\" "
        "required><br>"
        "<label for=\"retries\">Retries: </label>"
        "<input type=\"number\" name=\"retries\" id=\"retries\" min=\"0\" max=\"5\" required><br>"
        "<label for=\"min\">Min Brightness: </label>"
        "<input type=\"number\" name=\"min\" id=\"min\" min=\"0\" max=\"100\" required><br>"
        "<label for=\"max\">Max Brightness: </label>"
        "<input type=\"number\" name=\"max\" id=\"max\" min=\"0\" max=\"100\" required><br>"
        "<label for=\"color\">LED Technology: </label>"
        "<select name=\"color\" id=\"color\"><option value=\"Red\">Red</option>"
        "<option value=\"Green\">Green</option><option value=\"Amber\">Amber</option>"
        "</select><br>"
        "<label for=\"flash\">Allow Flashing:</label>"
        "<input type=\"checkbox\" name=\"flash\" id=\"flash\"><br>"
        "<label for=\"scroll\">Allow Scrolling:</label>"
        "<input type=\"checkbox\" name=\"scroll\" id=\"scroll\"><br>"
        "<input type=\"submit\" value=\"Save\"></form></main></body></html>";
    return page;
}

// Always returns true, the handled flag the dispatcher expects. Any code other than 200 gets the
// "Bad request" page sent with that code.
bool result_page(mg_connection* conn, int code) {
    const char* const link = "<a href=\"config.html\">Return</a>";
    if (code == 200) return write_response(conn, 200, build_html("Saved Successfully", link));
    write_response(
        conn, code,
        build_html("Failed to Save Configuration", std::string("Bad request<br>") + link));
    return true;
}

// value starts as start, and that is what is returned unless try_parse writes a parsed number into
// it; a missing key is parsed from the missing text instead.
int read_int(const Dictionary& form, const char* key, const char* missing, int start) {
    int value = start;
    ostra::try_parse<int>(form.get(key, missing), &value);
    return value;
}

double read_level(const Dictionary& form, const char* key, const char* missing) {
    return VpCfg::read_level(form.get(key, missing).c_str());
}

// The form's values; only "enabled" when it does not switch the service on.
struct form_values {
    bool enabled = false;
    std::string serial_port;
    int timeout = 0, retries = 0, baud = 0;
    double min = 0, max = 0;  // NaN when not a number
    qx4100::Config::Color color = qx4100::Config::Red;
    bool flash = false, scroll = false;
};

// Missing fields fall back to fixed defaults: timeout "3000", retries "2", brightness "20" and
// "80", color "red", baud "115200".
form_values read_form(const Dictionary& form) {
    form_values v;
    // A browser sends a checkbox only when it is ticked, by default with the value "on", so an
    // absent box reads as "off" and as false.
    v.enabled = form.get("enabled", "off") == "on";
    // A post that switches the service off reads nothing else; the other fields keep their
    // defaults, which apply never uses.
    if (!v.enabled) return v;
    v.serial_port = form.get("serialPort", "");
    v.timeout = read_int(form, "timeout", "3000", 3000);
    v.retries = read_int(form, "retries", "2", 2);
    v.min = read_level(form, "min", "20");
    v.max = read_level(form, "max", "80");
    // The color is compared in lower case, so "AMBER" gives Amber, while any unknown text such as
    // "blue" gives Red.
    const std::string color = ostra::to_lower(form.get("color", "red"));
    v.color = color == "green"   ? qx4100::Config::Green
              : color == "amber" ? qx4100::Config::Amber
                                 : qx4100::Config::Red;
    v.flash = form.get("flash", "off") == "on";
    v.scroll = form.get("scroll", "off") == "on";
    v.baud = read_int(form, "baud", "115200", 115200);
    return v;
}

// Negative numbers are refused before apply casts them to unsigned, where -1 would become
// 4294967295. The remaining limits are checked on a scratch Config that holds only the port,
// timeout, retries and baud.
bool acceptable(const form_values& v) {
    if (!v.enabled) return true;
    if (v.timeout < 0 || v.retries < 0 || v.baud < 0) return false;
    if (!VpCfg::brightness_limits_ok(v.min, v.max)) return false;
    qx4100::Config limits;
    limits.set_serial_port(v.serial_port);
    limits.set_timeout_milliseconds(static_cast<unsigned>(v.timeout));
    limits.set_retries(static_cast<unsigned>(v.retries));
    limits.set_baud_rate(v.baud);
    return settings_within_limits(limits);
}

// enabled is written first, so a disabling post leaves every other stored field as it was. The
// brightness doubles are truncated by the cast, e.g. 20.7 becomes 20.
void apply(const form_values& v, qx4100::Config& config) {
    config.set_enabled(v.enabled);
    if (!v.enabled) return;
    config.set_serial_port(v.serial_port);
    config.set_timeout_milliseconds(static_cast<unsigned>(v.timeout));
    config.set_retries(static_cast<unsigned>(v.retries));
    config.set_min_brightness(static_cast<unsigned>(v.min));
    config.set_max_brightness(static_cast<unsigned>(v.max));
    config.set_monochrome_color(v.color);
    config.set_allow_flashing(v.flash);
    config.set_allow_scrolling(v.scroll);
    config.set_baud_rate(v.baud);
}

}  // namespace

// The flag is set under the notifier's own mutex, so any reader that takes the same lock sees a
// complete write.
void notify(ChangeNotifier& notifier) {
    std::lock_guard<std::mutex> lock(notifier.mutex);
    notifier.changed = true;
}

ConfigRoute::ConfigRoute(std::shared_ptr<app_config> store,
                         std::shared_ptr<ChangeNotifier> notifier, std::shared_ptr<cache> documents)
    : IRoute("GET, POST, PUT"),
      _store(std::move(store)),
      _notifier(std::move(notifier)),
      _cache(std::move(documents)) {}

bool ConfigRoute::handleGet(CivetServer*, mg_connection* conn) {
    const auto context = buildHttpContext(conn);
    if (!context->uri()) return write_response(conn, 400), true;
    const auto segments = context->uri()->path_segments();
    if (segments.size() < 2) return write_response(conn, 400), true;
    const std::shared_ptr<const google::protobuf::Message> record = _store->get();
    // Machine formats answer with the record directly; html and none fall through to the form page
    // below.
    switch (get_format(context->hdrs(), segments.back())) {
        case format_type::txt:
            context->write_text_reply(record);
            return true;
        case format_type::bin:
            context->write_proto_reply(record, "config");
            return true;
        case format_type::json:
            context->write_json_reply(record);
            return true;
        case format_type::html:
        case format_type::none:
            break;
    }
    // The tag hashes the current record, not the fixed page, so it changes whenever the settings
    // do.
    const std::string tag = calc_hash(record);
    const header_lines tag_lines = {{"Cache-Control", "no-cache, no-store"}, {"ETag", tag}};
    // If-None-Match is compared weakly, so W/"tag" matches as well; the 304 carries the same cache
    // lines and no body.
    if (etag_matches(get_header(*context->hdrs(), "If-None-Match"), tag, tag_compare::weak)) {
        write_reply(conn, 304, {}, absl::string_view(), tag_lines);
        return true;
    }
    // Content-Type goes before the length line and the cache lines after it, following
    // write_reply's two header lists.
    header_lines head = {{"Content-Type", "text/html; charset=utf-8"}};
    head.insert(head.end(), tag_lines.begin(), tag_lines.end());
    write_reply(conn, 200, head, form_page());
    return true;
}

bool ConfigRoute::handlePost(CivetServer*, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    body_status status;
    const auto body = get_body(conn, info, &status);
    if (!body) return write_response(conn, body_refusal(status)), true;
    const auto headers = get_headers(info);
    // Any body that is not url-encoded form data gets the HTML failure page rather than a bare
    // status.
    if (!media_type_is(get_header(*headers, "Content-Type"), form_type))
        return result_page(conn, 400);
    const form_values values = read_form(*from_html_form(*body));
    if (!acceptable(values)) return result_page(conn, 400);
    // The callback always returns true, so the only refusals come from the store itself.
    switch (_store->update([&values](qx4100::Config& config) {
        apply(values, config);
        return true;
    })) {
        case store_result::stored:
            notify(*_notifier);
            return result_page(conn, 200);
        case store_result::invalid:
        case store_result::stale:
            return result_page(conn, 400);
        case store_result::not_saved:
            // A failed save answers a bare 500 rather than the form's result page.
            break;
    }
    write_response(conn, 500);
    return true;
}

bool ConfigRoute::handlePut(CivetServer*, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    body_status status;
    const auto body = get_body(conn, info, &status);
    if (!body) return write_response(conn, body_refusal(status)), true;
    // An empty body would parse as a record of defaults and wipe every setting.
    if (body->peek() == std::char_traits<char>::eof()) return write_response(conn, 400), true;
    const auto headers = get_headers(info);
    const auto record = proto_as<qx4100::Config>(get_header(*headers, "Content-Type"), body);
    // The record must parse and fall within the same limits as a restore before the store is
    // touched.
    if (!record || !settings_within_limits(*record)) return write_response(conn, 400), true;
    const std::string if_match = get_header(*headers, "If-Match");
    // A blank or whitespace-only If-Match means an unconditional replace.
    const bool check = !ostra::trim(if_match).empty();
    // The tag is compared under the store's lock, so of two writers holding one tag only the
    // first stores.
    const auto result = _store->update([&](qx4100::Config& current) {
        // If-Match uses strong comparison, so a weak W/ tag never matches here; on a mismatch the
        // callback returns false and stores nothing.
        if (check && !etag_matches(if_match, calc_hash(current), tag_compare::strong)) return false;
        current = *record;
        return true;
    });
    switch (result) {
        case store_result::stored:
            notify(*_notifier);
            write_response(conn, 200);
            return true;
        case store_result::invalid:
            write_response(conn, 400);
            return true;
        case store_result::stale:
            write_response(conn, 412);
            return true;
        case store_result::not_saved:
            break;
    }
    write_response(conn, 500);
    return true;
}

std::shared_ptr<IRoute> buildConfigRoute(const std::shared_ptr<app_config>& store,
                                         const std::shared_ptr<ChangeNotifier>& notifier,
                                         const std::shared_ptr<cache>& documents) {
    return std::make_shared<ConfigRoute>(store, notifier, documents);
}
