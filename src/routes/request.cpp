/*
 * Turns a civetweb request into the forms the routes use: a header dictionary with one entry per
 * case-insensitive name, the body as a seekable stream, form fields, the reply format and a
 * leading resource number. get_body reads under a size cap and a read_deadline, sends 100 Continue
 * at most once per connection, and marks that in the connection's user-data slot. drop_unread_body
 * clears that mark and drains leftover body after an early reply. body_refusal turns get_body's
 * status into a reply code.
 */
#include <absl/strings/ascii.h>
#include <absl/strings/match.h>
#include <core/names.h>
#include <ostra/log.h>
#include <ostra/uri.h>
#include <routes/http.h>
#include <routes/read_deadline.h>
#include <routes/request.h>

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

// The lookup is the map's own find, so "host" does not find a stored "Host".
std::string Dictionary::get(std::string key, std::string default_value) const {
    const auto it = find(key);
    return it == end() ? default_value : it->second;
}

// Each header scans the whole dictionary for a case-insensitive match, so n headers cost about n²
// comparisons. Erasing before inserting lets the later header's spelling become the key.
std::shared_ptr<Dictionary> get_headers(const mg_request_info* info) {
    auto headers = std::make_shared<Dictionary>();
    // A null info gives an empty dictionary rather than a null pointer, so callers may always
    // dereference the result.
    if (!info) return headers;
    for (int i = 0; i < info->num_headers; ++i) {
        const char* name = info->http_headers[i].name;
        const char* value = info->http_headers[i].value;
        // A header with a null name is skipped; a null value is stored below as an empty string.
        if (!name) continue;
        // Names differing only in case are one header; the later one replaces the earlier.
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            if (absl::EqualsIgnoreCase(it->first, name)) {
                headers->erase(it);
                break;
            }
        }
        (*headers)[name] = value ? value : "";
    }
    return headers;
}

namespace {

// Whether a header line of that name has a value that `matches`.
template <class Matches>
bool has_header(const mg_request_info* info, absl::string_view name, Matches matches) {
    // Every header line is tried, so a repeated header matches if any one of its lines does.
    for (int i = 0; i < info->num_headers; ++i) {
        const auto& header = info->http_headers[i];
        if (header.name && header.value && absl::EqualsIgnoreCase(header.name, name) &&
            matches(absl::string_view(header.value)))
            return true;
    }
    return false;
}

bool is_chunked(const mg_request_info* info) {
    return has_header(info, "Transfer-Encoding", [](absl::string_view value) {
        // This is a case-insensitive substring test, so "gzip, Chunked" counts as chunked.
        return absl::StrContains(absl::AsciiStrToLower(value), "chunked");
    });
}

// HTTP/1.0 has no interim answers; an expectation other than 100-continue is ignored, as
// before this one was understood.
bool expects_continue(const mg_request_info* info) {
    // Only the exact version string "1.1" qualifies; "1.0", "2" or a null version never get 100
    // Continue.
    if (!info->http_version || std::strcmp(info->http_version, "1.1") != 0) return false;
    return has_header(info, "Expect", [](absl::string_view value) {
        return absl::EqualsIgnoreCase(strip_ows(value), "100-continue");
    });
}

// Marks, in civetweb's slot for the connection's own data, that the request was told to go on
// with its body; cleared by every reply, which also ends the connection.
char continue_sent;

// Only the pointer is compared. The char's value is never read, so its address alone is the mark.
bool told_to_continue(const mg_connection* conn) {
    return mg_get_user_connection_data(conn) == &continue_sent;
}

}  // namespace

// The cap check on the announced length comes before any 100 Continue, so a refused request is
// never invited to send its body. The deadline is armed only after that, so it bounds the reading
// loop alone.
std::shared_ptr<std::iostream> get_body(mg_connection* conn, const mg_request_info* info,
                                        body_status* status, std::size_t cap,
                                        std::chrono::milliseconds deadline) {
    // status always points somewhere from here on, so the later writes need no null checks.
    body_status ignored;
    if (!status) status = &ignored;
    *status = body_status::read;
    auto body =
        std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    if (!info) return body;
    const long long announced = info->content_length;
    // civetweb announces -1 both for a chunked body and for none at all.
    const bool chunked = announced < 0 && is_chunked(info);
    // With the default 1 MiB cap, Content-Length 2000000 exceeds 1048576 and is refused as
    // too_large before a byte is read.
    if (announced > 0 && static_cast<unsigned long long>(announced) > cap) {
        *status = body_status::too_large;
        return nullptr;
    }
    // Content-Length 0, or no length and no chunked encoding, gives an empty but valid stream, not
    // a null pointer.
    if (announced <= 0 && !chunked) return body;
    // The client holds its body back until it is asked for it; civetweb does not ask.
    if (expects_continue(info) && !told_to_continue(conn)) {
        const absl::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        mg_write(conn, go_on.data(), go_on.size());
        // Marked on the connection so a second get_body for the same request sends no second 100
        // Continue; drop_unread_body clears the mark.
        mg_set_user_connection_data(conn, &continue_sent);
    }

    // The deadline is disarmed when this object is destroyed as get_body returns.
    const read_deadline limit(info, deadline);
    char buffer[1024];
    std::size_t total = 0;
    while (chunked || total < static_cast<std::size_t>(announced)) {
        // A fixed-length body never asks for more than remains. For example, 2500 announced bytes
        // are read as 1024, 1024 and then 452.
        const std::size_t want =
            chunked ? sizeof buffer
                    : std::min(sizeof buffer, static_cast<std::size_t>(announced) - total);
        const int n = mg_read(conn, buffer, want);
        // For a chunked body, 0 with the deadline still open is the normal end of the body.
        if (n == 0 && chunked && !limit.expired()) break;
        // civetweb gives 0 when its per-read time-out passed, -1 when the stream ended.
        if (limit.expired() || (n == 0 && !chunked)) {
            // The deadline is tested before n < 0, so a read ended by the deadline's shutdown is
            // reported as timed_out, not unreadable. A fixed-length read returning 0 is treated
            // the same way.
            ostra::Log(ostra::TraceLevel::Error) << "request body timed out";
            *status = body_status::timed_out;
            return nullptr;
        }
        // Reached only with the deadline still open, so a negative count here is the stream's own
        // end or failure.
        if (n < 0) {
            ostra::Log(ostra::TraceLevel::Error) << "mg_read failed";
            *status = body_status::unreadable;
            return nullptr;
        }
        total += static_cast<std::size_t>(n);
        // The total is checked after every read, since a chunked body announces no length. The
        // bytes of the read that crosses the cap are not written.
        if (total > cap) {
            *status = body_status::too_large;
            return nullptr;
        }
        body->write(buffer, n);
    }
    // Writing left the read position untouched at the start; seekg makes sure the caller reads
    // from the first byte.
    body->seekg(0);
    return body;
}

// The mark is read and then cleared before anything else, so it never carries over into the next
// request on the connection.
void drop_unread_body(mg_connection* conn, std::chrono::milliseconds limit) {
    const bool told = told_to_continue(conn);
    mg_set_user_connection_data(conn, nullptr);
    const mg_request_info* info = mg_get_request_info(conn);
    // This is the same no-body rule as get_body: with no length and no chunked encoding there is
    // nothing to drain.
    if (!info || (info->content_length <= 0 && !is_chunked(info))) return;
    // For example, the default 1000 ms becomes min(1000, 100) = 100 ms for a client that expected
    // 100 Continue and was never sent it.
    if (!told && expects_continue(info)) limit = std::min(limit, unrequested_body_drain);
    const read_deadline deadline(info, limit);
    char buffer[4096];
    // Draining stops at the body's end (0), at a read failure (-1) or when the deadline passes;
    // the bytes are discarded.
    while (mg_read(conn, buffer, sizeof buffer) > 0 && !deadline.expired()) {
    }
}

// unreadable, and any value outside the enum, fall through to 400.
int body_refusal(body_status status) {
    switch (status) {
        case body_status::read:
            return 0;
        case body_status::too_large:
            return 413;
        case body_status::timed_out:
            return 408;
        case body_status::unreadable:
            break;
    }
    return 400;
}

// The body is split on '&' and each piece on '='; the key and the part after the first '=' are
// URI-decoded.
std::shared_ptr<Dictionary> from_html_form(std::istream& body) {
    auto fields = std::make_shared<Dictionary>();
    std::map<std::string, std::vector<std::string>> arrays;
    std::string piece;
    while (std::getline(body, piece, '&')) {
        std::vector<std::string> parts;
        boost::split(parts, piece, boost::is_any_of("="));
        // A piece with no '=' is skipped.
        if (parts.size() < 2) continue;
        const std::string key = ostra::decode_uri_component(parts[0]);
        std::string value = ostra::decode_uri_component(parts[1]);
        // Keys ending in "[]" are collected per base name in arrival order instead of being stored
        // directly.
        if (EndsWith(key, "[]", 2))
            arrays[key.substr(0, key.size() - 2)].push_back(std::move(value));
        else
            (*fields)[key] = std::move(value);
    }
    // Array entries are written after every plain field, so they win. For example,
    // "b[0]=z&b[]=x&b[]=y" gives b[0] = x and b[1] = y.
    for (const auto& array : arrays)
        for (std::size_t i = 0; i < array.second.size(); ++i)
            (*fields)[array.first + "[" + std::to_string(i) + "]"] = array.second[i];
    return fields;
}

// A null headers pointer behaves as an empty Accept header.
format_type get_format(const std::shared_ptr<Dictionary>& headers, const std::string& resource) {
    const auto ranges = parse_accept(headers ? get_header(*headers, "Accept") : std::string());
    // A single media range outranks the extension: Accept "text/html" with "Outputs.txt" gives
    // html. An unrecognised single type falls through to the extension.
    if (ranges.size() == 1) {
        const std::string& type = ranges.front().type;
        if (type == "application/x-protobuf") return format_type::bin;
        if (type == "application/json") return format_type::json;
        if (type == "text/plain") return format_type::txt;
        if (type == "text/html") return format_type::html;
    } else {
        // A browser's list: only JSON is picked from it, the rest is left to the extension.
        for (const auto& range : ranges)
            if (range.type == "application/json") return format_type::json;
    }
    // A resource starting with '.', such as ".json", gives none rather than being judged by its
    // extension.
    if (!resource.empty() && resource.front() == '.') return format_type::none;
    const std::string ending = extension(resource);
    if (ending == "bin") return format_type::bin;
    if (ending == "html") return format_type::html;
    if (ending == "json") return format_type::json;
    if (ending == "txt") return format_type::txt;
    return format_type::none;
}

// Only the leading run of ASCII digits is parsed. "12abc" gives 12. "-5", "" and "junk" have no
// leading digits, so from_chars fails and 0 comes back. "99999999999" overflows an int and also
// gives 0.
int get_resource_number(const std::string& text) {
    const auto digits =
        std::find_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }) -
        text.begin();
    int number = 0;
    const auto result = std::from_chars(text.data(), text.data() + digits, number);
    return result.ec == std::errc() ? number : 0;
}
