/*
 * Each observer receives a new configuration document in handle and acts on it in update. The
 * test-pattern and brightness observers reduce the configuration to one value and keep sending it
 * to the controller client until a send succeeds. The sensors observer only rewrites the shared
 * status document, rebuilding its sensor list and output 0's display interfaces when they no
 * longer match. Every list is walked by index up to its first null entry.
 */
#include "service/observers.h"

#include <model/config/config.h>
#include <model/status/status.h>
#include <ostra/log.h>
#include <ostra/text.h>
#include <zun/client.h>

#include <cmath>

namespace {

// Calls f with each index and item until list[i] yields null, so a null in the middle ends the
// walk and later items are never seen.
template <typename List, typename F>
void for_each_item(List& list, F&& f) {
    for (std::size_t i = 0;; ++i) {
        auto* item = list[i];
        if (!item) break;
        f(i, item);
    }
}

// Counts items the same way, stopping at the first null entry.
template <typename List>
std::size_t item_count(List& list) {
    std::size_t n = 0;
    while (list[n]) ++n;
    return n;
}

VpCfg::ImageControllerOutput* config_image_controller(VpCfg::CConfig& config) {
    return dynamic_cast<VpCfg::ImageControllerOutput*>(config.Outputs[0]);
}

VpSts::ImageControllerOutput* status_image_controller(VpSts::CStatus& status) {
    return dynamic_cast<VpSts::ImageControllerOutput*>(status.Outputs[0]);
}

bool is_player(const VpCfg::CInput& input) { return static_cast<int>(input.GetType()) == 0; }

}  // namespace

std::int32_t clamp_manual_level(float level) {
    // Clamp as a float first: converting NaN or a value beyond int's range is undefined.
    if (!(level > 0.0f)) return 0;
    if (level >= 99.0f) return 99;
    // Truncates toward zero, so 42.7 gives 42 and 0.5 gives 0.
    return static_cast<std::int32_t>(level);
}

void test_pattern_observer::handle(const std::shared_ptr<VpCfg::CConfig>& config) {
    if (!config) return;
    // Reset before parsing so that update sends again even when the number is unchanged; with no
    // enabled player input the pattern stays 0.
    applied = false;
    pattern = 0;
    // Each enabled player input overwrites pattern, so the last one in the list wins; a name
    // matching none of the cases leaves the value set by an earlier input.
    for_each_item(config->Inputs, [&](std::size_t, VpCfg::CInput* input) {
        if (!is_player(*input) || !input->TestPatterns.Enabled) return;
        const std::string& name = input->TestPatterns.Pattern;
        if (name == "all_on")
            pattern = 1;
        else if (name == "moving_columns")
            pattern = 2;
        else if (name == "cycle")
            pattern = 3;
        else if (name == "even_columns")
            pattern = 4;
        else if (ostra::starts_with(name, "pattern")) {
            int number = 0;
            // Skips the seven letters of "pattern", so "pattern12" gives 12; when the rest does
            // not parse, pattern keeps its earlier value.
            if (ostra::try_parse<int>(absl::string_view(name).substr(7), &number)) pattern = number;
        }
    });
}

void test_pattern_observer::update(const std::shared_ptr<zun::client>& client) {
    // applied takes the client's answer, so a failed send is retried on each later update until
    // one succeeds.
    if (client && !applied) applied = client->set_test_pattern(pattern);
}

void brightness_observer::handle(const std::shared_ptr<VpCfg::CConfig>& config) {
    if (!config) return;
    applied = false;
    auto* output = dynamic_cast<VpCfg::CQuessar6Output*>(config->Outputs[0]);
    // When output 0 is not this type, applied is still reset but automatic and level keep their
    // earlier values, so update sends those again.
    if (!output) return;
    if (output->Dimming.Mode == 0) {
        automatic = true;
        return;
    }
    automatic = false;
    level = clamp_manual_level(output->Dimming.ManualLevel);
}

void brightness_observer::update(const std::shared_ptr<zun::client>& client) {
    if (!client || applied) return;
    applied = automatic ? client->set_auto_brightness() : client->set_brightness(level);
}

VpSts::CCANLightLuxSensor* sensors_observer::build_light_sensor(
    unsigned long position, const VpCfg::CCANLightLuxSensor* sensor) const {
    // The caller takes the new sensor and passes it to the list's Add; the configured address gets
    // _light_offset added, and a missing bus or face becomes 0.
    auto* built = new VpSts::CCANLightLuxSensor();
    built->number = static_cast<std::uint32_t>(position);
    built->ResolvedAddress = static_cast<std::uint32_t>(sensor->Address + _light_offset);
    built->Bus = static_cast<std::uint16_t>(sensor->Bus.value_or(0));
    built->Face = sensor->Face.value_or(0);
    built->Revision = 0;
    return built;
}

void sensors_observer::copy_sensors(const VpCfg::CSensorList& configured,
                                    VpSts::CSensorList& status) const {
    // position counts every configured item, including skipped ones of other kinds, so status
    // numbers follow configured positions and may have gaps.
    for_each_item(configured, [&](std::size_t position, const VpCfg::CSensor* sensor) {
        if (auto* light = dynamic_cast<const VpCfg::CCANLightLuxSensor*>(sensor)) {
            status.Add(build_light_sensor(position, light));
        } else if (auto* temp = dynamic_cast<const VpCfg::CCANTempSensor*>(sensor)) {
            auto* built = new VpSts::CCANTempSensor();
            built->number = static_cast<std::uint32_t>(position);
            built->ResolvedAddress = static_cast<std::uint32_t>(temp->Address + _temp_offset);
            built->Bus = static_cast<std::uint16_t>(temp->Bus.value_or(0));
            built->Face = temp->Face.value_or(0);
            built->Revision = 0;
            status.Add(built);
        }
    });
}

bool sensors_observer::is_sensors_diff(const VpCfg::CSensorList* configured,
                                       const VpSts::CSensorList* status) const {
    // Entries are paired by position, so a reordered list counts as a difference.
    if (item_count(*configured) != item_count(*status)) return true;
    bool differ = false;
    for_each_item(*configured, [&](std::size_t i, const VpCfg::CSensor* sensor) {
        if (differ) return;
        const auto* can = dynamic_cast<const VpCfg::CCANSensor*>(sensor);
        std::uint32_t offset = 0;
        const VpSts::CCANSensor* other = nullptr;
        if (dynamic_cast<const VpCfg::CCANLightLuxSensor*>(sensor)) {
            offset = _light_offset;
            other = dynamic_cast<const VpSts::CCANLightLuxSensor*>((*status)[i]);
        } else if (dynamic_cast<const VpCfg::CCANTempSensor*>(sensor)) {
            offset = _temp_offset;
            other = dynamic_cast<const VpSts::CCANTempSensor*>((*status)[i]);
        } else {
            return;
        }
        // Unsigned subtraction undoes the offset added when the entry was built; address, bus and
        // face (missing read as 0) must all match, and a status entry of the wrong kind also
        // differs.
        if (!other || static_cast<std::uint32_t>(other->ResolvedAddress - offset) != can->Address ||
            other->Bus != can->Bus.value_or(0) || other->Face.value_or(0) != can->Face.value_or(0))
            differ = true;
    });
    return differ;
}

void sensors_observer::copy_di_sensors(const std::shared_ptr<VpCfg::CConfig>& config) {
    auto* configured = config ? config_image_controller(*config) : nullptr;
    if (!configured) return;
    auto* output = status_image_controller(*_status);
    if (!output) {
        output = new VpSts::ImageControllerOutput();
        output->number = 0;
        _status->Outputs.Add(output);
    }
    // Rebuilt from scratch, so the error, blank and pixel-failure values written by the status
    // refresh go back to the starting values set below.
    output->DisplayInterfaces.Clear();
    for_each_item(configured->DisplayInterfaces, [&](std::size_t, VpCfg::CDisplayInterface* di) {
        if (!dynamic_cast<VpCfg::ClusterControllerDisplayInterface*>(di)) return;
        auto* built = new VpSts::ClusterControllerDisplayInterface();
        built->number = di->number;
        built->Address = di->Address.value_or(0);
        built->ErrorStatus = false;
        built->Blank = false;
        built->PixelFailureCount = 0;
        built->PixelFailureTimestamp.clear();
        output->DisplayInterfaces.Add(built);
        copy_sensors(di->Sensors, built->Sensors);
    });
}

void sensors_observer::handle(const std::shared_ptr<VpCfg::CConfig>& config) {
    if (!config) return;
    // Rebuilt only on a difference, so the connection state and counters kept on unchanged sensors
    // survive.
    if (is_sensors_diff(&config->Sensors, &_status->Sensors)) {
        ostra::Log(ostra::TraceLevel::Info) << "rebuilding the sensors list";
        _status->Sensors.Clear();
        copy_sensors(config->Sensors, _status->Sensors);
    }
    auto* c = config_image_controller(*config);
    auto* s = status_image_controller(*_status);
    if (!c && !s) return;
    // Rebuild when only one side has an image controller, or when the interface counts, kinds,
    // addresses or sensor lists differ at any position.
    bool rebuild = !c || !s;
    if (!rebuild) {
        const std::size_t n = item_count(c->DisplayInterfaces);
        rebuild = n != item_count(s->DisplayInterfaces);
        for (std::size_t i = 0; !rebuild && i < n; ++i) {
            auto* cd = c->DisplayInterfaces[i];
            auto* sd = s->DisplayInterfaces[i];
            const bool c_cluster =
                dynamic_cast<VpCfg::ClusterControllerDisplayInterface*>(cd) != nullptr;
            const bool s_cluster =
                dynamic_cast<VpSts::ClusterControllerDisplayInterface*>(sd) != nullptr;
            rebuild = c_cluster != s_cluster ||
                      cd->Address.has_value() != sd->Address.has_value() ||
                      (cd->Address && *cd->Address != *sd->Address) ||
                      is_sensors_diff(&cd->Sensors, &sd->Sensors);
        }
    }
    if (rebuild) {
        ostra::Log(ostra::TraceLevel::Info) << "rebuilding the display interfaces list";
        copy_di_sensors(config);
    }
}
