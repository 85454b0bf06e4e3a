#pragma once

#include <civetweb.h>
#include <google/protobuf/message.h>
#include <ostra/uri.h>
#include <routes/request.h>

#include <memory>
#include <string>

// One request's headers and path, and the writers of record replies. Lives only while the route
// handler runs: the connection then belongs to the server again.
class IHttpContext {
public:
    virtual ~IHttpContext() = default;
    virtual std::shared_ptr<const ostra::Uri> uri() const = 0;
    virtual std::shared_ptr<Dictionary> hdrs() const = 0;
    // Each writes the record with its entity tag and returns true after a complete 200; a
    // matching If-None-Match gets a bare 304, a record that cannot be written a 500, and both
    // give false, as does a reply the connection did not take whole.
    virtual bool write_text_reply(
        const std::shared_ptr<const google::protobuf::Message>& record) = 0;
    virtual bool write_json_reply(
        const std::shared_ptr<const google::protobuf::Message>& record) = 0;
    // name: the attachment's file name without ".pb.bin".
    virtual bool write_proto_reply(const std::shared_ptr<const google::protobuf::Message>& record,
                                   std::string name) = 0;
};

class HttpContext : public IHttpContext {
public:
    explicit HttpContext(mg_connection* conn) : _conn(conn) {}

    std::shared_ptr<const ostra::Uri> uri() const override { return _uri; }
    std::shared_ptr<Dictionary> hdrs() const override { return _hdrs; }
    bool write_text_reply(const std::shared_ptr<const google::protobuf::Message>& record) override;
    bool write_json_reply(const std::shared_ptr<const google::protobuf::Message>& record) override;
    bool write_proto_reply(const std::shared_ptr<const google::protobuf::Message>& record,
                           std::string name) override;

private:
    friend std::shared_ptr<IHttpContext> buildHttpContext(mg_connection* conn);

    enum class form { text, json, binary };
    bool write_record(const std::shared_ptr<const google::protobuf::Message>& record, form kind,
                      const std::string& name);

    mg_connection* _conn;
    std::shared_ptr<Dictionary> _hdrs;
    std::shared_ptr<const ostra::Uri> _uri;
};

std::shared_ptr<IHttpContext> buildHttpContext(mg_connection* conn);

// The entity tag: Base64 of the MD5 digest of the record's binary form, or of the text.
std::string calc_hash(const std::shared_ptr<const google::protobuf::Message>& record);
std::string calc_hash(const google::protobuf::Message& record);
std::string calc_hash(const std::string& text);

// The record as compact JSON, as write_json_reply sends it; empty when it cannot be converted.
std::string writeJsonObject(const std::shared_ptr<const google::protobuf::Message>& record);
