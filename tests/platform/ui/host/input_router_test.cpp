#include "platform/ui/host/input_router.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/edit_control.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace platform::ui::host {
namespace {

struct Seen {
    Hwnd hwnd;
    UINT message;
    WParam wparam;
    LParam lparam;
};
std::vector<Seen> g_seen;

bool isInput(UINT message) {
    return message == WM_COMMAND || (message >= WM_KEYDOWN && message <= WM_SYSCHAR) ||
           (message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL) || message == WM_MOUSELEAVE;
}

LResult recordingProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (isInput(message)) g_seen.push_back(Seen{hwnd, message, wparam, lparam});
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

// A captioned top-level window with a push button, a plain and a notifying static, a group box
// around a second button, a disabled button and a recording pad.
class InputRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        ui_->registerClass(WindowClass{L"RouterTestWindow", &recordingProc, 0, 0});
        top_ = ui_->createWindowEx(0, L"RouterTestWindow", L"Top", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 400, 300,
                                   {}, 0);
        const DWORD child = WS_CHILD | WS_VISIBLE;
        button_ = ui_->createWindowEx(0, L"BUTTON", L"OK", child | WS_TABSTOP | BS_PUSHBUTTON, 10, 10, 80, 30, top_, 10);
        plain_static_ = ui_->createWindowEx(0, L"STATIC", L"text", child, 10, 50, 100, 20, top_, 20);
        notify_static_ = ui_->createWindowEx(0, L"STATIC", L"link", child | SS_NOTIFY, 10, 80, 100, 20, top_, 21);
        group_ = ui_->createWindowEx(0, L"BUTTON", L"group", child | BS_GROUPBOX, 150, 10, 200, 150, top_, 30);
        inner_ = ui_->createWindowEx(0, L"BUTTON", L"in", child | BS_PUSHBUTTON, 160, 40, 80, 30, top_, 31);
        disabled_ = ui_->createWindowEx(0, L"BUTTON", L"off", child | WS_DISABLED, 10, 120, 80, 30, top_, 40);
        pad_ = ui_->createWindowEx(0, L"RouterTestWindow", L"", child, 10, 160, 110, 100, top_, 50);
        drain();
        g_seen.clear();
    }

    Point at(Hwnd hwnd, int x, int y) const { return ui_->clientToScreen(hwnd, Point{x, y}); }
    void drain() {
        Msg msg;
        while (ui_->peekMessage(msg)) ui_->dispatchMessage(msg);
    }
    std::vector<Seen> seenBy(Hwnd hwnd, UINT message) const {
        std::vector<Seen> out;
        for (const auto& s : g_seen) {
            if (s.hwnd == hwnd && s.message == message) out.push_back(s);
        }
        return out;
    }

    static std::unique_ptr<WindowSystem> makeUi() {
        auto ui = WindowSystem::create({});
        return std::move(*ui);
    }

    std::unique_ptr<WindowSystem> ui_ = makeUi();
    Hwnd top_, button_, plain_static_, notify_static_, group_, inner_, disabled_, pad_;
    InputRouter router_{*ui_};
};

TEST_F(InputRouterTest, HitTestLetsThePointerThroughStaticsAndGroupBoxes) {
    const struct {
        const char* name;
        Point point;
        Hwnd expected;
    } cases[] = {
        {"button", at(button_, 5, 5), button_},
        {"plain static", at(plain_static_, 5, 5), top_},
        {"notifying static", at(notify_static_, 5, 5), notify_static_},
        {"group box frame", at(group_, 5, 100), top_},
        {"button inside the group box", at(inner_, 5, 5), inner_},
        {"disabled button", at(disabled_, 5, 5), disabled_},
        {"outside", Point{10, 10}, Hwnd{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(router_.windowFromPoint(top_, c.point), c.expected);
    }
}

TEST_F(InputRouterTest, PressAndReleaseOnAButtonSendsItsCommand) {
    const Point center = at(button_, 40, 15);
    EXPECT_EQ(router_.button(top_, center, MouseButton::Left, ButtonAction::Press, 0, 1000), PointerTarget::Client);
    EXPECT_EQ(router_.button(top_, center, MouseButton::Left, ButtonAction::Release, kButton1Mask, 1010),
              PointerTarget::Client);
    drain();
    const auto commands = seenBy(top_, WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wparam, makeWParam(10, BN_CLICKED));
    EXPECT_EQ(ui_->getFocus(), button_);
    EXPECT_FALSE(ui_->getCapture());
}

TEST_F(InputRouterTest, ReleaseAwayFromThePressedButtonDoesNotClickIt) {
    router_.button(top_, at(button_, 40, 15), MouseButton::Left, ButtonAction::Press, 0, 1000);
    drain();
    EXPECT_EQ(ui_->getCapture(), button_);
    // The capture takes the release, wherever it happens.
    router_.button(top_, at(pad_, 5, 5), MouseButton::Left, ButtonAction::Release, kButton1Mask, 1100);
    drain();
    EXPECT_TRUE(seenBy(top_, WM_COMMAND).empty());
    EXPECT_TRUE(seenBy(pad_, WM_LBUTTONUP).empty());
    EXPECT_FALSE(ui_->getCapture());
}

TEST_F(InputRouterTest, DisabledWindowsAndTheCaptionTakeNoMessages) {
    EXPECT_EQ(router_.button(top_, at(disabled_, 5, 5), MouseButton::Left, ButtonAction::Press, 0, 1000),
              PointerTarget::Dropped);
    const Rect frame = ui_->getWindowRect(top_);
    EXPECT_EQ(router_.button(top_, Point{frame.left + 50, frame.top + 3}, MouseButton::Left, ButtonAction::Press, 0, 2000),
              PointerTarget::Caption);
    ui_->enableWindow(top_, false);
    EXPECT_EQ(router_.button(top_, at(pad_, 5, 5), MouseButton::Left, ButtonAction::Press, 0, 3000), PointerTarget::Dropped);
    drain();
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(InputRouterTest, MouseMessagesCarryClientPointAndKeyState) {
    router_.button(top_, at(pad_, 5, 7), MouseButton::Left, ButtonAction::Press, kShiftMask, 1000);
    router_.move(top_, at(pad_, 20, 30), kButton3Mask | kControlMask);
    router_.button(top_, at(pad_, 6, 8), MouseButton::Left, ButtonAction::Release, kButton1Mask, 1100);
    drain();
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].message, WM_LBUTTONDOWN);
    EXPECT_EQ(g_seen[0].wparam, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(g_seen[0].lparam, makeLParam(5, 7));
    EXPECT_EQ(g_seen[1].message, WM_MOUSEMOVE);
    EXPECT_EQ(g_seen[1].wparam, MK_RBUTTON | MK_CONTROL);
    EXPECT_EQ(g_seen[1].lparam, makeLParam(20, 30));
    EXPECT_EQ(g_seen[2].message, WM_LBUTTONUP);
    EXPECT_EQ(g_seen[2].wparam, 0u);
    EXPECT_EQ(ui_->getCursorPos(), at(pad_, 6, 8));
}

TEST_F(InputRouterTest, SecondPressInTimeAndPlaceIsADoubleClickAndAThirdStartsOver) {
    const unsigned time = ui_->getDoubleClickTime();
    const Point p = at(pad_, 10, 10);
    const Point far_away = at(pad_, 60, 60);
    const struct {
        Point point;
        MouseButton button;
        std::uint32_t at_ms;
        UINT expected;
    } presses[] = {
        {p, MouseButton::Left, 1000, WM_LBUTTONDOWN},
        {p, MouseButton::Left, 1000 + time, WM_LBUTTONDBLCLK},
        {p, MouseButton::Left, 1000 + time + 10, WM_LBUTTONDOWN},  // the third press
        {p, MouseButton::Left, 1000 + 3 * time, WM_LBUTTONDOWN},    // too late
        {far_away, MouseButton::Left, 1010 + 3 * time, WM_LBUTTONDOWN},
        {far_away, MouseButton::Right, 1020 + 3 * time, WM_RBUTTONDOWN},  // another button
        {far_away, MouseButton::Right, 1030 + 3 * time, WM_RBUTTONDBLCLK},
    };
    for (const auto& press : presses) {
        router_.button(top_, press.point, press.button, ButtonAction::Press, 0, press.at_ms);
    }
    drain();
    ASSERT_EQ(g_seen.size(), std::size(presses));
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_seen[i].message, presses[i].expected);
    }
}

TEST_F(InputRouterTest, WheelCarriesSignedDeltaAndScreenPoint) {
    const Point p = at(pad_, 3, 4);
    router_.wheel(top_, p, -2, false, kControlMask);
    router_.wheel(top_, p, 1, true, 0);
    drain();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].message, WM_MOUSEWHEEL);
    EXPECT_EQ(static_cast<std::int16_t>(hiWord(g_seen[0].wparam)), -240);
    EXPECT_EQ(loWord(g_seen[0].wparam), MK_CONTROL);
    EXPECT_EQ(g_seen[0].lparam, makeLParam(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y)));
    EXPECT_EQ(g_seen[1].message, WM_MOUSEHWHEEL);
    EXPECT_EQ(static_cast<std::int16_t>(hiWord(g_seen[1].wparam)), 120);
}

TEST_F(InputRouterTest, LeavingATrackingWindowForAnotherOrTheDisplayPostsTheLeave) {
    router_.move(top_, at(pad_, 5, 5), 0);
    ASSERT_TRUE(ui_->trackMouseEvent(pad_, TME_LEAVE, 0));
    router_.move(top_, at(pad_, 6, 6), 0);
    drain();
    EXPECT_TRUE(seenBy(pad_, WM_MOUSELEAVE).empty());
    router_.move(top_, at(button_, 5, 5), 0);
    drain();
    EXPECT_EQ(seenBy(pad_, WM_MOUSELEAVE).size(), 1u);

    router_.move(top_, at(pad_, 5, 5), 0);
    ASSERT_TRUE(ui_->trackMouseEvent(pad_, TME_LEAVE, 0));
    router_.leave({5, 5});
    drain();
    EXPECT_EQ(seenBy(pad_, WM_MOUSELEAVE).size(), 2u);
    // Where it left to is where the window finds the cursor.
    EXPECT_EQ(ui_->getCursorPos(), (Point{5, 5}));
}

TEST_F(InputRouterTest, KeysGoToTheFocusWindowFollowedByTheirCharacter) {
    ui_->setFocus(pad_);
    drain();
    g_seen.clear();
    EXPECT_TRUE(router_.key(KeyEvent{XK_a, 38, U'a', 0, true, false}));
    EXPECT_TRUE(router_.key(KeyEvent{XK_f, 41, U'f', kAltMask, true, false}));
    EXPECT_TRUE(router_.key(KeyEvent{XK_Shift_L, 50, 0, 0, true, false}));
    EXPECT_TRUE(isKeyPressed(VK_SHIFT));
    EXPECT_TRUE(router_.key(KeyEvent{XK_Shift_L, 50, 0, kShiftMask, false, false}));
    EXPECT_FALSE(isKeyPressed(VK_SHIFT));
    drain();
    const std::vector<std::pair<UINT, WParam>> expected{
        {WM_KEYDOWN, 'A'}, {WM_CHAR, L'a'}, {WM_SYSKEYDOWN, 'F'}, {WM_SYSCHAR, L'f'}, {WM_KEYDOWN, VK_SHIFT}, {WM_KEYUP, VK_SHIFT},
    };
    ASSERT_EQ(g_seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_seen[i].hwnd, pad_);
        EXPECT_EQ(g_seen[i].message, expected[i].first);
        EXPECT_EQ(g_seen[i].wparam, expected[i].second);
    }
}

TEST(KeyTranslation, VirtualKeysOfKeysyms) {
    const struct {
        std::uint32_t keysym;
        WParam vk;
    } cases[] = {
        {XK_a, 'A'}, {XK_Z, 'Z'}, {XK_7, '7'}, {XK_F1, 0x70}, {XK_F12, 0x7B}, {XK_KP_3, 0x63},
        {XK_Return, VK_RETURN}, {XK_KP_Enter, VK_RETURN}, {XK_Escape, VK_ESCAPE}, {XK_Tab, VK_TAB},
        {XK_ISO_Left_Tab, VK_TAB}, {XK_BackSpace, VK_BACK}, {XK_Left, VK_LEFT}, {XK_Next, VK_NEXT},
        {XK_Delete, VK_DELETE}, {XK_Control_R, VK_CONTROL}, {XK_Shift_R, VK_SHIFT}, {XK_Alt_L, 0x12},
        {XK_minus, 0xBD}, {XK_bracketleft, 0xDB}, {XK_apostrophe, 0xDE}, {XK_eacute, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keysym);
        EXPECT_EQ(virtualKeyFromKeysym(c.keysym), c.vk);
    }
}

TEST(KeyTranslation, KeyMessageLParamBits) {
    // Key codes of the evdev keyboard: 38 is A (set 1 scan code 0x1E), 111 the Up arrow (E0 48).
    const struct {
        const char* name;
        KeyEvent event;
        std::uint32_t bits;
    } cases[] = {
        {"press", KeyEvent{XK_a, 38, U'a', 0, true, false}, 0x001E0001},
        {"auto-repeat", KeyEvent{XK_a, 38, U'a', 0, true, true}, 0x401E0001},
        {"release", KeyEvent{XK_a, 38, U'a', 0, false, false}, 0xC01E0001},
        {"extended key", KeyEvent{XK_Up, 111, 0, 0, true, false}, 0x01480001},
        {"with Alt", KeyEvent{XK_a, 38, U'a', kAltMask, true, false}, 0x201E0001},
        {"unknown key code", KeyEvent{XK_a, 3, U'a', 0, true, false}, 0x00000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<std::uint32_t>(keyLParam(c.event)), c.bits);
    }
}

TEST(KeyTranslation, CharactersTheKeysType) {
    const struct {
        const char* name;
        KeyEvent event;
        wchar_t expected;
    } cases[] = {
        {"letter", KeyEvent{XK_a, 38, U'a', 0, true, false}, L'a'},
        {"shifted letter", KeyEvent{XK_a, 38, U'A', kShiftMask, true, false}, L'A'},
        {"Enter", KeyEvent{XK_Return, 36, U'\r', 0, true, false}, L'\r'},
        {"Backspace", KeyEvent{XK_BackSpace, 22, U'\b', 0, true, false}, L'\b'},
        {"Ctrl+C", KeyEvent{XK_c, 54, U'c', kControlMask, true, false}, 0x03},
        {"Ctrl+1 types nothing", KeyEvent{XK_1, 10, U'1', kControlMask, true, false}, 0},
        {"accented", KeyEvent{XK_eacute, 0, U'\u00E9', 0, true, false}, L'\u00E9'},
        {"function key", KeyEvent{XK_F5, 71, 0, 0, true, false}, 0},
        {"release", KeyEvent{XK_a, 38, U'a', 0, false, false}, 0},
        {"beyond the first plane", KeyEvent{0, 0, U'\U0001F600', 0, true, false}, L'\U0001F600'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(characterOf(c.event), c.expected);
    }
}

}  // namespace
}  // namespace platform::ui::host
