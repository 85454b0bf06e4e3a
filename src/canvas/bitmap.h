#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// Bitmaps over FreeImage. Every bitmap handed out has its rows top first (scan line 0 is the top
// row); a 32-bit pixel is four bytes: blue, green, red, alpha.
namespace canvas {

class IBitmap {
public:
    virtual ~IBitmap() = default;

    virtual bool is_float() const = 0;
    // The bitmap itself when it already has that depth, else a converted copy; null when FreeImage
    // cannot convert it.
    virtual std::shared_ptr<const IBitmap> to32bit() const = 0;
    virtual std::shared_ptr<const IBitmap> to16bit() const = 0;
    virtual std::shared_ptr<IBitmap> to32bit() = 0;
    virtual std::shared_ptr<IBitmap> to16bit() = 0;

    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // Bytes per scan line, padding included.
    virtual std::uint32_t stride() const = 0;
    // FreeImage's name of the format decoded from; empty for a bitmap made blank.
    virtual std::string codec() const = 0;
    virtual std::uint32_t bpp() const = 0;
    // First byte of a row; null for a row outside the bitmap.
    virtual const std::uint8_t* scanLine(int row) const = 0;
    virtual std::uint8_t* scanLine(int row) = 0;

    // PNG for the extension png, EXR for exr, JPEG for anything else. A quality outside 0..100
    // means FreeImage's default JPEG quality.
    virtual bool save(const std::string& path, int quality) const = 0;
    // PNG for "image/png...", GIF for "image/gif...", JPEG for anything else.
    virtual bool save(std::ostream& out, const std::string& mime, int quality) const = 0;

    // These four throw std::runtime_error when FreeImage gives no bitmap (a rectangle outside the
    // bitmap, a zero size).
    virtual std::shared_ptr<IBitmap> scale(unsigned long percent) const = 0;
    virtual std::shared_ptr<IBitmap> stretch(unsigned long width, unsigned long height) const = 0;
    virtual std::shared_ptr<IBitmap> copy() const = 0;
    virtual std::shared_ptr<IBitmap> crop(int x, int y, int width, int height) const = 0;
    // The larger side becomes size; null when FreeImage gives nothing.
    virtual std::shared_ptr<IBitmap> createThumbnail(unsigned int size) const = 0;

    // 32-bit bitmaps of the same shape only; every channel may differ by at most the tolerance.
    virtual bool compare(const std::shared_ptr<const IBitmap>& other,
                         unsigned char tolerance) const = 0;
    // As compare, but fewer than tolerance percent of the pixels may fail.
    virtual bool compareFull(const std::shared_ptr<const IBitmap>& other,
                             unsigned char tolerance) const = 0;
};

// Decoders return null, and throw nothing, for data they cannot decode. An empty MIME type lets
// FreeImage sniff the format; an unknown one gives null.
//
// Every decoder reads the size first and refuses (null, one Warn line, nothing decoded) a bitmap
// without pixels or whose pixel buffer would exceed max_pixel_bytes. Formats whose size cannot be
// read before decoding (FreeImage offers no header-only load for them, GIF aside) are refused, and
// so is Targa, whose decoder is not safe on damaged files.
constexpr std::uint64_t default_max_pixel_bytes = 64ull << 20;

std::shared_ptr<IBitmap> loadBitmap(std::istream& in, std::string mime,
                                    std::uint64_t max_pixel_bytes = default_max_pixel_bytes);
// A region of the stream; size and offset both 0 mean the whole stream.
std::shared_ptr<IBitmap> loadBitmap(std::istream& in, unsigned long size, unsigned long offset,
                                    std::string mime,
                                    std::uint64_t max_pixel_bytes = default_max_pixel_bytes);
// Size and depth only, no pixels (scanLine gives null), for formats that can load their header
// alone; null otherwise. Reads the stream from its start.
std::shared_ptr<IBitmap> loadBitmapHeader(std::istream& in, std::string mime);
std::shared_ptr<IBitmap> loadBitmap(const std::string& path, bool header_only,
                                    std::uint64_t max_pixel_bytes = default_max_pixel_bytes);
std::shared_ptr<IBitmap> loadBitmap(const unsigned char* data, unsigned long size,
                                    std::uint64_t max_pixel_bytes = default_max_pixel_bytes);
std::shared_ptr<IBitmap> loadBitmap(const std::vector<unsigned char>& data,
                                    std::uint64_t max_pixel_bytes = default_max_pixel_bytes);

// A blank bitmap, every byte 0; depths 1, 4, 8, 16, 24, 32, and 48 and 64 (16-bit channels).
// Null for a zero size or any other depth.
std::shared_ptr<IBitmap> makeBitmap(unsigned int width, unsigned int height, unsigned int bpp);
// Four 32-bit floating-point channels.
std::shared_ptr<IBitmap> make_bitmap_float(unsigned int width, unsigned int height);

// File extensions of every format FreeImage can read.
std::vector<std::string> getSupportedBitmapFileTypes();

// FreeImage's plug-in registry held for the object's lifetime.
class FreeImageModule {
public:
    FreeImageModule();
    ~FreeImageModule();
    FreeImageModule(const FreeImageModule&) = delete;
    FreeImageModule& operator=(const FreeImageModule&) = delete;

    std::string name() const;
    std::string version() const;
};

}  // namespace canvas
