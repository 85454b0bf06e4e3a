#pragma once

#include <absl/strings/string_view.h>
#include <civetweb.h>
#include <routes/request.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Text without the spaces and tabs around it, the blanks HTTP allows around a field value.
absl::string_view strip_ows(absl::string_view text);

// Field names of HTTP are case-insensitive: every header is looked up with these.
const std::string* find_header(const Dictionary& headers, absl::string_view name);
std::string get_header(const Dictionary& headers, absl::string_view name,
                       const std::string& default_value = std::string());

// One media type or media range as Content-Type and Accept carry it.
struct media_type {
    std::string type;                                             // "type/subtype", lower case
    std::vector<std::pair<std::string, std::string>> parameters;  // names lower case, q left out
    double q = 1.0;
};

// One media type; nullopt when it does not read as "type/subtype" with well-formed parameters.
std::optional<media_type> parse_media_type(absl::string_view text);
// The readable ranges of an Accept value, in order, without those of q=0.
std::vector<media_type> parse_accept(absl::string_view text);
// Whether a Content-Type value names type (type/subtype compared case-insensitively,
// parameters ignored).
bool media_type_is(absl::string_view content_type, absl::string_view type);

// If-None-Match compares weakly (a "W/" member counts), If-Match strongly (it never does).
enum class tag_compare { weak, strong };
// Whether an If-None-Match or If-Match value names tag: "*" or a comma-separated list of tags,
// each bare or in double quotes. "*" matches any existing record, so tag must not be empty.
bool etag_matches(absl::string_view value, const std::string& tag, tag_compare compare);

using header_lines = std::vector<std::pair<std::string, std::string>>;

// Every reply goes through here: the status line with the server's reason phrase, the lines
// before_length, "Content-Length" (not for 304), the lines after_length, "Connection: close",
// the empty line and the body (none for HEAD), composed in memory and handed to one mg_write.
// True when all of it was written.
bool write_reply(mg_connection* conn, int status, const header_lines& before_length,
                 absl::string_view body, const header_lines& after_length = {});
