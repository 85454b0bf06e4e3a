// Settings records from any bytes: the request-body parser for the settings and the backup record
// in every form (wire, text, JSON with and without a charset), the form picked by the first byte,
// then the checks a PUT makes before storing; and the text import of the command line (the whole
// stream read, then the text-format parser). What the settings store would write reads back to
// the same record; a record whose wire form would not read back is never written.
#include <core/proto_file.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <routes/config_route.h>
#include <routes/proto_as.h>
#include <service.pb.h>
#include <service/utility.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_check.h"

namespace {

// The parser's complaints would flood the fuzzer's output.
struct Quiet : google::protobuf::io::ErrorCollector {
    void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
    void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

template <class T>
void round_trip(const T& record) {
    std::string bytes;
    if (!serialize_checked(record, bytes)) return;
    T back;
    FUZZ_CHECK(back.ParseFromString(bytes));
    std::string again;
    FUZZ_CHECK(back.SerializeToString(&again));
    FUZZ_CHECK(again == bytes);
}

template <class T>
std::shared_ptr<T> parsed(const std::string& text, const char* content_type) {
    return proto_as<T>(content_type, std::make_shared<std::istringstream>(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    static const char* const types[] = {"application/x-protobuf", "text/plain", "application/json",
                                        "application/json; charset=utf-8"};
    const char* type = types[data[0] % 4];

    if (const auto config = parsed<qx4100::Config>(text, type)) {
        // A PUT stores only a record within the serial-link limits; an empty uuid keeps the
        // stored one.
        if (settings_within_limits(*config)) round_trip(*config);
    }
    if (const auto backup = parsed<qx4100::Backup>(text, type)) {
        round_trip(*backup);
        if (backup->has_config()) (void)settings_within_limits(backup->config());
    }

    // The import reads the whole stream, a blank text refused before parsing.
    std::istringstream in(text);
    const std::string read = ReadEntireStream(in, false);
    qx4100::Config record;
    Quiet quiet;
    google::protobuf::TextFormat::Parser parser;
    parser.RecordErrorsTo(&quiet);
    if (parser.ParseFromString(read, &record)) {
        round_trip(record);
        // What export prints imports to the same record.
        std::string printed;
        FUZZ_CHECK(google::protobuf::TextFormat::PrintToString(record, &printed));
        qx4100::Config back;
        FUZZ_CHECK(google::protobuf::TextFormat::ParseFromString(printed, &back));
        FUZZ_CHECK(back.SerializeAsString() == record.SerializeAsString());
    }
    return 0;
}
