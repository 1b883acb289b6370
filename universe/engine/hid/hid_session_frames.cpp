#include "universe/engine/hid/hid_session_frames.hpp"

#include <algorithm>

namespace Velmar::Kvm {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> sessionFrame(std::uint8_t type) {
    static_assert(N >= kSessionHeaderSize);
    std::array<std::uint8_t, N> frame{core::kSessionMagic, static_cast<std::uint8_t>(core::SessionDirection::ToClient), type};
    core::storeLe16(frame.data() + 3, static_cast<std::uint16_t>(N - kSessionHeaderSize));
    return frame;
}

}  // namespace

std::array<std::uint8_t, kSessionHeaderSize + 3> encodeFocusIn(std::uint8_t flags, std::uint16_t coordinate) {
    auto frame = sessionFrame<kSessionHeaderSize + 3>(core::BT_MSG_FOCUS_IN);
    frame[5] = flags;
    core::storeLe16(frame.data() + 6, coordinate);
    return frame;
}

std::array<std::uint8_t, kSessionHeaderSize + 1> encodeFocusInUnplaced(std::uint8_t flags) {
    auto frame = sessionFrame<kSessionHeaderSize + 1>(core::BT_MSG_FOCUS_IN_UNPLACED);
    frame[5] = flags;
    return frame;
}

std::array<std::uint8_t, kSessionHeaderSize + 6> encodePointerPosition(std::uint16_t x, std::uint16_t y,
                                                                        std::uint8_t buttons, std::uint8_t modifiers) {
    auto frame = sessionFrame<kSessionHeaderSize + 6>(core::BT_MSG_POINTER_POSITION);
    core::storeLe16(frame.data() + 5, x);
    core::storeLe16(frame.data() + 7, y);
    frame[9] = buttons;
    frame[10] = modifiers;
    return frame;
}

std::array<std::uint8_t, kSessionHeaderSize> encodeClipboardToClientHeader(core::ByteView pending) {
    auto frame = sessionFrame<kSessionHeaderSize>(core::BT_MSG_CLIPBOARD_TO_CLIENT);
    core::storeLe16(frame.data() + 3, static_cast<std::uint16_t>(clipboardToClientData(pending).size()));
    return frame;
}

core::ByteView clipboardToClientData(core::ByteView pending) {
    // Announcing the low 16 bits of a longer length would make the client read the rest of the
    // data as frames.
    return pending.first(std::min(pending.size(), kSessionClipboardMax));
}

}  // namespace Velmar::Kvm
