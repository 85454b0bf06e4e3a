/*
 * Loads and saves the root "Config" document. Each Load parses into a temporary built with the
 * same serial-number path and merges it in only on success. Parse rejects any root not named
 * "Config" and applies the field table. If the resulting computer name is "zurDefault", it is
 * replaced by "kel" plus the serial-number file's text. SaveResources writes parts of the
 * configuration to numbered files under a folder, and LoadResources reads them back by position.
 * TestPatternList reads two lists of pattern names.
 */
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

// Longer serial-number files are cut to this many bytes.
constexpr std::size_t kSerialNumberBytes = 50;

// At most 50 bytes of a regular file, up to the first zero byte; empty when unreadable.
std::string read_serial_number(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; fstat then refuses anything that
    // is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[kSerialNumberBytes];
    std::size_t got = 0;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < sizeof buffer) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            // A read interrupted by a signal is retried; an error or end of file ends the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    // strnlen stops at the first zero byte or at `got`, so unread buffer bytes are never used. A
    // 50-byte file without a zero byte yields all 50 bytes.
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
    nested("Network", &CConfig::Network),
    nested("DCIO", &CConfig::DCIO),
    nested("Sensors", &CConfig::Sensors),
    nested("Clients", &CConfig::Clients),
    nested("Services", &CConfig::Services),
    nested("Compositors", &CConfig::Compositors),
    nested("Channels", &CConfig::Channels),
    nested("Inputs", &CConfig::Inputs),
    nested("Outputs", &CConfig::Outputs),
    nested("FanTripBrightness", &CConfig::FanTripBrightness),
};

CConfig::CConfig(std::string serial_number_path)
    : m_serialNumberPath(std::move(serial_number_path)) {
    GPS.Location = "Unknown";
}

template <class... Source>
int CConfig::load_merged(Source... source) {
    // Passing the same path lets the temporary's own Parse apply the serial number.
    CConfig temporary(m_serialNumberPath);
    const int code = temporary.CBaseConfig::Load(source...);
    // Only a zero code merges. Any other code leaves this object exactly as it was.
    if (code == 0) *this += temporary;
    return code;
}

int CConfig::Load(const char* path) { return load_merged(path); }
int CConfig::Load(const char* data, unsigned length) { return load_merged(data, length); }
int CConfig::Load(const std::vector<char>& data) {
    // A length beyond unsigned would wrap to a short prefix of the text.
    if (data.size() > xmlmodel::kMaxDocumentBytes) return -1;
    return load_merged(data.data(), static_cast<unsigned>(data.size()));
}

int CConfig::Parse(xmlNode* node) {
    // A document of another kind must not reset the configuration to its defaults.
    if (!xmlmodel::is_named(node, "Config")) return -1;
    // Applies the field table before the computer-name check, so the check sees the parsed values.
    Element<CConfig>::Parse(node);
    // The last "ComputerName" with text decides, as when the children are applied in order.
    const char* name = nullptr;
    for (const xmlNode* child : xmlmodel::elements(node, "ComputerName"))
        if (const char* text = xmlmodel::value_text(child)) name = text;
    // Only the exact text "zurDefault" triggers the replacement.
    if (name && std::strcmp(name, "zurDefault") == 0) apply_serial_number();
    return 0;
}

void CConfig::apply_serial_number() {
    std::string candidate = "kel" + read_serial_number(m_serialNumberPath);
    // Strips trailing whitespace from the file text. Because "kel" is never whitespace, `end` is
    // always found, and "1234\n" yields "kel1234".
    const std::size_t end = candidate.find_last_not_of(" \t\r\n");
    candidate.erase(end + 1);
    // An unchanged name sets no change bit.
    if (candidate == ComputerName) return;
    ComputerName = candidate;
    // Only the ComputerName bit is set, so change reports show just that field.
    m_changeFlag |= kComputerNameBit;
}

namespace {

// The mkdir result is ignored, so an existing folder is fine.
void make_folder(const std::string& path) { ::mkdir(path.c_str(), 0775); }

}  // namespace

int CConfig::SaveResources(const char* folder) const {
    if (!folder) return -1;
    const std::string root = folder;
    make_folder(root);
    // Neither this Save nor any per-part Save below reports its result.
    Save((root + "/configuration").c_str());
    make_folder(root + "/output");
    for (std::size_t i = 0; i < Outputs.size(); ++i) {
        // Only CQuessar6Output items have dimming and redundancy. Other outputs are skipped but
        // keep their index, so folder numbers follow the position in Outputs.
        const auto* output = dynamic_cast<const CQuessar6Output*>(Outputs[i]);
        if (!output) continue;
        const std::string dir = root + "/output/" + std::to_string(i);
        make_folder(dir);
        output->Dimming.Save((dir + "/dimming").c_str());
        output->Redundancy.Save((dir + "/redundancy").c_str());
    }
    make_folder(root + "/input");
    for (std::size_t i = 0; i < Inputs.size(); ++i) {
        const std::string dir = root + "/input/" + std::to_string(i);
        make_folder(dir);
        Inputs[i]->ProcAmp.Save((dir + "/procamp").c_str());
        Inputs[i]->TestPatterns.Save((dir + "/testpatterns").c_str());
    }
    make_folder(root + "/compositor");
    for (std::size_t i = 0; i < Compositors.size(); ++i)
        Compositors[i]->Save((root + "/compositor/" + std::to_string(i)).c_str());
    make_folder(root + "/network");
    make_folder(root + "/network/networkdevice");
    for (std::size_t i = 0; i < Network.NetworkDevices.size(); ++i)
        Network.NetworkDevices[i]->Save(
            (root + "/network/networkdevice/" + std::to_string(i)).c_str());
    make_folder(root + "/channel");
    for (std::size_t i = 0; i < Channels.size(); ++i)
        Channels[i]->Save((root + "/channel/" + std::to_string(i)).c_str());
    return 0;
}

int CConfig::LoadResources(const char* folder) {
    if (!folder) return -9;
    const std::string root = folder;
    // The whole document is read straight onto this object, the parts merged into theirs.
    const int code = CBaseConfig::Load((root + "/configuration").c_str());
    // The part loops below run over the list sizes that this first load leaves. Parts are
    // therefore matched to items already present, and a folder with no matching item is ignored.
    if (code < 0) return code;
    for (std::size_t i = 0; i < Outputs.size(); ++i) {
        auto* output = dynamic_cast<CQuessar6Output*>(Outputs[i]);
        if (!output) continue;
        const std::string dir = root + "/output/" + std::to_string(i);
        // Results of the part loads are not checked.
        output->Dimming.CBaseConfig::Load((dir + "/dimming").c_str());
        output->Redundancy.CBaseConfig::Load((dir + "/redundancy").c_str());
    }
    for (std::size_t i = 0; i < Compositors.size(); ++i)
        Compositors[i]->Load((root + "/compositor/" + std::to_string(i)).c_str());
    for (std::size_t i = 0; i < Inputs.size(); ++i) {
        const std::string dir = root + "/input/" + std::to_string(i);
        Inputs[i]->ProcAmp.Load((dir + "/procamp").c_str());
        Inputs[i]->TestPatterns.Load((dir + "/testpatterns").c_str());
    }
    for (std::size_t i = 0; i < Network.NetworkDevices.size(); ++i)
        Network.NetworkDevices[i]->Load(
            (root + "/network/networkdevice/" + std::to_string(i)).c_str());
    for (std::size_t i = 0; i < Channels.size(); ++i)
        Channels[i]->Load((root + "/channel/" + std::to_string(i)).c_str());
    return 0;
}

int TestPatternList::Load(const std::vector<char>& data) {
    // Same size guard as CConfig::Load, so the cast to unsigned cannot wrap.
    if (data.size() > xmlmodel::kMaxDocumentBytes) return -1;
    return Load(data.data(), static_cast<unsigned>(data.size()));
}

int TestPatternList::Load(const char* data, unsigned length) {
    xmlmodel::Parsed parsed = xmlmodel::parse_memory(data, length);
    if (parsed.result != xmlmodel::ParseResult::ok) return -1;
    return Parse(parsed.root);
}

int TestPatternList::Parse(xmlNode* node) {
    for (xmlNode* child : xmlmodel::elements(node)) {
        // Both sections may appear. A later section of the same name replaces the earlier one,
        // because ParsePatterns clears first.
        if (xmlmodel::is_named(child, "PlayerGenerated")) ParsePatterns(child, ZurPatterns);
        if (xmlmodel::is_named(child, "DisplayInterface")) ParsePatterns(child, DiPatterns);
    }
    return 0;
}

void TestPatternList::ParsePatterns(xmlNode* node, std::vector<std::string>& names) {
    // Cleared even when no "Name" child has text, so an empty section empties the list.
    names.clear();
    for (xmlNode* child : xmlmodel::elements(node, "Name"))
        if (const char* text = GetElementValue(child)) names.emplace_back(text);
}

const char* TestPatternList::GetElementValue(xmlNode* node) { return xmlmodel::value_text(node); }

}  // namespace VpCfg
