#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace zun {

// A decoded controller reply. Made only by decode_response and never changed afterwards.
class reply {
public:
    virtual ~reply() = default;
    virtual bool is_good() const = 0;

    char address() const { return _address; }
    // Bit 0x01 is not an error.
    bool has_error() const { return (error & 0xFE) != 0; }
    bool has_parameter_error() const { return (error & 0x02) != 0; }
    bool has_unrecognized_cmd_error() const { return (error & 0x04) != 0; }
    bool has_syntax_error() const { return (error & 0x08) != 0; }
    bool has_length_error() const { return (error & 0x10) != 0; }
    bool has_checksum_error() const { return (error & 0x20) != 0; }
    bool has_overflow_error() const { return (error & 0x40) != 0; }
    bool has_timeout_error() const { return (error & 0x80) != 0; }
    bool potential_hardware_error() const { return (status & 0x80) != 0; }

    const std::uint32_t error;
    const std::uint32_t status;
    // The data text of an enquiry; empty for ack and nack.
    const std::string data;

protected:
    reply(char address, std::uint32_t error_bits, std::uint32_t status_bits, std::string data_text);

private:
    char _address;
};

// Positive reply without data.
class ack : public reply {
public:
    ack(char address, std::uint32_t error_bits, std::uint32_t status_bits);
    bool is_good() const override { return true; }
};

// Negative reply without data.
class nack : public reply {
public:
    nack(char address, std::uint32_t error_bits, std::uint32_t status_bits);
    bool is_good() const override { return false; }
};

// Reply that carries data, positive or negative.
class enquiry : public reply {
public:
    enquiry(char address, std::uint32_t error_bits, std::uint32_t status_bits,
            std::string data_text, bool good_reply);
    bool is_good() const override { return good; }

    const bool good;
};

// Decodes one reassembled reply frame read from the stream; empty when it is not a valid reply.
std::shared_ptr<reply> decode_response(const std::shared_ptr<std::istream>& in);

// The controller's error flags, as answered to the error status query.
struct error_status {
    std::uint32_t flags = 0;

    bool has_power_error() const { return (flags & 0x40) != 0; }
    // Set when the controller has restarted since it last reported.
    bool has_restarted() const { return (flags & 0x80) != 0; }
    // Every piece ends in a blank.
    std::string to_string() const;
};

// Value of the leading hexadecimal digits of the text, wrapping in 32 bits; 0 for none.
std::uint32_t String2Hex(const std::string& text);
bool Char2Hex(char c, int& value);
char to_ascii(const unsigned char& value);
// One Debug line: the label, ": ", then the bytes as they are.
void print_bytes(std::string label, const unsigned char* bytes, unsigned long count);

}  // namespace zun
