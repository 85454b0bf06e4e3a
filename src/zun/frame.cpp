/*
 * Decodes the controller's reply frames and provides the hex and logging helpers around them.
 * decode_response reads one whole frame and checks the two-digit checksum after the first '/'. It
 * then reads the address, the Y or N answer, the error byte and the status from fixed positions,
 * and makes an ack, a nack or an enquiry depending on whether a ':' opens a data field. String2Hex
 * and Char2Hex turn the hex fields into numbers, and error_status::to_string names the
 * controller's error flags.
 */
#include <ostra/log.h>
#include <ostra/text.h>
#include <zun/frame.h>

#include <cctype>
#include <istream>
#include <iterator>

namespace zun {

namespace {

// Shortest possible reply, "[AY00,8F/FF]".
constexpr std::size_t min_reply_size = 12;

std::string to_lower_ascii(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Sums the first end bytes in an unsigned char, so the sum wraps modulo 256, and writes it as two
// upper-case hex digits: "[AY00,8F" sums to 511, which wraps to 255 and gives "FF".
std::string checksum_text(const std::string& s, std::size_t end) {
    unsigned char sum = 0;
    for (std::size_t i = 0; i < end; ++i)
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(s[i]));
    static const char digits[] = "0123456789ABCDEF";
    return {digits[sum >> 4], digits[sum & 0x0F]};
}

}  // namespace

reply::reply(char address, std::uint32_t error_bits, std::uint32_t status_bits,
             std::string data_text)
    : error(error_bits), status(status_bits), data(std::move(data_text)), _address(address) {}

ack::ack(char address, std::uint32_t error_bits, std::uint32_t status_bits)
    : reply(address, error_bits, status_bits, {}) {}

nack::nack(char address, std::uint32_t error_bits, std::uint32_t status_bits)
    : reply(address, error_bits, status_bits, {}) {}

enquiry::enquiry(char address, std::uint32_t error_bits, std::uint32_t status_bits,
                 std::string data_text, bool good_reply)
    : reply(address, error_bits, status_bits, std::move(data_text)), good(good_reply) {}

std::shared_ptr<reply> decode_response(const std::shared_ptr<std::istream>& in) {
    if (!in) return nullptr;
    const std::string s((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());

    // The checksum covers everything before the first '/'. A frame without one, or shorter than
    // the shortest reply, is refused before any fixed position is read.
    const auto slash = s.find('/');
    if (slash == std::string::npos || s.size() < min_reply_size) return nullptr;

    const std::string received = s.substr(slash + 1, 2);
    const std::string computed = checksum_text(s, slash);
    // Both sides are lowered, so a checksum sent as "d9" matches a computed "D9".
    if (to_lower_ascii(received) != to_lower_ascii(computed)) {
        ostra::Log(ostra::TraceLevel::Debug) << "invalid crc" << received << " != " << computed;
        return nullptr;
    }

    const char address = s[1];
    const std::uint32_t error = String2Hex(s.substr(3, 2));
    // String2Hex stops at the first non-hex character, so only the status digits count: "8F/FF]"
    // gives 0x8F, and "00:0334" in a data reply gives 0.
    const std::uint32_t status = String2Hex(s.substr(6, 7));

    // Without a ':' the reply carries no data, and the third character decides between ack and
    // nack; any other letter there is refused.
    const auto colon = s.find(':');
    if (colon == std::string::npos) {
        if (s[2] == 'Y') return std::make_shared<ack>(address, error, status);
        if (s[2] == 'N') return std::make_shared<nack>(address, error, status);
        return nullptr;
    }
    // A ':' past the last '/' leaves no data field at all: not a reply we can read.
    const auto last_slash = s.rfind('/');
    if (colon > last_slash) return nullptr;
    // The data is what lies between the ':' and the last '/': "[AY00,00:0334,0026/d9]" gives
    // "0334,0026".
    return std::make_shared<enquiry>(address, error, status,
                                     s.substr(colon + 1, last_slash - colon - 1), s[2] == 'Y');
}

std::string error_status::to_string() const {
    std::string text;
    // A memory error starts the text, and the other flags are still appended after it. Without it,
    // a text is built only if one of 0x04, 0x08, 0x20 or 0x40 is set, so 0x80 alone reads as "No
    // Errors ". Flags 0x41 give "Memory Error Power Error ".
    if (flags & 0x01)
        text = "Memory Error ";
    else if ((flags & 0x6C) == 0)
        return "No Errors ";
    if (flags & 0x04) text += "LED Warning ";
    if (flags & 0x08) text += "LED Critical Error ";
    if (flags & 0x20) text += "Temperature Error ";
    if (flags & 0x40) text += "Power Error ";
    return text;
}

std::uint32_t String2Hex(const std::string& text) {
    // Each digit shifts the value four bits left, so digits past the eighth push the oldest ones
    // out of the 32 bits.
    std::uint32_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (!Char2Hex(c, digit)) break;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool Char2Hex(char c, int& value) {
    // On a non-hex character the value is left untouched, and false tells String2Hex to stop.
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else
        return false;
    return true;
}

char to_ascii(const unsigned char& value) {
    // 0 to 9 give digits, 10 gives 'A' and 15 gives 'F'.
    return value < 10 ? static_cast<char>('0' + value) : static_cast<char>('A' + (value - 10));
}

void print_bytes(std::string label, const unsigned char* bytes, unsigned long count) {
    // Checked first so that the escaping work is skipped when Debug lines would be dropped; a null
    // bytes pointer logs only the label.
    if (!ostra::is_logging_allowed(ostra::TraceLevel::Debug)) return;
    std::string text = std::move(label);
    text += ": ";
    // Frames carry message texts and image bytes.
    if (bytes)
        text +=
            ostra::escape_control(absl::string_view(reinterpret_cast<const char*>(bytes), count));
    ostra::Log(ostra::TraceLevel::Debug) << text;
}

}  // namespace zun
