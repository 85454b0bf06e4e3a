/*
 * Checks that the generated records of service.proto and ntcip.proto parse from wire bytes and
 * answer their getters while the generated pool still reports neither file loaded, and that
 * printing then loads them: JSON output of a Backup loads service.proto, text output of Headers
 * loads ntcip.proto. The checks only prove anything in this order, before any reflection has run
 * in the program. A second case only reads the extern flag qx_proto_version_verified.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <catch.hpp>
#include <string>

#include "ntcip.pb.h"
#include "service.pb.h"

extern const bool qx_proto_version_verified;

// A program of its own, so that nothing has built a descriptor before the
// first case runs.
TEST_CASE("wire records need no descriptors until text or JSON is asked for", "[registration]") {
    const google::protobuf::DescriptorPool& pool =
        *google::protobuf::DescriptorPool::generated_pool();
    REQUIRE_FALSE(pool.InternalIsFileLoaded("service.proto"));
    REQUIRE_FALSE(pool.InternalIsFileLoaded("ntcip.proto"));

    qx4100::Backup backup;
    REQUIRE(backup.ParseFromString(std::string("\x0a\x04\x08\x01\x58\x03\x12\x01x", 9)));
    CHECK(backup.config().rev() == 1);
    CHECK(backup.config().monochrome_color() == qx4100::Config_Color_Amber);
    Ntcip::Headers headers;
    REQUIRE(headers.ParseFromString(std::string("\x08\x01", 2)));
    CHECK(headers.if_unmodified_since());
    // Reading fields through the generated accessors must not have loaded either file.
    CHECK_FALSE(pool.InternalIsFileLoaded("service.proto"));
    CHECK_FALSE(pool.InternalIsFileLoaded("ntcip.proto"));

    std::string json;
    REQUIRE(google::protobuf::util::MessageToJsonString(backup, &json).ok());
    // JSON names fields in lowerCamel and enums by value name, so monochrome_color comes out as
    // monochromeColor with "Amber".
    CHECK(json == "{\"config\":{\"rev\":1,\"monochromeColor\":\"Amber\"},\"xml\":\"x\"}");
    CHECK(pool.InternalIsFileLoaded("service.proto"));

    std::string text;
    REQUIRE(google::protobuf::TextFormat::PrintToString(headers, &text));
    CHECK(text == "if_unmodified_since: true\n");
    CHECK(pool.InternalIsFileLoaded("ntcip.proto"));
}

TEST_CASE("the protobuf library is checked against the generated code at start-up",
          "[registration]") {
    CHECK(qx_proto_version_verified);
}
