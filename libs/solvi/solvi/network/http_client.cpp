/*
 * Implements HttpClient over one libcurl easy handle. Each verb makes a fresh response and calls
 * reset, which clears the handle's options and points the body callback at that response. The verb
 * then adds its own options and goes through perform, which sets headers, URL and credentials and
 * runs the transfer. The libcurl callbacks fill the response: header_callback stores the protocol
 * and headers, write_callback the body up to body_cap, and read_callback feeds uploads from the
 * content stream. Between requests only the handle, the credentials and a failure flag persist;
 * the flag forces the next request onto a new connection.
 */
#include "solvi/network/http_client.h"

#include <curl/curl.h>
#include <ostra/log.h>
#include <ostra/text.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace solvi {
namespace {

constexpr const char* kSourceFile = "libs/solvi/solvi/network/http_client";

using http_internal::HttpResponseImpl;

// Owns one request's header list until the request returns.
class request_headers {
public:
    // Runs when perform returns by any path, after curl_easy_perform has finished with the list.
    virtual ~request_headers() {
        if (list_ != nullptr) curl_slist_free_all(list_);
    }
    // curl_slist_append keeps its own copy of the text, so the temporary line may go.
    void append(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
    curl_slist* list() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

class HttpClientImpl : public HttpClient {
public:
    HttpClientImpl(CURL* handle, std::shared_ptr<const ostra::Uri> base, std::string user,
                   std::string password, std::size_t body_cap)
        : body_cap_(body_cap),
          handle_(handle),
          base_(std::move(base)),
          user_(std::move(user)),
          password_(std::move(password)) {}

    // handle_ is owned from construction and released only here.
    ~HttpClientImpl() override { curl_easy_cleanup(handle_); }

    void set_credentials(const std::string& user, const std::string& password) override {
        user_ = user;
        password_ = password;
    }

    Response head(const std::string& path, const Headers& headers,
                  const std::chrono::seconds& timeout, bool fresh) override {
        auto response = std::make_shared<HttpResponseImpl>();
        reset(response.get());
        // NOBODY turns the transfer into a HEAD request. FILETIME asks libcurl to fetch the remote
        // document time as well.
        curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(handle_, CURLOPT_FILETIME, 1L);
        return perform(path, headers, timeout, fresh, response);
    }

    Response get(const std::string& path, const Headers& headers,
                 const std::chrono::seconds& timeout, bool fresh) override {
        auto response = std::make_shared<HttpResponseImpl>();
        reset(response.get());
        curl_easy_setopt(handle_, CURLOPT_FILETIME, 1L);
        return perform(path, headers, timeout, fresh, response);
    }

    Response put(const std::string& path, const Content& content, const Headers& headers,
                 const std::chrono::seconds& timeout, bool fresh) override {
        auto response = std::make_shared<HttpResponseImpl>();
        // A null content returns 400 before reset, so the handle keeps the previous request's
        // options until the next verb resets them.
        if (!content) {
            response->set_status_code(400);
            return response;
        }
        reset(response.get());
        // The upload is pulled through read_callback, which gets the content object itself as its
        // user pointer. The declared size is content->size(), which is -1 for a stream of unknown
        // length.
        curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(content->size()));
        curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &HttpClientImpl::read_callback);
        curl_easy_setopt(handle_, CURLOPT_READDATA, content.get());
        return perform(path, with_content_type(headers, content), timeout, fresh, response);
    }

    Response post(const std::string& path, const Content& content, const Headers& headers,
                  const std::chrono::seconds& timeout, bool fresh) override {
        auto response = std::make_shared<HttpResponseImpl>();
        // The body is read whole into a string, from the stream's current position, before the
        // handle is reset. A null content posts an empty body, with the caller's headers
        // unchanged.
        const std::string body = content ? content->to_string() : std::string();
        reset(response.get());
        set_body(body);
        return perform(path, content ? with_content_type(headers, content) : headers, timeout,
                       fresh, response);
    }

    Response del(const std::string& path, const Content& content, const Headers& headers,
                 const std::chrono::seconds& timeout, bool fresh) override {
        auto response = std::make_shared<HttpResponseImpl>();
        const std::string body = content ? content->to_string() : std::string();
        reset(response.get());
        // CUSTOMREQUEST only renames the method, so a non-empty body goes out through set_body's
        // options under DELETE. An empty body sets no body options at all.
        curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "DELETE");
        if (!body.empty()) set_body(body);
        return perform(path, content ? with_content_type(headers, content) : headers, timeout,
                       fresh, response);
    }

private:
    // Clears the previous request's options (the connection cache stays) and collects every
    // answer's body into the response, never onto standard output.
    void reset(HttpResponseImpl* response) {
        // Dropping every option of the previous request clears any upload, NOBODY or custom-method
        // setting, so each verb starts from the same state.
        curl_easy_reset(handle_);
        // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters in threaded
        // programs. NOPROXY "*" sends every request directly, whatever proxy settings the
        // environment holds.
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
        // Only local HTTP services are ever asked: a file: or any other scheme, given or
        // redirected to, fails here instead of reading something else.
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &HttpClientImpl::write_callback);
        // receiving_ is a raw pointer; the verb's shared_ptr keeps the response alive until
        // perform returns. received_ restarts the body_cap count for each request.
        receiving_ = response;
        received_ = 0;
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    }

    // The body goes out whole, zero bytes included.
    void set_body(const std::string& body) {
        // The size must be set first: COPYPOSTFIELDS then copies exactly that many bytes instead
        // of stopping at the first zero byte.
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    static Headers with_content_type(const Headers& headers, const Content& content) {
        // When headers are given, the caller's own dictionary is changed. An optional "charset"
        // entry picks the parameter, utf-8 by default. For example, type "application/json" with
        // no entry becomes "application/json; charset=utf-8".
        Headers result = headers ? headers : ostra::make_dictionary();
        const std::string charset = result->get("charset", "utf-8");
        result->set("Content-Type", content->content_type() + "; charset=" + charset);
        return result;
    }

    Response perform(const std::string& path, const Headers& headers,
                     const std::chrono::seconds& timeout, bool fresh,
                     const std::shared_ptr<HttpResponseImpl>& response) {
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
        // The connection is also forced fresh after any failed request, so a pooled connection
        // from a failed exchange is not reused.
        if (fresh || failed_ != 0) curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);

        request_headers lines;
        if (headers) {
            // charset is only a setting read by with_content_type, not a header to send. It is
            // erased from the caller's dictionary here.
            if (headers->has("charset")) headers->erase("charset");
            for (const auto& entry : headers->to_vector()) {
                lines.append(entry.first + ": " + ostra::to_string(entry.second, ""));
            }
        }
        // An empty "Expect:" stops libcurl from holding an upload back for a 100-continue
        // that a simple local service never sends; no line goes out for it.
        lines.append("Expect:");
        // The list must stay alive through curl_easy_perform. lines lives until this function
        // returns and frees the list then.
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, lines.list());
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &HttpClientImpl::header_callback);
        // Headers go straight into the response object, while body bytes reach it through this
        // client's WRITEDATA.
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, response.get());

        auto url = ostra::make_uri(base_, path);
        // An unusable URL returns 400 without any transfer, and failed_ keeps its previous value
        // on this path.
        if (!url || curl_easy_setopt(handle_, CURLOPT_URL, url->text().c_str()) != CURLE_OK) {
            response->set_status_code(400);
            return response;
        }

        // credentials lives outside the branch so the string stays valid through
        // curl_easy_perform.
        std::string credentials;
        if (!user_.empty() || !password_.empty()) {
            credentials = user_ + ":" + password_;
            curl_easy_setopt(handle_, CURLOPT_USERPWD, credentials.c_str());
            curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        } else {
            curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
        }

        const CURLcode code = curl_easy_perform(handle_);
        if (code != CURLE_OK) {
            // Only host resolution and connection failures count as unreachable (408). Every other
            // libcurl error becomes 400, including the write error raised when write_callback
            // refuses a body over body_cap.
            const bool unreachable = code == CURLE_COULDNT_RESOLVE_PROXY ||
                                     code == CURLE_COULDNT_RESOLVE_HOST ||
                                     code == CURLE_COULDNT_CONNECT;
            response->set_status_code(unreachable ? 408 : 400);
            ostra::log_debug({kSourceFile, 505},
                             ostra::join("http client, curl error:", static_cast<int>(code), " "));
        } else {
            long status = 0;
            // If the code cannot be read, the status stays at its initial 0 and failed_ is cleared
            // below.
            if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
                response->set_status_code(static_cast<int>(status));
            }
            const int received = response->status_code();
            if (received > 399) {
                ostra::log_debug({kSourceFile, 492},
                                 ostra::join("http client, http error:", received,
                                             http_code_to_string(received), " "));
            }
        }
        // Any status above 399, whether set locally or sent by the server, makes the next request
        // use a new connection.
        failed_ = response->status_code() > 399 ? 1 : 0;
        return response;
    }

    // Called once per header line, including the status line and the blank line that ends the
    // headers. Each must be reported as fully consumed, since returning less (as for a null user)
    // aborts the transfer. A status line such as "HTTP/1.1 200 OK" stores "HTTP/1.1"; lines of any
    // other protocol version are not stored.
    static size_t header_callback(char* data, size_t size, size_t count, void* user) {
        if (user == nullptr) return 0;
        auto* response = static_cast<HttpResponseImpl*>(user);
        const std::string line(data, size * count);
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            if (ostra::starts_with(line, "HTTP/1.1") || ostra::starts_with(line, "HTTP/1.0")) {
                response->set_protocol(line.substr(0, 8));
            }
            return line.size();
        }
        // Leading blanks and trailing CR/LF are removed from the value. For example,
        // "Content-Length:  12\r\n" stores the value "12" under "Content-Length".
        auto start = line.find_first_not_of(" \t", colon + 1);
        std::string value = start == std::string::npos ? std::string() : line.substr(start);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        response->headers()->set(line.substr(0, colon), value);
        return line.size();
    }

    // Returning less than offered ends the transfer (CURLE_WRITE_ERROR, a local failure).
    static size_t write_callback(char* data, size_t size, size_t count, void* user) {
        if (user == nullptr) return 0;
        auto* self = static_cast<HttpClientImpl*>(user);
        const size_t bytes = size * count;
        // received_ never exceeds body_cap_, so the subtraction cannot wrap. For example, with a
        // cap of 10 and 8 bytes received, a 3-byte chunk returns 0 and ends the transfer.
        if (self->receiving_ == nullptr || bytes > self->body_cap_ - self->received_) return 0;
        self->received_ += bytes;
        self->receiving_->append_body(data, bytes);
        return bytes;
    }

    static size_t read_callback(char* buffer, size_t size, size_t count, void* user) {
        if (user == nullptr) return 0;
        // Fills libcurl's buffer from the stream's current position. gcount is what was actually
        // read, and 0 at end of stream ends the upload.
        auto stream = static_cast<HttpContent*>(user)->stream();
        stream->read(buffer, static_cast<std::streamsize>(size * count));
        return static_cast<size_t>(stream->gcount());
    }

    // The most body bytes accepted for one request.
    const std::size_t body_cap_;
    // The response being filled and its body's size so far.
    HttpResponseImpl* receiving_ = nullptr;
    std::size_t received_ = 0;
    CURL* handle_;
    std::shared_ptr<const ostra::Uri> base_;
    std::string user_;
    std::string password_;
    // 1 after a request whose status was above 399, otherwise 0. perform reads it to decide on
    // FRESH_CONNECT.
    int failed_ = 0;
};

}  // namespace

void http_global_init() {
    static std::once_flag once;
    // call_once runs curl_global_init at most once per process, even when callers race for the
    // first call.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::shared_ptr<HttpClient> make_http_client(const std::shared_ptr<const ostra::Uri>& base,
                                             const std::string& user, const std::string& password,
                                             std::size_t body_cap) {
    // A null base returns null before libcurl is touched.
    if (!base) return nullptr;
    http_global_init();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        ostra::Log(ostra::TraceLevel::Error) << "http client, no transfer handle";
        return nullptr;
    }
    return std::make_shared<HttpClientImpl>(handle, base, user, password, body_cap);
}

}  // namespace solvi
