// VelmarUniverse: the engine program. A launcher starts it with the worker switches -x, -c, -p,
// and beside it the user-session helper with -q and -c.
#include "core/log.hpp"
#include "platform/bluetooth.hpp"
#include "platform/desktop.hpp"
#include "platform/net.hpp"
#include "platform/raw_input.hpp"
#include "platform/services.hpp"
#include "platform/sim/drag_wait.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/raw_input_script.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/sim/x_display_input.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"
#include "universe/engine/server_engine.hpp"
#include "universe/host/helper/user_session_helper.hpp"
#include "universe/host/worker.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    Velmar::Host::WorkerServices services{platform::Root::fromEnvironment()};
    const auto& root = services.root;

    // Window sockets and the session's clipboard below the root's run folder.
    auto windows = platform::ui::WindowSystem::create(platform::ui::WindowSystem::optionsFor(root));
    if (!windows) core::log::warn("host", "no window system: {}", windows.error().message());
    // velmar-sim's raw commands reach the raw input of this process's windows; the helper's have
    // a socket of their own, as the helper runs beside the worker on the same root.
    const bool helper = Velmar::Host::IsHelperCommandLine(args);
    platform::sim::RawInputScript raw_input_script(platform::RawInput::instance());
    if (auto served = raw_input_script.serve(root, helper ? "helper-rawinput" : "rawinput"); !served)
        core::log::warn("host", "raw input is not scripted: {}", served.error().message());

    services.run_user_session_helper = [&root](std::shared_ptr<platform::Event> quit_event, const std::string& pipe_name) {
        return Velmar::Host::RunUserSessionHelper(std::move(quit_event), pipe_name, {root});
    };
    if (helper) return Velmar::Host::VelmarUniverseMain(args, services);

    auto desktop = platform::sim::VirtualDesktop::create(root);
    if (!desktop) {
        core::log::error("host", "no desktop: {}", desktop.error().message());
        return -1;
    }
    const auto bluetooth = platform::sim::SimulatedBluetooth::create(root);
    // The filter and profile drivers the engines open by device path; they live as long as the program.
    auto drivers = platform::sim::DriverBackend::create(root);
    if (!drivers) core::log::warn("host", "no driver backend: {}", drivers.error().message());

    if (const auto scripted = platform::sim::VirtualDesktop::session(); scripted && windows) {
        // The window layer's monitors follow the desktop's, so the engine window hears
        // WM_DISPLAYCHANGE when the layout changes.
        scripted->setDisplayChangeListener([ui = windows->get(), weak = std::weak_ptr(scripted)] {
            const auto changed = weak.lock();
            if (!changed) return;
            std::vector<platform::ui::MonitorInfo> monitors;
            for (const auto& m : changed->monitors()) {
                monitors.push_back({{m.rect.left, m.rect.top, m.rect.right, m.rect.bottom},
                                    {m.work_area.left, m.work_area.top, m.work_area.right, m.work_area.bottom},
                                    static_cast<unsigned>(m.dpi), m.primary, {}});
            }
            ui->setMonitors(std::move(monitors));
        });
    }
    // With VELMAR_X_INPUT=1 and a display, the engine's injected mouse input reaches the display too.
    services.desktop = platform::sim::XDisplayInput::wrapWhenRequested(*desktop);
    services.bluetooth = bluetooth;
    services.service_manager = std::make_shared<platform::Services>(root);
    services.firewall = platform::Firewall::create(root);
    services.net_info = platform::makeSystemNetInfo();
    services.drag_wait = platform::sim::dragWaitFromEnvironment();
    services.run_server_engine = Velmar::Kvm::RunServerEngine;
    services.run_client_engine = Velmar::Kvm::RunClientEngine;
    services.register_engine_window_class = Velmar::Kvm::RegisterEngineWindowClass;
    services.remove_hid_emulation_service = [bluetooth] { Velmar::Kvm::RemoveHidEmulationService(*bluetooth); };
    services.find_local_radio = [bluetooth] { return Velmar::Kvm::FindLocalRadioAddress(*bluetooth); };
    services.port_is_free = platform::isTcpPortFree;
    return Velmar::Host::VelmarUniverseMain(args, services);
}
