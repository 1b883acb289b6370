#include "center/core/velmar_center_app.hpp"

#include "center/core/helper_signature.hpp"
#include "center/core/messages.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/controls/tooltip_manager.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace {

using namespace Velmar::Center;
using platform::Registry;

constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class StartUpTest : public ::testing::Test {
protected:
    StartUpTest() : root_(temp_.path()), registry_(root_.registryDir()) {
        std::filesystem::create_directories(program_.parent_path());
    }
    ~StartUpTest() override { ::unsetenv("VELMAR_WINDOWS_VERSION"); }

    void installed(const std::string& run_value, platform::Services::State state) {
        auto run = registry_.create(Registry::Hive::localMachine, kRunKey);
        ASSERT_TRUE(run && run->setString("Velmar Center", run_value));
        ASSERT_TRUE(platform::Services(root_).install("VelmarServ", {state, platform::Services::StartType::automatic}));
    }
    std::unique_ptr<CVelmarCenter> makeApp(std::optional<std::chrono::milliseconds> drag_wait = std::nullopt) {
        CVelmarCenter::Options options{root_, program_, {}, platform::sim::SimulatedBluetooth::create(root_)};
        options.link.reconnect_delay = std::chrono::milliseconds(50);
        options.drag_wait = drag_wait;
        return std::make_unique<CVelmarCenter>(options);
    }
    // Ends a started program the way an outside quit request does, and waits for its window to go.
    void quit(CVelmarCenter& app) {
        const auto window = app.m_pMainWnd->m_hWnd;
        windows_->postMessage(window, WM_VELMAR_SERVICE_QUIT, 0, 0);
        EXPECT_EQ(app.Run(), 0);
        EXPECT_FALSE(windows_->isWindow(window));
    }
    std::string upper(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
        return text;
    }

    tests::TempDir temp_;
    platform::Root root_;
    Registry registry_;
    std::filesystem::path program_ = temp_.path() / "Program Files" / "Velmar" / "VelmarCenter";
    std::unique_ptr<platform::ui::WindowSystem> windows_ = platform::ui::WindowSystem::create({}).value();
};

TEST_F(StartUpTest, OlderWindowsGetsTheBadVersionBox) {
    ::setenv("VELMAR_WINDOWS_VERSION", "5.1", 1);
    auto app = makeApp();
    EXPECT_FALSE(app->InitInstance());
    const auto boxes = windows_->messageBoxes().records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Bad version for this Windows");
    EXPECT_EQ(boxes[0].type, platform::ui::MB_ICONERROR);
}

TEST_F(StartUpTest, SecondInstanceOfTheSessionLeavesSilently) {
    installed(program_.string(), platform::Services::State::running);
    auto held = InstanceMutex::create(root_, "{325CE273-E5C7-479F-94CF-3570D342D58D}");
    ASSERT_TRUE(held);
    auto app = makeApp();
    EXPECT_FALSE(app->InitInstance());
    EXPECT_EQ(app->coreEngine(), nullptr);
    EXPECT_TRUE(windows_->messageBoxes().records().empty());
    // Another root is another session: its own mutex.
    tests::TempDir other;
    EXPECT_TRUE(InstanceMutex::create(platform::Root(other.path()), "{325CE273-E5C7-479F-94CF-3570D342D58D}"));
}

TEST_F(StartUpTest, ReadyInstallationStartsTheHiddenMainWindowAndCleansUpAtTheEnd) {
    installed(upper(program_.string()), platform::Services::State::running);  // any letter case
    auto profile = registry_.create(Registry::Hive::currentUser, "Software\\Dorvex\\VelmarCenter\\Workspace");
    ASSERT_TRUE(profile);
    ASSERT_TRUE(registry_.create(Registry::Hive::currentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"));
    {
        auto app = makeApp();
        ASSERT_TRUE(app->InitInstance());
        ASSERT_NE(app->m_pMainWnd, nullptr);
        const auto window = windows_->findWindow(std::wstring(kMainWindowClass), std::wstring(kMainWindowTitle));
        EXPECT_EQ(window, app->m_pMainWnd->m_hWnd);
        EXPECT_EQ(windows_->exStyle(window), 0x08080018u);
        EXPECT_FALSE(windows_->isWindowVisible(window));
        EXPECT_EQ(windows_->getLayeredWindowAttributes(window)->alpha, 1);
        auto settings = registry_.open(Registry::Hive::currentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
        EXPECT_EQ(settings->getDword("AutoDetect"), 0u);
        EXPECT_EQ(app->coreEngine()->dropStripLife(), std::chrono::milliseconds(80));
        EXPECT_EQ(app->coreEngine()->dropEntryLife(), std::chrono::milliseconds(420));
        EXPECT_EQ(app->coreEngine()->dragPressWait(), std::chrono::milliseconds(500));
        // The mutex is held while the program runs.
        EXPECT_FALSE(InstanceMutex::create(root_, "{325CE273-E5C7-479F-94CF-3570D342D58D}"));
        quit(*app);
    }
    EXPECT_FALSE(registry_.open(Registry::Hive::currentUser, "Software\\Dorvex"));
    EXPECT_TRUE(InstanceMutex::create(root_, "{325CE273-E5C7-479F-94CF-3570D342D58D}"));
}

// A drag wait given to the program replaces every wait of the drag windows (the defaults are
// checked where the program starts without one).
TEST_F(StartUpTest, AGivenDragWaitReplacesEveryWaitOfTheDragWindows) {
    installed(program_.string(), platform::Services::State::running);
    constexpr std::chrono::milliseconds kWait(30000);
    auto app = makeApp(kWait);
    ASSERT_TRUE(app->InitInstance());
    EXPECT_EQ(app->coreEngine()->dropStripLife(), kWait);
    EXPECT_EQ(app->coreEngine()->dropEntryLife(), kWait);
    EXPECT_EQ(app->coreEngine()->dragPressWait(), kWait);
    quit(*app);
}

// The start gives every kind of tooltip the class library's control, its descriptions 300 pixels
// wide at 100 % and scaled by the system's DPI, which the core engine starts with.
TEST_F(StartUpTest, StartGivesTheTooltipsTheirWidthForTheSystemsScale) {
    using namespace platform::ui;
    installed(program_.string(), platform::Services::State::running);
    const struct {
        unsigned dpi;
        LResult width;
    } cases[] = {{96, 300}, {144, 450}, {192, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        windows_.reset();
        WindowSystem::Options options;
        options.monitors = {MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, c.dpi, true, L"\\\\.\\DISPLAY1"}};
        windows_ = WindowSystem::create(options).value();
        initCommonControls();
        CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL);
        const auto toolbarTip = [&] {
            Hwnd tip;
            EXPECT_TRUE(CTooltipManager::CreateToolTip(tip, nullptr, AFX_TOOLTIP_TYPE_TOOLBAR));
            const LResult width = windows_->sendMessage(tip, TTM_GETMAXTIPWIDTH, 0, 0);
            windows_->destroyWindow(tip);
            return width;
        };
        EXPECT_EQ(toolbarTip(), -1) << "the plain control before the start";
        auto app = makeApp();
        ASSERT_TRUE(app->InitInstance());
        EXPECT_EQ(app->coreEngine()->dpiScale(), static_cast<int>(c.dpi * 100 / 96));
        EXPECT_EQ(toolbarTip(), c.width);
        quit(*app);
    }
    CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL);
}

TEST_F(StartUpTest, UnreadyInstallationNeedsASignedCompanionProgram) {
    installed(program_.string(), platform::Services::State::stopped);
    auto app = makeApp();
    EXPECT_FALSE(app->InitInstance());  // no companion program beside it
    EXPECT_TRUE(windows_->messageBoxes().records().empty());
}

TEST_F(StartUpTest, SignedCompanionProgramIsStartedAndTheStartCarriesOn) {
    installed("C:\\Other\\VelmarCenter.exe", platform::Services::State::running);
    const auto companion = program_.parent_path() / "VelmarControl";
    const auto marker = temp_.path() / "companion-ran";
    std::ofstream(companion) << "#!/bin/sh\necho \"$@\" > '" << marker.string() << "'\n";
    ::chmod(companion.c_str(), 0755);
    const auto key = (temp_.path() / "maker").string();
    std::filesystem::create_directories(SignersDir(root_));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                   "-keyout", key + ".key", "-out", key + ".pem", "-subj", "/O=Dorvex/CN=Dorvex", "-days", "2"},
          std::vector<std::string>{"openssl", "x509", "-in", key + ".pem", "-outform", "DER", "-out", (SignersDir(root_) / "maker.der").string()},
          std::vector<std::string>{"openssl", "cms", "-sign", "-binary", "-in", companion.string(), "-signer", key + ".pem", "-inkey",
                                   key + ".key", "-outform", "DER", "-out", companion.string() + ".p7s"}}) {
        auto outcome = platform::runProcess(args);
        ASSERT_TRUE(outcome && outcome->exit_code == 0);
    }
    auto app = makeApp();
    ASSERT_TRUE(app->InitInstance());
    EXPECT_TRUE(tests::eventually([&] {
        std::ifstream in(marker);
        std::string line;
        return std::getline(in, line) && line == "-autostart";
    }));
    quit(*app);
}

}  // namespace
