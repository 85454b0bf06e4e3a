/*
 * Turns a request body into a record, picking the parser from the Content-Type. It handles
 * protobuf wire form, text format with its error messages discarded, or JSON with unknown fields
 * skipped. Every failure gives a null pointer.
 */
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <routes/http.h>
#include <routes/proto_as.h>
#include <service.pb.h>

#include <iterator>

namespace {

// A body that is not text format is the client's mistake, not a line for the log.
class silent_errors : public google::protobuf::io::ErrorCollector {
public:
    void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

}  // namespace

template <class T>
std::shared_ptr<T> proto_as(const std::string& content_type,
                            const std::shared_ptr<std::istream>& body) {
    if (!body) return nullptr;
    // The whole stream is read into memory first, since each parser here takes a string.
    const std::string text(std::istreambuf_iterator<char>(*body), {});
    auto record = std::make_shared<T>();
    if (media_type_is(content_type, "application/x-protobuf")) {
        if (record->ParseFromString(text)) return record;
    } else if (media_type_is(content_type, "text/plain")) {
        google::protobuf::TextFormat::Parser parser;
        silent_errors errors;
        parser.RecordErrorsTo(&errors);
        if (parser.ParseFromString(text, record.get())) return record;
    } else if (media_type_is(content_type, "application/json")) {
        google::protobuf::util::JsonParseOptions options;
        // Unknown fields are skipped so a body with extra keys still parses.
        options.ignore_unknown_fields = true;
        if (google::protobuf::util::JsonStringToMessage(text, record.get(), options).ok())
            return record;
    }
    return nullptr;
}

// The template is defined in this file, so only these two record types are available to other
// files; any other T fails at link time.
template std::shared_ptr<qx4100::Config> proto_as<qx4100::Config>(
    const std::string&, const std::shared_ptr<std::istream>&);
template std::shared_ptr<qx4100::Backup> proto_as<qx4100::Backup>(
    const std::string&, const std::shared_ptr<std::istream>&);
