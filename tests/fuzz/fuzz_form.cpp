// Request header and form texts from any bytes: the urlencoded form reader, format negotiation
// from Accept, the entity-tag matcher as If-None-Match and If-Match, the media-type reader as
// Content-Type, and the escaping of request text for a log line.
#include <ostra/text.h>
#include <routes/http.h>
#include <routes/request.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::istringstream body(text);
    const auto form = from_html_form(body);
    FUZZ_CHECK(form != nullptr);
    for (const auto& field : *form) (void)form->get(field.first, "");

    auto headers = std::make_shared<Dictionary>();
    (*headers)["accept"] = text;
    for (const char* resource : {"config", "config.json", "backup.bin", "config.txt", ""}) {
        const auto format = get_format(headers, resource);
        FUZZ_CHECK(format >= format_type::none && format <= format_type::json);
    }
    (void)parse_accept(text);

    // A strong match is also a weak one, and "*" names any record.
    for (const char* tag : {"1B2M2Y8AsgTpgAmY7PhCfg==", "x", "\"q\""}) {
        const bool strong = etag_matches(text, tag, tag_compare::strong);
        const bool weak = etag_matches(text, tag, tag_compare::weak);
        FUZZ_CHECK(!strong || weak);
    }

    if (const auto type = parse_media_type(text)) {
        FUZZ_CHECK(type->type.find('/') != std::string::npos);
        FUZZ_CHECK(media_type_is(text, type->type));
    }
    (void)media_type_is(text, "application/json");

    // Nothing a client sends can split a log line.
    for (const unsigned char c : ostra::escape_control(text)) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    return 0;
}
