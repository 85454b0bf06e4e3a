/*
 * Refreshes the status document from the controller proxy: output 0's dimming and error state,
 * then each cluster-controller display interface, then every sensor. Returns false when the
 * document or its image-controller output 0 is missing. The caller keeps pixel_test_pending across
 * calls, and it is cleared here once a result is read.
 */
#include "service/status_refresh.h"

#include <core/cache.h>
#include <model/status/status.h>
#include <ostra/log.h>
#include <service/observers.h>
#include <service/status_writer.h>
#include <zun/client.h>

#include <vector>

namespace {

using ostra::Log;
using ostra::TraceLevel;

// Each call marks every CAN sensor disconnected and adds one to its loss counter, whatever the
// proxy answered.
void mark_sensors_lost(VpSts::CSensorList& sensors) {
    for (std::size_t i = 0; auto* sensor = sensors[i]; ++i) {
        if (auto* can = dynamic_cast<VpSts::CCANSensor*>(sensor)) {
            can->SetConnected(false);
            ++can->SyncLossCounter;
        }
    }
}

}  // namespace

bool refresh_status(const std::shared_ptr<VpSts::CStatus>& document, zun::client& proxy,
                    const brightness_observer* brightness, std::uint32_t height,
                    std::uint32_t width, bool& pixel_test_pending) {
    if (!document) return false;
    VpSts::CStatus& status = *document;
    // Written even when the output check below returns false.
    build_status_writer(document)->write_product_family();
    auto* output = dynamic_cast<VpSts::ImageControllerOutput*>(status.Outputs[0]);
    if (!output) return false;

    const int level = proxy.query_brightness_level();
    // Without an observer the mode reads 1 and the actual level 0; Level always comes from the
    // proxy.
    output->Dimming.Mode = brightness ? (brightness->automatic ? 0 : 1) : 1;
    output->Dimming.ActualLevel = brightness ? static_cast<float>(brightness->level) : 0.0f;
    output->Dimming.ThermalScaler = 100.0f;
    output->Dimming.Level = static_cast<float>(level);

    const auto errors = proxy.query_error_status();
    // No reply counts as an error; bit 0x01 alone is an error and is logged, otherwise any bit of
    // 0x6c sets it.
    if (!errors) {
        output->ErrorStatus = true;
    } else if (errors->flags & 0x01) {
        output->ErrorStatus = true;
        Log(TraceLevel::Error) << errors->to_string();
    } else {
        output->ErrorStatus = (errors->flags & 0x6c) != 0;
        if (output->ErrorStatus) Log(TraceLevel::Error) << errors->to_string();
    }
    if (errors && (errors->flags & 0x80))
        Log(TraceLevel::Error) << "zun controller reboot detected";

    std::vector<VpSts::ClusterControllerDisplayInterface*> clusters;
    for (std::size_t i = 0; auto* di = output->DisplayInterfaces[i]; ++i)
        if (auto* cluster = dynamic_cast<VpSts::ClusterControllerDisplayInterface*>(di))
            clusters.push_back(cluster);
    const std::uint32_t pixels = height * width;
    const std::uint32_t count = static_cast<std::uint32_t>(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        auto* di = clusters[i];
        if (errors) {
            di->ErrorStatus = (errors->flags & 0x6d) != 0;
            di->Blank = (errors->flags & 0x20) != 0;
            // Only the first cluster sees the flag still set, so it alone gets the count and
            // timestamp.
            if (pixel_test_pending) {
                const int failed = proxy.query_led_fail_cnt();
                di->PixelFailureCount = failed;
                di->PixelFailureTimestamp = time_of_day();
                if (failed > 0)
                    Log(TraceLevel::Info)
                        << "led fail count: " << failed << " cluster: " << di->number;
                Log(TraceLevel::Info) << "pixel test complete";
                pixel_test_pending = false;
            }
        } else {
            di->ErrorStatus = true;
            // Pixels are split evenly and the last cluster takes the remainder: 10 by 13 is 130
            // pixels, and four clusters get 32, 32, 32 and 34.
            di->PixelFailureCount =
                pixels / count + (i + 1 == clusters.size() ? pixels % count : 0);
        }
        mark_sensors_lost(di->Sensors);
    }
    mark_sensors_lost(status.Sensors);
    return true;
}
