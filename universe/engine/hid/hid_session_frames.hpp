#pragma once

#include "core/session_frame.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// The session frames that go with HID output to a device that also holds an RFCOMM session, built
// in fixed arrays because they are sent on every switch.
namespace Velmar::Kvm {

using core::kSessionHeaderSize;

// The most clipboard bytes one BT_MSG_CLIPBOARD_TO_CLIENT carries: what its length field holds.
inline constexpr std::size_t kSessionClipboardMax = core::kSessionPayloadMax;

std::array<std::uint8_t, kSessionHeaderSize + 3> encodeFocusIn(std::uint8_t flags, std::uint16_t coordinate);
std::array<std::uint8_t, kSessionHeaderSize + 1> encodeFocusInUnplaced(std::uint8_t flags);
std::array<std::uint8_t, kSessionHeaderSize + 6> encodePointerPosition(std::uint16_t x, std::uint16_t y,
                                                                        std::uint8_t buttons, std::uint8_t modifiers);

// Pending clipboard data for a session goes as this header and then clipboardToClientData: at
// most kSessionClipboardMax bytes, so the length announced is always the length sent.
std::array<std::uint8_t, kSessionHeaderSize> encodeClipboardToClientHeader(core::ByteView pending);
core::ByteView clipboardToClientData(core::ByteView pending);

}  // namespace Velmar::Kvm
