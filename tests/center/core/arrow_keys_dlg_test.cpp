#include "center/core/arrow_keys_dlg.hpp"

#include "center/core/arrow_keys_aero_dlg.hpp"
#include "center/core/foreground_full_screen.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/resources/resource_pack.hpp"
#include "tests/center/core/center_fixture.hpp"
#include "tests/center/core/tray_pictures.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Velmar::Center;
using namespace center_tests;
using platform::ui::Hwnd;
using platform::ui::MonitorInfo;
using platform::ui::Rect;

constexpr int kOverlayStatics[] = {IDC_ARROW_LEFT, IDC_ARROW_RIGHT, IDC_ARROW_TOP, IDC_ARROW_BOTTOM};

// What the desktop tells about its foreground window, as the test sets it.
struct ScriptedForeground : platform::ui::ForegroundWindowQuery {
    std::optional<platform::ui::ForegroundWindow> window;
    std::optional<platform::ui::ForegroundWindow> foreground() override { return window; }
};

// A window of another program that covers the whole primary monitor.
platform::ui::ForegroundWindow fullScreenPlayer() {
    platform::ui::ForegroundWindow window;
    window.rect = Rect{0, 0, 1920, 1080};
    window.pid = getpid() + 1;
    window.executable = "player";
    return window;
}

TEST(ArrowPicturesForScale, EachDpiRowHasItsOwnPicturesAndOtherScalesTakeThe100Row) {
    const ArrowPictureIds at100{393, 397, 401, 394, 398, 402, 395, 399, 403, 396, 400, 404};
    const ArrowPictureIds at150{454, 456, 455, 463, 465, 464, 487, 481, 484, 445, 447, 446};
    const ArrowPictureIds at300{565, 567, 566, 568, 570, 569, 571, 573, 572, 574, 576, 575};
    struct Case {
        int scale;
        const ArrowPictureIds& ids;
    };
    const Case cases[] = {{100, at100}, {150, at150}, {300, at300}, {110, at100}, {0, at100}, {325, at100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(ArrowPicturesForScale(c.scale), c.ids);
    }
}

// The server's main window with a resource library whose overlay pictures are coloured by their
// ids, two monitors (the second at 144 DPI) and a scripted foreground window.
class ArrowKeysOverlayTest : public CenterFixture {
protected:
    void SetUp() override {
        platform::ui::initCommonControls();
        foreground_ = scripted_;
        writeResourceLibrary();
        windows().setMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, L"\\\\.\\DISPLAY1"},
                               MonitorInfo{{1920, 0, 4800, 1620}, {1920, 0, 4800, 1580}, 144, false, L"\\\\.\\DISPLAY2"}});
        windows().setCursorPos({100, 100});
        setMode(kServerModeByte);
        // Left and right placed, top paired but unplaced: bottom has nobody.
        addSlot(0, kPosLeft, {1, 2, 3, 4, 5, 6});
        addSlot(1, kPosRight, {1, 2, 3, 4, 5, 7});
        addSlot(2, kPosTop, {1, 2, 3, 4, 5, 8});
        createWindow();
        overlay_ = window_->arrowKeysOverlay();
        backdrop_ = window_->arrowKeysBackdrop();
        ASSERT_NE(overlay_, nullptr);
        ASSERT_NE(backdrop_, nullptr);
    }

    virtual void writeResourceLibrary() {
        platform::ui::ResourcePack pack;
        for (int scale : {100, 150})
            for (std::uint32_t id : ArrowPicturesForScale(scale)) pack.bitmaps[id] = {center_tests::solidPng(temp_.path(), 8, id), {}};
        ASSERT_TRUE(platform::ui::saveResourcePackFile(pack, (programDir() / "VelmarCenterRes.pack").string()));
    }
    void overlayMessage(platform::ui::WParam command, platform::ui::LParam position = 0) {
        send(WM_VELMAR_ARROW_OVERLAY, command, position);
    }
    // The picture the static of a position shows, as the kind of the overlay's own bitmaps.
    std::optional<CArrowKeysDlg::Picture> shown(std::uint8_t position) {
        const auto image = static_cast<platform::ui::HBitmap>(
            overlay_->GetDlgItem(kOverlayStatics[position])->SendMessage(platform::ui::STM_GETIMAGE, platform::ui::IMAGE_BITMAP));
        for (auto kind : {CArrowKeysDlg::kNormal, CArrowKeysDlg::kHighlighted, CArrowKeysDlg::kUnavailable})
            if (image != 0 && image == overlay_->picture(position, kind)) return kind;
        return std::nullopt;
    }
    bool visible() const { return overlay_->IsWindowVisible() && backdrop_->IsWindowVisible(); }

    std::shared_ptr<ScriptedForeground> scripted_ = std::make_shared<ScriptedForeground>();
    CArrowKeysDlg* overlay_ = nullptr;
    CArrowKeysAeroDlg* backdrop_ = nullptr;
};

TEST_F(ArrowKeysOverlayTest, BothWindowsAreMadeHiddenAndComposedAsLayers) {
    EXPECT_FALSE(overlay_->IsWindowVisible());
    EXPECT_FALSE(backdrop_->IsWindowVisible());
    // The overlay is owned by its backdrop, so that it stays above it.
    EXPECT_EQ(windows().getWindow(overlay_->m_hWnd, platform::ui::GW_OWNER), backdrop_->m_hWnd);
    const auto backdrop = windows().getLayeredWindowAttributes(backdrop_->m_hWnd);
    ASSERT_TRUE(backdrop);
    EXPECT_EQ(backdrop->alpha, kOverlayBackdropAlpha);
    EXPECT_EQ(backdrop->flags, platform::ui::LWA_ALPHA);
    const auto overlay = windows().getLayeredWindowAttributes(overlay_->m_hWnd);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->color_key, kOverlayKeyColour);
    EXPECT_EQ(overlay->flags, platform::ui::LWA_COLORKEY);
}

TEST_F(ArrowKeysOverlayTest, ShownOnTheCursorsSecondMonitorItIsCentredThereAtThatDpi) {
    windows().setCursorPos({3000, 500});
    overlayMessage(0);
    ASSERT_TRUE(visible());
    const Rect work{1920, 0, 4800, 1580};
    for (platform::ui::CWnd* window : {static_cast<platform::ui::CWnd*>(overlay_), static_cast<platform::ui::CWnd*>(backdrop_)}) {
        EXPECT_EQ(window->GetDpiForWindow(), 144u);
        const Rect rect = window->GetWindowRect();
        EXPECT_EQ(rect.left, work.left + work.width() / 2 - rect.width() / 2);
        EXPECT_EQ(rect.top, work.top + work.height() / 2 - rect.height() / 2);
    }
    // 150 %: the pictures of the 150 row, and corners of 39 pixels.
    EXPECT_EQ(platform::ui::bitmapPng(overlay_->picture(kPosLeft, CArrowKeysDlg::kNormal)),
              center_tests::solidPng(temp_.path(), 8, 454));
    EXPECT_EQ(platform::ui::bitmapPng(overlay_->picture(kPosBottom, CArrowKeysDlg::kHighlighted)),
              center_tests::solidPng(temp_.path(), 8, 447));
    const auto region = windows().getWindowRgn(backdrop_->m_hWnd);
    ASSERT_TRUE(region);
    const Rect size = backdrop_->GetWindowRect();
    EXPECT_EQ(region->front().top, 0);
    EXPECT_GT(region->front().left, 0) << "the top row is cut by the corners";
    EXPECT_EQ(region->back().bottom, size.height());

    // Back on the first monitor it is at 100 % again, with the 100 row.
    windows().setCursorPos({100, 100});
    overlayMessage(1);
    overlayMessage(0);
    EXPECT_EQ(overlay_->GetDpiForWindow(), 96u);
    EXPECT_EQ(platform::ui::bitmapPng(overlay_->picture(kPosLeft, CArrowKeysDlg::kNormal)),
              center_tests::solidPng(temp_.path(), 8, 393));
    const Rect rect = overlay_->GetWindowRect();
    EXPECT_EQ(rect.left, 960 - rect.width() / 2);
}

TEST_F(ArrowKeysOverlayTest, PositionsWithoutAConnectedDeviceShowTheirUnavailablePicture) {
    // The left device is linked by Bluetooth, the top one by network; the right one is paired and
    // placed but not connected.
    send(WM_VELMAR_DEVICE_STATE, 0, 0x01);
    send(WM_VELMAR_DEVICE_STATE, 2, 0x04);
    send(WM_VELMAR_DEVICE_STATE, 1, 0x02);
    overlayMessage(0);
    EXPECT_EQ(shown(kPosLeft), CArrowKeysDlg::kNormal);
    EXPECT_EQ(shown(kPosRight), CArrowKeysDlg::kUnavailable);
    EXPECT_EQ(shown(kPosTop), CArrowKeysDlg::kNormal);
    EXPECT_EQ(shown(kPosBottom), CArrowKeysDlg::kUnavailable);
}

TEST_F(ArrowKeysOverlayTest, HighlightsAddUpUntilTheNextShow) {
    send(WM_VELMAR_DEVICE_STATE, 0, 0x01);
    send(WM_VELMAR_DEVICE_STATE, 1, 0x01);
    overlayMessage(0);
    overlayMessage(2, kPosLeft);
    overlayMessage(2, kPosRight);
    overlayMessage(2, 7);  // no such position
    EXPECT_EQ(shown(kPosLeft), CArrowKeysDlg::kHighlighted);
    EXPECT_EQ(shown(kPosRight), CArrowKeysDlg::kHighlighted);
    EXPECT_EQ(shown(kPosTop), CArrowKeysDlg::kUnavailable);
    overlayMessage(1);
    overlayMessage(0);
    EXPECT_EQ(shown(kPosLeft), CArrowKeysDlg::kNormal);
    EXPECT_EQ(shown(kPosRight), CArrowKeysDlg::kNormal);
}

TEST_F(ArrowKeysOverlayTest, FullScreenForegroundProgramIgnoresShowHighlightAndHide) {
    scripted_->window = fullScreenPlayer();
    overlayMessage(0);
    EXPECT_FALSE(overlay_->IsWindowVisible());
    EXPECT_FALSE(backdrop_->IsWindowVisible());

    scripted_->window.reset();
    overlayMessage(0);
    ASSERT_TRUE(visible());
    scripted_->window = fullScreenPlayer();
    overlayMessage(2, kPosTop);
    overlayMessage(1);
    EXPECT_TRUE(visible());
    EXPECT_NE(shown(kPosTop), CArrowKeysDlg::kHighlighted);
}

TEST_F(ArrowKeysOverlayTest, TargetChangeAndLinkLossHideBothWindows) {
    struct Step {
        const char* name;
        platform::ui::UINT message;
        platform::ui::WParam wparam;
        platform::ui::LParam lparam;
    };
    const Step steps[] = {
        {"input goes left", WM_VELMAR_TARGET_CHANGED, 0, kPosLeft},
        {"input comes back", WM_VELMAR_TARGET_CHANGED, 0, 255},
        {"the link starts closing", WM_VELMAR_LINK_STATE, 1, 0},
        {"the link has closed", WM_VELMAR_LINK_STATE, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        overlayMessage(0);
        ASSERT_TRUE(visible());
        send(step.message, step.wparam, step.lparam);
        EXPECT_FALSE(overlay_->IsWindowVisible());
        EXPECT_FALSE(backdrop_->IsWindowVisible());
    }
}

TEST_F(ArrowKeysOverlayTest, MainWindowForgetsBothWindowsWhenTheyGo) {
    ASSERT_TRUE(windows().destroyWindow(backdrop_->m_hWnd));
    EXPECT_EQ(window_->arrowKeysOverlay(), nullptr);
    EXPECT_EQ(window_->arrowKeysBackdrop(), nullptr);
    overlayMessage(0);  // nothing to show, nothing happens
}

// The overlay with the program's own pictures, as a person sees it over a mid-grey screen.
class OverlayPictureTest : public ArrowKeysOverlayTest {
protected:
    void writeResourceLibrary() override {
        const char* bin = std::getenv("VELMAR_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        std::filesystem::copy_file(std::filesystem::path(bin) / "VelmarCenterRes.pack", programDir() / "VelmarCenterRes.pack");
    }
};

TEST_F(OverlayPictureTest, ComposedOverTheScreenWithRoundCornersTranslucencyAndKeyedBackground) {
    platform::ui::installMeasuredDialogFont();
    // Left and right connected; top paired and placed but not connected; nobody at the bottom.
    send(WM_VELMAR_DEVICE_STATE, 0, 0x01);
    send(WM_VELMAR_DEVICE_STATE, 1, 0x04);
    for (const auto& [percent, cursor] : {std::pair{100, platform::ui::Point{100, 100}}, std::pair{150, platform::ui::Point{3000, 500}}}) {
        SCOPED_TRACE(percent);
        windows().setCursorPos(cursor);
        overlayMessage(1);
        overlayMessage(0);
        overlayMessage(2, kPosLeft);
        const auto monitor = windows().getMonitorInfo(windows().monitorFromPoint(cursor, platform::ui::MONITOR_DEFAULTTONEAREST));
        ASSERT_TRUE(monitor);
        constexpr std::uint32_t kGrey = 0x808080;
        const Rect work = monitor->work;
        platform::ui::Snapshot screen{work.width(), work.height(),
                                      std::vector<std::uint32_t>(static_cast<std::size_t>(work.width() * work.height()), 0xFF000000u | kGrey)};
        platform::ui::composeWindow(screen, {work.left, work.top}, backdrop_->m_hWnd);
        platform::ui::composeWindow(screen, {work.left, work.top}, overlay_->m_hWnd);
        ASSERT_TRUE(platform::ui::writePng(screen, tests::snapshotPath("overlay-392-en-" + std::to_string(percent) + "pct.png").string()));

        const Rect backdrop = backdrop_->GetWindowRect();
        auto at = [&](int x, int y) { return screen.at(x - work.left, y - work.top) & 0xFFFFFF; };
        EXPECT_EQ(at(backdrop.left, backdrop.top), kGrey) << "outside the round corner";
        // 225 of 255 black over grey.
        EXPECT_EQ(at(backdrop.left + backdrop.width() / 2, backdrop.top + 2), 0x0F0F0Fu) << "the backdrop's top edge";
        auto tileOf = [&](int control) {
            const Rect r = overlay_->GetDlgItem(control)->GetWindowRect();
            return at(r.left + r.width() * 12 / 100, (r.top + r.bottom) / 2);
        };
        EXPECT_EQ(tileOf(IDC_ARROW_LEFT), 0x1F69C4u) << "highlighted";
        EXPECT_EQ(tileOf(IDC_ARROW_RIGHT), 0x40444Cu) << "normal";
        EXPECT_EQ(tileOf(IDC_ARROW_TOP), 0x2E2E32u) << "unavailable";
        EXPECT_EQ(tileOf(IDC_ARROW_BOTTOM), 0x2E2E32u) << "unavailable";
    }
}

TEST(IsForegroundFullScreen, OnlyAnotherProgramsFramelessWindowCoveringItsMonitorCounts) {
    auto windows = platform::ui::WindowSystem::create({}).value();
    windows->setMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, L"\\\\.\\DISPLAY1"},
                          MonitorInfo{{1920, 0, 4480, 1440}, {1920, 0, 4480, 1400}, 120, false, L"\\\\.\\DISPLAY2"}});
    struct Case {
        const char* name;
        std::function<void(platform::ui::ForegroundWindow&)> change;
        bool expected;
    };
    const Case cases[] = {
        {"covering the primary monitor", [](auto&) {}, true},
        {"larger than its monitor", [](auto& w) { w.rect = Rect{-8, -8, 1928, 1088}; }, true},
        {"covering the second monitor", [](auto& w) { w.rect = Rect{1920, 0, 4480, 1440}; }, true},
        {"the primary's size on the larger second monitor", [](auto& w) { w.rect = Rect{1920, 0, 3840, 1080}; }, false},
        {"only the work area", [](auto& w) { w.rect = Rect{0, 0, 1920, 1040}; }, false},
        {"minimised", [](auto& w) { w.minimised = true; }, false},
        {"framed", [](auto& w) { w.bordered = true; }, false},
        {"the desktop", [](auto& w) { w.desktop_or_shell = true; }, false},
        {"this process's own", [](auto& w) { w.pid = getpid(); }, false},
        {"no process", [](auto& w) { w.pid.reset(); }, false},
        {"an unreadable program", [](auto& w) { w.executable.reset(); }, false},
        {"the shell", [](auto& w) { w.executable = "Explorer.EXE"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedForeground query;
        query.window = fullScreenPlayer();
        c.change(*query.window);
        EXPECT_EQ(IsForegroundFullScreen(&query), c.expected);
    }
    ScriptedForeground nothing;
    EXPECT_FALSE(IsForegroundFullScreen(&nothing)) << "no foreground window";
    EXPECT_FALSE(IsForegroundFullScreen(nullptr)) << "no desktop to ask";
}

}  // namespace
