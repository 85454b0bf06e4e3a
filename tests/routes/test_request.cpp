/*
 * Calls the request-parsing helpers directly, without a server, and states the expected result of
 * each input in a table. The tables cover get_format's choice between the Accept header and the
 * resource's extension, from_html_form's fields and arrays, get_resource_number, header lookup
 * regardless of case, get_headers built from request info, media type and Accept parsing, and
 * entity tag matching in weak and strong mode.
 */
#include <routes/http.h>
#include <routes/request.h>

#include <catch.hpp>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::shared_ptr<Dictionary> headers(
    std::initializer_list<std::pair<const std::string, std::string>> items) {
    return std::make_shared<Dictionary>(items);
}

// Entries come out in Dictionary's iteration order, which the expected strings show sorted by key,
// so comparing two results checks keys, values and order at once.
std::string show(const Dictionary& d) {
    std::string text;
    for (const auto& e : d) text += "[" + e.first + "]=[" + e.second + "] ";
    return text;
}

}  // namespace

TEST_CASE("get_format picks the format from Accept, else from the extension") {
    struct Row {
        const char* header;  // nullptr: no header
        const char* accept;
        const char* resource;
        format_type expected;
    };
    const Row rows[] = {
        // the self-check's rows
        {nullptr, "", "inputs.txt", format_type::txt},
        {nullptr, "", "inputs.bin", format_type::bin},
        {nullptr, "", "inputs.html", format_type::html},
        {nullptr, "", "inputs.json", format_type::json},
        {nullptr, "", "inputs", format_type::none},
        {"Accept", "application/x-protobuf", "inputs", format_type::bin},
        {"Accept", "application/json", "outputs", format_type::json},
        {"Accept", "text/html", "inputs", format_type::html},
        {"Accept", "text/plain", "Outputs", format_type::txt},
        {"Accept", "text/html", "Outputs.txt", format_type::html},
        // a browser's list leaves it to the extension; JSON anywhere wins
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "inputs",
         format_type::none},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "inputs.json",
         format_type::json},
        {"Accept", "text/html, application/json", "inputs.txt", format_type::json},
        {"Accept", "application/x-protobuf, text/plain", "inputs", format_type::none},
        {nullptr, "", "json", format_type::json},
        {nullptr, "", ".json", format_type::none},
        {nullptr, "", "inputs.JSON", format_type::none},
        {nullptr, "", "inputs.pb.bin", format_type::bin},
        // parameters, q, case of the media type and of the header name
        {"Accept", "application/x-protobuf; q=1", "inputs", format_type::bin},
        {"Accept", "text/plain; charset=utf-8", "inputs.bin", format_type::txt},
        {"Accept", "Application/JSON", "inputs", format_type::json},
        {"Accept", "TEXT/HTML", "inputs.txt", format_type::html},
        {"Accept", "application/json;q=0", "inputs.txt", format_type::txt},
        {"Accept", "application/json;q=0, text/plain", "inputs", format_type::txt},
        {"Accept", "text/html, application/json;q=0", "inputs.bin", format_type::html},
        {"Accept", "*/*", "inputs.bin", format_type::bin},
        {"Accept", "*/*", "inputs", format_type::none},
        {"accept", "application/json", "inputs", format_type::json},
        {"ACCEPT", "text/plain", "inputs", format_type::txt},
        // what does not parse is ignored
        {"Accept", ";;", "inputs.txt", format_type::txt},
        {"Accept", "application/json;q=x", "inputs.txt", format_type::txt},
        {"Accept", ",, ,", "inputs.bin", format_type::bin},
        {"Accept", "json", "inputs.txt", format_type::txt},
        {"Accept", "text/plain;q=2", "inputs.bin", format_type::bin},
        {"Accept", ",text/plain,;q=x", "inputs.bin", format_type::txt},
    };
    for (const auto& row : rows) {
        CAPTURE(row.header ? row.header : "(none)");
        CAPTURE(row.accept);
        CAPTURE(row.resource);
        // headers({}) gives an empty dictionary, which differs from the null dictionary checked
        // after the loop.
        const auto h = row.header ? headers({{row.header, row.accept}}) : headers({});
        CHECK(get_format(h, row.resource) == row.expected);
    }
    // A null dictionary falls back to the extension.
    CHECK(get_format(nullptr, "inputs.txt") == format_type::txt);
}

TEST_CASE("from_html_form reads fields, arrays and escapes") {
    // A later duplicate wins, a value stops at the second '=', a key with no '=' is dropped, an
    // empty key is kept, and empty pairs are skipped. "k[]" gets numbered indexes per key, counted
    // only over the k[] fields, so after an explicit k[0] the first k[] gets index 0 again and
    // overwrites it. Bad percent escapes stay literal, and keys are case-sensitive.
    const std::vector<std::pair<std::string, Dictionary>> rows = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"a=b=c", {{"a", "b"}}},
        {"a=", {{"a", ""}}},
        {"a", {}},
        {"=v", {{"", "v"}}},
        {"a=1&", {{"a", "1"}}},
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"", {}},
        {"k[]=x&k[]=y", {{"k[0]", "x"}, {"k[1]", "y"}}},
        {"k%5B%5D=x", {{"k[0]", "x"}}},
        {"k[0]=a&k[]=b", {{"k[0]", "b"}}},
        {"z[]=1&a[]=2&z[]=3", {{"a[0]", "2"}, {"z[0]", "1"}, {"z[1]", "3"}}},
        {"name=A+B%21", {{"name", "A B!"}}},
        {"bad=%zz&p=%2", {{"bad", "%zz"}, {"p", "%2"}}},
        {"Name=x&name=y", {{"Name", "x"}, {"name", "y"}}},
    };
    for (const auto& row : rows) {
        CAPTURE(row.first);
        std::istringstream body(row.first);
        const auto fields = from_html_form(body);
        CHECK(show(*fields) == show(row.second));
    }
}

TEST_CASE("get_resource_number takes the leading digits") {
    // Only leading digits count. A sign or leading space gives 0, and values past INT_MAX give 0
    // rather than wrapping, e.g. 2147483648.
    const std::vector<std::pair<std::string, int>> rows = {
        {"0", 0},
        {"10", 10},
        {"junk", 0},
        {"", 0},
        {"12abc", 12},
        {"007", 7},
        {"-5", 0},
        {" 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& row : rows) {
        CAPTURE(row.first);
        CHECK(get_resource_number(row.first) == row.second);
    }
}

// Dictionary::get matches names exactly, while get_header ignores case and returns the given
// default when the name is absent; find_header returns nullptr then.
TEST_CASE("Dictionary::get is exact, headers are found whatever their case") {
    const Dictionary d{{"If-None-Match", "x"}};
    CHECK(d.get("If-None-Match", "d") == "x");
    CHECK(d.get("if-none-match", "d") == "d");
    CHECK(get_header(d, "if-none-match") == "x");
    CHECK(get_header(d, "IF-NONE-MATCH") == "x");
    CHECK(get_header(d, "If-Match", "none") == "none");
    CHECK(find_header(d, "If-Match") == nullptr);
}

TEST_CASE("get_headers keeps the spelling and the last of names equal but for case") {
    // Names that differ only in case collapse into one entry with the later spelling and value:
    // "If-None-Match" keeps "new", and "x-a" keeps "2". Sorting is case-sensitive, so the
    // upper-case names come before "x-a".
    mg_request_info info{};
    const char* names[] = {"Accept", "X-A", "if-none-match", "If-None-Match", "x-a", "Host"};
    const char* values[] = {"text/plain", "1", "old", "new", "2", "h"};
    info.num_headers = 6;
    for (int i = 0; i < 6; ++i) {
        info.http_headers[i].name = names[i];
        info.http_headers[i].value = values[i];
    }
    const auto h = get_headers(&info);
    CHECK(show(*h) == "[Accept]=[text/plain] [Host]=[h] [If-None-Match]=[new] [x-a]=[2] ");
    // A null request gives an empty dictionary, not a null pointer.
    CHECK(get_headers(nullptr)->empty());
}

TEST_CASE("media types read type, subtype, parameters and q") {
    // The type is trimmed and lower-cased, the parameter name is lower-cased and its quotes are
    // removed, and q is kept apart from the parameters.
    const auto plain = parse_media_type(" Text/Plain ; Charset=\"utf-8\" ;q=0.5");
    REQUIRE(plain);
    CHECK(plain->type == "text/plain");
    REQUIRE(plain->parameters.size() == 1);
    CHECK(plain->parameters[0].first == "charset");
    CHECK(plain->parameters[0].second == "utf-8");
    CHECK(plain->q == Approx(0.5));

    // Type and subtype are both required and may not contain spaces. A parameter needs '='. q must
    // lie between 0 and 1 with at most three decimals. Empty parameters between semicolons are
    // allowed, and a quoted value may hold ';', ',' and an escaped quote.
    const std::vector<std::pair<const char*, bool>> readable = {
        {"text/plain", true},
        {"*/*", true},
        {"a/b;x=\"q;,\\\"\"", true},
        {"text", false},
        {"/plain", false},
        {"text/", false},
        {"text/pl ain", false},
        {"text/plain;x", false},
        {"text/plain;q=1.5", false},
        {"text/plain;q=0.1234", false},
        {"text/plain;q=1.000", true},
        {"", false},
        {"text/plain;;", true},
    };
    for (const auto& row : readable) {
        CAPTURE(row.first);
        CHECK(parse_media_type(row.first).has_value() == row.second);
    }

    // The q=0 range and the unparsable "junk" are dropped, the quoted comma does not split a
    // range, and the order of the rest is kept.
    const auto ranges = parse_accept("text/html;q=0, a/b;x=\"1,2\", junk, */*;q=0.001");
    REQUIRE(ranges.size() == 2);
    CHECK(ranges[0].type == "a/b");
    CHECK(ranges[1].type == "*/*");

    // Compares type/subtype regardless of case and ignores parameters; a matching prefix alone is
    // not enough.
    CHECK(media_type_is("application/x-www-form-urlencoded;charset=UTF-8",
                        "application/x-www-form-urlencoded"));
    CHECK(media_type_is("Application/X-Protobuf", "application/x-protobuf"));
    CHECK_FALSE(media_type_is("application/x-protobuffer", "application/x-protobuf"));
    CHECK_FALSE(media_type_is("", "text/plain"));
}

TEST_CASE("entity tags match bare, quoted, listed, weak only for If-None-Match") {
    const std::string tag = "1B2M2Y8AsgTpgAmY7PhCfg==";
    struct Row {
        std::string value;
        bool weak;
        bool strong;
    };
    // A W/ prefix matches only in weak mode. Lists split on commas, with bare or quoted items. *
    // matches on its own, even with spaces around it, but not inside a list. An unclosed quote
    // fails, and so does the tag with its last character dropped.
    const Row rows[] = {
        {tag, true, true},
        {"\"" + tag + "\"", true, true},
        {"W/\"" + tag + "\"", true, false},
        {"W/" + tag, true, false},
        {"\"other\", \"" + tag + "\"", true, true},
        {"other," + tag, true, true},
        {"*", true, true},
        {" * ", true, true},
        {"other", false, false},
        {"", false, false},
        {"\"" + tag, false, false},
        {tag.substr(0, 23), false, false},
        {"*, other", false, false},
    };
    for (const auto& row : rows) {
        CAPTURE(row.value);
        CHECK(etag_matches(row.value, tag, tag_compare::weak) == row.weak);
        CHECK(etag_matches(row.value, tag, tag_compare::strong) == row.strong);
    }
    // * does not match when the current tag is empty.
    CHECK_FALSE(etag_matches("*", "", tag_compare::weak));
}
