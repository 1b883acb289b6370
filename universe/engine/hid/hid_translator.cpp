#include "universe/engine/hid/hid_translator.hpp"

#include "core/control_frame.hpp"
#include "core/drag_report.hpp"
#include "core/hid_report_descriptor.hpp"

#include <algorithm>

namespace Velmar::Kvm {
namespace {

using Mouse = core::MOUSE_INPUT_DATA;

constexpr std::uint16_t kWheelFlags = Mouse::MOUSE_WHEEL | Mouse::MOUSE_HWHEEL;
constexpr std::uint64_t kWheelSumWindowMs = 2000;
constexpr std::uint64_t kDragReportIntervalMs = 200;
constexpr int kNotch = 120;
constexpr std::uint8_t kDeviceTypeC1 = 0xC1;
constexpr std::uint8_t kDeviceTypeC2 = 0xC2;
constexpr std::uint8_t kPenInRange = 0x10, kPenTip = 0x01, kPenBarrel = 0x02;
constexpr std::uint16_t kPenPressed = 255;

// Relative fields take the logical range the descriptor declares; -128 would be read by a
// strict host as out of range and the report dropped.
std::uint8_t relativeByte(std::int64_t value) {
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp<std::int64_t>(value, core::kRelativeMin,
                                                                                        core::kRelativeMax)));
}

std::int16_t wheelDelta(const Mouse& record) { return static_cast<std::int16_t>(record.button_data); }

// The wheel and pan bytes of report 4: whole notches of the record's own kind.
std::pair<std::uint8_t, std::uint8_t> wheelBytes(const Mouse& record) {
    const std::uint8_t notches = relativeByte(wheelDelta(record) / kNotch);
    if (record.button_flags & Mouse::MOUSE_WHEEL) return {notches, 0};
    if (record.button_flags & Mouse::MOUSE_HWHEEL) return {0, notches};
    return {0, 0};
}

std::array<std::uint8_t, core::kMouseReportSize> mouseReport(std::uint8_t buttons, std::uint8_t dx, std::uint8_t dy,
                                                             std::pair<std::uint8_t, std::uint8_t> wheel) {
    return {core::kHidDataInput, core::kReportMouse, buttons, dx, dy, wheel.first, wheel.second};
}

std::array<std::uint8_t, core::kAbsoluteReportSize> absoluteReport(std::int32_t x, std::int32_t y) {
    std::array<std::uint8_t, core::kAbsoluteReportSize> report{core::kHidDataInput, core::kReportAbsolute};
    core::storeLe16(report.data() + 2, static_cast<std::uint16_t>(x));
    core::storeLe16(report.data() + 4, static_cast<std::uint16_t>(y));
    return report;
}

std::array<std::uint8_t, core::kPenReportSize> penReport(std::uint8_t bits, std::int32_t x, std::int32_t y,
                                                         std::uint16_t pressure) {
    std::array<std::uint8_t, core::kPenReportSize> report{core::kHidDataInput, core::kReportPen, bits};
    core::storeLe16(report.data() + 3, static_cast<std::uint16_t>(x));
    core::storeLe16(report.data() + 5, static_cast<std::uint16_t>(y));
    core::storeLe16(report.data() + 7, pressure);
    return report;
}

std::int32_t screenSide(std::uint16_t stored) { return stored < 10 ? 1024 : stored; }

bool isPeerSlot(int slot) { return slot >= 0 && slot <= kMaxPeerSlot; }

}  // namespace

HidTargetSlot hidTargetSlotOf(const Velmar::Host::DeviceSlotState& state) {
    HidTargetSlot slot;
    slot.width = state.width;
    slot.height = state.height;
    slot.mouse_mode = state.mouse_mode <= 3 ? static_cast<TargetMouseMode>(state.mouse_mode) : TargetMouseMode::relative;
    slot.device_type = state.device_type;
    slot.return_at_edge = state.return_at_edge;
    slot.pointer_speed = state.pointer_speed;
    slot.clipboard = state.clipboard_allowed;
    slot.swap_ctrl_windows = state.win_ctrl_swap;
    slot.sharing_policy = state.sharing_policy.load();
    slot.position = state.position.load();
    return slot;
}

HidTranslator::HidTranslator(HidTranslatorPort& port) : port_(port) {}

HidChannelInputState* HidTranslator::target() {
    if (target_channel_ < 0 || target_channel_ >= kChannelCount) return nullptr;
    return &channels_[static_cast<std::size_t>(target_channel_)];
}

const HidChannelInputState* HidTranslator::target() const {
    return const_cast<HidTranslator*>(this)->target();
}

bool HidTranslator::send(core::ByteView report) {
    return target_channel_ >= 0 && port_.sendHidReport(target_channel_, report);
}

bool HidTranslator::primaryOnly(std::uint8_t buttons) const {
    return buttons == (port_.buttonsSwapped() ? 0x02 : 0x01);
}

bool HidTranslator::keysHeld(const HidChannelInputState& state) const {
    return state.modifiers != 0 || state.key_bits != 0 || state.consumer_mask != 0 || port_.consumerKeysHeld();
}

std::int32_t HidTranslator::screenWidth() const { return screenSide(slot_.width); }
std::int32_t HidTranslator::screenHeight() const { return screenSide(slot_.height); }

void HidTranslator::setHostLeds(int channel, std::uint8_t leds) {
    if (channel >= 0 && channel < kChannelCount) channels_[static_cast<std::size_t>(channel)].host_leds = leds;
}

bool HidTranslator::IsTargetInputIdle() const {
    const auto* state = target();
    if (!state) return true;
    if (state->buttons != 0) {
        const bool drag = port_.dragCarried() || port_.crossDragHeldFor(target_slot_);
        if (!(primaryOnly(state->buttons) && drag)) return false;
    }
    return !keysHeld(*state);
}

void HidTranslator::ResetPointer(int channel, int slot) {
    if (channel < 0 || channel >= kChannelCount) return;
    auto& state = channels_[static_cast<std::size_t>(channel)];
    state = HidChannelInputState{};
    state.scaled_x = state.scaled_y = 0;
    if (slot < 0) return;
    const auto options = port_.slotOptions(slot);
    state.x = screenSide(options.width) / 2;
    state.y = screenSide(options.height) / 2;
    state.scaled_x = state.scaled_y = 0x4000;
}

void HidTranslator::SendDragEnd() { port_.sendDragEnd(); }

std::uint8_t HidTranslator::SelectTarget(bool prepare_only, std::uint8_t position, int slot, int channel,
                                         std::uint16_t coordinate) {
    target_slot_ = slot;
    target_channel_ = channel;
    slot_ = port_.slotOptions(slot);
    mouse_mode_ = coordinate == kKeyboardHotkeyEntry ? TargetMouseMode::touch : slot_.mouse_mode;
    vertical_wheel_time_ = horizontal_wheel_time_ = 0;
    vertical_wheel_sum_ = horizontal_wheel_sum_ = 0;
    window_hotkey_state_ = switch_hotkey_state_ = 0;
    touch_relative_ = false;
    if (prepare_only) return 1;

    drag_report_time_ = 0;
    drag_end_sent_ = false;
    const bool drag = port_.dragCarried();

    if (!port_.targetIsBluetooth()) {
        if (!isPeerSlot(slot)) return 0;
        std::array<std::uint8_t, 3> focus{};
        focus[0] = static_cast<std::uint8_t>((position & 0x03) | (slot_.return_at_edge ? 0x04 : 0) | (drag ? 0x08 : 0));
        core::storeLe16(focus.data() + 1, coordinate);
        if (!port_.sendToSlot(slot, core::encodeControlFrame(core::CTRL_MSG_FOCUS_IN, focus))) return 0;
        // Bit 1 of the sharing policy keeps the clipboard off this client.
        if ((slot_.sharing_policy & 0x02) == 0 && slot_.clipboard) {
            if (const auto sent = port_.sendPendingClipboard(slot)) return *sent ? 1 : 0;
        }
        return 1;
    }

    auto* state = target();
    if (!state) return 0;
    // Devices of the system's own client side release their buttons themselves.
    if (slot_.device_type < kDeviceTypeClientSide && !send(mouseReport(0, 0, 0, {0, 0}))) return 0;

    switch (mouse_mode_) {
        case TargetMouseMode::relative:
            port_.sendFocusIn(slot, coordinate, drag);
            return 1;
        case TargetMouseMode::absolute:
        case TargetMouseMode::pen: {
            port_.sendFocusOut(slot, !drag, drag);
            if (coordinate != kNoEntryPosition) {
                // The entry point lies on the side of the target's screen that faces this PC.
                const std::int64_t w = screenWidth(), h = screenHeight(), c = coordinate;
                switch (position) {
                    case 0:
                        state->x = static_cast<std::int32_t>(w - 2);
                        state->y = static_cast<std::int32_t>(h * c / 32768);
                        state->scaled_x = static_cast<std::int32_t>((w - 2) * 32768 / w);
                        state->scaled_y = coordinate;
                        break;
                    case 1:
                        state->x = 1;
                        state->y = static_cast<std::int32_t>(h * c / 32768);
                        state->scaled_x = static_cast<std::int32_t>(32768 / w);
                        state->scaled_y = coordinate;
                        break;
                    case 2:
                        state->x = static_cast<std::int32_t>(w * c / 32768);
                        state->y = static_cast<std::int32_t>(h - 2);
                        state->scaled_x = coordinate;
                        state->scaled_y = static_cast<std::int32_t>((h - 2) * 32768 / h);
                        break;
                    case 3:
                        state->x = static_cast<std::int32_t>(w * c / 32768);
                        state->y = 1;
                        state->scaled_x = coordinate;
                        state->scaled_y = static_cast<std::int32_t>(32768 / h);
                        break;
                    default: break;
                }
            }
            bool sent = true;
            if (mouse_mode_ == TargetMouseMode::pen) {
                sent = send(penReport(kPenInRange, state->scaled_x, state->scaled_y, 0));
            } else if (state->buttons != 0 && slot_.device_type == kDeviceTypeC1) {
                port_.sendPointerPosition(slot, static_cast<std::uint16_t>(state->scaled_x),
                                          static_cast<std::uint16_t>(state->scaled_y), state->buttons, 0);
            } else {
                sent = send(absoluteReport(state->scaled_x, state->scaled_y));
            }
            if (!sent) return 0;
            if (!drag) port_.sendFocusOut(slot, false, false);
            return 1;
        }
        case TargetMouseMode::touch:
            if (slot_.device_type >= kDeviceTypeClientSide) port_.sendFocusIn(slot, coordinate, false);
            return 1;
    }
    return 1;
}

int HidTranslator::TrackButtons(const core::MOUSE_INPUT_DATA& record) {
    auto& state = *target();
    static constexpr std::uint16_t kDown[] = {Mouse::MOUSE_LEFT_BUTTON_DOWN, Mouse::MOUSE_RIGHT_BUTTON_DOWN,
                                              Mouse::MOUSE_MIDDLE_BUTTON_DOWN, Mouse::MOUSE_BUTTON_4_DOWN,
                                              Mouse::MOUSE_BUTTON_5_DOWN};
    for (int bit = 0; bit < 5; ++bit) {
        const std::uint16_t down = kDown[bit];
        const auto mask = static_cast<std::uint8_t>(1u << bit);
        if (record.button_flags & down) state.buttons |= mask;
        if (record.button_flags & (down << 1)) state.buttons &= static_cast<std::uint8_t>(~mask);
    }
    if (!port_.mouseHotkeyEnabled()) return 0;
    // The middle button is the mouse hotkey: it never reaches the target while it acts as one.
    const bool others_held = state.modifiers != 0 || state.key_bits != 0 || state.consumer_mask != 0;
    if (record.button_flags == Mouse::MOUSE_MIDDLE_BUTTON_UP && state.buttons == 0 && !others_held) {
        state.buttons = 0;
        return 1;
    }
    if (record.button_flags == Mouse::MOUSE_MIDDLE_BUTTON_DOWN && state.buttons == 0x04 && !others_held) {
        state.buttons = 0;
        return 2;
    }
    return 0;
}

bool HidTranslator::AccumulateWheel(core::MOUSE_INPUT_DATA& record) {
    const bool vertical = record.button_flags & Mouse::MOUSE_WHEEL;
    const bool horizontal = !vertical && (record.button_flags & Mouse::MOUSE_HWHEEL);
    if (!vertical && !horizontal) {
        vertical_wheel_sum_ = horizontal_wheel_sum_ = 0;
        return true;
    }
    // Precision touchpads scroll in small steps; a target only knows whole notches.
    auto& sum = vertical ? vertical_wheel_sum_ : horizontal_wheel_sum_;
    auto& time = vertical ? vertical_wheel_time_ : horizontal_wheel_time_;
    (vertical ? horizontal_wheel_sum_ : vertical_wheel_sum_) = 0;
    const std::uint64_t now = port_.tickCount();
    if (now - time > kWheelSumWindowMs) sum = 0;
    time = now;
    const int total = sum + wheelDelta(record);
    if (total >= kNotch || total <= -kNotch) {
        record.button_data = static_cast<std::uint16_t>(static_cast<std::int16_t>(total > 0 ? kNotch : -kNotch));
        sum = 0;
        return true;
    }
    sum = static_cast<std::int16_t>(total);
    return false;
}

int HidTranslator::RouteMouseRecord(core::MOUSE_INPUT_DATA& record, std::uint16_t& out) {
    auto* state = target();
    if (!state) return kTargetFailed;
    const bool bluetooth = port_.targetIsBluetooth();
    if ((record.button_flags & Mouse::MOUSE_WHEEL) && slot_.device_type == kDeviceTypeC1 && port_.naturalScrolling())
        record.button_data = static_cast<std::uint16_t>(-wheelDelta(record));

    const std::uint8_t buttons_before = state->buttons;
    if (record.button_flags != 0) {
        if (const int hotkey = TrackButtons(record)) {
            port_.queueReportDone();
            if (hotkey == 1 && touch_relative_) {
                port_.queueFreeCursor();
                mouse_mode_ = TargetMouseMode::touch;
                touch_relative_ = false;
                return kHandled;
            }
            return hotkey == 1 ? kHotkey : kHandled;
        }
    }

    if ((record.unit_id & kRawInputRecord) && (bluetooth || slot_.device_type == kDeviceTypeC2) &&
        !AccumulateWheel(record)) {
        port_.queueReportDone();
        return kHandled;
    }

    if (!bluetooth) return RouteToPeer(record);
    switch (mouse_mode_) {
        case TargetMouseMode::pen: return RoutePen(record, out);
        case TargetMouseMode::absolute: return RouteAbsolute(record, buttons_before != state->buttons, out);
        default: {
            const auto report = mouseReport(state->buttons, relativeByte(record.last_x), relativeByte(record.last_y),
                                            wheelBytes(record));
            return send(report) ? kHandled : kTargetFailed;
        }
    }
}

int HidTranslator::RouteToPeer(core::MOUSE_INPUT_DATA& record) {
    // A client that sees input held keeps it even when its pointer reaches an edge.
    if (!IsTargetInputIdle()) record.unit_id |= kInputHeld;
    if (!isPeerSlot(target_slot_)) return kTargetFailed;
    const auto bytes = core::serialize(record);
    return port_.sendUrgentToSlot(target_slot_, core::encodeControlFrame(core::CTRL_MSG_MOUSE_RECORDS, bytes))
               ? kHandled
               : kTargetFailed;
}

std::uint8_t HidTranslator::MovePointer(const core::MOUSE_INPUT_DATA& record) {
    auto& state = *target();
    const std::int64_t speed = port_.slotOptions(target_slot_).pointer_speed;
    const std::int32_t w = screenWidth(), h = screenHeight();
    if (record.last_x != 0) state.x = static_cast<std::int32_t>(state.x + speed * record.last_x / 2);
    if (record.last_y != 0) state.y = static_cast<std::int32_t>(state.y + speed * record.last_y / 2);
    const std::uint8_t position = port_.currentPosition();
    const bool leave = slot_.return_at_edge;
    std::uint8_t edge = 255;
    if (state.x <= 0) {
        state.x = 0;
        if (position == 1 && leave) edge = 1;
    } else if (state.x >= w - 1) {
        state.x = w - 1;
        if (position == 0 && leave) edge = 0;
    }
    if (state.y <= 0) {
        state.y = 0;
        if (position == 3 && leave) edge = 3;
    } else if (state.y >= h - 1) {
        state.y = h - 1;
        if (position == 2 && leave) edge = 2;
    }
    if (record.last_x != 0) state.scaled_x = static_cast<std::int32_t>(std::int64_t{state.x} * 32768 / w);
    if (record.last_y != 0) state.scaled_y = static_cast<std::int32_t>(std::int64_t{state.y} * 32768 / h);
    return edge;
}

std::uint16_t HidTranslator::alongEdge(const HidChannelInputState& state) const {
    const std::uint8_t position = port_.currentPosition();
    return static_cast<std::uint16_t>(position >= 2 ? state.scaled_x : state.scaled_y);
}

int HidTranslator::RouteAbsolute(const core::MOUSE_INPUT_DATA& record, bool buttons_changed, std::uint16_t& out) {
    auto& state = *target();
    const auto relative = mouseReport(state.buttons, 0, 0, wheelBytes(record));
    const bool wheel = (record.button_flags & kWheelFlags) != 0;
    const bool motion = record.last_x != 0 || record.last_y != 0;

    if (slot_.device_type == kDeviceTypeC1 && port_.dragCarried() && !(record.unit_id & kDragHandOverRecord)) {
        const std::uint16_t primary_up =
            port_.buttonsSwapped() ? Mouse::MOUSE_RIGHT_BUTTON_UP : Mouse::MOUSE_LEFT_BUTTON_UP;
        if (record.button_flags & primary_up) port_.releaseHeldButtons();
    }
    if (record.button_flags != 0 && !motion) return send(relative) ? kHandled : kTargetFailed;

    const std::uint8_t edge = MovePointer(record);
    if (slot_.device_type != kDeviceTypeC1) {
        if (!send(absoluteReport(state.scaled_x, state.scaled_y))) return kTargetFailed;
        if ((buttons_changed || wheel) && !send(relative)) return kTargetFailed;
    } else if (buttons_changed || wheel) {
        if (!send(relative)) return kTargetFailed;
    } else if (state.buttons != 0 && motion) {
        // This device type drags by session frames, not by reports.
        port_.queuePointerPosition(target_slot_, static_cast<std::uint16_t>(state.scaled_x),
                                   static_cast<std::uint16_t>(state.scaled_y), state.buttons, state.modifiers);
    } else if (!send(penReport(kPenInRange, state.scaled_x, state.scaled_y, 0))) {
        return kTargetFailed;
    }

    if (edge == 255) return kHandled;
    const std::uint16_t along = alongEdge(state);
    const auto test = TestReturnEdge(along);
    if (!test.may_switch && !test.drag_out) return kHandled;
    out = along;
    if (!test.drag_out) return kLeftAtEdge;
    const std::uint64_t now = port_.tickCount();
    if (now - drag_report_time_ <= kDragReportIntervalMs) return kHandled;
    drag_report_time_ = now;
    SendDragReport(along);
    return kHandled;
}

int HidTranslator::RoutePen(const core::MOUSE_INPUT_DATA& record, std::uint16_t& out) {
    auto& state = *target();
    const auto wheel_report = mouseReport(0, 0, 0, wheelBytes(record));
    std::uint8_t bits = kPenInRange;
    std::uint16_t pressure = 0;
    if (state.buttons & 0x01) {
        bits |= kPenTip;
        pressure = kPenPressed;
    }
    if (state.buttons & 0x02) bits |= kPenBarrel;
    const std::uint8_t edge = MovePointer(record);
    if (!send(penReport(bits, state.scaled_x, state.scaled_y, pressure))) return kTargetFailed;
    if ((record.button_flags & kWheelFlags) && !send(wheel_report)) return kTargetFailed;
    if (edge == 255 || !IsTargetInputIdle()) return kHandled;
    out = alongEdge(state);
    return kLeftAtEdge;
}

HidTranslator::EdgeTest HidTranslator::TestReturnEdge(std::uint16_t along_edge) {
    const auto& state = *target();
    const bool drag_carried = port_.dragCarried();
    const bool carried_primary = primaryOnly(state.buttons) && (drag_carried || port_.crossDragHeldFor(target_slot_));
    if (state.buttons != 0 && !carried_primary) {
        const std::uint8_t position = port_.currentPosition();
        const bool edge_enabled = position < 8 && (port_.enabledEdges() & (1u << position));
        if (keysHeld(state) || !edge_enabled) return {};
        return {false, primaryOnly(state.buttons)};
    }
    if (keysHeld(state)) return {};
    if (!drag_carried) return {true, false};
    if (drag_end_sent_) return {};
    // The drag carried here ends at the edge instead of taking the input back.
    SendDragEnd();
    port_.endCarriedDrag(along_edge);
    drag_end_sent_ = true;
    return {};
}

void HidTranslator::SendDragReport(std::uint16_t along_edge) {
    if (!isPeerSlot(target_slot_)) return;
    const auto& state = *target();
    const std::uint8_t position = port_.currentPosition();
    static constexpr std::uint8_t kFacingEdge[] = {1, 0, 3, 2};
    core::DragReport report;
    report.edge = position < 4 ? kFacingEdge[position] : 0;
    report.flags = core::DragReport::kActive;
    report.coordinate = along_edge;
    const bool sideways = position < 2;
    report.strip_length = sideways ? slot_.height : slot_.width;
    report.cursor = {state.x, state.y};
    report.strip_point = sideways ? core::DragReport::Point{state.x, 0} : core::DragReport::Point{0, state.y};
    report.monitor_corner = {slot_.width - 1, slot_.height - 1};
    port_.sendToSlot(target_slot_, core::encodeControlFrame(core::CTRL_MSG_POSITION_REPORT_TO_CLIENT,
                                                            core::serialize(report)));
}

std::uint8_t HidTranslator::SendPointerEventAsPen(const HidPointerEvent& event) {
    auto* state = target();
    if (!state) return 0;
    const std::uint8_t before = state->buttons;
    state->buttons = static_cast<std::uint8_t>(event.buttons_and_wheel & 0x1F);
    // A middle click in the mirroring window hands the physical mouse to the target.
    if (before == 0x04 && state->buttons == 0 && !keysHeld(*state) && !touch_relative_ &&
        mouse_mode_ == TargetMouseMode::touch && slot_.device_type < kDeviceTypeClientSide) {
        port_.holdCursor();
        mouse_mode_ = TargetMouseMode::relative;
        touch_relative_ = true;
        return 1;
    }
    const int notches = event.wheel_delta / kNotch;
    if ((event.buttons_and_wheel & kWheelFlags) && notches != 0) {
        const std::uint8_t value = relativeByte(notches);
        const bool vertical = event.buttons_and_wheel & Mouse::MOUSE_WHEEL;
        return send(mouseReport(0, 0, 0, vertical ? std::pair<std::uint8_t, std::uint8_t>{value, 0}
                                                  : std::pair<std::uint8_t, std::uint8_t>{0, value}))
                   ? 1
                   : 0;
    }
    const bool tip = state->buttons & 0x01;
    return send(penReport(tip ? kPenInRange | kPenTip : 0, event.x, event.y, tip ? kPenPressed : 0)) ? 1 : 0;
}

std::uint8_t HidTranslator::SendPointerEventAsMouse(const HidPointerEvent& event) {
    auto* state = target();
    if (!state) return 0;
    const auto buttons = static_cast<std::uint8_t>(event.buttons_and_wheel & 0x1F);
    if (event.held_move) {
        port_.sendPointerPosition(target_slot_, static_cast<std::uint16_t>(event.x), static_cast<std::uint16_t>(event.y),
                                  buttons, state->modifiers);
        return 1;
    }
    const bool wheel = event.buttons_and_wheel & kWheelFlags;
    if (buttons == state->buttons && !wheel) return send(penReport(kPenInRange, event.x, event.y, 0)) ? 1 : 0;
    state->buttons = buttons;
    const std::uint8_t value = relativeByte(event.wheel_delta / kNotch);
    std::pair<std::uint8_t, std::uint8_t> wheel_bytes{0, 0};
    if (event.buttons_and_wheel & Mouse::MOUSE_WHEEL) wheel_bytes.first = value;
    else if (event.buttons_and_wheel & Mouse::MOUSE_HWHEEL) wheel_bytes.second = value;
    return send(mouseReport(buttons, 0, 0, wheel_bytes)) ? 1 : 0;
}

}  // namespace Velmar::Kvm
