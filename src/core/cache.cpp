#include <core/cache.h>
#include <model/config/config.h>
#include <model/config/output.h>
#include <model/status/status.h>
#include <model/xml/codec.h>
#include <ostra/atomic_file.h>
#include <ostra/hash.h>
#include <ostra/log.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace {

const char kFirmwareVersion[] = "Dec  6 2021-1.5.0.131";

VpCfg::COutput* output_0(VpCfg::CConfig& config) { return config.Outputs[0]; }

VpCfg::ImageControllerOutput* image_controller_0(VpCfg::CConfig& config) {
    return dynamic_cast<VpCfg::ImageControllerOutput*>(output_0(config));
}

std::shared_ptr<VpCfg::CConfig> make_config(const service_files& files) {
    return std::make_shared<VpCfg::CConfig>(files.serial_number);
}

std::string text_of(VpCfg::CConfig& config) {
    std::string text;
    config.SerializeToString(text);
    return text;
}

// A status document is kept as its text; null for none.
std::shared_ptr<const std::string> status_text(const std::shared_ptr<VpSts::CStatus>& status) {
    if (!status) return nullptr;
    std::stringstream stream;
    status->Save(&stream);
    return std::make_shared<const std::string>(stream.str());
}

std::shared_ptr<VpSts::CStatus> parse_status(const std::string& text) {
    auto status = std::make_shared<VpSts::CStatus>();
    status->Load(text.data(), static_cast<unsigned>(text.size()));
    return status;
}

// What info_cache fills into every status handed out.
void set_info(VpSts::CStatus& status, const std::string& now, const std::string& uptime) {
    status.TimeOfDay = now;
    status.Uptime = uptime;
    status.FirmwareVersion = kFirmwareVersion;
    status.DisplayFirmwareVersion = kFirmwareVersion;
    status.TotalSystemMemoryKB = 100000;
    status.FreeSystemMemoryKB = 100000;
    status.TotalSystemStorageKB = 100000;
    status.FreeSystemStorageKB = 100000;
}

uint32_t level_to_setting(float level) {
    const auto whole = static_cast<uint64_t>(level);  // truncation toward zero
    return whole > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(whole);
}

// Output 0's limits as the settings hold them; the document is marked changed where they differ.
void overlay_limits(VpCfg::CDimming& dimming, uint32_t min, uint32_t max) {
    const auto overlay = [&](float& level, uint32_t setting) {
        const auto value = static_cast<float>(setting);
        if (level != value || std::isnan(level)) {
            level = value;
            dimming.SetChangeFlag(VpCfg::kChangedAll);
        }
    };
    overlay(dimming.MinLevel, min);
    overlay(dimming.MaxLevel, max);
}

// Why a document may not be stored (each with its own log line); none when it may.
enum class refusal { none, silent, output_kind, interface_kind, levels };

// What every stored document has, the one read from disk included: the layers rely on it.
refusal check_structure(VpCfg::CConfig* config) {
    if (config == nullptr) return refusal::silent;
    auto* output = image_controller_0(*config);
    if (output == nullptr) return refusal::output_kind;
    for (unsigned i = 0;; ++i) {
        auto* interface = output->DisplayInterfaces[i];
        if (interface == nullptr) break;
        if (interface->GetType() != VpCfg::DisplayInterfaceType::ClusterController)
            return refusal::interface_kind;
    }
    return refusal::none;
}

// What a document that comes in must have as well.
refusal check_config(VpCfg::CConfig* config) {
    const auto found = check_structure(config);
    if (found != refusal::none) return found;
    const auto& dimming = image_controller_0(*config)->Dimming;
    if (!VpCfg::brightness_limits_ok(dimming.MinLevel, dimming.MaxLevel)) return refusal::levels;
    return refusal::none;
}

bool accept(VpCfg::CConfig* config) {
    switch (check_config(config)) {
        case refusal::none:
            return true;
        case refusal::silent:
            return false;
        case refusal::output_kind:
            ostra::Log(ostra::TraceLevel::Warn)
                << "rejecting PUT of config; all outputs must be image controllers";
            return false;
        case refusal::interface_kind:
            ostra::Log(ostra::TraceLevel::Warn)
                << "rejecting PUT of config; all display interfaces must be cluster controllers";
            return false;
        case refusal::levels:
            ostra::Log(ostra::TraceLevel::Warn)
                << "rejecting PUT of config; dimming levels must be numbers from 0 to 100, "
                   "the minimum not above the maximum";
            return false;
    }
    return false;
}

// Output 0's levels are written "%.1f", 3 to 5 bytes each, and the settings' limits show in place
// of the stored ones in every text handed out. Counting both at the widest ("100.0") keeps every
// text handed out within the cap, and the same document counts the same whatever its levels.
std::size_t counted_size(const std::string& text, float min_level, float max_level) {
    std::string levels;
    xmlmodel::append_fixed(levels, min_level, 1);
    xmlmodel::append_fixed(levels, max_level, 1);
    return text.size() - levels.size() + 2 * std::strlen("100.0");
}

}  // namespace

class cache_base : public cache {
public:
    explicit cache_base(std::shared_ptr<cache> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<VpCfg::CConfig> get_config() const override { return inner_->get_config(); }
    bool set_config(const std::shared_ptr<VpCfg::CConfig>& config) override {
        return store_checked(config);
    }
    bool set_status(const std::shared_ptr<VpSts::CStatus>& status) override {
        return inner_->set_status(status);
    }
    bool reboot_requested() override { return inner_->reboot_requested(); }
    void clear_reboot() override { inner_->clear_reboot(); }
    void request_reboot() override { inner_->request_reboot(); }

protected:
    store_result store_config(const std::shared_ptr<VpCfg::CConfig>& config,
                              const stored_config& served, const settings_edit& edit) override {
        return inner_->store_config(config, served, edit);
    }
    std::mutex& write_mutex() const override { return inner_->write_mutex(); }
    std::shared_ptr<VpCfg::CConfig> new_config() const override { return inner_->new_config(); }
    std::string config_text() const override { return inner_->config_text(); }
    stored_config stored() const override { return inner_->stored(); }
    void read_status_inputs(status_inputs& inputs) const override {
        inner_->read_status_inputs(inputs);
    }
    void fill_status(VpSts::CStatus& status, const status_inputs& inputs) const override {
        inner_->fill_status(status, inputs);
    }

    const std::shared_ptr<cache> inner_;
};

namespace {

class reboot_cache : public cache_base {
public:
    using cache_base::cache_base;
    bool reboot_requested() override { return requested_.load(); }
    void clear_reboot() override { requested_.store(false); }
    void request_reboot() override { requested_.store(true); }

private:
    std::atomic<bool> requested_{false};
};

// Stamps the settings with the time of every accepted document and reports it in the status.
class timestamp_cache : public cache_base {
public:
    timestamp_cache(std::shared_ptr<cache> inner, std::shared_ptr<app_config> store)
        : cache_base(std::move(inner)), store_(std::move(store)) {}

protected:
    void read_status_inputs(status_inputs& inputs) const override {
        cache_base::read_status_inputs(inputs);
        inputs.configuration_timestamp = store_->get()->xml_cfg_modified();
    }
    void fill_status(VpSts::CStatus& status, const status_inputs& inputs) const override {
        cache_base::fill_status(status, inputs);
        status.ConfigurationTimestamp = inputs.configuration_timestamp;
    }

    store_result store_config(const std::shared_ptr<VpCfg::CConfig>& config,
                              const stored_config& served, const settings_edit& edit) override {
        const std::string now = time_of_day();
        return cache_base::store_config(config, served, [&](qx4100::Config& settings) {
            if (edit) edit(settings);
            settings.set_xml_cfg_modified(now);
        });
    }

private:
    const std::shared_ptr<app_config> store_;
};

// Keeps output 0's dimming limits and the settings' brightness limits in step, and reports the
// device's uuid in the status.
class proto_cache : public cache_base {
public:
    proto_cache(std::shared_ptr<cache> inner, std::shared_ptr<app_config> store)
        : cache_base(std::move(inner)), store_(std::move(store)) {}

    std::shared_ptr<VpCfg::CConfig> get_config() const override {
        auto config = inner_->get_config();
        if (!config) return config;
        auto* output = image_controller_0(*config);
        if (output == nullptr) return config;
        const auto settings = store_->get();
        overlay_limits(output->Dimming, settings->min_brightness(), settings->max_brightness());
        return config;
    }

    // While the settings agree with the stored limits, get_config would change nothing and the
    // stored text is the copy's text. Otherwise the overlaid text is made once per stored
    // document and pair of limits: GET of the document must not parse and save it every time.
    std::string config_text() const override {
        const auto kept = stored();
        if (!kept.text) return std::string();
        const auto settings = store_->get();
        const uint32_t min = settings->min_brightness();
        const uint32_t max = settings->max_brightness();
        if (static_cast<float>(min) == kept.min_level && static_cast<float>(max) == kept.max_level)
            return *kept.text;
        return *overlaid_text(kept.text, min, max);
    }

protected:
    void read_status_inputs(status_inputs& inputs) const override {
        cache_base::read_status_inputs(inputs);
        inputs.uuid = store_->get()->uuid();
    }
    void fill_status(VpSts::CStatus& status, const status_inputs& inputs) const override {
        cache_base::fill_status(status, inputs);
        status.GUID = inputs.uuid;
    }

    // The document has passed the checks, so output 0 is an image controller with usable
    // levels. The settings are changed first and the document stored only when they were saved.
    store_result store_config(const std::shared_ptr<VpCfg::CConfig>& config,
                              const stored_config& served, const settings_edit& edit) override {
        const auto& dimming = image_controller_0(*config)->Dimming;
        const uint32_t min = level_to_setting(dimming.MinLevel);
        const uint32_t max = level_to_setting(dimming.MaxLevel);
        const auto saved = store_->update([&](qx4100::Config& settings) {
            settings.set_min_brightness(min);
            settings.set_max_brightness(max);
            if (edit) edit(settings);
            return true;
        });
        if (saved != store_result::stored) return saved;
        return cache_base::store_config(config, served, nullptr);
    }

private:
    // get_config's text for this stored text and these limits, from the memo when it matches.
    // The memo holds the stored text it was made from, so a new document (a new text object)
    // never matches it. Made without the lock: concurrent misses each make the same text.
    std::shared_ptr<const std::string> overlaid_text(const std::shared_ptr<const std::string>& text,
                                                     uint32_t min, uint32_t max) const {
        {
            std::lock_guard<std::mutex> lock(memo_mutex_);
            if (memo_.stored == text && memo_.min == min && memo_.max == max) return memo_.text;
        }
        auto config = new_config();
        config->Load(text->data(), static_cast<unsigned>(text->size()));
        if (auto* output = image_controller_0(*config)) overlay_limits(output->Dimming, min, max);
        auto made = std::make_shared<const std::string>(text_of(*config));
        std::lock_guard<std::mutex> lock(memo_mutex_);
        memo_ = {text, min, max, made};
        return made;
    }

    struct memo {
        std::shared_ptr<const std::string> stored;  // null: empty memo
        uint32_t min = 0;
        uint32_t max = 0;
        std::shared_ptr<const std::string> text;
    };

    const std::shared_ptr<app_config> store_;
    mutable std::mutex memo_mutex_;  // guards memo_; held only to read or replace it
    mutable memo memo_;
};

// Fills the clock, uptime, firmware and size fields of every status handed out.
class info_cache : public cache_base {
public:
    explicit info_cache(std::shared_ptr<cache> inner)
        : cache_base(std::move(inner)), start_(std::chrono::steady_clock::now()) {}

protected:
    void read_status_inputs(status_inputs& inputs) const override {
        cache_base::read_status_inputs(inputs);
        inputs.time_of_day = time_of_day();
        inputs.uptime = format_uptime();
    }
    void fill_status(VpSts::CStatus& status, const status_inputs& inputs) const override {
        cache_base::fill_status(status, inputs);
        set_info(status, inputs.time_of_day, inputs.uptime);
    }

private:
    std::string format_uptime() const;

    const std::chrono::steady_clock::time_point start_;
};

// The time since the layer was built as "P<days>DT<hours>H<minutes>M<seconds>S".
std::string info_cache::format_uptime() const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    std::ostringstream text;
    text << "P" << seconds / 86400 << "DT" << seconds / 3600 % 24 << "H" << seconds / 60 % 60 << "M"
         << seconds % 60 << "S";
    return text.str();
}

// Holds both documents as text (a document is never changed once stored, so its text is made
// once) and saves the configuration from a writer thread of its own.
class disk_cache : public cache {
public:
    explicit disk_cache(service_files files);
    ~disk_cache() override;

    std::shared_ptr<VpCfg::CConfig> get_config() const override;
    bool set_config(const std::shared_ptr<VpCfg::CConfig>& config) override {
        return store_checked(config);
    }
    bool set_status(const std::shared_ptr<VpSts::CStatus>& status) override;
    bool reboot_requested() override { return false; }
    void clear_reboot() override {}
    void request_reboot() override {}
    virtual void notify_writer();

protected:
    store_result store_config(const std::shared_ptr<VpCfg::CConfig>& config,
                              const stored_config& served, const settings_edit& edit) override;
    std::mutex& write_mutex() const override { return write_mutex_; }
    std::shared_ptr<VpCfg::CConfig> new_config() const override { return make_config(files_); }
    std::string config_text() const override {
        const auto text = stored().text;
        return text ? *text : std::string();
    }
    stored_config stored() const override {
        std::lock_guard<std::mutex> lock(data_mutex_);
        return config_;
    }
    void read_status_inputs(status_inputs& inputs) const override {
        std::lock_guard<std::mutex> lock(data_mutex_);
        inputs.text = status_;
    }
    void fill_status(VpSts::CStatus&, const status_inputs&) const override {}

private:
    void run_writer();
    void save();

    const service_files files_;
    mutable std::mutex write_mutex_;  // the chain's write mutex (see the lock order in cache.h)
    mutable std::mutex data_mutex_;   // guards the two documents; may be held to take writer_mutex_
    stored_config config_;            // text null when there is no document
    std::shared_ptr<const std::string> status_;  // null until the first set_status
    std::atomic<bool> stop_{false};
    std::mutex writer_mutex_;  // guards pending_
    bool pending_ = false;
    std::condition_variable writer_wake_;
    std::thread writer_;
};

disk_cache::disk_cache(service_files files) : files_(std::move(files)) {
    ostra::remove_stale_temporaries(files_.config);
    auto config = make_config(files_);
    // A file on disk loads as it stands, whatever its levels: the rules of the entries are not
    // applied here, and the settings' limits are served in place of the stored ones.
    if (config->Load(files_.config.c_str()) == 0 &&
        check_structure(config.get()) == refusal::none) {
        config_ = served_form(*config);
        ostra::Log(ostra::TraceLevel::Debug) << "loaded config from disk";
    } else {
        ostra::Log(ostra::TraceLevel::Error) << "Failed to load config from disk";
    }
    writer_ = std::thread([this] { run_writer(); });
}

disk_cache::~disk_cache() {
    stop_.store(true);
    {
        std::lock_guard<std::mutex> lock(writer_mutex_);
        writer_wake_.notify_all();
    }
    writer_.join();
}

std::shared_ptr<VpCfg::CConfig> disk_cache::get_config() const {
    const auto text = stored().text;
    if (!text) return nullptr;
    auto copy = make_config(files_);
    copy->Load(text->data(), static_cast<unsigned>(text->size()));
    return copy;
}

store_result disk_cache::store_config(const std::shared_ptr<VpCfg::CConfig>&,
                                      const stored_config& served, const settings_edit&) {
    std::lock_guard<std::mutex> lock(data_mutex_);
    config_ = served;
    notify_writer();
    return store_result::stored;
}

bool disk_cache::set_status(const std::shared_ptr<VpSts::CStatus>& status) {
    auto text = status_text(status);
    std::lock_guard<std::mutex> lock(data_mutex_);
    status_ = std::move(text);
    return true;
}

void disk_cache::notify_writer() {
    std::lock_guard<std::mutex> lock(writer_mutex_);
    pending_ = true;
    writer_wake_.notify_all();
}

void disk_cache::run_writer() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(writer_mutex_);
            writer_wake_.wait(lock, [this] { return pending_ || stop_.load(); });
            pending_ = false;
        }
        save();
        std::lock_guard<std::mutex> lock(writer_mutex_);
        if (stop_.load() && !pending_) return;
    }
}

void disk_cache::save() {
    const auto text = stored().text;
    if (!text) return;
    if (ostra::write_file_atomically(files_.config, *text))
        ostra::Log(ostra::TraceLevel::Debug) << "saved config.xml to disk";
    else
        ostra::Log(ostra::TraceLevel::Error) << "Failed to save config.xml to disk";
}

}  // namespace

bool cache::store_checked(const std::shared_ptr<VpCfg::CConfig>& config) {
    std::lock_guard<std::mutex> lock(write_mutex());
    if (!accept(config.get())) return false;
    return store_accepted(config) == store_result::stored;
}

// What is kept is the document as get_config hands it out, a copy loaded from its text: loading
// renames a computer name "zurDefault" (also what a document without one has) after the serial
// number, and the text served without a copy must be the copy's text, or it would change with the
// settings' limits alone.
cache::stored_config cache::served_form(VpCfg::CConfig& config) const {
    auto text = std::make_shared<const std::string>(text_of(config));
    auto copy = new_config();
    VpCfg::CConfig* kept = &config;
    if (copy->Load(text->data(), static_cast<unsigned>(text->size())) == 0 &&
        image_controller_0(*copy) != nullptr) {
        kept = copy.get();
        text = std::make_shared<const std::string>(text_of(*copy));
    }
    const auto& dimming = image_controller_0(*kept)->Dimming;
    return {text, dimming.MinLevel, dimming.MaxLevel};
}

// The size is known only once the text is made; it is made once, here, before anything changes,
// and measured as it will be served (the computer name the serial number gives included).
store_result cache::store_accepted(const std::shared_ptr<VpCfg::CConfig>& config) {
    auto served = served_form(*config);
    if (counted_size(*served.text, served.min_level, served.max_level) > config_text_cap) {
        ostra::Log(ostra::TraceLevel::Warn) << "rejecting PUT of config; the document is larger "
                                               "than "
                                            << config_text_cap << " bytes";
        return store_result::invalid;
    }
    return store_config(config, served, nullptr);
}

std::string cache::save_config_to_string() const { return config_text(); }

bool cache::status_inputs::operator==(const status_inputs& other) const {
    return text == other.text && time_of_day == other.time_of_day && uptime == other.uptime &&
           uuid == other.uuid && configuration_timestamp == other.configuration_timestamp;
}

std::shared_ptr<VpSts::CStatus> cache::make_status(const status_inputs& inputs) const {
    if (!inputs.text) return nullptr;
    auto status = parse_status(*inputs.text);
    fill_status(*status, inputs);
    return status;
}

std::shared_ptr<VpSts::CStatus> cache::get_status() {
    status_inputs inputs;
    read_status_inputs(inputs);
    return make_status(inputs);
}

// Every filled-in value changes at most once a second (the clock and the uptime are whole
// seconds), so GET of the status reuses one text for many requests instead of parsing and saving
// the document each time. Made without the lock: concurrent misses each make the same text.
std::shared_ptr<const std::string> cache::save_status_to_string() {
    status_inputs inputs;
    read_status_inputs(inputs);
    if (!inputs.text) return nullptr;
    {
        std::lock_guard<std::mutex> lock(status_memo_mutex_);
        if (status_memo_.text && status_memo_.inputs == inputs) return status_memo_.text;
    }
    std::stringstream saved;
    const auto made = std::make_shared<const std::string>(
        make_status(inputs)->Save(&saved) > 0 ? saved.str() : std::string());
    std::lock_guard<std::mutex> lock(status_memo_mutex_);
    status_memo_ = {std::move(inputs), made};
    return made;
}

bool cache::parse_config_from_string(const std::string& text) {
    return parse_config_from_string(text, nullptr) == store_result::stored;
}

store_result cache::parse_config_from_string(
    const std::string& text, const std::function<bool(const std::string& current_tag)>& tag_ok) {
    std::lock_guard<std::mutex> lock(write_mutex());
    if (tag_ok && !tag_ok(ostra::md5_hash_string(save_config_to_string())))
        return store_result::stale;
    auto config = new_config();
    if (config->Load(text.data(), static_cast<unsigned>(text.size())) != 0)
        return store_result::invalid;
    if (!accept(config.get())) return store_result::invalid;
    return store_accepted(config);
}

store_result cache::update_config(const std::function<bool(VpCfg::CConfig&)>& change) {
    std::lock_guard<std::mutex> lock(write_mutex());
    auto config = get_config();
    if (!config) return store_result::invalid;
    if (!change(*config)) return store_result::stale;
    if (!accept(config.get())) return store_result::invalid;
    return store_accepted(config);
}

std::shared_ptr<cache> buildCache(const std::shared_ptr<app_config>& store,
                                  const service_files& files) {
    std::shared_ptr<cache> chain = std::make_shared<disk_cache>(files);
    chain = std::make_shared<info_cache>(chain);
    chain = std::make_shared<proto_cache>(chain, store);
    chain = std::make_shared<timestamp_cache>(chain, store);
    return std::make_shared<reboot_cache>(chain);
}

std::string time_of_day() {
    const time_t now = ::time(nullptr);
    struct tm parts;
    char text[100] = {};
    if (::gmtime_r(&now, &parts) == nullptr) return "";
    ::strftime(text, sizeof text, "%FT%T", &parts);
    return std::string(text) + "Z";
}
