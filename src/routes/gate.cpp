#include <absl/strings/ascii.h>
#include <absl/strings/match.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <routes/gate.h>
#include <routes/http.h>
#include <routes/page.h>

#include <cstring>
#include <exception>

namespace {

absl::string_view strip_ows(absl::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool all_digits(absl::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The same number whatever its leading zeros, with no limit on its size.
absl::string_view significant(absl::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

request_headers headers_of(const mg_request_info& info) {
    request_headers headers;
    headers.reserve(static_cast<std::size_t>(info.num_headers));
    for (int i = 0; i < info.num_headers; ++i) {
        const auto& header = info.http_headers[i];
        headers.emplace_back(header.name ? header.name : "", header.value ? header.value : "");
    }
    return headers;
}

int begin_request(mg_connection* conn) {
    try {
        const mg_request_info* info = mg_get_request_info(conn);
        if (!info) return 0;
        const int status = gate_status(headers_of(*info));
        if (status == 0) return 0;
        ostra::Log(ostra::TraceLevel::Verbose)
            << "refused " << ostra::escape_control(info->local_uri ? info->local_uri : "") << " => "
            << mg_get_response_code_text(conn, status);
        write_response(conn, status);
        return status;
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error) << "request gate failed: " << e.what();
        write_response(conn, 500);
        return 500;
    }
}

// The library's own errors (a request line or header it cannot read, a length it refuses) in
// the service's framing instead of its text/plain page without a length. civetweb answers a
// Content-Length it cannot read at all ("abc", "-1") with 411, though one was given: that is the
// gate's 400.
int http_error(mg_connection* conn, int status, const char*) {
    try {
        write_response(conn, status == 411 ? 400 : status);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

int route_entry(mg_connection* conn, void* data) {
    auto* route = static_cast<IRoute*>(data);
    const mg_request_info* info = mg_get_request_info(conn);
    if (!route || !info || !info->request_method) return 0;
    auto* server = static_cast<CivetServer*>(info->user_data);
    const char* method = info->request_method;
    bool handled = false;
    try {
        if (std::strcmp(method, "GET") == 0)
            handled = route->handleGet(server, conn);
        else if (std::strcmp(method, "POST") == 0)
            handled = route->handlePost(server, conn);
        else if (std::strcmp(method, "HEAD") == 0)
            handled = route->handleHead(server, conn);
        else if (std::strcmp(method, "PUT") == 0)
            handled = route->handlePut(server, conn);
        else if (std::strcmp(method, "DELETE") == 0)
            handled = route->handleDelete(server, conn);
        else if (std::strcmp(method, "OPTIONS") == 0)
            handled = route->handleOptions(server, conn);
        else if (std::strcmp(method, "PATCH") == 0)
            handled = route->handlePatch(server, conn);
        else
            handled = route->handleOther(server, conn);
    } catch (const std::exception& e) {
        ostra::Log(ostra::TraceLevel::Error) << "request handler failed: " << e.what();
        write_response(conn, 500);
        return 1;
    }
    return handled ? 1 : 0;
}

class CatchAllRoute : public IRoute {
public:
    CatchAllRoute() : IRoute(std::string()) {}
    bool handleGet(CivetServer*, mg_connection* conn) override { return not_found(conn); }
    bool handlePost(CivetServer*, mg_connection* conn) override { return not_found(conn); }
    bool handleHead(CivetServer*, mg_connection* conn) override { return not_found(conn); }
    bool handlePut(CivetServer*, mg_connection* conn) override { return not_found(conn); }
    bool handleDelete(CivetServer*, mg_connection* conn) override { return not_found(conn); }
    bool handleOptions(CivetServer*, mg_connection* conn) override { return not_found(conn); }
    bool handlePatch(CivetServer*, mg_connection* conn) override { return not_found(conn); }
    bool handleOther(CivetServer*, mg_connection* conn) override { return not_found(conn); }

private:
    static bool not_found(mg_connection* conn) {
        write_response(conn, 404);
        return true;
    }
};

}  // namespace

int gate_status(const request_headers& headers) {
    if (headers.size() >= gate_header_limit) return 431;
    absl::string_view length;
    bool has_length = false, has_transfer_coding = false;
    for (const auto& header : headers) {
        if (absl::EqualsIgnoreCase(header.first, "Transfer-Encoding")) {
            has_transfer_coding = true;
        } else if (absl::EqualsIgnoreCase(header.first, "Content-Length")) {
            const absl::string_view value = strip_ows(header.second);
            if (!all_digits(value)) return 400;
            if (has_length && significant(value) != significant(length)) return 400;
            length = value;
            has_length = true;
        }
    }
    if (has_length && has_transfer_coding) return 400;
    return 0;
}

void install_gate(CivetCallbacks& callbacks) {
    callbacks.begin_request = begin_request;
    callbacks.http_error = http_error;
}

void add_route_handler(CivetServer& server, const std::string& uri, IRoute* route) {
    // The same registration CivetServer::addHandler makes, with a dispatcher of our own.
    mg_set_request_handler(const_cast<mg_context*>(server.getContext()), uri.c_str(), route_entry,
                           route);
}

std::shared_ptr<IRoute> buildCatchAllRoute() { return std::make_shared<CatchAllRoute>(); }
