/*
 * Gives every route a default answer of 405 for each HTTP method: each handler calls
 * refuse_method, and a subclass overrides only the methods it serves.
 */
#include <routes/http.h>
#include <routes/page.h>
#include <routes/route.h>

bool IRoute::refuse_method(mg_connection* conn) const {
    // The page title is civetweb's own text for 405. The Allow line is the list the route was
    // given at construction.
    const auto page = build_html(mg_get_response_code_text(conn, 405), "");
    write_reply(conn, 405, {{"Content-Type", "text/html"}}, *page, {{"Allow", _allow}});
    return true;
}

bool IRoute::handleGet(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
bool IRoute::handlePost(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
bool IRoute::handleHead(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
bool IRoute::handlePut(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
bool IRoute::handleDelete(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
bool IRoute::handleOptions(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
bool IRoute::handlePatch(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
bool IRoute::handleOther(CivetServer*, mg_connection* conn) { return refuse_method(conn); }
