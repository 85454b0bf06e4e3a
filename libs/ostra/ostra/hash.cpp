/*
 * Computes MD5 digests through a caller-owned md5_state_t, and converts bytes to and from standard
 * Base64. ostra::md5_hash_string joins the two and returns the Base64 text of a digest. md5_init
 * must come before any md5_append, and md5_finish ends the sequence. md5_append keeps a partial
 * 64-byte block in state->buf and passes each full block to transform, which folds it into the
 * four chaining words. The Base64 pair maps 3-byte groups to 4-character groups, and
 * ostra::encode_base64 and decode_base64 wrap them for string_view input.
 */
#include <ostra/hash.h>
#include <ostra/text.h>

#include <cstring>

namespace {

// One additive constant for each of the 64 steps of the compression loop, indexed by step i in
// transform.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, with one row per round of 16 steps; within a row they cycle by i % 4.
constexpr unsigned kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Indexed by a 6-bit value from 0 to 63. The trailing NUL is never read.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// n comes only from kShift, so it lies between 4 and 23 and both shifts stay below 32.
std::uint32_t rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Folds one 64-byte block into abcd and adds the result onto the incoming words rather than
// replacing them. block must point to 64 readable bytes.
void transform(std::uint32_t abcd[4], const unsigned char* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Words are read little-endian, so the result does not depend on host byte order: bytes 01
        // 02 03 04 give 0x04030201.
        x[i] = static_cast<std::uint32_t>(block[4 * i]) |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    }
    std::uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    for (unsigned i = 0; i < 64; ++i) {
        // Steps 0-15, 16-31, 32-47 and 48-63 form rounds 0 to 3, each with its own mixing function
        // and message-word order.
        const unsigned round = i / 16;
        std::uint32_t f = 0;
        unsigned k = 0;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                k = i;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                // Round 1 starts at word 1 and steps by 5: i=16 gives 81 % 16 = 1, and i=17 gives
                // 6.
                k = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                // Round 2 starts at word 5 and steps by 3: i=32 gives 101 % 16 = 5, and i=33 gives
                // 8.
                k = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                // Round 3 starts at word 0 and steps by 7: i=48 gives 0, and i=49 gives 7.
                k = (7 * i) % 16;
                break;
        }
        const std::uint32_t next = b + rotl(a + f + x[k] + kSine[i], kShift[round][i % 4]);
        // The four words rotate one place each step, so only b takes a freshly computed value.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

// Maps a Base64 character to its 6-bit value, or -1 for anything else, including '=' and
// whitespace; base64_decode treats -1 as the end of input.
int decode_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

const std::string base64_alphabet(kAlphabet);

void md5_init(md5_state_t* state) {
    state->count[0] = 0;
    state->count[1] = 0;
    // Fixed starting values of the four chaining words. The bit count starts at zero.
    state->abcd[0] = 0x67452301;
    state->abcd[1] = 0xefcdab89;
    state->abcd[2] = 0x98badcfe;
    state->abcd[3] = 0x10325476;
}

void md5_append(md5_state_t* state, const unsigned char* data, std::size_t nbytes) {
    if (nbytes == 0) return;
    // Counts the bytes already waiting in buf, using the bit count from before this call adds to
    // it: after 70 bytes the count is 560 bits, so offset is 6.
    const std::size_t offset = (state->count[0] >> 3) & 63;
    // The bit length is kept modulo 2^64, as the padding writes it.
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(state->count[1]) << 32 | state->count[0]) +
        (static_cast<std::uint64_t>(nbytes) << 3);
    state->count[0] = static_cast<std::uint32_t>(bits);
    state->count[1] = static_cast<std::uint32_t>(bits >> 32);

    std::size_t used = 0;
    // Fills the partial block first. If it still is not full, everything stays buffered and no
    // transform runs.
    if (offset != 0) {
        const std::size_t room = 64 - offset;
        const std::size_t take = nbytes < room ? nbytes : room;
        std::memcpy(state->buf + offset, data, take);
        if (offset + take < 64) return;
        transform(state->abcd, state->buf);
        used = take;
    }
    // Full blocks are hashed straight from the caller's data, with no copy into buf.
    for (; nbytes - used >= 64; used += 64) transform(state->abcd, data + used);
    // The tail, under 64 bytes, goes to the start of buf, which holds nothing pending at this
    // point.
    if (used < nbytes) std::memcpy(state->buf, data + used, nbytes - used);
}

void md5_finish(md5_state_t* state, unsigned char digest[16]) {
    // The length is captured before padding, because the padding appends raise count.
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(state->count[i >> 2] >> ((i & 3) * 8));
    static const unsigned char pad[64] = {0x80};
    const std::size_t offset = (state->count[0] >> 3) & 63;
    // Pads until the buffered length reaches 56 mod 64, which leaves room for the 8-byte length.
    // Offset 0 adds 56 bytes; offset 60 adds 60 to reach 120. The 0x80 byte comes first and zeros
    // follow.
    md5_append(state, pad, offset < 56 ? 56 - offset : 120 - offset);
    md5_append(state, length, 8);
    // The digest is the four chaining words written out little-endian, abcd[0] first.
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(state->abcd[i >> 2] >> ((i & 3) * 8));
}

std::string base64_encode(const unsigned char* data, std::size_t length) {
    std::string out;
    // Each started 3-byte group yields four characters, so 4 bytes reserve (6 / 3) * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; length - i >= 3; i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16 |
                                    static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
        out.push_back(kAlphabet[group >> 18]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
    // and "=". For "M" the group is 0x4D0000, which gives 'T', 'Q', '=', '='.
    const std::size_t rest = length - i;
    if (rest > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
        if (rest == 2) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        out.push_back(kAlphabet[group >> 18]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int filled = 0;
    for (char ch : text) {
        const int value = decode_value(static_cast<unsigned char>(ch));
        // Stops at the first character outside the alphabet, so padding and anything after it are
        // ignored and no error is reported.
        if (value < 0) break;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            filled = 0;
        }
    }
    // Two leftover characters carry 12 bits: one byte plus 4 discarded bits. Three carry 18 bits:
    // two bytes plus 2 discarded bits. A single leftover character holds only 6 bits and is
    // dropped.
    if (filled == 2) {
        out.push_back(static_cast<char>(group >> 4));
    } else if (filled == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

namespace ostra {

std::string encode_base64(absl::string_view bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string decode_base64(absl::string_view text) {
    // The view is copied into a std::string because base64_decode takes a string reference.
    return base64_decode(std::string(text.data(), text.size()));
}

namespace {

// Runs the whole init, append and finish sequence over one buffer. The 16-byte digest encodes to
// 24 characters: five 3-byte groups give 20, and the last byte gives two more plus "==".
std::string hash_bytes(const unsigned char* data, std::size_t size) {
    md5_state_t state;
    md5_init(&state);
    md5_append(&state, data, size);
    std::vector<unsigned char> digest(16);
    md5_finish(&state, digest.data());
    return encode_base64(copy_to_string(digest));
}

}  // namespace

template <>
std::string md5_hash_string<std::string>(const std::string& data) {
    return hash_bytes(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

template <>
std::string md5_hash_string<std::vector<unsigned char>>(const std::vector<unsigned char>& data) {
    return hash_bytes(data.data(), data.size());
}

}  // namespace ostra
