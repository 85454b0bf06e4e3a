#pragma once

#include <core/app_config.h>
#include <core/service_files.h>
#include <service.pb.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace VpCfg {
class CConfig;
}
namespace VpSts {
class CStatus;
}

// The largest configuration document text the cache hands out (GET, the backup), output 0's
// levels counted at their widest. Real documents are a few KB to some hundreds of KB; the backup
// route's body cap is derived from this.
constexpr std::size_t config_text_cap = 512 * 1024;

// The one place that holds the configuration and status documents and the reboot request.
// Documents handed out are private deep copies. Every operation may be called from any thread.
//
// Lock order: the cache's write mutex, then the settings store's locks, then the disk layer's
// data mutex, then its writer mutex; the settings layer's memo mutex and the status memo mutex last
// (nothing is taken while either is held). A function handed to update_config never calls back
// into the cache.
class cache {
public:
    virtual ~cache() = default;
    virtual std::shared_ptr<VpCfg::CConfig> get_config() const = 0;
    // Null when no status has been stored.
    std::shared_ptr<VpSts::CStatus> get_status();
    // True when the document passed the checks and was stored with its settings changes.
    virtual bool set_config(const std::shared_ptr<VpCfg::CConfig>& config) = 0;
    virtual bool set_status(const std::shared_ptr<VpSts::CStatus>& status) = 0;
    virtual bool reboot_requested() = 0;
    virtual void clear_reboot() = 0;
    virtual void request_reboot() = 0;

    // The status as get_status hands it out, saved as XML text; null when there is none, empty
    // when it does not save. Made once per stored status and set of filled-in values.
    std::shared_ptr<const std::string> save_status_to_string();
    // The document as get_config hands it out, as XML text; empty when there is none.
    std::string save_config_to_string() const;
    // Parses and stores a document; true only when it was stored.
    bool parse_config_from_string(const std::string& text);
    // As above; `tag_ok`, when given, is asked under the write mutex whether the caller's view
    // matches the tag of the stored document (stale when it does not). invalid for text that is
    // not a document or a document that fails the checks; nothing changes unless stored.
    store_result parse_config_from_string(
        const std::string& text, const std::function<bool(const std::string& current_tag)>& tag_ok);
    // Read-modify-write of the document under the write mutex: `change` edits a copy and may
    // decline (stale). invalid when there is no document (`change` is not called).
    store_result update_config(const std::function<bool(VpCfg::CConfig&)>& change);

protected:
    // set_config of every layer: under the write mutex, checks the document and stores it.
    bool store_checked(const std::shared_ptr<VpCfg::CConfig>& config);
    // The stored document as text, with output 0's dimming limits; text null when there is none.
    struct stored_config {
        std::shared_ptr<const std::string> text;
        float min_level = 0.0f;
        float max_level = 0.0f;
    };
    // A document whose output 0 is an image controller as it will be stored and handed out.
    stored_config served_form(VpCfg::CConfig& config) const;
    // Stores a checked document with the settings edits of the outer layers; the caller holds
    // write_mutex().
    using settings_edit = std::function<void(qx4100::Config&)>;
    // `served` is the document's served_form, made once by store_accepted.
    virtual store_result store_config(const std::shared_ptr<VpCfg::CConfig>& config,
                                      const stored_config& served, const settings_edit& edit) = 0;
    // Stores a document that passed the checks, unless its text as served is above
    // config_text_cap (invalid, logged); the caller holds write_mutex().
    store_result store_accepted(const std::shared_ptr<VpCfg::CConfig>& config);
    // The chain's one write mutex, covering every store from its check to its last change.
    virtual std::mutex& write_mutex() const = 0;
    // A default document that reads its computer name from this cache's serial-number file.
    virtual std::shared_ptr<VpCfg::CConfig> new_config() const = 0;
    // The text save_config_to_string gives, made without a copy of the document where the outer
    // layers would not change it.
    virtual std::string config_text() const = 0;
    virtual stored_config stored() const = 0;

    // What a status handed out is made from: the stored text (null when there is none) and the
    // values the layers fill in, each read once.
    struct status_inputs {
        std::shared_ptr<const std::string> text;
        std::string time_of_day;
        std::string uptime;
        std::string uuid;
        std::string configuration_timestamp;
        bool operator==(const status_inputs& other) const;
    };
    virtual void read_status_inputs(status_inputs& inputs) const = 0;
    // Sets each layer's fields of a status parsed from inputs.text.
    virtual void fill_status(VpSts::CStatus& status, const status_inputs& inputs) const = 0;

    friend class cache_base;

private:
    std::shared_ptr<VpSts::CStatus> make_status(const status_inputs& inputs) const;

    // The last status text made, with what it was made from (which keeps its stored text alive,
    // so a later status can never reuse that object's address and match).
    struct status_memo {
        status_inputs inputs;
        std::shared_ptr<const std::string> text;  // null: empty memo
    };
    std::mutex status_memo_mutex_;  // guards status_memo_; held only to read or replace it
    status_memo status_memo_;
};

// The cache chain over the settings store: loads the configuration file and starts the writer
// that saves it after each change.
std::shared_ptr<cache> buildCache(const std::shared_ptr<app_config>& store,
                                  const service_files& files = {});

// The current UTC time as "YYYY-MM-DDThh:mm:ssZ".
std::string time_of_day();
