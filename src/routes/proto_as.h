#pragma once

#include <istream>
#include <memory>
#include <string>

// A request body parsed into a record by its Content-Type: "application/x-protobuf" wire form,
// "text/plain" text format or "application/json" (unknown fields ignored), media types compared
// as media_type_is does. Empty pointer for anything else or a body that does not parse.
// Instances: qx4100::Config, qx4100::Backup.
template <class T>
std::shared_ptr<T> proto_as(const std::string& content_type,
                            const std::shared_ptr<std::istream>& body);
