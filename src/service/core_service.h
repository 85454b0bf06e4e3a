#pragma once
// The service itself: a worker thread that builds the HTTP server, the settings store, the cache,
// the change notifiers, the controller proxy, the status document and the configuration
// observers, then applies settings and configuration changes and refreshes the status document
// until the object is destroyed.
#include <core/service_files.h>
#include <zun/content_engine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class app_config;
class cache;
struct ChangeNotifier;
class config_observer;
namespace VpCfg {
class CConfig;
}

// What the worker built, handed to core_service_options::on_setup so tests change settings and
// documents the way the routes do: store, then set the notifier.
struct core_service_parts {
    std::shared_ptr<app_config> settings;
    std::shared_ptr<cache> documents;
    std::shared_ptr<ChangeNotifier> settings_notifier;
    std::shared_ptr<ChangeNotifier> config_notifier;
};

struct core_service_options {
    service_files files;
    std::string listening_ports = "127.0.0.1:85";
    // Three: the time-outs below free a thread held by a stalled client within seconds. Six would
    // answer a crowd of them sooner, but cost a fifth of the throughput at four connections.
    int num_threads = 3;
    // civetweb's time-out for each read of a request: callers send whole requests at once, and a
    // stalled client holds one of the few request threads until it passes.
    std::chrono::milliseconds request_timeout{3000};
    std::string web_folder = "/srv/ykr/us/qx4100/";
    std::chrono::milliseconds pass_delay{3000};
    std::chrono::milliseconds idle_delay{5000};
    std::chrono::milliseconds pixel_test_delay{15000};
    std::chrono::milliseconds controller_settle{3000};
    // Ports and timings of the content engine the proxy starts.
    zun::content_engine_options content_engine;
    // Called once, on the worker, when set-up failed (the server could not start, or the worker
    // ended on an exception).
    std::function<void()> on_fatal;
    // Called once, on the worker, at the end of set-up.
    std::function<void(const core_service_parts&)> on_setup;
};

class core_service {
public:
    explicit core_service(core_service_options options = {});
    virtual ~core_service();

    core_service(const core_service&) = delete;
    core_service& operator=(const core_service&) = delete;

    // True once the routes are registered; false when set-up failed or `limit` passed first.
    bool wait_ready(std::chrono::milliseconds limit);
    // Whether the system-control API serves (the service is enabled and its proxy started).
    bool system_control_serving() const { return _serving.load(); }

    static int to_lux(int level);

private:
    enum class setup_state { running, ready, failed };

    void thread_entry();
    void run();
    void fail();
    // Waits up to `delay` or until the destructor wakes the worker; false when stopping.
    bool sleep_for(std::chrono::milliseconds delay);
    bool stopping() const { return _stop.load(); }

    std::atomic<bool> _stop{false};
    std::shared_ptr<std::thread> _thread;
    std::vector<std::shared_ptr<config_observer>> _observers;

    core_service_options _options;
    std::atomic<bool> _serving{false};

    // Lock order: _mutex alone; never held while calling out.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    setup_state _setup = setup_state::running;
};

// The sign height and width of the document's image-controller output 0; both left unchanged
// without one.
void extract_height_and_width(const std::shared_ptr<VpCfg::CConfig>& config, std::uint32_t& height,
                              std::uint32_t& width);
