/*
 * Checks the MD5 and Base64 code against fixed expected outputs. md5_in_pieces drives the MD5
 * state through md5_init, repeated md5_append calls and md5_finish, so each expected digest is
 * checked both whole and split at many points. pattern builds byte runs of any length for the
 * block-boundary cases. The Base64 cases check encoding and decoding in both directions, where
 * decoding stops on bad input, and the Base64 form of a digest that md5_hash_string returns.
 */
#include <ostra/hash.h>

#include <catch.hpp>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Writes each of the 16 digest bytes as two lowercase hex digits, giving 32 characters; the buffer
// has three bytes for two digits plus snprintf's terminator.
std::string hex(const unsigned char digest[16]) {
    std::string out;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

// Digest of data fed to md5_append in pieces of the given sizes, repeated until it is used up.
std::string md5_in_pieces(const std::vector<unsigned char>& data, std::vector<std::size_t> sizes) {
    // The state must go through md5_init, any number of md5_append calls, then one md5_finish, in
    // that order.
    md5_state_t state;
    md5_init(&state);
    std::size_t at = 0;
    // Cycles through sizes by index modulo its length, so sizes must not be empty, and it needs at
    // least one nonzero entry or the loop never ends; empty data skips the loop and yields the
    // digest of nothing.
    for (std::size_t i = 0; at < data.size(); ++i) {
        // The last piece is cut to what is left, e.g. 10 bytes with sizes {4} are appended as 4, 4
        // and 2.
        const std::size_t size = std::min(sizes[i % sizes.size()], data.size() - at);
        md5_append(&state, data.data() + at, size);
        at += size;
    }
    unsigned char digest[16];
    md5_finish(&state, digest);
    return hex(digest);
}

std::vector<unsigned char> pattern(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    // Each byte is (i*7+3) mod 256, so i=0 gives 3, i=1 gives 10 and i=37 gives 262 mod 256 = 6;
    // the run never repeats within 256 bytes.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + 3) % 256);
    return bytes;
}

std::vector<unsigned char> bytes_of(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

// Lengths are counted in size_t, so contents beyond 2 GiB are not cut short.
static_assert(std::is_same<decltype(&md5_append),
                           void (*)(md5_state_t*, const unsigned char*, std::size_t)>::value,
              "md5_append takes a size_t length");
// Pins the exact signature, so a narrower length parameter fails to compile instead of silently
// truncating.
static_assert(std::is_same<decltype(&base64_encode),
                           std::string (*)(const unsigned char*, std::size_t)>::value,
              "base64_encode takes a size_t length");

TEST_CASE("MD5 test suite of RFC 1321", "[hash]") {
    struct Row {
        const char* text;
        const char* digest;
    };
    const Row rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // A piece of 1000 covers every row whole, and a piece of 1 feeds it byte by byte, so buffering
    // across appends must give the same digest.
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(md5_in_pieces(bytes_of(row.text), {1000}) == row.digest);
        CHECK(md5_in_pieces(bytes_of(row.text), {1}) == row.digest);
    }
}

// MD5 works on 64-byte blocks and its padding needs one marker byte plus an 8-byte length, so 55
// bytes still pad within one block while 56 spill into a second; the sizes sit on both sides of 64
// and 128.
TEST_CASE("MD5 over block and padding boundaries, in any pieces", "[hash]") {
    struct Row {
        std::size_t size;
        const char* digest;
    };
    const Row rows[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
        {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
        {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {300, "3ea74b65673e1390b90da3e462c02f9f"},
    };
    // Splits cover one whole piece, single bytes, pieces just under, at and over a block, a mixed
    // cycle, and a zero-length append between others.
    const std::vector<std::vector<std::size_t>> splits = {
        {100000}, {1}, {63}, {64}, {65}, {63, 1, 65, 64}, {7, 0, 130}};
    for (const auto& row : rows) {
        for (const auto& sizes : splits) {
            INFO("size " << row.size << ", first piece " << sizes[0]);
            CHECK(md5_in_pieces(pattern(row.size), sizes) == row.digest);
        }
    }
}

TEST_CASE("MD5 bit count carries into its high word", "[hash]") {
    // A state just short of 2^32 bits: the next byte must carry, not wrap the length.
    md5_state_t state{};
    md5_init(&state);
    // count[0] holds the low word of the bit count; adding one byte adds 8 bits, and 0xfffffff8 +
    // 8 = 0x100000000, so the low word must become 0 and the high word 1.
    state.count[0] = 0xfffffff8u;
    const unsigned char one = 'x';
    md5_append(&state, &one, 1);
    CHECK(state.count[0] == 0u);
    CHECK(state.count[1] == 1u);
    // A zero-length append must leave both words of the count untouched.
    md5_append(&state, &one, 0);
    CHECK(state.count[0] == 0u);
    CHECK(state.count[1] == 1u);
}

TEST_CASE("Base64 lengths and padding", "[hash]") {
    struct Row {
        std::string bytes;
        const char* text;
    };
    const Row rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff\xff\xff", "////"},
        {"\xfb\xef\xbe", "++++"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.text);
        // Each row is checked both ways, so encoding and decoding must agree on padding for every
        // length from 0 to 6.
        CHECK(ostra::encode_base64(row.bytes) == row.text);
        CHECK(ostra::decode_base64(row.text) == row.bytes);
    }
    // Only the standard alphabet ending in '+' and '/' is used.
    CHECK(base64_alphabet == "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

// Each row expects the bytes from the full groups and partial group read before the first
// unaccepted character; newlines, spaces, '-', '_', non-ASCII bytes and '=' all end decoding.
TEST_CASE("Base64 decoding stops at the first character it does not accept", "[hash]") {
    struct Row {
        std::string text;
        std::string bytes;
    };
    const Row rows[] = {
        {"Zm9v\nYmFy", "foo"},
        {"Zm9v YmFy", "foo"},
        {"Zm9v-YmFy", "foo"},
        {"Zm9v_YmFy", "foo"},
        {"Zm9v\xc3\xa9YmFy", "foo"},
        {"Zm9vYg", "foob"},
        {"Zm9vYmE", "fooba"},
        {"Zm9vYg==", "foob"},
        {"Zm8=Zm9v", "fo"},
        {"Zm9vY", "foo"},
        {"Z", ""},
        {"=Zm9v", ""},
        {"", ""},
    };
    // A lone trailing character such as the 'Y' in "Zm9vY" carries only 6 bits, too few for a
    // byte, so it adds nothing, and "Z" alone gives an empty result.
    for (const auto& row : rows) {
        CAPTURE(row.text);
        CHECK(ostra::decode_base64(row.text) == row.bytes);
    }
}

TEST_CASE("Base64 of any bytes decodes back", "[hash]") {
    for (std::size_t size = 0; size < 70; ++size) {
        CAPTURE(size);
        std::string bytes;
        // Bytes are 255 - 37*i reduced to a char, so the values wrap and cover high and low bytes.
        for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(255 - i * 37));
        const std::string text = ostra::encode_base64(bytes);
        // Encoded length rounds up to whole groups of four, e.g. 4 bytes give (4+2)/3*4 = 8
        // characters.
        CHECK(text.size() == (size + 2) / 3 * 4);
        CHECK(ostra::decode_base64(text) == bytes);
    }
}

TEST_CASE("md5_hash_string is the Base64 digest", "[hash]") {
    // md5_hash_string returns the 16-byte digest in Base64, so these are the same digests as the
    // RFC rows above in another form.
    CHECK(ostra::md5_hash_string(std::string()) == "1B2M2Y8AsgTpgAmY7PhCfg==");
    CHECK(ostra::md5_hash_string(std::string("abc")) == "kAFQmDzST7DWlj99KOF/cg==");
    CHECK(ostra::md5_hash_string(std::string("message digest")) == "+WtpfXy3k41SWi8xqvFh0A==");
    for (std::size_t size : {0, 1, 64, 300, 4096}) {
        CAPTURE(size);
        const auto bytes = pattern(size);
        const std::string text(bytes.begin(), bytes.end());
        const std::string tag = ostra::md5_hash_string(bytes);
        // 16 bytes are five full groups plus one byte, so (16+2)/3*4 = 24 characters ending in two
        // '=' signs.
        CHECK(tag.size() == 24);
        CHECK(tag.substr(22) == "==");
        // The byte-vector and string overloads must give the same tag for the same bytes.
        CHECK(ostra::md5_hash_string(text) == tag);
    }
}
