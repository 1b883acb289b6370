#include "universe/host/worker.hpp"

#include "core/log.hpp"
#include "platform/os.hpp"
#include "platform/random.hpp"

#include <chrono>
#include <thread>
#include <algorithm>
#include <optional>

namespace Velmar::Host {
namespace {

constexpr const char* kWorkerArea = "worker";

std::filesystem::path eventsDir(const platform::Root& root) { return root.runDir() / "events"; }

int failAfterPause(HostHandleTable& table, const char* why) {
    core::log::error(kWorkerArea, "{}", why);
    return CloseHostHandles(table, -1);
}

int runInstallationStep(const WorkerServices& services, bool supported) {
    if (!supported) return -1;
    SetWebClientFileSizeLimit(platform::Registry(services.root.registryDir()));
    return 0;
}

int runRemovalStep(const WorkerServices& services) {
    if (services.remove_hid_emulation_service) services.remove_hid_emulation_service();
    ConfigFiles(services.root, services.find_local_radio, services.port_is_free).ClearHidEmulationFlag();
    return 0;
}

int runHelperMode(const std::vector<std::string>& args, const WorkerServices& services) {
    std::shared_ptr<platform::Event> quit_event;
    std::string pipe_name;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "-q" && has_value) {
            if (auto opened = platform::Event::openNamed(eventsDir(services.root), args[++i])) quit_event = *opened;
        } else if (args[i] == "-c" && has_value) {
            pipe_name = args[++i];
        }
    }
    if (!quit_event || pipe_name.empty()) return -1;
    return services.run_user_session_helper(std::move(quit_event), pipe_name);
}

// The worker's long-lived state: made once, handed to every run.
struct Worker {
    const WorkerServices& services;
    HostHandleTable table;
    std::string helper_pipe_name;
    std::string html_event_name;
    std::string rich_text_event_name;
    std::filesystem::path home;
    OsVersionCode os_version;
};

int runWorkerLoop(Worker& worker) {
    using HH = HostHandle;
    auto& table = worker.table;
    const ConfigFiles config_files(worker.services.root, worker.services.find_local_radio, worker.services.port_is_free);

    RestartWord restart_word{0};
    int result = 0;
    {
        asio::io_context context_a(1);
        asio::io_context context_b(2);
        platform::EventWaiter exit_waiter(context_a.get_executor(), table[HH::ExitEvent]);
        platform::EventWaiter stop_waiter(context_a.get_executor(), table[HH::StopEvent]);
        platform::EventWaiter restart_waiter(context_a.get_executor(), table[HH::RestartEvent]);
        platform::EventWaiter finished_waiter(context_a.get_executor(), table[HH::EngineFinishedEvent]);
        platform::EventWaiter keys_waiter(context_a.get_executor(), table[HH::PairingKeysWatchEvent]);
        platform::EventWaiter bth_enum_waiter(context_a.get_executor(), table[HH::BthEnumWatchEvent]);
        asio::steady_timer engine_timer(context_b);
        std::vector<std::thread> threads;

        RunContext context;
        context.restart_word = &restart_word;
        context.os_version = worker.os_version;
        context.table = &table;
        context.context_a = &context_a;
        context.context_b = &context_b;
        context.waiters = {&exit_waiter, &stop_waiter, &restart_waiter, &finished_waiter, &keys_waiter, &bth_enum_waiter};
        context.engine_timer = &engine_timer;
        context.threads = &threads;
        context.helper_pipe_name = worker.helper_pipe_name;
        context.html_event_name = worker.html_event_name;
        context.rich_text_event_name = worker.rich_text_event_name;
        context.home = worker.home;
        context.root = &worker.services.root;
        context.config_files = &config_files;
        context.find_local_radio = worker.services.find_local_radio;
        context.desktop = worker.services.desktop.get();
        context.bluetooth = worker.services.bluetooth.get();
        context.services = worker.services.service_manager.get();
        context.firewall = worker.services.firewall.get();
        context.net_info = worker.services.net_info.get();
        context.drag_wait = worker.services.drag_wait;

        for (;;) {
            if (table[HH::ExitEvent]->isSet()) {
                result = 0;
                break;
            }
            std::uint8_t mode = 0;
            result = config_files.PrepareConfigAndGetMode(mode);
            if (result < 0) {
                core::log::error(kWorkerArea, "the configuration files cannot be prepared; the worker ends");
                break;
            }
            if (mode == static_cast<std::uint8_t>(core::OperatingMode::MODE_SERVER)) {
                restart_word.exchange(-1);
                core::log::info(kWorkerArea, "running the server engine");
                result = worker.services.run_server_engine(context);
            } else if (mode == static_cast<std::uint8_t>(core::OperatingMode::MODE_CLIENT)) {
                restart_word.exchange(-1);
                core::log::info(kWorkerArea, "running the client engine");
                result = worker.services.run_client_engine(context);
            } else {
                core::log::error(kWorkerArea, "unknown mode byte {} in Velmar.Cfg", mode);
                result = -1;
                break;
            }
            if (result < 1) break;
            core::log::info(kWorkerArea, "engine restart requested");
            table[HH::RestartEvent]->reset();
            table[HH::EngineFinishedEvent]->reset();
            table[HH::PairingKeysWatchEvent]->reset();
            table[HH::BthEnumWatchEvent]->reset();
            context_a.restart();
            context_b.restart();
        }
        for (auto& thread : threads) {
            // The run function's contract rules this out; ending here keeps a broken run visible.
            if (thread.joinable()) std::terminate();
        }
    }
    core::log::info(kWorkerArea, "worker ends with {}", result);
    return CloseHostHandles(table, result);
}

int runWorker(const std::vector<std::string>& args, const WorkerServices& services, std::optional<OsVersionCode> version) {
    using HH = HostHandle;
    using platform::Event;
    Worker worker{services, {}, {}, {}, {}, {}, {}};
    auto& table = worker.table;
    if (!version) return failAfterPause(table, "this Windows version is not supported");
    worker.os_version = *version;

    if (services.register_engine_window_class && !services.register_engine_window_class())
        return failAfterPause(table, "cannot register the engine window class");

    auto program_data = services.root.programData();
    if (!program_data) return failAfterPause(table, "no ProgramData folder");
    worker.home = *program_data / "Dorvex" / "Velmar" / "Home";

    const auto events_dir = eventsDir(services.root);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "-x" && has_value) {
            auto exit_event = Event::openNamed(events_dir, args[++i]);
            if (!exit_event) return failAfterPause(table, "cannot open the exit event");
            table[HH::ExitEvent] = *exit_event;
        } else if (args[i] == "-c" && has_value) {
            std::string name = args[++i];
            auto control = Event::openNamed(events_dir, name);
            if (!control) return failAfterPause(table, "cannot open the control event");
            table[HH::ControlEvent] = *control;
            std::replace(name.begin(), name.end(), '-', '+');
            auto twin = Event::openNamed(events_dir, name);
            if (!twin) return failAfterPause(table, "cannot open the control event's twin");
            table[HH::ControlTwinEvent] = *twin;
        } else if (args[i] == "-p" && has_value) {
            worker.helper_pipe_name = args[++i];
        }
    }
    if (!table[HH::ExitEvent] || !table[HH::ControlEvent] || !table[HH::ControlTwinEvent] ||
        worker.helper_pipe_name.empty())
        return failAfterPause(table, "the exit event, the control event and its twin and the helper pipe name are all needed");

    for (HH handle : {HH::StopEvent, HH::RestartEvent, HH::EngineFinishedEvent, HH::PairingKeysWatchEvent,
                      HH::BthEnumWatchEvent, HH::WindowReadyEvent})
        table[handle] = Event::create(Event::Reset::manual, false);

    worker.html_event_name = platform::MakeUuidString();
    worker.rich_text_event_name = platform::MakeUuidString();
    if (!CreateSharedEvents(table, events_dir, worker.html_event_name, worker.rich_text_event_name))
        return failAfterPause(table, "cannot create the clipboard-format events");

    SetWebClientFileSizeLimit(platform::Registry(services.root.registryDir()));
    return runWorkerLoop(worker);
}

}  // namespace

void SetWebClientFileSizeLimit(const platform::Registry& registry) {
    auto key = registry.open(platform::Registry::Hive::localMachine,
                             "SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters");
    if (!key) return;
    (void)key->setDword("FileSizeLimitInBytes", 0xFFFFFFFF);
}

bool IsHelperCommandLine(const std::vector<std::string>& args) { return args.size() == 5; }

int VelmarUniverseMain(const std::vector<std::string>& args, const WorkerServices& services) {
    if (args.size() < 2) return -1;
    platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::timeCritical);
    const auto version = DetectOsVersionCode();

    if (args.size() == 2 && args[1] == "-i") return runInstallationStep(services, version.has_value());
    if (args.size() == 2 && args[1] == "-rd") return runRemovalStep(services);
    if (IsHelperCommandLine(args)) return runHelperMode(args, services);
    return runWorker(args, services, version);
}

}  // namespace Velmar::Host
