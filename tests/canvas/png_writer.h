/*
 * Encodes a grid of RGBA pixels as a PNG in memory. Each row gets filter byte 0 followed by its
 * raw channel bytes, and the whole is wrapped in a zlib stream of stored (uncompressed) deflate
 * blocks ending in an Adler-32 sum. png_chunk frames the IHDR, IDAT and IEND chunks with
 * big-endian lengths and a CRC-32 over type and data.
 */
#pragma once

// A minimal PNG encoder (stored deflate blocks, no filtering), written apart from the decoder
// under test so that a row-order or channel-order slip cannot hide on both sides.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct Rgba {
    std::uint8_t r, g, b, a;
};

inline std::uint32_t png_crc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Bitwise CRC-32 with the reflected polynomial: 0u - (crc & 1u) is all ones when the low
        // bit is set and zero otherwise, so the XOR needs no branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void png_chunk(std::string& out, const std::string& type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put_be32(out, png_crc(body));
}

// rows[0] is the top row; with alpha false the alpha bytes are dropped (colour type 2).
inline std::string make_png(const std::vector<std::vector<Rgba>>& rows, bool alpha = true) {
    const std::uint32_t height = static_cast<std::uint32_t>(rows.size());
    // Width is taken from the first row alone, so every row must be as long; no rows at all gives
    // a 0 x 0 header.
    const std::uint32_t width = height ? static_cast<std::uint32_t>(rows[0].size()) : 0;
    std::string raw;
    for (const auto& row : rows) {
        raw.push_back('\0');
        for (const auto& px : row) {
            raw.push_back(static_cast<char>(px.r));
            raw.push_back(static_cast<char>(px.g));
            raw.push_back(static_cast<char>(px.b));
            if (alpha) raw.push_back(static_cast<char>(px.a));
        }
    }
    std::string z = "\x78\x01";
    std::size_t pos = 0;
    // A do-while, so that empty pixel data still gets one final block of length 0. For the 3 x 2
    // sample with alpha, raw is 2 × (1 + 3 × 4) = 26 bytes: one block with the final flag 1, LEN
    // 26 and then its complement, both little-endian.
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
        const bool last = pos + n == raw.size();
        z.push_back(last ? '\x01' : '\x00');
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes, appended big-endian as zlib requires.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);

    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Bit depth 8, colour type 6 or 2, then compression, filter and interlace methods all 0.
    ihdr += std::string{'\x08', alpha ? '\x06' : '\x02', '\0', '\0', '\0'};
    std::string png = "\x89PNG\r\n\x1a\n";
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", z);
    png_chunk(png, "IEND", "");
    return png;
}

}  // namespace fixtures
