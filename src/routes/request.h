#pragma once

#include <civetweb.h>

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

// Request headers and form fields: exact keys in byte order.
class Dictionary : public std::map<std::string, std::string> {
public:
    using std::map<std::string, std::string>::map;

    // The key's value, or default_value when the key is absent. Exact match.
    std::string get(std::string key, std::string default_value) const;
};

enum class format_type { none = 0, html = 1, txt = 2, bin = 3, json = 4 };

// The request's headers in arrival order. Names keep the client's spelling; of several headers
// whose names differ only in case, the last one stays (with its own spelling).
std::shared_ptr<Dictionary> get_headers(const mg_request_info* info);

// The largest request body a route accepts. A configuration document is a few kilobytes and a
// backup little more; a larger body is hostile, and each request thread may hold one.
constexpr std::size_t default_body_cap = 1024 * 1024;

// The longest a request thread spends reading one body, however the client paces it. Local
// callers and the platform's front end send a whole request at once.
constexpr std::chrono::milliseconds default_body_deadline{5000};

enum class body_status { read, too_large, unreadable, timed_out };

// The whole request body, read position at its start; an empty pointer when the body is larger
// than cap (nothing is read when the announced length already is), ended before its announced
// length (logged as "mg_read failed"), or did not arrive within the deadline or the server's
// per-read time-out (the receiving side of the connection is then shut down). status, when
// given, tells these apart. A chunked body is read to its end; a request announcing neither a
// length nor chunks has an empty body. An HTTP/1.1 request with "Expect: 100-continue" is sent
// "100 Continue" before its body is read, once; not when its length is refused unread.
std::shared_ptr<std::iostream> get_body(mg_connection* conn, const mg_request_info* info,
                                        body_status* status = nullptr,
                                        std::size_t cap = default_body_cap,
                                        std::chrono::milliseconds deadline = default_body_deadline);

// After an early answer, what is left of the request body is read and dropped for at most this
// long: a client that sends its whole body before it reads (the platform's front end among them)
// then still gets the answer, and one trickling the rest holds the thread no longer.
constexpr std::chrono::milliseconds early_answer_drain{1000};

// A client that asked for "100 Continue" and got the final answer instead sends no body as a
// rule, and waits; one that sends it anyway sends it at once. Its rest gets this much.
constexpr std::chrono::milliseconds unrequested_body_drain{100};

// Reads and drops what is left of the request body, for at most `limit` (unrequested_body_drain
// for a body that was expected to wait for "100 Continue" and was not asked for); nothing for a
// request that announced no body.
void drop_unread_body(mg_connection* conn, std::chrono::milliseconds limit = early_answer_drain);

// The reply status for a body that get_body did not give: 413 too large, 408 timed out, 400 cut
// short (0 for a body that was read).
int body_refusal(body_status status);

// An "application/x-www-form-urlencoded" body. "k[]" fields become "k[0]", "k[1]", ...
std::shared_ptr<Dictionary> from_html_form(std::istream& body);

// The reply format asked for by the Accept header, else by the resource's extension.
format_type get_format(const std::shared_ptr<Dictionary>& headers, const std::string& resource);

// The number at the start of text; 0 when there is none or it does not fit an int.
int get_resource_number(const std::string& text);
