/*
 * Serves two operator pages, reboot and test pattern, each a fixed HTML form on GET and a
 * form-encoded POST that acts through the shared cache. Pages are built once and sent by send_page
 * after the path and requested format are checked. The POST handlers read the body whole and
 * require a url-encoded Content-Type. Reboot then asks the cache for a reboot, while test writes
 * the chosen pattern into input 0 of the config document and notifies listeners. Results go back
 * as framed pages with a Return link.
 */
#include <model/config/config.h>
#include <model/config/input.h>
#include <routes/config_route.h>
#include <routes/http.h>
#include <routes/http_context.h>
#include <routes/page.h>
#include <routes/pages_route.h>
#include <routes/request.h>

namespace {

// Compared with media_type_is, so "application/x-www-form-urlencoded; charset=UTF-8" also passes.
const char* const form_type = "application/x-www-form-urlencoded";

// Same frame as build_html plus a script tag; heading and form are spliced in unescaped, so only
// fixed texts go in.
std::string operator_page(const char* heading, const char* form) {
    return std::string(
               "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<link rel=\"stylesheet\" href=\"/qx4100/assets/stylesheet.css\">"
               "<title>QX-4100 Service</title>"
               "<script src=\"/qx4100/assets/jquery.min.js\"></script></head><body>"
               "<div id=\"banner\"><span>Orvanta QX-4100 Service</span></div><header><h1>") +
           heading + "</h1></header><main id=\"content\">" + form + "</main></body></html>";
}

const std::string& reboot_page() {
    // Built on first use; a function-local static is initialised once even when first requests
    // arrive concurrently, and every later GET sends the same string.
    static const std::string page =
        operator_page("Reboot Management",
                      "<form class=\"reboot\" method=\"post\">"
                      "<input type=\"submit\" value=\"Reboot\"></form>");
    return page;
}

const std::string& test_page() {
    // Each option value is sent as the pattern field and stored as given; "none" is the value
    // TestRoute::handlePost reads as disabled.
    static const std::string page = operator_page(
        "Test Pattern Management",
        "<form class=\"Test\" method=\"post\"><select name=\"pattern\">"
        "<option value=\"none\">None</option><option value=\"all_on\">All On</option>"
        "<option value=\"moving_columns\">Moving Columns</option>"
        "<option value=\"cycle\">Auto</option>"
        "<option value=\"even_columns\">Even Columns</option>"
        "<option value=\"pattern5\">Pattern 5</option><option value=\"pattern6\">Pattern 6</option>"
        "<option value=\"pattern7\">Pattern 7</option></select>"
        "<input type=\"submit\" value=\"Run\"></form>");
    return page;
}

// GET of either page: the page for HTML or no format, 415 for a record format.
bool send_page(mg_connection* conn, const std::string& page) {
    const auto context = buildHttpContext(conn);
    // Each early exit returns true after its error reply: the comma operator sends the reply, then
    // tells civetweb the request was handled.
    if (!context->uri()) return write_response(conn, 400), true;
    const auto segments = context->uri()->path_segments();
    if (segments.size() < 2) return write_response(conn, 400), true;
    const format_type format = get_format(context->hdrs(), segments.back());
    if (format != format_type::html && format != format_type::none)
        return write_response(conn, 415), true;
    write_reply(
        conn, 200,
        {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-cache, no-store"}},
        page);
    return true;
}

// Always returns true: on 200 write_response itself yields true, otherwise true follows the
// failure page. done heads the success page and failed the error page, and both link back to
// target.
bool result_page(mg_connection* conn, int code, const char* done, const char* failed,
                 const char* target) {
    const std::string link = std::string("<a href=\"") + target + "\">Return</a>";
    if (code == 200) return write_response(conn, 200, build_html(done, link));
    write_response(conn, code, build_html(failed, "Bad request<br>" + link));
    return true;
}

}  // namespace

RebootRoute::RebootRoute(std::shared_ptr<app_config> store, std::shared_ptr<cache> documents)
    : IRoute("GET, POST"), _store(std::move(store)), _cache(std::move(documents)) {}

bool RebootRoute::handleGet(CivetServer*, mg_connection* conn) {
    return send_page(conn, reboot_page());
}

bool RebootRoute::handlePost(CivetServer*, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    body_status status;
    // The page sends no fields, but a request whose body did not arrive whole is not acted on.
    get_body(conn, info, &status);
    // body_refusal turns the read status into the error code sent.
    if (status != body_status::read) return write_response(conn, body_refusal(status)), true;
    const auto headers = get_headers(info);
    if (!media_type_is(get_header(*headers, "Content-Type"), form_type))
        return result_page(conn, 400, "", "Failed to Reboot Target", "reboot.html");
    _cache->request_reboot();
    return result_page(conn, 200, "Reboot Successful", "", "reboot.html");
}

TestRoute::TestRoute(std::shared_ptr<app_config> store, std::shared_ptr<cache> documents,
                     std::shared_ptr<ChangeNotifier> notifier)
    : IRoute("GET, POST"),
      _store(std::move(store)),
      _cache(std::move(documents)),
      _notifier(std::move(notifier)) {}

bool TestRoute::handleGet(CivetServer*, mg_connection* conn) {
    return send_page(conn, test_page());
}

bool TestRoute::handlePost(CivetServer*, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    body_status status;
    const auto body = get_body(conn, info, &status);
    // A null body means it did not arrive whole; status says which refusal to send.
    if (!body) return write_response(conn, body_refusal(status)), true;
    const auto headers = get_headers(info);
    if (!media_type_is(get_header(*headers, "Content-Type"), form_type))
        return result_page(conn, 400, "", "Failed to Test Target", "Test.html");
    // A missing field reads as "none": pattern=cycle gives Enabled true and Pattern "cycle", while
    // no field gives Enabled false and Pattern "none".
    const std::string pattern = from_html_form(*body)->get("pattern", "none");
    VpCfg::CTestPatterns wanted;
    wanted.Enabled = pattern != "none";
    wanted.Pattern = pattern;
    // Read, change and store under the cache's write mutex, so a concurrent change of the
    // document is not lost.
    const auto result = _cache->update_config([&wanted](VpCfg::CConfig& config) {
        // Input 0 must be a player input; for any other kind the lambda returns false instead of
        // changing it.
        auto* player = dynamic_cast<VpCfg::CPlayerInput*>(config.Inputs[0]);
        if (!player) return false;
        player->TestPatterns += wanted;
        return true;
    });
    // Listeners are notified only once the change is stored; any other result answers 500 without
    // a notification.
    if (result != store_result::stored) return write_response(conn, 500), true;
    notify(*_notifier);
    return result_page(conn, 200, "Test Successful", "", "Test.html");
}

std::shared_ptr<IRoute> buildRebootRoute(const std::shared_ptr<app_config>& store,
                                         const std::shared_ptr<cache>& documents) {
    return std::make_shared<RebootRoute>(store, documents);
}

// buildTestRoute takes notifier before documents, while the constructor takes documents first.
std::shared_ptr<IRoute> buildTestRoute(const std::shared_ptr<app_config>& store,
                                       const std::shared_ptr<ChangeNotifier>& notifier,
                                       const std::shared_ptr<cache>& documents) {
    return std::make_shared<TestRoute>(store, documents, notifier);
}
