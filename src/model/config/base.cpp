/*
 * Implements the load, save and schema steps shared by configuration objects on top of the
 * xmlmodel helpers. Saving builds a fresh document whose root is named by GetNodeName and fills it
 * through the derived Write. The document is then written to a file or dumped to text. Loading
 * parses a file or buffer and checks it against the optional schema. It then hands the root
 * element to the derived Parse, with different integer codes for the file and memory paths.
 */
#include "model/config/base.h"

#include <cstdio>
#include <cstring>

#include "model/xml/codec.h"

namespace VpCfg {

CBaseConfig::~CBaseConfig() = default;

namespace {

xmlmodel::DocPtr build(const CBaseConfig& object, const char* prefix) {
    xmlmodel::DocPtr doc = xmlmodel::new_document(object.GetNodeName(), prefix);
    object.Write(xmlmodel::root_of(doc.get()));
    return doc;
}

}  // namespace

int CBaseConfig::Save(const char* path) const {
    if (!path) return -1;
    // The file form passes "Config" as the prefix, while both memory forms pass the node name.
    xmlmodel::DocPtr doc = build(*this, "Config");
    return static_cast<int>(xmlmodel::save_file(doc.get(), path));
}

int CBaseConfig::Save(char** data, unsigned* length) const {
    if (!data || !length) return -1;
    xmlmodel::DocPtr doc = build(*this, GetNodeName());
    const xmlmodel::Dumped dumped(doc.get());
    const std::string_view text = dumped.text();
    // An empty dump allocates nothing and leaves *data and *length untouched.
    if (text.empty()) return 0;
    // The array holds the text without a terminating NUL, so callers must rely on *length.
    char* array = new char[text.size()];
    std::memcpy(array, text.data(), text.size());
    *data = array;
    *length = static_cast<unsigned>(text.size());
    return static_cast<int>(text.size());
}

int CBaseConfig::Load(const char* path) {
    xmlmodel::Parsed parsed = xmlmodel::parse_file(path);
    // A missing root gives -5; every other parse failure, like a failing Parse below, gives -3.
    switch (parsed.result) {
        case xmlmodel::ParseResult::ok:
            break;
        case xmlmodel::ParseResult::no_root:
            return -5;
        default:
            return -3;
    }
    if (Validate(parsed.doc.get()) != 0) return -4;
    return Parse(parsed.root) < 0 ? -3 : 0;
}

int CBaseConfig::Load(const char* data, unsigned length) {
    xmlmodel::Parsed parsed = xmlmodel::parse_memory(data, length);
    if (parsed.result != xmlmodel::ParseResult::ok) return -1;
    if (Validate(parsed.doc.get()) != 0) return -2;
    return Parse(parsed.root) < 0 ? -1 : 0;
}

int CBaseConfig::SerializeToString(std::string& text) const {
    // The text Save to memory produces, without its intermediate array.
    xmlmodel::DocPtr doc = build(*this, GetNodeName());
    const xmlmodel::Dumped dumped(doc.get());
    if (dumped.text().empty()) return 0;
    text.assign(dumped.text());
    return 1;
}

int CBaseConfig::UpdateSchema(const char* location) {
    return xmlmodel::Schema::replace(m_schema, location);
}

void CBaseConfig::ClearSchema() { m_schema.reset(); }

int CBaseConfig::Validate(xmlDoc* doc) const {
    // With no schema loaded, every document passes.
    return m_schema && !m_schema->validates(doc) ? -1 : 0;
}

const char* CBaseConfig::GetElementValue(const xmlNode* node) { return xmlmodel::value_text(node); }

const char* CBaseConfig::GetElementValue(const xmlNode* node, const char* name) {
    return xmlmodel::child_text(node, name);
}

std::uint32_t CBaseConfig::GetNumberAttr(const xmlNode* node) {
    return xmlmodel::number_attr(node);
}

unsigned long CBaseConfig::ahextoi(const char* text) {
    // A null text yields 0 without reaching the converter.
    return text ? static_cast<unsigned long>(xmlmodel::ahextoi(text)) : 0;
}

long CBaseConfig::DurationtoMS(const char* text) {
    return text ? static_cast<long>(xmlmodel::duration_to_ms(text)) : 0;
}

int CBaseConfig::MStoDuration(unsigned long ms, char* buffer, unsigned length) {
    if (!buffer || length < 50) return -1;
    const std::string text = xmlmodel::ms_to_duration(ms);
    // The copy includes the terminating NUL of the duration text.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

std::string xmlElementValue(const xmlNode* node) {
    const char* text = xmlmodel::value_text(node);
    return text ? text : "";
}

int CListItem::Parse(xmlNode* node) {
    unmatched = false;
    number = static_cast<std::int32_t>(GetNumberAttr(node));
    return 0;
}

int CListItem::Write(xmlNode* node) const {
    xmlmodel::set_list_item(node, number, GetTypeName());
    return 0;
}

// The only field of an address is the element's own text, read into Address.
const xmlmodel::FieldTable<CAddress> CAddress::kFields{
    xmlmodel::own_text(&CAddress::Address, xmlmodel::Text{}),
};

}  // namespace VpCfg
