#pragma once

#include "core/drag_report.hpp"
#include "universe/engine/input/input_router_port.hpp"
#include "universe/engine/input/keyboard_filter_port.hpp"
#include "universe/engine/input/mouse_filter_port.hpp"
#include "universe/engine/input/router_services.hpp"
#include "universe/engine/input/screen_layout.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Velmar::Kvm {

// Where the engine window's raw mouse and keyboard records go; on io context A.
class RawInputReceiver {
public:
    virtual ~RawInputReceiver() = default;
    virtual void HandleRawMouseRecord(const core::MOUSE_INPUT_DATA& record) = 0;
    virtual void RouteRawKeyboard(const core::KEYBOARD_INPUT_DATA& record) = 0;
    // The consumer keys that raw-input HID devices hold, before and after one of their reports.
    virtual void OnConsumerBits(std::uint32_t old_bits, std::uint32_t new_bits) = 0;
};

// The server engine's owner of the decision where input goes: this PC (switch state 0) or one
// client device at a position, over Bluetooth HID reports or as control frames to a client PC. It
// owns the keyboard and mouse filter ports, switches at the screen edges (the 50 ms edge poll),
// by hotkey and on request, gives input back with the focus-out messages, keeps the lock keys of
// both sides in step and carries drags across the edges. Everything runs on io context A; its
// timers hold it weakly, so the owner may drop it once the filter ports have closed.
class InputRouter final : public InputRouterPort,
                          public RawInputReceiver,
                          public std::enable_shared_from_this<InputRouter> {
public:
    // Switch codes besides a coordinate 0..0x7FFF along the entry edge.
    static constexpr int kCodeReturnPoint = -1;    // the given point is the return point
    static constexpr int kCodePointerTarget = -3;  // a mirroring window's device takes the pointer
    // Return reasons.
    static constexpr int kReturnAtEdge = 0, kReturnMouseHotkey = 1, kReturnKeyboardHotkey = 2, kReturnReset = 3,
                         kReturnPointerLeft = 4;

    struct Options {
        asio::any_io_executor executor;
        KeyboardFilterPort::Options keyboard;
        MouseFilterPort::Options mouse;
        std::chrono::milliseconds edge_poll_interval{50};
        std::chrono::milliseconds pointer_activity{500};
        std::chrono::milliseconds power_key_delay{100};
        std::chrono::milliseconds incoming_drag{500};
        std::chrono::milliseconds hand_over{500};
        std::chrono::milliseconds drag_retry{400};
        std::chrono::milliseconds drag{500};
        // Two drags at an edge need this much time between them.
        std::chrono::milliseconds drag_spacing{500};
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    };

    // Loads the monitor layout and starts the keyboard filter port. The RFCOMM sender may be null.
    static std::shared_ptr<InputRouter> create(RouterEngine& engine, HidOutputPort& hid, ControlSender& control,
                                               RfcommSender* rfcomm, Options options);
    ~InputRouter() override;
    InputRouter(const InputRouter&) = delete;
    InputRouter& operator=(const InputRouter&) = delete;

    // The final stop of both filter ports; OnFilterPortsClosed follows once both have closed.
    void Stop();

    // Switching. Each runs on io context A.
    bool SwitchToTarget(std::uint8_t position, int code, platform::Point point) override;
    void ReturnToLocal(int reason, int value, bool finish_now) override;
    void FinishSwitchBack(int reason, int value);
    void HoldCursor();
    void FreeCursor();
    void SendSwitchAck(int reason) override;
    // A client's request to return (also an absolute target's pointer leaving by its return edge).
    void SwitchTargetScreen(std::uint16_t value);
    // The current target is lost: its pointer goes back to the middle of its screen and the
    // input comes home.
    void SwitchManagerReset();
    // The peer or HID write of the mouse queue's front record completed (done) or failed.
    void SwitchManagerResync(bool done);
    void PlaceCursorAtReturn(platform::Point point, bool drag);
    // The primary button goes up on this PC; without a carried drag an Escape first ends what the
    // button was doing here.
    void ReleaseHeldButtons();

    // Keys and consumer keys.
    bool HandleKeyRecord(const core::KEYBOARD_INPUT_DATA& record) override;
    void RouteRawKeyboard(const core::KEYBOARD_INPUT_DATA& record) override;
    // A mouse record seen by raw input (the engine window's, or the user-session helper's): pointer
    // activity, the mouse port's queue, and while the cursor is held the clip and the held buttons.
    void HandleRawMouseRecord(const core::MOUSE_INPUT_DATA& record) override;
    void OnConsumerBits(std::uint32_t old_bits, std::uint32_t new_bits) override;
    // Bit 0 Num Lock, 1 Caps Lock, 2 Scroll Lock: this PC's lock keys are set to these.
    void InjectKeysOnServer(std::uint8_t wanted);
    // A target reported its keyboard LEDs; queued on io context A. Any thread may call.
    void PostLockKeySync(int slot, std::uint8_t lock_keys, bool from_bluetooth_hid);

    // Idle checks: after every link change, after a settings change and at the end of a return.
    void CheckIdle();
    void UpdatePointerWatch();
    void NotePointerActivity() override;

    // The screen layout changed.
    void ReloadMonitorLayout();

    // Edges and drags.
    void StartEdgePoll();
    void StopEdgePoll();
    bool TestCursorEdge();
    void EndDrag(int mode);
    bool SendDragReportToSlot(const core::DragReport& report);
    void SendDragEndToClient();
    void OnClientDragReport(const core::DragReport& report);
    void EndIncomingDrag();
    // A client PC answered this PC's drag with its own report: the drag continues here (flag 0x40)
    // or reached the client's screen (flag 0x80), where input follows it.
    void PlaceCursorAndClip(const core::DragReport& report);
    // The client abandoned the drag: it ends on both sides and input comes back.
    void CancelDrag();
    // The drag-position job pressed the primary button at the drop point of an incoming drag.
    void setDragButtonPressed(bool pressed) { drag_button_pressed_ = pressed; }
    bool dragButtonPressed() const { return drag_button_pressed_; }
    void setIncomingDragState(std::uint8_t state) { incoming_state_ = state; }
    void setDragCarried(bool carried) { drag_carried_ = carried; }

    // State, for the engine and the translator.
    int switchState() const { return switch_state_; }
    std::uint8_t activePosition() const { return active_position_; }
    int currentTargetSlot() const { return current_target_slot_; }
    bool targetIsBluetooth() const override { return target_is_bluetooth_; }
    // A multimedia key of the desktop program picks its own route to a device.
    void setTargetIsBluetooth(bool bluetooth) { target_is_bluetooth_ = bluetooth; }
    bool dragCarried() const { return drag_carried_; }
    bool dragArmed() const { return drag_armed_; }
    // Mouse buttons held while away: bit 0 left, 1 right, 2 middle, 3 X1, 4 X2.
    std::uint8_t heldButtons() const { return held_buttons_; }
    bool pointerWatchWanted() const { return pointer_watch_wanted_; }
    bool edgePollRunning() const { return poll_running_; }
    std::uint8_t incomingDragState() const { return incoming_state_; }
    // The place on this screen where the incoming drag entered, 255 without one.
    std::uint8_t incomingDragEdge() const { return incoming_edge_; }
    const core::DragReport& storedDragReport() const { return stored_report_; }
    platform::Point returnPoint() const { return return_point_; }
    const ScreenModel& screen() const { return screen_; }
    const std::shared_ptr<KeyboardFilterPort>& keyboardPort() const { return keyboard_port_; }
    const std::shared_ptr<MouseFilterPort>& mousePort() const { return mouse_port_; }

    // InputRouterPort: what the filter ports ask.
    std::uint8_t clientPositions() const override;
    core::KbFilterHotkey hotkeyMasks() const override;
    bool mouseHotkeyEnabled() const override;
    std::uint8_t koreanLayoutKind() const override { return engine_.koreanLayoutKind(); }
    std::uint8_t targetKeyboardLayoutKind() const override;
    bool consumerKeysHeld() const override { return engine_.consumerKeysHeld(); }
    void noteFilterKeys() override { keys_from_filter_ = true; }
    // Keys relayed by the desktop program come from the system's hook, not the filter.
    void clearFilterKeys() { keys_from_filter_ = false; }
    platform::Desktop& desktop() override { return engine_.desktop(); }
    void sendPipeEvent(std::uint8_t code, std::uint8_t parameter) override { engine_.sendPipeEvent(code, parameter, {}); }
    void registerRawMouseInput(int mode) override { engine_.registerRawMouseInput(mode); }
    int RouteMouseRecord(const core::MOUSE_INPUT_DATA& record, std::uint16_t& out) override {
        return hid_.RouteMouseRecord(record, out);
    }
    void ResetPointerState() override { hid_.ResetPointer(); }
    void PostSwitchTarget(std::uint16_t value) override;
    void OnFilterPortsClosed() override;

private:
    InputRouter(RouterEngine& engine, HidOutputPort& hid, ControlSender& control, RfcommSender* rfcomm,
                Options options);

    void setSwitchState(int state);
    std::uint8_t primaryButtonBit() const;
    std::uint8_t currentLockKeys() const;
    void clipTo(platform::Point point);
    void releaseClip();
    void cancelPointerWatch();
    void sendFocusOut(int slot, int reason, bool hand_over, bool& release_armed);
    platform::Point entryPoint(std::uint8_t edge, int value) const;

    void onPointerActivityTimer(std::error_code ec);
    void onReleaseTimer(std::error_code ec, int slot);
    void EdgePoll();
    bool BeginDragAtEdge(bool query, std::uint8_t edge, platform::Point point);
    void onDragTimer(std::error_code ec);
    // Where input goes after a drag hand-over: the point the pointer reached at an edge.
    struct EdgePlace {
        std::uint8_t edge;
        std::uint16_t coordinate;
        platform::Point point;
    };
    // Without a place the hand-over takes it from the stored drag report when the timer completes.
    void armHandOver(std::optional<EdgePlace> place);
    void onHandOverTimer(std::error_code ec, const std::optional<EdgePlace>& place);
    void armDragRetry(const core::DragReport& report);
    void onIncomingDragTimer(std::error_code ec, const core::DragReport& copy);

    // Runs the member on io context A once the timer completes, while the router still exists.
    template <class Handler>
    void arm(asio::steady_timer& timer, std::chrono::milliseconds delay, Handler handler);

    RouterEngine& engine_;
    HidOutputPort& hid_;
    ControlSender& control_;
    RfcommSender* rfcomm_;
    Options options_;

    // Shared with both filter ports, which hold references to them.
    int switch_state_ = 0;
    int stop_counter_ = 0;
    std::shared_ptr<KeyboardFilterPort> keyboard_port_;
    std::shared_ptr<MouseFilterPort> mouse_port_;

    asio::steady_timer pointer_activity_timer_;
    asio::steady_timer release_timer_;
    asio::steady_timer incoming_drag_timer_;
    asio::steady_timer hand_over_timer_;
    asio::steady_timer drag_retry_timer_;
    asio::steady_timer edge_poll_timer_;
    asio::steady_timer drag_timer_;

    ScreenModel screen_;
    platform::Point return_point_;
    platform::Point switch_point_;
    int previous_switch_state_ = 0;
    int current_target_index_ = -1;
    int current_target_slot_ = -1;
    int delayed_release_slot_ = -1;
    std::uint8_t active_position_ = 255;
    // The engine window took the keyboard focus when input left.
    bool focus_taken_ = false;
    std::uint8_t saved_lock_keys_ = 0;
    std::uint8_t held_buttons_ = 0;
    // The lock keys each target index last reported.
    std::array<std::uint8_t, 4> target_lock_keys_{};
    bool target_is_bluetooth_ = false;
    bool keys_from_filter_ = false;
    bool pointer_watch_wanted_ = false;
    bool pointer_watch_armed_ = false;
    bool release_armed_ = false;
    bool button_released_ = true;
    bool drag_button_pressed_ = false;
    bool drag_carried_ = false;
    // The place along the edge kept for the return after a carried drag's button release.
    std::uint16_t switch_value_ = 0;

    bool poll_running_ = false;
    bool poll_stop_requested_ = false;

    // The outgoing drag.
    bool drag_armed_ = false;
    bool drag_end_sent_ = false;
    int drag_slot_ = -1;
    std::chrono::steady_clock::time_point last_drag_action_{};
    core::DragReport stored_report_;
    // The incoming drag: 0 none, 1 arrived, 2 held by the desktop program, 3 ending, 4 hand-over.
    std::uint8_t incoming_state_ = 0;
    std::uint8_t incoming_edge_ = 255;
    int incoming_slot_ = -1;
};

template <class Handler>
void InputRouter::arm(asio::steady_timer& timer, std::chrono::milliseconds delay, Handler handler) {
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this(), handler = std::move(handler)](std::error_code ec) mutable {
        if (auto self = weak.lock()) handler(*self, ec);
    });
}

}  // namespace Velmar::Kvm
