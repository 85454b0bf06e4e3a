#pragma once

#include <absl/strings/string_view.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// MD5 (RFC 1321) with a caller-owned state: md5_init, any number of md5_append, md5_finish.
struct md5_state_t {
    std::uint32_t count[2];  // message length in bits, low word first
    std::uint32_t abcd[4];
    unsigned char buf[64];
};

void md5_init(md5_state_t* state);
void md5_append(md5_state_t* state, const unsigned char* data, std::size_t nbytes);
// Pads the message and writes the 16-byte digest; the state must be initialised again for reuse.
void md5_finish(md5_state_t* state, unsigned char digest[16]);

// The standard Base64 alphabet (RFC 4648), in table order.
extern const std::string base64_alphabet;

std::string base64_encode(const unsigned char* data, std::size_t length);
// Decodes up to the first '=' or character outside the alphabet; never fails.
std::string base64_decode(const std::string& text);

namespace ostra {

std::string encode_base64(absl::string_view bytes);
std::string decode_base64(absl::string_view text);

// Base64 of the MD5 digest (24 characters): the entity tag of served content.
// T is std::string or std::vector<unsigned char>.
template <typename T>
std::string md5_hash_string(const T& data);

template <>
std::string md5_hash_string<std::string>(const std::string& data);
template <>
std::string md5_hash_string<std::vector<unsigned char>>(const std::vector<unsigned char>& data);

}  // namespace ostra
