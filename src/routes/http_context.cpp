#include <google/protobuf/util/json_util.h>
#include <ostra/hash.h>
#include <routes/http.h>
#include <routes/http_context.h>
#include <routes/page.h>

#include <map>
#include <mutex>
#include <utility>

std::shared_ptr<IHttpContext> buildHttpContext(mg_connection* conn) {
    auto context = std::make_shared<HttpContext>(conn);
    const mg_request_info* info = mg_get_request_info(conn);
    if (!info) return context;
    context->_hdrs = get_headers(info);
    context->_uri = ostra::make_uri(info->local_uri);
    return context;
}

namespace {

// The record's binary form, in a zero-filled buffer of its announced size.
std::string wire_form(const google::protobuf::Message& record) {
    std::string bytes(record.ByteSizeLong(), '\0');
    record.SerializeToArray(&bytes[0], static_cast<int>(bytes.size()));
    return bytes;
}

// The last JSON text of each record type, with the binary form it was made from. The settings
// are read far more often than they change, and the conversion costs more than the rest of a
// reply.
class json_memo {
public:
    bool find(const std::string& type, const std::string& wire, std::string* json) {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _last.find(type);
        if (it == _last.end() || it->second.first != wire) return false;
        *json = it->second.second;
        return true;
    }
    void keep(const std::string& type, const std::string& wire, const std::string& json) {
        std::lock_guard<std::mutex> lock(_mutex);
        _last[type] = {wire, json};
    }

private:
    std::mutex _mutex;
    std::map<std::string, std::pair<std::string, std::string>> _last;
};

json_memo& memo() {
    static json_memo instance;
    return instance;
}

}  // namespace

std::string calc_hash(const std::shared_ptr<const google::protobuf::Message>& record) {
    if (!record) return std::string();
    return calc_hash(*record);
}

std::string calc_hash(const google::protobuf::Message& record) {
    return ostra::md5_hash_string(wire_form(record));
}

std::string calc_hash(const std::string& text) { return ostra::md5_hash_string(text); }

namespace {

bool to_json(const google::protobuf::Message& record, std::string* json) {
    return google::protobuf::util::MessageToJsonString(record, json,
                                                       google::protobuf::util::JsonPrintOptions())
        .ok();
}

}  // namespace

std::string writeJsonObject(const std::shared_ptr<const google::protobuf::Message>& record) {
    std::string json;
    if (!record || !to_json(*record, &json)) return std::string();
    return json;
}

bool HttpContext::write_text_reply(const std::shared_ptr<const google::protobuf::Message>& record) {
    return write_record(record, form::text, std::string());
}

bool HttpContext::write_json_reply(const std::shared_ptr<const google::protobuf::Message>& record) {
    return write_record(record, form::json, std::string());
}

bool HttpContext::write_proto_reply(const std::shared_ptr<const google::protobuf::Message>& record,
                                    std::string name) {
    return write_record(record, form::binary, name);
}

bool HttpContext::write_record(const std::shared_ptr<const google::protobuf::Message>& record,
                               form kind, const std::string& name) {
    if (!record) return write_response(_conn, 500);
    // The tag is taken over exactly the bytes of the binary reply.
    const std::string wire = wire_form(*record);
    const std::string tag = ostra::md5_hash_string(wire);
    const header_lines tag_lines = {{"ETag", tag}, {"Cache-Control", "no-store"}};
    if (_hdrs && etag_matches(get_header(*_hdrs, "If-None-Match"), tag, tag_compare::weak)) {
        write_reply(_conn, 304, {}, absl::string_view(), tag_lines);
        return false;
    }
    std::string body;
    header_lines head;
    switch (kind) {
        case form::binary:
            // A record that cannot be serialised (a missing required field) has no binary form.
            if (!record->IsInitialized()) return write_response(_conn, 500);
            body = wire;
            head = {{"Content-Type", "application/x-protobuf"},
                    {"Content-Disposition", "attachment; filename=\"" + name + ".pb.bin\""}};
            break;
        case form::json:
            if (!memo().find(record->GetTypeName(), wire, &body)) {
                if (!to_json(*record, &body)) return write_response(_conn, 500);
                memo().keep(record->GetTypeName(), wire, body);
            }
            head = {{"Content-Type", "application/json; charset=utf-8"}};
            break;
        case form::text:
            body = record->DebugString();
            head = {{"Content-Type", "text/plain"}};
            break;
    }
    // After a short write the connection is garbled already: nothing more goes out.
    return write_reply(_conn, 200, head, body, tag_lines);
}
