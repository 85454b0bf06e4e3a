/*
 * Exercises the Ntcip records in wire, text and JSON form: required-field checks on Request and on
 * an Envelope holding requests, presence of proto2 fields set to zero or false, closed enums that
 * set aside unlisted numbers, and JSON output and input of bindings and message details. The json
 * helper turns a record into its JSON text and fails the calling case if conversion fails. A last
 * case checks that schema files whose headers this program never includes are still in the
 * generated pool.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <catch.hpp>
#include <string>

#include "ntcip.pb.h"

namespace {

using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

// REQUIRE inside the helper aborts the test case that called it, so callers only ever get a string
// from a successful conversion.
std::string json(const google::protobuf::Message& message) {
    std::string out;
    REQUIRE(MessageToJsonString(message, &out).ok());
    return out;
}

}  // namespace

TEST_CASE("requests need their sign number", "[ntcip]") {
    Ntcip::Request request;
    request.mutable_info()->set_clientname("qx4100");
    std::string without_sign;
    // The partial serializer writes the record even though the required sign is missing; the plain
    // parse below rejects those bytes.
    REQUIRE(request.SerializePartialToString(&without_sign));

    Ntcip::Request parsed;
    CHECK_FALSE(parsed.ParseFromString(without_sign));

    // Catch runs the case from the top for each section, so here and in the next section request
    // still lacks its sign.
    SECTION("an envelope holding such a request fails as a whole") {
        Ntcip::Envelope envelope;
        envelope.set_status_code(200);
        envelope.add_request()->set_sign(1);
        *envelope.add_request() = request;
        std::string data;
        REQUIRE(envelope.SerializePartialToString(&data));
        Ntcip::Envelope parsed_envelope;
        // The missing sign in the second nested request makes the whole envelope parse fail,
        // although the first request is complete.
        CHECK_FALSE(parsed_envelope.ParseFromString(data));
    }

    SECTION("with the sign number it parses, and field 5 stays unused") {
        request.set_sign(2);
        REQUIRE(parsed.ParseFromString(request.SerializeAsString()));
        CHECK(parsed.sign() == 2);
        CHECK(parsed.info().clientname() == "qx4100");
        // Request numbers jump from 4 to 6, so looking up 5 yields no field.
        CHECK(Ntcip::Request::descriptor()->FindFieldByNumber(5) == nullptr);
    }
}

TEST_CASE("fields have presence and enums are closed", "[ntcip]") {
    SECTION("a binding without a value names an object only") {
        Ntcip::Binding binding;
        binding.mutable_id()->add_octet(1);
        binding.mutable_id()->add_octet(0);
        Ntcip::Binding parsed;
        REQUIRE(parsed.ParseFromString(binding.SerializeAsString()));
        CHECK_FALSE(parsed.has_i());
        CHECK_FALSE(parsed.has_i64());
        CHECK_FALSE(parsed.has_s());
        CHECK_FALSE(parsed.has_v());
        CHECK(parsed.id().octet_size() == 2);
    }

    // Proto2 scalars keep a presence bit, so an explicitly set zero or false is written and read
    // back as present.
    SECTION("a value set to zero or false is still present") {
        Ntcip::Binding binding;
        binding.set_i(0);
        Ntcip::MessageDetails_Contains contains;
        contains.set_flash(false);
        Ntcip::Binding parsed_binding;
        REQUIRE(parsed_binding.ParseFromString(binding.SerializeAsString()));
        CHECK(parsed_binding.has_i());
        Ntcip::MessageDetails_Contains parsed_contains;
        REQUIRE(parsed_contains.ParseFromString(contains.SerializeAsString()));
        CHECK(parsed_contains.has_flash());
        CHECK_FALSE(parsed_contains.flash());
    }

    SECTION("an unlisted enum number is set aside and the field stays unset") {
        // Span field 7 (scrolling) with 9, which the enum does not list.
        Ntcip::MessageDetails_Page_Content_Span span;
        REQUIRE(span.ParseFromString(std::string("\x38\x09", 2)));
        // The unlisted number goes to the unknown fields, so the getter falls back to the first
        // listed value, CircularLeft, and re-serializing writes the same two bytes back.
        CHECK_FALSE(span.has_scrolling());
        CHECK(span.scrolling() == Ntcip::MessageDetails_Page_Content_Scrolling_CircularLeft);
        CHECK(span.SerializeAsString() == std::string("\x38\x09", 2));

        Ntcip::Binding binding;
        REQUIRE(binding.ParseFromString(std::string("\x30\x05", 2)));
        // A binding read from these bytes likewise reports no silence value.
        CHECK_FALSE(binding.has_silence());
    }
}

TEST_CASE("JSON form of bindings", "[ntcip]") {
    Ntcip::Bindings bindings;
    Ntcip::Binding* binding = bindings.add_binding();
    binding->mutable_id()->add_octet(1);
    binding->mutable_id()->add_octet(3);
    binding->mutable_id()->set_oid("1.3");
    binding->set_i64(5000000000LL);
    // The length argument is needed because the bytes start with a zero, which the pointer-only
    // constructor would take as the end.
    binding->set_v(std::string("\x00\xff", 2));
    binding->set_silence(Ntcip::skipNotify);
    binding->set_last_modified(7);

    // In JSON the 64-bit integers are quoted strings, bytes are base64, enums use value names and
    // field names are lowerCamel; octet and oid are written side by side with no check that they
    // agree.
    CHECK(json(bindings) ==
          "{\"binding\":[{\"id\":{\"octet\":[1,3],\"oid\":\"1.3\"},\"i64\":\"5000000000\","
          "\"v\":\"AP8=\",\"silence\":\"skipNotify\",\"lastModified\":\"7\"}]}");

    SECTION("a reply with fields the schema does not define is read") {
        JsonParseOptions options;
        // Without this option the colour and server keys, which the schema lacks, would make the
        // parse fail; with it they are dropped.
        options.ignore_unknown_fields = true;
        Ntcip::Bindings parsed;
        REQUIRE(JsonStringToMessage("{\"binding\":[{\"i\":12,\"s\":\"aGk=\",\"colour\":\"red\"}],"
                                    "\"numRows\":{\"oid\":\"1.2\"},\"server\":{\"v\":2}}",
                                    &parsed, options)
                    .ok());
        REQUIRE(parsed.binding_size() == 1);
        CHECK(parsed.binding(0).i() == 12);
        // The s field is bytes, so its JSON value is base64 and reads back as hi.
        CHECK(parsed.binding(0).s() == "hi");
        CHECK(parsed.numrows().oid() == "1.2");
    }

    SECTION("message details read in JSON form") {
        Ntcip::MessageDetails details;
        // Default parse options: every key here is a defined field, and the enum value is given by
        // name.
        REQUIRE(JsonStringToMessage("{\"contains\":{\"scroll\":true},\"page\":[{"
                                    "\"millisecondsOn\":3000,\"millisecondsOff\":-1,"
                                    "\"content\":[{\"text\":{\"line\":[{\"span\":[{"
                                    "\"text\":\"A\",\"scrolling\":\"LinearLeft\"}]}]}}]}]}",
                                    &details)
                    .ok());
        REQUIRE(details.page_size() == 1);
        CHECK(details.contains().scroll());
        // Only scroll appears in the JSON, so flash stays unset rather than false.
        CHECK_FALSE(details.contains().has_flash());
        CHECK(details.page(0).milliseconds_on() == 3000);
        // milliseconds_off is a signed int32, so -1 is kept as given.
        CHECK(details.page(0).milliseconds_off() == -1);
        CHECK(details.page(0).content(0).text().line(0).span(0).scrolling() ==
              Ntcip::MessageDetails_Page_Content_Scrolling_LinearLeft);
    }
}

TEST_CASE("every schema is registered in a program that names none of its records", "[ntcip]") {
    // This program uses no platform configuration record; the file must be
    // in the generated pool all the same.
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const char* file : {"config.proto", "service.proto", "service_definition.proto"}) {
        CAPTURE(file);
        CHECK(pool->FindFileByName(file) != nullptr);
    }
    // Finding the platform schema's scope extension by name shows that extensions of that file are
    // registered as well as its records.
    CHECK(pool->FindExtensionByName("Vrx.scope") != nullptr);
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    const auto* flags = pool->FindMessageTypeByName("Vrx.FeatureFlags");
    REQUIRE(flags != nullptr);
    const google::protobuf::Message* prototype = factory->GetPrototype(flags);
    REQUIRE(prototype != nullptr);
    std::string out;
    REQUIRE(google::protobuf::TextFormat::PrintToString(*prototype, &out));
    // The prototype is the default instance with no field set, so its text form is empty even
    // where fields declare defaults.
    CHECK(out.empty());
}
