/*
 * Translates a canvas bitmap into the controller's image text for one sign colour. The constructor
 * converts the bitmap to 32 bits, maps each pixel to a three-bit code and packs pairs of codes
 * into bytes, row by row. Any failure empties the image through drop. The accessors then report
 * the padded width, the bitmap's height and the packed text.
 */
#include <ostra/log.h>
#include <zun/image.h>

namespace zun {
namespace {

constexpr std::uint8_t code_off = 0;
constexpr std::uint8_t code_transparent = 4;

// Green and amber have their own lit codes; red and any other colour use 1.
std::uint8_t lit_code(qx4100::Config_Color color) {
    switch (color) {
        case qx4100::Config_Color_Green:
            return 2;
        case qx4100::Config_Color_Amber:
            return 3;
        default:
            return 1;
    }
}

}  // namespace

// The width is rounded up to the next multiple of 8, so 12 columns become 16 and each row packs
// into whole bytes: 16 pixels make 8 bytes.
image_impl::image_impl(const std::shared_ptr<canvas::IBitmap>& bitmap, qx4100::Config_Color color)
    : _bitmap(bitmap), _width(bitmap ? (bitmap->width() + 7u) / 8u * 8u : 0) {
    const auto source = bitmap ? bitmap->to32bit() : nullptr;
    if (!source) {
        ostra::Log(ostra::TraceLevel::Error) << "image not translated: no 32-bit bitmap";
        drop();
        return;
    }
    const std::uint8_t lit = lit_code(color);
    const std::uint32_t rows = source->height();
    const std::uint32_t columns = source->width();
    _data.reserve(std::size_t(rows) * _width / 2);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* line = source->scanLine(static_cast<int>(r));
        // A missing row part way through also drops the rows already packed.
        if (!line) {
            ostra::Log(ostra::TraceLevel::Error) << "image not translated: bitmap without pixels";
            drop();
            return;
        }
        std::uint8_t first = 0;
        for (std::uint32_t c = 0; c < _width; ++c) {
            std::uint8_t code = code_transparent;
            if (c < columns) {
                const std::uint8_t* px = line + 4 * std::size_t(c);  // blue, green, red, alpha
                // A pixel with alpha 0 stays transparent. Otherwise any red or green lights it,
                // and blue alone leaves it off.
                if (px[3] != 0) code = (px[1] != 0 || px[2] != 0) ? lit : code_off;
            }
            // An even column holds the left code until the odd column completes the byte, and the
            // padded width is even, so no code is left over. A lit pixel next to an off one on a
            // red sign gives 0xC0 | 1 << 3 | 0 = 0xC8.
            if (c % 2 == 0)
                first = code;
            else
                _data.push_back(static_cast<char>(0xC0 | (first << 3) | code));
        }
    }
}

// An image without text claims no size either, so no command announces pixels it lacks.
void image_impl::drop() {
    _bitmap.reset();
    _width = 0;
    _data.clear();
}

// Read from the bitmap, which drop releases, so a dropped image reports height 0.
std::uint32_t image_impl::height() const { return _bitmap ? _bitmap->height() : 0; }

std::uint32_t image_impl::width() const { return _width; }

std::string image_impl::data() const { return _data; }

std::shared_ptr<image> make_image(const std::shared_ptr<canvas::IBitmap>& bitmap,
                                  qx4100::Config_Color color) {
    return std::make_shared<image_impl>(bitmap, color);
}

}  // namespace zun
