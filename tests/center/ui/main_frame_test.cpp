#include "center/ui/main_frame.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/custom_info.hpp"
#include "center/core/messages.hpp"
#include "center/core/velmar_center_app.hpp"
#include "center/ui/resource.h"
#include "center/ui/velmar_center_view.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/controls/tooltip_manager.hpp"
#include "platform/ui/controls/visual_manager.hpp"
#include "platform/ui/native_surface.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/win_app.hpp"
#include "tests/support/child_process.hpp"
#include "tests/center/ui/pairing_fixture.hpp"
#include "tests/support/recording_program.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace center_ui_tests {
namespace {

using namespace platform::ui;
using Velmar::Center::CMainFrame;
using Velmar::Center::CoreEngine;
using Velmar::Center::CVelmarCenterDoc;
using Velmar::Center::CVelmarCenterView;

CoreEngine* g_frame_engine = nullptr;
// Runs once inside the next modal dialog's loop (the frame hears WM_ENTERIDLE while it idles).
std::function<void(Hwnd)> g_in_dialog;

class TestFrame : public CMainFrame {
public:
    TestFrame() : CMainFrame(*g_frame_engine) {}

protected:
    DECLARE_MESSAGE_MAP()

private:
    LResult OnEnterIdle(WParam, LParam dialog) {
        if (auto step = std::exchange(g_in_dialog, nullptr)) step(Hwnd::fromLParam(dialog));
        return 0;
    }
};

BEGIN_MESSAGE_MAP(TestFrame, CMainFrame)
    ON_MESSAGE(WM_ENTERIDLE, &TestFrame::OnEnterIdle)
END_MESSAGE_MAP()

// A frame whose window refuses its creation, as one without its toolbar does.
class FailingFrame : public TestFrame {
protected:
    DECLARE_MESSAGE_MAP()

private:
    int OnCreate(CreateStruct*) { return -1; }
};

BEGIN_MESSAGE_MAP(FailingFrame, TestFrame)
    ON_WM_CREATE()
END_MESSAGE_MAP()

class TestView : public CVelmarCenterView {
public:
    TestView() : CVelmarCenterView(*g_frame_engine) {}
};

// The server with its radio and a link, the application object, and the main frame opened by
// the hidden main window as the tray's "Open Velmar Center" does.
class MainFrameTest : public PairingFixture {
protected:
    void SetUp() override {
        views_.document = RUNTIME_CLASS(CVelmarCenterDoc);
        views_.frame = RUNTIME_CLASS(TestFrame);
        views_.view = RUNTIME_CLASS(TestView);
    }
    void TearDown() override {
        if (CMainFrame* frame = mainFrame()) frame->DestroyWindow();
        g_frame_engine = nullptr;
        g_in_dialog = nullptr;
        // The font set is the process's: a frame moved to another DPI leaves its set behind.
        Velmar::Center::UpdatePlatformFonts(100);
    }
    void open(std::int32_t preference = 0) {
        ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{center_tests::kRadio, "DESK", 0x1C010C}));
        startServer();
        ASSERT_TRUE(pumpUntil([&] { return engine_->radioPresent(); }));
        engine_->customInfo().user_preference = preference;
        g_frame_engine = engine_.get();
        ASSERT_TRUE(window_->OpenMainFrame());
        ASSERT_NE(mainFrame(), nullptr);
        idle();
    }
    CMainFrame* mainFrame() const { return engine_ ? dynamic_cast<CMainFrame*>(engine_->mainFrame()) : nullptr; }
    CMainFrame& frame() const { return *mainFrame(); }
    void command(UINT id) { frame().SendMessage(WM_COMMAND, id, 0); }
    // One idle pass: the menu's and the toolbar's states from the frame's handlers.
    void idle() { app_.OnIdle(0); }
    UINT menuState(UINT id) const { return getMenuState(getMenu(frame().m_hWnd), id, MF_BYCOMMAND); }
    int height() const { return frame().GetWindowRect().height(); }
    void settle() {
        Msg msg;
        while (windows().peekMessage(msg)) windows().dispatchMessage(msg);
    }

    CWinApp app_{L"VelmarCenter"};
};

// What one command's item shows: enabled, checked, with a radio bullet.
struct ItemLook {
    UINT id;
    bool enabled;
    bool checked;
    bool radio;
};

TEST_F(MainFrameTest, MenuStatesFollowTheLinkTheRadioTheSlotsAndTheSettings) {
    open();
    auto& image = engine_->configImage();
    struct Case {
        const char* name;
        bool link;
        bool device;
        bool operation;
        std::uint8_t autostart;
        std::uint8_t auto_lock;
        bool resample;
        std::vector<ItemLook> looks;
    };
    const std::vector<Case> cases = {
        {"link up, a device, operation on, confirm on exit, keyboard auto-lock, resampling",
         true, true, true, 2, 0x1, true,
         {{ID_SWITCH_TO_CLIENT, true, false, false},
          {ID_OPERATION_ENABLED, true, true, true},
          {ID_OPERATION_DISABLED, true, false, false},
          {ID_RESAMPLE_REPORTS, true, true, false},
          {ID_AUTOLOCK_KEYBOARD, true, true, false},
          {ID_AUTOLOCK_MOUSE, true, false, false},
          {ID_AUTOSTART_ENABLED, true, false, false},
          {ID_AUTOSTART_CONFIRM, true, true, true},
          {ID_MULTIMEDIA_KEY_INPUT, true, false, false},
          {ID_REINSTALL_DRIVER, true, false, false},
          {ID_MENU_AUTOHIDE, true, false, false}}},
        {"link up, no device, operation off, autostart disabled, mouse auto-lock",
         true, false, false, 1, 0x2, false,
         {{ID_OPERATION_ENABLED, true, false, false},
          {ID_OPERATION_DISABLED, true, true, true},
          {ID_RESAMPLE_REPORTS, true, false, false},
          {ID_AUTOLOCK_KEYBOARD, true, false, false},
          {ID_AUTOLOCK_MOUSE, true, true, false},
          {ID_AUTOSTART_DISABLED, true, true, true},
          {ID_MULTIMEDIA_KEY_INPUT, false, false, false}}},
        {"an unknown autostart mode shows as enabled", true, false, true, 7, 0, false,
         {{ID_AUTOSTART_ENABLED, true, true, true}, {ID_AUTOSTART_DISABLED, true, false, false}}},
        {"link down: only what needs no link", false, true, true, 0, 0x3, true,
         {{ID_SWITCH_TO_CLIENT, false, false, false},
          {ID_APP_EXIT, true, false, false},
          {ID_OPERATION_ENABLED, false, true, true},
          {ID_KEYBOARD_HOTKEY_MENU, true, false, false},
          {ID_MOUSE_HOTKEY_MENU, true, false, false},
          {ID_RESAMPLE_REPORTS, false, true, false},
          {ID_AUTOLOCK_MOUSE, false, true, false},
          {ID_AUTOSTART_ENABLED, false, true, true},
          {ID_MULTIMEDIA_KEY_INPUT, false, false, false},
          {ID_REINSTALL_DRIVER, false, false, false},
          {ID_ONLINE_HELP, true, false, false},
          {ID_APP_ABOUT, true, false, false},
          {ID_MENU_AUTOHIDE, true, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->setLinkConnected(c.link);
        image.slot_state_sets[Velmar::Center::kConnectedMask] = c.device ? 0x02 : 0;
        image.operation_enabled = c.operation;
        image.autostart = c.autostart;
        image.auto_lock = c.auto_lock;
        image.resample = c.resample;
        idle();
        for (const auto& look : c.looks) {
            SCOPED_TRACE(look.id);
            const UINT state = menuState(look.id);
            ASSERT_NE(state, 0xFFFFFFFFu);
            EXPECT_EQ((state & MF_GRAYED) == 0, look.enabled);
            EXPECT_EQ((state & MF_CHECKED) != 0, look.checked);
            if (look.checked) {
                EXPECT_EQ((state & MFT_RADIOCHECK) != 0, look.radio);
            }
        }
        // The operation button's popup shows its items' states when it opens.
        MenuChooser::clear();
        MenuChooser::queueChoice(0);
        ASSERT_TRUE(frame().toolBar().ClickButton(0));
        ASSERT_EQ(MenuChooser::shown().size(), 1u);
        const auto popup = MenuChooser::shown().back().items;
        ASSERT_EQ(popup.size(), 2u);
        EXPECT_EQ((popup[0].flags & MF_CHECKED) != 0, c.operation);
        EXPECT_EQ((popup[1].flags & MF_CHECKED) != 0, !c.operation);
        EXPECT_EQ((popup[0].flags & MF_GRAYED) == 0, c.link);
        MenuChooser::clear();
    }
    // Without the radio neither the reinstall nor the Bluetooth devices can be asked for.
    engine_->setLinkConnected(true);
    ASSERT_TRUE(world_.setRadio(std::nullopt));
    ASSERT_TRUE(pumpUntil([&] { return !engine_->radioPresent(); }));
    idle();
    EXPECT_NE(menuState(ID_REINSTALL_DRIVER) & MF_GRAYED, 0u);
    const auto& buttons = frame().toolBar().Buttons();
    ASSERT_GT(buttons.size(), 7u);
    EXPECT_EQ(buttons[7].id, static_cast<UINT>(ID_BLUETOOTH_DEVICES));
    EXPECT_FALSE(buttons[7].enabled);
}

TEST_F(MainFrameTest, ToolbarIsBuiltPerDpiRowWithItsEntriesAndCaptions) {
    open();
    for (const unsigned dpi : {96u, 264u}) {
        SCOPED_TRACE(dpi);
        ASSERT_TRUE(frame().BuildToolBar(dpi));
        const int percent = Velmar::Center::MulDiv(static_cast<int>(dpi), 100, 96);
        const int side = Velmar::Center::MulDiv(16, percent, 100);
        EXPECT_EQ(frame().toolBar().ImageSize(), (Size{side, side}));
        EXPECT_EQ(frame().toolBar().ButtonSize().cx, Velmar::Center::MulDiv(23, percent, 100));
        EXPECT_EQ(frame().toolBar().MenuImageSize().cx, dpi == 264 ? side * 4 / 9 : side);
        const auto& buttons = frame().toolBar().Buttons();
        ASSERT_EQ(buttons.size(), 10u) << "entries 10 and 11 of the resource go";
        EXPECT_NE(buttons[0].popup, 0u) << "the operation drop-down";
        const std::pair<std::size_t, UINT> commands[] = {{2, 32794}, {3, 32795}, {5, 32796}, {7, 32791}, {9, 32873}};
        for (const auto& [entry, id] : commands) EXPECT_EQ(buttons[entry].id, id) << entry;
        EXPECT_EQ(buttons[2].text, L"Keyboard\r\nHotkey");
        EXPECT_EQ(buttons[7].text, L"Bluetooth\r\nDevices");
        EXPECT_EQ(buttons[9].text, L"Info");
        for (const std::size_t separator : {1u, 4u, 6u, 8u}) EXPECT_EQ(buttons[separator].id, 0u);
        EXPECT_EQ(frame().toolBar().GetWindowText(), L"Standard");
        // The pictures of the row: 377 for small icons, 382 for large ones at 275 %.
        const auto& library = *engine_->resourceLibrary();
        const auto row = Velmar::Center::ToolBarRowFor(percent);
        CMFCToolBar::SetLargeIcons(0);
        EXPECT_EQ(frame().toolBar().ImageStrip(), library.bitmap(row.images)->png);
        CMFCToolBar::SetLargeIcons(1);
        EXPECT_EQ(frame().toolBar().ImageStrip(), library.bitmap(row.large_images)->png);
        if (dpi == 264) { EXPECT_EQ(row.large_images, 382u); }
    }
    EXPECT_EQ(Velmar::Center::ToolBarRowFor(275).toolbar, 373u);
}

// The frame as it shows: the caption with its close box, the menu bar, the toolbar on the bar
// colour of the frame's look with each button's picture and caption, at 100 % and 150 %, in the
// looks "UserPreference" chooses. The pictures are kept with the build's snapshots.
TEST_F(MainFrameTest, FrameShowsItsMenuBarAndToolbarInEachLookAndScale) {
    open();
    const COLORREF bar = Velmar::Center::BarBackground(0xFFFFFF, 0xF0F0F0);
    EXPECT_EQ(CMFCVisualManager::GetInstance()->BarFace(), bar);
    struct Look {
        const char* name;
        bool large;
        bool labels;
    };
    for (const bool at150 : {false, true}) {
        if (at150) {
            frame().SetWindowPos(nullptr, 2000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            settle();
            idle();
        }
        const unsigned dpi = frame().GetDpiForWindow();
        // The first paint fits the frame to its view (and at a new DPI the idle pass refits it).
        (void)renderWindow(frame().m_hWnd);
        for (const Look look : {Look{"large-labels", true, true}, Look{"small", false, false}}) {
            SCOPED_TRACE(std::string(look.name) + " at " + std::to_string(dpi));
            CMFCToolBar::SetLargeIcons(look.large ? 1 : 0);
            frame().toolBar().EnableTextLabels(look.labels ? 1 : 0);
            frame().RecalcLayout();
            const Snapshot picture = renderWindow(frame().m_hWnd);
            ASSERT_GT(picture.width, 0);
            ASSERT_TRUE(writePng(picture, tests::snapshotPath("shown-frame-128-" + std::string(look.name) + "-en-" +
                                                             std::to_string(dpi * 100 / 96) + "pct.png")));
            const Rect window = frame().GetWindowRect();
            // The menu bar below the caption: white behind its items.
            const auto menu_bar = menuBarRect(frame().m_hWnd);
            ASSERT_TRUE(menu_bar);
            EXPECT_EQ(menu_bar->height(), windows().getSystemMetricsForDpi(SM_CYMENU, dpi));
            EXPECT_EQ(picture.at(menu_bar->right - 3, menu_bar->top + 3), kColorMenuBar);
            ASSERT_TRUE(captionCloseBox(frame().m_hWnd));
            // The toolbar: the bar colour after its last entry, a picture on the keyboard hotkey's.
            const Rect tool = frame().toolBar().GetWindowRect();
            const int top = tool.top - window.top;
            const int left = tool.left - window.left;
            EXPECT_EQ(picture.at(tool.right - window.left - 3, top + 3), bar);
            const Rect entry = frame().toolBar().GetItemRect(2);
            int inked = 0;
            for (int y = entry.top; y < entry.bottom; ++y)
                for (int x = entry.left; x < entry.right; ++x) inked += picture.at(left + x, top + y) != bar;
            EXPECT_GT(inked, entry.width() * entry.height() / 10) << "no picture on the button";
            EXPECT_EQ(entry.height(), frame().toolBar().CalcFixedLayout(0, 1).cy - 2);
        }
    }
}

// With the Korean library beside the program the frame's menu bar and toolbar captions are its
// own, and the faces drawn with have every glyph of them.
TEST_F(MainFrameTest, KoreanLibraryGivesTheFrameItsMenuBarAndCaptions) {
    std::filesystem::copy_file(tests::builtLanguagePack("VelmarCenterKO.pack"), programDir() / "VelmarCenterKO.pack");
    open();
    ASSERT_EQ(engine_->languageCode(), "ko");
    auto korean = ResourceModule::load(tests::builtLanguagePack("VelmarCenterKO.pack").string());
    ASSERT_TRUE(korean);
    const HMenu expected = loadMenu(*(*korean)->menu(IDR_MAINFRAME));
    const auto expected_items = menuItems(expected);
    destroyMenu(expected);
    const auto shown_items = menuItems(getMenu(frame().m_hWnd));
    ASSERT_TRUE(expected_items && shown_items);
    ASSERT_EQ(shown_items->size(), expected_items->size());
    for (std::size_t i = 0; i < shown_items->size(); ++i) {
        EXPECT_EQ((*shown_items)[i].text, (*expected_items)[i].text) << i;
        EXPECT_EQ(missingGlyphs((*shown_items)[i].text), 0) << i;
    }
    const auto& buttons = frame().toolBar().Buttons();
    EXPECT_EQ(buttons[2].text, (*korean)->loadString(166).value_or(L""));
    for (const auto& button : buttons) {
        std::wstring lines = button.text;
        std::erase(lines, L'\r');
        EXPECT_EQ(missingGlyphs(lines), 0) << lines.size();
    }
    (void)renderWindow(frame().m_hWnd);  // the first paint fits the frame to its view
    ASSERT_TRUE(writePng(renderWindow(frame().m_hWnd), tests::snapshotPath("shown-frame-128-large-labels-ko-100pct.png")));
}

// The pointer resting on a button lights it, a press sits it down, and it goes plain again when
// the pointer leaves the bar; a disabled button and a separator never light.
TEST_F(MainFrameTest, ToolbarButtonsLightUnderThePointerAndSitDownWhenPressed) {
    open();
    auto& bar = frame().toolBar();
    (void)renderWindow(frame().m_hWnd);  // the first paint fits the frame to its view
    const std::uint32_t face = CMFCVisualManager::GetInstance()->BarFace();
    auto at = [&](std::size_t entry) {
        const Rect r = bar.GetItemRect(entry);
        return makeLParam(static_cast<std::uint16_t>((r.left + r.right) / 2), static_cast<std::uint16_t>((r.top + r.bottom) / 2));
    };
    // A button's look: the colour just inside its corner and the one on its edge.
    auto look = [&](std::size_t entry) {
        const Snapshot picture = renderWindow(frame().m_hWnd);
        const Rect window = frame().GetWindowRect(), tool = bar.GetWindowRect();
        const Rect r = bar.GetItemRect(entry);
        const int left = tool.left - window.left + r.left, top = tool.top - window.top + r.top;
        return std::pair{picture.at(left + 2, top + 2), picture.at(left, top + r.height() / 2)};
    };
    const std::pair plain{face, face};
    const std::pair hot{kColorToolbarHot, kColorToolbarEdge};
    const std::pair down{kColorToolbarChecked, kColorToolbarEdge};
    ASSERT_EQ(look(2), plain);
    bar.SendMessage(WM_MOUSEMOVE, 0, at(2));
    EXPECT_EQ(bar.HotButton(), 2);
    EXPECT_EQ(look(2), hot);
    EXPECT_EQ(look(3), plain) << "only the button under the pointer";
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at(2));
    EXPECT_EQ(look(2), down);
    bar.SendMessage(WM_LBUTTONUP, 0, at(3));  // released elsewhere: no command
    bar.SendMessage(WM_MOUSEMOVE, 0, at(3));
    EXPECT_EQ(look(2), plain);
    EXPECT_EQ(look(3), hot);
    bar.SendMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(bar.HotButton(), -1);
    EXPECT_EQ(look(3), plain);
    struct Case {
        const char* name;
        std::size_t entry;
    };
    ToolBarButton disabled = bar.Buttons()[5];
    disabled.enabled = false;
    bar.SetButtonInfo(5, disabled);
    for (const Case c : {Case{"a separator", 1}, Case{"a disabled button", 5}}) {
        SCOPED_TRACE(c.name);
        bar.SendMessage(WM_MOUSEMOVE, 0, at(c.entry));
        EXPECT_EQ(bar.HotButton(), -1);
        EXPECT_EQ(look(c.entry).second, face);
    }
}

// The toolbar's tips: once the pointer moved over the bar, a tool lies over every entry, and each
// answers with its command string's part after the line break, in the language library.
TEST_F(MainFrameTest, ToolbarTipsNameTheCommandOfTheEntryUnderThePointer) {
    open();
    auto& bar = frame().toolBar();
    EXPECT_FALSE(windows().isWindow(bar.TooltipWindow())) << "no tips before the pointer came";
    const Rect first = bar.GetItemRect(2);
    Msg move{bar.m_hWnd, WM_MOUSEMOVE, 0, makeLParam(static_cast<std::uint16_t>(first.left + 2), static_cast<std::uint16_t>(first.top + 2)), 0, {}};
    AfxPreTranslateMessage(&move);
    const Hwnd tip = bar.TooltipWindow();
    ASSERT_TRUE(windows().isWindow(tip));
    EXPECT_EQ(windows().sendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), static_cast<LResult>(bar.Buttons().size()));
    const struct {
        std::size_t entry;
        const wchar_t* text;
    } cases[] = {{0, L""}, {1, L""}, {2, L"Keyboard Hotkey"}, {3, L"Mouse Hotkey"}, {7, L"Bluetooth Devices"}, {9, L"Info"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(tooltipText(tip, c.entry + 1), c.text);
    }
}

// The toolbar's tooltip is the class library's, made for the toolbar kind: its descriptions take
// the application's width of the start, and after the frame has handled a move to a 150 % monitor
// the width of the new scale, for the control made before and for one made afterwards.
TEST_F(MainFrameTest, ToolbarTipsWrapAtTheApplicationsWidthForTheFramesScale) {
    open();
    Velmar::Center::CVelmarCenter::ConfigureTooltips(*engine_);  // as the start does
    auto& bar = frame().toolBar();
    const auto hover = [&] {
        const Rect entry = bar.GetItemRect(2);
        Msg move{bar.m_hWnd, WM_MOUSEMOVE, 0, makeLParam(static_cast<std::uint16_t>(entry.left + 2), static_cast<std::uint16_t>(entry.top + 2)), 0, {}};
        AfxPreTranslateMessage(&move);
        return bar.TooltipWindow();
    };
    const Hwnd tip = hover();
    ASSERT_TRUE(windows().isWindow(tip));
    EXPECT_TRUE(dynamic_cast<CMFCToolTipCtrl*>(CWnd::FromHandlePermanent(tip))) << "the class library's control";
    EXPECT_EQ(windows().sendMessage(tip, TTM_GETMAXTIPWIDTH, 0, 0), 300);
    frame().SetWindowPos(nullptr, 2000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    settle();
    ASSERT_EQ(engine_->dpiScale(), 150);
    EXPECT_EQ(windows().sendMessage(tip, TTM_GETMAXTIPWIDTH, 0, 0), 450);
    Hwnd later;
    ASSERT_TRUE(CTooltipManager::CreateToolTip(later, &bar, AFX_TOOLTIP_TYPE_TOOLBAR));
    EXPECT_EQ(windows().sendMessage(later, TTM_GETMAXTIPWIDTH, 0, 0), 450);
    windows().destroyWindow(later);
    CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL);
}

// The frame's bars, menus and tips are drawn in the font set of its DPI from its creation on, not
// in the window layer's defaults, and in the set of the new DPI after a move.
TEST_F(MainFrameTest, FontSetIsTheFramesScalesFromItsCreationAndAfterAMove) {
    using Velmar::Center::PlatformFontsFor;
    const auto same = [](const LogFont& a, const LogFont& b) { return a.face == b.face && a.height == b.height && a.weight == b.weight; };
    setGlobalFonts(GlobalFontSet{});  // no set of any DPI
    open();
    for (const int percent : {100, 150}) {
        SCOPED_TRACE(percent);
        if (percent == 150) {
            frame().SetWindowPos(nullptr, 2000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            settle();
        }
        const GlobalFontSet& fonts = globalFonts();
        const GlobalFontSet expected = PlatformFontsFor(percent);
        EXPECT_TRUE(same(fonts.tooltip, expected.tooltip)) << "tip font height " << fonts.tooltip.height;
        EXPECT_TRUE(same(fonts.regular, expected.regular));
        EXPECT_EQ(fonts.dpi, static_cast<unsigned>(96 * percent / 100));
    }
    EXPECT_EQ(PlatformFontsFor(100).tooltip.height, -11) << "the menu font's 12 pixels reduced";
}

// A press and release on a button run its command; a press that leaves the button runs nothing;
// the drop-down opens its popup below itself on the press.
TEST_F(MainFrameTest, ToolbarButtonsAnswerThePointer) {
    open();
    auto& bar = frame().toolBar();
    auto at = [&](std::size_t entry) {
        const Rect r = bar.GetItemRect(entry);
        return makeLParam(static_cast<std::uint16_t>((r.left + r.right) / 2), static_cast<std::uint16_t>((r.top + r.bottom) / 2));
    };
    ASSERT_EQ(bar.HitTest(Point{0, 0}), -1) << "the border";
    EXPECT_EQ(bar.ToolTipText(2), L"Keyboard Hotkey");
    EXPECT_EQ(bar.ToolTipText(9), L"Info");
    EXPECT_EQ(bar.ToolTipText(1), L"") << "a separator";

    bool ran = false;
    g_in_dialog = [&](Hwnd dialog) {
        ran = true;
        windows().postMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    };
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at(2));
    EXPECT_EQ(bar.PressedButton(), 2);
    bar.SendMessage(WM_LBUTTONUP, 0, at(3));
    EXPECT_FALSE(ran) << "released over another button";
    EXPECT_EQ(bar.PressedButton(), -1);
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at(2));
    bar.SendMessage(WM_LBUTTONUP, 0, at(2));
    EXPECT_TRUE(ran) << "the keyboard hotkey dialog";
    g_in_dialog = nullptr;

    MenuChooser::clear();
    MenuChooser::queueChoice(32935);
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at(0));
    ASSERT_EQ(MenuChooser::shown().size(), 1u);
    const Rect operation = bar.GetItemRect(0);
    EXPECT_EQ(MenuChooser::shown().back().at, windows().clientToScreen(bar.m_hWnd, Point{operation.left, operation.bottom}));
    settle();
    EXPECT_EQ(sent(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS).size(), 1u) << "operation off";
    // The drop-down's arrow strip widens with large icons.
    CMFCToolBar::SetLargeIcons(0);
    const int small_width = bar.GetItemRect(0).width();
    CMFCToolBar::SetLargeIcons(1);
    EXPECT_GE(bar.GetItemRect(0).width() - small_width, Velmar::Center::ArrowMeasureWidth(100, true) - Velmar::Center::ArrowMeasureWidth(100, false));
    MenuChooser::clear();
}

TEST_F(MainFrameTest, SettingsCommandsSendOnlyTheirOneChange) {
    open();
    auto& image = engine_->configImage();
    image.operation_enabled = true;
    image.autostart = 0;
    image.resample = false;
    image.auto_lock = 0x1;
    const std::wstring enabled_caption = frame().toolBar().Buttons()[0].text;
    EXPECT_EQ(enabled_caption, L"Velmar\r\nEnabled");

    command(ID_OPERATION_ENABLED);  // already on: nothing
    command(ID_RESAMPLE_REPORTS);
    command(ID_AUTOLOCK_KEYBOARD);
    command(ID_AUTOLOCK_MOUSE);
    command(ID_AUTOSTART_CONFIRM);
    command(32935);  // the operation button's popup: off
    const auto frames = sentFrames();
    std::vector<std::pair<std::uint8_t, core::Bytes>> settings;
    for (const auto& f : frames) {
        if (f.command == core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS || f.command == core::PipeCommand::PIPE_CMD_HOTKEY_SETTINGS)
            settings.emplace_back(f.command, f.payload);
    }
    ASSERT_EQ(settings.size(), 5u);
    // Hotkey records: mouse hotkey, two modifiers, auto-lock bits, resample flag, two reserved.
    EXPECT_EQ(settings[0].second[4], 1) << "resampling inverted";
    EXPECT_EQ(settings[1].second[3], 0x0) << "keyboard auto-lock toggled off";
    EXPECT_EQ(settings[2].second[3], 0x2) << "mouse auto-lock toggled on";
    EXPECT_EQ(settings[3].second[core::GeneralSettingsRecord::kAutostartOffset], 2);
    EXPECT_EQ(settings[4].second[core::GeneralSettingsRecord::kOperationOffset], 0);
    EXPECT_EQ(frame().toolBar().Buttons()[0].text, L"Velmar\r\nDisabled");
    EXPECT_EQ(frame().toolBar().Buttons()[0].image, 6);
    EXPECT_EQ(window_->trayState(), 0) << "the tray shows the operation off";
}

TEST_F(MainFrameTest, ReinstallDriverSendsItsParameterOnlyWhileLinked) {
    open();
    command(ID_REINSTALL_DRIVER);
    command(32869);
    EXPECT_EQ(sent(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER),
              (std::vector<std::pair<std::uint8_t, core::Bytes>>{{1, {}}, {0, {}}}));
    engine_->setLinkConnected(false);
    command(ID_REINSTALL_DRIVER);
    command(32869);
    engine_->setLinkConnected(true);
    EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER).empty());
}

TEST_F(MainFrameTest, ProposedSizeAtAnotherDpiComesFromTheTableOrFromTheSystem) {
    open();
    const int menu150 = windows().getSystemMetricsForDpi(SM_CYMENU, 144);
    Size size{};
    EXPECT_EQ(frame().SendMessage(WM_GETDPISCALEDSIZE, 144, reinterpret_cast<LParam>(&size)), 1);
    EXPECT_EQ(size, (Size{786, 753 + menu150 + 35 + 47}));
    EXPECT_EQ(frame().SendMessage(WM_GETDPISCALEDSIZE, 264, reinterpret_cast<LParam>(&size)), 0) << "275 %";

    using Velmar::Center::DpiScaledFrameSize;
    // Each look left out leaves its share out: menu, large icons, labels.
    EXPECT_EQ(DpiScaledFrameSize(100, 0, 20), (Size{526, 517 + 20 + 23 + 27}));
    EXPECT_EQ(DpiScaledFrameSize(100, Velmar::Center::kPreferMenuAutoHide, 20), (Size{526, 517 + 23 + 27}));
    EXPECT_EQ(DpiScaledFrameSize(300, Velmar::Center::kPreferSmallIcons, 60), (Size{1560, 1524 + 60 + 95}));
    EXPECT_EQ(DpiScaledFrameSize(225, Velmar::Center::kPreferNoLabels | Velmar::Center::kPreferSmallIcons, 45),
              (Size{1129, 1138 + 45}));
    EXPECT_EQ(DpiScaledFrameSize(275, 0, 55), std::nullopt);
}

TEST_F(MainFrameTest, MovingToA150PercentMonitorTakesTheTableSizeThenRebuildsTheToolbarAndRefits) {
    open();
    const int menu150 = windows().getSystemMetricsForDpi(SM_CYMENU, 144);
    // The fixture's second monitor has 144 DPI.
    frame().SetWindowPos(nullptr, 2000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(frame().GetDpiForWindow(), 144u);
    EXPECT_EQ(engine_->dpiScale(), 150);
    EXPECT_EQ(frame().GetWindowRect().width(), 786);
    EXPECT_EQ(height(), 753 + menu150 + 35 + 47);
    settle();
    EXPECT_EQ(frame().toolBar().ImageSize(), (Size{24, 24})) << "rebuilt for 150 %";
    idle();
    // The refit puts the view's size marker at the frame's edges again.
    const Rect marker = frame().GetActiveView()->GetDlgItem(IDC_SIZE_MARKER)->GetWindowRect();
    const Rect r = frame().GetWindowRect();
    EXPECT_EQ(r.right, marker.left + 2 * windows().getSystemMetricsForDpi(SM_CXFRAME, 144));
    EXPECT_EQ(r.bottom, marker.top + 2 * windows().getSystemMetricsForDpi(SM_CYFRAME, 144));
}

TEST_F(MainFrameTest, LookTogglesResizeByTheMeasuredExtraAndSurviveARestart) {
    open();
    ASSERT_GT(frame().largeIconExtra(), 0);
    ASSERT_GT(frame().labelExtra(), 0);
    const int start = height();
    frame().ToggleLargeIcons();
    EXPECT_EQ(height(), start - frame().largeIconExtra());
    EXPECT_FALSE(CMFCToolBar::IsLargeIcons());
    frame().ToggleTextLabels();
    EXPECT_EQ(height(), start - frame().largeIconExtra() - frame().labelExtra());
    EXPECT_FALSE(frame().toolBar().AreTextLabels());
    const auto kept = Velmar::Center::LoadCustomInfo(root_);
    EXPECT_EQ(kept.user_preference, Velmar::Center::kPreferSmallIcons | Velmar::Center::kPreferNoLabels);
    // The toolbar's context menu offers both, checked while they are on.
    MenuChooser::clear();
    MenuChooser::queueChoice(32834);
    frame().toolBar().SendMessage(WM_CONTEXTMENU, 0, makeLParam(40, 50));
    ASSERT_EQ(MenuChooser::shown().size(), 1u);
    const auto items = MenuChooser::shown().back().items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, L"Large icons");
    EXPECT_EQ(items[0].flags & MF_CHECKED, 0u);
    EXPECT_EQ(MenuChooser::shown().back().at, (Point{40, 50}));
    settle();
    EXPECT_EQ(height(), start - frame().labelExtra()) << "large icons back";
    EXPECT_TRUE(CMFCToolBar::IsLargeIcons());
    MenuChooser::clear();
}

TEST_F(MainFrameTest, AutoHiddenMenuBarShowsWithAltAndTheFrameGrowsWhileItShows) {
    open();
    ASSERT_NE(getMenu(frame().m_hWnd), 0u) << "the menu bar shows by default";
    const int menu = windows().getSystemMetricsForDpi(SM_CYMENU, frame().GetDpiForWindow());
    const int start = height();
    const Rect client = frame().GetClientRect();
    command(ID_MENU_AUTOHIDE);
    settle();
    EXPECT_EQ(getMenu(frame().m_hWnd), 0u);
    EXPECT_EQ(height(), start - menu);
    EXPECT_EQ(frame().GetClientRect(), client) << "the view keeps its room";

    // The keys reach the focused view, as the display delivers them, on their way to the frame.
    auto key = [&](UINT message, WParam vk) {
        Msg msg{frame().GetActiveView()->m_hWnd, message, vk, 0, 0, {}};
        if (!app_.PreTranslateMessage(&msg)) windows().dispatchMessage(msg);
        settle();
    };
    key(WM_SYSKEYDOWN, VK_MENU);
    key(WM_SYSKEYUP, VK_MENU);
    ASSERT_NE(getMenu(frame().m_hWnd), 0u);
    EXPECT_EQ(height(), start);
    EXPECT_EQ(frame().GetClientRect(), client);
    // Alt together with another key is a shortcut, not the menu's key.
    key(WM_SYSKEYDOWN, VK_MENU);
    key(WM_SYSKEYDOWN, 'X');
    key(WM_SYSKEYUP, VK_MENU);
    EXPECT_NE(getMenu(frame().m_hWnd), 0u);
    key(WM_KEYUP, VK_F10);
    EXPECT_EQ(getMenu(frame().m_hWnd), 0u);
    EXPECT_EQ(height(), start - menu);
    EXPECT_EQ(Velmar::Center::LoadCustomInfo(root_).user_preference, Velmar::Center::kPreferMenuAutoHide);

    command(ID_MENU_AUTOHIDE);
    settle();
    EXPECT_NE(getMenu(frame().m_hWnd), 0u);
    EXPECT_EQ(height(), start);
}

TEST_F(MainFrameTest, ClosingHidesAndTheTrayOpensTheSameFrameAgain) {
    open();
    const Hwnd window = frame().m_hWnd;
    EXPECT_EQ(frame().GetWindowText(), L"Velmar Center");
    EXPECT_EQ(frame().GetStyle() & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
    const auto shell = shellProperties(window);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->app_user_model_id, L"Velmar Center");
    EXPECT_TRUE(shell->prevent_pinning);
    EXPECT_EQ(app_.m_pMainWnd, &frame());

    frame().SendMessage(WM_CLOSE);
    EXPECT_TRUE(windows().isWindow(window));
    EXPECT_FALSE(frame().IsWindowVisible());
    send(WM_COMMAND, 32774);
    EXPECT_EQ(frame().m_hWnd, window);
    EXPECT_TRUE(frame().IsWindowVisible());
    // The engine program's window request does the same; leaving server mode hides it.
    frame().ShowWindow(SW_HIDE);
    send(Velmar::Center::WM_VELMAR_WINDOW_REQUEST, 0, 0);
    EXPECT_TRUE(frame().IsWindowVisible());
    window_->SwitchMode(core::kModeClient);
    EXPECT_FALSE(frame().IsWindowVisible());
}

TEST_F(MainFrameTest, EndOfTheIoThreadsClosesTheFrameAfterTheHiddenWindowAndEndsTheProgram) {
    open();
    const Hwnd window = frame().m_hWnd;
    send(Velmar::Center::WM_VELMAR_IO_STOPPED);
    EXPECT_TRUE(windows().isWindow(hwnd_)) << "the frame closes everything from its own command";
    bool quit = false;
    Msg msg;
    while (windows().peekMessage(msg)) {
        if (msg.message == WM_QUIT) quit = true;
        windows().dispatchMessage(msg);
    }
    EXPECT_FALSE(windows().isWindow(hwnd_));
    EXPECT_FALSE(windows().isWindow(window));
    EXPECT_EQ(engine_->mainFrame(), nullptr);
    EXPECT_EQ(app_.m_pMainWnd, nullptr);
    EXPECT_TRUE(quit);
}

TEST_F(MainFrameTest, FailedFrameLeavesTheHiddenWindowAsTheMainWindowWhoseEndEndsTheProgram) {
    views_.frame = RUNTIME_CLASS(FailingFrame);
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{center_tests::kRadio, "DESK", 0x1C010C}));
    startServer();
    g_frame_engine = engine_.get();
    app_.m_pMainWnd = window_;
    EXPECT_FALSE(window_->OpenMainFrame());
    EXPECT_EQ(engine_->mainFrame(), nullptr);
    EXPECT_EQ(app_.m_pMainWnd, window_);
    EXPECT_FALSE(window_->OpenMainFrame()) << "a second try fails alike";
    send(Velmar::Center::WM_VELMAR_IO_STOPPED);
    EXPECT_FALSE(windows().isWindow(hwnd_));
    EXPECT_EQ(app_.m_pMainWnd, nullptr);
    bool quit = false;
    Msg msg;
    while (windows().peekMessage(msg)) quit = quit || msg.message == WM_QUIT;
    EXPECT_TRUE(quit) << "the program ends";
}

TEST_F(MainFrameTest, HotkeyAndAboutDialogsRunWithTheBusyBitAndTheirButtonPressed) {
    open();
    struct Case {
        UINT command;
        int pressed_entry;  // -1: no button
    };
    for (const Case c : {Case{ID_KEYBOARD_HOTKEY_MENU, 2}, Case{ID_MOUSE_HOTKEY, 3}, Case{ID_APP_ABOUT, -1}}) {
        SCOPED_TRACE(c.command);
        bool ran = false;
        g_in_dialog = [&](Hwnd dialog) {
            ran = true;
            EXPECT_NE(engine_->dialogBusy() & CoreEngine::kDialogBusyModal, 0);
            if (c.pressed_entry >= 0) {
                EXPECT_TRUE(frame().toolBar().Buttons()[static_cast<std::size_t>(c.pressed_entry)].checked);
            }
            windows().postMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        };
        command(c.command);
        EXPECT_TRUE(ran);
        EXPECT_EQ(engine_->dialogBusy() & CoreEngine::kDialogBusyModal, 0);
        if (c.pressed_entry >= 0) {
            EXPECT_FALSE(frame().toolBar().Buttons()[static_cast<std::size_t>(c.pressed_entry)].checked);
        }
    }
}

TEST_F(MainFrameTest, WebPagesOpenWithTheAddressAsTheOpenersOneArgument) {
    const auto records = temp_.path() / "records";
    std::filesystem::create_directories(records);
    const auto opener = temp_.path() / "opener";
    tests::RecordingProgram program(opener, records);
    web_pages_.opener = opener.string();
    web_pages_.home = "https://example.test/home?a=1&b=$(touch x)";
    open();
    command(ID_INFO);
    const auto start = program.waitForStart();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->arguments, std::vector<std::string>{web_pages_.home});
    EXPECT_TRUE(program.release());
}

}  // namespace
}  // namespace center_ui_tests
