#pragma once

#include <service.pb.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace zun {

class client;

// Keeps the display controller showing the sign's current NTCIP message.
class content_engine {
public:
    virtual ~content_engine() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // The controller lost what it showed: the next pass sends the current message again.
    virtual void mark_stale() = 0;
};

// Ports and timings; the defaults are the production values.
struct content_engine_options {
    unsigned short ntcip_port = 14575;
    unsigned short imaging_port = 4505;
    std::chrono::seconds request_timeout{10};
    // After a current-message answer that is neither 200 nor 304.
    std::chrono::milliseconds failure_pause{5000};
    // The pull worker's sleep while no image is queued.
    std::chrono::milliseconds idle_sleep{100};
    // A message that could not be shown is tried again after this, doubling up to retry_max.
    std::chrono::milliseconds retry_first{1000};
    std::chrono::milliseconds retry_max{30000};
    // The push worker's wait after a failed live fetch, doubling up to push_retry_max.
    std::chrono::milliseconds push_retry_first{1000};
    std::chrono::milliseconds push_retry_max{5000};
    // The shortest pass that showed nothing new, against services that ignore the hold.
    std::chrono::milliseconds pass_floor{1000};
    // The largest answer body taken from either service.
    std::size_t body_cap = 16u << 20;
};

std::shared_ptr<content_engine> make_content_engine(const std::shared_ptr<client>& client,
                                                    qx4100::Config_Color color, bool allow_flashing,
                                                    bool allow_scrolling,
                                                    const content_engine_options& options = {});

}  // namespace zun
