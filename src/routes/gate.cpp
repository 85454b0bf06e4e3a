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

// civetweb 1.15 stops reading header lines, without an error, at one that begins with a blank, a
// colon, a lone CR or a byte above 0x7e, and hands the request on with the lines before it. It
// parses in place, and its buffer shows where it stopped: the CR LF ending the request line and
// each header line it took became two NULs, and the LF of the blank line ending the block a NUL.
// So in a block whose lines end with CR LF, nothing was dropped exactly when the last line taken
// is followed by "\0\0\r\0"; anything else there begins a line it dropped. A line ending with a
// bare LF leaves one NUL and is refused.
// A request of which it took no line is refused: it also turns the blanks after the request line
// into NULs, so a dropped first line "  :x" leaves the same "\0\0\0\0" as the end of the block
// (and HTTP/1.1 asks for a Host line anyway).
// Only the last line before the blank line cannot be told apart that way: a bare LF there leaves
// the same two NULs as CR LF, and the block ends with them, so the two bytes looked at next lie
// just past it; nothing was dropped then, and only those bytes tell that case from a dropped line.
// They are still in civetweb's buffer unless such a block fills all of it (16 KiB) to the last
// byte; civetweb gives no way to learn where the block or the buffer ends.
// tests/routes/test_gate.cpp pins this layout for the civetweb the service is built with.
bool header_block_cut(const mg_request_info& info) {
    if (!info.http_version || info.num_headers == 0) return true;
    const char* end = info.http_version + std::strlen(info.http_version);
    for (int i = 0; i < info.num_headers; ++i) {
        const mg_header& header = info.http_headers[i];
        if (!header.name || !header.value || header.name != end + 2) return true;
        end = header.value + std::strlen(header.value);
    }
    return end[1] != '\0' || end[2] != '\r' || end[3] != '\0';
}

int begin_request(mg_connection* conn) {
    try {
        const mg_request_info* info = mg_get_request_info(conn);
        if (!info) return 0;
        int status = gate_status(headers_of(*info));
        // Below the line limit, so civetweb stopped early only at a line it could not read.
        if (status == 0 && header_block_cut(*info)) status = 400;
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
            // civetweb reads the first line only and frames by it: one "chunked" is all it
            // implements, and all that passes.
            if (has_transfer_coding || !absl::EqualsIgnoreCase(strip_ows(header.second), "chunked"))
                return 400;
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
