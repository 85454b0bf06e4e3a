/*
 * Checks make_uri and the Uri interface: parsing text into decoded parts, default ports per
 * scheme, converting file names to file URIs and back, percent-encoding and decoding, equality,
 * relative forms, query access and resolving references against a base. Each case builds a Uri
 * through one of the make_uri overloads and checks its accessors against expected text. The
 * helpers in the anonymous namespace turn optional query values into comparable strings and turn
 * the out_of_range from port() into text. ForeignUri is a Uri subclass that make_uri did not
 * produce, so equals, relative_to and resolution can be checked against such an object.
 */
#include <ostra/uri.h>

#include <catch.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;
using ostra::make_uri;

namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Renders a query value list so that a missing value (an item without '=') is visible.
std::vector<std::string> texts(const std::vector<ostra::Uri::QueryValue>& values) {
    std::vector<std::string> out;
    // Quoting keeps an empty value (from "e=") apart from a missing one (from a bare "y"); without
    // it both would print as an empty string.
    for (const auto& v : values) out.push_back(v ? "'" + *v + "'" : "null");
    return out;
}

// Same rendering for whole items: the key stays bare and only the optional value is quoted or
// shown as null, so {"y", null} becomes {"y", "null"}.
std::vector<std::pair<std::string, std::string>> texts(const ostra::Uri::QueryItems& items) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : items)
        out.emplace_back(item.first, item.second ? "'" + *item.second + "'" : "null");
    return out;
}

// port() throws std::out_of_range when it has no number to give; catching it here lets the port
// table list numbers and failures as plain strings, e.g. "out_of_range: unsupported scheme".
std::string port_or_error(const ostra::Uri& uri) {
    try {
        return std::to_string(uri.port());
    } catch (const std::out_of_range& e) {
        return "out_of_range: "s + e.what();
    }
}

// A Uri that was not made by make_uri.
class ForeignUri : public ostra::Uri {
public:
    std::string text() const override { return "http://h/a"; }
    std::string scheme() const override { return "http"; }
    std::string user_info() const override { return ""; }
    std::string host() const override { return "h"; }
    std::string fragment() const override { return ""; }
    std::string path() const override { return "/a"; }
    bool has_port() const override { return false; }
    unsigned short port() const override { return 80; }
    std::vector<std::string> path_segments() const override { return {"a"}; }
    QueryItems query_items() const override { return {}; }
    std::vector<QueryValue> query_values(absl::string_view) const override { return {}; }
    void for_each_query_item(const QueryItemFunction&) const override {}
    std::string file_path() const override { return ""; }
    bool is_absolute() const override { return true; }
    std::shared_ptr<const Uri> relative_to(const std::shared_ptr<const Uri>&) const override {
        return nullptr;
    }
    // Always false, so a true result in the equals test comes from the make_uri object's own
    // comparison, not from this override.
    bool equals(const Uri&) const override { return false; }
};

}  // namespace

TEST_CASE("a full URI is taken apart and decoded component by component", "[uri]") {
    const auto uri = make_uri("HTTP://Dev:8080/a%2fb/c+d/?x=1&y&x=2&=v#f%20g");
    REQUIRE(uri);
    // text() keeps the input byte for byte, case and escapes included, while the accessors below
    // return normalised or decoded parts.
    CHECK(uri->text() == "HTTP://Dev:8080/a%2fb/c+d/?x=1&y&x=2&=v#f%20g");
    // The scheme is lower-cased but the host keeps its case.
    CHECK(uri->scheme() == "http");
    CHECK(uri->host() == "Dev");
    CHECK(uri->has_port());
    CHECK(uri->port() == 8080);
    // Segments are decoded: %2f becomes a '/' inside one segment, '+' becomes a space, and the
    // trailing slash leaves an empty last segment.
    CHECK((uri->path_segments() == Strings{"a/b", "c d", ""}));
    // path() re-encodes the decoded segments with upper-case hex and %20, so it differs from the
    // raw text: a%2fb becomes a%2Fb and c+d becomes c%20d.
    CHECK(uri->path() == "/a%2Fb/c%20d/");
    CHECK(uri->fragment() == "f g");
    CHECK(uri->is_absolute());
    // Values for one key come in text order; "y" has no '=', so its value is null rather than
    // empty.
    CHECK((texts(uri->query_values("x")) == Strings{"'1'", "'2'"}));
    CHECK((texts(uri->query_values("y")) == Strings{"null"}));
    // Keys are case-sensitive: "X" finds nothing although "x" exists.
    CHECK(uri->query_values("X").empty());
    // query_items sorts by key, so the empty key from "=v" comes first, while the two "x" items
    // keep their text order.
    CHECK((texts(uri->query_items()) ==
           Pairs{{"", "'v'"}, {"x", "'1'"}, {"x", "'2'"}, {"y", "null"}}));
}

TEST_CASE("components of smaller URIs", "[uri]") {
    SECTION("no path, root path") {
        // Without a path both path() and path_segments() are empty; a lone "/" gives one empty
        // segment.
        const auto bare = make_uri("http://h");
        CHECK(bare->path().empty());
        CHECK(bare->path_segments().empty());
        CHECK_FALSE(bare->has_port());
        const auto root = make_uri("http://h/");
        CHECK(root->path() == "/");
        CHECK((root->path_segments() == Strings{""}));
    }
    SECTION("user information, IP literal, relative request path") {
        // user_info() is decoded, and the brackets around an IP literal are not part of host().
        CHECK(make_uri("http://a%20b@h/x")->user_info() == "a b");
        CHECK(make_uri("http://[::1]:85/x")->host() == "::1");
        const auto request = make_uri("/qx4100/config");
        CHECK_FALSE(request->is_absolute());
        CHECK((request->path_segments() == Strings{"qx4100", "config"}));
        CHECK((make_uri("/qx4100/config/")->path_segments() == Strings{"qx4100", "config", ""}));
        CHECK(make_uri("a/b")->path() == "/a/b");
        CHECK(make_uri("file:///x")->is_absolute());
    }
    SECTION("serial link URI with an encoded device name") {
        // The device name sits in the host part with its slashes escaped, and host() returns it
        // decoded; query<T> converts the value or falls back to the default.
        const auto serial = make_uri("rs232://%2fdev%2fttyS0?baud=9600&parity=n");
        CHECK(serial->scheme() == "rs232");
        CHECK(serial->host() == "/dev/ttyS0");
        CHECK(serial->query<unsigned int>("baud", 0) == 9600);
        CHECK(serial->query<std::string>("parity", "") == "n");
    }
    SECTION("empty text and null C string") {
        // Empty text still yields an object whose parts are all empty, whereas a null C string
        // yields no object at all.
        const auto empty = make_uri("");
        REQUIRE(empty);
        CHECK(empty->text().empty());
        CHECK_FALSE(empty->is_absolute());
        CHECK(empty->scheme().empty());
        CHECK(empty->host().empty());
        CHECK(empty->path_segments().empty());
        CHECK(make_uri(static_cast<const char*>(nullptr)) == nullptr);
    }
}

TEST_CASE("port falls back to the scheme's default", "[uri]") {
    struct Row {
        const char* text;
        const char* port;
    };
    const Row rows[] = {
        {"http://h", "80"},
        {"HTTPS://h", "443"},
        {"ftp://h:", "21"},
        {"snmp://h", "161"},
        {"http://h:99999999999", "80"},
        {"http://h:0", "0"},
        {"http://h:8080", "8080"},
        {"tcp://127.0.0.1:5000", "5000"},
        {"tcp://127.0.0.1", "out_of_range: unsupported scheme"},
        {"rs232://%2fdev%2fttyS0", "out_of_range: unsupported scheme"},
        {"a/b", "out_of_range: unsupported scheme"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(port_or_error(*make_uri(row.text)) == row.port);
    }
}

TEST_CASE("file names become file URIs and back", "[uri]") {
    struct Row {
        std::string text;
        std::string uri_text;
        std::string file_path;
    };
    const Row rows[] = {
        {"C:\\dir\\a b", "file:///C:/dir/a%20b", "C:\\dir\\a b"},
        {"C:/dir/x", "file:///C:/dir/x", "C:\\dir\\x"},
        {"\\\\host\\share\\x", "file://host/share/x", "\\\\host\\share\\x"},
        {"/dev/tty S0", "file:///dev/tty%20S0", "/dev/tty S0"},
        {"a b", "a%20b", "a b"},
        {"file:///tmp/a%20b.txt", "file:///tmp/a%20b.txt", "/tmp/a b.txt"},
        {"file:///tmp/dir/?q", "file:///tmp/dir/?q", "/tmp/dir/?q"},
        {"file:///tmp/x?q=1#f", "file:///tmp/x?q=1#f", "/tmp/x"},
        {"file:///tmp/a+b", "file:///tmp/a+b", "/tmp/a+b"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        const auto uri = make_uri(row.text);
        REQUIRE(uri);
        CHECK(uri->text() == row.uri_text);
        // file_path() decodes %20 but leaves '+' as it is, unlike path_segments(); it drops
        // "?q=1#f" after a file name yet keeps "?q" after a trailing slash, as the rows show.
        CHECK(uri->file_path() == row.file_path);
    }

    SECTION("from a Path") {
        // Path objects go through the same conversion: an absolute POSIX path becomes a file URI,
        // a relative one stays relative with its spaces escaped.
        CHECK(make_uri(ostra::Path("/var/log/a b.log"))->text() == "file:///var/log/a%20b.log");
        CHECK(make_uri(ostra::Path("/var/log/a b.log"))->file_path() == "/var/log/a b.log");
        CHECK(make_uri(ostra::Path("rel/x y"))->text() == "rel/x%20y");
        CHECK(make_uri(ostra::Path("C:\\dir\\f.txt"))->text() == "file:///C:/dir/f.txt");
    }
    SECTION("decode_uri_file_path of the empty text") {
        CHECK(ostra::decode_uri_file_path("").empty());
    }
}

TEST_CASE("percent-encoding of components", "[uri]") {
    struct Row {
        std::string text;
        bool space_to_plus;
        std::string encoded;
    };
    // Letters and "~_.-" pass through; every other byte becomes %XX with upper-case hex, so a
    // multi-byte character is escaped byte by byte. space_to_plus changes only how a space is
    // written.
    const Row rows[] = {
        {"a b/c?d=e&f~_.-", false, "a%20b%2Fc%3Fd%3De%26f~_.-"},
        {"a b/c?d=e&f~_.-", true, "a+b%2Fc%3Fd%3De%26f~_.-"},
        {"\xC3\xA9", false, "%C3%A9"},
        {"\n\r", false, "%0A%0D"},
        {"", false, ""},
        // Every byte counts, NUL included: nothing after it may be lost.
        {"a\0b"s, false, "a%00b"},
        {"\0\0"s, true, "%00%00"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(ostra::encode_uri_component(row.text, row.space_to_plus) == row.encoded);
    }
}

TEST_CASE("percent-decoding of components", "[uri]") {
    struct Row {
        std::string text;
        std::string decoded;
    };
    // '+' decodes to a space and hex digits are read in either case; a '%' not followed by two hex
    // digits ("%zz", a final "%", "p%2") is kept as it stands. Raw bytes such as CR, LF and NUL
    // pass through.
    const Row rows[] = {
        {"a+b%41%4a%zz%", "a bAJ%zz%"},
        {"%0D%0A", "\r\n"},
        {"\r\n", "\r\n"},
        {"x%00y", "x\0y"s},
        {"p%2", "p%2"},
        {"", ""},
        {"a\0%41"s, "a\0A"s},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(ostra::decode_uri_component(row.text) == row.decoded);
    }
    // Round trip over all 256 byte values with both space options; with space_to_plus set this can
    // only pass if a literal '+' is itself escaped, since decoding turns '+' into a space.
    SECTION("decoding undoes encoding for every byte") {
        std::string all;
        for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
        CHECK(ostra::decode_uri_component(ostra::encode_uri_component(all, true)) == all);
        CHECK(ostra::decode_uri_component(ostra::encode_uri_component(all, false)) == all);
    }
}

TEST_CASE("equals compares scheme, host and normalised path only", "[uri]") {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    };
    // Scheme compares without case but host with case; port, query and fragment are ignored, and
    // %7e equals '~' because paths are compared in normalised form.
    const Row rows[] = {
        {"HTTP://h/a", "http://h/a", true},         {"http://H/a", "http://h/a", false},
        {"http://h:1/a?x", "http://h:2/a#f", true}, {"http://h/a%7e", "http://h/a~", true},
        {"http://h/a", "http://h/b", false},        {"http://h/a", "https://h/a", false},
    };
    for (const auto& row : rows) {
        CAPTURE(row.a);
        CAPTURE(row.b);
        CHECK(make_uri(row.a)->equals(*make_uri(row.b)) == row.equal);
    }
    // The left-hand object decides: it finds ForeignUri equal because scheme, host and path agree,
    // even though ForeignUri's own equals would answer false.
    CHECK(make_uri("http://h/a")->equals(ForeignUri()));
}

TEST_CASE("relative_to expresses a URI against a base", "[uri]") {
    // The part of the path below the base directory "/a/" becomes the relative text "b/c"; a
    // relative URI cannot be expressed against an absolute base, so the result is nullptr.
    const auto relative = make_uri("http://h/a/b/c")->relative_to(make_uri("http://h/a/"));
    REQUIRE(relative);
    CHECK(relative->text() == "b/c");
    CHECK(make_uri("a/b")->relative_to(make_uri("http://h/")) == nullptr);

    // With a null base, or a base not made by make_uri, the URI comes back with its text
    // unchanged, query included.
    const auto same = make_uri("http://h/x?y")->relative_to(nullptr);
    REQUIRE(same);
    CHECK(same->text() == "http://h/x?y");
    const auto foreign = make_uri("http://h/x")->relative_to(std::make_shared<ForeignUri>());
    REQUIRE(foreign);
    CHECK(foreign->text() == "http://h/x");
    // A base without scheme cannot serve: the URI comes back unchanged.
    CHECK(make_uri("http://h/x")->relative_to(make_uri("a/b"))->text() == "http://h/x");
}

TEST_CASE("for_each_query_item walks the items in text order", "[uri]") {
    std::vector<std::pair<std::string, std::string>> calls;
    // Records each callback; a missing value is stored as "null" so it shows up in the comparison.
    const auto record = [&calls](const std::string& key, const ostra::Uri::QueryValue& value) {
        calls.emplace_back(key, value ? *value : "null");
    };
    const auto uri = make_uri("http://h/p?b=1&a=2&b=3&c&d=x+y%21");
    // The callback sees items in text order with repeated keys and decoded values ("x+y%21" gives
    // "x y!"), whereas query_items below sorts by key.
    uri->for_each_query_item(record);
    CHECK((calls == Pairs{{"b", "1"}, {"a", "2"}, {"b", "3"}, {"c", "null"}, {"d", "x y!"}}));
    CHECK((texts(uri->query_items()) ==
           Pairs{{"a", "'2'"}, {"b", "'1'"}, {"b", "'3'"}, {"c", "null"}, {"d", "'x y!'"}}));

    // No query, a bare '?', and nothing but '&' separators all produce no items, so empty items
    // are skipped rather than reported with an empty key.
    for (const char* text : {"http://h/p", "http://h/p?", "http://h/p?&&"}) {
        CAPTURE(text);
        calls.clear();
        make_uri(text)->for_each_query_item(record);
        CHECK(calls.empty());
        CHECK(make_uri(text)->query_items().empty());
    }
}

TEST_CASE("URIs built from their parts", "[uri]") {
    // The path argument may carry a query; a null port leaves the port out, while a port of 0 is
    // written, so null and zero mean different things.
    const auto port = std::make_shared<unsigned short>(8080);
    CHECK(make_uri("http", "127.0.0.1", port, std::make_shared<std::string>("/a/b?x=1"))->text() ==
          "http://127.0.0.1:8080/a/b?x=1");
    CHECK(make_uri("http", "127.0.0.1", nullptr, std::shared_ptr<std::string>())->text() ==
          "http://127.0.0.1");
    CHECK(make_uri("http", "localhost", std::make_shared<unsigned short>(0),
                   std::shared_ptr<std::string>())
              ->text() == "http://localhost:0");
    // Parts are not escaped: a space makes the text a (relative) file name.
    CHECK(make_uri("http", "h", nullptr, std::make_shared<std::string>("/a b"))->text() ==
          "http%3A%2F%2Fh%2Fa%20b");

    SECTION("with query items") {
        // Values are encoded with '+' for a space and '&' escaped as %26; a null value writes the
        // key alone. Each value reads back unchanged through query_values.
        const ostra::Uri::QueryItems items = {{"a", std::make_shared<const std::string>("x y")},
                                              {"b", nullptr},
                                              {"c", std::make_shared<const std::string>("1&2")}};
        const auto uri = make_uri("http", "h", nullptr, "/p", items);
        CHECK(uri->text() == "http://h/p?a=x+y&b&c=1%262");
        CHECK((texts(uri->query_values("a")) == Strings{"'x y'"}));
        CHECK((texts(uri->query_values("b")) == Strings{"null"}));
        CHECK((texts(uri->query_values("c")) == Strings{"'1&2'"}));
        // An empty item list adds no '?', and an empty path adds no '/', as the next check also
        // shows.
        CHECK((make_uri("http", "h", port, "/p", {})->text() == "http://h:8080/p"));
        // The items of one URI can be handed to another.
        CHECK(make_uri("https", "o", nullptr, "", uri->query_items())->text() ==
              "https://o?a=x+y&b&c=1%262");
    }
}

TEST_CASE("references resolve against a base as in RFC 3986 section 5.4", "[uri]") {
    // The base has a path parameter and a query, so the rows can show which parts a reference
    // replaces and which it inherits.
    const auto base = make_uri("http://a/b/c/d;p?q");
    struct Row {
        const char* reference;
        const char* resolved;
    };
    const Row rows[] = {
        // A one-letter scheme reads as a drive letter, so "g:h" is taken as a Windows file name.
        {"g:h", "file:///g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.reference);
        // Dot segments are removed from the path only; text after '?' or '#' keeps "./" and "../".
        // An empty reference gives the base with its query, "#s" keeps the base query, surplus
        // ".." stops at the root, and "http:g" with the base's scheme is returned as it stands.
        const auto resolved = make_uri(base, row.reference);
        REQUIRE(resolved);
        CHECK(resolved->text() == row.resolved);
    }
}

TEST_CASE("resolution against unusable bases", "[uri]") {
    const auto base = make_uri("http://h/a/b");
    // A relative reference replaces the last segment of the base path, an absolute one is taken as
    // it stands, and the resolved URI parses its own query.
    CHECK(make_uri(base, "c")->text() == "http://h/a/c");
    CHECK(make_uri(base, "/x?y=1")->query<int>("y", 0) == 1);
    CHECK(make_uri(base, "https://o/p")->text() == "https://o/p");

    // A relative base gives nullptr; a null base returns the reference unchanged, and a ForeignUri
    // base leaves the reference unresolved as "c".
    CHECK(make_uri(make_uri("a/b"), "c") == nullptr);
    const auto unchanged = make_uri(std::shared_ptr<const ostra::Uri>(), "x/y?z");
    REQUIRE(unchanged);
    CHECK(unchanged->text() == "x/y?z");
    const auto from_foreign = make_uri(std::make_shared<ForeignUri>(), "c");
    REQUIRE(from_foreign);
    CHECK(from_foreign->text() == "c");
}

TEST_CASE("typed query values with defaults", "[uri]") {
    const auto uri =
        make_uri("http://h/?x=1&x=2&e=&f&b=yes&n=2&w=maybe&X=9&name=a+b%21&neg=-5&big=70000&c=65");

    struct IntRow {
        const char* key;
        int default_value;
        int expected;
    };
    // For numbers the first of repeated values wins ("x" gives 1); an empty value, a missing
    // value, an absent key and text that is not a number all give the default; "X" is a different
    // key from "x".
    const IntRow ints[] = {
        {"x", 0, 1}, {"e", 5, 5},    {"f", 7, 7}, {"z", 3, 3},
        {"w", 4, 4}, {"neg", 0, -5}, {"X", 0, 9},
    };
    for (const auto& row : ints) {
        CAPTURE(row.key);
        CHECK(uri->query<int>(row.key, row.default_value) == row.expected);
    }

    struct BoolRow {
        const char* key;
        bool default_value;
        bool expected;
    };
    // A key present without a value reads true, as do "yes" and "2"; "maybe" gives false, which
    // equals the default here, and an absent key gives the default.
    const BoolRow bools[] = {
        {"f", false, true},  {"b", false, true}, {"n", false, true},
        {"w", false, false}, {"z", true, true},
    };
    for (const auto& row : bools) {
        CAPTURE(row.key);
        CHECK(uri->query<bool>(row.key, row.default_value) == row.expected);
    }

    // For strings an empty value comes back empty, while a key with no '=' falls back to the
    // default.
    CHECK(uri->query<std::string>("e", "d").empty());
    CHECK(uri->query<std::string>("f", "d") == "d");
    CHECK(uri->query<std::string>("name", "") == "a b!");
    CHECK(uri->query<std::string>("x", "") == "1");
    // 70000 does not fit in unsigned short, so the default comes back instead of a wrapped value;
    // char types read the text as a number, so "65" gives 65 and "-5" gives -5.
    CHECK(uri->query<unsigned short>("big", 7) == 7);
    CHECK(uri->query<short>("neg", 0) == -5);
    CHECK(uri->query<unsigned char>("c", 0) == 65);
    CHECK(uri->query<signed char>("neg", 0) == -5);
    CHECK(uri->query<long>("big", 0) == 70000);
    CHECK(uri->query<unsigned long>("big", 0) == 70000);
    CHECK(uri->query<double>("x", 0.5) == 1.0);
    CHECK(uri->query<float>("w", 0.5f) == 0.5f);

    // A value that is not a number ("fast") gives the default.
    CHECK(make_uri("rs232://%2fdev%2fttyS0?baud=9600")->query<unsigned int>("baud", 1) == 9600);
    CHECK(make_uri("rs232://%2fdev%2fttyS0?baud=fast")->query<unsigned int>("baud", 1) == 1);
}
