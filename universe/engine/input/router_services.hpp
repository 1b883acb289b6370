#pragma once

#include "core/bytes.hpp"
#include "core/filter_driver_buffers.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "platform/desktop.hpp"
#include "platform/event.hpp"
#include "platform/os.hpp"
#include "universe/host/config_files.hpp"

#include <cstdint>
#include <memory>

namespace Velmar::Kvm {

// What the input router reads from and asks of the server engine. Every call comes on io
// context A.
class RouterEngine {
public:
    virtual ~RouterEngine() = default;

    virtual const Velmar::Host::ServerConfig& config() const = 0;
    // Positions (bit n = DevicePosition n) whose slot has its HID channel, or its control channel, up.
    virtual std::uint8_t hidLinkedPositions() const = 0;
    virtual std::uint8_t controlLinkedPositions() const = 0;
    virtual bool controlChannelUp(int slot) const = 0;
    virtual std::uint8_t edgePollMask() const = 0;
    virtual std::uint8_t dragEdgeMask() const = 0;
    virtual bool hasConsoleUserToken() const = 0;
    virtual bool stopping() const = 0;
    // A raw-input HID device holds a consumer key.
    virtual bool consumerKeysHeld() const = 0;
    // 1 or 2 for the two Korean 101-key layouts of this PC, else 0.
    virtual std::uint8_t koreanLayoutKind() const = 0;
    // WindowReadyEvent of the host: no switch starts while it is signalled.
    virtual std::shared_ptr<platform::Event> windowReadyEvent() const = 0;
    virtual platform::Desktop& desktop() = 0;

    // A notification to the desktop program; false when it could not be sent.
    virtual bool sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) = 0;
    // Raw mouse input of the engine window: 0 removed, 1 input sink, 2 captured.
    virtual void registerRawMouseInput(int mode) = 0;
    // While input is away the engine window's thread serves raw input before anything else.
    virtual void setWindowThreadPriority(platform::os::ThreadPriority priority) = 0;
    // The engine window takes the raw keyboard (input sink, no legacy messages, no hotkeys)
    // while input is away; false removes it.
    virtual void registerRawKeyboardSink(bool sink) = 0;
    // The system's HID service, stopped while input is away and started again when it is back;
    // posted, results ignored.
    virtual void setHidService(bool start) = 0;
    // Tells the engine window that input left (it takes the keyboard focus, which it keeps only on
    // the default desktop) or came back; false without an engine window.
    virtual bool postInputFocus(bool input_left, bool default_desktop) = 0;

    // Input injected on this PC with the system's tags.
    virtual void injectEscapeKey() = 0;
    virtual void injectPrimaryButton(bool press) = 0;
    virtual void injectSecondaryClick() = 0;
    // Bit 0 left, 1 right, 2 middle, 3 X1, 4 X2.
    virtual std::uint8_t mouseButtonState() const = 0;
    virtual bool buttonsSwapped() const = 0;

    // Tells the user-session helper which position now has the input (255: this PC).
    virtual void SendHelperTarget(std::uint8_t position) = 0;

    // Both filter ports have finished their final stop: the engine's stop chain goes on.
    virtual void onInputPortsClosed() = 0;
};

// The Bluetooth side of the router: the HID translator and the four HID report channels it
// writes. Calls come on io context A.
class HidOutputPort {
public:
    virtual ~HidOutputPort() = default;

    // Tells the target at the position that input arrives (a focus frame for a client PC, the
    // pointer set-up of a HID channel); false refuses the switch. The code is the router's switch
    // code: 0..0x7FFF along the entry edge, -1 return point, -3 pointer target.
    virtual bool SelectTarget(std::uint8_t position, int slot, int target_index, int code) = 0;
    virtual void ResetPointer() = 0;
    // 0 routed, 1 the return key (input comes back), 2 the keyboard hotkey (acknowledged return).
    virtual int RouteKeyRecord(const core::KEYBOARD_INPUT_DATA& record) = 0;
    // As InputRouterPort::RouteMouseRecord.
    virtual int RouteMouseRecord(const core::MOUSE_INPUT_DATA& record, std::uint16_t& out) = 0;
    // TargetMouseMode of the current target: 0 relative, 1 absolute, 2 pen, 3 touch.
    virtual std::uint8_t mouseMode() const = 0;
    // Puts the current target channel's pointer at this point of the target's screen.
    virtual void CentrePointer(std::uint16_t x, std::uint16_t y) = 0;
    virtual void SendDragEnd() = 0;
    virtual void SendPowerKey(int slot) = 0;
    virtual void SendConsumerMask(std::uint32_t mask) = 0;
    // A consumer bit's captured key to a client PC.
    virtual void SendSpecialKeyToSlot(int bit, bool pressed) = 0;
    virtual void SendMultimediaKey(std::uint16_t code, bool pressed) = 0;

    // The HID report channel of a target index.
    virtual void NotifyActive(int target_index) = 0;
    virtual void NotifyIdle(int target_index) = 0;
    // False when the report was not queued.
    virtual bool SendHidReport(int target_index, core::ByteView report) = 0;
};

// Control frames to the client PC of a device slot; false when the slot has no live control
// channel (nothing is kept for later). The network side also hears of every switch over it.
class ControlSender {
public:
    virtual ~ControlSender() = default;
    virtual bool SendControlToSlot(int slot, core::ByteView frame) = 0;
    // A mouse record's frame: the router hears through SwitchManagerResync once it left or could
    // not leave, and hands over the mouse queue's next record only then.
    virtual bool SendUrgentToSlot(int slot, core::ByteView frame) = 0;
    // Input went to a network target (away) or came back from one.
    virtual void TellNetworkMonitor(bool away) = 0;
};

// Frames to the RFCOMM session of a device slot; false when the session's socket is not open.
class RfcommSender {
public:
    virtual ~RfcommSender() = default;
    virtual bool SendRfcommMessage(int slot, core::ByteView frame) = 0;
};

}  // namespace Velmar::Kvm
