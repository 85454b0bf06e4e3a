/*
 * Checks how image_impl and make_image turn a canvas bitmap into the sign's pixel data. Each pixel
 * becomes a 3-bit code, two codes share a byte as 0xC0 | first << 3 | second, and each row is
 * padded with transparent pixels to a multiple of 8. Lit pixels take the code of the Config_Color
 * passed in, so the output depends on both the bitmap and the sign colour. Bitmaps that cannot be
 * read as pixels give a zero-size, empty image.
 */
#include <canvas/bitmap.h>
#include <fixtures/temp_dir.h>
#include <zun/image.h>

#include <catch.hpp>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../canvas/png_writer.h"

namespace {

// Builds expected byte strings from ints; values above 127 are narrowed to char so they compare
// equal to the bytes of data().
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Writes four bytes in blue, green, red, alpha order at the pixel's offset, so the bitmap must be
// 32 bits per pixel and bgra must hold four values.
void set_pixel(canvas::IBitmap& bitmap, int row, int column, std::vector<std::uint8_t> bgra) {
    std::uint8_t* p = bitmap.scanLine(row) + 4 * column;
    for (int i = 0; i < 4; ++i) p[i] = bgra[i];
}

}  // namespace

// Codes seen here: 0 off, 1 red, 2 green, 3 amber, 4 transparent. A pixel is lit by its red or
// green channel but not by blue. A lit pixel takes the sign colour's code, and a colour outside
// the enum falls back to 1. Only alpha 0 makes a pixel transparent. The 2-pixel row pads to 8,
// giving four bytes; the last three each hold two transparent codes: 0xC0|4<<3|4 = 0xE4.
TEST_CASE("pixel codes by colour and alpha", "[image]") {
    using qx4100::Config_Color;
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bgra;
        Config_Color color;
        int code;
    };
    const Row rows[] = {
        {"red lit, red sign", {0, 0, 255, 255}, qx4100::Config_Color_Red, 1},
        {"green lit, green sign", {0, 255, 0, 255}, qx4100::Config_Color_Green, 2},
        {"green lit, amber sign", {0, 255, 0, 255}, qx4100::Config_Color_Amber, 3},
        {"lit, colour outside the schema", {0, 255, 255, 255}, static_cast<Config_Color>(2), 1},
        {"blue only is off", {255, 0, 0, 255}, qx4100::Config_Color_Red, 0},
        {"opaque black is off", {0, 0, 0, 255}, qx4100::Config_Color_Amber, 0},
        {"lit with alpha 0 is transparent", {0, 255, 255, 0}, qx4100::Config_Color_Green, 4},
        {"lit with alpha 1", {0, 255, 0, 1}, qx4100::Config_Color_Green, 2},
    };
    for (const auto& row : rows) {
        CAPTURE(row.what);
        auto bitmap = canvas::makeBitmap(2, 1, 32);
        REQUIRE(bitmap != nullptr);
        set_pixel(*bitmap, 0, 0, row.bgra);  // its neighbour stays blank: transparent
        zun::image_impl img(bitmap, row.color);
        CHECK(img.width() == 8);
        CHECK(img.height() == 1);
        CHECK(img.data() == bytes({0xC0 | (row.code << 3) | 4, 0xE4, 0xE4, 0xE4}));
    }
}

// Each row takes padded/2 bytes: width 9 pads to 16, so three rows give 24 bytes.
TEST_CASE("rows are padded to a multiple of 8 with transparent pixels", "[image]") {
    struct Row {
        unsigned width;
        std::uint32_t padded;
    };
    const Row rows[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}};
    for (const auto& row : rows) {
        CAPTURE(row.width);
        auto bitmap = canvas::makeBitmap(row.width, 3, 32);
        REQUIRE(bitmap != nullptr);
        auto img = zun::make_image(bitmap, qx4100::Config_Color_Red);
        REQUIRE(img != nullptr);
        CHECK(img->width() == row.padded);
        CHECK(img->height() == 3);
        // A blank bitmap is transparent black throughout.
        CHECK(img->data() == std::string(3 * row.padded / 2, static_cast<char>(0xE4)));
    }
}

// The same pixels must translate alike from a 32-bit PNG and from a 24-bit one without alpha. Red
// and green both become amber, code 3, on an amber sign: 0xC0|3<<3 = 0xD8 with off after it, and
// 0xDC with padding after it.
TEST_CASE("decoded page images translate top row first", "[image]") {
    using fixtures::Rgba;
    const Rgba black{0, 0, 0, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255};
    std::vector<std::vector<Rgba>> rows(2, std::vector<Rgba>(9, black));
    rows[0][0] = red;
    rows[1][8] = green;
    // Row 0: amber, seven off, off + padding; row 1: eight off, amber + padding.
    const std::string expected = bytes({0xD8, 0xC0, 0xC0, 0xC0, 0xC4, 0xE4, 0xE4, 0xE4, 0xC0, 0xC0,
                                        0xC0, 0xC0, 0xDC, 0xE4, 0xE4, 0xE4});
    for (bool alpha : {true, false}) {
        CAPTURE(alpha);
        std::istringstream body(fixtures::make_png(rows, alpha));
        auto bitmap = canvas::loadBitmap(body, "image/png");
        REQUIRE(bitmap != nullptr);
        // loadBitmap keeps the PNG's depth, 32 bits with alpha and 24 without, so make_image is
        // exercised on both.
        CHECK(bitmap->bpp() == (alpha ? 32u : 24u));
        auto img = zun::make_image(bitmap, qx4100::Config_Color_Amber);
        CHECK(img->width() == 16);
        CHECK(img->height() == 2);
        CHECK(img->data() == expected);
        // The caller's bitmap is only read.
        CHECK(bitmap->bpp() == (alpha ? 32u : 24u));
    }
}

// Covers a null bitmap, a float bitmap and a bitmap loaded from a file with the second argument
// true. The first must be null and the others non-null, and all three give width and height 0 and
// no data.
TEST_CASE("an image without pixels to translate is empty, not a size without text", "[image]") {
    fixtures::TempDir dir;
    const std::string path = dir / "page.png";
    std::ofstream(path, std::ios::binary)
        << fixtures::make_png({{{255, 0, 0, 255}, {0, 0, 0, 255}, {0, 255, 0, 255}}});
    struct Row {
        const char* what;
        std::shared_ptr<canvas::IBitmap> bitmap;
        bool made;
    };
    const Row rows[] = {
        {"no bitmap", nullptr, false},
        {"no 32-bit conversion", canvas::make_bitmap_float(9, 3), true},
        {"header only", canvas::loadBitmap(path, true), true},
    };
    for (const auto& row : rows) {
        CAPTURE(row.what);
        REQUIRE((row.bitmap != nullptr) == row.made);
        zun::image_impl img(row.bitmap, qx4100::Config_Color_Red);
        CHECK(img.width() == 0);
        CHECK(img.height() == 0);
        CHECK(img.data().empty());
    }
}
