/*
 * Decodes images into shared bitmap objects through FreeImage, from a file path, a memory buffer
 * or a region of a std::istream, and encodes them back to a file or stream. Every loader first
 * learns the pixel size without decoding, from a header-only load or, for GIF, a walk over the
 * file's blocks, and refuses anything over max_pixel_bytes; only then does it decode fully and
 * check the result again. Decoded bitmaps are turned over once so that row 0 is the top row, and
 * save and crop translate back to FreeImage's bottom-up order. FreeImageBitmap owns one FIBITMAP;
 * conversions, crops and scales each wrap a new one, and FreeImageModule holds one counted
 * initialisation of the library for its lifetime.
 */
#include <FreeImage.h>
#include <canvas/bitmap.h>
#include <ostra/log.h>
#include <ostra/text.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace canvas {
namespace {

// FreeImage counts its initialisations in a plain integer; every call that changes the count
// goes through this lock.
std::mutex& init_mutex() {
    // A function-local static is built once, on first use, so the lock exists before any caller
    // needs it.
    static std::mutex mutex;
    return mutex;
}

// The shared library registers its plug-ins when it is loaded; this makes sure of it once for
// every build of FreeImage (the registry is reference counted, so it is never torn down here).
void ensure_initialised() {
    // A local static's initialiser runs once even with several threads calling, so this lambda
    // adds exactly one initialisation for the whole process; the lock keeps it from racing
    // FreeImageModule's calls.
    static const bool initialised = [] {
        std::lock_guard<std::mutex> lock(init_mutex());
        FreeImage_Initialise(FALSE);
        return true;
    }();
    (void)initialised;
}

// FreeImage's format enumeration is a plain int underneath; this lets loops and stored ints be
// passed back to it.
FREE_IMAGE_FORMAT to_format(int fif) { return static_cast<FREE_IMAGE_FORMAT>(fif); }

// Each *Utf8 helper passes the UTF-8 bytes of the path unchanged to FreeImage's char-based call.
FIBITMAP* FreeImage_LoadUtf8(FREE_IMAGE_FORMAT fif, const std::string& path, int flags) {
    return FreeImage_Load(fif, path.c_str(), flags);
}

BOOL FreeImage_SaveUtf8(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, const std::string& path, int flags) {
    return FreeImage_Save(fif, dib, path.c_str(), flags);
}

FREE_IMAGE_FORMAT FreeImage_GetFileTypeUtf8(const std::string& path, int size) {
    return FreeImage_GetFileType(path.c_str(), size);
}

FREE_IMAGE_FORMAT FreeImage_GetFIFFromFilenameUtf8(const std::string& path) {
    return FreeImage_GetFIFFromFilename(path.c_str());
}

// Releases a FreeImage bitmap that is not handed on.
struct unload {
    // Null is accepted, so an owned_dib holding a failed conversion can be destroyed without a
    // check.
    void operator()(FIBITMAP* dib) const {
        if (dib) FreeImage_Unload(dib);
    }
};
using owned_dib = std::unique_ptr<FIBITMAP, unload>;

// Quality 0..100 is passed to the JPEG encoder as its flags; any other value gives 0, which
// FreeImage takes as its default JPEG setting.
int jpeg_flags(int quality) { return quality >= 0 && quality <= 100 ? quality : 0; }

// The input/output table FreeImage reads through; the context is also the handle. A failed
// read leaves the stream's error state set, which would make every later seek fail, so each
// callback clears it first.
struct StreamLoadContext {
    // First member, so the same pointer serves as the FreeImageIO table and as the handle the
    // callbacks cast back to the context.
    FreeImageIO io;
    std::istream* in;
    // size and offset both 0 mean the whole stream; otherwise they give the byte region [offset,
    // offset + size) that the decoder sees.
    std::uint64_t size;
    std::uint64_t offset;
    // Set by a seek that did not land; every later call then fails.
    bool seek_failed = false;
    // Set by a read that came short; a seek that lands clears it.
    bool at_end = false;

    StreamLoadContext(std::istream& stream, std::uint64_t region_size, std::uint64_t region_offset)
        : io{&StreamLoadContext::Read, nullptr, &StreamLoadContext::Seek, &StreamLoadContext::Tell},
          in(&stream),
          size(region_size),
          offset(region_offset) {}

    // A zero size with a non-zero offset still counts as a region, so reads past the offset then
    // end at once.
    bool has_region() const { return size != 0 || offset != 0; }

    static unsigned DLL_CALLCONV Read(void* buffer, unsigned item_size, unsigned count,
                                      fi_handle handle) {
        // A zero-sized read would also make the later division by item_size fail, so it ends here.
        if (item_size == 0 || count == 0) return 0;
        auto* ctx = static_cast<StreamLoadContext*>(handle);
        // Past the end every read is answered here: a decoder that asks pixel by pixel for what a
        // 14-byte header claims would otherwise make the stream fail (or throw) millions of times.
        if (ctx->seek_failed || ctx->at_end) return 0;
        // Tells the catch below whether the exception came from the read itself, which may have
        // delivered bytes, or from tellg before it.
        bool reading = false;
        // Widened to 64 bits so a large item_size times count cannot wrap before it is clamped.
        std::uint64_t wanted = std::uint64_t(item_size) * count;
        try {
            ctx->in->clear();
            if (ctx->has_region()) {
                const auto pos = ctx->in->tellg();
                if (pos < 0) return 0;
                const std::uint64_t end = ctx->offset + ctx->size;
                const auto here = static_cast<std::uint64_t>(pos);
                // With offset 100 and size 50, a read at 140 asking 20 bytes is cut to 10; at 150
                // or beyond it returns 0 and marks the end.
                if (here >= end) {
                    ctx->at_end = true;
                    return 0;
                }
                if (here + wanted > end) wanted = end - here;
            }
            reading = true;
            ctx->in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(wanted));
        } catch (...) {
            // A stream that reports its end by an exception has still read what it could.
            if (!reading) return 0;
        }
        // gcount gives the bytes actually delivered even when the read set eof or fail, so a short
        // read still hands over its partial data.
        const auto got = static_cast<std::uint64_t>(ctx->in->gcount());
        if (got < wanted) ctx->at_end = true;
        try {
            ctx->in->clear();
        } catch (...) {
        }
        // Whole items only: 10 bytes read with item_size 4 report 2 items, as fread would.
        return static_cast<unsigned>(got / item_size);
    }

    // A seek the stream could not make (a string stream cannot pass its end) is reported, and
    // the stream is left failed: a decoder that took it for done would read on from the wrong
    // place, and FreeImage's GIF reader then walks image bytes as block headers for ever.
    static int DLL_CALLCONV Seek(fi_handle handle, long delta, int origin) {
        // Offsets FreeImage passes are relative to the region start, so SEEK_SET adds offset and
        // Tell subtracts it.
        auto* ctx = static_cast<StreamLoadContext*>(handle);
        if (ctx->seek_failed) return -1;
        try {
            ctx->in->clear();
            std::streamoff target = 0;
            switch (origin) {
                case SEEK_SET:
                    // SEEK_SET lands at offset plus delta; with offset 100, Seek(0, SEEK_SET)
                    // moves the stream to byte 100.
                    target = static_cast<std::streamoff>(ctx->offset) + delta;
                    ctx->in->seekg(target, std::ios::beg);
                    break;
                case SEEK_CUR: {
                    const auto here = ctx->in->tellg();
                    if (here < 0) break;
                    target = static_cast<std::streamoff>(here) + delta;
                    // The target is recorded from the position before the move so the landing
                    // check below can compare against it.
                    ctx->in->seekg(delta, std::ios::cur);
                    break;
                }
                case SEEK_END:
                    if (ctx->has_region()) {
                        target = static_cast<std::streamoff>(ctx->offset + ctx->size) + delta;
                        ctx->in->seekg(target, std::ios::beg);
                    } else {
                        ctx->in->seekg(delta, std::ios::end);
                        // With no region the end is the stream's own end, whose position is not
                        // known here, so any successful landing is accepted.
                        target = -1;  // wherever the end is
                    }
                    break;
                default:
                    // An unknown origin returns success without moving and without marking
                    // anything.
                    return 0;
            }
            if (!ctx->in->fail()) {
                const auto now = ctx->in->tellg();
                // A seek that reports no failure but lands elsewhere, as when a string stream
                // clamps, is still treated as failed.
                if (now >= 0 && (target < 0 || static_cast<std::streamoff>(now) == target)) {
                    // Landing anywhere readable lifts a previous end-of-data, so a decoder that
                    // seeks back can read again.
                    ctx->at_end = false;
                    return 0;
                }
            }
        } catch (...) {
        }
        // Once set, Read, Seek and Tell all return failure until the load lambdas' restart clears
        // it.
        ctx->seek_failed = true;
        try {
            ctx->in->setstate(std::ios::failbit);
        } catch (...) {
        }
        return -1;
    }

    static long DLL_CALLCONV Tell(fi_handle handle) {
        auto* ctx = static_cast<StreamLoadContext*>(handle);
        // Positions are given relative to the region start, matching what Seek's SEEK_SET accepts.
        if (ctx->seek_failed) return -1;
        try {
            ctx->in->clear();
            const auto pos = ctx->in->tellg();
            if (pos < 0) return -1;
            return static_cast<long>(static_cast<std::streamoff>(pos) -
                                     static_cast<std::streamoff>(ctx->offset));
        } catch (...) {
            return -1;
        }
    }
};

// Wraps one FreeImage bitmap it owns outright; every transformation returns a new object and
// leaves this one unchanged. shared_from_this is used when a conversion is not needed, so
// instances must be created through make_shared.
class FreeImageBitmap : public IBitmap, public std::enable_shared_from_this<FreeImageBitmap> {
public:
    // The output counterpart of StreamLoadContext, used only by the stream save; it has no read
    // callback.
    struct StreamWriteContext {
        FreeImageIO io;
        std::ostream* out;

        explicit StreamWriteContext(std::ostream& stream)
            : io{nullptr, &StreamWriteContext::Write, &StreamWriteContext::Seek,
                 &StreamWriteContext::Tell},
              out(&stream) {}

        // Counts nothing as written once the stream has failed, so the encoder learns of it.
        static unsigned DLL_CALLCONV Write(void* buffer, unsigned item_size, unsigned count,
                                           fi_handle handle) {
            auto* ctx = static_cast<StreamWriteContext*>(handle);
            try {
                ctx->out->write(static_cast<const char*>(buffer),
                                static_cast<std::streamsize>(std::uint64_t(item_size) * count));
                // Returning fewer items than asked, here zero, is how FreeImage's encoders see a
                // write error.
                return ctx->out->good() ? count : 0;
            } catch (...) {
                return 0;
            }
        }

        // Seek errors are not reported here; the stream keeps its failure state, which the stream
        // save checks after encoding.
        static int DLL_CALLCONV Seek(fi_handle handle, long delta, int origin) {
            auto* ctx = static_cast<StreamWriteContext*>(handle);
            try {
                switch (origin) {
                    case SEEK_SET:
                        ctx->out->seekp(delta, std::ios::beg);
                        break;
                    case SEEK_CUR:
                        ctx->out->seekp(delta, std::ios::cur);
                        break;
                    case SEEK_END:
                        ctx->out->seekp(delta, std::ios::end);
                        break;
                    default:
                        break;
                }
            } catch (...) {
            }
            return 0;
        }

        static long DLL_CALLCONV Tell(fi_handle handle) {
            auto* ctx = static_cast<StreamWriteContext*>(handle);
            try {
                return static_cast<long>(static_cast<std::streamoff>(ctx->out->tellp()));
            } catch (...) {
                return -1;
            }
        }
    };

    // Takes ownership of dib, which must not be null.
    FreeImageBitmap(FIBITMAP* dib, int format) : _dib(dib), _format(format) {}
    // Ownership is exclusive, which is also why copying is deleted: two objects would unload the
    // same bitmap.
    ~FreeImageBitmap() override { FreeImage_Unload(_dib); }
    FreeImageBitmap(const FreeImageBitmap&) = delete;
    FreeImageBitmap& operator=(const FreeImageBitmap&) = delete;

    bool is_float() const override {
        const auto type = FreeImage_GetImageType(_dib);
        // Only these three types hold floating-point samples; integer 16- and 32-bit types count
        // as not float.
        return type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF;
    }

    std::shared_ptr<const IBitmap> to32bit() const override {
        // An existing standard 32-bit bitmap is shared rather than copied, so the caller gets this
        // very object back.
        if (is_standard_32bit()) return shared_from_this();
        return converted_to32bit();
    }
    std::shared_ptr<const IBitmap> to16bit() const override {
        if (bpp() == 16) return shared_from_this();
        // Any depth other than 16 is converted to 5-6-5 RGB; a failed conversion gives null.
        return derived(FreeImage_ConvertTo16Bits565(_dib));
    }
    std::shared_ptr<IBitmap> to32bit() override {
        // The non-const overload also returns this object itself, so writing through the result
        // changes this bitmap.
        if (is_standard_32bit()) return shared_from_this();
        return converted_to32bit();
    }
    std::shared_ptr<IBitmap> to16bit() override {
        if (bpp() == 16) return shared_from_this();
        return derived(FreeImage_ConvertTo16Bits565(_dib));
    }

    std::uint32_t width() const override { return FreeImage_GetWidth(_dib); }
    std::uint32_t height() const override { return FreeImage_GetHeight(_dib); }
    std::uint32_t stride() const override { return FreeImage_GetPitch(_dib); }
    std::string codec() const override {
        // _format is the decoder's format, or FIF_UNKNOWN for made bitmaps, for which this gives
        // whatever name FreeImage returns or an empty string.
        const char* name = FreeImage_GetFormatFromFIF(to_format(_format));
        return name ? name : "";
    }
    std::uint32_t bpp() const override { return FreeImage_GetBPP(_dib); }

    // A bitmap loaded header only has no rows to give.
    const std::uint8_t* scanLine(int row) const override {
        // Out-of-range rows give null rather than reading past the bitmap.
        if (row < 0 || static_cast<std::uint32_t>(row) >= height() || !FreeImage_HasPixels(_dib))
            return nullptr;
        return FreeImage_GetScanLine(_dib, row);
    }
    std::uint8_t* scanLine(int row) override {
        if (row < 0 || static_cast<std::uint32_t>(row) >= height() || !FreeImage_HasPixels(_dib))
            return nullptr;
        return FreeImage_GetScanLine(_dib, row);
    }

    // The extension decides the encoder: .png and .exr keep the full pixel format, anything else,
    // with or without an extension, is written as 24-bit JPEG.
    bool save(const std::string& path, int quality) const override {
        const auto dot = path.rfind('.');
        const auto ext = ostra::to_upper(dot == std::string::npos ? "" : path.substr(dot + 1));
        FREE_IMAGE_FORMAT fif = FIF_JPEG;
        int flags = jpeg_flags(quality);
        owned_dib out;
        if (ext == "PNG" || ext == "EXR") {
            fif = ext == "PNG" ? FIF_PNG : FIF_EXR;
            flags = ext == "PNG" ? 0 : EXR_NONE;
            // A copy is always made because the flip below changes the bitmap it is given; this
            // object stays top row first.
            out.reset(full_copy());
        } else {
            out.reset(FreeImage_ConvertTo24Bits(_dib));
        }
        if (!out) {
            ostra::Log(ostra::TraceLevel::Warn) << "bitmap not saved, no copy to encode: " << path;
            return false;
        }
        // Turns the copy back to FreeImage's bottom-up order, undoing the flip every loader made,
        // so the file is not written upside down.
        FreeImage_FlipVertical(out.get());
        if (FreeImage_SaveUtf8(fif, out.get(), path, flags) == 0) {
            ostra::Log(ostra::TraceLevel::Warn) << "bitmap not saved: " << path;
            return false;
        }
        return true;
    }

    // Same as the file save, chosen by MIME type instead: image/png and image/gif keep the full
    // copy, everything else becomes 24-bit JPEG.
    bool save(std::ostream& stream, const std::string& mime, int quality) const override {
        FREE_IMAGE_FORMAT fif = FIF_JPEG;
        int flags = jpeg_flags(quality);
        owned_dib out;
        if (ostra::starts_with(mime, "image/png") || ostra::starts_with(mime, "image/gif")) {
            fif = ostra::starts_with(mime, "image/png") ? FIF_PNG : FIF_GIF;
            flags = 0;
            out.reset(full_copy());
        } else {
            out.reset(FreeImage_ConvertTo24Bits(_dib));
        }
        if (!out) {
            ostra::Log(ostra::TraceLevel::Warn) << "bitmap not encoded, no copy to encode";
            return false;
        }
        FreeImage_FlipVertical(out.get());
        // Lives on the stack for the encoder's whole run, as its io table and handle are passed by
        // address.
        StreamWriteContext ctx(stream);
        // A stream that failed on the way is a failed save, whatever the encoder thinks.
        if (FreeImage_SaveToHandle(fif, out.get(), &ctx.io, &ctx, flags) != 1 || !stream.good()) {
            ostra::Log(ostra::TraceLevel::Warn) << "bitmap not encoded as " << mime;
            return false;
        }
        return true;
    }

    // 64-bit arithmetic keeps percent times width from wrapping: 50 percent of 640 x 480 gives 320
    // x 240.
    std::shared_ptr<IBitmap> scale(unsigned long percent) const override {
        const std::uint64_t w = std::uint64_t(percent) * width() / 100;
        const std::uint64_t h = std::uint64_t(percent) * height() / 100;
        return stretch(static_cast<unsigned long>(w), static_cast<unsigned long>(h));
    }

    std::shared_ptr<IBitmap> stretch(unsigned long w, unsigned long h) const override {
        // A size that is zero or does not fit FreeImage's int arguments throws instead of
        // returning null, as do failed rescales.
        if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX) throw_null();
        return derived_or_throw(
            FreeImage_Rescale(_dib, static_cast<int>(w), static_cast<int>(h), FILTER_BICUBIC));
    }

    std::shared_ptr<IBitmap> copy() const override {
        // A crop over the whole area is a full copy, with the same checks and exceptions as crop.
        return crop(0, 0, static_cast<int>(width()), static_cast<int>(height()));
    }

    std::shared_ptr<IBitmap> crop(int x, int y, int w, int h) const override {
        // FreeImage swaps reversed edges, so a negative size would still give a bitmap.
        const std::int64_t W = width(), H = height();
        // Checked in 64 bits so x + w cannot wrap past INT_MAX and slip through.
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + std::int64_t(w) > W ||
            y + std::int64_t(h) > H)
            throw_null();
        // FreeImage counts rows from the other end, so the rectangle is mirrored: with H 100, y 10
        // and h 20, FreeImage copies rows 70 to 90.
        const auto top = static_cast<int>(H - y - h);
        const auto bottom = static_cast<int>(H - y);
        return derived_or_throw(FreeImage_Copy(_dib, x, top, x + w, bottom));
    }

    std::shared_ptr<IBitmap> createThumbnail(unsigned int size) const override {
        // Sizes that would not fit the int argument give null rather than throwing.
        if (size == 0 || size > INT_MAX) return nullptr;
        return derived(FreeImage_MakeThumbnail(_dib, static_cast<int>(size), TRUE));
    }

    bool compare(const std::shared_ptr<const IBitmap>& other,
                 unsigned char tolerance) const override {
        // Pixel loops below assume 32 bits a pixel and identical layouts, which comparable
        // guarantees, along with rows present in both.
        if (!comparable(other)) return false;
        for (std::uint32_t r = 0; r < height(); ++r) {
            const auto* a = scanLine(static_cast<int>(r));
            const auto* b = other->scanLine(static_cast<int>(r));
            // Each pixel is four bytes, so column c starts at byte 4 * c of the row.
            for (std::uint32_t c = 0; c < width(); ++c)
                if (!same_pixel(a + 4 * c, b + 4 * c, tolerance)) return false;
        }
        return true;
    }

    // Like compare, but a number of differing pixels is allowed: tolerance percent of the pixel
    // count, with tolerance also the per-channel limit.
    bool compareFull(const std::shared_ptr<const IBitmap>& other,
                     unsigned char tolerance) const override {
        if (!comparable(other)) return false;
        const std::uint32_t pixels = width() * height();
        // With 1000 x 1000 pixels and tolerance 5 the budget is 5 x 10000 = 50000; under 100
        // pixels, or with tolerance 0, it is 0, so the first differing pixel fails.
        auto budget = static_cast<std::int32_t>(std::uint32_t(tolerance) * (pixels / 100));
        for (std::uint32_t r = 0; r < height(); ++r) {
            const auto* a = scanLine(static_cast<int>(r));
            const auto* b = other->scanLine(static_cast<int>(r));
            for (std::uint32_t c = 0; c < width(); ++c)
                if (!same_pixel(a + 4 * c, b + 4 * c, tolerance) && --budget <= 0) return false;
        }
        return true;
    }

private:
    [[noreturn]] static void throw_null() {
        throw std::runtime_error("free image bitmap null pointer");
    }

    // A 32-bit depth alone is not enough: FIT_FLOAT and other typed images can also report 32
    // bits.
    bool is_standard_32bit() const {
        return FreeImage_GetImageType(_dib) == FIT_BITMAP && bpp() == 32;
    }

    // FreeImage converts only standard bitmaps and 16-bit RGB(A) to 32 bits; greyscale or
    // integer images (a 16-bit greyscale PNG) go through a scaled 8-bit image first.
    std::shared_ptr<IBitmap> converted_to32bit() const {
        const auto type = FreeImage_GetImageType(_dib);
        if (type == FIT_BITMAP || type == FIT_RGB16 || type == FIT_RGBA16)
            return derived(FreeImage_ConvertTo32Bits(_dib));
        // TRUE scales sample values into the 8-bit range rather than clipping them; the
        // intermediate is freed whether or not the conversion succeeds.
        FIBITMAP* standard = FreeImage_ConvertToStandardType(_dib, TRUE);
        if (!standard) return nullptr;
        FIBITMAP* result = FreeImage_ConvertTo32Bits(standard);
        FreeImage_Unload(standard);
        return derived(result);
    }

    // Every derived bitmap keeps the source's decoder format, so codec() still names the original
    // file type.
    std::shared_ptr<IBitmap> derived(FIBITMAP* dib) const {
        if (!dib) return nullptr;
        return std::make_shared<FreeImageBitmap>(dib, _format);
    }

    std::shared_ptr<IBitmap> derived_or_throw(FIBITMAP* dib) const {
        if (!dib) throw_null();
        return derived(dib);
    }

    FIBITMAP* full_copy() const {
        // Passing the whole rectangle makes FreeImage_Copy duplicate every pixel, keeping type and
        // depth.
        return FreeImage_Copy(_dib, 0, 0, static_cast<int>(width()), static_cast<int>(height()));
    }

    bool comparable(const std::shared_ptr<const IBitmap>& other) const {
        // Comparing stride as well as width and bpp means both rows have the same padding, so row
        // pointers can be walked in step.
        return other && other->width() == width() && other->height() == height() &&
               other->stride() == stride() && other->bpp() == bpp() && bpp() == 32 && scanLine(0) &&
               other->scanLine(0);
    }

    // Tolerance 0 compares all four bytes exactly; otherwise every channel may differ by at most
    // tolerance.
    static bool same_pixel(const std::uint8_t* a, const std::uint8_t* b, unsigned char tolerance) {
        if (tolerance == 0) return std::memcmp(a, b, 4) == 0;
        for (int i = 3; i >= 0; --i)
            if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
        return true;
    }

    FIBITMAP* _dib;
    int _format;
};

// Decoded bitmaps come bottom row first; every loader turns them over once.
std::shared_ptr<IBitmap> wrap_decoded(FIBITMAP* dib, FREE_IMAGE_FORMAT fif) {
    // Null from a decoder passes through, so callers only check the result.
    if (!dib) return nullptr;
    FreeImage_FlipVertical(dib);
    return std::make_shared<FreeImageBitmap>(dib, fif);
}

// FreeImage allocates whatever a header claims, so the size is checked before any pixel is
// decoded. Rows are counted padded to 4 bytes, as FreeImage keeps them.
bool within_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bpp,
                  std::uint64_t max_pixel_bytes, const std::string& what) {
    // Bits per row rounded up to whole 32-bit words: width 10 at 24 bits gives (240 + 31) / 32 = 8
    // words, 32 bytes.
    const std::uint64_t row = (width * bpp + 31) / 32 * 4;
    // Dividing the limit by height instead of multiplying row by height keeps the test from
    // overflowing; zero sizes are refused too.
    if (width != 0 && height != 0 && row != 0 && row <= max_pixel_bytes / height) return true;
    ostra::Log(ostra::TraceLevel::Warn)
        << "bitmap refused, " << width << " x " << height << " pixels at " << bpp
        << " bits exceed the limit of " << max_pixel_bytes << " bytes (" << what << ")";
    return false;
}

bool within_limit(FIBITMAP* dib, std::uint64_t max_pixel_bytes, const std::string& what) {
    // Used on both header-only bitmaps and fully decoded ones, since width, height and depth are
    // known without pixels.
    return within_limit(FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), FreeImage_GetBPP(dib),
                        max_pixel_bytes, what);
}

// Reads exactly n bytes from the image's current position; false at its end.
using ReadExact = std::function<bool(void* buffer, unsigned n)>;

// FreeImage has no header-only load for GIF: the size of the first frame (the one decoded, at
// 8 bits a pixel) comes from the file's own blocks. Skipping reads rather than seeks, so a
// block that claims more than the file holds ends the walk.
bool gif_within_limit(const ReadExact& read, std::uint64_t max_pixel_bytes,
                      const std::string& what) {
    // The GIF header and logical screen descriptor are 13 bytes; byte 10 holds the global palette
    // flags.
    std::uint8_t header[13];
    if (!read(header, sizeof header)) return false;
    if (header[10] & 0x80) {
        std::uint8_t palette[3 * 256];
        // The palette holds 2^(n+1) colours of 3 bytes; with n 7 that is 3 << 8 = 768 bytes,
        // exactly the buffer size.
        if (!read(palette, 3u << ((header[10] & 7) + 1))) return false;
    }
    for (;;) {
        std::uint8_t kind = 0;
        if (!read(&kind, 1)) return false;
        if (kind == 0x2C) {
            std::uint8_t descriptor[8];
            if (!read(descriptor, sizeof descriptor)) return false;
            // Width and height are little-endian 16-bit values after the frame's left and top
            // positions.
            const unsigned width = descriptor[4] | (descriptor[5] << 8);
            const unsigned height = descriptor[6] | (descriptor[7] << 8);
            // The first frame is judged at 8 bits a pixel, its decoded depth, so a 100 x 100 frame
            // counts 100 rows of 100 bytes.
            return within_limit(width, height, 8, max_pixel_bytes, what);
        }
        if (kind != 0x21) return false;  // the trailer or junk before any frame
        std::uint8_t label = 0, length = 0;
        if (!read(&label, 1) || !read(&length, 1)) return false;
        // An extension is a chain of length-prefixed sub-blocks ended by a zero length; each is
        // read and discarded.
        while (length != 0) {
            std::uint8_t block[256];
            if (!read(block, length) || !read(&length, 1)) return false;
        }
    }
}

// A header-only load (or the GIF walk) before the real one; formats that offer neither are
// refused, as nothing bounds what they would allocate. load(flags) starts at the first byte.
bool checked_before_decoding(FREE_IMAGE_FORMAT fif, const std::function<FIBITMAP*(int)>& load,
                             const std::function<ReadExact()>& reader,
                             std::uint64_t max_pixel_bytes, const std::string& what) {
    // FreeImage's Targa decoder hands back a bitmap it has already freed for some damaged files
    // (a header claiming more pixels than follow, found by fuzzing): never given outside bytes.
    if (fif == FIF_TARGA) {
        // Refused before anything is read, whatever the limit.
        ostra::Log(ostra::TraceLevel::Warn)
            << "bitmap refused, Targa images are not decoded (" << what << ")";
        return false;
    }
    if (fif == FIF_GIF) {
        // reader() rewinds to the first byte before returning the read function, so the walk
        // starts at the GIF header.
        if (gif_within_limit(reader(), max_pixel_bytes, what)) return true;
        ostra::Log(ostra::TraceLevel::Warn) << "bitmap not decoded (" << what << ")";
        return false;
    }
    if (!FreeImage_FIFSupportsNoPixels(fif)) {
        ostra::Log(ostra::TraceLevel::Warn)
            << "bitmap refused, its size cannot be read before decoding (" << what << ")";
        return false;
    }
    // The header-only bitmap is freed on return; only its width, height and depth are used.
    owned_dib header(load(FIF_LOAD_NOPIXELS));
    if (!header) {
        ostra::Log(ostra::TraceLevel::Warn) << "bitmap not decoded (" << what << ")";
        return false;
    }
    return within_limit(header.get(), max_pixel_bytes, what);
}

// The full load after the check; a decoder that made more than its header said is refused too.
std::shared_ptr<IBitmap> decode_checked(FREE_IMAGE_FORMAT fif, FIBITMAP* dib,
                                        std::uint64_t max_pixel_bytes, const std::string& what) {
    // Owned at once, so a bitmap refused by the size check is unloaded on return.
    owned_dib decoded(dib);
    if (!decoded) {
        ostra::Log(ostra::TraceLevel::Warn) << "bitmap not decoded (" << what << ")";
        return nullptr;
    }
    if (!within_limit(decoded.get(), max_pixel_bytes, what)) return nullptr;
    // release hands the bitmap to wrap_decoded, which owns it from then on.
    return wrap_decoded(decoded.release(), fif);
}

unsigned DLL_CALLCONV memory_read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    // Adapts FreeImage's memory reader to the same read signature the stream callbacks use.
    return FreeImage_ReadMemory(buffer, size, count, static_cast<FIMEMORY*>(handle));
}

}  // namespace

std::shared_ptr<IBitmap> loadBitmap(std::istream& in, std::string mime,
                                    std::uint64_t max_pixel_bytes) {
    // Offset and size 0 mean the whole stream, read from its first byte.
    return loadBitmap(in, 0, 0, std::move(mime), max_pixel_bytes);
}

std::shared_ptr<IBitmap> loadBitmap(std::istream& in, unsigned long size, unsigned long offset,
                                    std::string mime, std::uint64_t max_pixel_bytes) {
    ensure_initialised();
    // A failed seek would leave the decoder reading outside the region.
    bool positioned = false;
    try {
        in.clear();
        // Clearing first lets a stream left failed by an earlier reader be reused.
        positioned = !in.seekg(static_cast<std::streamoff>(offset), std::ios::beg).fail();
    } catch (...) {
    }
    if (!positioned) {
        ostra::Log(ostra::TraceLevel::Warn) << "bitmap stream cannot be read";
        return nullptr;
    }
    StreamLoadContext ctx(in, size, offset);
    // An empty MIME type makes FreeImage sniff the signature through the same callbacks; otherwise
    // only the MIME type decides.
    const FREE_IMAGE_FORMAT fif = mime.empty() ? FreeImage_GetFileTypeFromHandle(&ctx.io, &ctx, 0)
                                               : FreeImage_GetFIFFromMime(mime.c_str());
    if (fif == FIF_UNKNOWN) {
        ostra::Log(ostra::TraceLevel::Warn)
            << "bitmap format not recognised (type \"" << mime << "\")";
        return nullptr;
    }
    // Each pass starts again at the region's first byte.
    auto restart = [&ctx] {
        // Each pass, sniffing, the check and the full load, needs its own seek; a failure left by
        // the previous pass must not block it.
        ctx.seek_failed = false;
        StreamLoadContext::Seek(&ctx, 0, SEEK_SET);
    };
    auto load = [&](int flags) {
        restart();
        return FreeImage_LoadFromHandle(fif, &ctx.io, &ctx, flags);
    };
    auto reader = [&]() -> ReadExact {
        restart();
        return [&ctx](void* buffer, unsigned n) {
            // Succeeds only when all n bytes were read, as ReadExact requires.
            return StreamLoadContext::Read(buffer, 1, n, &ctx) == n;
        };
    };
    const std::string what = "type \"" + mime + "\"";
    // The check runs first; only a bitmap that passed is loaded with flags 0, which decodes
    // pixels.
    if (!checked_before_decoding(fif, load, reader, max_pixel_bytes, what)) return nullptr;
    return decode_checked(fif, load(0), max_pixel_bytes, what);
}

std::shared_ptr<IBitmap> loadBitmapHeader(std::istream& in, std::string mime) {
    ensure_initialised();
    try {
        in.clear();
        // Always reads the whole stream from byte 0; there is no region and no size limit, as no
        // pixels are decoded.
        if (in.seekg(0, std::ios::beg).fail()) return nullptr;
    } catch (...) {
        return nullptr;
    }
    StreamLoadContext ctx(in, 0, 0);
    const FREE_IMAGE_FORMAT fif = mime.empty() ? FreeImage_GetFileTypeFromHandle(&ctx.io, &ctx, 0)
                                               : FreeImage_GetFIFFromMime(mime.c_str());
    // Formats without a header-only mode give null rather than risking a full decode.
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsNoPixels(fif)) return nullptr;
    StreamLoadContext::Seek(&ctx, 0, SEEK_SET);
    FIBITMAP* dib = FreeImage_LoadFromHandle(fif, &ctx.io, &ctx, FIF_LOAD_NOPIXELS);
    if (!dib) return nullptr;
    // Not turned over like decoded bitmaps; it has no rows, so scanLine gives null for every row
    // anyway.
    return std::make_shared<FreeImageBitmap>(dib, fif);
}

std::shared_ptr<IBitmap> loadBitmap(const std::string& path, bool header_only,
                                    std::uint64_t max_pixel_bytes) {
    ensure_initialised();
    // The file's signature is tried first; the extension decides only when the content is not
    // recognised.
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeUtf8(path, 0);
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilenameUtf8(path);
    if (fif == FIF_UNKNOWN) {
        ostra::Log(ostra::TraceLevel::Warn) << "bitmap format not recognised: " << path;
        return nullptr;
    }
    auto load = [&](int flags) { return FreeImage_LoadUtf8(fif, path, flags); };
    // Keeps the file opened by reader open until this function returns; each reader call opens it
    // anew from the start.
    std::shared_ptr<FILE> file;
    auto reader = [&]() -> ReadExact {
        file.reset(std::fopen(path.c_str(), "rb"), [](FILE* f) {
            if (f) std::fclose(f);
        });
        FILE* f = file.get();
        // A file that failed to open makes every read fail, which ends the GIF walk with a
        // refusal.
        return [f](void* buffer, unsigned n) { return f && std::fread(buffer, 1, n, f) == n; };
    };
    if (!checked_before_decoding(fif, load, reader, max_pixel_bytes, path)) return nullptr;
    // With header_only the final load still goes through the same size check, but yields a bitmap
    // without pixels.
    return decode_checked(fif, load(header_only ? FIF_LOAD_NOPIXELS : 0), max_pixel_bytes, path);
}

std::shared_ptr<IBitmap> loadBitmap(const unsigned char* data, unsigned long size,
                                    std::uint64_t max_pixel_bytes) {
    // FreeImage's memory streams take a 32-bit size, so larger buffers are refused rather than
    // truncated.
    if (!data || size == 0 || size > 0xFFFFFFFFul) return nullptr;
    ensure_initialised();
    // FreeImage only reads through the memory stream; the cast is for its signature.
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
    if (!memory) return nullptr;
    // Stays null on every failure path, so the single CloseMemory below runs however the load
    // ends.
    std::shared_ptr<IBitmap> bitmap;
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 0);
    if (fif == FIF_UNKNOWN) {
        ostra::Log(ostra::TraceLevel::Warn) << "bitmap format not recognised in memory";
    } else {
        auto load = [&](int flags) {
            // Rewound before every load since sniffing and the GIF walk move the memory stream's
            // position.
            FreeImage_SeekMemory(memory, 0, SEEK_SET);
            return FreeImage_LoadFromMemory(fif, memory, flags);
        };
        auto reader = [&]() -> ReadExact {
            FreeImage_SeekMemory(memory, 0, SEEK_SET);
            return [memory](void* buffer, unsigned n) {
                return memory_read(buffer, 1, n, memory) == n;
            };
        };
        if (checked_before_decoding(fif, load, reader, max_pixel_bytes, "memory"))
            bitmap = decode_checked(fif, load(0), max_pixel_bytes, "memory");
    }
    // Closed only after the bitmap is decoded, as the loads read straight from this stream.
    FreeImage_CloseMemory(memory);
    return bitmap;
}

std::shared_ptr<IBitmap> loadBitmap(const std::vector<unsigned char>& data,
                                    std::uint64_t max_pixel_bytes) {
    // Checked here because data() of an empty vector may be null.
    if (data.empty()) return nullptr;
    return loadBitmap(data.data(), data.size(), max_pixel_bytes);
}

std::shared_ptr<IBitmap> makeBitmap(unsigned int width, unsigned int height, unsigned int bpp) {
    // Every dimension must fit FreeImage's int arguments; zero sizes give null.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
    ensure_initialised();
    FIBITMAP* dib = nullptr;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // FreeImage quietly makes an 8-bit bitmap for a depth it has no layout for.
    if (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)
        dib = FreeImage_Allocate(w, h, static_cast<int>(bpp), 0, 0, 0);
    else if (bpp == 48)
        dib = FreeImage_AllocateT(FIT_RGB16, w, h, 48);
    else if (bpp == 64)
        dib = FreeImage_AllocateT(FIT_RGBA16, w, h, 64);
    // Depths other than 1, 4, 8, 16, 24, 32, 48 and 64 leave dib null and so give null.
    if (!dib) return nullptr;
    // Blank means every byte 0, whatever the allocator left there.
    for (unsigned int r = 0; r < height; ++r)
        std::memset(FreeImage_GetScanLine(dib, static_cast<int>(r)), 0, FreeImage_GetPitch(dib));
    return std::make_shared<FreeImageBitmap>(dib, FIF_UNKNOWN);
}

std::shared_ptr<IBitmap> make_bitmap_float(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
    ensure_initialised();
    FIBITMAP* dib =
        FreeImage_AllocateT(FIT_RGBAF, static_cast<int>(width), static_cast<int>(height), 128);
    if (!dib) return nullptr;
    return std::make_shared<FreeImageBitmap>(dib, FIF_UNKNOWN);
}

std::vector<std::string> getSupportedBitmapFileTypes() {
    ensure_initialised();
    std::vector<std::string> types;
    for (int fif = 0; fif < FreeImage_GetFIFCount(); ++fif) {
        if (!FreeImage_FIFSupportsReading(to_format(fif))) continue;
        const char* list = FreeImage_GetFIFExtensionList(to_format(fif));
        if (!list) continue;
        const std::string text = list;
        std::size_t start = 0;
        for (;;) {
            const auto comma = text.find(',', start);
            // Splits "jpg,jpeg" into "jpg" and "jpeg"; on the last item comma is npos and substr
            // takes the rest of the string.
            types.push_back(text.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return types;
}

FreeImageModule::FreeImageModule() {
    // The process-wide once-only initialisation happens first; the counted one below pairs with
    // the destructor's DeInitialise.
    ensure_initialised();
    std::lock_guard<std::mutex> lock(init_mutex());
    FreeImage_Initialise(FALSE);
}
FreeImageModule::~FreeImageModule() {
    // Undoes only this module's initialisation; the one made by ensure_initialised stays counted.
    std::lock_guard<std::mutex> lock(init_mutex());
    FreeImage_DeInitialise();
}
std::string FreeImageModule::name() const { return "freeimage"; }
std::string FreeImageModule::version() const {
    // The version of the FreeImage headers this file was compiled with, as major.minor.serial.
    return std::to_string(FREEIMAGE_MAJOR_VERSION) + "." + std::to_string(FREEIMAGE_MINOR_VERSION) +
           "." + std::to_string(FREEIMAGE_RELEASE_SERIAL);
}

}  // namespace canvas
