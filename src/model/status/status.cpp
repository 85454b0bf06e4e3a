/*
 * Maps the status document's root element and its sunrise/sunset child onto C++ members through
 * field tables, with custom codecs for the product family and the hardware and silicon
 * identifiers. Loading parses a file or buffer, checks it against the optional schema held in
 * m_schema, and only then clears the lists and fills the members through BasicElement::Parse.
 * Saving builds a new document, lets Write emit the table's members followed by two children that
 * are only written, and hands the text to a file, a new array or a stream.
 */
#include "model/status/status.h"

#include <cstdio>
#include <cstring>

#include "model/xml/codec.h"

namespace VpSts {

namespace {

using xmlmodel::field;
using xmlmodel::nested;
using xmlmodel::Text;

const xmlmodel::EnumName<int> kFamilyNames[] = {{0, "ZUR-1100"}, {1, "ZUR-1200"}, {2, "ZUR-1600"},
                                                {3, "ZUR-1300"}, {4, "ZUR-1400"}, {5, "ZUR-1500"},
                                                {6, "QX-4110"},  {7, "QX-4100"}};
const auto kFamilies = xmlmodel::enum_table(kFamilyNames, "ZUR-1100");
// One past the table's last value and without a name of its own, so a family stored as 8 is
// written with the fallback name and reads back as 0.
constexpr int kUnknownFamily = 8;

struct ProductFamilyCodec {
    bool read(const char* text, int& value) const {
        if (!kFamilies.value_of(text, value)) value = kUnknownFamily;
        return true;
    }
    bool write(int value, std::string& out) const {
        out += kFamilies.name_of(value);
        return true;
    }
};

// Written "0x26" and the value in lower-case hexadecimal. The prefix is read back as written,
// so that a copy of the document keeps the value.
struct HardwareIdCodec {
    // Text that starts with the prefix is read as hexadecimal from after it; other text goes
    // through ahextoi, which needs "0x" or "#" and gives 0 otherwise. For example, "0x261f" reads
    // 0x1f.
    bool read(const char* text, std::uint32_t& value) const {
        value = static_cast<std::uint32_t>(std::strncmp(text, "0x26", 4) == 0
                                               ? xmlmodel::read_strtoul16(text + 4)
                                               : xmlmodel::ahextoi(text));
        return true;
    }
    bool write(std::uint32_t value, std::string& out) const {
        std::string hex;
        // With one digit, append_hex writes "0x" and the unpadded digits, and substr(2) drops that
        // "0x" before the prefix goes in front: 0x1f becomes "0x261f" and 0 becomes "0x260".
        xmlmodel::append_hex(hex, value, 1, false);
        out += "0x26" + hex.substr(2);
        return true;
    }
};

// Both words as sixteen hexadecimal digits, high word first; read back whole.
struct SiliconIdCodec {
    bool read(const char* text, std::array<std::uint32_t, 2>& value) const {
        // ahextoi reads all 64 bits and the high half goes to value[0], so "0x0000000100000002",
        // which is what write produces for {1, 2}, reads back as {1, 2}.
        const std::uint64_t id = xmlmodel::ahextoi(text);
        value = {static_cast<std::uint32_t>(id >> 32), static_cast<std::uint32_t>(id)};
        return true;
    }
    bool write(const std::array<std::uint32_t, 2>& value, std::string& out) const {
        xmlmodel::append_hex(out, (std::uint64_t(value[0]) << 32) | value[1], 16, false);
        return true;
    }
};

}  // namespace

// Both members are read as plain text; writing goes through the overridden Write instead of this
// table, so that "nil" becomes an empty element.
const xmlmodel::FieldTable<CSolarInfo> CSolarInfo::kFields{
    field("CalculatedSunrise", &CSolarInfo::CalculatedSunrise, Text{},
          xmlmodel::if_empty(std::string("nil"))),
    field("CalculatedSunset", &CSolarInfo::CalculatedSunset, Text{},
          xmlmodel::if_empty(std::string("nil"))),
};

// Writes the two children in table order; only a member holding exactly "nil" gets an empty
// element with xsi:nil="true", and any other text, the empty string included, is written as its
// value.
int CSolarInfo::Write(xmlNode* node) const {
    const std::pair<const char*, const std::string*> members[] = {
        {"CalculatedSunrise", &CalculatedSunrise}, {"CalculatedSunset", &CalculatedSunset}};
    for (const auto& [name, value] : members) {
        if (*value == "nil")
            WriteNilChildNode(node, name);
        else
            xmlmodel::add_text(node, name, *value);
    }
    return 0;
}

// The attribute is set on the first child with that name under parent, which is the element just
// added when no earlier child shares the name.
void CSolarInfo::WriteNilChildNode(xmlNode* parent, const std::string& name) {
    xmlmodel::add_element(parent, name.c_str());
    xmlmodel::set_attr(xmlmodel::first_child(parent, name.c_str()), "xsi:nil", "true");
}

// The scalar members (read and written through the table) in document order; "Network" to
// "SolarInfo" sit between "SerialNumber" and the two children that are written only.
const xmlmodel::FieldTable<CStatus> CStatus::kFields{
    field("SchemaVersion", &CStatus::SchemaVersion, Text{}),
    field("GUID", &CStatus::GUID, Text{}),
    field("ProductFamily", &CStatus::ProductFamily, ProductFamilyCodec{},
          xmlmodel::if_empty(kUnknownFamily)),
    field("FirmwareVersion", &CStatus::FirmwareVersion, Text{}),
    field("DisplayFirmwareVersion", &CStatus::DisplayFirmwareVersion, Text{}),
    field("Uptime", &CStatus::Uptime, Text{}),
    field("TimeOfDay", &CStatus::TimeOfDay, Text{}),
    field("DSTActive", &CStatus::DSTActive, kTruePrefix, xmlmodel::if_empty(false)),
    field("TotalSystemMemoryKB", &CStatus::TotalSystemMemoryKB, xmlmodel::DecimalUL{}),
    field("FreeSystemMemoryKB", &CStatus::FreeSystemMemoryKB, xmlmodel::DecimalUL{}),
    field("TotalSystemStorageKB", &CStatus::TotalSystemStorageKB, xmlmodel::DecimalUL{}),
    field("FreeSystemStorageKB", &CStatus::FreeSystemStorageKB, xmlmodel::DecimalUL{}),
    field("ResetRequired", &CStatus::ResetRequired, kTrueOr1),
    field("ConfigurationTimestamp", &CStatus::ConfigurationTimestamp, Text{}),
    field("HardwareID", &CStatus::HardwareID, HardwareIdCodec{}),
    field("SiliconID", &CStatus::SiliconID, SiliconIdCodec{}),
    field("SerialNumber", &CStatus::SerialNumber, xmlmodel::Decimal{}),
    nested("Network", &CStatus::Network),
    nested("DCIO", &CStatus::DCIO),
    nested("Sensors", &CStatus::Sensors),
    nested("Compositors", &CStatus::Compositors),
    nested("Inputs", &CStatus::Inputs),
    nested("Outputs", &CStatus::Outputs),
    nested("SolarInfo", &CStatus::SolarInfo),
};

CStatus::CStatus() = default;
CStatus::~CStatus() = default;

int CStatus::Parse(xmlNode* node) {
    // The compositors merge across reads; the DCIO devices clear themselves when read.
    Sensors.Clear();
    Network.NetworkDevices.Clear();
    Network.DNS.Addresses.Clear();
    Outputs.Clear();
    Inputs.Clear();
    return BasicElement::Parse(node);
}

int CStatus::Write(xmlNode* node) const {
    // The base writes the table's members in table order, and the two extra children follow them;
    // neither is in the table, so ErrorFlags is written but never read back, and
    // DiagnosticsServiceVersion is always "1.0".
    BasicElement::Write(node);
    xmlmodel::add_text(node, "DiagnosticsServiceVersion", "1.0");
    xmlmodel::add_text(node, "ErrorFlags", ErrorFlags);
    return 0;
}

int CStatus::LoadParsed(xmlmodel::Parsed parsed) {
    // The checks run in order: parse result, then schema, then Parse, so a malformed document or
    // one the schema rejects returns -1 before any member is touched.
    if (parsed.result != xmlmodel::ParseResult::ok) return -1;
    if (Validate(parsed.doc.get()) != 0) return -1;
    return Parse(parsed.root) < 0 ? -1 : 0;
}

int CStatus::Load(const char* path) {
    if (!path) return -1;
    return LoadParsed(xmlmodel::parse_file(path));
}

int CStatus::Load(const char* data, unsigned length) {
    if (!data) return -1;
    return LoadParsed(xmlmodel::parse_memory(data, length));
}

int CStatus::Load(const std::vector<char>& data) {
    // An empty vector is refused before parsing, whereas Load(data, length) passes a zero length
    // on to the parser.
    return data.empty() ? -1 : LoadParsed(xmlmodel::parse_memory(data.data(), data.size()));
}

std::string CStatus::DocumentText() const {
    xmlmodel::DocPtr doc = xmlmodel::new_document("State", "Status");
    Write(xmlmodel::root_of(doc.get()));
    return xmlmodel::dump(doc.get());
}

int CStatus::Save(const char* path) const {
    if (!path) return -1;
    xmlmodel::DocPtr doc = xmlmodel::new_document("State", "Status");
    Write(xmlmodel::root_of(doc.get()));
    return static_cast<int>(xmlmodel::save_file(doc.get(), path));
}

int CStatus::Save(char** data, unsigned* length) const {
    if (!data || !length) return -1;
    const std::string text = DocumentText();
    if (text.empty()) return -1;
    // Exactly text.size() bytes are copied, with no terminating zero; the array then belongs to
    // the caller through *data.
    char* array = new char[text.size()];
    std::memcpy(array, text.data(), text.size());
    *data = array;
    *length = static_cast<unsigned>(text.size());
    return static_cast<int>(text.size());
}

int CStatus::Save(std::stringstream* stream) const {
    if (!stream || !stream->good()) return -1;
    const std::string text = DocumentText();
    stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<int>(text.size());
}

int CStatus::UpdateSchema(const char* location) {
    // Delegates to Schema::replace, which works on m_schema in place, and returns its result as
    // is.
    return xmlmodel::Schema::replace(m_schema, location);
}

void CStatus::ClearSchema() { m_schema.reset(); }

// 0 when no schema is loaded or the schema accepts doc, -1 otherwise.
int CStatus::Validate(xmlDoc* doc) const { return !m_schema || m_schema->validates(doc) ? 0 : -1; }

}  // namespace VpSts
