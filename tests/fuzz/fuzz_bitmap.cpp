// Images from outside: every loader over the same bytes, then conversion, cropping and the
// controller image on what loads. Whatever loads stays within the size limit.
#include <canvas/bitmap.h>
#include <zun/image.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

// Small enough to keep the fuzzer fast; the rule is the same as at 64 MiB.
constexpr std::uint64_t kLimit = 1u << 20;

const char* const kMimeTypes[] = {"image/png",    "image/jpeg",
                                  "image/gif",    "image/bmp",
                                  "image/tiff",   "image/x-portable-pixmap",
                                  "image/x-tga",  "image/webp",
                                  "image/x-icon", "image/vnd.adobe.photoshop"};

void use(const std::shared_ptr<canvas::IBitmap>& bitmap, std::uint8_t choice) {
    if (!bitmap) return;
    const std::uint64_t row = (std::uint64_t(bitmap->width()) * bitmap->bpp() + 31) / 32 * 4;
    FUZZ_CHECK(bitmap->width() > 0 && bitmap->height() > 0);
    FUZZ_CHECK(row * bitmap->height() <= kLimit);

    auto pixels = bitmap->to32bit();
    if (pixels) {
        FUZZ_CHECK(pixels->bpp() == 32);
        FUZZ_CHECK(pixels->width() == bitmap->width() && pixels->height() == bitmap->height());
        for (std::uint32_t r = 0; r < pixels->height(); ++r)
            FUZZ_CHECK(pixels->scanLine(static_cast<int>(r)) != nullptr);
    }
    try {
        const int w = static_cast<int>(bitmap->width()), h = static_cast<int>(bitmap->height());
        auto part = bitmap->crop(w / 4, h / 4, w - w / 4 - w / 8, h - h / 4 - h / 8);
        FUZZ_CHECK(part != nullptr);
    } catch (const std::runtime_error&) {
        // FreeImage gave no bitmap for the rectangle
    }
    static const qx4100::Config_Color colors[] = {
        qx4100::Config_Color_Red, qx4100::Config_Color_Green, qx4100::Config_Color_Amber};
    auto image = zun::make_image(bitmap, colors[choice % 3]);
    FUZZ_CHECK(image != nullptr);
    if (image->width() > 0) FUZZ_CHECK(image->height() == bitmap->height());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;

    use(canvas::loadBitmap(data, size, kLimit), choice);
    {
        std::istringstream in(bytes);
        use(canvas::loadBitmap(in, "", kLimit), choice);
    }
    {
        std::istringstream in(bytes);
        use(canvas::loadBitmap(in, kMimeTypes[size % (sizeof kMimeTypes / sizeof *kMimeTypes)],
                               kLimit),
            choice);
    }
    {
        // A region: junk on both sides of the image.
        std::istringstream in("junk" + bytes + "junk");
        use(canvas::loadBitmap(in, size, 4, "", kLimit), choice);
    }
    {
        std::istringstream in(bytes);
        in.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
        use(canvas::loadBitmap(in, "", kLimit), choice);
    }
    return 0;
}
