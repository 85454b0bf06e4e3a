/*
 * Checks how the generated qx4100::Config, Backup and status messages encode in protobuf's binary
 * wire form, its text format and its JSON mapping, and how each parser treats unknown, malformed
 * and out-of-range input. default_settings builds one fixed record for the first test. The wire,
 * text and json helpers turn any message into a string and stop the test through REQUIRE if
 * encoding fails. from_json is the one JSON reader for Config bodies and skips names it does not
 * know, which the later tests set against the text parser that refuses them. Round trips are
 * compared as re-serialised wire bytes, so one comparison covers every field.
 */
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <catch.hpp>
#include <string>

#include "service.pb.h"

namespace {

using google::protobuf::TextFormat;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

// Fixed 36-character identity, so the expected wire bytes can spell out its length prefix 0x24
// (36).
const char* const kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The record the service starts from when it has no settings file, with a
// fixed identity in place of the random one.
qx4100::Config default_settings() {
    qx4100::Config config;
    // Fields at their zero value (enabled false, Red, allow_flashing false) are still assigned so
    // the record matches the service defaults; proto3 leaves them out of every encoding, which the
    // expected strings below rely on.
    config.set_rev(1);
    config.set_enabled(false);
    config.set_serial_port("S0");
    config.set_timeout_milliseconds(3000);
    config.set_retries(2);
    config.set_uuid(kUuid);
    config.set_min_brightness(15);
    config.set_max_brightness(90);
    config.set_monochrome_color(qx4100::Config_Color_Red);
    config.set_allow_flashing(false);
    config.set_allow_scrolling(false);
    config.set_baud_rate(115200);
    return config;
}

std::string wire(const google::protobuf::Message& message) {
    std::string out;
    // REQUIRE ends the current test case on a failed encode instead of going on to compare a
    // partial or empty string.
    REQUIRE(message.SerializeToString(&out));
    return out;
}

std::string text(const google::protobuf::Message& message) {
    std::string out;
    REQUIRE(TextFormat::PrintToString(message, &out));
    return out;
}

std::string json(const google::protobuf::Message& message) {
    std::string out;
    // Default options give compact output, lowerCamelCase names and no fields at zero, which the
    // expected JSON strings depend on.
    REQUIRE(MessageToJsonString(message, &out).ok());
    return out;
}

bool from_json(const std::string& body, qx4100::Config* config) {
    JsonParseOptions options;
    // Unknown names are skipped instead of failing the parse; an unknown enum name is dropped the
    // same way and leaves the field at its default (see the Purple case).
    options.ignore_unknown_fields = true;
    return JsonStringToMessage(body, config, options).ok();
}

}  // namespace

TEST_CASE("default settings in wire, text and JSON form", "[settings]") {
    const qx4100::Config config = default_settings();

    SECTION("wire form holds the non-zero fields in field order, nothing else") {
        // Each field is a tag byte, (field number << 3) | wire type, then its value: 0x08 is field
        // 1 as a varint with 1, 0x1a is field 3 length-delimited with 2 bytes "S0", and 3000
        // becomes the varint b8 17 (0x38 + 0x17*128). 0x24 is the uuid's 36-byte length, and
        // 115200 becomes 80 84 07 (0 + 4*128 + 7*16384).
        const std::string expected = std::string("\x08\x01", 2) + "\x1a\x02S0" + "\x28\xb8\x17" +
                                     "\x30\x02" + "\x3a\x24" + kUuid + "\x48\x0f" + "\x50\x5a" +
                                     "\x70\x80\x84\x07";
        CHECK(wire(config) == expected);
    }

    SECTION("text form names each field that is not zero") {
        // TextFormat prints the set fields in field-number order, one per line; enabled,
        // monochrome_color and the allow_ flags are missing because they are zero.
        CHECK(text(config) == std::string("rev: 1\n"
                                          "serial_port: \"S0\"\n"
                                          "timeout_milliseconds: 3000\n"
                                          "retries: 2\n"
                                          "uuid: \"") +
                                  kUuid +
                                  "\"\n"
                                  "min_brightness: 15\n"
                                  "max_brightness: 90\n"
                                  "baud_rate: 115200\n");
    }

    SECTION("JSON form uses lowerCamelCase names and leaves out zero values") {
        CHECK(json(config) == std::string("{\"rev\":1,\"serialPort\":\"S0\","
                                          "\"timeoutMilliseconds\":3000,\"retries\":2,"
                                          "\"uuid\":\"") +
                                  kUuid +
                                  "\",\"minBrightness\":15,\"maxBrightness\":90,"
                                  "\"baudRate\":115200}");
    }

    SECTION("each form reads back to the same record") {
        qx4100::Config from_wire;
        REQUIRE(from_wire.ParseFromString(wire(config)));
        // The JSON read goes through from_json, so this also shows that the ignore-unknown option
        // drops no known field.
        CHECK(from_wire.SerializeAsString() == wire(config));

        qx4100::Config from_text;
        REQUIRE(TextFormat::ParseFromString(text(config), &from_text));
        CHECK(from_text.SerializeAsString() == wire(config));

        qx4100::Config from_json_form;
        REQUIRE(from_json(json(config), &from_json_form));
        CHECK(from_json_form.SerializeAsString() == wire(config));
    }
}

TEST_CASE("every settings field in wire, text and JSON form", "[settings]") {
    // Each field set away from zero, so a wrong number, type or name shows.
    qx4100::Config config;
    config.set_rev(1);
    config.set_enabled(true);
    config.set_serial_port("S0");
    config.set_timeout_milliseconds(3000);
    config.set_retries(2);
    config.set_uuid("u");
    config.set_xml_cfg_modified("2021-12-06T08:15:00Z");
    config.set_min_brightness(15);
    config.set_max_brightness(90);
    config.set_monochrome_color(qx4100::Config_Color_Amber);
    config.set_allow_flashing(true);
    config.set_allow_scrolling(true);
    config.set_baud_rate(115200);

    // "\x42\x14" and the date are separate literals because a hex escape keeps consuming hex
    // digits, so "\x142021..." would not be the byte 0x14 followed by "2021". 0x42 is field 8
    // length-delimited with 20 bytes, 0x58 0x03 is field 11 holding Amber, and 0x60 and 0x68 carry
    // the two true flags.
    CHECK(wire(config) == std::string("\x08\x01"
                                      "\x10\x01"
                                      "\x1a\x02S0"
                                      "\x28\xb8\x17"
                                      "\x30\x02"
                                      "\x3a\x01u"
                                      "\x42\x14"
                                      "2021-12-06T08:15:00Z"
                                      "\x48\x0f"
                                      "\x50\x5a"
                                      "\x58\x03"
                                      "\x60\x01"
                                      "\x68\x01"
                                      "\x70\x80\x84\x07"));
    // With every field away from zero, the three bools print as true and the enum prints by its
    // name.
    CHECK(text(config) ==
          "rev: 1\n"
          "enabled: true\n"
          "serial_port: \"S0\"\n"
          "timeout_milliseconds: 3000\n"
          "retries: 2\n"
          "uuid: \"u\"\n"
          "xml_cfg_modified: \"2021-12-06T08:15:00Z\"\n"
          "min_brightness: 15\n"
          "max_brightness: 90\n"
          "monochrome_color: Amber\n"
          "allow_flashing: true\n"
          "allow_scrolling: true\n"
          "baud_rate: 115200\n");
    CHECK(json(config) ==
          "{\"rev\":1,\"enabled\":true,\"serialPort\":\"S0\",\"timeoutMilliseconds\":3000,"
          "\"retries\":2,\"uuid\":\"u\",\"xmlCfgModified\":\"2021-12-06T08:15:00Z\","
          "\"minBrightness\":15,\"maxBrightness\":90,\"monochromeColor\":\"Amber\","
          "\"allowFlashing\":true,\"allowScrolling\":true,\"baudRate\":115200}");

    qx4100::Config from_json_form;
    REQUIRE(from_json(json(config), &from_json_form));
    // Only the JSON form is read back here; all three encodings above are checked byte for byte.
    CHECK(from_json_form.SerializeAsString() == wire(config));
}

TEST_CASE("a record with every field at zero writes nothing", "[settings]") {
    qx4100::Config config;
    // This is also the rule behind the Red row below: a zero enum value is absent from every form.
    CHECK(wire(config).empty());
    CHECK(text(config).empty());
    CHECK(json(config) == "{}");
}

TEST_CASE("monochrome colours keep their numbers, known or not", "[settings]") {
    struct Row {
        int value;
        const char* wire;
        const char* text;
        const char* json;
    };
    // Red is 0 and writes nothing, like any zero field; Green and Amber are tag 0x58 (field 11,
    // varint) followed by their number.
    const Row rows[] = {
        {qx4100::Config_Color_Red, "", "", "{}"},
        {qx4100::Config_Color_Green, "\x58\x01", "monochrome_color: Green\n",
         "{\"monochromeColor\":\"Green\"}"},
        {qx4100::Config_Color_Amber, "\x58\x03", "monochrome_color: Amber\n",
         "{\"monochromeColor\":\"Amber\"}"},
        // Enums of this record are open: an unlisted number survives as a number.
        {2, "\x58\x02", "monochrome_color: 2\n", "{\"monochromeColor\":2}"},
    };
    // Pins the numbering the rows rely on: Amber is 3 and 2 has no name, so the last row uses an
    // unlisted value.
    CHECK(qx4100::Config_Color_Amber == 3);
    CHECK_FALSE(qx4100::Config_Color_IsValid(2));
    for (const Row& row : rows) {
        CAPTURE(row.value);
        qx4100::Config config;
        // The setter takes the enum type, so a raw int, including the unlisted 2, has to be cast.
        config.set_monochrome_color(static_cast<qx4100::Config_Color>(row.value));
        CHECK(wire(config) == row.wire);
        CHECK(text(config) == row.text);
        CHECK(json(config) == row.json);

        qx4100::Config parsed;
        // Parsing an empty string succeeds with every field at zero, which is how the Red row
        // reads back as 0.
        REQUIRE(parsed.ParseFromString(row.wire));
        CHECK(parsed.monochrome_color() == row.value);
    }
}

TEST_CASE("JSON settings bodies", "[settings]") {
    SECTION("fields the record does not define are dropped, the others read") {
        qx4100::Config config;
        // A misspelled key sits next to the right one. The misspelling and the nested object are
        // skipped whatever their value, and the correct key still sets serial_port.
        REQUIRE(
            from_json("{\"serialPrt\":\"ttyS9\",\"serialPort\":\"ttyS1\","
                      "\"monochromeColor\":\"Amber\",\"extra\":{\"a\":[1,2]},"
                      "\"baudRate\":9600,\"allowScrolling\":true}",
                      &config));
        CHECK(config.serial_port() == "ttyS1");
        CHECK(config.monochrome_color() == qx4100::Config_Color_Amber);
        CHECK(config.baud_rate() == 9600);
        CHECK(config.allow_scrolling());
        // Fields skipped by the JSON parser are not kept as unknown fields, unlike an unknown
        // field on the wire in the later test.
        CHECK(config.GetReflection()->GetUnknownFields(config).empty());
    }

    SECTION("a colour name the record does not list is dropped like an unknown field") {
        qx4100::Config config;
        REQUIRE(from_json("{\"monochromeColor\":\"Purple\",\"retries\":4}", &config));
        // Red is the zero default, so the dropped name leaves the field as a fresh record has it,
        // while the rest of the body still applies.
        CHECK(config.monochrome_color() == qx4100::Config_Color_Red);
        CHECK(config.retries() == 4);
    }

    SECTION("colour by number and field names as declared are read too") {
        qx4100::Config config;
        // The JSON parser accepts the declared snake_case name as well as the lowerCamelCase one,
        // and an enum by its number.
        REQUIRE(from_json("{\"monochrome_color\":3,\"timeout_milliseconds\":500}", &config));
        CHECK(config.monochrome_color() == qx4100::Config_Color_Amber);
        CHECK(config.timeout_milliseconds() == 500);
    }

    SECTION("malformed bodies and wrongly typed values are refused") {
        // Each body fails for its own reason: empty input, an unclosed object, a string where a
        // number or bool belongs, a negative maxBrightness the parser does not take, and a
        // top-level array.
        const char* const bodies[] = {
            "",
            "{",
            "{\"retries\":\"many\"}",
            "{\"enabled\":\"yes please\"}",
            "{\"maxBrightness\":-1}",
            "[1,2]",
        };
        for (const char* body : bodies) {
            CAPTURE(body);
            qx4100::Config config;
            // Unknown names are ignored, but a type error still fails the whole parse.
            CHECK_FALSE(from_json(body, &config));
        }
    }
}

TEST_CASE("text settings bodies", "[settings]") {
    qx4100::Config config;
    // Unlike from_json, the default text parser refuses an unknown field name and an unknown enum
    // name instead of skipping them.
    CHECK(TextFormat::ParseFromString("serial_port: \"tcp\"\nmonochrome_color: Amber\n", &config));
    CHECK(config.serial_port() == "tcp");
    CHECK(config.monochrome_color() == qx4100::Config_Color_Amber);

    const char* const refused[] = {
        "serial_prt: \"S1\"\n",
        "retries: -1\n",
        "rev: \n",
        "monochrome_color: Purple\n",
    };
    for (const char* body : refused) {
        CAPTURE(body);
        qx4100::Config rejected;
        CHECK_FALSE(TextFormat::ParseFromString(body, &rejected));
    }
}

TEST_CASE("wire settings keep what they do not know and refuse bad text", "[settings]") {
    SECTION("an unknown field survives a parse and the next serialisation") {
        // Field 4 is unused by the record; a later writer may have filled it.
        const std::string with_unknown =
            std::string("\x08\x01", 2) + "\x20\x07" + "\x70\x80\x84\x07";
        qx4100::Config config;
        REQUIRE(config.ParseFromString(with_unknown));
        CHECK(config.rev() == 1);
        CHECK(config.baud_rate() == 115200);
        // A known field is edited before re-serialising, to show that unknown fields are written
        // back along with edits, not only on an untouched copy.
        config.set_serial_port("S1");
        qx4100::Config again;
        REQUIRE(again.ParseFromString(wire(config)));
        CHECK(again.SerializeAsString().find(std::string("\x20\x07", 2)) != std::string::npos);
        CHECK(again.serial_port() == "S1");
    }

    SECTION("truncated data and text that is not UTF-8 do not parse") {
        // The first claims 5 string bytes but carries 2. The second ends on a varint byte with its
        // continuation bit set. The third is complete, but 0xc3 starts a two-byte UTF-8 sequence
        // that 0x28 cannot continue, and proto3 string fields must be valid UTF-8.
        const std::string broken[] = {
            std::string("\x1a\x05S0", 4),
            std::string("\x28\xb8", 2),
            std::string("\x1a\x02\xc3\x28", 4),
        };
        for (const std::string& data : broken) {
            CAPTURE(data.size());
            qx4100::Config config;
            CHECK_FALSE(config.ParseFromString(data));
        }
    }
}

TEST_CASE("backup record", "[settings][backup]") {
    SECTION("settings and document text round trip in every form") {
        qx4100::Backup backup;
        *backup.mutable_config() = default_settings();
        backup.mutable_config()->set_monochrome_color(qx4100::Config_Color_Amber);
        // The document carries a non-ASCII character, so every form must keep multi-byte text
        // intact.
        backup.set_xml(
            "<?xml version=\"1.0\"?>\n<config xmlns=\"/2011/videoprocessor\">\u00e9</config>\n");

        qx4100::Backup from_wire;
        REQUIRE(from_wire.ParseFromString(wire(backup)));
        CHECK(from_wire.xml() == backup.xml());
        CHECK(from_wire.config().SerializeAsString() == wire(backup.config()));

        qx4100::Backup from_text;
        REQUIRE(TextFormat::ParseFromString(text(backup), &from_text));
        CHECK(from_text.SerializeAsString() == wire(backup));

        qx4100::Backup from_json_form;
        // Backup is read with plain JsonStringToMessage, without the ignore-unknown option.
        REQUIRE(JsonStringToMessage(json(backup), &from_json_form).ok());
        CHECK(from_json_form.SerializeAsString() == wire(backup));
        // rfind(prefix, 0) == 0 tests "starts with": config is written first, and rev first within
        // it.
        CHECK(json(backup).rfind("{\"config\":{\"rev\":1,", 0) == 0);
    }

    SECTION("a backup without settings reads as a record of zero values") {
        qx4100::Backup backup;
        // 0x12 is field 2 length-delimited (2 << 3 | 2) with 3 bytes of xml text; no config field
        // is present.
        REQUIRE(backup.ParseFromString(std::string("\x12\x03<a>", 5)));
        CHECK_FALSE(backup.has_config());
        // Reading an unset message field gives the shared default instance, so it reads as all
        // zero while has_config stays false.
        CHECK(&backup.config() == &qx4100::Config::default_instance());
        CHECK(wire(backup.config()).empty());
        CHECK(backup.xml() == "<a>");
    }
}

TEST_CASE("status records pack their repeated voltages", "[settings]") {
    qx4100::ControllerStatus status;
    status.add_voltage(1.0);
    status.add_voltage(2.0);
    const std::string data = wire(status);
    // Field 14, length-delimited, two doubles of eight bytes each.
    REQUIRE(data.size() == 18);
    // 0x72 is field 14 with wire type 2 and 0x10 is 16 bytes. Unpacked, each double would be a
    // 0x71 tag plus 8 bytes, also 18 in all, so only these two bytes tell packed from unpacked.
    CHECK(data.substr(0, 2) == std::string("\x72\x10", 2));

    qx4100::ClusterStatus cluster;
    cluster.add_voltage(5.0);
    // 0x6a is field 13 length-delimited with 8 bytes for one double, the same packed layout in the
    // cluster record.
    CHECK(wire(cluster).substr(0, 2) == std::string("\x6a\x08", 2));
}
