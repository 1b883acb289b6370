#include "universe/engine/input/input_router.hpp"

#include "core/bytes.hpp"
#include "core/control_frame.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "core/session_frame.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace Velmar::Kvm {

namespace {

using core::KEYBOARD_INPUT_DATA;
using core::MOUSE_INPUT_DATA;

// Keyboard reports of report id 1 on a HID channel: Right Shift down (a key a sleeping tablet
// wakes on without typing), the power key, and all keys up.
constexpr std::uint8_t kRightShiftReport[] = {0xA1, 0x01, 0x20, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kPowerKeyReport[] = {0xA1, 0x01, 0x00, 0x00, 0xFF, 0, 0, 0, 0, 0};
constexpr std::uint8_t kKeysUpReport[] = {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};

// The lock keys in the order they are corrected: bit, make code, virtual key.
struct LockKey {
    std::uint8_t bit;
    std::uint16_t make_code;
    std::uint8_t vk;
};
constexpr LockKey kLockKeys[] = {
    {0x01, 69, platform::VK_NUMLOCK}, {0x02, 58, platform::VK_CAPITAL}, {0x04, 70, platform::VK_SCROLL}};

// Synthetic records of the mouse queue: a carried drag's press at the switch, and the release a
// client's return request queues.
constexpr std::uint16_t kSwitchPressUnit = 0x1000, kReturnReleaseUnit = 0x2000;

// Consumer bits 6 and 7 are the volume keys, sent as multimedia key codes 115 and 114.
constexpr int kVolumeUpBit = 6, kVolumeDownBit = 7, kNotForwardedBit = 13, kLastConsumerBit = 18;
constexpr std::uint16_t kVolumeUpCode = 115, kVolumeDownCode = 114;

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::shared_ptr<InputRouter> InputRouter::create(RouterEngine& engine, HidOutputPort& hid, ControlSender& control,
                                                 RfcommSender* rfcomm, Options options) {
    std::shared_ptr<InputRouter> router(new InputRouter(engine, hid, control, rfcomm, std::move(options)));
    router->keyboard_port_->Start();
    return router;
}

InputRouter::InputRouter(RouterEngine& engine, HidOutputPort& hid, ControlSender& control, RfcommSender* rfcomm,
                         Options options)
    : engine_(engine),
      hid_(hid),
      control_(control),
      rfcomm_(rfcomm),
      options_(std::move(options)),
      pointer_activity_timer_(options_.executor),
      release_timer_(options_.executor),
      incoming_drag_timer_(options_.executor),
      hand_over_timer_(options_.executor),
      drag_retry_timer_(options_.executor),
      edge_poll_timer_(options_.executor),
      drag_timer_(options_.executor) {
    options_.keyboard.executor = options_.executor;
    options_.mouse.executor = options_.executor;
    if (!options_.keyboard.window_ready) options_.keyboard.window_ready = engine_.windowReadyEvent();
    if (!options_.mouse.window_ready) options_.mouse.window_ready = engine_.windowReadyEvent();
    keyboard_port_ = KeyboardFilterPort::create(*this, switch_state_, stop_counter_, options_.keyboard);
    mouse_port_ = MouseFilterPort::create(*this, switch_state_, stop_counter_, options_.mouse);
    keyboard_port_->setMousePort(mouse_port_);
    screen_ = LoadMonitorLayout(engine_.desktop());
}

InputRouter::~InputRouter() {
    for (auto* timer : {&pointer_activity_timer_, &release_timer_, &incoming_drag_timer_, &hand_over_timer_,
                        &drag_retry_timer_, &edge_poll_timer_, &drag_timer_})
        timer->cancel();
}

void InputRouter::Stop() {
    keyboard_port_->Stop(true);
    mouse_port_->Stop(true);
}

void InputRouter::OnFilterPortsClosed() {
    pointer_watch_wanted_ = false;
    cancelPointerWatch();
    // The engine's run ends only once its io context has no wait left: a drag's waits, as long as
    // the drag-wait setting makes them, end with the input ports instead of holding up the stop,
    // and a drag armed at an edge ends as its timer would end it.
    if (drag_armed_) onDragTimer({});
    drag_timer_.cancel();
    incoming_drag_timer_.cancel();
    engine_.onInputPortsClosed();
}

void InputRouter::ReloadMonitorLayout() { screen_ = LoadMonitorLayout(engine_.desktop()); }

std::uint8_t InputRouter::clientPositions() const {
    return static_cast<std::uint8_t>(engine_.hidLinkedPositions() | engine_.controlLinkedPositions());
}

core::KbFilterHotkey InputRouter::hotkeyMasks() const {
    const auto& masks = engine_.config().masks;
    return core::KbFilterHotkey{masks.modifier_mask, masks.code};
}

bool InputRouter::mouseHotkeyEnabled() const { return engine_.config().hotkeys.mouse_hotkey != 0; }

std::uint8_t InputRouter::targetKeyboardLayoutKind() const {
    if (current_target_slot_ < 0 || current_target_slot_ >= core::kDeviceSlotCount) return 0;
    return engine_.config().slots[static_cast<std::size_t>(current_target_slot_)].keyboard_layout;
}

void InputRouter::setSwitchState(int state) {
    previous_switch_state_ = switch_state_;
    switch_state_ = state;
}

std::uint8_t InputRouter::primaryButtonBit() const { return engine_.buttonsSwapped() ? 0x02 : 0x01; }

void InputRouter::clipTo(platform::Point point) {
    auto& desktop = engine_.desktop();
    desktop.clip(platform::Rect{point.x, point.y, point.x + 1, point.y + 1});
    desktop.setCursor(point);
}

void InputRouter::releaseClip() { engine_.desktop().clip(std::nullopt); }

void InputRouter::cancelPointerWatch() {
    if (pointer_watch_armed_) pointer_activity_timer_.cancel();
}

bool InputRouter::SwitchToTarget(std::uint8_t position, int code, platform::Point point) {
    if (switch_state_ != 0 || position >= core::kPositionCount) return false;
    const auto& config = engine_.config();
    const int slot = config.position_slot[position];
    const int index = config.position_channel[position];
    if (slot < 0 || slot >= core::kDeviceSlotCount || index < 0) return false;
    const auto& state = config.slots[static_cast<std::size_t>(slot)];

    const std::uint8_t bit = static_cast<std::uint8_t>(1u << position);
    const bool hid = (engine_.hidLinkedPositions() & bit) != 0;
    const bool control = (engine_.controlLinkedPositions() & bit) != 0;
    bool bluetooth = false;
    if (code == kCodePointerTarget) {
        if (!hid) return false;
        bluetooth = true;
    } else if (hid && control) {
        bluetooth = !state.prefer_network;
    } else if (hid || control) {
        bluetooth = hid;
    } else {
        return false;
    }
    target_is_bluetooth_ = bluetooth;
    if (!hid_.SelectTarget(position, slot, index, code)) return false;

    if (slot == delayed_release_slot_ && release_armed_) {
        release_armed_ = false;
        release_timer_.cancel();
    }
    pointer_watch_wanted_ = false;
    cancelPointerWatch();
    current_target_index_ = index;
    keyboard_port_->HideOverlay();

    const std::uint8_t parameter = static_cast<std::uint8_t>(position | (code == kCodePointerTarget ? 0x80 : 0));
    engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, parameter, {});
    engine_.SendHelperTarget(position);
    active_position_ = position;
    current_target_slot_ = slot;

    if (bluetooth) {
        hid_.NotifyActive(index);
        // A device of the 0x80 kinds wakes on its own; others get a Right Shift tap.
        if (code != kCodePointerTarget && !(state.device_type & 0x80)) {
            if (hid_.SendHidReport(index, kRightShiftReport)) hid_.SendHidReport(index, kKeysUpReport);
        }
    }

    saved_lock_keys_ = currentLockKeys();
    keys_from_filter_ = false;
    InjectKeysOnServer(target_lock_keys_[static_cast<std::size_t>(index) % target_lock_keys_.size()]);

    setSwitchState(code == kCodePointerTarget ? 2 : 1);
    held_buttons_ = 0;
    if (code == kCodePointerTarget) {
        keyboard_port_->StartCapture();
    } else {
        if (code == kCodeReturnPoint) {
            return_point_ = point;
        } else if (auto monitor = engine_.desktop().monitorFromPoint(point, platform::Desktop::Fallback::nearest)) {
            const auto& r = monitor->rect;
            return_point_ = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        } else {
            return_point_ = point;
        }
        switch_point_ = point;
        if (drag_carried_) releaseClip();
        else clipTo(point);
        keyboard_port_->StartCapture();
        mouse_port_->Recompute(MouseFilterPort::kInputAway);
    }
    if (!bluetooth) control_.TellNetworkMonitor(true);

    if (drag_carried_) {
        MOUSE_INPUT_DATA press;
        press.unit_id = kSwitchPressUnit;
        press.button_flags = engine_.buttonsSwapped() ? MOUSE_INPUT_DATA::MOUSE_RIGHT_BUTTON_DOWN
                                                      : MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN;
        mouse_port_->PushMouseRecord(press);
        mouse_port_->ProcessRecords();
        button_released_ = false;
    }
    engine_.setWindowThreadPriority(platform::os::ThreadPriority::timeCritical);
    engine_.registerRawKeyboardSink(true);
    engine_.setHidService(false);
    // On a PC with a pen or touch screen the engine window takes the keyboard focus, so keys
    // typed for the client do not also reach the window the user was working in.
    focus_taken_ = engine_.desktop().hasDigitizer() &&
                   engine_.postInputFocus(true, iequals(engine_.desktop().inputDesktopName(), "Default"));
    core::log::info("router", "input to position {} ({})", position, bluetooth ? "Bluetooth" : "network");
    return true;
}

// The filter reports the LEDs only while its port is open; otherwise the keys' own toggle state
// stands for them, so a return never turns this PC's lock keys off for want of a reading.
std::uint8_t InputRouter::currentLockKeys() const {
    if (keyboard_port_->state() == PORT_OPEN) return keyboard_port_->GetLockKeyState();
    std::uint8_t state = 0;
    for (const auto& key : kLockKeys)
        if (engine_.desktop().toggled(key.vk)) state |= key.bit;
    return state;
}

void InputRouter::ReturnToLocal(int reason, int value, bool finish_now) {
    if (focus_taken_) {
        engine_.postInputFocus(false, false);
        focus_taken_ = false;
    }
    engine_.setHidService(true);
    engine_.registerRawKeyboardSink(false);
    engine_.SendHelperTarget(255);
    engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, 255, {});
    engine_.setWindowThreadPriority(platform::os::ThreadPriority::normal);
    if (!target_is_bluetooth_) control_.TellNetworkMonitor(false);
    if (finish_now) {
        FinishSwitchBack(reason, value);
        return;
    }
    asio::post(options_.executor, [weak = weak_from_this(), reason, value] {
        if (auto self = weak.lock()) self->FinishSwitchBack(reason, value);
    });
}

platform::Point InputRouter::entryPoint(std::uint8_t edge, int value) const {
    const auto v = static_cast<std::uint16_t>(value);
    const auto& s = screen_;
    switch (static_cast<ScreenEdge>(edge)) {
        case ScreenEdge::left: return {s.left + 1, FromEdgeCoordinate(v, s.left_strip_start, s.left_strip_length)};
        case ScreenEdge::right: return {s.right - 1, FromEdgeCoordinate(v, s.right_strip_start, s.right_strip_length)};
        case ScreenEdge::top: return {FromEdgeCoordinate(v, s.top_strip_start, s.top_strip_length), s.top + 1};
        case ScreenEdge::bottom:
            return {FromEdgeCoordinate(v, s.bottom_strip_start, s.bottom_strip_length), s.bottom - 1};
    }
    return return_point_;
}

void InputRouter::FinishSwitchBack(int reason, int value) {
    if (switch_state_ == 0) return;
    const auto& config = engine_.config();
    const bool slot_known = current_target_slot_ >= 0 && current_target_slot_ < core::kDeviceSlotCount;
    if (reason == kReturnAtEdge && hid_.mouseMode() != 0 && slot_known) {
        const auto& state = config.slots[static_cast<std::size_t>(current_target_slot_)];
        hid_.CentrePointer(static_cast<std::uint16_t>(state.width / 2), static_cast<std::uint16_t>(state.height / 2));
    }
    const int slot = current_target_slot_;
    current_target_slot_ = -1;
    const std::uint8_t edge = active_position_;
    active_position_ = 255;
    InjectKeysOnServer(saved_lock_keys_);
    setSwitchState(0);

    bool hand_over = false;
    if (incoming_state_ == 2 && incoming_edge_ == edge) {
        stored_report_.flags |= core::DragReport::kHandOver;
        if (SendDragReportToSlot(stored_report_)) {
            incoming_drag_timer_.cancel();
            hand_over = true;
        } else {
            // The client cannot take the drag back: it ends here, and the return goes on as a
            // plain one so the keyboard is not left captured.
            stored_report_.flags = 0;
            SendDragReportToSlot(stored_report_);
            EndIncomingDrag();
        }
    } else {
        if (incoming_state_ != 2) engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_RESET, 0, {});
        releaseClip();
    }

    bool release_armed = false;
    if (reason != kReturnReset) {
        sendFocusOut(slot, reason, hand_over, release_armed);
        if (previous_switch_state_ == 1 && reason == kReturnAtEdge && !hand_over && edge < core::kPositionCount)
            return_point_ = entryPoint(edge, value);
    }
    if (drag_carried_) {
        hid_.SendDragEnd();
        drag_carried_ = false;
    }
    delayed_release_slot_ = release_armed ? slot : -1;
    if (previous_switch_state_ == 1) PlaceCursorAtReturn(return_point_, hand_over);
    keyboard_port_->StopCapture();
    if (previous_switch_state_ == 1) {
        button_released_ = true;
        mouse_port_->Recompute(MouseFilterPort::kInputBack);
    }
    UpdatePointerWatch();
    core::log::info("router", "input back on this PC (reason {})", reason);
}

void InputRouter::sendFocusOut(int slot, int reason, bool hand_over, bool& release_armed) {
    const auto& config = engine_.config();
    const bool slot_known = slot >= 0 && slot < core::kDeviceSlotCount;
    if (target_is_bluetooth_) {
        const std::uint8_t device_type = slot_known ? config.slots[static_cast<std::size_t>(slot)].device_type : 0;
        if (device_type & 0x80) {
            if (rfcomm_ && slot_known && config.slots[static_cast<std::size_t>(slot)].position.load() != 255) {
                const std::uint8_t drag = hand_over ? 1 : 0;
                rfcomm_->SendRfcommMessage(slot, *core::encodeSessionFrame(core::SessionDirection::ToClient,
                                                                           core::BT_MSG_FOCUS_OUT_WITH_CLIPBOARD,
                                                                           core::ByteView(&drag, 1)));
            }
        } else if (previous_switch_state_ == 1 && current_target_index_ >= 0) {
            const std::uint8_t auto_lock = config.hotkeys.auto_lock;
            if (((auto_lock & 0x01) && reason == kReturnKeyboardHotkey) ||
                ((auto_lock & 0x02) && reason == kReturnMouseHotkey)) {
                release_armed = true;
                release_armed_ = true;
                arm(release_timer_, options_.power_key_delay,
                    [slot](InputRouter& self, std::error_code ec) { self.onReleaseTimer(ec, slot); });
            } else if (hid_.SendHidReport(current_target_index_, kPowerKeyReport)) {
                hid_.SendHidReport(current_target_index_, kKeysUpReport);
            }
        }
        if (!hand_over) {
            if (current_target_index_ >= 0) hid_.NotifyIdle(current_target_index_);
            current_target_index_ = -1;
        }
    } else if (slot_known) {
        const std::uint8_t payload = hand_over ? 1 : 0;
        control_.SendControlToSlot(slot, core::encodeControlFrame(core::CTRL_MSG_FOCUS_OUT, core::ByteView(&payload, 1)));
    }
}

void InputRouter::onReleaseTimer(std::error_code ec, int slot) {
    if (ec || !release_armed_) {
        release_armed_ = false;
        delayed_release_slot_ = -1;
        return;
    }
    release_armed_ = false;
    delayed_release_slot_ = -1;
    if (switch_state_ == 0) hid_.SendPowerKey(slot);
}

void InputRouter::PlaceCursorAtReturn(platform::Point point, bool drag) {
    if (!drag) engine_.desktop().setCursor(point);
    std::uint8_t payload[8];
    core::storeLe32(payload, static_cast<std::uint32_t>(point.x));
    core::storeLe32(payload + 4, static_cast<std::uint32_t>(point.y));
    engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_CAPTURE_STATE, 1, payload);
}

void InputRouter::ReleaseHeldButtons() {
    if (!drag_carried_) engine_.injectEscapeKey();
    engine_.injectPrimaryButton(false);
    drag_carried_ = false;
}

void InputRouter::HoldCursor() {
    setSwitchState(1);
    const platform::Point point = engine_.desktop().cursor();
    return_point_ = switch_point_ = point;
    clipTo(point);
    mouse_port_->Recompute(MouseFilterPort::kInputAway);
}

void InputRouter::FreeCursor() {
    setSwitchState(2);
    releaseClip();
    PlaceCursorAtReturn(return_point_, false);
    mouse_port_->Recompute(MouseFilterPort::kInputBack);
}

void InputRouter::SendSwitchAck(int reason) {
    const int slot = current_target_slot_;
    const bool slot_known = slot >= 0 && slot < core::kDeviceSlotCount;
    if (!target_is_bluetooth_) {
        if (slot_known) control_.SendControlToSlot(slot, core::encodeControlFrame(core::CTRL_MSG_SWITCH_ACK));
    } else if (slot_known && rfcomm_) {
        const auto& state = engine_.config().slots[static_cast<std::size_t>(slot)];
        if (state.mouse_mode == 0 && state.position.load() != 255) {
            rfcomm_->SendRfcommMessage(
                slot, *core::encodeSessionFrame(core::SessionDirection::ToClient, core::BT_MSG_SWITCH_ACK));
        }
    }
    ReturnToLocal(reason, -1, true);
}

void InputRouter::SwitchTargetScreen(std::uint16_t value) {
    if (!drag_carried_) {
        ReturnToLocal(kReturnAtEdge, value, true);
        return;
    }
    if (button_released_) return;
    // The carried drag's button goes up on the client first; the return follows its delivery.
    switch_value_ = value;
    const bool was_empty = mouse_port_->records().empty();
    std::optional<MOUSE_INPUT_DATA> front;
    if (!was_empty) {
        front = mouse_port_->records().front();
        mouse_port_->PopMouseRecord();
    }
    MOUSE_INPUT_DATA release;
    release.unit_id = kReturnReleaseUnit;
    release.button_flags = engine_.buttonsSwapped() ? MOUSE_INPUT_DATA::MOUSE_RIGHT_BUTTON_UP
                                                    : MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_UP;
    mouse_port_->PushMouseRecord(release);
    if (front) mouse_port_->PushMouseRecord(*front);
    if (was_empty) mouse_port_->ProcessRecords();
    button_released_ = true;
}

void InputRouter::PostSwitchTarget(std::uint16_t value) {
    asio::post(options_.executor, [weak = weak_from_this(), value] {
        if (auto self = weak.lock()) self->SwitchTargetScreen(value);
    });
}

void InputRouter::SwitchManagerReset() {
    hid_.ResetPointer();
    ReturnToLocal(kReturnReset, -2, true);
    // The front record was the lost target's and its delivery will never be reported: left in
    // the queue it would hold up every later pass, and with it the local mouse.
    mouse_port_->ClearMouseRecords();
}

void InputRouter::SwitchManagerResync(bool done) {
    if (!done) SwitchManagerReset();
    if (switch_state_ == 2 || mouse_port_->state() != PORT_OPEN) return;
    if (!done) {
        mouse_port_->ClearMouseRecords();
        return;
    }
    if (!mouse_port_->records().empty()) {
        const MOUSE_INPUT_DATA front = mouse_port_->records().front();
        mouse_port_->PopMouseRecord();
        if (front.unit_id & kReturnReleaseUnit) {
            drag_carried_ = false;
            SwitchTargetScreen(switch_value_);
        }
    }
    if (switch_state_ == 1) mouse_port_->ProcessRecords();
    else mouse_port_->DrainRecords();
}

bool InputRouter::HandleKeyRecord(const KEYBOARD_INPUT_DATA& record) {
    switch (hid_.RouteKeyRecord(record)) {
        case 1:
            hid_.ResetPointer();
            ReturnToLocal(kReturnReset, -2, true);
            return false;
        case 2: SendSwitchAck(kReturnKeyboardHotkey); return true;
        default: return true;
    }
}

void InputRouter::RouteRawKeyboard(const KEYBOARD_INPUT_DATA& record) {
    if (active_position_ == 255) return;
    keys_from_filter_ = false;
    mouse_port_->NotifyMouseFilterActivity();
    HandleKeyRecord(record);
}

void InputRouter::HandleRawMouseRecord(const MOUSE_INPUT_DATA& record) {
    // Absolute moves (pens, tablets, remote desktops) only keep the edge poll going.
    if (record.extra_information == core::INJECTED_INPUT_TAG) {
        NotePointerActivity();
        return;
    }
    if (record.last_x != 0 || record.last_y != 0) NotePointerActivity();
    const bool idle = mouse_port_->records().empty();
    mouse_port_->AppendMouseRecord(record);
    if (idle) {
        if (switch_state_ == 1) mouse_port_->ProcessRecords();
        else mouse_port_->DrainRecords();
    }
    if (switch_state_ != 1) return;
    // Raw input moves the real cursor too: it stays parked where input left.
    engine_.desktop().clip(platform::Rect{switch_point_.x, switch_point_.y, switch_point_.x + 1, switch_point_.y + 1});
    constexpr std::uint16_t kDownFlags[] = {0x0001, 0x0004, 0x0010, 0x0040, 0x0100};
    for (std::size_t button = 0; button < std::size(kDownFlags); ++button) {
        const auto bit = static_cast<std::uint8_t>(1u << button);
        if (record.button_flags & kDownFlags[button]) held_buttons_ |= bit;
        else if (record.button_flags & (kDownFlags[button] << 1)) held_buttons_ &= static_cast<std::uint8_t>(~bit);
    }
}

void InputRouter::OnConsumerBits(std::uint32_t old_bits, std::uint32_t new_bits) {
    if (active_position_ == 255) return;
    if (target_is_bluetooth_) {
        hid_.SendConsumerMask(new_bits);
        return;
    }
    for (int bit = 1; bit <= kLastConsumerBit; ++bit) {
        const std::uint32_t mask = 1u << bit;
        if (((old_bits ^ new_bits) & mask) == 0) continue;
        const bool pressed = (new_bits & mask) != 0;
        if (bit == kVolumeUpBit || bit == kVolumeDownBit) {
            if (!pressed) continue;
            const std::uint16_t code = bit == kVolumeUpBit ? kVolumeUpCode : kVolumeDownCode;
            hid_.SendMultimediaKey(code, true);
            hid_.SendMultimediaKey(code, false);
        } else if (bit != kNotForwardedBit) {
            hid_.SendSpecialKeyToSlot(bit, pressed);
        }
    }
}

void InputRouter::InjectKeysOnServer(std::uint8_t wanted) {
    if (keys_from_filter_) {
        const std::uint8_t current = keyboard_port_->GetLockKeyState();
        std::vector<KEYBOARD_INPUT_DATA> records;
        for (const auto& key : kLockKeys) {
            if (((wanted ^ current) & key.bit) == 0) continue;
            for (const std::uint16_t flags : {KEYBOARD_INPUT_DATA::KEY_MAKE, KEYBOARD_INPUT_DATA::KEY_BREAK})
                records.push_back(KEYBOARD_INPUT_DATA{0, key.make_code, flags, 0, core::INJECTED_KEY_TAG});
        }
        if (!records.empty()) keyboard_port_->InjectKeys(records);
        return;
    }
    auto& desktop = engine_.desktop();
    std::vector<platform::Input> events;
    for (const auto& key : kLockKeys) {
        const bool on = desktop.toggled(key.vk);
        if (on == ((wanted & key.bit) != 0)) continue;
        events.emplace_back(platform::KeyboardInput{key.vk, 0, 0, core::INJECTED_KEY_TAG});
        events.emplace_back(
            platform::KeyboardInput{key.vk, 0, platform::KeyboardInput::KEYEVENTF_KEYUP, core::INJECTED_KEY_TAG});
    }
    if (!events.empty()) desktop.sendInput(events);
}

void InputRouter::PostLockKeySync(int slot, std::uint8_t lock_keys, bool from_bluetooth_hid) {
    asio::post(options_.executor, [weak = weak_from_this(), slot, lock_keys, from_bluetooth_hid] {
        auto self = weak.lock();
        if (!self || slot < 0 || slot >= core::kDeviceSlotCount) return;
        if (from_bluetooth_hid && !self->target_is_bluetooth_) return;
        const int index = self->engine_.config().slot_channel[static_cast<std::size_t>(slot)];
        if (index >= 0 && index <= 3) self->target_lock_keys_[static_cast<std::size_t>(index)] = lock_keys;
        if (self->active_position_ != 255 && slot == self->current_target_slot_) self->InjectKeysOnServer(lock_keys);
    });
}

void InputRouter::CheckIdle() {
    keyboard_port_->ApplyTargets();
    if (switch_state_ == 0) {
        pointer_watch_wanted_ = engine_.edgePollMask() != 0;
        if (!pointer_watch_wanted_) cancelPointerWatch();
        if ((incoming_state_ == 1 || incoming_state_ == 2) && !engine_.controlChannelUp(incoming_slot_))
            EndIncomingDrag();
    } else if (!target_is_bluetooth_ && !engine_.controlChannelUp(current_target_slot_)) {
        // The client PC that has the input is gone: nothing would bring it back.
        SwitchManagerReset();
    } else if (switch_state_ == 1 && target_is_bluetooth_ && drag_carried_ &&
               !engine_.controlChannelUp(current_target_slot_)) {
        // The client that was to take the dragged files is gone: the drag ends on both sides.
        for (const std::uint16_t flags : {KEYBOARD_INPUT_DATA::KEY_MAKE, KEYBOARD_INPUT_DATA::KEY_BREAK})
            HandleKeyRecord(KEYBOARD_INPUT_DATA{0, 1, flags, 0, 0});
        engine_.injectEscapeKey();
        engine_.injectPrimaryButton(false);
        drag_carried_ = false;
    }
}

void InputRouter::UpdatePointerWatch() {
    if (engine_.edgePollMask() == 0 || switch_state_ != 0) {
        pointer_watch_wanted_ = false;
        cancelPointerWatch();
    } else {
        pointer_watch_wanted_ = true;
    }
}

void InputRouter::NotePointerActivity() {
    if (!pointer_watch_wanted_) return;
    if (pointer_watch_armed_) {
        // The handler sees the cancellation and waits a full interval again.
        pointer_activity_timer_.cancel();
        return;
    }
    StartEdgePoll();
    pointer_watch_armed_ = true;
    arm(pointer_activity_timer_, options_.pointer_activity,
        [](InputRouter& self, std::error_code ec) { self.onPointerActivityTimer(ec); });
}

void InputRouter::onPointerActivityTimer(std::error_code ec) {
    if (ec == asio::error::operation_aborted && pointer_watch_wanted_) {
        arm(pointer_activity_timer_, options_.pointer_activity,
            [](InputRouter& self, std::error_code e) { self.onPointerActivityTimer(e); });
        return;
    }
    if (poll_running_) StopEdgePoll();
    pointer_watch_armed_ = false;
}

}  // namespace Velmar::Kvm
