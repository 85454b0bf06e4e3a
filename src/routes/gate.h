#pragma once

#include <CivetServer.h>
#include <absl/strings/string_view.h>
#include <civetweb.h>
#include <routes/route.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// civetweb keeps this many header lines of a request and drops the rest unseen, so a request
// that fills them may have lost an If-Match, an Accept or a Content-Type.
constexpr std::size_t gate_header_limit = MG_MAX_HEADERS;

// A request's header lines in arrival order, as civetweb read them.
using request_headers = std::vector<std::pair<absl::string_view, absl::string_view>>;

// The gate in front of every route: 0 lets the request through; otherwise the status it is
// refused with before any route runs. 431 for gate_header_limit lines or more; 400 for framing
// two readers could take differently (RFC 9112 section 6.3): a Content-Length that is not
// exactly digits, two Content-Lengths of different values, Content-Length with Transfer-Encoding,
// a transfer coding other than one line "chunked" (a second line, a list, any other coding:
// chunked would not be the one final coding, and civetweb answers a first line it cannot use
// with 400 as well). The server's gate also refuses, with 400, a header block civetweb stopped
// reading before its end.
int gate_status(const request_headers& headers);

// Puts the gate into the server's callbacks. A refused request, and every error civetweb would
// answer with its own page, gets the service's framing (Content-Length, Connection: close).
void install_gate(CivetCallbacks& callbacks);

// Registers route for uri so that it receives every method, also those CivetHandler has no
// handler for (route.handleOther).
void add_route_handler(CivetServer& server, const std::string& uri, IRoute* route);

// The route behind every path no other route serves: 404 for every method. Registered for "/"
// after the others: civetweb tries each registration's exact name, then the name followed by
// "/", then the names as prefixes in the order registered, so the routes keep what they match
// ("/qx4100/config.json") and "/" gets the rest.
std::shared_ptr<IRoute> buildCatchAllRoute();
