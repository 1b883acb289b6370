#pragma once

#include "platform/bluetooth.hpp"
#include "platform/desktop.hpp"
#include "platform/event.hpp"
#include "platform/firewall.hpp"
#include "platform/net_info.hpp"
#include "platform/registry.hpp"
#include "platform/root.hpp"
#include "platform/services.hpp"
#include "universe/host/config_files.hpp"
#include "universe/host/host_handle_table.hpp"
#include "universe/host/os_version_code.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Velmar::Host {

// The six waiters on io context A, in the order the run function receives them.
enum class WaiterIndex : std::size_t { Exit, Stop, Restart, EngineFinished, PairingKeysWatch, BthEnumWatch };
inline constexpr std::size_t kWaiterCount = 6;

// Everything a run function receives from the worker. It survives from run to run; each engine
// object is built anew by its run function.
struct RunContext {
    RestartWord* restart_word = nullptr;
    OsVersionCode os_version;
    HostHandleTable* table = nullptr;
    asio::io_context* context_a = nullptr;  // run by the worker's own thread inside the run function
    asio::io_context* context_b = nullptr;  // run by two threads the run function starts
    std::array<platform::EventWaiter*, kWaiterCount> waiters{};
    asio::steady_timer* engine_timer = nullptr;  // on B; armed far in the future so B never runs dry
    std::vector<std::thread>* threads = nullptr;
    std::string helper_pipe_name;
    std::string html_event_name;
    std::string rich_text_event_name;
    std::filesystem::path home;
    const platform::Root* root = nullptr;
    const ConfigFiles* config_files = nullptr;
    ConfigFiles::RadioSource find_local_radio;  // zero when there is no radio
    platform::Desktop* desktop = nullptr;       // the session's desktop: cursor, input, monitors
    platform::Bluetooth* bluetooth = nullptr;   // the Bluetooth stack: radio, paired devices
    platform::Services* services = nullptr;     // the service control manager
    platform::Firewall* firewall = nullptr;     // null: no rules are kept
    platform::NetInfo* net_info = nullptr;      // the network adapters; null: none are known
    // Replaces the input's drag waits (the strip's answer, a drag from a peer) when set.
    std::optional<std::chrono::milliseconds> drag_wait;

    platform::EventWaiter& waiter(WaiterIndex index) const { return *waiters[static_cast<std::size_t>(index)]; }
};

// A run function: 1 or more runs the loop again, 0 or less ends it. Before it returns, every
// thread it added to the list is joined and every wait and job of both contexts has completed.
using RunFunction = std::function<int(RunContext&)>;

// What the program's modes are built from; main() fills it, tests may put their own in.
struct WorkerServices {
    explicit WorkerServices(platform::Root root_dir) : root(std::move(root_dir)) {}

    platform::Root root;
    RunFunction run_server_engine;
    RunFunction run_client_engine;
    // The user-session helper mode: (quit event, helper pipe name) -> exit code.
    std::function<int(std::shared_ptr<platform::Event>, const std::string&)> run_user_session_helper;
    // The removal step's switch-off of the HID emulation's service records.
    std::function<void()> remove_hid_emulation_service;
    ConfigFiles::RadioSource find_local_radio;
    ConfigFiles::PortProbe port_is_free;
    std::shared_ptr<platform::Desktop> desktop;
    std::shared_ptr<platform::Bluetooth> bluetooth;
    std::shared_ptr<platform::Services> service_manager;
    std::shared_ptr<platform::Firewall> firewall;
    std::shared_ptr<platform::NetInfo> net_info;
    std::optional<std::chrono::milliseconds> drag_wait;
    // Registers the engine window's application-local class "STATIC"; false ends the worker.
    std::function<bool()> register_engine_window_class;
};

// Exactly four switch arguments (-q EVENT -c PIPE): the user-session helper, which runs beside a
// worker and makes none of its stand-ins.
bool IsHelperCommandLine(const std::vector<std::string>& args);

// The program entry: picks the mode from the arguments (args[0] is the program path) and returns
// the exit code.
int VelmarUniverseMain(const std::vector<std::string>& args, const WorkerServices& services);

// Sets FileSizeLimitInBytes of the WebClient parameters to 0xFFFFFFFF when the key exists.
void SetWebClientFileSizeLimit(const platform::Registry& registry);

}  // namespace Velmar::Host
