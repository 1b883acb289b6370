#pragma once

#include "core/bytes.hpp"

#include <cstdint>

namespace Velmar::Http {

class ConnBase;

// What the channels of a server-mode engine's client PCs need of the engine. Calls come from the
// server threads, on the strand of the connection concerned; none may block on engine work.
class ChannelEngine {
public:
    virtual ~ChannelEngine() = default;

    // A channel of the slot came up or closed; the engine runs its state change on its own strand.
    virtual void PostSlotStateChange(int slot, bool isControl, bool connected) = 0;
    // Whether the engine holds the console user's token: the server heartbeat carries it.
    virtual bool holdsConsoleToken() const = 0;
    virtual void UnmountPeerDrive(int slot) = 0;
    // The data channel of the slot closed: a clipboard the slot owned is owned by nobody now.
    virtual void AbandonClipboard(int slot) = 0;

    // Every complete control frame of a client except its heartbeat, which the channel handles.
    virtual void OnControlFrame(ConnBase& connection, std::uint8_t type, core::ByteView payload) = 0;
    // Every chunk received on a data channel, as received, for the other slots.
    virtual void RelayDataToOtherSlots(int slot, core::ByteView chunk) = 0;
    // A received clipboard file list.
    virtual void ApplyPeerClipboardFiles(int slot, core::Bytes&& payload) = 0;
    // A received clipboard format for the engine window: the frame type in bits 0-5, bit 15 when
    // the clipboard is to be emptied first.
    virtual void DeliverClipboardData(int slot, std::uint16_t code, core::Bytes&& payload) = 0;
};

}  // namespace Velmar::Http
