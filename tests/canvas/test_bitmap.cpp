#include <canvas/bitmap.h>
#include <fixtures/log_capture.h>
#include <fixtures/temp_dir.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <catch.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "png_writer.h"

using fixtures::Rgba;

namespace {

// Top row red, green, blue; bottom row half-transparent white, opaque black, fully transparent.
const std::vector<std::vector<Rgba>> sample_rows = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
    {{255, 255, 255, 128}, {0, 0, 0, 255}, {0, 0, 0, 0}},
};

// Arguments follow the stored byte order, so bgra(255, 0, 0, 255) is opaque blue, not red.
std::vector<std::uint8_t> bgra(int b, int g, int r, int a) {
    return {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), std::uint8_t(a)};
}

// A 32-bit pixel as stored: blue, green, red, alpha.
std::vector<std::uint8_t> pixel(const canvas::IBitmap& bitmap, int row, int column) {
    // Four bytes per pixel, so this is only meaningful for 32-bit bitmaps, and callers must keep
    // row and column inside the image.
    const std::uint8_t* p = bitmap.scanLine(row) + 4 * column;
    return {p[0], p[1], p[2], p[3]};
}

// Each of the six pixels is compared with sample_rows swizzled to stored order. A decoder that
// flips rows or swaps red and blue fails on the first pixel, and CAPTURE names the row and column
// in the report.
void check_sample(const canvas::IBitmap& bitmap) {
    REQUIRE(bitmap.width() == 3);
    REQUIRE(bitmap.height() == 2);
    REQUIRE(bitmap.bpp() == 32);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            CAPTURE(row);
            CAPTURE(column);
            const Rgba& want = sample_rows[row][column];
            CHECK(pixel(bitmap, row, column) == bgra(want.b, want.g, want.r, want.a));
        }
}

// REQUIRE ends the test case if decoding fails, so callers use the result without a null check.
std::shared_ptr<canvas::IBitmap> sample_bitmap() {
    std::istringstream in(fixtures::make_png(sample_rows));
    auto bitmap = canvas::loadBitmap(in, "image/png");
    REQUIRE(bitmap != nullptr);
    return bitmap;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, which neither signature test below accepts.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// compare on a string shorter than the signature compares what there is and returns nonzero, so
// short or empty input is never taken for either format.
bool is_png(const std::string& bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool is_jpeg(const std::string& bytes) { return bytes.compare(0, 2, "\xFF\xD8") == 0; }

}  // namespace

// An empty MIME type asks for sniffing. An unknown type and a known type that does not fit the
// bytes both give null instead of falling back to sniffing.
TEST_CASE("stream loader decodes by MIME type or sniffed, top row first", "[bitmap]") {
    const std::string png = fixtures::make_png(sample_rows);
    struct Row {
        const char* mime;
        bool decodes;
    };
    const Row rows[] = {
        {"", true},
        {"image/png", true},
        {"image/x-no-such-type", false},
        {"image/jpeg", false},  // a known type that does not fit the bytes
    };
    for (const auto& row : rows) {
        CAPTURE(row.mime);
        // Each row gets a fresh stream, because a load reads the stream through.
        std::istringstream in(png);
        auto bitmap = canvas::loadBitmap(in, row.mime);
        REQUIRE((bitmap != nullptr) == row.decodes);
        if (bitmap) {
            check_sample(*bitmap);
            CHECK(bitmap->codec() == "PNG");
            CHECK_FALSE(bitmap->is_float());
        }
    }
}

// The loader must rewind. The whole image still has to decode after 20 bytes are consumed, and
// after reading past the end has set eofbit.
TEST_CASE("stream loader reads from the stream's first byte wherever it stands", "[bitmap]") {
    const std::string png = fixtures::make_png(sample_rows);
    SECTION("part read") {
        std::istringstream in(png);
        in.ignore(20);
        auto bitmap = canvas::loadBitmap(in, "");
        REQUIRE(bitmap != nullptr);
        check_sample(*bitmap);
    }
    SECTION("read to the end, error state set") {
        std::istringstream in(png);
        // Asking for more than the stream holds sets eofbit, so the load starts from a stream in
        // an error state.
        in.ignore(png.size() + 10);
        REQUIRE(in.eof());
        auto bitmap = canvas::loadBitmap(in, "image/png");
        REQUIRE(bitmap != nullptr);
        check_sample(*bitmap);
    }
}

TEST_CASE("stream loader decodes from streams that report their end by exceptions", "[bitmap]") {
    const std::string png = fixtures::make_png(sample_rows);
    std::stringstream jpeg_out;
    // The JPEG is made from the decoded sample, so both formats carry the same 3 x 2 image.
    REQUIRE(sample_bitmap()->save(jpeg_out, "image/jpeg", 90));
    const std::string jpeg = jpeg_out.str();
    // The JPEG decoder asks for more bytes than a small image holds.
    REQUIRE(jpeg.size() < 4096);
    struct Row {
        const std::string* body;
        const char* mime;
        const char* codec;
    };
    const Row rows[] = {
        {&png, "", "PNG"},
        {&png, "image/png", "PNG"},
        {&jpeg, "", "JPEG"},
        {&jpeg, "image/jpeg", "JPEG"},
    };
    for (const auto& row : rows) {
        CAPTURE(row.mime);
        CAPTURE(row.codec);
        std::istringstream in(*row.body);
        // With all three bits armed, any read past the end throws std::ios_base::failure from
        // inside the decoder. REQUIRE_NOTHROW demands that the loader contain it and still return
        // the image.
        in.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
        std::shared_ptr<canvas::IBitmap> bitmap;
        REQUIRE_NOTHROW(bitmap = canvas::loadBitmap(in, row.mime));
        REQUIRE(bitmap != nullptr);
        CHECK(bitmap->codec() == row.codec);
        CHECK(bitmap->width() == 3);
        CHECK(bitmap->height() == 2);
    }
}

// loadBitmap(stream, size, offset, mime) reads size bytes from offset. With at = 21 the region
// holds exactly the PNG. The shorter regions cut into its data or into the tail of IEND's CRC, and
// they must fail rather than read on into "junk after".
TEST_CASE("stream loader keeps to its region", "[bitmap]") {
    const std::string png = fixtures::make_png(sample_rows);
    const std::string junk = "junk before the image";
    const std::string stream_bytes = junk + png + "junk after";
    const unsigned long at = junk.size();
    struct Row {
        unsigned long size, offset;
        const char* mime;
        bool decodes;
    };
    const Row rows[] = {
        {png.size(), at, "", true},
        {png.size(), at, "image/png", true},
        // The image runs past the region: in its data, and by the last two bytes.
        {png.size() - 20, at, "image/png", false},
        {png.size() - 2, at, "image/png", false},
        // A region beyond the stream's end holds nothing, whatever lies before it.
        {png.size(), stream_bytes.size() + 1, "image/png", false},
        {0, stream_bytes.size() + 1, "", false},
    };
    for (const auto& row : rows) {
        CAPTURE(row.size);
        CAPTURE(row.offset);
        CAPTURE(row.mime);
        // Rows with an offset past the end use png + junk, a stream that begins with a valid
        // image, so a success there would mean the offset was ignored.
        std::istringstream in(row.offset == at ? stream_bytes : png + junk);
        auto bitmap = canvas::loadBitmap(in, row.size, row.offset, row.mime);
        REQUIRE((bitmap != nullptr) == row.decodes);
        if (bitmap) check_sample(*bitmap);
    }
}

TEST_CASE("loaders give null for what they cannot decode", "[bitmap]") {
    const std::string garbage = "this is not an image at all, just text";
    std::istringstream empty_stream("");
    // An empty stream and plain text, whether sniffed or typed as PNG, all give null.
    CHECK(canvas::loadBitmap(empty_stream, "") == nullptr);
    std::istringstream garbage_stream(garbage);
    CHECK(canvas::loadBitmap(garbage_stream, "") == nullptr);
    std::istringstream garbage_png(garbage);
    CHECK(canvas::loadBitmap(garbage_png, "image/png") == nullptr);

    const std::vector<unsigned char> bytes(garbage.begin(), garbage.end());
    CHECK(canvas::loadBitmap(bytes) == nullptr);
    CHECK(canvas::loadBitmap(std::vector<unsigned char>{}) == nullptr);
    // A null pointer with a nonzero size and a real pointer with size 0 both give null instead of
    // reading.
    CHECK(canvas::loadBitmap(nullptr, 10) == nullptr);
    CHECK(canvas::loadBitmap(bytes.data(), 0) == nullptr);

    fixtures::TempDir dir;
    // The second argument false loads pixels; true, used further down, loads only the header.
    CHECK(canvas::loadBitmap(dir / "missing.png", false) == nullptr);
    std::ofstream(dir / "text.png") << garbage;
    CHECK(canvas::loadBitmap(dir / "text.png", false) == nullptr);
}

TEST_CASE("memory and file loaders decode top row first", "[bitmap]") {
    const std::string png = fixtures::make_png(sample_rows);
    std::vector<unsigned char> bytes(png.begin(), png.end());
    auto from_vector = canvas::loadBitmap(bytes);
    REQUIRE(from_vector != nullptr);
    check_sample(*from_vector);
    // The bitmap holds no reference to the caller's bytes.
    std::fill(bytes.begin(), bytes.end(), 0);
    check_sample(*from_vector);

    fixtures::TempDir dir;
    // No extension: the format comes from the content.
    std::ofstream(dir / "image", std::ios::binary) << png;
    auto from_file = canvas::loadBitmap(dir / "image", false);
    REQUIRE(from_file != nullptr);
    check_sample(*from_file);
    CHECK(from_file->codec() == "PNG");

    // A header-only load knows the dimensions but has no pixels, so scanLine gives null and
    // compare fails even against the bitmap itself.
    auto header = canvas::loadBitmap(dir / "image", true);
    REQUIRE(header != nullptr);
    CHECK(header->width() == 3);
    CHECK(header->height() == 2);
    CHECK(header->scanLine(0) == nullptr);
    CHECK_FALSE(header->compare(header, 0));
}

TEST_CASE("blank bitmaps", "[bitmap]") {
    struct Row {
        unsigned width, height, bpp;
        bool made;
    };
    // Zero width or height, and any depth other than 1, 4, 8, 16, 24, 32, 48 or 64, gives null.
    const Row rows[] = {
        {0, 5, 32, false}, {5, 0, 32, false}, {4, 3, 40, false}, {4, 3, 33, false},
        {4, 3, 0, false},  {4, 3, 12, false}, {4, 3, 15, false}, {4, 3, 1, true},
        {4, 3, 4, true},   {4, 3, 8, true},   {4, 3, 16, true},  {4, 3, 24, true},
        {4, 3, 32, true},  {4, 3, 48, true},  {4, 3, 64, true},
    };
    for (const auto& row : rows) {
        CAPTURE(row.width);
        CAPTURE(row.height);
        CAPTURE(row.bpp);
        auto bitmap = canvas::makeBitmap(row.width, row.height, row.bpp);
        REQUIRE((bitmap != nullptr) == row.made);
        if (!bitmap) continue;
        CHECK(bitmap->width() == row.width);
        CHECK(bitmap->height() == row.height);
        CHECK(bitmap->bpp() == row.bpp);
        CHECK(bitmap->codec().empty());
        // Scan lines are padded to a multiple of four bytes. For example, 4 pixels at 4 bits take
        // 2 bytes and are padded to 4; at 24 bits they take exactly 12.
        CHECK(bitmap->stride() % 4 == 0);
        // Every byte up to the stride, padding included, must start at zero.
        for (unsigned r = 0; r < row.height; ++r) {
            const std::uint8_t* line = bitmap->scanLine(static_cast<int>(r));
            REQUIRE(line != nullptr);
            CHECK(
                std::all_of(line, line + bitmap->stride(), [](std::uint8_t b) { return b == 0; }));
        }
        // Rows outside 0 to height - 1 give null rather than a pointer past the buffer.
        CHECK(bitmap->scanLine(-1) == nullptr);
        CHECK(bitmap->scanLine(static_cast<int>(row.height)) == nullptr);
    }

    // Float bitmaps have their own factory, which also refuses a zero dimension.
    auto floats = canvas::make_bitmap_float(4, 3);
    REQUIRE(floats != nullptr);
    CHECK(floats->is_float());
    CHECK(canvas::make_bitmap_float(0, 3) == nullptr);
}

TEST_CASE("conversions keep rows and give the bitmap itself at the same depth", "[bitmap]") {
    auto bitmap = canvas::makeBitmap(2, 2, 32);
    REQUIRE(bitmap != nullptr);
    // At the target depth to32bit returns the same shared object, for const bitmaps as well, so a
    // conversion is not always a separate copy.
    CHECK(bitmap->to32bit() == bitmap);
    const std::shared_ptr<const canvas::IBitmap> as_const = bitmap;
    CHECK(as_const->to32bit() == as_const);

    auto rgb = canvas::makeBitmap(2, 2, 24);
    REQUIRE(rgb != nullptr);
    std::uint8_t* top = rgb->scanLine(0);
    top[0] = 10;  // blue
    top[1] = 20;  // green
    top[2] = 30;  // red
    auto converted = rgb->to32bit();
    REQUIRE(converted != nullptr);
    CHECK(converted != rgb);
    CHECK(converted->bpp() == 32);
    // The converted pixel keeps its channels, gains alpha 255 and stays on row 0. Row 1 was never
    // touched and comes out opaque black.
    CHECK(pixel(*converted, 0, 0) == bgra(10, 20, 30, 255));
    CHECK(pixel(*converted, 1, 0) == bgra(0, 0, 0, 255));

    auto wide = canvas::makeBitmap(2, 2, 48);
    REQUIRE(wide != nullptr);
    auto wide32 = wide->to32bit();
    REQUIRE(wide32 != nullptr);
    // 48-bit input also converts down to 32 bits.
    CHECK(wide32->bpp() == 32);

    auto short_form = rgb->to16bit();
    REQUIRE(short_form != nullptr);
    CHECK(short_form->bpp() == 16);
    // to16bit follows the same rule: a 16-bit bitmap is returned as itself.
    CHECK(short_form->to16bit() == short_form);
}

TEST_CASE("compare and compareFull", "[bitmap]") {
    auto a = canvas::makeBitmap(10, 10, 32);
    auto b = canvas::makeBitmap(10, 10, 32);
    REQUIRE(a != nullptr);
    REQUIRE(b != nullptr);
    // Row 4, column 6, byte 2 (red in stored order) now differs by 10 from the all-zero bitmap a.
    b->scanLine(4)[4 * 6 + 2] = 10;  // red byte of one pixel

    CHECK(a->compare(a, 0));
    CHECK(a->compareFull(a, 0));
    // A null other bitmap, or different dimensions, fails at any tolerance.
    CHECK_FALSE(a->compare(nullptr, 0));
    CHECK_FALSE(a->compareFull(nullptr, 5));
    CHECK_FALSE(a->compare(canvas::makeBitmap(11, 10, 32), 255));
    CHECK_FALSE(a->compare(canvas::makeBitmap(10, 9, 32), 255));
    auto rgb = canvas::makeBitmap(10, 10, 24);
    CHECK_FALSE(rgb->compare(rgb, 0));  // only 32-bit bitmaps compare

    struct Row {
        unsigned char tolerance;
        bool compare, compare_full;
    };
    // compare passes only once the tolerance reaches the difference of 10, while compareFull
    // already passes from tolerance 2. The rows pin both edges for each method.
    const Row rows[] = {
        {0, false, false}, {1, false, false}, {2, false, true},
        {9, false, true},  {10, true, true},  {11, true, true},
    };
    for (const auto& row : rows) {
        CAPTURE(int(row.tolerance));
        CHECK(a->compare(b, row.tolerance) == row.compare);
        CHECK(a->compareFull(b, row.tolerance) == row.compare_full);
        // Swapping the operands must not change the result.
        CHECK(b->compare(a, row.tolerance) == row.compare);
    }
}

TEST_CASE("saving round trips through streams and files", "[bitmap]") {
    auto bitmap = sample_bitmap();

    SECTION("PNG to a stream keeps every pixel and the row order") {
        std::stringstream out;
        REQUIRE(bitmap->save(out, "image/png", 0));
        CHECK(is_png(out.str()));
        std::istringstream in(out.str());
        auto back = canvas::loadBitmap(in, "");
        REQUIRE(back != nullptr);
        check_sample(*back);
        // A PNG round trip is lossless, so compare with tolerance 0 holds.
        CHECK(back->compare(bitmap, 0));
        // The source is left as it was.
        check_sample(*bitmap);
    }
    SECTION("GIF and JPEG to a stream") {
        std::stringstream gif;
        // A blank 8-bit bitmap is saved as GIF, and only its signature is checked.
        CHECK(canvas::makeBitmap(4, 4, 8)->save(gif, "image/gif", 0));
        CHECK(gif.str().compare(0, 3, "GIF") == 0);
        std::stringstream jpeg;
        REQUIRE(bitmap->save(jpeg, "image/jpeg", 90));
        CHECK(is_jpeg(jpeg.str()));
        std::istringstream in(jpeg.str());
        auto back = canvas::loadBitmap(in, "image/jpeg");
        REQUIRE(back != nullptr);
        CHECK(back->width() == 3);
        CHECK(back->codec() == "JPEG");
    }
    SECTION("a failing stream is a failed save") {
        std::ostringstream out;
        // badbit is set before anything is written, and both encoders must then report failure.
        out.setstate(std::ios::badbit);
        CHECK_FALSE(bitmap->save(out, "image/png", 0));
        CHECK_FALSE(bitmap->save(out, "image/jpeg", 80));
    }
    SECTION("files take their format from the extension") {
        fixtures::TempDir dir;
        struct Row {
            const char* name;
            int quality;
            bool png;
        };
        // Only .png, in either case, gives PNG; .jpg, .bmp and a name without extension all give
        // JPEG. Quality values 101 and -1 still save.
        const Row rows[] = {
            {"a.png", 0, true},   {"b.PNG", 0, true},         {"c.jpg", 101, false},
            {"d.jpg", 50, false}, {"noextension", -1, false}, {"e.bmp", 80, false},
        };
        for (const auto& row : rows) {
            CAPTURE(row.name);
            const std::string path = dir / row.name;
            REQUIRE(bitmap->save(path, row.quality));
            const std::string bytes = read_file(path);
            CHECK((row.png ? is_png(bytes) : is_jpeg(bytes)));
            auto back = canvas::loadBitmap(path, false);
            REQUIRE(back != nullptr);
            CHECK(back->width() == 3);
            CHECK(back->height() == 2);
            // A decoded file may come back at another depth. to32bit makes the pixel check
            // possible, and it returns the bitmap itself when that is already 32-bit.
            if (row.png) check_sample(*back->to32bit());
        }
        // A path inside a missing directory is a failed save.
        CHECK_FALSE(bitmap->save(dir / "no-such-dir/x.png", 0));
    }
}

TEST_CASE("crop, copy, stretch, scale and thumbnails", "[bitmap]") {
    auto bitmap = sample_bitmap();

    // crop takes x, y, width and height; here it keeps columns 1 and 2 of row 0.
    auto corner = bitmap->crop(1, 0, 2, 1);  // green and blue of the top row
    REQUIRE(corner != nullptr);
    CHECK(corner->width() == 2);
    CHECK(corner->height() == 1);
    CHECK(pixel(*corner, 0, 0) == bgra(0, 255, 0, 255));
    CHECK(pixel(*corner, 0, 1) == bgra(255, 0, 0, 255));
    // The crop keeps the source's codec name.
    CHECK(corner->codec() == "PNG");

    auto bottom = bitmap->crop(0, 1, 1, 1);
    CHECK(pixel(*bottom, 0, 0) == bgra(255, 255, 255, 128));

    auto whole = bitmap->copy();
    REQUIRE(whole != nullptr);
    CHECK(whole != bitmap);
    CHECK(whole->compare(bitmap, 0));

    struct Bad {
        int x, y, w, h;
    };
    // Each rectangle reaches past an edge, starts before one, or has an empty or negative size.
    // Every one throws with the same message and leaves the source untouched.
    const Bad outside[] = {{2, 0, 2, 1}, {0, 1, 3, 2}, {-1, 0, 2, 1}, {0, 0, 0, 1}, {2, 0, -2, 1}};
    for (const auto& r : outside) {
        CAPTURE(r.x);
        CAPTURE(r.y);
        CAPTURE(r.w);
        CAPTURE(r.h);
        CHECK_THROWS_WITH(bitmap->crop(r.x, r.y, r.w, r.h), "free image bitmap null pointer");
    }
    check_sample(*bitmap);

    auto stretched = bitmap->stretch(6, 4);
    REQUIRE(stretched != nullptr);
    CHECK(stretched->width() == 6);
    CHECK(stretched->height() == 4);
    // scale takes a percentage: 200 turns 3 x 2 into 6 x 4, while 10 would give 0.3 x 0.2 and
    // throws.
    auto scaled = bitmap->scale(200);
    REQUIRE(scaled != nullptr);
    CHECK(scaled->width() == 6);
    CHECK(scaled->height() == 4);
    CHECK_THROWS_WITH(bitmap->scale(10), "free image bitmap null pointer");  // 0.3 x 0.2 pixels
    CHECK_THROWS_WITH(bitmap->stretch(0, 4), "free image bitmap null pointer");

    auto large = canvas::makeBitmap(40, 20, 32);
    // The thumbnail's longer side becomes 10 and the aspect ratio is kept, so 40 x 20 gives 10 x
    // 5.
    auto thumb = large->createThumbnail(10);
    REQUIRE(thumb != nullptr);
    CHECK(thumb->width() == 10);
    CHECK(thumb->height() == 5);
}

TEST_CASE("readable file types and the module", "[bitmap]") {
    const auto types = canvas::getSupportedBitmapFileTypes();
    // Extensions are listed without a dot, and none of them is empty.
    CHECK(std::find(types.begin(), types.end(), "png") != types.end());
    CHECK(std::find(types.begin(), types.end(), "jpg") != types.end());
    CHECK(std::find(types.begin(), types.end(), "") == types.end());

    canvas::FreeImageModule module;
    CHECK(module.name() == "freeimage");
    CHECK(module.version().compare(0, 2, "3.") == 0);
}

namespace {

// Reads two hex digits at a time; an odd last digit is dropped.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Runs body in a child process: true when it exits 0 within the limit. A decoder that spins
// for ever fails the test instead of hanging the run.
bool finishes_within(std::chrono::seconds limit, const std::function<bool()>& body) {
    // The child runs body and reports only through its exit status. The parent polls it without
    // blocking every 5 ms.
    const pid_t child = ::fork();
    REQUIRE(child >= 0);
    // _exit skips static destructors and stdio flushing in the child, so output buffered before
    // the fork is not written a second time.
    if (child == 0) ::_exit(body() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, such as a crash in the decoder, is not WIFEXITED and counts as a
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A named way of loading a given byte string under a pixel-byte limit.
struct LoaderForm {
    const char* name;
    std::function<std::shared_ptr<canvas::IBitmap>(const std::string&, std::uint64_t)> load;
};

// Every loader, each over the same bytes and limit.
std::vector<LoaderForm> loader_forms(const std::string& mime) {
    return {
        {"stream, sniffed",
         [](const std::string& bytes, std::uint64_t limit) {
             std::istringstream in(bytes);
             return canvas::loadBitmap(in, "", limit);
         }},
        {"stream, typed",
         [mime](const std::string& bytes, std::uint64_t limit) {
             std::istringstream in(bytes);
             return canvas::loadBitmap(in, mime, limit);
         }},
        {"region",
         [mime](const std::string& bytes, std::uint64_t limit) {
             std::istringstream in("xx" + bytes);
             return canvas::loadBitmap(in, bytes.size(), 2, mime, limit);
         }},
        {"throwing stream",
         [](const std::string& bytes, std::uint64_t limit) {
             std::istringstream in(bytes);
             in.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
             return canvas::loadBitmap(in, "", limit);
         }},
        {"memory",
         [](const std::string& bytes, std::uint64_t limit) {
             return canvas::loadBitmap(std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                       limit);
         }},
        {"file",
         [](const std::string& bytes, std::uint64_t limit) {
             fixtures::TempDir dir;
             std::ofstream(dir / "image", std::ios::binary) << bytes;
             return canvas::loadBitmap(dir / "image", false, limit);
         }},
    };
}

// A 24-bit BMP header that claims width x height pixels and holds one byte of them.
std::string bmp_claiming(std::uint32_t width, std::uint32_t height) {
    std::string b = "BM";
    auto put32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&b](std::uint16_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8));
    };
    put32(55);
    put32(0);
    put32(54);
    put32(40);
    put32(width);
    put32(height);
    put16(1);
    put16(24);
    for (int i = 0; i < 6; ++i) put32(0);
    b.push_back('\0');
    return b;
}

}  // namespace

TEST_CASE("a GIF whose blocks run past its end is refused at once by every loader", "[bitmap]") {
    const std::string gif =
        from_hex("47494638396104000200800000000000ff00002c000000000400020002f904000000302c003b");
    // The length check catches an edited literal before the loaders see it.
    REQUIRE(gif.size() == 38);
    for (const auto& form : loader_forms("image/gif")) {
        CAPTURE(form.name);
        // Each form runs in its own child and has ten seconds to return null; a loop that never
        // ends shows up as a failed check.
        CHECK(finishes_within(std::chrono::seconds(10), [&] {
            return form.load(gif, canvas::default_max_pixel_bytes) == nullptr;
        }));
    }

    // A sound GIF still decodes through every form.
    auto blank = canvas::makeBitmap(4, 2, 8);
    REQUIRE(blank != nullptr);
    std::ostringstream out;
    REQUIRE(blank->save(out, "image/gif", 0));
    for (const auto& form : loader_forms("image/gif")) {
        CAPTURE(form.name);
        auto bitmap = form.load(out.str(), canvas::default_max_pixel_bytes);
        REQUIRE(bitmap != nullptr);
        CHECK(bitmap->width() == 4);
        CHECK(bitmap->height() == 2);
    }
}

TEST_CASE("loaders refuse a bitmap over the size limit before decoding it", "[bitmap]") {
    // 5 x 167,832,320 pixels at 24 bits would ask for 2.7 GB.
    const std::string bomb = bmp_claiming(5, 167832320);
    // Rows of 5 pixels at 3 bytes are 15 bytes, padded to 16. The pixels would therefore take 16 ×
    // 167,832,320 = 2,685,317,120 bytes, far over the default limit, yet the file holds only 55.
    REQUIRE(bomb.size() == 55);
    const std::string png = fixtures::make_png(sample_rows);  // 3 x 2 at 32 bits: 24 bytes
    struct Row {
        const std::string* bytes;
        const char* mime;
        std::uint64_t limit;
        bool loads;
    };
    // A height of 0 means no pixels at all, and it is still refused.
    const std::string no_rows = bmp_claiming(5, 0);
    const Row rows[] = {
        {&bomb, "image/bmp", canvas::default_max_pixel_bytes, false},
        {&no_rows, "image/bmp", canvas::default_max_pixel_bytes, false},
        {&png, "image/png", 24, true},
        {&png, "image/png", 23, false},
    };
    for (const auto& row : rows) {
        for (const auto& form : loader_forms(row.mime)) {
            CAPTURE(form.name);
            CAPTURE(row.mime);
            CAPTURE(row.limit);
            // A fresh log for each load, so the line count below covers this load alone.
            fixtures::LogCapture log;
            auto bitmap = form.load(*row.bytes, row.limit);
            CHECK((bitmap != nullptr) == row.loads);
            // One Warn line for a refusal; a header FreeImage itself refuses says so instead.
            CHECK(log.lines().size() == (row.loads ? 0u : 1u));
            // Only the oversized header is refused by the loader's own check, whose line starts
            // with "bitmap refused".
            if (row.bytes == &bomb) CHECK(log.count_starting("bitmap refused") == 1);
            if (bitmap) check_sample(*bitmap);
        }
    }
    // 64 MiB, that is 67,108,864 bytes.
    CHECK(canvas::default_max_pixel_bytes == 64u * 1024 * 1024);
}

TEST_CASE("Targa images are refused: their decoder returns a freed bitmap for damaged files",
          "[bitmap]") {
    fixtures::TempDir dir;
    // QX_SOURCE_DIR locates the corpus file, or the working directory when it is unset.
    std::ifstream in(
        std::string(std::getenv("QX_SOURCE_DIR") ? std::getenv("QX_SOURCE_DIR") : ".") +
            "/tests/fuzz/corpus/fuzz_bitmap/tga_freed_bitmap_returned",
        std::ios::binary);
    const std::string damaged((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // An unreadable file would give empty input, which every loader refuses anyway. The size check
    // keeps the test from passing without its data.
    REQUIRE(damaged.size() == 85);
    for (const auto& form : loader_forms("image/x-tga")) {
        CAPTURE(form.name);
        CHECK(finishes_within(std::chrono::seconds(10), [&] {
            return form.load(damaged, canvas::default_max_pixel_bytes) == nullptr;
        }));
    }
}

TEST_CASE("a header that claims pixels that never come is decoded quickly in every form",
          "[bitmap]") {
    // "P6 646 464 7" and nothing after it: FreeImage reads 899,232 bytes one at a time, and a
    // throwing stream threw for each of them (13 s under the sanitizer).
    const std::string ppm =
        "P6-646-464\x01"
        "7\n/";
    for (const auto& form : loader_forms("image/x-portable-pixmap")) {
        CAPTURE(form.name);
        CHECK(finishes_within(std::chrono::seconds(3), [&] {
            // The result is not checked; only that each form returns within three seconds.
            form.load(ppm, canvas::default_max_pixel_bytes);
            return true;
        }));
    }
}
