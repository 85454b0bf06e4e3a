/*
 * Builds request bodies and the response object that the HTTP client fills. make_http_content
 * wraps a stream or a string together with its media type and length. HttpResponseImpl holds the
 * status, the protocol, headers keyed in lower case and a body stream that append_body writes and
 * content() reads. to_string gives a one-line summary for logs, using the reason phrases from
 * http_code_to_string, which the client also uses.
 */
#include "solvi/network/http_response.h"

#include <ostra/text.h>

#include <iterator>
#include <utility>

namespace solvi {
namespace {

class HttpContentImpl : public HttpContent {
public:
    HttpContentImpl(std::shared_ptr<std::istream> stream, std::string content_type,
                    std::int64_t size)
        : stream_(std::move(stream)), content_type_(std::move(content_type)), size_(size) {}

    std::string content_type() const override { return content_type_; }
    std::shared_ptr<std::istream> stream() const override { return stream_; }
    // Reads from wherever the stream stands. A second call, or one made after an upload has read
    // the stream, returns only what remains.
    std::string to_string() const override {
        return std::string(std::istreambuf_iterator<char>(*stream_),
                           std::istreambuf_iterator<char>());
    }
    std::int64_t size() const override { return size_; }

private:
    std::shared_ptr<std::istream> stream_;
    std::string content_type_;
    std::int64_t size_;
};

// Header names are case-insensitive on the wire, so the response keys them in lower case.
std::string header_key(const std::string& name) { return ostra::to_lower(name); }

}  // namespace

std::shared_ptr<HttpContent> make_http_content(const std::shared_ptr<std::istream>& stream,
                                               std::string content_type) {
    if (!stream) return nullptr;
    // Clears earlier error and end-of-file flags so the seeks can work on a stream that was read
    // before.
    stream->clear();
    stream->seekg(0, std::ios::end);
    // tellg gives -1 when the stream cannot seek, and any negative size is stored as -1. For
    // example, an 8-byte string stream gives 8 and is then rewound.
    std::int64_t size = static_cast<std::int64_t>(stream->tellg());
    stream->clear();
    stream->seekg(0, std::ios::beg);
    // A stream that cannot seek is sent from where it stands; a failed seek must not leave
    // it unreadable.
    stream->clear();
    return std::make_shared<HttpContentImpl>(stream, std::move(content_type), size < 0 ? -1 : size);
}

std::shared_ptr<HttpContent> make_http_content(std::string content, std::string content_type) {
    auto size = static_cast<std::int64_t>(content.size());
    // The stream holds the text with its read position at the start, and its size is the string's
    // length.
    auto stream =
        std::make_shared<std::stringstream>(std::move(content), std::ios::in | std::ios::out);
    return std::make_shared<HttpContentImpl>(std::move(stream), std::move(content_type), size);
}

// Reason phrases exist only for the codes listed. Any other code, 0 included, gives "Unknown".
std::string http_code_to_string(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Time-out";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request-URI Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested range not satisfiable";
        case 417:
            return "Expectation Failed";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Time-out";
        case 505:
            return "HTTP Version not supported";
        default:
            return "Unknown";
    }
}

namespace http_internal {

// The body stream is opened for both writing and reading, so append_body writes it and content()
// reads it. Headers use header_key, so a name in any case reaches the same entry.
HttpResponseImpl::HttpResponseImpl()
    : body_(std::make_shared<std::stringstream>(std::ios::in | std::ios::out)),
      headers_(ostra::make_dictionary(header_key)) {}

std::string HttpResponseImpl::content_type() const { return headers_->get("Content-Type", ""); }

// Uses the Content-Length header when it is present and parses as a number, otherwise the count of
// body bytes received. For a HEAD request, that header can give a size although no body arrives.
std::uint64_t HttpResponseImpl::content_length() const {
    unsigned long length = 0;
    if (headers_->has("Content-Length") &&
        ostra::try_parse<unsigned long>(headers_->get("Content-Length", ""), &length)) {
        return length;
    }
    return static_cast<std::uint64_t>(received_);
}

void HttpResponseImpl::append_body(const char* data, std::size_t size) {
    body_->write(data, static_cast<std::streamsize>(size));
    // received_ counts bytes written, regardless of where the stream's read position stands.
    received_ += static_cast<std::int64_t>(size);
}

std::string HttpResponseImpl::to_string() const {
    std::string text = protocol_ + " Status Code: " + std::to_string(status_code_) + " " +
                       http_code_to_string(status_code_);
    for (const auto& entry : headers_->to_vector()) {
        text += " " + entry.first + ": " + ostra::to_string(entry.second, "");
    }
    const std::string type = content_type();
    // The body is added only for these media types, found anywhere in the Content-Type value;
    // "application/json; charset=utf-8" qualifies. Other types get the status and headers only.
    for (const char* textual : {"application/json", "application/xml", "text/plain", "text/xml"}) {
        if (type.find(textual) != std::string::npos) {
            // Clears flags left by an earlier read, reads the whole body, then clears end-of-file
            // and rewinds. content() therefore reads from the start afterwards, and any read
            // position a caller had is lost.
            body_->clear();
            text += " " + std::string(std::istreambuf_iterator<char>(*body_),
                                      std::istreambuf_iterator<char>());
            body_->clear();
            body_->seekg(0, std::ios::beg);
            break;
        }
    }
    return text;
}

}  // namespace http_internal
}  // namespace solvi
