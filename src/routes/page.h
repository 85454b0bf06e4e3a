#pragma once

#include <civetweb.h>

#include <memory>
#include <string>

// The service's HTML page frame around a heading and a body; neither is escaped, so only fixed
// texts go in.
std::shared_ptr<std::string> build_html(std::string heading, std::string body);

// The status line, then for a page its type and length; true exactly when code is 200.
bool write_response(mg_connection* conn, int code, const std::shared_ptr<std::string>& page);
// 304 bare; every other code with a page headed by its reason phrase.
bool write_response(mg_connection* conn, int code);
