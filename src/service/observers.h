#pragma once
// Observers that turn the configuration document into what the display controller and the
// status document must show. Only the service worker calls them.
#include <cstdint>
#include <memory>

namespace zun {
class client;
}
namespace VpCfg {
class CConfig;
class CSensorList;
class CCANLightLuxSensor;
}  // namespace VpCfg
namespace VpSts {
class CStatus;
class CSensorList;
class CCANLightLuxSensor;
}  // namespace VpSts

class config_observer {
public:
    virtual void handle(const std::shared_ptr<VpCfg::CConfig>& config) = 0;
    virtual void update(const std::shared_ptr<zun::client>& client) = 0;

protected:
    ~config_observer() = default;
};

// The pattern number of the enabled player inputs, sent until acknowledged once.
class test_pattern_observer : public config_observer {
public:
    void handle(const std::shared_ptr<VpCfg::CConfig>& config) override;
    void update(const std::shared_ptr<zun::client>& client) override;

    bool applied = false;
    std::int32_t pattern = 0;
};

// Output 0's dimming reduced to automatic or a manual level 0..99, sent until acknowledged once.
class brightness_observer : public config_observer {
public:
    void handle(const std::shared_ptr<VpCfg::CConfig>& config) override;
    void update(const std::shared_ptr<zun::client>& client) override;

    bool applied = false;
    bool automatic = true;
    std::int32_t level = 0;
};

// Keeps the status document's sensors and output 0's display interfaces in step with the
// configuration; sends nothing.
class sensors_observer : public config_observer {
public:
    explicit sensors_observer(std::shared_ptr<VpSts::CStatus> status)
        : _status(std::move(status)) {}

    void handle(const std::shared_ptr<VpCfg::CConfig>& config) override;
    void update(const std::shared_ptr<zun::client>&) override {}

    VpSts::CCANLightLuxSensor* build_light_sensor(unsigned long position,
                                                  const VpCfg::CCANLightLuxSensor* sensor) const;
    void copy_di_sensors(const std::shared_ptr<VpCfg::CConfig>& config);
    bool is_sensors_diff(const VpCfg::CSensorList* configured,
                         const VpSts::CSensorList* status) const;

private:
    void copy_sensors(const VpCfg::CSensorList& configured, VpSts::CSensorList& status) const;

    std::shared_ptr<VpSts::CStatus> _status;
    const std::uint32_t _temp_offset = 0x42100;
    const std::uint32_t _light_offset = 0x42010;
};

// The manual level of a dimming element: NaN and anything below 0 give 0, 99 and above give 99.
std::int32_t clamp_manual_level(float level);
