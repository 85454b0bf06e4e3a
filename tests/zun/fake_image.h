#pragma once

#include <zun/client.h>

#include <cstdint>
#include <memory>
#include <string>

// A controller image with the pixel text given, for command tests that need no bitmap.
class fake_image : public zun::image {
public:
    fake_image(std::uint32_t w, std::uint32_t h, std::string pixels)
        : w(w), h(h), pixels(std::move(pixels)) {}
    std::uint32_t height() const override { return h; }
    std::uint32_t width() const override { return w; }
    std::string data() const override { return pixels; }

    std::uint32_t w, h;
    std::string pixels;
};

inline std::shared_ptr<zun::image_info> entry(int id, std::int64_t ms) {
    return std::make_shared<zun::image_info>(zun::image_info{id, ms});
}
