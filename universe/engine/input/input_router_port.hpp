#pragma once

#include "core/filter_driver_buffers.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "platform/desktop.hpp"

#include <cstdint>

namespace Velmar::Kvm {

// What the keyboard and mouse filter ports read from the input router and its engine, and what
// they hand to it. Every call comes on the engine's io context A, the ports' only executor, so an
// implementation needs no lock for it. The router outlives both ports' pending work: it is told
// by OnFilterPortsClosed when both have finished their final stop.
class InputRouterPort {
public:
    virtual ~InputRouterPort() = default;

    // The engine's state.
    // Positions (bit n = DevicePosition n, bits 0-3) whose slot has a HID channel or a peer link up.
    virtual std::uint8_t clientPositions() const = 0;
    // The keyboard hotkey as the keyboard filter takes it.
    virtual core::KbFilterHotkey hotkeyMasks() const = 0;
    virtual bool mouseHotkeyEnabled() const = 0;
    // 1 or 2 for the two Korean 101-key layouts of this PC, else 0.
    virtual std::uint8_t koreanLayoutKind() const = 0;
    // The keyboard layout kind of the current target's slot (4: the Korean 103-key layout).
    virtual std::uint8_t targetKeyboardLayoutKind() const = 0;
    virtual bool targetIsBluetooth() const = 0;
    // Consumer keys of a raw-input HID device are held: no switch may happen under them.
    virtual bool consumerKeysHeld() const = 0;
    // Key records arrive through the keyboard filter (the lock-key synchronisation waits for it).
    virtual void noteFilterKeys() = 0;
    virtual platform::Desktop& desktop() = 0;
    // A notification to the desktop program without payload.
    virtual void sendPipeEvent(std::uint8_t code, std::uint8_t parameter) = 0;
    // Raw mouse input of the engine window: 0 removed, 1 input sink, 2 captured (no legacy input).
    virtual void registerRawMouseInput(int mode) = 0;

    // The router's entries.
    // A key record captured while the input is away; false when it brought the input back.
    virtual bool HandleKeyRecord(const core::KEYBOARD_INPUT_DATA& record) = 0;
    // Code -1: the point is where the cursor comes back to (the hotkeys); false when refused.
    virtual bool SwitchToTarget(std::uint8_t position, int code, platform::Point point) = 0;
    // The front record of the mouse port's queue while the input is away; the router pops it when
    // done. 0 routed, 1 delivery failed, 2 mouse hotkey released, 3 left an absolute target
    // through its return edge (out: the place along the edge).
    virtual int RouteMouseRecord(const core::MOUSE_INPUT_DATA& record, std::uint16_t& out) = 0;
    virtual void ResetPointerState() = 0;
    virtual void ReturnToLocal(int reason, int value, bool finish_now) = 0;
    virtual void SendSwitchAck(int kind) = 0;
    virtual void PostSwitchTarget(std::uint16_t edge_place) = 0;
    virtual void NotePointerActivity() = 0;
    virtual void OnFilterPortsClosed() = 0;
};

}  // namespace Velmar::Kvm
