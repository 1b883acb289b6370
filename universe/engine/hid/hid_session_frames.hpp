#pragma once

#include "core/bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// The session frames that go with HID output to a device that also holds an RFCOMM session:
// FE E4, a type byte, a 16-bit little-endian payload length and the payload.
namespace Velmar::Kvm {

inline constexpr std::uint8_t kSessionMagic0 = 0xFE, kSessionMagic1 = 0xE4;
inline constexpr std::size_t kSessionHeaderSize = 5;

inline constexpr std::uint8_t BT_MSG_FOCUS_IN = 0x12;
inline constexpr std::uint8_t BT_MSG_FOCUS_OUT = 0x15;
inline constexpr std::uint8_t BT_MSG_POINTER_POSITION = 0x1D;
inline constexpr std::uint8_t BT_MSG_CLIPBOARD_TO_CLIENT = 0x57;

// The most clipboard bytes one BT_MSG_CLIPBOARD_TO_CLIENT carries: what its length field holds.
inline constexpr std::size_t kSessionClipboardMax = 0xFFFF;

// Focus flags: bits 0-1 the slot's position, bit 2 absolute mode, bit 3 pen mode, bit 4 the
// return-at-edge option, bit 5 the clipboard option, bit 6 release (focus out only), bit 7 a drag
// is held.
struct SessionFocus {
    std::uint8_t position = 0;
    std::uint8_t mouse_mode = 0;
    bool return_at_edge = false;
    bool clipboard = false;
    bool release = false;
    bool drag_held = false;
};
std::uint8_t sessionFocusFlags(const SessionFocus& focus);

std::array<std::uint8_t, kSessionHeaderSize + 3> encodeFocusIn(std::uint8_t flags, std::uint16_t coordinate);
std::array<std::uint8_t, kSessionHeaderSize + 1> encodeFocusOut(std::uint8_t flags);
std::array<std::uint8_t, kSessionHeaderSize + 6> encodePointerPosition(std::uint16_t x, std::uint16_t y,
                                                                        std::uint8_t buttons, std::uint8_t modifiers);

// Pending clipboard data for a session goes as this header and then clipboardToClientData: at
// most kSessionClipboardMax bytes, so the length announced is always the length sent.
std::array<std::uint8_t, kSessionHeaderSize> encodeClipboardToClientHeader(core::ByteView pending);
core::ByteView clipboardToClientData(core::ByteView pending);

}  // namespace Velmar::Kvm
