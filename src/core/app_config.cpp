/*
 * Holds the service's settings record in memory and in the settings file. build_app_config clears
 * stale temporaries, then init installs what load returns: the file's record, or defaults with a
 * fresh uuid. set and update hold save_mutex_ and go through store, which keeps the current uuid,
 * drops unknown fields and writes the file before swapping the record in under mutex_. Because of
 * that order, get and enabled never wait on the disk.
 */
#include <core/app_config_impl.h>
#include <core/proto_file.h>
#include <model/config/output.h>
#include <ostra/atomic_file.h>
#include <ostra/log.h>
#include <service_definition.pb.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace {

// Only a ProtoFileException from save_as becomes false with an Error line; any other exception
// reaches the caller.
bool save_config(const std::shared_ptr<qx4100::Config>& config, const std::string& file_name) {
    try {
        save_as(config, file_name);
    } catch (const ProtoFileException&) {
        ostra::Log(ostra::TraceLevel::Error) << "Failed to save config to disk";
        return false;
    }
    ostra::Log(ostra::TraceLevel::Debug) << "saved config to disk";
    return true;
}

// The record without the fields this schema lacks: in text form they would print as bare field
// numbers, which no text parse takes back. The record itself when it has none.
std::shared_ptr<qx4100::Config> known_fields_only(std::shared_ptr<qx4100::Config> config) {
    auto copy = std::make_shared<qx4100::Config>(*config);
    copy->DiscardUnknownFields();
    // Dropping unknown fields can only shrink the encoding, so an equal size means nothing was
    // dropped, and the caller's shared record is returned instead of the copy.
    if (copy->ByteSizeLong() == config->ByteSizeLong()) return config;
    return copy;
}

// Used when loading the settings file throws; the uuid is left empty, so load assigns a random one
// and saves it.
std::shared_ptr<qx4100::Config> default_config() {
    auto config = std::make_shared<qx4100::Config>();
    config->set_rev(1);
    config->set_enabled(false);
    config->set_serial_port("S0");
    config->set_timeout_milliseconds(3000);
    config->set_retries(2);
    config->set_min_brightness(15);
    config->set_max_brightness(90);
    config->set_monochrome_color(qx4100::Config_Color_Red);
    config->set_allow_flashing(false);
    config->set_allow_scrolling(false);
    config->set_baud_rate(115200);
    return config;
}

}  // namespace

app_config_impl::app_config_impl(service_files files) : files_(std::move(files)) {}

app_config_impl::~app_config_impl() {
    // Writes the installed record once more on teardown; a store never given one by init writes
    // nothing.
    if (config_) save_config(config_, files_.settings);
}

std::shared_ptr<qx4100::Config> app_config_impl::load() {
    std::shared_ptr<qx4100::Config> config;
    try {
        config = known_fields_only(load_as<qx4100::Config>(files_.settings));
    } catch (const ProtoFileException&) {
        ostra::Log(ostra::TraceLevel::Verbose) << "using the default configuration";
        config = default_config();
    }
    // A zero baud rate is taken as 115200 in memory; it reaches the file only with the uuid save
    // below or a later store.
    if (config->baud_rate() == 0) config->set_baud_rate(115200);
    // Only a record without a uuid is written back here; if that write fails, the error is logged
    // and the record is still returned with its new uuid.
    if (!config->uuid().empty()) return config;
    config->set_uuid(boost::uuids::to_string(boost::uuids::random_generator()()));
    save_config(config, files_.settings);
    return config;
}

void app_config_impl::init(const std::shared_ptr<qx4100::Config>& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
    enabled_ = config->enabled();
}

bool app_config_impl::store(std::shared_ptr<qx4100::Config> config) {
    const auto current = get();
    // A record without an id (an imported or restored one) must not wipe the device's identity.
    if (config->uuid().empty() && current && !current->uuid().empty()) {
        // The uuid goes on a copy because records may be shared and are never changed in place.
        auto copy = std::make_shared<qx4100::Config>(*config);
        copy->set_uuid(current->uuid());
        config = std::move(copy);
    }
    // Every way a record comes in passes here: wire, JSON, text, form, restore, import.
    config = known_fields_only(std::move(config));
    // The file is written first, so a failed write returns false with the old record still in use.
    // mutex_ is taken only after the disk write finishes.
    if (!save_config(config, files_.settings)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(config);
    enabled_ = config_->enabled();
    return true;
}

bool app_config_impl::set(const std::shared_ptr<qx4100::Config>& config) {
    if (!config) return false;
    std::lock_guard<std::mutex> lock(save_mutex_);
    return store(config);
}

store_result app_config_impl::update(const std::function<bool(qx4100::Config&)>& change) {
    std::lock_guard<std::mutex> lock(save_mutex_);
    // Taking mutex_ inside save_mutex_ follows the lock order. Since set and update both hold
    // save_mutex_, the record read here is the one this change replaces.
    const auto current = get();
    auto copy =
        current ? std::make_shared<qx4100::Config>(*current) : std::make_shared<qx4100::Config>();
    // When the change returns false, its edits to the copy are dropped and nothing is stored.
    if (!change(*copy)) return store_result::stale;
    // Text that is not UTF-8 makes a file that no load accepts: bad input, not a failed save.
    std::string bytes;
    if (!serialize_checked(*copy, bytes)) return store_result::invalid;
    return store(std::move(copy)) ? store_result::stored : store_result::not_saved;
}

std::shared_ptr<qx4100::Config> app_config_impl::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

bool app_config_impl::enabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

void app_config_impl::save_service_definition() {
    try {
        // An existing file that loads is left as it is; only a load that throws leads to writing
        // the two mappings below.
        load_as<ykr::ServiceDefinition>(files_.service_definition);
        return;
    } catch (const ProtoFileException&) {
    }
    auto definition = std::make_shared<ykr::ServiceDefinition>();
    definition->set_name("qx4100");
    struct mapping_values {
        const char* name;
        const char* external_path;
        const char* internal_path;
    };
    static const mapping_values mappings[] = {
        {"internal_qx4100", "/qx4100", "http://127.0.0.1:85/qx4100"},
        {"internal_qx4100_sysctrl", "/orvanta/syscontrol/1.0",
         "http://127.0.0.1:85/orvanta/syscontrol/1.0"},
    };
    for (const auto& values : mappings) {
        auto* mapping = definition->add_mapping();
        mapping->set_name(values.name);
        mapping->set_external_path(values.external_path);
        mapping->set_internal_path(values.internal_path);
        mapping->set_auth(ykr::HttpMapping::Basic);
    }
    try {
        save_as(definition, files_.service_definition);
    } catch (const ProtoFileException&) {
        ostra::Log(ostra::TraceLevel::Error) << "Failed to save service definition to disk";
        return;
    }
    ostra::Log(ostra::TraceLevel::Info) << "saved service definition to disk";
}

// Example: a time-out of 60000 ms and 5 retries pass, while 60001 ms or 6 retries fail; texts of
// exactly 255 bytes pass.
bool settings_within_limits(const qx4100::Config& config) {
    return config.timeout_milliseconds() <= 60000 && config.retries() <= 5 &&
           config.baud_rate() >= 0 && config.baud_rate() <= 115200 &&
           VpCfg::brightness_limits_ok(config.min_brightness(), config.max_brightness()) &&
           config.serial_port().size() <= settings_text_cap &&
           config.uuid().size() <= settings_text_cap &&
           config.xml_cfg_modified().size() <= settings_text_cap;
}

std::shared_ptr<app_config> build_app_config(const service_files& files) {
    // Stale temporaries beside both files are cleared before either is loaded or written.
    ostra::remove_stale_temporaries(files.settings);
    ostra::remove_stale_temporaries(files.service_definition);
    auto store = std::make_shared<app_config_impl>(files);
    store->init(store->load());
    return store;
}
