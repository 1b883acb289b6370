#include "universe/engine/input/raw_input_records.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/ui/window_system.hpp"

#include <array>

namespace Velmar::Kvm {
namespace {

// Keys whose raw record may come without a make code: the make code the router needs, and
// whether it is an E0 key. Every other virtual key stays without one (VK_LCONTROL, VK_RCONTROL,
// VK_LMENU and VK_RMENU included).
struct MakeCodeOfKey {
    std::uint16_t vkey;
    std::uint16_t make_code;
    bool e0;
};
constexpr std::array<MakeCodeOfKey, 13> kMakeCodeOfKey{{
    {0x10, 0x2A, false},  // VK_SHIFT
    {0xA0, 0x2A, false},  // VK_LSHIFT
    {0xA1, 0x36, false},  // VK_RSHIFT
    {0x11, 0x1D, false},  // VK_CONTROL
    {0x12, 0x38, false},  // VK_MENU
    {0x20, 0x39, false},  // VK_SPACE
    {0x25, 0x4B, true},   // VK_LEFT
    {0x26, 0x48, true},   // VK_UP
    {0x27, 0x4D, true},   // VK_RIGHT
    {0x28, 0x50, true},   // VK_DOWN
    {0x2E, 0x53, true},   // VK_DELETE
    {0x5B, 0x5B, true},   // VK_LWIN
    {0x5C, 0x5C, true},   // VK_RWIN
}};

}  // namespace

void DeliverRawInputToWindows() {
    using namespace platform::ui;
    platform::RawInput::instance().setWindowPoster(
        [](std::uint32_t window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
            if (!WindowSystem::exists()) return false;
            return system().postMessage(Hwnd{window}, message, static_cast<WParam>(wparam), static_cast<LParam>(lparam));
        });
}

bool RegisterRawControlKeys(platform::ui::Hwnd window, bool no_notify) {
    const std::uint32_t flags = platform::RIDEV_INPUTSINK | (no_notify ? 0 : platform::RIDEV_DEVNOTIFY);
    const std::array<platform::RawInputDevice, 2> devices{{{0x01, 0x80, flags, window.value},
                                                           {0x0C, 0x01, flags, window.value}}};
    return platform::RawInput::instance().registerDevices(devices).hasValue();
}

bool RemoveRawControlKeys() {
    const std::array<platform::RawInputDevice, 2> devices{{{0x01, 0x80, platform::RIDEV_REMOVE, 0},
                                                           {0x0C, 0x01, platform::RIDEV_REMOVE, 0}}};
    return platform::RawInput::instance().registerDevices(devices).hasValue();
}

std::optional<core::MOUSE_INPUT_DATA> MouseRecordOfRawInput(const platform::RawMouse& raw, std::uint16_t unit_id) {
    // Our own injections and the mouse filter's re-injections were routed already.
    if (raw.extra_information == core::INJECTED_INPUT_TAG || raw.extra_information == core::REINJECTED_MOUSE_TAG)
        return std::nullopt;
    core::MOUSE_INPUT_DATA mouse;
    mouse.unit_id = unit_id;
    mouse.flags = raw.flags;
    mouse.button_flags = raw.button_flags;
    mouse.button_data = raw.button_data;
    mouse.raw_buttons = raw.raw_buttons;
    mouse.last_x = raw.last_x;
    mouse.last_y = raw.last_y;
    // Absolute moves (pens, tablets, remote desktops) only keep the router's edge poll going.
    mouse.extra_information = (raw.flags & platform::MOUSE_MOVE_ABSOLUTE) ? core::INJECTED_INPUT_TAG
                                                                          : core::REINJECTED_MOUSE_TAG;
    return mouse;
}

std::optional<core::KEYBOARD_INPUT_DATA> KeyRecordOfRawInput(const platform::RawKeyboard& raw) {
    core::KEYBOARD_INPUT_DATA key;
    key.make_code = raw.make_code;
    key.flags = raw.flags;
    key.extra_information = raw.extra_information;
    if (key.make_code == 0) {
        for (const auto& entry : kMakeCodeOfKey) {
            if (entry.vkey != raw.vkey) continue;
            key.make_code = entry.make_code;
            if (entry.e0) key.flags |= core::KEYBOARD_INPUT_DATA::KEY_E0;
            break;
        }
    }
    if (key.extra_information == core::INJECTED_KEY_TAG || key.make_code == 0 || key.make_code == 0xFF)
        return std::nullopt;
    return key;
}

}  // namespace Velmar::Kvm
