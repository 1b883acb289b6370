// VelmarCenter: the desktop program. No command line; a second instance in the session leaves.
#include "center/core/messages.hpp"
#include "center/core/velmar_center_app.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/ui/desktop_views.hpp"
#include "core/log.hpp"
#include "platform/sim/drag_wait.hpp"
#include "platform/sim/recording_kbd_hook.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/sim/x_display_input.hpp"
#include "platform/ui/host/host.hpp"
#include "platform/ui/host/x_foreground_window.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

std::filesystem::path programPath(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::absolute(argv0) : self;
}

// VELMAR_RECEIVER_PORT sets the mirroring receiver's port (0 takes a free one), so that a second
// instance or a test runs beside the first; nothing when it holds no port number.
// VELMAR_RECEIVER_TEST_KEY names the test senders' stream-key file.
std::optional<Velmar::Http::Receiver::ReceiverSettings> receiverSettings() {
    Velmar::Http::Receiver::ReceiverSettings settings;
    if (const char* key_file = std::getenv("VELMAR_RECEIVER_TEST_KEY")) settings.test_stream_key_file = key_file;
    const char* text = std::getenv("VELMAR_RECEIVER_PORT");
    if (text == nullptr) return settings;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, settings.port);
    if (error != std::errc() || stop != end) return std::nullopt;
    return settings;
}

// VELMAR_HOME_PAGE and VELMAR_MANUAL_PAGE replace the maker's pages, VELMAR_PAGE_OPENER the
// program that opens them.
Velmar::Center::WebPages webPages() {
    Velmar::Center::WebPages pages;
    if (const char* home = std::getenv("VELMAR_HOME_PAGE")) pages.home = home;
    if (const char* manual = std::getenv("VELMAR_MANUAL_PAGE")) pages.manual = manual;
    if (const char* opener = std::getenv("VELMAR_PAGE_OPENER"); opener != nullptr && *opener != 0) pages.opener = opener;
    return pages;
}

}  // namespace

int main(int, char** argv) {
    const auto root = platform::Root::fromEnvironment();
    const auto program = programPath(argv[0]);
    const auto receiver = receiverSettings();
    if (!receiver) {
        core::log::error("app", "VELMAR_RECEIVER_PORT holds no port number");
        return -1;
    }

    // SIGINT and SIGTERM end the program the way the quit message does: one thread takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // With an X display the windows are shown there; without one the program runs on the model.
    // The system DPI is the one the display has as the program starts (the engine's scale, the
    // tooltips' width and the fonts of dialogs opened before the frame follow it); a later change
    // of the display's DPI reaches the windows only.
    platform::ui::host::Host::Options host_options;
    auto window_options = platform::ui::WindowSystem::optionsFor(root);
    if (auto monitors = platform::ui::host::Host::displayMonitors(host_options.display)) window_options.monitors = std::move(*monitors);
    auto windows = platform::ui::WindowSystem::create(std::move(window_options));
    if (!windows) {
        core::log::error("app", "no window system: {}", windows.error().message());
        return -1;
    }
    // Dialog units come from the face the texts are drawn in: a face wider than the one the
    // templates were made for widens the dialogs instead of cutting their texts.
    platform::ui::installMeasuredDialogFont();
    std::error_code absolute_error;
    host_options.drives_dir = std::filesystem::absolute(root.drivesDir(), absolute_error);
    auto host = platform::ui::host::Host::create(**windows, host_options);
    if (!host) core::log::info("app", "windows not shown: {}", host.error().message());
    if (auto own = platform::ui::ResourceModule::load((program.parent_path() / "VelmarCenter.pack").string()))
        platform::ui::ResourceModule::setCurrent(*own);
    else
        core::log::warn("app", "no resources of its own: {}", own.error().message());

    // Where the desktop cannot be asked, no program counts as full screen.
    std::shared_ptr<platform::ui::ForegroundWindowQuery> foreground;
    if (auto query = platform::ui::host::XForegroundWindow::create())
        foreground = std::move(*query);
    else
        core::log::info("app", "foreground window not known: {}", query.error().message());

    // The keyboard-hook library lies outside the system: its stand-in only keeps the calls. The
    // program's injected clicks are kept by a desktop of its own (the engine program serves the
    // session's), and reach the display with VELMAR_X_INPUT=1.
    // VELMAR_POINTING_PROGRAM names another executable as the pointing program, so a test's
    // program of that kind is ended by its own instance only.
    const char* pointing = std::getenv("VELMAR_POINTING_PROGRAM");
    Velmar::Center::CVelmarCenter app({root, program, {}, platform::sim::SimulatedBluetooth::create(root), *receiver, foreground,
                                       std::make_shared<platform::sim::RecordingKbdHook>(),
                                       pointing != nullptr && *pointing != 0 ? pointing : Velmar::Center::PointingProgram::kExecutableName,
                                       platform::sim::XDisplayInput::wrapWhenRequested(std::make_shared<platform::sim::VirtualDesktop>()),
                                       platform::sim::dragWaitFromEnvironment()});
    app.setDesktopViews(Velmar::Center::MakeDesktopViews(), webPages());
    std::thread([stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        // A signal taken while the program is still starting waits for the main window; a start
        // that fails ends the process, and this thread with it.
        platform::ui::Hwnd window{};
        while (!(window = platform::ui::system().findWindow(Velmar::Center::kMainWindowClass, Velmar::Center::kMainWindowTitle)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        platform::ui::system().postMessage(window, Velmar::Center::WM_VELMAR_SERVICE_QUIT, 0, 0);
    }).detach();
    return platform::ui::AfxWinMain();
}
