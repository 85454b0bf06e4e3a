#pragma once

#include <ostream>
#include <string>

#include "model/config/base.h"

// Documents of a single element kept in a string stream, for the few classes whose Part asks
// for it (gamma, colour correction, the client list).
namespace VpCfg {

// -1 for a stream in a failed state; else the byte count of the document appended to it.
inline int SaveToStream(const CBaseConfig& object, std::ostream& out) {
    if (!out.good()) return -1;
    xmlmodel::DocPtr doc = xmlmodel::new_document(object.GetNodeName(), "Config");
    object.Write(xmlmodel::root_of(doc.get()));
    const std::string text = xmlmodel::dump(doc.get());
    out << text;
    return static_cast<int>(text.size());
}

// Parse of the root element, whatever its name, straight onto the object; -1 (nothing
// changed) for text that is not a document.
inline int LoadInto(CBaseConfig& object, const char* data, int length) {
    if (!data || length <= 0) return -1;
    xmlmodel::Parsed parsed = xmlmodel::parse_memory(data, static_cast<std::size_t>(length));
    if (parsed.result != xmlmodel::ParseResult::ok) return -1;
    return object.Parse(parsed.root);
}

}  // namespace VpCfg
