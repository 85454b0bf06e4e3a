/*
 * Composes the service's HTML frame around a heading and a body, and sends status replies through
 * write_reply; write_response(conn, code) is the plain reply the routes send for errors.
 */
#include <routes/http.h>
#include <routes/page.h>

std::shared_ptr<std::string> build_html(std::string heading, std::string body) {
    auto page = std::make_shared<std::string>();
    page->reserve(512 + heading.size() + body.size());
    *page +=
        "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<link rel=\"stylesheet\" href=\"/qx4100/assets/stylesheet.css\">"
        "<title>Orvanta QX-4100 Service</title></head><body>"
        "<div id=\"banner\"><span>Orvanta QX-4100 Service</span></div><header><h1>";
    *page += heading;
    *page += "</h1></header><main id=\"content\"><h3>";
    *page += body;
    *page += "</h3></main></body></html>";
    return page;
}

// The result follows only from code, not from whether write_reply took the reply whole; a null
// page sends no Content-Type and an empty body.
bool write_response(mg_connection* conn, int code, const std::shared_ptr<std::string>& page) {
    if (page)
        write_reply(conn, code, {{"Content-Type", "text/html"}}, *page);
    else
        write_reply(conn, code, {}, absl::string_view());
    return code == 200;
}

bool write_response(mg_connection* conn, int code) {
    // A 304 carries no body; for any other code the page heading is the server's reason phrase,
    // e.g. "Not Found" for 404.
    if (code == 304) return write_response(conn, code, nullptr);
    return write_response(conn, code, build_html(mg_get_response_code_text(conn, code), ""));
}
