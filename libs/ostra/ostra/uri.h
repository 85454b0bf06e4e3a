#pragma once

#include <absl/strings/string_view.h>
#include <ostra/path.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostra {

// An immutable parsed URI (RFC 3986), shared as std::shared_ptr<const Uri>.
class Uri {
public:
    using QueryValue = std::shared_ptr<const std::string>;
    using QueryItem = std::pair<const std::string, QueryValue>;
    using QueryItems = std::vector<QueryItem>;
    // value is null for an item without '='
    using QueryItemFunction = std::function<void(const std::string& key, const QueryValue& value)>;

    virtual ~Uri() = default;

    virtual std::string text() const = 0;
    virtual std::string scheme() const = 0;
    virtual std::string user_info() const = 0;
    virtual std::string host() const = 0;
    virtual std::string fragment() const = 0;
    virtual std::string path() const = 0;
    virtual bool has_port() const = 0;
    // Throws std::out_of_range("unsupported scheme") when there is no port and the scheme has no
    // default.
    virtual unsigned short port() const = 0;
    virtual std::vector<std::string> path_segments() const = 0;
    virtual QueryItems query_items() const = 0;
    virtual std::vector<QueryValue> query_values(absl::string_view key) const = 0;
    virtual void for_each_query_item(const QueryItemFunction& function) const = 0;
    // Throws std::invalid_argument("invalid path") when the text cannot be converted.
    virtual std::string file_path() const = 0;
    virtual bool is_absolute() const = 0;
    virtual std::shared_ptr<const Uri> relative_to(
        const std::shared_ptr<const Uri>& base) const = 0;
    virtual bool equals(const Uri& other) const = 0;

    // The first value of key read as T; default_value when absent or unreadable. An item
    // without '=' reads as true for bool and as default_value otherwise.
    // Instances: std::string, double, int, float, long, unsigned short, unsigned int,
    // signed char, unsigned long, short, unsigned char, bool.
    template <typename T>
    T query(absl::string_view key, T default_value) const;
};

std::shared_ptr<const Uri> make_uri(const std::string& text);
std::shared_ptr<const Uri> make_uri(const char* text);
std::shared_ptr<const Uri> make_uri(const Path& path);
std::shared_ptr<const Uri> make_uri(const std::string& scheme, const std::string& host,
                                    std::shared_ptr<unsigned short> port,
                                    const std::shared_ptr<std::string>& path);
std::shared_ptr<const Uri> make_uri(const std::string& scheme, const std::string& host,
                                    std::shared_ptr<unsigned short> port, const std::string& path,
                                    const Uri::QueryItems& query);
// The reference resolved against base (RFC 3986 section 5.2); null on failure.
std::shared_ptr<const Uri> make_uri(const std::shared_ptr<const Uri>& base,
                                    const std::string& reference);

std::string encode_uri_component(const std::string& text, bool space_to_plus);
std::string decode_uri_component(const std::string& text);
std::string decode_uri_file_path(const std::string& text);

extern template std::string Uri::query<std::string>(absl::string_view, std::string) const;
extern template double Uri::query<double>(absl::string_view, double) const;
extern template int Uri::query<int>(absl::string_view, int) const;
extern template float Uri::query<float>(absl::string_view, float) const;
extern template long Uri::query<long>(absl::string_view, long) const;
extern template unsigned short Uri::query<unsigned short>(absl::string_view, unsigned short) const;
extern template unsigned int Uri::query<unsigned int>(absl::string_view, unsigned int) const;
extern template signed char Uri::query<signed char>(absl::string_view, signed char) const;
extern template unsigned long Uri::query<unsigned long>(absl::string_view, unsigned long) const;
extern template short Uri::query<short>(absl::string_view, short) const;
extern template unsigned char Uri::query<unsigned char>(absl::string_view, unsigned char) const;
extern template bool Uri::query<bool>(absl::string_view, bool) const;

}  // namespace ostra
