#include "platform/ui/clock.hpp"
#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {
namespace {

constexpr int kToolId = 1000;
const wchar_t* const kShortTip = L"Pairing available up to 6 devices";
const wchar_t* const kLongTip =
    L"Proceed Bluetooth pairing by clicking on the [Add]-button, and drag the\r\nicon of the paired device from the [Paired "
    L"Devices]-list to the [Client Devices\r\nLayout] on the right and drop it at the position of the client device.";
std::wstring g_tip_text;  // what the owner answers TTN_GETDISPINFO with

LResult tipOwnerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_NOTIFY) {
        auto* info = reinterpret_cast<NmTtDispInfo*>(lparam);
        if (info->hdr.code == TTN_GETDISPINFOW) {
            info->lpszText = g_tip_text.c_str();
            return 0;
        }
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

// An owner with two tool windows side by side and a tooltip control over them, on the manual
// clock; the pointer is placed and its moves relayed as the owner's PreTranslateMessage does.
class TooltipTest : public ControlOwnerTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open({}, Point{100, 100})); }
    // Call through ASSERT_NO_FATAL_FAILURE. The owner at a screen point of these monitors (one
    // 1920 x 1080 at 96 DPI when none).
    void open(std::vector<MonitorInfo> monitors, Point owner_at) {
        clock_ = std::make_shared<ManualClock>();
        WindowSystem::Options options;
        options.clock = clock_;
        options.monitors = std::move(monitors);
        ASSERT_NO_FATAL_FAILURE(openOwner(&tipOwnerProc, WS_POPUP | WS_VISIBLE, 400, 300, options));
        ui_->setWindowPos(owner_, Hwnd{}, owner_at.x, owner_at.y, 400, 300, SWP_NOZORDER);
        tool_ = ui_->createWindowEx(0, L"STATIC", L"...", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, owner_, kToolId);
        other_ = ui_->createWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 60, 10, 40, 20, owner_, kToolId + 1);
        tip_ = ui_->createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, owner_, 0);
        send(tip_, TTM_SETMAXTIPWIDTH, 0, 200);
        for (const Hwnd tool : {tool_, other_}) {
            ToolInfo info{TTF_IDISHWND | TTF_SUBCLASS, owner_, tool.toWParam(), {}, LPSTR_TEXTCALLBACKW};
            send(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&info));
        }
        g_tip_text = kShortTip;
    }
    void pump() {
        Msg msg;
        while (ui_->peekMessage(msg)) ui_->dispatchMessage(msg);
    }
    void wait(int ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        pump();
    }
    // The pointer moved to a point of a window (its client coordinates), the move relayed.
    void moveTo(Hwnd over, Point at) {
        ui_->setCursorPos(ui_->clientToScreen(over, at));
        relay(over, WM_MOUSEMOVE, static_cast<LParam>((at.y << 16) | at.x));
    }
    void relay(Hwnd to, UINT message, LParam lparam = 0, WParam wparam = 0) {
        Msg msg{to, message, wparam, lparam, 0, ui_->getCursorPos()};
        send(tip_, TTM_RELAYEVENT, 0, reinterpret_cast<LParam>(&msg));
    }
    bool tipShown() { return ui_->isWindowVisible(tip_); }

    std::shared_ptr<ManualClock> clock_;
    Hwnd tool_, other_, tip_;
};

TEST_F(TooltipTest, TipShowsAfterTheHoverDelayBelowThePointerNamedAfterItsText) {
    moveTo(tool_, Point{5, 5});
    wait(kTipInitialDelayMs - 10);
    EXPECT_FALSE(tipShown()) << "not before the hover delay";
    wait(10);
    ASSERT_TRUE(tipShown());
    EXPECT_EQ(ui_->getWindowText(tip_), kShortTip);
    const Point pointer = ui_->getCursorPos();
    const Rect tip = ui_->getWindowRect(tip_);
    EXPECT_EQ(tip.left, pointer.x);
    EXPECT_GT(tip.top, pointer.y) << "below the pointer";
    EXPECT_LT(tip.top, pointer.y + 40);
    EXPECT_TRUE(ui_->exStyle(tip_) & WS_EX_TOPMOST);
    EXPECT_NE(ui_->getActiveWindow(), tip_) << "a tip never takes the activation";
}

TEST_F(TooltipTest, TipHidesOnLeaveClickOrKeyAndAClickedToolWaitsForThePointerToLeave) {
    enum class Dismiss { Leave, LeaveUnseen, LeftButton, RightButton, Key, SystemKey };
    struct Case {
        const char* name;
        Dismiss how;
        bool back_on_same_tool;  // a move on the same tool shows the tip again after the delay
    };
    const Case cases[] = {
        {"moved off the tools", Dismiss::Leave, true},
        {"left with no message relayed", Dismiss::LeaveUnseen, true},
        {"left button", Dismiss::LeftButton, false},
        {"right button", Dismiss::RightButton, false},
        {"key", Dismiss::Key, false},
        {"system key", Dismiss::SystemKey, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(owner_, Point{200, 200});
        moveTo(tool_, Point{5, 5});
        wait(kTipInitialDelayMs);
        ASSERT_TRUE(tipShown());
        wait(kTipWatchMs);
        EXPECT_TRUE(tipShown()) << "stays while the pointer rests on the tool";
        switch (c.how) {
            case Dismiss::Leave: moveTo(owner_, Point{200, 200}); break;
            case Dismiss::LeaveUnseen:
                ui_->setCursorPos(Point{5, 5});
                wait(kTipWatchMs);
                break;
            case Dismiss::LeftButton: relay(tool_, WM_LBUTTONDOWN); break;
            case Dismiss::RightButton: relay(tool_, WM_RBUTTONDOWN); break;
            case Dismiss::Key: relay(tool_, WM_KEYDOWN, 0, 0x41); break;
            case Dismiss::SystemKey: relay(tool_, WM_SYSKEYDOWN, 0, 0x12); break;
        }
        EXPECT_FALSE(tipShown());
        moveTo(tool_, Point{6, 6});
        wait(kTipInitialDelayMs);
        EXPECT_EQ(tipShown(), c.back_on_same_tool);
        moveTo(other_, Point{5, 5});
        moveTo(tool_, Point{5, 5});
        wait(kTipInitialDelayMs);
        EXPECT_TRUE(tipShown()) << "once the pointer left and came back";
    }
}

TEST_F(TooltipTest, NoTipForAnEmptyTextAnInactiveControlOrAWindowThatIsNoTool) {
    struct Case {
        const char* name;
        std::wstring text;
        bool active;
        bool on_tool;
        bool shown;
    };
    const Case cases[] = {
        {"a tool with text", kShortTip, true, true, true},
        {"the owner answers no text", L"", true, true, false},
        {"deactivated", kShortTip, false, true, false},
        {"not a tool", kShortTip, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(owner_, Point{200, 200});
        g_tip_text = c.text;
        send(tip_, TTM_ACTIVATE, c.active ? 1 : 0);
        moveTo(c.on_tool ? tool_ : owner_, Point{5, 5});
        wait(kTipInitialDelayMs);
        EXPECT_EQ(tipShown(), c.shown);
    }
}

// A tool added with TTF_SUBCLASS needs no relay from its owner: its own mouse and key messages
// reach the tooltip, and still its own procedure (which here names the window on a click).
TEST_F(TooltipTest, ToolsAddedWithSubclassRelayTheirOwnMessages) {
    struct Case {
        const char* name;
        UINT flags;
        bool shown;
    };
    const Case cases[] = {
        {"subclassed", TTF_IDISHWND | TTF_SUBCLASS, true},
        {"relayed by its owner only", TTF_IDISHWND, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(owner_, Point{200, 200});
        const Hwnd tool = ui_->createWindowEx(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 10, 40, 40, 20, owner_, kToolId + 2);
        ToolInfo info{c.flags, owner_, tool.toWParam(), {}, LPSTR_TEXTCALLBACKW};
        send(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&info));
        ui_->setCursorPos(ui_->clientToScreen(tool, Point{5, 5}));
        send(tool, WM_MOUSEMOVE, 0, (5 << 16) | 5);
        wait(kTipInitialDelayMs);
        EXPECT_EQ(tipShown(), c.shown);
        send(tool, WM_SETTEXT, 0, reinterpret_cast<LParam>(L"typed"));
        EXPECT_EQ(ui_->getWindowText(tool), L"typed") << "the tool's own procedure still answers";
        send(tool, WM_KEYDOWN, 0x41, 0);
        EXPECT_FALSE(tipShown());
        send(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LParam>(&info));
        ui_->destroyWindow(tool);
    }
}

// The tip in the tooltip font and the visual manager's colours: the info background framed in
// the info text colour, its text wrapped to the width the owner set.
TEST_F(TooltipTest, TipIsDrawnFramedOnTheInfoColourAndWrappedToItsWidth) {
    installMeasuredDialogFont();
    struct Case {
        const wchar_t* text;
        bool wrapped;
    };
    for (const auto& c : {Case{kShortTip, false}, Case{kLongTip, true}}) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        moveTo(owner_, Point{200, 200});
        g_tip_text = c.text;
        moveTo(tool_, Point{5, 5});
        wait(kTipInitialDelayMs);
        ASSERT_TRUE(tipShown());
        const Snapshot picture = renderWindow(tip_);
        ASSERT_GT(picture.width, 0);
        EXPECT_LE(picture.width, 200 + 2 * 5) << "no wider than its maximum and margins";
        const int line = picture.height;
        if (c.wrapped) {
            EXPECT_GT(line, 4 * 13) << "the long text takes several lines";
        } else {
            EXPECT_LT(line, 2 * 13 + 10) << "the short text takes one line";
        }
        EXPECT_EQ(picture.at(0, 0), 0x000000u) << "the frame";
        EXPECT_EQ(picture.at(picture.width - 1, picture.height - 1), 0x000000u);
        EXPECT_EQ(picture.at(2, 2), 0xFFFFE1u) << "the info background";
        int ink = 0;
        for (int y = 5; y < picture.height - 5; ++y)
            for (int x = 5; x < picture.width - 5; ++x) ink += (picture.at(x, y) & 0xFF) < 0x80;
        EXPECT_GT(ink, 10 * static_cast<int>(std::wcslen(c.text))) << "the text is drawn";
    }
}

// A tip without TTS_NOPREFIX shows its text as a caption is drawn: "&&" as one "&", any other "&"
// dropped, and is measured as shown; with the style the text shows as it stands. Each tip must
// look, measure and be named like a tip of its text as shown, given literally with the style.
TEST_F(TooltipTest, AmpersandsAreMnemonicMarksUnlessTheTipHasTheNoPrefixStyle) {
    installMeasuredDialogFont();
    struct Case {
        const wchar_t* text;
        bool no_prefix;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"Filecopy && Clipboard Data Sync", false, L"Filecopy & Clipboard Data Sync"},
        {L"Filecopy && Clipboard Data Sync", true, L"Filecopy && Clipboard Data Sync"},
        {L"&Pair a device", false, L"Pair a device"},
        {L"&Pair a device", true, L"&Pair a device"},
        {L"Pair a device&", false, L"Pair a device"},
        {L"Pair a device&", true, L"Pair a device&"},
        {L"&&&&", false, L"&&"},
    };
    const DWORD plain = ui_->style(tip_) & ~TTS_NOPREFIX;
    const auto show = [&](const wchar_t* text, DWORD style) {
        moveTo(owner_, Point{200, 200});
        ui_->setWindowLongPtr(tip_, GWL_STYLE, static_cast<LParam>(style));
        g_tip_text = text;
        moveTo(tool_, Point{5, 5});
        wait(kTipInitialDelayMs);
        return std::pair{ui_->getWindowText(tip_), renderWindow(tip_)};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)) + (c.no_prefix ? " with TTS_NOPREFIX" : " without"));
        const auto [name, picture] = show(c.text, c.no_prefix ? plain | TTS_NOPREFIX : plain);
        ASSERT_TRUE(tipShown());
        EXPECT_EQ(name, c.shown);
        const auto [literal_name, literal] = show(c.shown, plain | TTS_NOPREFIX);
        ASSERT_EQ(literal_name, c.shown) << "the literal tip is the control";
        EXPECT_EQ(picture.width, literal.width) << "measured as shown";
        EXPECT_EQ(picture.height, literal.height);
        EXPECT_TRUE(picture.pixels == literal.pixels) << "drawn as shown";
    }
}

// Until a program sets its own fonts (the main frame does when it is made), a tip is measured and
// drawn in the system's: the 9-point menu font of the non-client metrics at the system DPI, the
// primary monitor's, wherever the tip shows. A dialog opened from the tray at 150 % must not get
// the fonts of 100 %.
struct SystemDpiCase {
    const char* name;
    std::vector<MonitorInfo> monitors;
    Point owner_at;
    int em;  // 9 points at the primary monitor's DPI, in pixels
};

void PrintTo(const SystemDpiCase& c, std::ostream* out) { *out << c.name; }

class TooltipSystemFontTest : public TooltipTest, public ::testing::WithParamInterface<SystemDpiCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open(GetParam().monitors, GetParam().owner_at)); }
};

const MonitorInfo kPrimary100{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, L"DISPLAY1"};
const MonitorInfo kPrimary150{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, 144, true, L"DISPLAY1"};
const MonitorInfo kSecondary100{{2880, 0, 4800, 1080}, {2880, 0, 4800, 1040}, 96, false, L"DISPLAY2"};

INSTANTIATE_TEST_SUITE_P(Scales, TooltipSystemFontTest,
                         ::testing::Values(SystemDpiCase{"Primary100", {kPrimary100}, {100, 100}, 12},
                                           SystemDpiCase{"Primary150", {kPrimary150}, {100, 100}, 18},
                                           SystemDpiCase{"Primary150TipOnA100Monitor", {kPrimary150, kSecondary100}, {3000, 100}, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TooltipSystemFontTest, TipBeforeAnyProgramFontsIsInTheSystemFontOfThePrimaryMonitor) {
    installMeasuredDialogFont();
    const int em = GetParam().em;
    // As the application's tooltip parameters scale the width, so that the text keeps to one line.
    send(tip_, TTM_SETMAXTIPWIDTH, 0, mulDiv(300, static_cast<int>(ui_->getDpiForSystem()), 96));
    moveTo(tool_, Point{5, 5});
    wait(kTipInitialDelayMs);
    ASSERT_TRUE(tipShown());
    const Snapshot picture = renderWindow(tip_);
    ASSERT_GT(picture.height, 0);
    const int margin = mulDiv(4, static_cast<int>(ui_->getDpiForWindow(tip_)), 96) + 1;
    int top = picture.height, bottom = -1;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (x == 0 || y == 0 || x == picture.width - 1 || y == picture.height - 1) continue;  // the frame
            if ((picture.at(x, y) & 0xFF) >= 0x80) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(bottom, top) << "the text is drawn";
    // From the top of "l" to the foot of "g" the face spans about its em.
    const int ink = bottom - top + 1;
    EXPECT_GE(ink, em - 2) << "drawn in the font of the system DPI, not smaller";
    EXPECT_LE(ink, em + 2);
    const int line = picture.height - 2 * margin;
    EXPECT_GE(line, em) << "measured for a line of that font";
    EXPECT_LT(line, 2 * em) << "one line";
}

}  // namespace
}  // namespace platform::ui
