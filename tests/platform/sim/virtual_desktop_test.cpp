#include "platform/sim/virtual_desktop.hpp"

#include <gtest/gtest.h>

namespace {

using platform::KeyboardInput;
using platform::MouseInput;
using platform::Point;
using platform::Rect;

// Two monitors: the primary 1920x1080 at the origin and a 1280x1024 one to its left, lower by 56.
std::vector<platform::Monitor> twoMonitors() {
    return {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}, {{-1280, 56, 0, 1080}, {-1280, 56, 0, 1080}, false, 120}};
}

MouseInput absoluteMove(std::int32_t x, std::int32_t y, std::uint32_t extra_flags = 0) {
    MouseInput mouse;
    mouse.dx = x;
    mouse.dy = y;
    mouse.flags = MouseInput::MOUSEEVENTF_MOVE | MouseInput::MOUSEEVENTF_ABSOLUTE | extra_flags;
    mouse.extra_information = 0x34EFBEEF;
    return mouse;
}

TEST(DesktopNormalisation, CornersMapToZeroAnd65535AndEveryPixelRoundTrips) {
    struct Case {
        std::int32_t start, length;
    };
    for (const Case c : {Case{0, 1920}, Case{-1280, 3200}, Case{56, 1024}, Case{0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
        EXPECT_EQ(platform::pixelToNormalized(c.start, c.start, c.length), 0);
        EXPECT_EQ(platform::pixelToNormalized(c.start + c.length - 1, c.start, c.length), 65535);
        EXPECT_EQ(platform::normalizedToPixel(0, c.start, c.length), c.start);
        EXPECT_EQ(platform::normalizedToPixel(65535, c.start, c.length), c.start + c.length - 1);
        for (std::int32_t p = c.start; p < c.start + c.length; ++p)
            ASSERT_EQ(platform::normalizedToPixel(platform::pixelToNormalized(p, c.start, c.length), c.start, c.length), p);
    }
}

TEST(VirtualDesktop, StartsWithOneFullHdMonitorAndTheUsersDesktop) {
    platform::sim::VirtualDesktop desktop;
    ASSERT_EQ(desktop.monitors().size(), 1u);
    const auto monitor = desktop.monitors()[0];
    EXPECT_EQ(monitor.rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(monitor.primary);
    EXPECT_EQ(monitor.dpi, 96);
    EXPECT_EQ(desktop.clipRect(), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(desktop.inputDesktopName(), "Default");
    desktop.setSecureDesktop(true);
    EXPECT_EQ(desktop.inputDesktopName(), "Winlogon");
}

TEST(VirtualDesktop, AbsoluteInputMapsOntoThePrimaryOrTheVirtualScreen) {
    platform::sim::VirtualDesktop desktop;
    ASSERT_TRUE(desktop.setMonitors(twoMonitors()));
    EXPECT_EQ(desktop.virtualScreen(), (Rect{-1280, 0, 1920, 1080}));
    struct Case {
        const char* name;
        MouseInput input;
        Point expected;
    };
    const Case cases[] = {
        {"primary top-left", absoluteMove(0, 0), {0, 0}},
        {"primary bottom-right", absoluteMove(65535, 65535), {1919, 1079}},
        {"virtual top-left is in the gap above the left monitor", absoluteMove(0, 0, MouseInput::MOUSEEVENTF_VIRTUALDESK),
         {-1280, 56}},
        {"virtual bottom-right", absoluteMove(65535, 65535, MouseInput::MOUSEEVENTF_VIRTUALDESK), {1919, 1079}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::Input input = c.input;
        EXPECT_EQ(desktop.sendInput({&input, 1}), 1u);
        EXPECT_EQ(desktop.cursor(), c.expected);
    }
}

TEST(VirtualDesktop, TheClipRectangleHoldsForEveryMove) {
    platform::sim::VirtualDesktop desktop;
    desktop.setCursor({100, 100});
    desktop.clip(Rect{500, 400, 501, 401});  // the 1x1 parking rectangle
    EXPECT_EQ(desktop.cursor(), (Point{500, 400}));

    MouseInput relative;
    relative.dx = 300;
    relative.dy = -50;
    relative.flags = MouseInput::MOUSEEVENTF_MOVE;
    const platform::Input inputs[] = {relative, absoluteMove(0, 0)};
    desktop.sendInput(inputs);
    EXPECT_EQ(desktop.cursor(), (Point{500, 400}));
    desktop.moveCursor({1000, 1000});
    EXPECT_EQ(desktop.cursor(), (Point{500, 400}));

    // A clip beyond the screen is cut to it; freeing it restores the whole screen.
    desktop.clip(Rect{1900, -50, 2500, 20});
    EXPECT_EQ(desktop.clipRect(), (Rect{1900, 0, 1920, 20}));
    EXPECT_EQ(desktop.cursor(), (Point{1900, 19}));
    desktop.clip(std::nullopt);
    desktop.setCursor({-5, 5000});
    EXPECT_EQ(desktop.cursor(), (Point{0, 1079}));
}

TEST(VirtualDesktop, KeepsTheCursorOffTheGapsBetweenMonitors) {
    platform::sim::VirtualDesktop desktop;
    ASSERT_TRUE(desktop.setMonitors(twoMonitors()));
    desktop.setCursor({-600, 10});  // above the left monitor, inside the virtual screen
    EXPECT_EQ(desktop.cursor(), (Point{-600, 56}));
    EXPECT_EQ(desktop.monitorFromPoint({-600, 10}, platform::Desktop::Fallback::none), std::nullopt);
    EXPECT_EQ(desktop.monitorFromPoint({-600, 10}, platform::Desktop::Fallback::nearest)->dpi, 120);
    EXPECT_TRUE(desktop.monitorFromPoint({-600, 10}, platform::Desktop::Fallback::primary)->primary);
    EXPECT_EQ(desktop.monitorFromRect({-100, 500, 300, 600}, platform::Desktop::Fallback::none)->primary, true);
}

TEST(VirtualDesktop, RefusesLayoutsWindowsCannotHave) {
    platform::sim::VirtualDesktop desktop;
    auto no_primary = twoMonitors();
    no_primary[0].primary = false;
    auto primary_elsewhere = twoMonitors();
    primary_elsewhere[0].rect = {10, 0, 1930, 1080};
    auto work_outside = twoMonitors();
    work_outside[1].work_area = {0, 0, 10, 10};
    int display_changes = 0;
    desktop.setDisplayChangeListener([&] { ++display_changes; });
    for (const auto& layout : {no_primary, primary_elsewhere, work_outside, std::vector<platform::Monitor>{}})
        EXPECT_FALSE(desktop.setMonitors(layout));
    EXPECT_EQ(desktop.monitors().size(), 1u);
    EXPECT_EQ(display_changes, 0);
}

TEST(VirtualDesktop, ALayoutChangeKeepsCursorAndClipOnTheScreensAndIsAnnounced) {
    platform::sim::VirtualDesktop desktop;
    ASSERT_TRUE(desktop.setMonitors(twoMonitors()));
    desktop.setCursor({-1000, 600});
    desktop.clip(Rect{-1280, 56, 100, 1080});
    int display_changes = 0;
    desktop.setDisplayChangeListener([&] { ++display_changes; });
    ASSERT_TRUE(desktop.setMonitors({twoMonitors()[0]}));
    EXPECT_EQ(display_changes, 1);
    EXPECT_EQ(desktop.clipRect(), (Rect{0, 56, 100, 1080}));
    EXPECT_EQ(desktop.cursor(), (Point{0, 600}));
}

TEST(VirtualDesktop, RecordsInjectedEventsWithTagsAndKeepsKeyState) {
    platform::sim::VirtualDesktop desktop;
    const platform::Input inputs[] = {
        KeyboardInput{0x90, 0, 0, 0x44EFFEEB},
        KeyboardInput{0x90, 0, KeyboardInput::KEYEVENTF_KEYUP, 0x44EFFEEB},
        KeyboardInput{0x14, 0, 0, 0x44EFFEEB},
        MouseInput{0, 0, 0, MouseInput::MOUSEEVENTF_LEFTDOWN, 0x34EFBEEF},
    };
    EXPECT_EQ(desktop.sendInput(inputs), 4u);
    EXPECT_TRUE(desktop.toggled(platform::VK_NUMLOCK));
    EXPECT_TRUE(desktop.toggled(platform::VK_CAPITAL));
    EXPECT_FALSE(desktop.toggled(platform::VK_SCROLL));
    EXPECT_TRUE(desktop.keyDown(platform::VK_CAPITAL));
    EXPECT_TRUE(desktop.keyDown(platform::VK_LBUTTON));

    // Holding Caps Lock (auto-repeat downs) does not toggle it again.
    const platform::Input repeat = KeyboardInput{0x14, 0, 0, 0x44EFFEEB};
    desktop.sendInput({&repeat, 1});
    EXPECT_TRUE(desktop.toggled(platform::VK_CAPITAL));

    const auto log = desktop.injected();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(std::get<KeyboardInput>(log[1].input).flags, KeyboardInput::KEYEVENTF_KEYUP);
    EXPECT_EQ(std::get<MouseInput>(log[3].input).extra_information, 0x34EFBEEFu);
}

TEST(VirtualDesktop, AnswersVelmarSimCommands) {
    platform::sim::VirtualDesktop desktop;
    EXPECT_EQ(desktop.control("secure on"), "ok\n");
    EXPECT_EQ(desktop.control("input-desktop"), "ok\nWinlogon\n");
    EXPECT_EQ(desktop.control("layout 1920x1080+0+0* 1280x1024-1280+56@120"), "ok\n");
    EXPECT_EQ(desktop.monitors(), twoMonitors());
    EXPECT_EQ(desktop.control("cursor -2000 500"), "ok\n-1280,500\n");
    EXPECT_EQ(desktop.control("layout 1920x1080+0+0"), "error: monitor layout needs one primary monitor\n");
    EXPECT_EQ(desktop.control("layout banana*").substr(0, 6), "error:");
}

}  // namespace
