/*
 * HTTP text helpers shared by the routes: header lookup, media-type and Accept parsing after the
 * RFC 9110 grammar, entity-tag matching, and the one writer that frames every reply.
 * split_unquoted underlies the parsing of Content-Type, Accept and If-Match, so a separator inside
 * a quoted-string never splits a piece. write_reply builds the status line, headers and body in
 * one buffer, ends every reply with Connection: close, and then deals with any unread request
 * body.
 */
#include <absl/strings/ascii.h>
#include <absl/strings/match.h>
#include <routes/http.h>

#include <cstring>

namespace {

// Accepts the RFC 9110 tchar set: letters, digits and the listed symbols.
bool is_tchar(char c) {
    return absl::ascii_isalnum(static_cast<unsigned char>(c)) ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(absl::string_view text) {
    if (text.empty()) return false;
    // strchr also finds the terminating NUL, so is_tchar would pass '\0'; is_token therefore
    // refuses it first.
    for (char c : text)
        if (c == '\0' || !is_tchar(c)) return false;
    return true;
}

// Pieces between separators outside double quotes (a quoted-string may hold ';' and ',').
std::vector<absl::string_view> split_unquoted(absl::string_view text, char separator) {
    std::vector<absl::string_view> pieces;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash inside quotes skips the next byte, so in "a\"b,c" the escaped quote neither
        // closes the string nor exposes the comma.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == separator) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is always pushed, so even empty text gives one piece; parse_media_type relies
    // on pieces[0] existing.
    pieces.push_back(text.substr(start));
    return pieces;
}

// A token or a quoted-string; nullopt for anything else.
std::optional<std::string> parameter_value(absl::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        std::string value;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            char c = text[i];
            if (c == '\\') {
                // A backslash must escape a byte before the closing quote. For "a\" (4 bytes) the
                // backslash sits at i=2, 2+2 >= 4, and the value is refused.
                if (i + 2 >= text.size()) return std::nullopt;
                c = text[++i];
            } else if (c == '"') {
                return std::nullopt;
            }
            value += c;
        }
        return value;
    }
    if (!is_token(text)) return std::nullopt;
    return std::string(text);
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
std::optional<double> parse_qvalue(absl::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
    if (text.size() == 1) return text[0] == '1' ? 1.0 : 0.0;
    if (text[1] != '.' || text.size() > 5) return std::nullopt;
    double value = text[0] - '0';
    double scale = 0.1;
    for (std::size_t i = 2; i < text.size(); ++i, scale /= 10) {
        if (!absl::ascii_isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        if (text[0] == '1' && text[i] != '0') return std::nullopt;
        value += (text[i] - '0') * scale;
    }
    return value;
}

}  // namespace

// Strips only space and tab, the optional whitespace of the HTTP grammar.
absl::string_view strip_ows(absl::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Names are compared ignoring case, and the first match in the dictionary's iteration order wins.
const std::string* find_header(const Dictionary& headers, absl::string_view name) {
    for (const auto& entry : headers)
        if (absl::EqualsIgnoreCase(entry.first, name)) return &entry.second;
    return nullptr;
}

std::string get_header(const Dictionary& headers, absl::string_view name,
                       const std::string& default_value) {
    const std::string* value = find_header(headers, name);
    return value ? *value : default_value;
}

// The whole type/subtype is lowercased; q is taken out as the weight, while other parameters keep
// lowercased names and their values as given. Any malformed parameter rejects the whole media
// type, but empty pieces such as a trailing ';' are skipped.
std::optional<media_type> parse_media_type(absl::string_view text) {
    const auto pieces = split_unquoted(text, ';');
    const absl::string_view full = strip_ows(pieces[0]);
    const auto slash = full.find('/');
    if (slash == absl::string_view::npos || !is_token(full.substr(0, slash)) ||
        !is_token(full.substr(slash + 1)))
        return std::nullopt;
    media_type result;
    result.type = absl::AsciiStrToLower(full);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const absl::string_view piece = strip_ows(pieces[i]);
        if (piece.empty()) continue;
        const auto equals = piece.find('=');
        if (equals == absl::string_view::npos) return std::nullopt;
        const absl::string_view name = piece.substr(0, equals);
        const auto value = parameter_value(piece.substr(equals + 1));
        if (!is_token(name) || !value) return std::nullopt;
        if (absl::EqualsIgnoreCase(name, "q")) {
            const auto q = parse_qvalue(*value);
            if (!q) return std::nullopt;
            result.q = *q;
        } else {
            result.parameters.emplace_back(absl::AsciiStrToLower(name), *value);
        }
    }
    return result;
}

// An unreadable range is dropped on its own rather than voiding the header, and a range with q=0
// is dropped as refused.
std::vector<media_type> parse_accept(absl::string_view text) {
    std::vector<media_type> ranges;
    for (const auto piece : split_unquoted(text, ',')) {
        auto range = parse_media_type(piece);
        if (range && range->q > 0) ranges.push_back(std::move(*range));
    }
    return ranges;
}

bool media_type_is(absl::string_view content_type, absl::string_view type) {
    const auto parsed = parse_media_type(content_type);
    return parsed && absl::EqualsIgnoreCase(parsed->type, type);
}

// An empty tag matches nothing, not even "*". Under strong comparison W/ members are skipped;
// under weak comparison the prefix is removed, so W/"abc" matches the tag abc only when weak.
bool etag_matches(absl::string_view value, const std::string& tag, tag_compare compare) {
    if (tag.empty()) return false;
    if (strip_ows(value) == "*") return true;
    for (auto member : split_unquoted(value, ',')) {
        member = strip_ows(member);
        if (absl::StartsWith(member, "W/")) {
            if (compare == tag_compare::strong) continue;
            member.remove_prefix(2);
        }
        if (member.size() >= 2 && member.front() == '"' && member.back() == '"')
            member = member.substr(1, member.size() - 2);
        if (member == tag) return true;
    }
    return false;
}

bool write_reply(mg_connection* conn, int status, const header_lines& before_length,
                 absl::string_view body, const header_lines& after_length) {
    // A 304 has no body, and its length would have to be that of the 200.
    const bool has_length = status != 304;
    if (!has_length) body = absl::string_view();
    const mg_request_info* info = mg_get_request_info(conn);
    const bool head =
        info && info->request_method && std::strcmp(info->request_method, "HEAD") == 0;

    std::string reply;
    // The 256 bytes leave room for the status line and headers; a HEAD reply reserves no room for
    // the body it will not send.
    reply.reserve(256 + (head ? 0 : body.size()));
    reply += "HTTP/1.1 ";
    reply += std::to_string(status);
    reply += ' ';
    // The reason phrase comes from civetweb's table for the status.
    reply += mg_get_response_code_text(conn, status);
    reply += "\r\n";
    const auto add = [&reply](const std::string& name, const std::string& value) {
        reply += name;
        reply += ": ";
        reply += value;
        reply += "\r\n";
    };
    for (const auto& line : before_length) add(line.first, line.second);
    if (has_length) add("Content-Length", std::to_string(body.size()));
    for (const auto& line : after_length) add(line.first, line.second);
    // civetweb closes the connection after every reply; HTTP/1.1 then asks for this line.
    add("Connection", "close");
    reply += "\r\n";
    // A HEAD reply keeps the Content-Length of the body it would have sent but omits the body
    // itself.
    if (!head) reply.append(body.data(), body.size());
    // true only when civetweb accepted every byte of the reply in one write.
    const bool written =
        mg_write(conn, reply.data(), reply.size()) == static_cast<int>(reply.size());
    // Left to itself civetweb reads what is left of the request body once the handler returns,
    // one per-read time-out at a time, so an early answer (413, 408, a refused request, a route
    // that reads no body) would leave the thread to a client trickling the rest. Here the rest
    // gets a short bound, and civetweb is told not to read it again.
    drop_unread_body(conn);
    mg_disable_connection_keep_alive(conn);
    return written;
}
