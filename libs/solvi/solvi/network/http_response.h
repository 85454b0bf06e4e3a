#pragma once

#include <ostra/dictionary.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

namespace solvi {

// A request body: a stream of bytes with its media type and size.
class HttpContent {
public:
    virtual ~HttpContent() = default;
    virtual std::string content_type() const = 0;
    virtual std::shared_ptr<std::istream> stream() const = 0;
    // Every byte from the stream's read position to its end; leaves the position at the end.
    virtual std::string to_string() const = 0;
    // -1 when the stream cannot tell its length.
    virtual std::int64_t size() const = 0;
};

// The result of a request.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    virtual std::string protocol() const = 0;
    virtual int status_code() const = 0;
    // Received headers; lookups ignore the case of the name.
    virtual std::shared_ptr<ostra::Dictionary> headers() const = 0;
    virtual std::shared_ptr<std::istream> content() const = 0;
    virtual std::string content_type() const = 0;
    virtual std::uint64_t content_length() const = 0;
    virtual std::string to_string() const = 0;
};

// Leaves the stream at its start; null for a null stream.
std::shared_ptr<HttpContent> make_http_content(const std::shared_ptr<std::istream>& stream,
                                               std::string content_type);
std::shared_ptr<HttpContent> make_http_content(std::string content, std::string content_type);

std::string http_code_to_string(int code);

namespace http_internal {

// The writable side of a response, filled by the client while a request runs.
class HttpResponseImpl : public HttpResponse {
public:
    HttpResponseImpl();

    std::string protocol() const override { return protocol_; }
    int status_code() const override { return status_code_; }
    std::shared_ptr<ostra::Dictionary> headers() const override { return headers_; }
    std::shared_ptr<std::istream> content() const override { return body_; }
    std::string content_type() const override;
    std::uint64_t content_length() const override;
    std::string to_string() const override;

    void set_status_code(int code) { status_code_ = code; }
    void set_protocol(std::string protocol) { protocol_ = std::move(protocol); }
    void append_body(const char* data, std::size_t size);

private:
    int status_code_ = 0;
    std::int64_t received_ = 0;
    std::shared_ptr<std::stringstream> body_;
    std::shared_ptr<ostra::Dictionary> headers_;
    std::string protocol_;
};

}  // namespace http_internal
}  // namespace solvi
