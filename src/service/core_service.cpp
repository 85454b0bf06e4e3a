/*
 * Runs the service on its own worker thread. The constructor starts it, and run builds the HTTP
 * server, settings, cache and routes and signals readiness. run then loops, applying settings and
 * configuration changes, pending reboots, observer updates and status refreshes, until stopped.
 * The worker and callers share _mutex, _wake, _setup, _stop and _serving. wait_ready blocks until
 * setup ends either way, and fail marks the failure once. Change notifiers are flags set and taken
 * under their own mutex.
 */
#include "service/core_service.h"

#include <CivetServer.h>
#include <core/app_config.h>
#include <core/cache.h>
#include <core/notifier.h>
#include <model/config/config.h>
#include <model/status/status.h>
#include <ostra/log.h>
#include <routes/assets.h>
#include <routes/backup_route.h>
#include <routes/config_route.h>
#include <routes/gate.h>
#include <routes/pages_route.h>
#include <routes/route.h>
#include <routes/sysctrl_route.h>
#include <service/observers.h>
#include <service/status_refresh.h>
#include <zun/client_proxy.h>

#include <exception>
#include <string>

namespace {

using ostra::Log;
using ostra::TraceLevel;

const char* const kSystemControlUri = "/orvanta/syscontrol/1.0";

// Reads and clears the flag in one locked step, so a set arriving between the two is not lost;
// each set is taken at most once.
bool take(ChangeNotifier& notifier) {
    std::lock_guard<std::mutex> lock(notifier.mutex);
    const bool changed = notifier.changed;
    notifier.changed = false;
    return changed;
}

void set(ChangeNotifier& notifier) {
    std::lock_guard<std::mutex> lock(notifier.mutex);
    notifier.changed = true;
}

void log_version(zun::client_proxy& proxy) {
    const std::string version = proxy.query_version();
    Log(TraceLevel::Info) << "zun controller version: " << version;
}

// Walks Inputs until the first null entry. Returns true when an input of type 0 has test patterns
// enabled with the pixel-test pattern name.
bool pixel_test_requested(VpCfg::CConfig& config) {
    for (std::size_t i = 0; auto* input = config.Inputs[i]; ++i) {
        if (static_cast<int>(input->GetType()) == 0 && input->TestPatterns.Enabled &&
            input->TestPatterns.Pattern == "qs6_st-pixeltest_lod")
            return true;
    }
    return false;
}

}  // namespace

void extract_height_and_width(const std::shared_ptr<VpCfg::CConfig>& config, std::uint32_t& height,
                              std::uint32_t& width) {
    // height and width keep their previous values when there is no configuration or output 0 is
    // not an ImageControllerOutput.
    if (!config) return;
    auto* output = dynamic_cast<VpCfg::ImageControllerOutput*>(config->Outputs[0]);
    if (!output) return;
    height = static_cast<std::uint32_t>(output->SignRect.Height);
    width = static_cast<std::uint32_t>(output->SignRect.Width);
}

core_service::core_service(core_service_options options) : _options(std::move(options)) {
    // The worker starts at once and uses this object; _options is already set by the initialiser
    // list.
    _thread = std::make_shared<std::thread>([this] { thread_entry(); });
}

core_service::~core_service() {
    // _stop is set before the notify, and the notify is made under _mutex. A worker that has
    // checked its predicate but not yet entered its wait therefore still wakes.
    _stop.store(true);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _wake.notify_all();
    }
    // Observers are released only after the worker has joined, so none is destroyed while run uses
    // it.
    if (_thread && _thread->joinable()) _thread->join();
    _observers.clear();
    _thread.reset();
}

// Returns false both when limit passes with setup still running and when setup failed.
bool core_service::wait_ready(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(_mutex);
    _wake.wait_for(lock, limit, [this] { return _setup != setup_state::running; });
    return _setup == setup_state::ready;
}

// Wakes early only for stop. Returns false when stopping, which callers use to leave the loop.
bool core_service::sleep_for(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(_mutex);
    _wake.wait_for(lock, delay, [this] { return _stop.load(); });
    return !_stop.load();
}

// Only the first call changes the state and runs on_fatal; later calls return at once.
void core_service::fail() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_setup == setup_state::failed) return;
        _setup = setup_state::failed;
        _wake.notify_all();
    }
    // Clearing _serving makes the system-control route answer 404.
    _serving.store(false);
    if (_options.on_fatal) _options.on_fatal();
}

// Any exception leaving run, standard or not, is logged and turned into the failed state rather
// than escaping the thread.
void core_service::thread_entry() {
    try {
        run();
    } catch (const std::exception& e) {
        Log(TraceLevel::Error) << "service worker failed: " << e.what();
        fail();
    } catch (...) {
        Log(TraceLevel::Error) << "service worker failed";
        fail();
    }
}

void core_service::run() {
    // Routes outlive the server, so no request thread is ever inside a released route.
    std::shared_ptr<IRoute> root_route, licensing_route, config_route, sysctrl_route, backup_route,
        reboot_route, test_route, catch_all_route;
    // 1. The HTTP server; without it the service is of no use to anyone.
    std::unique_ptr<CivetServer> server;
    // A throwing constructor and one that leaves no context are both treated as a failed start.
    try {
        const std::string threads = std::to_string(_options.num_threads);
        const std::vector<std::string> server_options = {
            "listening_ports",    _options.listening_ports,
            "num_threads",        threads,
            "request_timeout_ms", std::to_string(_options.request_timeout.count())};
        CivetCallbacks callbacks;
        install_gate(callbacks);
        server = std::make_unique<CivetServer>(server_options, &callbacks);
        if (!server->getContext()) server.reset();
    } catch (const std::exception&) {
        server.reset();
    }
    // fail wakes any wait_ready caller with the failed state before run returns.
    if (!server) {
        Log(TraceLevel::Error) << "failed to start the server";
        fail();
        return;
    }
    // A null route is logged but not registered.
    auto add_route = [&server](const std::string& uri, const std::shared_ptr<IRoute>& route) {
        Log(TraceLevel::Verbose) << "adding route " << uri;
        if (route) add_route_handler(*server, uri, route.get());
    };

    // 2-4. Settings.
    auto settings = build_app_config(_options.files);
    settings->save_service_definition();
    // This is the worker's own copy of the setting, changed only in the settings branch of the
    // loop.
    bool enabled = settings->enabled();

    // 5. Static-asset and licence-page routes.
    root_route = buildRootRoute(_options.web_folder);
    licensing_route = buildLicensingRoute(_options.web_folder);

    // 6-7. Settings notifier and the cache.
    auto settings_notifier = std::make_shared<ChangeNotifier>();
    auto documents = buildCache(settings, _options.files);

    // 8. Settings route.
    config_route = buildConfigRoute(settings, settings_notifier, documents);

    // 9. Configuration notifier.
    auto config_notifier = std::make_shared<ChangeNotifier>();

    // 10. System-control, backup, reboot and test routes. The system-control route is registered
    // once, here, and answers its own 404 while the service is not serving: removing a civetweb
    // handler while a request is inside it is not safe, and one state gets one answer.
    sysctrl_route =
        buildSysCtrlRoute(documents, config_notifier, [this] { return _serving.load(); });
    backup_route = buildBackupRoute(settings, settings_notifier, documents);
    reboot_route = buildRebootRoute(settings, documents);
    test_route = buildTestRoute(settings, config_notifier, documents);

    // 11. The six "/qx4100/" routes, registered whether or not the service is enabled.
    add_route("/qx4100/licensing", licensing_route);
    add_route("/qx4100/config", config_route);
    add_route("/qx4100/assets", root_route);
    add_route("/qx4100/backup", backup_route);
    add_route("/qx4100/reboot", reboot_route);
    add_route("/qx4100/test", test_route);
    // Registered even while disabled; _serving, not registration, decides whether it answers.
    add_route(kSystemControlUri, sysctrl_route);
    // Last, see buildCatchAllRoute.
    catch_all_route = buildCatchAllRoute();
    add_route("/", catch_all_route);
    {
        // Readiness is signalled once the routes are in place, before the controller proxy is
        // built or started, so wait_ready never waits on the controller.
        std::lock_guard<std::mutex> lock(_mutex);
        _setup = setup_state::ready;
        _wake.notify_all();
    }

    // 12-13. The controller proxy, started when enabled.
    zun::client_proxy_options proxy_options;
    proxy_options.controller_settle = _options.controller_settle;
    proxy_options.engine = _options.content_engine;
    auto proxy = zun::build_client_proxy(settings, proxy_options);
    // _serving is set before the proxy starts, so the route answers while the controller is being
    // reached.
    auto enable = [&] {
        _serving.store(true);
        proxy->start();
        log_version(*proxy);
    };
    if (enabled) enable();

    // 14. The worker's own status document.
    std::shared_ptr<VpSts::CStatus> status = documents->get_status();
    // Without a cached status, a default-constructed one is used and filled by refresh_status.
    if (!status) status = std::make_shared<VpSts::CStatus>();

    // 15-16. Observers, and the configuration as it stands.
    auto brightness = std::make_shared<brightness_observer>();
    _observers.push_back(std::make_shared<sensors_observer>(status));
    _observers.push_back(brightness);
    _observers.push_back(std::make_shared<test_pattern_observer>());
    std::uint32_t height = 0, width = 0;
    bool pixel_test_pending = false;
    {
        auto config = documents->get_config();
        // Each observer sees the configuration once before the loop, even when the service is
        // disabled.
        for (auto& observer : _observers) observer->handle(config);
        extract_height_and_width(config, height, width);
    }

    if (_options.on_setup)
        _options.on_setup(
            core_service_parts{settings, documents, settings_notifier, config_notifier});

    while (!stopping()) {
        // Settings: the enabled state is read once per change, and the route, the proxy and the
        // flag all follow that one reading.
        if (take(*settings_notifier)) {
            Log(TraceLevel::Info) << "settings changed, reloading";
            const bool wanted = settings->enabled();
            // Already enabled and still wanted: the proxy is started again and its version logged.
            if (enabled && wanted) {
                proxy->start();
                log_version(*proxy);
            } else if (enabled && !wanted) {
                Log(TraceLevel::Verbose) << "disabled";
                Log(TraceLevel::Verbose) << "delete route " << kSystemControlUri;
                // The route stays registered; clearing _serving is what makes it answer 404. Auto
                // brightness is set before the proxy stops.
                _serving.store(false);
                proxy->set_auto_brightness();
                proxy->stop();
                enabled = false;
            } else if (!enabled && wanted) {
                Log(TraceLevel::Verbose) << "enabled";
                enable();
                enabled = true;
            }
            set(*config_notifier);
        }
        if (stopping()) break;
        // While disabled, the configuration flag stays set, and every settings change sets it too.
        // The first enabled pass therefore reapplies the configuration.
        if (!enabled) {
            sleep_for(_options.idle_delay);
            continue;
        }

        if (take(*config_notifier)) {
            Log(TraceLevel::Info) << "qlmr config changed, reloading";
            auto config = documents->get_config();
            extract_height_and_width(config, height, width);
            if (config && pixel_test_requested(*config)) {
                Log(TraceLevel::Info) << "start pixel test";
                proxy->test_leds();
                // A stop during the pixel-test delay leaves the loop at once. Otherwise
                // refresh_status is told that a pixel test is pending.
                if (!sleep_for(_options.pixel_test_delay)) break;
                pixel_test_pending = true;
            }
            for (auto& observer : _observers) observer->handle(config);
        }
        if (stopping()) break;

        if (documents->reboot_requested()) {
            // Cleared before the command: a request made while it is on the line stays for the
            // next pass instead of being answered "Reboot Successful" and dropped.
            documents->clear_reboot();
            if (proxy->reboot()) Log(TraceLevel::Info) << "service restarted the zun controller";
        }
        if (stopping()) break;

        // Observers get the proxy through a shared client pointer.
        const std::shared_ptr<zun::client> client = proxy;
        for (auto& observer : _observers) observer->update(client);
        if (stopping()) break;

        // When the refresh fails, the status is not published and the worker waits the idle delay
        // instead of the pass delay.
        if (!refresh_status(status, *proxy, brightness.get(), height, width, pixel_test_pending)) {
            sleep_for(_options.idle_delay);
            continue;
        }
        documents->set_status(status);
        sleep_for(_options.pass_delay);
    }

    // No request thread may be inside a route while the rest goes away.
    server->close();
    // Resetting after close destroys the server while the route objects, declared earlier in run,
    // still exist.
    server.reset();
    _serving.store(false);
    _observers.clear();
    status.reset();
    proxy.reset();
}
