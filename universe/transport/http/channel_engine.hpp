#pragma once

#include "core/bytes.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Velmar::Http {

class ConnBase;

// A drag hand-over report as it travels in control frames.
using DragReport = std::array<std::uint8_t, 36>;

// Who owns the server's clipboard (-1 nobody, 0-5 a client slot, 6 the server) and the kind of
// the owner's content. Changed only by compare-exchange and exchange, so two clients claiming at
// once cannot both win.
struct ClipboardOwnership {
    static constexpr int kNobody = -1;
    static constexpr int kServer = 6;
    std::atomic<int> owner{kNobody};
    std::atomic<int> kind{0};
};

// What the channels of a server-mode engine's client PCs need of the engine. Calls come from the
// server threads, on the strand of the connection concerned, and none may block on engine work:
// the operations marked "job" run on the engine's own io_context (the engine posts them).
class ChannelEngine {
public:
    virtual ~ChannelEngine() = default;

    // A channel of the slot came up or closed; the engine runs its state change on its own strand.
    virtual void PostSlotStateChange(int slot, bool isControl, bool connected) = 0;
    // Whether the engine holds the console user's token: the server heartbeat carries it.
    virtual bool holdsConsoleToken() const = 0;
    virtual void UnmountPeerDrive(int slot) = 0;

    // Control messages of a client PC.
    // Job: binds the client's index byte to its slot; may close the connection.
    virtual void OnClientHello(const std::shared_ptr<ConnBase>& connection, std::uint8_t index) = 0;
    // Job: input comes back from the client, entering the server's screen at this edge position.
    virtual void SwitchTargetScreen(std::uint16_t position) = 0;
    // The client's share on its HTTPS port wants a host line and a mount.
    virtual void MapPeerHost(const std::shared_ptr<ConnBase>& connection, std::uint16_t port) = 0;
    virtual void PostLockKeySync(int slot, std::uint8_t state) = 0;
    // Jobs of the drag hand-over.
    virtual void PlaceCursorAndClip(const DragReport& report) = 0;
    virtual void ReleaseHeldButtons() = 0;
    virtual void DispatchSwitchToTarget() = 0;
    virtual void CancelDrag() = 0;
    virtual void HandlePeerPointer(const DragReport& report) = 0;
    // Dropped files of a client: to the desktop program (false when the pipe is down), or
    // translated into the server's view of the client's share (false when that fails).
    virtual bool SendPipeDragData(core::ByteView payload) = 0;
    virtual bool ForwardPeerDroppedFiles(int slot, core::ByteView payload) = 0;

    // The server's clipboard ownership and what goes with a change of it.
    virtual ClipboardOwnership& clipboardOwnership() = 0;
    virtual void ClearClipboardNotifyList() = 0;
    virtual void StoreClipboardTextAndNotify(core::ByteView text, int slot) = 0;
    virtual void ClearKeptClipboardText() = 0;
    // Tells the last relay targets that the clipboard changed.
    virtual void SendPeerState() = 0;

    // Every whole data frame received on a data channel, as received, for the other slots.
    virtual void RelayDataToOtherSlots(int slot, core::ByteView chunk) = 0;
    // A received clipboard file list.
    virtual void ApplyPeerClipboardFiles(int slot, core::Bytes&& payload) = 0;
    // A received clipboard format for the engine window: the frame type in bits 0-5, bit 15 when
    // the clipboard is to be emptied first.
    virtual void DeliverClipboardData(int slot, std::uint16_t code, core::Bytes&& payload) = 0;

    // Job: a frame queued with notify left (ok) or could not leave; paced mouse input goes on.
    virtual void SwitchManagerResync(bool ok) = 0;
};

}  // namespace Velmar::Http
