#include "center/core/velmar_center_app.hpp"

#include "center/core/helper_signature.hpp"
#include "center/core/messages.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/log.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/tooltip_manager.hpp"
#include "platform/ui/window_system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Velmar::Center {
namespace {

using platform::Registry;

constexpr const char* kVelmarCenterAppArea = "app";
constexpr const char* kInstanceMutex = "{325CE273-E5C7-479F-94CF-3570D342D58D}";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::size_t kMaxPath = 261;  // the buffers of the Run value and the module name, NUL included

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

CoreEngine& ApplicationEngine() {
    auto* app = dynamic_cast<CVelmarCenter*>(platform::ui::AfxGetApp());
    if (app == nullptr || app->coreEngine() == nullptr) throw std::logic_error("no application core engine");
    return *app->coreEngine();
}

bool IsWindowsMajorAtLeast(unsigned major) { return platform::os::versionAtLeast(major, 0, 0); }

CVelmarCenter::CVelmarCenter(Options options) : CWinAppEx(L"VelmarCenter"), options_(std::move(options)) {}

CVelmarCenter::~CVelmarCenter() {
    // Joins the io threads, which have ended by now: the main window goes only after they did.
    core_engine_.reset();
    // The class library's per-user profile is not kept from one run to the next.
    const Registry registry(options_.root.registryDir());
    (void)registry.deleteTree(Registry::Hive::currentUser, "Software\\Dorvex\\VelmarCenter");
    if (auto dorvex = registry.open(Registry::Hive::currentUser, "Software\\Dorvex")) {
        std::error_code ec;
        if (std::filesystem::is_empty(dorvex->dir(), ec) && !ec) std::filesystem::remove(dorvex->dir(), ec);
    }
    instance_mutex_.reset();
}

platform::ui::BOOL CVelmarCenter::InitInstance() {
    using namespace platform::ui;
    if (!IsWindowsMajorAtLeast(6)) {
        system().messageBox(Hwnd{}, L"This program doesnot work in this Windows version. Please install the correct program.",
                            L"Bad version for this Windows", MB_ICONERROR);
        return 0;
    }
    auto mutex = InstanceMutex::create(options_.root, kInstanceMutex);
    if (!mutex && mutex.error().code == std::make_error_code(std::errc::file_exists)) {
        core::log::info(kVelmarCenterAppArea, "another instance runs in this session");
        return 0;
    }
    if (mutex) instance_mutex_ = std::move(*mutex);
    else core::log::warn(kVelmarCenterAppArea, "running without the instance mutex: {}", mutex.error().message());

    if (!AutostartAndServiceReady() && !StartCompanionProgram()) return 0;

    initCommonControls();

    // Automatic proxy detection off; only the root's own per-user registry is touched.
    const Registry registry(options_.root.registryDir());
    if (auto settings = registry.open(Registry::Hive::currentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"))
        (void)settings->setDword("AutoDetect", 0);

    CoreEngine::Options engine_options{options_.root, options_.program_path.parent_path(), options_.link, std::chrono::milliseconds(1000),
                                       options_.bluetooth, options_.receiver, nullptr, nullptr, nullptr, options_.foreground,
                                       options_.kbd_hook, options_.pointing_program, options_.desktop, views_, web_pages_};
    if (options_.drag_wait)
        engine_options.drop_strip_life = engine_options.drop_entry_life = engine_options.drag_press_wait = *options_.drag_wait;
    try {
        core_engine_ = std::make_unique<CoreEngine>(std::move(engine_options));
    } catch (const std::system_error& e) {
        core::log::error(kVelmarCenterAppArea, "no core engine: {}", e.what());
        return 0;
    }

    ConfigureTooltips(*core_engine_);

    if (!CVelmarCenterWnd::RegisterWindowClass()) return 0;
    auto* window = new CVelmarCenterWnd(*core_engine_);
    if (!window->CreateHidden()) {
        delete window;
        return 0;
    }
    m_pMainWnd = window;
    core::log::info(kVelmarCenterAppArea, "started");
    return 1;
}

void CVelmarCenter::ConfigureTooltips(const CoreEngine& engine) {
    using namespace platform::ui;
    CMFCToolTipInfo params;
    params.m_nMaxDescrWidth = MulDiv(300, engine.dpiScale(), 100);
    CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL, RUNTIME_CLASS(CMFCToolTipCtrl), &params);
}

bool CVelmarCenter::AutostartAndServiceReady() const {
    const Registry registry(options_.root.registryDir());
    auto run = registry.open(Registry::Hive::localMachine, kRunKey);
    if (!run) return false;
    const auto value = run->getString("Velmar Center");
    const std::string program = options_.program_path.string();
    if (!value || value->size() >= kMaxPath || program.size() >= kMaxPath) return false;
    if (lowerCase(*value) != lowerCase(program)) return false;
    const auto status = platform::Services(options_.root).status("VelmarServ");
    return status && status->state == platform::Services::State::running;
}

bool CVelmarCenter::StartCompanionProgram() const {
    const auto companion = options_.program_path.parent_path() / "VelmarControl";
    if (!VerifyHelperSignature(options_.root, companion)) return false;
    if (auto started = platform::startProcess(options_.root, fmt::format("\"{}\" -autostart", companion.string())); !started) {
        core::log::warn(kVelmarCenterAppArea, "the companion program does not start: {}", started.error().message());
        return false;
    }
    core::log::info(kVelmarCenterAppArea, "companion program started");
    return true;
}

}  // namespace Velmar::Center
