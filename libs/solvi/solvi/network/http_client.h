#pragma once

#include <ostra/dictionary.h>
#include <ostra/uri.h>
#include <solvi/network/http_response.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace solvi {

// A blocking HTTP/1.x client bound to a base URI; one transfer handle, one thread at a time.
// Local failures are folded into the status: 408 when nothing could be reached, 400 otherwise.
class HttpClient {
public:
    using Headers = std::shared_ptr<ostra::Dictionary>;
    using Content = std::shared_ptr<HttpContent>;
    using Response = std::shared_ptr<HttpResponse>;

    virtual ~HttpClient() = default;
    virtual void set_credentials(const std::string& user, const std::string& password) = 0;
    virtual Response head(const std::string& path, const Headers& headers,
                          const std::chrono::seconds& timeout, bool fresh) = 0;
    virtual Response get(const std::string& path, const Headers& headers,
                         const std::chrono::seconds& timeout, bool fresh) = 0;
    virtual Response put(const std::string& path, const Content& content, const Headers& headers,
                         const std::chrono::seconds& timeout, bool fresh) = 0;
    virtual Response post(const std::string& path, const Content& content, const Headers& headers,
                          const std::chrono::seconds& timeout, bool fresh) = 0;
    virtual Response del(const std::string& path, const Content& content, const Headers& headers,
                         const std::chrono::seconds& timeout, bool fresh) = 0;
};

constexpr std::size_t default_http_body_cap = 16u << 20;

// Null for a null base or when no transfer handle can be made. An answer body larger than
// body_cap ends the transfer as a local failure (400).
std::shared_ptr<HttpClient> make_http_client(const std::shared_ptr<const ostra::Uri>& base,
                                             const std::string& user, const std::string& password,
                                             std::size_t body_cap = default_http_body_cap);

// libcurl's process-wide set-up; call once from main before any thread starts.
// make_http_client calls it too, so a program that forgets still works single-threaded.
void http_global_init();

}  // namespace solvi
