// Built-in checks of format negotiation and resource numbers, run by "qx4100 --test".
#include <routes/request.h>

#include <catch.hpp>
#include <memory>

// Without an Accept header the extension decides. With one known type, that type wins even over a
// contrary extension, as the last check shows.
TEST_CASE("get_format", "[base]") {
    const auto none = std::make_shared<Dictionary>();
    CHECK(get_format(none, "inputs.txt") == format_type::txt);
    CHECK(get_format(none, "inputs.bin") == format_type::bin);
    CHECK(get_format(none, "inputs.html") == format_type::html);
    CHECK(get_format(none, "inputs.json") == format_type::json);
    CHECK(get_format(none, "inputs") == format_type::none);

    const auto accept = [](const char* value) {
        return std::make_shared<Dictionary>(Dictionary{{"Accept", value}});
    };
    CHECK(get_format(accept("application/x-protobuf"), "inputs") == format_type::bin);
    CHECK(get_format(accept("application/json"), "outputs") == format_type::json);
    CHECK(get_format(accept("text/html"), "inputs") == format_type::html);
    CHECK(get_format(accept("text/plain"), "Outputs") == format_type::txt);
    CHECK(get_format(accept("text/html"), "Outputs.txt") == format_type::html);
}

// Zero comes back both for a real "0" and for text that has no leading digits.
TEST_CASE("get_resource_number", "[base]") {
    CHECK(get_resource_number("0") == 0);
    CHECK(get_resource_number("10") == 10);
    CHECK(get_resource_number("junk") == 0);
    CHECK(get_resource_number("") == 0);
}
