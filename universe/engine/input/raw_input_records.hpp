#pragma once

#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "platform/raw_input.hpp"
#include "platform/ui/types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

// Raw input as the engine window and the user-session helper's window take it: the registrations
// of the control-key collections and the records the router reads, made from raw mouse and
// keyboard input.
namespace Velmar::Kvm {

// GetRawInputData's buffer: one mouse or keyboard record, or a short HID report. Larger input is
// dropped.
inline constexpr std::size_t kRawInputBufferSize = 48;

// Raw input reaches the windows of this process as messages posted through the window layer.
void DeliverRawInputToWindows();

// System Control and Consumer Control to the window, as an input sink; without no_notify the
// window hears of device arrivals and removals, so its HID table can follow them.
bool RegisterRawControlKeys(platform::ui::Hwnd window, bool no_notify);
bool RemoveRawControlKeys();

// The MOUSE_INPUT_DATA of a raw mouse input, tagged INJECTED_INPUT_TAG for an absolute move and
// REINJECTED_MOUSE_TAG otherwise, as the router tells them apart; nothing for input that the
// system itself injected (either tag already on it).
std::optional<core::MOUSE_INPUT_DATA> MouseRecordOfRawInput(const platform::RawMouse& raw, std::uint16_t unit_id);

// The KEYBOARD_INPUT_DATA of a raw key; a make code of 0 (injected input, some remote-control
// drivers) is filled in from the virtual key where one is known. Nothing for keys the system
// injected (INJECTED_KEY_TAG) and for keys left without a usable make code (0 or 0xFF).
std::optional<core::KEYBOARD_INPUT_DATA> KeyRecordOfRawInput(const platform::RawKeyboard& raw);

}  // namespace Velmar::Kvm
