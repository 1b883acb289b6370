#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "platform/event.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Velmar::Http {

// Bits of a client engine's link flags, as its channels report them.
inline constexpr std::uint8_t kSessionLinkBit = 2;
inline constexpr std::uint8_t kControlLinkBit = 4;
inline constexpr std::uint8_t kDataLinkBit = 8;
// The extra byte of a data channel's reports.
inline constexpr std::uint8_t kNoChannelByte = 0xFF;

// The client PC's keyboard and mouse filter devices, into which the server's input is written.
// Made by the engine for the control channel, whose link thread makes every call.
class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Opens both devices now (posted on the link executor), retrying while it fails.
    virtual void DispatchOpen() = 0;
    // Releases what the injected input holds down and closes the devices; no reopen after it.
    virtual void DispatchClose() = 0;
    // Whole runs of KEYBOARD_INPUT_DATA / MOUSE_INPUT_DATA records as they came in a frame.
    virtual void InjectKeyboard(core::ByteView records) = 0;
    virtual void InjectMouse(core::ByteView records) = 0;
    virtual void ReleaseModifiers() = 0;
    virtual void ReleaseMouseButtons() = 0;
    // The keyboard's lock-key LEDs: bit 0 Num Lock, bit 1 Caps Lock, bit 2 Scroll Lock; 0 when
    // the keyboard device is closed or does not answer.
    virtual std::uint8_t LockKeyState() = 0;
};

// What the channels of a client PC's link to its server need of the client engine. Calls come
// from the link thread; the engine runs the work on its own threads and none of these may wait
// for the link thread.
class PeerLinkEngine {
public:
    virtual ~PeerLinkEngine() = default;

    // A channel came up or went down: bit kControlLinkBit or kDataLinkBit, with the channel's
    // extra byte (the index byte of the control channel, kNoChannelByte for data).
    virtual void PostPeerLinkState(std::uint8_t bit, bool up, std::uint8_t extra) = 0;
    // The devices of the control channel; `indicator_event` is set by the keyboard driver when
    // its LEDs change.
    virtual std::shared_ptr<InputInjector> CreateInputInjector(asio::any_io_executor executor,
                                                               std::shared_ptr<platform::Event> indicator_event) = 0;

    // The server moved the input to this PC: flag byte (bits 0-1 this PC's position at the
    // server, bit 2 return over that edge allowed, bit 3 a drag continues) and the coordinate
    // along the entry edge. `placed` is called once the cursor is in place.
    virtual void PostFocusIn(std::uint8_t flags, std::uint16_t coordinate, std::function<void()> placed) = 0;
    // The input left this PC (with a drag in progress or not).
    virtual void PostFocusOut(bool drag) = 0;
    // The server confirmed the input's return to it.
    virtual void PostSwitchAck() = 0;
    // The server asked this PC to let go of the buttons it holds; the cursor stays parked.
    virtual void PostReleaseInput() = 0;
    // Forgets the mark of the server's last mouse record (a new focus starts without it).
    virtual void ClearServerMouseMark() = 0;
    // A drag of the server's desktop reached this PC: the 36-byte drag report, then what the
    // desktop program needs of the files. An engine without a cursor of its own drops it.
    virtual void PostFileDrop(core::Bytes&&) {}
    // The server ended the drag it had handed to this PC.
    virtual void PostDragEnd() {}
    // The server's answer on a drag that this PC started: the 36-byte drag report.
    virtual void PostPeerDragReport(core::Bytes&&) {}
    // The server's pointer reached this PC's edge holding a drag: the 36-byte drag report, whose
    // channel byte is already this link's index byte.
    virtual void PostPositionReport(core::Bytes&&) {}

    // Clipboard formats of the server: code = frame type in bits 0-5, bit 15 when the clipboard
    // is emptied first; file lists go their own way.
    virtual void DeliverClipboardData(std::uint16_t code, core::Bytes&& payload) = 0;
    virtual void ApplyPeerClipboardFiles(std::uint32_t index, core::Bytes&& payload) = 0;
    // The server's answer to this PC's clipboard claim: the kind granted, 0 when refused.
    virtual void OnClipboardClaimResult(std::uint8_t granted) = 0;

    // This PC's HTTPS port while the server's share may be mapped as a drive now: operation on,
    // the engine not stopping, the console user known.
    virtual std::optional<std::uint16_t> ShareMappingPort() const { return std::nullopt; }
    // The server's hosts line: true when it was added or changed (the name may still resolve to
    // the old address for a moment).
    virtual bool SetServerHostsEntry(const std::string&, const std::string&) { return false; }
    // The server's share at its HTTPS port, mounted later on the engine's own thread; and its
    // unmount once the control channel is gone.
    virtual void RequestServerDriveMount(std::uint16_t, const core::RadioAddress&) {}
    virtual void UnmountServerDrive() {}

    // A TLS handshake with the server verified against the stored authority named for the
    // peer id (twelve hex digits), whose serial (upper-case hex) it carried.
    virtual void OnPeerCaVerified(const std::string& peer_id, const std::string& serial) = 0;
};

}  // namespace Velmar::Http
