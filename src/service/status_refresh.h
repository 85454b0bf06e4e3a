#pragma once
// The worker's status refresh: product family, brightness, error flags and the pixel-test result
// from the controller into the worker's own status document.
#include <cstdint>
#include <memory>

namespace zun {
class client;
}
namespace VpSts {
class CStatus;
}
class brightness_observer;

// Refreshes `status` from `controller` for a sign of height x width; `brightness` may be null.
// Clears `pixel_test_pending` once a display interface received the failure count. False when
// the document has no image-controller output 0 (nothing worth storing).
bool refresh_status(const std::shared_ptr<VpSts::CStatus>& status, zun::client& controller,
                    const brightness_observer* brightness, std::uint32_t height,
                    std::uint32_t width, bool& pixel_test_pending);
