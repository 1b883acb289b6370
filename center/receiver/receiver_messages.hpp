#pragma once

#include "platform/ui/messages.hpp"

#include <cstdint>

// What the receiver's threads ask of the GUI thread: messages sent synchronously to the hidden
// main window, whose handlers create, start, stop and destroy a session's mirroring window and
// tell which configured client device a peer is.
namespace Velmar::Http::Receiver {

using platform::ui::UINT;

// wParam: the address of a PeerClassRecord; lParam: the address of the peer's 6 MAC bytes, in
// network order. The handler fills the record only when a configured slot matches.
inline constexpr UINT WM_VELMAR_CLASSIFY_PEER = platform::ui::WM_USER + 90;
// lParam of the rest: the ReceiverSession.
inline constexpr UINT WM_VELMAR_MIRROR_CREATE = platform::ui::WM_USER + 91;
// wParam: the address of a result byte, set to 1 when playback started.
inline constexpr UINT WM_VELMAR_MIRROR_START = platform::ui::WM_USER + 92;
inline constexpr UINT WM_VELMAR_MIRROR_STOP = platform::ui::WM_USER + 93;
inline constexpr UINT WM_VELMAR_MIRROR_DESTROY = platform::ui::WM_USER + 94;
// Sent when a session's video or sound starts or stops: the window resumes or pauses the medium.
inline constexpr UINT WM_VELMAR_MIRROR_VIDEO_START = platform::ui::WM_USER + 95;
inline constexpr UINT WM_VELMAR_MIRROR_VIDEO_STOP = platform::ui::WM_USER + 96;
inline constexpr UINT WM_VELMAR_AUDIO_START = platform::ui::WM_USER + 97;
inline constexpr UINT WM_VELMAR_AUDIO_STOP = platform::ui::WM_USER + 98;

// The device type of a client device that streams its screen to this receiver.
inline constexpr std::uint8_t kStreamingDeviceType = 0x43;

// The answer of WM_VELMAR_CLASSIFY_PEER: which device slot the peer is, and that slot's device
// type; (-1, 0) when none matched.
struct PeerClassRecord {
    std::int32_t device_slot = -1;
    std::uint8_t device_type = 0;
};

}  // namespace Velmar::Http::Receiver
