#pragma once

#include "center/core/core_engine.hpp"
#include "center/core/instance_mutex.hpp"
#include "platform/root.hpp"
#include "platform/ui/win_app.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace Velmar::Center {

// True when the running Windows is at least major.0 with service pack 0.
bool IsWindowsMajorAtLeast(unsigned major);

class CVelmarCenter;

// The running application's core engine, for the objects the class layer makes by class (the
// document template's frame and view); throws std::logic_error when there is none.
CoreEngine& ApplicationEngine();

// The desktop program's application object: the start-up checks, the core engine and the hidden
// main window; the program ends when that window is destroyed. GUI thread only.
class CVelmarCenter : public platform::ui::CWinAppEx {
public:
    struct Options {
        platform::Root root;
        // The running program's full path: its folder holds the packs and the companion program.
        std::filesystem::path program_path;
        ServiceLink::Options link{};
        std::shared_ptr<platform::Bluetooth> bluetooth;
        Velmar::Http::Receiver::ReceiverSettings receiver{};
        // The desktop's foreground window; without it no program counts as full screen.
        std::shared_ptr<platform::ui::ForegroundWindowQuery> foreground;
        // The keyboard-hook library registered while the input is away; none when null.
        std::shared_ptr<platform::KbdHook> kbd_hook;
        // The executable name of the pointing program ended while the input is away.
        std::string pointing_program = PointingProgram::kExecutableName;
        // Where the program's injected input goes; none injects nothing.
        std::shared_ptr<platform::Desktop> desktop;
        // Replaces the drop strip's and the drag source's waits for the user's drag when set.
        std::optional<std::chrono::milliseconds> drag_wait;
    };

    explicit CVelmarCenter(Options options);
    ~CVelmarCenter() override;

    platform::ui::BOOL InitInstance() override;
    // The application's tooltips of every kind: the class library's tooltip control with its
    // default look but descriptions up to 300 pixels wide at 100 %, scaled by the engine's DPI
    // scale. At start-up, and again from the main frame after it has handled a DPI change.
    static void ConfigureTooltips(const CoreEngine& engine);
    CoreEngine* coreEngine() const { return core_engine_.get(); }
    // The main frame and the network settings dialog of the layer above, and the web pages;
    // set before the application runs.
    void setDesktopViews(DesktopViews views, WebPages pages) {
        views_ = std::move(views);
        web_pages_ = std::move(pages);
    }

private:
    // The Run value names this program and the companion service runs.
    bool AutostartAndServiceReady() const;
    bool StartCompanionProgram() const;

    Options options_;
    DesktopViews views_;
    WebPages web_pages_;
    std::unique_ptr<CoreEngine> core_engine_;
    std::unique_ptr<InstanceMutex> instance_mutex_;
};

}  // namespace Velmar::Center
