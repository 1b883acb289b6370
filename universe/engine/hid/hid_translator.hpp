#pragma once

#include "core/bytes.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "universe/host/config_files.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace Velmar::Kvm {

// How a Bluetooth target takes the pointer (the slot's mouse mode).
enum class TargetMouseMode : std::uint8_t { relative = 0, absolute = 1, pen = 2, touch = 3 };

// What one HID report channel's host has been told: its pointer, and the buttons, modifiers,
// keys and consumer keys it holds. The pointer is kept in target pixels (x, y) and scaled to
// 0..0x8000 (scaled_x, scaled_y) as the absolute and pen reports carry it.
struct HidChannelInputState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t scaled_x = 0x4000;
    std::int32_t scaled_y = 0x4000;
    std::uint32_t consumer_mask = 0;  // bit n: the n-th consumer usage of report 3
    std::uint8_t buttons = 0;         // bit 0 primary, 1 secondary, 2 middle, 3 button 4, 4 button 5
    std::uint8_t modifiers = 0;       // as in report 1
    std::array<std::uint8_t, 6> keys{};
    std::uint8_t key_bits = 0;        // bit k: key position k is in use
    std::uint8_t host_leds = 0;       // the host's LED output report (Num, Caps, Scroll Lock)

    bool operator==(const HidChannelInputState&) const = default;
};

// The options of a device slot that the translator copies or reads.
struct HidTargetSlot {
    std::uint16_t width = 0;   // as stored; below 10 counts as 1024
    std::uint16_t height = 0;
    TargetMouseMode mouse_mode = TargetMouseMode::relative;
    std::uint8_t device_type = 0;
    bool return_at_edge = true;
    std::uint8_t pointer_speed = 6;
    bool clipboard = false;
    bool swap_ctrl_windows = false;
    std::uint8_t sharing_policy = 0;
    std::uint8_t position = 255;  // the slot's DevicePosition
};

// The translator's view of a slot's decoded record.
HidTargetSlot hidTargetSlotOf(const Velmar::Host::DeviceSlotState& state);

// A pointer event of a screen-mirroring window: buttons (bits 0-4) and wheel kind (0x0400
// vertical, 0x0800 horizontal), the wheel delta, the point in 0..0x7FFF, and whether a button is
// held while it moves.
struct HidPointerEvent {
    std::uint16_t buttons_and_wheel = 0;
    std::int16_t wheel_delta = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool held_move = false;
};

// Device types from 0x80 up are PCs and client devices: they take focus records, not HID reports.
inline constexpr std::uint8_t kDeviceTypeClientSide = 0x80;
// The highest slot a peer device or PC can take.
inline constexpr int kMaxPeerSlot = 5;

// The server engine and its input router as the translator sees them. Every call comes on io
// context A, where the translator runs, so an implementation needs no lock for it. The "queue"
// calls post their job to that context and never run it inside the call: the translator is then
// still inside a call of the router or the mouse filter port.
class HidTranslatorPort {
public:
    virtual ~HidTranslatorPort() = default;

    // Engine state.
    virtual HidTargetSlot slotOptions(int slot) const = 0;
    // The current target is a Bluetooth device (else a client PC over the peer link).
    virtual bool targetIsBluetooth() const = 0;
    virtual std::uint8_t currentPosition() const = 0;
    // The primary button went down here and is still held while input moved to the target.
    virtual bool dragCarried() const = 0;
    // The cross-screen drag is under way with that slot.
    virtual bool crossDragHeldFor(int slot) const = 0;
    virtual bool buttonsSwapped() const = 0;
    // Consumer keys of a local raw-input HID device are held.
    virtual bool consumerKeysHeld() const = 0;
    // A precision touchpad is present and its scrolling is inverted.
    virtual bool naturalScrolling() const = 0;
    // Positions whose edge may be crossed back (bit n = position n).
    virtual std::uint8_t enabledEdges() const = 0;
    virtual bool mouseHotkeyEnabled() const = 0;
    // Modifier-byte masks of the keyboard hotkeys: the switch hotkey and the mirroring window's.
    virtual std::uint8_t switchHotkeyMask() const = 0;
    virtual std::uint8_t windowHotkeyMask() const = 0;
    // The router's state (2: the cursor is released to a mirroring window) and the one before.
    virtual int routerState() const = 0;
    virtual int previousRouterState() const = 0;
    // Milliseconds of a monotonic clock.
    virtual std::uint64_t tickCount() const = 0;

    // Bluetooth output: false when the channel refused (not connected).
    virtual bool sendHidReport(int channel, core::ByteView report) = 0;
    // Session frames of the RFCOMM server; false when nothing was written.
    virtual bool sendFocusIn(int slot, std::uint16_t coordinate, bool drag_held) = 0;
    virtual bool sendFocusOut(int slot, bool release, bool drag_held) = 0;
    virtual bool sendPointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons,
                                     std::uint8_t modifiers) = 0;
    // Job: the session's pointer-position frame, then the report-done notice.
    virtual void queuePointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons,
                                      std::uint8_t modifiers) = 0;

    // Network output: a whole control frame to the slot; false when it was not written.
    virtual bool sendToSlot(int slot, core::ByteView frame) = 0;
    // The urgent path of mouse records: the slot's first open control channel, and the router
    // hears once the frame left or could not (ControlSender::SendUrgentToSlot).
    virtual bool sendUrgentToSlot(int slot, core::ByteView frame) = 0;
    // The pending clipboard for a client PC that takes the focus: nothing when none is pending
    // for the slot, else whether its frame was written (the pending bit is cleared either way).
    virtual std::optional<bool> sendPendingClipboard(int slot) = 0;
    // The drag end to the engine's current peer, which then counts as sent.
    virtual void sendDragEnd() = 0;
    // A carried drag reached the target's return edge at this coordinate: it ends there.
    virtual void endCarriedDrag(std::uint16_t coordinate) = 0;

    // The router.
    // Job: the mouse filter port may hand over its next record (a record produced no report).
    virtual void queueReportDone() = 0;
    // Job: the local cursor is released to a mirroring window again.
    virtual void queueFreeCursor() = 0;
    // The local cursor is held; captured input drives the target.
    virtual void holdCursor() = 0;
    // Releases the buttons held on this PC for a carried drag and clears the drag-carried flag.
    virtual void releaseHeldButtons() = 0;
    virtual void sendPipeEvent(std::uint8_t code, std::uint8_t parameter) = 0;
    // The engine window repeats a volume key while it is held (media key code, held).
    virtual void postVolumeRepeat(std::uint16_t media_code, bool held) = 0;
};

// Turns captured keyboard and mouse input into what the current target understands: HID reports
// on its report channel for a Bluetooth device, the records themselves in control frames for a
// client PC. It keeps, per HID report channel, what the host has been told, decides when the
// pointer of an absolute or pen target leaves at the edge facing this PC, and runs the keyboard
// hotkeys of Bluetooth targets. One instance for the router's life, on io context A only.
class HidTranslator {
public:
    static constexpr int kChannelCount = 4;
    // Results of RouteMouseRecord and RouteKeyRecord.
    static constexpr int kHandled = 0, kTargetFailed = 1, kHotkey = 2, kLeftAtEdge = 3;
    // Coordinates of SelectTarget besides an entry position.
    static constexpr std::uint16_t kNoEntryPosition = 0xFFFF, kKeyboardHotkeyEntry = 0xFFFD;
    // UnitId marks of mouse records.
    static constexpr std::uint16_t kRawInputRecord = 0x4000, kDragHandOverRecord = 0x2000, kInputHeld = 0x8000;

    explicit HidTranslator(HidTranslatorPort& port);
    HidTranslator(const HidTranslator&) = delete;
    HidTranslator& operator=(const HidTranslator&) = delete;

    // 1 done, 0 a report or frame was refused. Prepare-only just makes the slot the addressee.
    std::uint8_t SelectTarget(bool prepare_only, std::uint8_t position, int slot, int channel, std::uint16_t coordinate);
    int RouteMouseRecord(core::MOUSE_INPUT_DATA& record, std::uint16_t& out);
    std::uint8_t SendPointerEventAsPen(const HidPointerEvent& event);
    std::uint8_t SendPointerEventAsMouse(const HidPointerEvent& event);
    void ResetPointer(int channel, int slot);
    void SendDragEnd();
    bool IsTargetInputIdle() const;

    // Keys.
    int RouteKeyRecord(core::KEYBOARD_INPUT_DATA& record);
    void SendMultimediaKey(std::uint16_t media_code, bool pressed);
    // 0 queued, 1 refused.
    int SendConsumerMask(std::uint32_t mask);
    int SendPowerKey();
    int SendKeyRecordToSlot(const core::KEYBOARD_INPUT_DATA& record);
    // Media keys to a client PC: one of the masks 0x02-0x80 or 0x200000 (power).
    int SendSpecialKeyToSlot(std::uint32_t mask, bool pressed);

    // The host's LED byte of a channel, from the lock-key synchronisation.
    void setHostLeds(int channel, std::uint8_t leds);
    const HidChannelInputState& channelState(int channel) const { return channels_.at(static_cast<std::size_t>(channel)); }
    // The host of the channel was told that no button is held.
    void clearButtons(int channel) { channels_.at(static_cast<std::size_t>(channel)).buttons = 0; }
    TargetMouseMode mouseMode() const { return mouse_mode_; }
    int targetSlot() const { return target_slot_; }
    int targetChannel() const { return target_channel_; }
    bool touchRelative() const { return touch_relative_; }

private:
    HidChannelInputState* target();
    const HidChannelInputState* target() const;
    bool send(core::ByteView report);
    bool primaryOnly(std::uint8_t buttons) const;
    bool keysHeld(const HidChannelInputState& state) const;
    // 0 nothing, 1 mouse hotkey released, 2 mouse hotkey pressed.
    int TrackButtons(const core::MOUSE_INPUT_DATA& record);
    // False: the record is swallowed until a whole notch has gathered.
    bool AccumulateWheel(core::MOUSE_INPUT_DATA& record);
    std::uint8_t MovePointer(const core::MOUSE_INPUT_DATA& record);
    int RouteAbsolute(const core::MOUSE_INPUT_DATA& record, bool buttons_changed, std::uint16_t& out);
    int RoutePen(const core::MOUSE_INPUT_DATA& record, std::uint16_t& out);
    int RouteToPeer(core::MOUSE_INPUT_DATA& record);
    struct EdgeTest {
        bool may_switch = false;
        bool drag_out = false;
    };
    EdgeTest TestReturnEdge(std::uint16_t along_edge);
    void SendDragReport(std::uint16_t along_edge);
    std::uint16_t alongEdge(const HidChannelInputState& state) const;
    std::int32_t screenWidth() const;
    std::int32_t screenHeight() const;

    int UpdateKeyReport(const core::KEYBOARD_INPUT_DATA& record, bool send_report);
    int StepSwitchHotkey();
    void StepWindowHotkey();

    HidTranslatorPort& port_;
    std::uint64_t vertical_wheel_time_ = 0;
    std::uint64_t horizontal_wheel_time_ = 0;
    std::uint64_t drag_report_time_ = 0;
    std::array<HidChannelInputState, kChannelCount> channels_{};
    int pause_state_ = 0;
    int target_slot_ = -1;
    int target_channel_ = -1;
    int switch_hotkey_state_ = 0;
    int window_hotkey_state_ = 0;
    std::int16_t vertical_wheel_sum_ = 0;
    std::int16_t horizontal_wheel_sum_ = 0;
    TargetMouseMode mouse_mode_ = TargetMouseMode::relative;
    HidTargetSlot slot_;
    bool touch_relative_ = false;
    bool drag_end_sent_ = false;
};

}  // namespace Velmar::Kvm
