#pragma once

#include <canvas/bitmap.h>
#include <service.pb.h>
#include <zun/client.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zun {

// A bitmap in the controller's image text for the sign's monochrome colour: three-bit codes
// (0 off, 1 red, 2 green, 3 amber, 4 transparent), two pixels a byte, 0xC0 | left << 3 | right,
// every row padded with transparent pixels to a multiple of 8.
class image_impl : public image {
public:
    // The bitmap must not be null; a null one, or one whose 32-bit conversion fails, gives an
    // empty image: no text, width and height 0.
    image_impl(const std::shared_ptr<canvas::IBitmap>& bitmap, qx4100::Config_Color color);

    std::uint32_t height() const override;
    std::uint32_t width() const override;
    std::string data() const override;

private:
    void drop();

    std::shared_ptr<canvas::IBitmap> _bitmap;
    std::uint32_t _width;
    std::string _data;
};

std::shared_ptr<image> make_image(const std::shared_ptr<canvas::IBitmap>& bitmap,
                                  qx4100::Config_Color color);

}  // namespace zun
