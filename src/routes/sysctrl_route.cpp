/*
 * Serves the system-control resources under one prefix. handle strips the prefix and looks the
 * rest up in a fixed table of resources and their allowed methods. An unknown resource gets 404,
 * and an unlisted method gets 405 with that resource's own Allow line. Allowed GETs go to get and
 * PUTs to put, and the one POST resource flags a reboot in the cache. A successful PUT notifies
 * the configuration notifier. Every request is logged with its method, path and resulting status.
 */
#include <absl/strings/ascii.h>
#include <model/config/config.h>
#include <model/config/output.h>
#include <model/status/status.h>
#include <ostra/log.h>
#include <ostra/split.h>
#include <ostra/text.h>
#include <routes/config_route.h>
#include <routes/http.h>
#include <routes/http_context.h>
#include <routes/page.h>
#include <routes/request.h>
#include <routes/sysctrl_route.h>

#include <cstring>

// This fixed XML text is sent unchanged for every GET of testpatternlist.
const char* const test_pattern_list =
    "<TestPatternList>\n<PlayerGenerated>\n<Name>all_on</Name>\n<Name>all_off</Name>\n"
    "</PlayerGenerated>\n<DisplayInterface>\n<Name>qs6_st-pixeltest_lod</Name>\n"
    "</DisplayInterface>\n</TestPatternList>\n";

namespace {

struct resource_methods {
    const char* resource;
    const char* allow;
};

// Resource names are matched exactly after the prefix. A method missing from a resource's list is
// refused even though the route was built with "GET, POST, PUT".
const resource_methods resources[] = {
    {"configuration", "GET, PUT"},
    {"status", "GET"},
    {"testpatternlist", "GET"},
    {"reboot", "POST"},
    {"configuration/output/0/dimming", "PUT"},
};

// Returns null for a resource not in the table, which handle answers with 404.
const char* allowed(const std::string& resource) {
    for (const auto& r : resources)
        if (resource == r.resource) return r.allow;
    return nullptr;
}

// The method is compared exactly, with case, against each entry of the list.
bool allows(const char* allow, const std::string& method) {
    for (const auto& m : ostra::split<std::vector<std::string>>(allow, ",", false, true))
        if (m == method) return true;
    return false;
}

// Always returns 200, the status the reply was written with.
int send_xml(mg_connection* conn, const std::string& text) {
    write_reply(conn, 200, {{"Content-Type", "text/xml"}}, text);
    return 200;
}

}  // namespace

// allowed_methods() reports this list, but the 405 replies below use each resource's own list
// instead.
SysCtrlRoute::SysCtrlRoute(std::shared_ptr<cache> documents,
                           std::shared_ptr<ChangeNotifier> notifier, std::function<bool()> serving)
    : IRoute("GET, POST, PUT"),
      _cache(std::move(documents)),
      _notifier(std::move(notifier)),
      _serving(std::move(serving)) {}

bool SysCtrlRoute::handleGet(CivetServer*, mg_connection* conn) { return handle(conn, "GET"); }
bool SysCtrlRoute::handlePost(CivetServer*, mg_connection* conn) { return handle(conn, "POST"); }
bool SysCtrlRoute::handleHead(CivetServer*, mg_connection* conn) { return handle(conn, "HEAD"); }
bool SysCtrlRoute::handlePut(CivetServer*, mg_connection* conn) { return handle(conn, "PUT"); }
bool SysCtrlRoute::handleDelete(CivetServer*, mg_connection* conn) {
    return handle(conn, "DELETE");
}
bool SysCtrlRoute::handleOptions(CivetServer*, mg_connection* conn) {
    return handle(conn, "OPTIONS");
}
bool SysCtrlRoute::handlePatch(CivetServer*, mg_connection* conn) { return handle(conn, "PATCH"); }
// An empty method matches no Allow entry, so a known resource answers 405.
bool SysCtrlRoute::handleOther(CivetServer*, mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    return handle(conn, info && info->request_method ? info->request_method : "");
}

bool SysCtrlRoute::handle(mg_connection* conn, const std::string& method) {
    const mg_request_info* info = mg_get_request_info(conn);
    const std::string path = info && info->local_uri ? info->local_uri : "";
    int code = 404;
    // Segment by segment: the path must begin with the prefix exactly, whatever case civetweb
    // matched the registration with.
    const bool under = path.compare(0, _prefix.size(), _prefix) == 0;
    // The prefix followed by "status" gives the resource "status". A path that does not start with
    // the prefix exactly, trailing slash included, gets no resource and 404.
    const std::string resource = under ? path.substr(_prefix.size()) : std::string();
    const char* allow = under ? allowed(resource) : nullptr;
    // The serving check comes first, so a disabled service answers 404 for every path, even for a
    // known resource with the wrong method.
    if (_serving && !_serving()) {
        write_response(conn, 404);
    } else if (!allow) {
        write_response(conn, 404);
    } else if (!allows(allow, method)) {
        code = 405;
        const auto page = build_html(mg_get_response_code_text(conn, 405), "");
        write_reply(conn, 405, {{"Content-Type", "text/html"}}, *page, {{"Allow", allow}});
    } else if (method == "GET") {
        code = get(conn, resource);
    } else if (method == "PUT") {
        code = put(conn, resource);
    } else {
        // The reboot takes no body, but a request whose body did not arrive whole is not acted on.
        body_status status;
        // Only POST on reboot reaches this branch, as it is the sole table entry allowing POST.
        // The reboot is only flagged here for the service worker to act on.
        get_body(conn, info, &status);
        code = body_refusal(status);
        if (code == 0) {
            _cache->request_reboot();
            code = 200;
        }
        write_response(conn, code);
    }
    // The logged code is the one chosen here; for GET and PUT it is what get and put returned.
    ostra::Log(ostra::TraceLevel::Verbose)
        << absl::AsciiStrToLower(method) << " " << ostra::escape_control(path) << " => "
        << mg_get_response_code_text(conn, code);
    return true;
}

// Reached only for the three resources that allow GET, so anything other than configuration or
// status is testpatternlist.
int SysCtrlRoute::get(mg_connection* conn, const std::string& resource) {
    if (resource == "configuration") {
        const std::string text = _cache->save_config_to_string();
        // An empty serialisation is treated as a server failure; the comma expression writes the
        // reply and then returns its code.
        if (text.empty()) return write_response(conn, 500), 500;
        return send_xml(conn, text);
    }
    if (resource == "status") {
        const auto text = _cache->save_status_to_string();
        // No status document yet gives 404, and an empty one gives 500.
        if (!text) return write_response(conn, 404), 404;
        if (text->empty()) return write_response(conn, 500), 500;
        return send_xml(conn, *text);
    }
    return send_xml(conn, test_pattern_list);
}

// Reached for configuration and the dimming of output 0, the only PUT resources. Whichever code a
// branch chooses is written once at the end.
int SysCtrlRoute::put(mg_connection* conn, const std::string& resource) {
    const mg_request_info* info = mg_get_request_info(conn);
    body_status status;
    const auto body = get_body(conn, info, &status);
    int code = 200;
    if (!body) {
        code = body_refusal(status);
    } else {
        // The whole body is copied into one string for the parser.
        const std::string text(std::istreambuf_iterator<char>(*body), {});
        // A document with a document type is refused by the parser, in whatever encoding.
        if (resource == "configuration") {
            const std::string if_match = get_header(*get_headers(info), "If-Match");
            // An empty or "*" If-Match leaves tag_ok empty, so no tag check is passed to the
            // cache. Any other value is compared strongly against the tag the cache supplies, and
            // a stale result becomes 412.
            const std::string wanted = ostra::trim(if_match);
            std::function<bool(const std::string&)> tag_ok;
            if (!wanted.empty() && wanted != "*")
                tag_ok = [&wanted](const std::string& current) {
                    return etag_matches(wanted, current, tag_compare::strong);
                };
            switch (_cache->parse_config_from_string(text, tag_ok)) {
                case store_result::stored:
                    code = 200;
                    break;
                case store_result::invalid:
                    code = 400;
                    break;
                case store_result::stale:
                    code = 412;
                    break;
                case store_result::not_saved:
                    code = 500;
                    break;
            }
        } else {
            bool changed = false, refused_body = false;
            // changed records that the cache ran the editor, and refused_body that the editor
            // rejected the body. The invalid case below needs both to choose its code.
            const auto result = _cache->update_config([&](VpCfg::CConfig& config) {
                changed = true;
                // Output 0 must be a CQuessar6Output; any other type, or none, refuses the body.
                auto* output = dynamic_cast<VpCfg::CQuessar6Output*>(config.Outputs[0]);
                // Limits out of the brightness rule are the body's fault, as an unreadable body.
                if (!output ||
                    output->Dimming.Load(text.data(), static_cast<unsigned>(text.size())) != 0 ||
                    !VpCfg::brightness_limits_ok(output->Dimming.MinLevel,
                                                 output->Dimming.MaxLevel)) {
                    refused_body = true;
                    return false;
                }
                return true;
            });
            switch (result) {
                case store_result::stored:
                    code = 200;
                    break;
                // No document, no image-controller output 0, or a body that is no document.
                case store_result::stale:
                    code = 400;
                    break;
                case store_result::invalid:
                    // 403 when the editor accepted the body yet the result was invalid; 400 when
                    // the editor never ran or refused the body.
                    code = changed && !refused_body ? 403 : 400;
                    break;
                case store_result::not_saved:
                    code = 500;
                    break;
            }
        }
    }
    // Only a stored change wakes the service worker; a refused PUT changes nothing.
    if (code == 200) notify(*_notifier);
    write_response(conn, code);
    return code;
}

// Callers get the route back as an IRoute.
std::shared_ptr<IRoute> buildSysCtrlRoute(const std::shared_ptr<cache>& documents,
                                          const std::shared_ptr<ChangeNotifier>& notifier,
                                          std::function<bool()> serving) {
    return std::make_shared<SysCtrlRoute>(documents, notifier, std::move(serving));
}
