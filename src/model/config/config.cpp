#include "model/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VpCfg {
namespace {

using xmlmodel::bit;
using xmlmodel::field;
using xmlmodel::nested;
using xmlmodel::Text;

constexpr std::size_t kSerialNumberBytes = 50;

// At most 50 bytes of a regular file, up to the first zero byte; empty when unreadable.
std::string read_serial_number(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[kSerialNumberBytes];
    std::size_t got = 0;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < sizeof buffer) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return std::string(buffer, ::strnlen(buffer, got));
}

}  // namespace

const xmlmodel::FieldTable<CConfig> CConfig::kFields{
    field("SchemaVersion", &CConfig::SchemaVersion, Text{}, bit(kSchemaVersionBit)),
    field("Description", &CConfig::Description, Text{}, bit(kDescriptionBit)),
    field("TimeZone", &CConfig::TimeZone, Text{}, bit(kTimeZoneBit)),
    field("ComputerName", &CConfig::ComputerName, Text{}, bit(kComputerNameBit)),
    nested("GPS", &CConfig::GPS),
    nested("FanTripCelsius", &CConfig::FanTripCelsius),
    nested("DCIO", &CConfig::DCIO),
    nested("Sensors", &CConfig::Sensors),
    nested("FanTripBrightness", &CConfig::FanTripBrightness),
};

CConfig::CConfig(std::string serial_number_path)
    : m_serialNumberPath(std::move(serial_number_path)) {
    GPS.Location = "Unknown";
}

template <class... Source>
int CConfig::load_merged(Source... source) {
    CConfig temporary(m_serialNumberPath);
    const int code = temporary.CBaseConfig::Load(source...);
    if (code == 0) *this += temporary;
    return code;
}

int CConfig::Load(const char* path) { return load_merged(path); }
int CConfig::Load(const char* data, unsigned length) { return load_merged(data, length); }
int CConfig::Load(const std::vector<char>& data) {
    return load_merged(data.data(), static_cast<unsigned>(data.size()));
}

int CConfig::Parse(xmlNode* node) {
    // A document of another kind must not reset the configuration to its defaults.
    if (!xmlmodel::is_named(node, "Config")) return -1;
    Element<CConfig>::Parse(node);
    // The last "ComputerName" with text decides, as when the children are applied in order.
    const char* name = nullptr;
    for (const xmlNode* child : xmlmodel::elements(node, "ComputerName"))
        if (const char* text = xmlmodel::value_text(child)) name = text;
    if (name && std::strcmp(name, "zurDefault") == 0) apply_serial_number();
    return 0;
}

void CConfig::apply_serial_number() {
    std::string candidate = "kel" + read_serial_number(m_serialNumberPath);
    const std::size_t end = candidate.find_last_not_of(" \t\r\n");
    candidate.erase(end + 1);
    if (candidate == ComputerName) return;
    ComputerName = candidate;
    m_changeFlag |= kComputerNameBit;
}

int TestPatternList::Load(const std::vector<char>& data) {
    return Load(data.data(), static_cast<unsigned>(data.size()));
}

int TestPatternList::Load(const char* data, unsigned length) {
    xmlmodel::Parsed parsed = xmlmodel::parse_memory(data, length);
    if (parsed.result != xmlmodel::ParseResult::ok) return -1;
    return Parse(parsed.root);
}

int TestPatternList::Parse(xmlNode* node) {
    for (xmlNode* child : xmlmodel::elements(node)) {
        if (xmlmodel::is_named(child, "PlayerGenerated")) ParsePatterns(child, ZurPatterns);
        if (xmlmodel::is_named(child, "DisplayInterface")) ParsePatterns(child, DiPatterns);
    }
    return 0;
}

void TestPatternList::ParsePatterns(xmlNode* node, std::vector<std::string>& names) {
    names.clear();
    for (xmlNode* child : xmlmodel::elements(node, "Name"))
        if (const char* text = GetElementValue(child)) names.emplace_back(text);
}

const char* TestPatternList::GetElementValue(xmlNode* node) { return xmlmodel::value_text(node); }

}  // namespace VpCfg
