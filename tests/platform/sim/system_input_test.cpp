#include "core/filter_driver_codes.hpp"
#include "platform/desktop.hpp"
#include "platform/device.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace {

// The session's desktop and the filter drivers of one engine process: what the filters let
// through is the desktop's input, and the keyboard LEDs show the desktop's lock keys.
class SystemInputTest : public ::testing::Test {
protected:
    SystemInputTest() : desktop_(platform::sim::VirtualDesktop::create(platform::Root(temp_.path())).value()) {}

    std::shared_ptr<platform::Device> open(std::string_view path) {
        return *platform::Device::open(std::string(path), io_.get_executor());
    }
    static void setCapture(platform::Device& device, std::uint32_t code, bool on) {
        const std::uint8_t byte = on ? 1 : 0;
        ASSERT_TRUE(device.control(code, core::ByteView(&byte, 1)));
    }

    tests::TempDir temp_;
    asio::io_context io_;
    platform::sim::DriverBackend drivers_;
    std::shared_ptr<platform::Desktop> desktop_;
};

TEST_F(SystemInputTest, MouseReportsMoveTheCursorOnlyWhenTheyReachTheSystem) {
    auto mouse = open(core::kMouFilterDevicePath);
    ASSERT_EQ(platform::sim::VirtualDesktop::session(), desktop_);
    desktop_->setCursor({100, 100});
    core::MOUSE_INPUT_DATA move;
    move.last_x = 25;
    move.last_y = -10;
    drivers_.mouse().feed(move);
    EXPECT_EQ(desktop_->cursor(), (platform::Point{125, 90}));

    setCapture(*mouse, core::IOCTL_MOUFILTER_SET_CAPTURE, true);
    drivers_.mouse().feed(move);
    EXPECT_EQ(desktop_->cursor(), (platform::Point{125, 90})) << "captured reports stay with the reader";

    // Written back by the engine, the report moves the cursor after all, within the clip.
    desktop_->clip(platform::Rect{0, 0, 130, 1080});
    move.extra_information = core::REINJECTED_MOUSE_TAG;
    move.button_flags = core::MOUSE_INPUT_DATA::MOUSE_MIDDLE_BUTTON_DOWN;
    ASSERT_TRUE(mouse->control(core::IOCTL_MOUFILTER_INJECT, core::serialize(std::vector{move})));
    EXPECT_EQ(desktop_->cursor(), (platform::Point{129, 80}));
    EXPECT_TRUE(desktop_->keyDown(platform::VK_MBUTTON));
}

TEST_F(SystemInputTest, LockKeysAgreeBetweenTheDesktopAndTheKeyboardLeds) {
    auto keyboard = open(core::kKbFilterDevicePath);
    auto leds = [&] {
        std::array<std::uint8_t, 2> out{};
        EXPECT_TRUE(keyboard->ioctl(core::IOCTL_KBFILTER_GET_INDICATORS, {}, out));
        return core::loadLe16(out.data());
    };

    // SendInput of Num Lock: GetKeyState and the LEDs both show it.
    const platform::Input num[] = {platform::KeyboardInput{platform::VK_NUMLOCK, 0, 0, core::INJECTED_KEY_TAG},
                                   platform::KeyboardInput{platform::VK_NUMLOCK, 0,
                                                           platform::KeyboardInput::KEYEVENTF_KEYUP,
                                                           core::INJECTED_KEY_TAG}};
    desktop_->sendInput(num);
    EXPECT_TRUE(desktop_->toggled(platform::VK_NUMLOCK));
    EXPECT_EQ(leds(), core::kIndicatorNumLock);

    // Caps Lock injected through the keyboard filter: the desktop sees it as well.
    const std::vector<core::KEYBOARD_INPUT_DATA> caps{{0, 0x3A, 0, 0, core::INJECTED_KEY_TAG},
                                                      {0, 0x3A, 1, 0, core::INJECTED_KEY_TAG}};
    ASSERT_TRUE(keyboard->control(core::IOCTL_KBFILTER_INJECT, core::serialize(caps)));
    EXPECT_TRUE(desktop_->toggled(platform::VK_CAPITAL));
    EXPECT_EQ(leds(), core::kIndicatorNumLock | core::kIndicatorCapsLock);

    // A captured Caps Lock never reaches the desktop.
    setCapture(*keyboard, core::IOCTL_KBFILTER_SET_CAPTURE, true);
    drivers_.keyboard().feed({0, 0x3A, 0, 0, 0});
    EXPECT_TRUE(desktop_->toggled(platform::VK_CAPITAL));
    EXPECT_EQ(leds(), core::kIndicatorNumLock | core::kIndicatorCapsLock);
}

}  // namespace
