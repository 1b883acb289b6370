#include "platform/ui/controls/tooltip_manager.hpp"

#include "platform/ui/clock.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace platform::ui {
namespace {

LResult managedTipOwnerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

// An owner on a 144-DPI monitor, on the manual clock; every test starts from the plain tooltip
// control for every kind, as a program does before it sets its parameters.
class TooltipManagerTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        clock_ = std::make_shared<ManualClock>();
        WindowSystem::Options options;
        options.clock = clock_;
        options.monitors = {MonitorInfo{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, 144, true, L"\\\\.\\DISPLAY1"}};
        ASSERT_NO_FATAL_FAILURE(openOwner(&managedTipOwnerProc, WS_POPUP | WS_VISIBLE, 600, 400, options));
        CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL);
    }
    void TearDown() override {
        CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL);
        ControlOwnerTest::TearDown();
    }
    Hwnd make(UINT type) {
        Hwnd tip;
        EXPECT_TRUE(CTooltipManager::CreateToolTip(tip, CWnd::FromHandle(owner_), type));
        return tip;
    }
    static void useLibraryControl(UINT types, int width) {
        CMFCToolTipInfo params;
        params.m_nMaxDescrWidth = width;
        CTooltipManager::SetTooltipParams(types, RUNTIME_CLASS(CMFCToolTipCtrl), &params);
    }
    static bool isLibraryControl(Hwnd tip) { return dynamic_cast<CMFCToolTipCtrl*>(CWnd::FromHandlePermanent(tip)) != nullptr; }
    LResult maxWidth(Hwnd tip) { return send(tip, TTM_GETMAXTIPWIDTH); }

    std::shared_ptr<ManualClock> clock_;
};

TEST_F(TooltipManagerTest, ControlOfAKindTakesTheClassAndParametersSetForIt) {
    enum class Set { LibraryControl, LibraryDefaults, Plain };
    struct Case {
        const char* name;
        Set set;
        UINT types;
        UINT made;
        bool library;
        LResult width;
    };
    const Case cases[] = {
        {"every kind, toolbar made", Set::LibraryControl, AFX_TOOLTIP_TYPE_ALL, AFX_TOOLTIP_TYPE_TOOLBAR, true, 450},
        {"every kind, default made", Set::LibraryControl, AFX_TOOLTIP_TYPE_ALL, AFX_TOOLTIP_TYPE_DEFAULT, true, 450},
        {"toolbars only, default made", Set::LibraryControl, AFX_TOOLTIP_TYPE_TOOLBAR, AFX_TOOLTIP_TYPE_DEFAULT, false, -1},
        {"library's defaults", Set::LibraryDefaults, AFX_TOOLTIP_TYPE_ALL, AFX_TOOLTIP_TYPE_TOOLBAR, true, 200},
        {"plain control", Set::Plain, AFX_TOOLTIP_TYPE_ALL, AFX_TOOLTIP_TYPE_TOOLBAR, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL);
        switch (c.set) {
            case Set::LibraryControl: useLibraryControl(c.types, 450); break;
            case Set::LibraryDefaults: CTooltipManager::SetTooltipParams(c.types, RUNTIME_CLASS(CMFCToolTipCtrl)); break;
            case Set::Plain: CTooltipManager::SetTooltipParams(c.types); break;
        }
        const Hwnd tip = make(c.made);
        ASSERT_TRUE(ui_->isWindow(tip));
        EXPECT_EQ(ui_->className(tip), TOOLTIPS_CLASS);
        EXPECT_EQ(ui_->getWindow(tip, GW_OWNER), owner_);
        EXPECT_EQ(isLibraryControl(tip), c.library);
        EXPECT_EQ(maxWidth(tip), c.width);
        ui_->destroyWindow(tip);
    }
}

TEST_F(TooltipManagerTest, LibraryControlsMadeBeforeTakeTheNewParametersOfTheirKind) {
    useLibraryControl(AFX_TOOLTIP_TYPE_ALL, 300);
    const Hwnd toolbar = make(AFX_TOOLTIP_TYPE_TOOLBAR);
    const Hwnd other = make(AFX_TOOLTIP_TYPE_DEFAULT);
    useLibraryControl(AFX_TOOLTIP_TYPE_TOOLBAR, 450);
    EXPECT_EQ(maxWidth(toolbar), 450);
    EXPECT_EQ(maxWidth(other), 300) << "another kind keeps its parameters";
    // A control whose window is gone is out of reach; the one left still follows.
    ui_->destroyWindow(toolbar);
    useLibraryControl(AFX_TOOLTIP_TYPE_ALL, 600);
    EXPECT_EQ(maxWidth(other), 600);
}

// The maximum description width is in pixels: on a 144-DPI monitor a tip of the library's control
// set to 300 wraps at 300 pixels, not at its scaled 450.
TEST_F(TooltipManagerTest, TipWrapsAtTheMaximumDescriptionWidthInPixels) {
    installMeasuredDialogFont();
    const std::wstring text =
        L"Proceed Bluetooth pairing by clicking on the [Add]-button, and drag the icon of the paired device from the "
        L"[Paired Devices]-list to the [Client Devices Layout] on the right and drop it at the position of the client device.";
    const Hwnd tool = ui_->createWindowEx(0, L"STATIC", L"...", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, owner_, 1);
    struct Case {
        const char* name;
        bool library;
        int width;
    };
    for (const auto& c : {Case{"library's control at 300", true, 300}, Case{"plain control", false, -1}}) {
        SCOPED_TRACE(c.name);
        if (c.library) useLibraryControl(AFX_TOOLTIP_TYPE_ALL, c.width);
        else CTooltipManager::SetTooltipParams(AFX_TOOLTIP_TYPE_ALL);
        const Hwnd tip = make(AFX_TOOLTIP_TYPE_TOOLBAR);
        ToolInfo info{TTF_IDISHWND, owner_, tool.toWParam(), {}, text.c_str()};
        send(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&info));
        ui_->setCursorPos(ui_->clientToScreen(tool, Point{5, 5}));
        Msg move{tool, WM_MOUSEMOVE, 0, (5 << 16) | 5, 0, ui_->getCursorPos()};
        send(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LParam>(&move));
        clock_->advance(std::chrono::milliseconds(kTipInitialDelayMs));
        Msg msg;
        while (ui_->peekMessage(msg)) ui_->dispatchMessage(msg);
        ASSERT_TRUE(ui_->isWindowVisible(tip));
        const Rect shown = ui_->getWindowRect(tip);
        // The text's margins inside the frame at 144 DPI: 6 pixels and the frame's one.
        const int margins = 2 * 7;
        if (c.library) {
            EXPECT_LE(shown.width(), c.width + margins);
            EXPECT_GT(shown.width(), c.width * 3 / 4 + margins) << "the lines fill the width";
            EXPECT_GT(shown.height(), 3 * 20) << "the text takes several lines";
        } else {
            EXPECT_GT(shown.width(), 2 * 450) << "unwrapped, on one line";
        }
        ui_->destroyWindow(tip);
    }
    ui_->destroyWindow(tool);
}

}  // namespace
}  // namespace platform::ui
