/*
 * Checks the wire form of the service's definition record: service_record builds a
 * ykr::ServiceDefinition with one HttpMapping per kMappings entry, all with Basic auth, and the
 * field helper rebuilds the same bytes by hand so the two can be compared byte for byte and parsed
 * back. Further cases pin the Auth enum values, show that a zero auth is not written, and check
 * that empty input parses while malformed input is rejected.
 */
#include <catch.hpp>
#include <string>

#include "service_definition.pb.h"

namespace {

struct Mapping {
    const char* name;
    const char* external_path;
    const char* internal_path;
};

// What the service publishes through the platform's front end.
const Mapping kMappings[] = {
    {"internal_qx4100", "/qx4100", "http://127.0.0.1:85/qx4100"},
    {"internal_qx4100_sysctrl", "/orvanta/syscontrol/1.0",
     "http://127.0.0.1:85/orvanta/syscontrol/1.0"},
};

ykr::ServiceDefinition service_record() {
    ykr::ServiceDefinition definition;
    definition.set_name("qx4100");
    // Mappings are appended in kMappings order, which the parse check relies on when comparing
    // mapping(i) with kMappings[i].
    for (const Mapping& m : kMappings) {
        ykr::HttpMapping* mapping = definition.add_mapping();
        mapping->set_name(m.name);
        mapping->set_external_path(m.external_path);
        mapping->set_internal_path(m.internal_path);
        mapping->set_auth(ykr::HttpMapping_Auth_Basic);
    }
    return definition;
}

// Writes one length-delimited field: a key byte of number << 3 | 2 and a one-byte length, so
// field(1, "qx4100") gives key 10, length 6, then the text. The single length byte serves only
// values under 128 bytes, where the varint length fits in one byte.
std::string field(int number, const std::string& value) {
    return std::string(1, static_cast<char>(number << 3 | 2)) +
           std::string(1, static_cast<char>(value.size())) + value;
}

}  // namespace

TEST_CASE("the service's definition record in wire form", "[service_definition]") {
    const ykr::ServiceDefinition definition = service_record();

    std::string expected = field(1, "qx4100");
    for (const Mapping& m : kMappings) {
        // Four fields per mapping: three texts and auth Basic.
        const std::string body = field(1, m.name) + field(2, m.external_path) +
                                 field(3, m.internal_path) + std::string("\x20\x01", 2);
        // Each mapping body is wrapped as field 2 of the outer record, its length taken after the
        // inner fields are joined.
        expected += field(2, body);
    }
    // Equality holds because the serializer writes fields in number order and every body is short
    // enough for a one-byte length.
    CHECK(definition.SerializeAsString() == expected);

    ykr::ServiceDefinition parsed;
    REQUIRE(parsed.ParseFromString(expected));
    CHECK(parsed.name() == "qx4100");
    REQUIRE(parsed.mapping_size() == 2);
    for (int i = 0; i < 2; ++i) {
        CAPTURE(i);
        CHECK(parsed.mapping(i).name() == kMappings[i].name);
        CHECK(parsed.mapping(i).external_path() == kMappings[i].external_path);
        CHECK(parsed.mapping(i).internal_path() == kMappings[i].internal_path);
        CHECK(parsed.mapping(i).auth() == ykr::HttpMapping_Auth_Basic);
    }
}

TEST_CASE("authentication values of a mapping", "[service_definition]") {
    CHECK(ykr::HttpMapping_Auth_None == 0);
    CHECK(ykr::HttpMapping_Auth_Basic == 1);
    // 2 is outside the enum, so IsValid rejects it.
    CHECK_FALSE(ykr::HttpMapping_Auth_IsValid(2));
    CHECK(ykr::HttpMapping_Auth_Name(ykr::HttpMapping_Auth_Basic) == "Basic");

    // None is the zero value and is not written.
    ykr::HttpMapping open;
    open.set_name("n");
    open.set_auth(ykr::HttpMapping_Auth_None);
    CHECK(open.SerializeAsString() == field(1, "n"));
}

TEST_CASE("files that are not a definition record", "[service_definition]") {
    ykr::ServiceDefinition definition;
    // An empty file parses to an empty record; the reader has to tell it apart.
    CHECK(definition.ParseFromString(""));
    CHECK(definition.name().empty());

    const std::string broken[] = {
        std::string("\x0a\x10qx", 4),
        std::string("\x12\x03\x0a\x05x", 5),
        std::string("\xff\xff\xff", 3),
    };
    for (const std::string& data : broken) {
        CAPTURE(data.size());
        // Each input is malformed, so the parse reports failure; the record's contents afterward
        // are not checked.
        CHECK_FALSE(definition.ParseFromString(data));
    }
}
