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

const DescriptorPool& pool() { return *DescriptorPool::generated_pool(); }

void count_types(const Descriptor* message, int* records, int* enums) {
    ++*records;
    *enums += message->enum_type_count();
    for (int i = 0; i < message->nested_type_count(); ++i) {
        count_types(message->nested_type(i), records, enums);
    }
}

std::string field_options_text(const FieldDescriptor* field) {
    google::protobuf::FieldOptions options;
    options.CopyFrom(field->options());
    std::string out;
    google::protobuf::TextFormat::PrintToString(options, &out);
    return out;
}

}  // namespace

TEST_CASE("each schema file is registered with its records and enums", "[registration]") {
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
        int enums = file->enum_type_count();
        for (int i = 0; i < file->message_type_count(); ++i) {
            count_types(file->message_type(i), &records, &enums);
        }
        CHECK(records == row.records);
        CHECK(enums == row.enums);

        google::protobuf::FileDescriptorProto proto;
        file->CopyTo(&proto);
        std::string serialized;
        REQUIRE(proto.SerializeToString(&serialized));
        CHECK(serialized.size() == row.descriptor_bytes);
    }
}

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

    CHECK(pool().FindMessageTypeByName("qx4100.Settings") == nullptr);
    CHECK(pool().FindFileByName("settings.proto") == nullptr);
    CHECK(qx4100::Config::descriptor() == pool().FindMessageTypeByName("qx4100.Config"));
    CHECK(Ntcip::MessageDetails_Page_Content_Span::descriptor()->full_name() ==
          "Ntcip.MessageDetails.Page.Content.Span");
}

TEST_CASE("default instances", "[registration]") {
    SECTION("a record field of a default instance is the field type's default instance") {
        const qx4100::Backup& backup = qx4100::Backup::default_instance();
        CHECK(&backup.config() == &qx4100::Config::default_instance());
        CHECK(backup.config().rev() == 0);
        CHECK(backup.config().serial_port().empty());
        CHECK(&Ntcip::Bindings::default_instance().where() ==
              &Ntcip::WhereExpression::default_instance());
    }

    SECTION("proto2 defaults are read without the fields being set") {
        const Vrx::FeatureFlags& flags = Vrx::FeatureFlags::default_instance();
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
    const Descriptor* config = Vrx::Config::descriptor();

    SECTION("internal scope and doc texts through the generated extensions") {
        const char* const internal[] = {"feature_flags", "reset_required", "trace_level",
                                        "scheduling",    "flush_required", "sync"};
        for (int i = 0; i < config->field_count(); ++i) {
            const FieldDescriptor* field = config->field(i);
            CAPTURE(field->name());
            bool expected_internal = false;
            for (const char* name : internal) expected_internal |= field->name() == name;
            CHECK((field->options().GetExtension(Vrx::scope) == "internal") == expected_internal);
        }
        CHECK(config->FindFieldByName("version")->options().GetExtension(Vrx::doc) ==
              "The version of the config data model.");
        CHECK(config->FindFieldByName("hash")->options().GetExtension(Vrx::doc) ==
              "A hash of the Config message, excluding the hash itself, that is used for "
              "detecting conflicts.");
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
        const FieldDescriptor* scope = pool().FindExtensionByName("Vrx.scope");
        const FieldDescriptor* doc = pool().FindExtensionByName("Vrx.doc");
        REQUIRE(scope != nullptr);
        REQUIRE(doc != nullptr);
        CHECK(scope->number() == 50001);
        CHECK(doc->number() == 50000);
        CHECK(scope->containing_type() == google::protobuf::FieldOptions::descriptor());
        CHECK(scope->type() == FieldDescriptor::TYPE_STRING);
        CHECK_FALSE(scope->is_repeated());
        CHECK(scope->default_value_string().empty());

        const google::protobuf::FieldOptions& options =
            config->FindFieldByName("feature_flags")->options();
        const google::protobuf::Reflection* reflection = options.GetReflection();
        REQUIRE(reflection->HasField(options, scope));
        CHECK(reflection->GetString(options, scope) == "internal");
        CHECK_FALSE(reflection->HasField(options, doc));
        CHECK(field_options_text(config->FindFieldByName("feature_flags")) ==
              "[Vrx.scope]: \"internal\"\n");
    }

    SECTION("deprecated fields carry the standard option") {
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
            CHECK(row.record->FindFieldByName(row.field)->options().deprecated() == row.deprecated);
        }
    }
}

TEST_CASE("required fields", "[registration]") {
    SECTION("a platform configuration without its version does not parse") {
        Vrx::Config config;
        config.set_hash("abc");
        std::string partial;
        REQUIRE(config.SerializePartialToString(&partial));
        Vrx::Config parsed;
        CHECK_FALSE(parsed.ParseFromString(partial));

        config.set_version(3);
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
    REQUIRE(google::protobuf::TextFormat::PrintToString(headers, &out));
    CHECK(out == "if_unmodified_since: true\n");
}
