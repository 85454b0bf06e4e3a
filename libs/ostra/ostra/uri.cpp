/*
 * Turns text, file names and parts into parsed URIs backed by uriparser records, and reads their
 * components back out as decoded strings. make_uri_at is the hub: Windows-looking names and text
 * that fails to parse are converted to URI text and fed back into it, and the depth counter stops
 * that loop. Each UriImpl keeps its source text, its uriparser record and its parser state alive
 * together, because the record's ranges point into the text. After construction, load_query fills
 * the key map once. Later resolution, relativisation and rendering build fresh records and reparse
 * the resulting text.
 */
#include <ostra/text.h>
#include <ostra/uri.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ostra {

namespace {

// Conversions between file names and URI texts feed back into make_uri; they settle after
// two rounds, so anything deeper is a loop that must not run away.
constexpr int max_conversion_depth = 4;

std::shared_ptr<UriUriStructA> makeSharedUriStruct() {
    // The deleter frees the members uriparser allocated inside the record before deleting the
    // record, so every early return in the callers releases both.
    return std::shared_ptr<UriUriStructA>(new UriUriStructA{}, [](UriUriStructA* record) {
        uriFreeUriMembersA(record);
        delete record;
    });
}

std::string range_text(const UriTextRangeA& range) {
    // A missing pointer or a reversed range reads as empty, so absent components (no user info, no
    // port) come back as "".
    if (range.first == nullptr || range.afterLast == nullptr || range.afterLast < range.first)
        return {};
    return std::string(range.first, range.afterLast);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A back slash in front, or a drive letter: the text names a Windows file.
bool looks_like_windows_name(const std::string& text) {
    // Needs at least two characters: "C:" and "\\x" qualify, but "C" and a lone "\\" do not.
    return text.size() > 1 && (text[0] == '\\' || (is_ascii_letter(text[0]) && text[1] == ':'));
}

const std::map<std::string, unsigned short>& default_ports() {
    // Built once on first use. It is looked up with the lower-cased scheme, so "HTTP" finds 80.
    static const std::map<std::string, unsigned short> ports = {
        {"ftp", 21}, {"http", 80}, {"https", 443}, {"snmp", 161}};
    return ports;
}

// Calls each(key, value) for every query item in text order; nothing when there is no query.
template <typename Each>
void dissect_query(const UriUriStructA& record, Each&& each) {
    UriQueryListA* list = nullptr;
    int count = 0;
    const int result = uriDissectQueryMallocExA(
        &list, &count, record.query.first, record.query.afterLast, URI_TRUE, URI_BR_DONT_TOUCH);
    // A record without a query has null range pointers, which uriparser reports as URI_ERROR_NULL;
    // that is taken as an empty list rather than an error.
    if (result == URI_ERROR_NULL) return;
    if (result != URI_SUCCESS) throw std::exception();
    // Frees the malloc'd list on every exit, including when each throws.
    const std::shared_ptr<UriQueryListA> guard(list,
                                               [](UriQueryListA* l) { uriFreeQueryListA(l); });
    for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
        Uri::QueryValue value;
        // A null value marks an item without '=' and stays null. With plus-to-space on, "a+b"
        // arrives as "a b".
        if (item->value != nullptr) value = std::make_shared<const std::string>(item->value);
        each(std::string(item->key != nullptr ? item->key : ""), value);
    }
}

// Renders a record into text; false when uriparser cannot.
bool record_to_text(const UriUriStructA& record, std::string* out) {
    int chars = 0;
    if (uriToStringCharsRequiredA(&record, &chars) != URI_SUCCESS) return false;
    // A record that renders to nothing gives an empty string without touching uriToStringA.
    if (chars < 1) {
        out->clear();
        return true;
    }
    std::vector<char> buffer(static_cast<std::size_t>(chars) + 16, '\0');
    int written = 0;
    if (uriToStringA(buffer.data(), &record, static_cast<int>(buffer.size()), &written) !=
        URI_SUCCESS) {
        return false;
    }
    // Copies up to the terminator uriToStringA wrote.
    out->assign(buffer.data());
    return true;
}

std::shared_ptr<const Uri> make_uri_at(const std::string& text, int depth);

std::shared_ptr<const Uri> file_name_to_uri(const std::string& name, bool windows, int depth) {
    std::vector<char> buffer(name.size() * 16 + 16, '\0');
    const int result = windows ? uriWindowsFilenameToUriStringA(name.c_str(), buffer.data())
                               : uriUnixFilenameToUriStringA(name.c_str(), buffer.data());
    if (result != URI_SUCCESS) return nullptr;
    std::string converted(buffer.data());
    // A Windows share name converts to "//server/..." with no scheme. The "file:" prefix makes it
    // parse as an absolute file URI.
    if (windows && converted.compare(0, 2, "//") == 0) converted.insert(0, "file:");
    // Each round trip through make_uri_at adds one to the depth, so the limit in make_uri_at can
    // end a conversion loop.
    return make_uri_at(converted, depth + 1);
}

std::shared_ptr<const Uri> windows_name_to_uri(const std::string& text, int depth) {
    // Path rewrites the separators to back slashes before the Windows conversion runs.
    return file_name_to_uri(Path(text, Path::SlashType::BackSlash).text, true, depth);
}

class UriImpl final : public Uri {
public:
    UriImpl(std::shared_ptr<const std::string> text, std::shared_ptr<UriUriStructA> uri,
            std::shared_ptr<UriParserStateStructA> state)
        : text_(std::move(text)), uri_(std::move(uri)), state_(std::move(state)) {}

    // Must run before query_items, query_values or query; make_uri_at calls it right after
    // construction. Repeated keys collect their values in text order under one map entry.
    void load_query() {
        dissect_query(*uri_, [this](std::string key, const QueryValue& value) {
            query_[std::move(key)].push_back(value);
        });
    }

    const UriUriStructA& record() const { return *uri_; }

    std::string text() const override { return *text_; }

    std::string scheme() const override {
        // Decoded and then lower-cased, so "HTTP" and "http" compare equal in equals.
        return to_lower(decode_uri_component(range_text(uri_->scheme)));
    }

    std::string user_info() const override {
        return decode_uri_component(range_text(uri_->userInfo));
    }

    std::string host() const override { return decode_uri_component(range_text(uri_->hostText)); }

    std::string fragment() const override {
        return decode_uri_component(range_text(uri_->fragment));
    }

    std::string path() const override {
        std::string out;
        for (const UriPathSegmentA* segment = uri_->pathHead; segment != nullptr;
             segment = segment->next) {
            out += '/';
            // Each segment is decoded and then re-encoded, which evens out escapes: "/%7euser"
            // becomes "/~user". A URI without path segments gives "".
            out += encode_uri_component(decode_uri_component(range_text(segment->text)), false);
        }
        return out;
    }

    bool has_port() const override {
        // True only when the port text is non-empty after decoding; the default port is not
        // considered.
        return !decode_uri_component(range_text(uri_->portText)).empty();
    }

    unsigned short port() const override {
        const std::string text = decode_uri_component(range_text(uri_->portText));
        try {
            // std::stoi reads a leading number, so "8080" gives 8080. "abc" or an empty port
            // throws, and that throw is caught here, falling through to the scheme default (80 for
            // http).
            const int value = std::stoi(text);
            // A port beyond 16 bits would wrap to some other port; the scheme's default is safer.
            if (value >= 0 && value <= 65535) return static_cast<unsigned short>(value);
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
        const auto& ports = default_ports();
        const auto found = ports.find(scheme());
        // No usable port and a scheme missing from the table, such as "mailto", ends in this
        // throw.
        if (found == ports.end()) throw std::out_of_range("unsupported scheme");
        return found->second;
    }

    std::vector<std::string> path_segments() const override {
        std::vector<std::string> segments;
        for (const UriPathSegmentA* segment = uri_->pathHead; segment != nullptr;
             segment = segment->next) {
            segments.push_back(decode_uri_component(range_text(segment->text)));
        }
        return segments;
    }

    QueryItems query_items() const override {
        QueryItems items;
        // Items come out grouped by key in sorted key order, each key's values in text order.
        // for_each_query_item gives plain text order instead.
        for (const auto& entry : query_) {
            for (const auto& value : entry.second) items.emplace_back(entry.first, value);
        }
        return items;
    }

    std::vector<QueryValue> query_values(absl::string_view key) const override {
        const auto found = query_.find(std::string(key));
        if (found == query_.end()) return {};
        // Returns a copy of the stored values; an absent key gives an empty vector.
        return found->second;
    }

    void for_each_query_item(const QueryItemFunction& function) const override {
        // Dissects the record again on each call, so the order and repeats are exactly those of
        // the text.
        dissect_query(*uri_, [&function](const std::string& key, const QueryValue& value) {
            function(key, value);
        });
    }

    std::string file_path() const override {
        const UriPathSegmentA* head = uri_->pathHead;
        const UriPathSegmentA* tail = uri_->pathTail;
        const bool whole_segments = head != nullptr && tail != nullptr &&
                                    head->text.first != head->text.afterLast &&
                                    tail->text.first != tail->text.afterLast;
        // A missing or empty first or last segment, as in a trailing "/tmp/", sends the whole text
        // to the decoder.
        if (!whole_segments) return decode_uri_file_path(*text_);
        const char* start = uri_->scheme.first != nullptr ? uri_->scheme.first : head->text.first;
        return decode_uri_file_path(std::string(start, tail->text.afterLast));
    }

    bool is_absolute() const override { return uri_->scheme.first != nullptr; }

    std::shared_ptr<const Uri> relative_to(const std::shared_ptr<const Uri>& base) const override {
        // A URI without a scheme has no relative form and gives null.
        if (!is_absolute()) return nullptr;
        const auto* base_impl = dynamic_cast<const UriImpl*>(base.get());
        // A base of another Uri implementation has no record to compare, so the answer is this URI
        // parsed again.
        if (base_impl == nullptr) return make_uri(text());
        const auto dest = makeSharedUriStruct();
        if (uriRemoveBaseUriA(dest.get(), uri_.get(), base_impl->uri_.get(), URI_FALSE) !=
            URI_SUCCESS) {
            return make_uri(text());
        }
        std::string relative;
        if (!record_to_text(*dest, &relative)) return make_uri(text());
        // The relative text is reparsed, so the result owns its own text and record.
        return make_uri(relative);
    }

    bool equals(const Uri& other) const override {
        return other.scheme() == scheme() && other.host() == host() && other.path() == path();
    }

private:
    // Declared in this order so that they are released in reverse: the record points into the text.
    std::shared_ptr<const std::string> text_;
    std::shared_ptr<UriUriStructA> uri_;
    // Kept alongside the record for the object's whole life.
    std::shared_ptr<UriParserStateStructA> state_;
    // Filled once by load_query; keys and values are decoded, and a null value marks a bare key.
    std::map<std::string, std::vector<QueryValue>> query_;
};

std::shared_ptr<const Uri> make_uri_at(const std::string& text, int depth) {
    // Past the depth limit the text is given up as null.
    if (depth > max_conversion_depth) return nullptr;
    if (looks_like_windows_name(text)) return windows_name_to_uri(text, depth);

    auto shared_text = std::make_shared<const std::string>(text);
    auto record = makeSharedUriStruct();
    auto state = std::make_shared<UriParserStateStructA>();
    // The state must point at the record before parsing, since uriParseUriA fills the record
    // through it.
    state->uri = record.get();
    if (uriParseUriA(state.get(), shared_text->c_str()) != URI_SUCCESS) {
        // What does not parse as a URI is read as a file name.
        return file_name_to_uri(text, text.empty() || text[0] != '/', depth);
    }
    auto uri =
        std::make_shared<UriImpl>(std::move(shared_text), std::move(record), std::move(state));
    uri->load_query();
    return uri;
}

// Decodes a text without NUL bytes; uriparser stops at the first one.
void append_decoded(const char* first, const char* after_last, std::string* out) {
    // uriUnescapeInPlaceExA works on a NUL-terminated buffer and returns its new end. The copy
    // keeps the caller's text intact, and plus-to-space turns "a+b%20c" into "a b c".
    std::vector<char> buffer(first, after_last);
    buffer.push_back('\0');
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_TRUE, URI_BR_DONT_TOUCH);
    out->append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

// An item without '=' gives the default, except for bool, where a key that stands alone
// works as a switch.
template <typename T>
T value_of_bare_key(T default_value) {
    return default_value;
}

template <>
bool value_of_bare_key<bool>(bool) {
    return true;
}

}  // namespace

std::shared_ptr<const Uri> make_uri(const std::string& text) { return make_uri_at(text, 0); }

std::shared_ptr<const Uri> make_uri(const char* text) {
    // A null pointer gives null rather than an empty URI.
    if (text == nullptr) return nullptr;
    return make_uri(std::string(text));
}

std::shared_ptr<const Uri> make_uri(const Path& path) {
    const std::string& text = path.text;
    // A Path is never parsed as URI text. Windows-looking names go to the Windows conversion;
    // anything else has its back slashes made forward, so "dir\\a.txt" becomes "dir/a.txt".
    if (looks_like_windows_name(text)) return windows_name_to_uri(text, 0);
    std::string unix_name = text;
    for (char& c : unix_name) {
        if (c == '\\') c = '/';
    }
    return file_name_to_uri(unix_name, false, 0);
}

std::shared_ptr<const Uri> make_uri(const std::string& scheme, const std::string& host,
                                    std::shared_ptr<unsigned short> port,
                                    const std::shared_ptr<std::string>& path) {
    std::ostringstream text;
    text << scheme << "://" << host;
    if (port) text << ':' << *port;
    if (path) text << *path;
    return make_uri(text.str());
}

std::shared_ptr<const Uri> make_uri(const std::string& scheme, const std::string& host,
                                    std::shared_ptr<unsigned short> port, const std::string& path,
                                    const Uri::QueryItems& query) {
    std::ostringstream text;
    text << scheme << "://" << host;
    if (port) text << ':' << *port;
    // The path is written as given.
    text << path;
    if (!query.empty()) {
        text << '?';
        bool first = true;
        for (const auto& item : query) {
            if (!first) text << '&';
            first = false;
            text << item.first;
            // Keys go in as given and values are encoded with spaces as '+'. {"q","a b"} and
            // {"flag",null} give "?q=a+b&flag".
            if (item.second) text << '=' << encode_uri_component(*item.second, true);
        }
    }
    return make_uri(text.str());
}

std::shared_ptr<const Uri> make_uri(const std::shared_ptr<const Uri>& base,
                                    const std::string& reference) {
    const auto reference_uri = make_uri(reference);
    if (!reference_uri) return nullptr;
    const auto* base_impl = dynamic_cast<const UriImpl*>(base.get());
    // A base of another implementation cannot be resolved against, so the reference comes back
    // unresolved.
    if (base_impl == nullptr) return reference_uri;
    const auto* reference_impl = dynamic_cast<const UriImpl*>(reference_uri.get());
    if (reference_impl == nullptr) return nullptr;

    const auto dest = makeSharedUriStruct();
    // URI_RESOLVE_STRICTLY applies the strict resolution rules of RFC 3986 section 5.2.
    if (uriAddBaseUriExA(dest.get(), &reference_impl->record(), &base_impl->record(),
                         URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
        return nullptr;
    }
    std::string resolved;
    // An empty resolved text counts as failure.
    if (!record_to_text(*dest, &resolved) || resolved.empty()) return nullptr;
    return make_uri(resolved.c_str());
}

std::string encode_uri_component(const std::string& text, bool space_to_plus) {
    // uriparser's escape stops at a NUL byte; feed it the runs between NULs so none is lost.
    std::string out;
    // Three output bytes per input byte ("%XX") plus a terminator is enough for any run.
    std::vector<char> buffer(text.size() * 3 + 1, '\0');
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        const std::size_t end = nul == std::string::npos ? text.size() : nul;
        if (end > start) {
            const char* written =
                uriEscapeExA(text.data() + start, text.data() + end, buffer.data(),
                             space_to_plus ? URI_TRUE : URI_FALSE, URI_FALSE);
            out.append(buffer.data(), static_cast<std::size_t>(written - buffer.data()));
        }
        if (nul == std::string::npos) break;
        // Each NUL is written as "%00", so "a\0b" becomes "a%00b".
        out += "%00";
        start = nul + 1;
    }
    return out;
}

std::string decode_uri_component(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        const std::size_t end = nul == std::string::npos ? text.size() : nul;
        // Runs between NUL bytes are decoded one at a time, and the NULs are copied through
        // unchanged.
        append_decoded(text.data() + start, text.data() + end, &out);
        if (nul == std::string::npos) break;
        out += '\0';
        start = nul + 1;
    }
    return out;
}

std::string decode_uri_file_path(const std::string& text) {
    if (text.empty()) return {};
    std::vector<char> buffer(text.size() * 4 + 16, '\0');
    // The Windows reading wins when it gives a drive letter or a leading back slash.
    if (uriUriStringToWindowsFilenameA(text.c_str(), buffer.data()) == URI_SUCCESS) {
        const std::string windows(buffer.data());
        if (looks_like_windows_name(windows)) return windows;
        // "file:\\\\server\\..." with exactly two back slashes is a share name; dropping "file:"
        // leaves "\\\\server\\...".
        if (windows.size() > 8 && windows.compare(0, 7, "file:\\\\") == 0 && windows[7] != '\\') {
            return windows.substr(5);
        }
    }
    // The Unix conversion writes its terminator into a buffer the Windows attempt may have filled.
    std::fill(buffer.begin(), buffer.end(), '\0');
    if (uriUriStringToUnixFilenameA(text.c_str(), buffer.data()) != URI_SUCCESS) {
        throw std::invalid_argument("invalid path");
    }
    return std::string(buffer.data());
}

template <typename T>
T Uri::query(absl::string_view key, T default_value) const {
    const auto values = query_values(key);
    if (values.empty()) return default_value;
    const auto& first = values.front();
    // Only the first value of a repeated key is read.
    if (!first) return value_of_bare_key(default_value);
    T value = default_value;
    // An unreadable value falls back to default_value; try_parse leaves value untouched on
    // failure.
    if (try_parse<T>(*first, &value)) return value;
    return default_value;
}

// These instances match the extern declarations in uri.h; query with any other T will not link.
template std::string Uri::query<std::string>(absl::string_view, std::string) const;
template double Uri::query<double>(absl::string_view, double) const;
template int Uri::query<int>(absl::string_view, int) const;
template float Uri::query<float>(absl::string_view, float) const;
template long Uri::query<long>(absl::string_view, long) const;
template unsigned short Uri::query<unsigned short>(absl::string_view, unsigned short) const;
template unsigned int Uri::query<unsigned int>(absl::string_view, unsigned int) const;
template signed char Uri::query<signed char>(absl::string_view, signed char) const;
template unsigned long Uri::query<unsigned long>(absl::string_view, unsigned long) const;
template short Uri::query<short>(absl::string_view, short) const;
template unsigned char Uri::query<unsigned char>(absl::string_view, unsigned char) const;
template bool Uri::query<bool>(absl::string_view, bool) const;

}  // namespace ostra
