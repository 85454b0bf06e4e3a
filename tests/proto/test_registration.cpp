/*
 * Checks what the generated descriptor pool holds for the four schema files: package, syntax,
 * counts of records and enums and the size of each serialized file descriptor; the field layout of
 * the records the service reads and writes; lookups by full name; default instances and proto2
 * defaults; the scope, doc and deprecated options of the platform schema; and required-field
 * parsing. count_types and the two layout overloads reduce descriptors to counts and compact
 * strings that the tables are compared with, so a schema edit shows up as a mismatch on a named
 * row.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include <catch.hpp>
#include <string>

#include "config.pb.h"
#include "ntcip.pb.h"
#include "service.pb.h"
#include "service_definition.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Every lookup goes through the generated pool; the case on full names checks that its descriptors
// are the same objects the generated classes return.
const DescriptorPool& pool() { return *DescriptorPool::generated_pool(); }

// Counts a record and every record nested in it, at any depth, into records, and adds the enums
// declared inside each of them to enums. File-level enums are not seen here; the caller starts
// enums at the file's own count. A record with two nested records, one of which declares an enum,
// adds 3 to records and 1 to enums.
void count_types(const Descriptor* message, int* records, int* enums) {
    ++*records;
    *enums += message->enum_type_count();
    for (int i = 0; i < message->nested_type_count(); ++i) {
        count_types(message->nested_type(i), records, enums);
    }
}

// Copies the field's options into a standalone FieldOptions and prints it in text form, so
// extension values appear as bracketed full-name lines; a field with no options gives an empty
// string.
std::string field_options_text(const FieldDescriptor* field) {
    google::protobuf::FieldOptions options;
    options.CopyFrom(field->options());
    std::string out;
    google::protobuf::TextFormat::PrintToString(options, &out);
    return out;
}

// One record's fields as "number name type", repeated and required ones marked, in
// declaration order: a compact form to hold against the record tables.
std::string layout(const Descriptor* message) {
    std::string out;
    for (int i = 0; i < message->field_count(); ++i) {
        const FieldDescriptor* field = message->field(i);
        // The separator goes before every field but the first, so a record with no fields yields
        // an empty string.
        if (!out.empty()) out += "; ";
        // Repeated is tested before required, and a record or enum type prints by full name while
        // a scalar prints its type name, e.g. "1 sign required int32" or "2 mapping repeated
        // ykr.HttpMapping".
        out += std::to_string(field->number()) + " " + field->name() + " " +
               (field->is_repeated()   ? "repeated "
                : field->is_required() ? "required "
                                       : "") +
               (field->message_type() ? field->message_type()->full_name()
                : field->enum_type()  ? field->enum_type()->full_name()
                                      : std::string(field->type_name()));
    }
    return out;
}

// Lists enum values in declaration order as name=number separated by spaces, so a gap in the
// numbering, such as Amber=3 after Green=1, shows in the string.
std::string layout(const EnumDescriptor* e) {
    std::string out;
    for (int i = 0; i < e->value_count(); ++i) {
        if (!out.empty()) out += " ";
        out += e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
    }
    return out;
}

}  // namespace

TEST_CASE("each schema file is registered with its records and enums", "[registration]") {
    // One row per schema file; records and enums include nested types, and descriptor_bytes is the
    // size of the file's serialized FileDescriptorProto, which most schema edits, such as a new
    // field, option or longer name, will alter.
    struct Row {
        const char* file;
        const char* package;
        FileDescriptor::Syntax syntax;
        int records;
        int enums;
        size_t descriptor_bytes;
    };
    const Row rows[] = {
        {"config.proto", "Vrx", FileDescriptor::SYNTAX_PROTO2, 56, 18, 8969},
        {"service.proto", "qx4100", FileDescriptor::SYNTAX_PROTO3, 6, 2, 1398},
        {"service_definition.proto", "ykr", FileDescriptor::SYNTAX_PROTO3, 2, 1, 251},
        {"ntcip.proto", "Ntcip", FileDescriptor::SYNTAX_PROTO2, 79, 24, 11760},
    };
    for (const Row& row : rows) {
        CAPTURE(row.file);
        const FileDescriptor* file = pool().FindFileByName(row.file);
        REQUIRE(file != nullptr);
        CHECK(file->package() == row.package);
        CHECK(file->syntax() == row.syntax);

        int records = 0;
        // Enums declared at file level are counted here; count_types adds only those nested in
        // records.
        int enums = file->enum_type_count();
        for (int i = 0; i < file->message_type_count(); ++i) {
            count_types(file->message_type(i), &records, &enums);
        }
        CHECK(records == row.records);
        CHECK(enums == row.enums);

        google::protobuf::FileDescriptorProto proto;
        // CopyTo leaves out source locations and comments, so editing comments in a schema does
        // not change the byte count.
        file->CopyTo(&proto);
        std::string serialized;
        REQUIRE(proto.SerializeToString(&serialized));
        CHECK(serialized.size() == row.descriptor_bytes);
    }
}

TEST_CASE("fields of the records the service reads and writes", "[registration]") {
    // Each fields string is what layout produces for the record, in declaration order; gaps in
    // numbering, such as no field 4 in qx4100.Config and no field 5 in Ntcip.Request, are pinned
    // as well.
    struct Row {
        const Descriptor* record;
        const char* fields;
    };
    const Row rows[] = {
        {qx4100::Config::descriptor(),
         "1 rev int32; 2 enabled bool; 3 serial_port string; 5 timeout_milliseconds uint32; "
         "6 retries uint32; 7 uuid string; 8 xml_cfg_modified string; 9 min_brightness uint32; "
         "10 max_brightness uint32; 11 monochrome_color qx4100.Config.Color; "
         "12 allow_flashing bool; 13 allow_scrolling bool; 14 baud_rate int32"},
        {qx4100::Backup::descriptor(), "1 config qx4100.Config; 2 xml string"},
        {qx4100::ClusterStatus::descriptor(),
         "1 temp_celsius double; 2 error_settings bool; 3 error_fpga bool; 4 error_asi bool; "
         "5 error_pll bool; 6 error_voltage bool; 7 error_firmware bool; 8 error_temp_high bool; "
         "9 error_temp_crit bool; 10 error_temp_off bool; 11 error_dvi bool; "
         "12 power_up_detected bool; 13 voltage repeated double"},
        {qx4100::ControllerStatus::descriptor(),
         "1 temp_celsius double; 2 light_sensor int32; 3 brightness int32; "
         "4 error_settings bool; 5 error_fpga bool; 6 error_internal_voltage bool; "
         "7 error_voltage bool; 8 error_firmware bool; 9 error_temp_high bool; "
         "10 error_temp_crit bool; 11 error_temp_off bool; 12 error_dvi bool; "
         "13 power_up_detected bool; 14 voltage repeated double"},
        {qx4100::LightSensorParameters::descriptor(),
         "1 offset int32; 2 slope int32; 3 sensitivity int32; 4 minimum int32; "
         "5 maximum int32; 6 sampling_period int32; 7 flags int32"},
        {qx4100::LedErrors::descriptor(), "1 red_cnt int32; 2 green_cnt int32; 3 blue_cnt int32"},
        {ykr::ServiceDefinition::descriptor(), "1 name string; 2 mapping repeated ykr.HttpMapping"},
        {ykr::HttpMapping::descriptor(),
         "1 name string; 2 external_path string; 3 internal_path string; "
         "4 auth ykr.HttpMapping.Auth"},
        {Ntcip::Identifier::descriptor(), "1 octet repeated int32; 2 name string; 3 oid string"},
        {Ntcip::Binding::descriptor(),
         "1 id Ntcip.Identifier; 2 i int32; 3 i64 int64; 4 s bytes; 5 v bytes; "
         "6 silence Ntcip.SilentMode; 7 time Ntcip.TimeMode; 8 last_modified int64"},
        {Ntcip::Condition::descriptor(),
         "1 lhs Ntcip.Binding; 2 op Ntcip.Operator; 3 rhs Ntcip.Binding"},
        {Ntcip::WhereExpression::descriptor(),
         "1 condition repeated Ntcip.Condition; 2 op repeated Ntcip.LogicalOperator; "
         "3 older_than int64"},
        {Ntcip::Bindings::descriptor(),
         "1 binding repeated Ntcip.Binding; 2 where Ntcip.WhereExpression; "
         "3 numRows Ntcip.Identifier; 4 maxRows Ntcip.Identifier"},
        {Ntcip::DurationOfTime::descriptor(),
         "1 positiveInfinity bool; 2 negativeInfinity bool; 3 hours int32; 4 minutes int32; "
         "5 seconds int64; 6 nanoseconds int64"},
        {Ntcip::Info::descriptor(), "1 clientName string; 2 context Ntcip.Info.Context"},
        {Ntcip::ObserveRequest::descriptor(),
         "1 uuid string; 2 cmd Ntcip.ObserveRequest.Command; 3 option Ntcip.ObserveRequest.Option; "
         "4 binding repeated Ntcip.Binding; 5 current repeated Ntcip.Binding; "
         "6 sign repeated int32; 7 info repeated Ntcip.Info; "
         "8 options repeated Ntcip.ObserveRequest.Option; 9 governor repeated Ntcip.Governor; "
         "10 check_silent bool; 11 utc_timestamp int32; 12 local_timestamp int32; "
         "13 uptime_timestamp int32"},
        {Ntcip::Request::descriptor(),
         "1 sign required int32; 2 result Ntcip.ResultResponse; 3 get Ntcip.Bindings; "
         "4 set Ntcip.Bindings; 6 restore Ntcip.RestoreRequest; 7 observe Ntcip.ObserveRequest; "
         "8 park Ntcip.ParkRequest; 9 flush Ntcip.FlushRequest; 10 config Ntcip.ConfigRequest; "
         "11 fifo Ntcip.FifoRequest; 12 adjust Ntcip.Bindings; 13 insert Ntcip.InsertRequest; "
         "14 drop Ntcip.DropRequest; 15 image Ntcip.ImageRequest; 16 info Ntcip.Info; "
         "17 backup Ntcip.BackupRequest; 18 hdrs Ntcip.Headers"},
        {Ntcip::MessageDetails::descriptor(),
         "1 contains Ntcip.MessageDetails.Contains; 2 page repeated Ntcip.MessageDetails.Page"},
        {Ntcip::MessageDetails_Contains::descriptor(), "1 flash bool; 2 scroll bool; 3 data bool"},
        {Ntcip::MessageDetails_Page::descriptor(),
         "1 milliseconds_on int32; 2 milliseconds_off int32; 3 background_color string; "
         "4 content repeated Ntcip.MessageDetails.Page.Content"},
    };
    for (const Row& row : rows) {
        // Capturing the full name makes a failing check report which record's layout differs.
        CAPTURE(row.record->full_name());
        CHECK(layout(row.record) == row.fields);
    }

    // Enum layouts pin names and numbers; Config.Color skips 2, and the Scrolling enum has no zero
    // value and starts at CircularLeft=1.
    CHECK(layout(qx4100::Config_Color_descriptor()) == "Red=0 Green=1 Amber=3");
    CHECK(layout(qx4100::DisplayMode_descriptor()) ==
          "unknown=0 dvi=1 crash=2 blank=3 red=4 green=5 blue=6");
    CHECK(layout(ykr::HttpMapping_Auth_descriptor()) == "None=0 Basic=1");
    CHECK(layout(Ntcip::SilentMode_descriptor()) == "skipNothing=0 skipNotify=1");
    CHECK(layout(Ntcip::TimeMode_descriptor()) == "updateNothing=0 updateTime=1");
    CHECK(layout(Ntcip::Operator_descriptor()) ==
          "operatorEqual=0 operatorDiffer=1 operatorLess=2 operatorAny=3");
    CHECK(layout(Ntcip::LogicalOperator_descriptor()) == "logicalAnd=0 logicalOr=1");
    CHECK(layout(Ntcip::Info_Context_descriptor()) == "native=0 local=1 remote=2");
    CHECK(layout(Ntcip::MessageDetails_Page_Content_Scrolling_descriptor()) ==
          "CircularLeft=1 CircularRight=2 LinearLeft=3 LinearRight=4");
}

// Looks up records and enums by package-qualified name, nested types joined by dots, across all
// four files.
TEST_CASE("records and enums are found by their full names", "[registration]") {
    const char* const records[] = {
        "qx4100.Config",
        "qx4100.Backup",
        "qx4100.ClusterStatus",
        "qx4100.ControllerStatus",
        "qx4100.LightSensorParameters",
        "qx4100.LedErrors",
        "ykr.ServiceDefinition",
        "ykr.HttpMapping",
        "Ntcip.Bindings",
        "Ntcip.Binding",
        "Ntcip.Identifier",
        "Ntcip.WhereExpression",
        "Ntcip.ObserveRequest",
        "Ntcip.Request",
        "Ntcip.MessageDetails",
        "Ntcip.MessageDetails.Page.Content.Span",
        "Ntcip.Play.Message.Duration",
        "Vrx.Config",
        "Vrx.FeatureFlags",
        "Vrx.Sign.Rect",
        "Vrx.RestoreConfig",
    };
    for (const char* name : records) {
        CAPTURE(name);
        const Descriptor* descriptor = pool().FindMessageTypeByName(name);
        REQUIRE(descriptor != nullptr);
        // The message factory hands out the generated default instance.
        const google::protobuf::Message* prototype =
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
        REQUIRE(prototype != nullptr);
        // The prototype's descriptor must be the very pointer the lookup returned.
        CHECK(prototype->GetDescriptor() == descriptor);
    }

    const char* const enums[] = {
        "qx4100.Config.Color", "qx4100.DisplayMode",  "ykr.HttpMapping.Auth",
        "Ntcip.SilentMode",    "Ntcip.Config.Module", "Ntcip.Status.Running.Source",
        "Vrx.TraceLevel",      "Vrx.Event.Type",
    };
    for (const char* name : enums) {
        CAPTURE(name);
        CHECK(pool().FindEnumTypeByName(name) != nullptr);
    }

    // Names and files the pool does not hold give nullptr rather than an error, which is how their
    // absence is checked.
    CHECK(pool().FindMessageTypeByName("qx4100.Settings") == nullptr);
    CHECK(pool().FindFileByName("settings.proto") == nullptr);
    // The generated class and the pool lookup hand out the same descriptor object.
    CHECK(qx4100::Config::descriptor() == pool().FindMessageTypeByName("qx4100.Config"));
    CHECK(Ntcip::MessageDetails_Page_Content_Span::descriptor()->full_name() ==
          "Ntcip.MessageDetails.Page.Content.Span");
}

TEST_CASE("default instances", "[registration]") {
    SECTION("a record field of a default instance is the field type's default instance") {
        const qx4100::Backup& backup = qx4100::Backup::default_instance();
        // An unset record field of a default instance returns the field type's own default
        // instance, so the two addresses are the same.
        CHECK(&backup.config() == &qx4100::Config::default_instance());
        CHECK(backup.config().rev() == 0);
        CHECK(backup.config().serial_port().empty());
        CHECK(&Ntcip::Bindings::default_instance().where() ==
              &Ntcip::WhereExpression::default_instance());
    }

    SECTION("proto2 defaults are read without the fields being set") {
        const Vrx::FeatureFlags& flags = Vrx::FeatureFlags::default_instance();
        // The getter returns the declared default while has_html_view_mode stays false, since
        // nothing was set.
        CHECK(flags.html_view_mode() == "buffered");
        CHECK_FALSE(flags.has_html_view_mode());
        CHECK(flags.ffmpeg_reference_clock() == "audio");
        CHECK(flags.html_debugger_port() == -1);
        CHECK(flags.html_ready_timeout() == 1000);
        CHECK(flags.html_view_pool() == 2);
        CHECK(flags.ffmpeg_animation_mode() == 1);
        CHECK(flags.xnrt1_composition());
        CHECK(flags.xnrt2_stand_alone());
        CHECK_FALSE(flags.core_dump());

        const Vrx::NtcipService& ntcip = Vrx::NtcipService::default_instance();
        CHECK(ntcip.sign_count() == 1);
        CHECK(ntcip.lcd_menus_enabled());
        CHECK(ntcip.display_menus_on_output());
        CHECK_FALSE(ntcip.generate_ttable());

        CHECK(Vrx::Event::default_instance().trace_level() == Vrx::Info);
        CHECK(Vrx::Process::default_instance().managed_start());
    }

    SECTION("an unset enum reads as the first value listed") {
        // Unset enum getters return the first value the enum lists, which for Scrolling is
        // CircularLeft=1 rather than a zero.
        CHECK(Ntcip::MessageDetails_Page_Content_Span::default_instance().scrolling() ==
              Ntcip::MessageDetails_Page_Content_Scrolling_CircularLeft);
        CHECK(Ntcip::MessageTable_Row::default_instance().type() ==
              Ntcip::MessageTable_Row_Type_Permanent);
        CHECK(Ntcip::TestPattern::default_instance().type() == Ntcip::TestPattern_Type_None);
        CHECK(Ntcip::Status_Running::default_instance().source() ==
              Ntcip::Status_Running_Source_Other);
    }
}

TEST_CASE("field option annotations of the platform schema", "[registration]") {
    // The platform's configuration record, shared by every section below.
    const Descriptor* config = Vrx::Config::descriptor();

    SECTION("internal scope and doc texts through the generated extensions") {
        // The Config fields expected to carry scope "internal"; every other Config field must
        // carry no such scope.
        const char* const internal[] = {"feature_flags", "reset_required", "trace_level",
                                        "scheduling",    "flush_required", "sync"};
        for (int i = 0; i < config->field_count(); ++i) {
            const FieldDescriptor* field = config->field(i);
            CAPTURE(field->name());
            bool expected_internal = false;
            // The |= keeps a match once found, so expected_internal is true when any listed name
            // equals the field's name.
            for (const char* name : internal) expected_internal |= field->name() == name;
            // GetExtension on options without scope returns the extension's default rather than
            // failing, so unmarked fields simply compare unequal to internal.
            CHECK((field->options().GetExtension(Vrx::scope) == "internal") == expected_internal);
        }
        CHECK(config->FindFieldByName("version")->options().GetExtension(Vrx::doc) ==
              "The version of the config data model.");
        CHECK(config->FindFieldByName("hash")->options().GetExtension(Vrx::doc) ==
              "A hash of the Config message, excluding the hash itself, that is used for "
              "detecting conflicts.");
        // HasExtension tells an absent doc apart from one that is set.
        CHECK_FALSE(config->FindFieldByName("description")->options().HasExtension(Vrx::doc));

        const Descriptor* corlune = Vrx::CorluneClient::descriptor();
        for (const char* name : {"max_reconnect_delay_milliseconds", "auto_discover_servers",
                                 "file_list_download_interval"}) {
            CAPTURE(name);
            CHECK(corlune->FindFieldByName(name)->options().GetExtension(Vrx::scope) == "internal");
        }
        CHECK_FALSE(corlune->FindFieldByName("play_logging_upload_interval")
                        ->options()
                        .HasExtension(Vrx::scope));
    }

    SECTION("the extensions are registered by name and read through reflection") {
        // Here the extensions are found by full name in the pool and read through generic
        // reflection instead of the generated Vrx::scope and Vrx::doc identifiers.
        const FieldDescriptor* scope = pool().FindExtensionByName("Vrx.scope");
        const FieldDescriptor* doc = pool().FindExtensionByName("Vrx.doc");
        REQUIRE(scope != nullptr);
        REQUIRE(doc != nullptr);
        CHECK(scope->number() == 50001);
        CHECK(doc->number() == 50000);
        // scope extends FieldOptions, which is why it is read from a field's options record.
        CHECK(scope->containing_type() == google::protobuf::FieldOptions::descriptor());
        CHECK(scope->type() == FieldDescriptor::TYPE_STRING);
        CHECK_FALSE(scope->is_repeated());
        CHECK(scope->default_value_string().empty());

        const google::protobuf::FieldOptions& options =
            config->FindFieldByName("feature_flags")->options();
        const google::protobuf::Reflection* reflection = options.GetReflection();
        REQUIRE(reflection->HasField(options, scope));
        CHECK(reflection->GetString(options, scope) == "internal");
        // feature_flags carries a scope but no doc.
        CHECK_FALSE(reflection->HasField(options, doc));
        CHECK(field_options_text(config->FindFieldByName("feature_flags")) ==
              "[Vrx.scope]: \"internal\"\n");
    }

    SECTION("deprecated fields carry the standard option") {
        // Deprecation uses the standard deprecated option rather than either extension; each row
        // gives the value expected for one field.
        struct Row {
            const Descriptor* record;
            const char* field;
            bool deprecated;
        };
        const Row rows[] = {
            {config, "deprecated_scheduling_initial_cutoff", true},
            {config, "scheduling", false},
            {Vrx::FeatureFlags::descriptor(), "shrink_to_fit", true},
            {Vrx::FeatureFlags::descriptor(), "secure_mode", false},
            {Vrx::FeatureFlags::descriptor(), "zone_monitor", true},
            {Vrx::Dns::descriptor(), "deprecated_version_2_auto_obtain", true},
            {Vrx::Scheduling::descriptor(), "deprecated_url", true},
        };
        for (const Row& row : rows) {
            CAPTURE(row.field);
            // FindFieldByName returns nullptr for a name the record lacks, so every listed field
            // must exist in its record.
            CHECK(row.record->FindFieldByName(row.field)->options().deprecated() == row.deprecated);
        }
    }
}

TEST_CASE("required fields", "[registration]") {
    // Vrx.Config has a required version: a record with only hash set serializes partially but
    // fails to parse.
    SECTION("a platform configuration without its version does not parse") {
        Vrx::Config config;
        config.set_hash("abc");
        std::string partial;
        REQUIRE(config.SerializePartialToString(&partial));
        Vrx::Config parsed;
        CHECK_FALSE(parsed.ParseFromString(partial));

        config.set_version(3);
        // SerializeAsString expects every required field to be set, which is why set_version comes
        // first.
        REQUIRE(parsed.ParseFromString(config.SerializeAsString()));
        CHECK(parsed.version() == 3);
    }
}

TEST_CASE("wire parsing before reflection, text and JSON after", "[registration]") {
    // A record of the wire form needs no descriptor; printing it builds them.
    Ntcip::Headers headers;
    REQUIRE(headers.ParseFromString(std::string("\x08\x01", 2)));
    CHECK(headers.if_unmodified_since());
    std::string out;
    // Printing works through reflection, so it needs the descriptor that the wire parse above did
    // without.
    REQUIRE(google::protobuf::TextFormat::PrintToString(headers, &out));
    CHECK(out == "if_unmodified_since: true\n");
}
