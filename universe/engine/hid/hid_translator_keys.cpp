// The keyboard half of the HID translator: key records, consumer keys, media keys and the
// keyboard hotkeys of Bluetooth targets.
#include "universe/engine/hid/hid_translator.hpp"

#include "core/control_frame.hpp"
#include "core/hid_report_descriptor.hpp"
#include "core/pipe_frame.hpp"
#include "universe/engine/hid/hid_key_tables.hpp"

#include <algorithm>
#include <vector>

namespace Velmar::Kvm {
namespace {

using Key = core::KEYBOARD_INPUT_DATA;

constexpr std::uint8_t kUsagePause = 0x48;
constexpr std::uint8_t kUsageLang1 = 0x90;  // Hangul
constexpr std::uint8_t kUsageLang2 = 0x91;  // Hanja
constexpr std::uint16_t kKoreanHangulMark = 0x8000, kKoreanHanjaMark = 0x4000;
constexpr std::uint16_t kVolumeDownMake = 0x2E, kVolumeUpMake = 0x30;
constexpr std::uint16_t kMediaVolumeDown = 114, kMediaVolumeUp = 115;
constexpr std::uint32_t kSpecialPower = 0x200000;

std::uint16_t keyCode(const Key& record) {
    std::uint16_t code = record.make_code;
    if (record.flags & Key::KEY_E0) code |= kKeyE0;
    if (record.flags & Key::KEY_E1) code |= kKeyE1;
    return code;
}

bool isMake(const Key& record) { return (record.flags & Key::KEY_BREAK) == 0; }

// The Ctrl/Windows swap of a sent report: Left Ctrl <-> Left Windows, Right Ctrl <-> Right Windows.
std::uint8_t swapCtrlWindows(std::uint8_t modifiers) {
    const std::uint8_t kept = modifiers & 0x66;
    return static_cast<std::uint8_t>(kept | ((modifiers & 0x01) << 3) | ((modifiers & 0x08) >> 3) |
                                     ((modifiers & 0x10) << 3) | ((modifiers & 0x80) >> 3));
}

std::array<std::uint8_t, core::kConsumerReportSize> consumerReport(std::uint32_t mask) {
    mask &= core::kConsumerMaskBits;
    return {core::kHidDataInput, core::kReportConsumer, static_cast<std::uint8_t>(mask),
            static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask >> 16)};
}

}  // namespace

int HidTranslator::RouteKeyRecord(core::KEYBOARD_INPUT_DATA& record) {
    const std::uint16_t code = keyCode(record);
    const auto consumer = consumerBitOfKeyCode(code);
    auto* state = target();

    if (port_.targetIsBluetooth()) {
        if (!state) return kTargetFailed;
        if (consumer) {
            const std::uint32_t bit = 1u << *consumer;
            if (isMake(record)) state->consumer_mask |= bit;
            else state->consumer_mask &= ~bit;
            return SendConsumerMask(state->consumer_mask);
        }
        if (const int result = UpdateKeyReport(record, true)) return result;
        if (StepSwitchHotkey() == kHotkey) {
            // In touch mode the keyboard hotkey toggles relative control instead of leaving.
            if (touch_relative_) {
                port_.queueFreeCursor();
                mouse_mode_ = TargetMouseMode::touch;
                touch_relative_ = false;
                return kHandled;
            }
            if (mouse_mode_ == TargetMouseMode::touch && slot_.device_type < kDeviceTypeClientSide) {
                port_.holdCursor();
                mouse_mode_ = TargetMouseMode::relative;
                touch_relative_ = true;
                return kHandled;
            }
            return kHotkey;
        }
        const int router = port_.routerState();
        if (router == 2 || (router == 1 && port_.previousRouterState() == 2)) StepWindowHotkey();
        return kHandled;
    }

    if (const int result = SendKeyRecordToSlot(record)) return result;
    if (consumer) {
        if (record.make_code != kVolumeDownMake && record.make_code != kVolumeUpMake) return kHandled;
        // Volume keys go out as a press and release at once; the engine window repeats them
        // while the key is held.
        int result = kHandled;
        if (isMake(record)) {
            Key release = record;
            release.flags |= Key::KEY_BREAK;
            result = SendKeyRecordToSlot(release);
        }
        port_.postVolumeRepeat(record.make_code == kVolumeDownMake ? kMediaVolumeDown : kMediaVolumeUp, isMake(record));
        return result;
    }
    if (!state) return kHandled;
    UpdateKeyReport(record, false);
    return StepSwitchHotkey();
}

int HidTranslator::StepSwitchHotkey() {
    const auto* state = target();
    if (!state) return kHandled;
    const std::uint8_t mask = port_.switchHotkeyMask();
    const bool nothing_else = state->key_bits == 0 && state->buttons == 0 && state->consumer_mask == 0;
    const std::uint8_t modifiers = state->modifiers;
    int result = kHandled;
    int next = 0;
    if (nothing_else) {
        if (switch_hotkey_state_ == 0 && modifiers == mask) {
            next = 1;
        } else if (switch_hotkey_state_ == 1 && (modifiers == (mask & 0x0F) || modifiers == (mask & 0xF0))) {
            next = 2;
        } else if (switch_hotkey_state_ == 2 && modifiers == 0) {
            result = kHotkey;
        }
    }
    switch_hotkey_state_ = next;
    return result;
}

void HidTranslator::StepWindowHotkey() {
    const auto& state = *target();
    const std::uint8_t mask = port_.windowHotkeyMask();
    const bool nothing_else = state.key_bits == 0 && state.buttons == 0 && state.consumer_mask == 0;
    int next = 0;
    if (nothing_else) {
        if (window_hotkey_state_ == 0 && state.modifiers == mask) {
            next = 1;
        } else if (window_hotkey_state_ == 1 && (state.modifiers == (mask & 0x0F) || state.modifiers == (mask & 0xF0))) {
            next = 2;
        } else if (window_hotkey_state_ == 2 && state.modifiers == 0) {
            // Full screen on and off for the current mirroring window.
            port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_WINDOW_REQUEST, 1);
        }
    }
    window_hotkey_state_ = next;
}

int HidTranslator::UpdateKeyReport(const core::KEYBOARD_INPUT_DATA& record, bool send_report) {
    auto& state = *target();
    const std::uint16_t code = keyCode(record);
    const bool make = isMake(record);
    std::uint8_t pressed_and_released = 0;

    if (const auto modifier = modifierBitOfKeyCode(code)) {
        if (make) state.modifiers |= *modifier;
        else state.modifiers &= static_cast<std::uint8_t>(~*modifier);
        pause_state_ = 0;
    } else {
        // The fake shifts the keyboard puts around navigation keys.
        if (code == (kKeyE0 | 0x2A) || code == (kKeyE0 | 0x36)) return kHandled;
        std::uint8_t usage = 0;
        if (pause_state_ == 1 && (record.flags & (Key::KEY_E0 | Key::KEY_E1)) == 0 && record.make_code == 0x45) {
            pause_state_ = 0;
            return kHandled;
        }
        if (pause_state_ == 0 && (record.flags & Key::KEY_E1) && record.make_code == 0x1D) {
            pause_state_ = 1;
            usage = kUsagePause;
        } else {
            pause_state_ = 0;
            const auto found = hidUsageOfKeyCode(code);
            if (!found) return kHandled;
            usage = *found;
        }
        if (!make) {
            bool held = false;
            for (std::size_t i = 0; i < state.keys.size(); ++i) {
                if (state.keys[i] != usage) continue;
                state.keys[i] = 0;
                state.key_bits &= static_cast<std::uint8_t>(~(1u << i));
                held = true;
            }
            // A release the host never saw pressed (the press went elsewhere) is sent as both.
            if (!held) pressed_and_released = usage;
        } else if (std::find(state.keys.begin(), state.keys.end(), usage) == state.keys.end()) {
            for (std::size_t i = 0; i < state.keys.size(); ++i) {
                if (state.key_bits & (1u << i)) continue;
                state.keys[i] = usage;
                state.key_bits |= static_cast<std::uint8_t>(1u << i);
                break;
            }
        }
    }
    if (!send_report) return kHandled;

    std::array<std::uint8_t, core::kKeyboardReportSize> report{core::kHidDataInput, core::kReportKeyboard};
    report[2] = slot_.swap_ctrl_windows ? swapCtrlWindows(state.modifiers) : state.modifiers;
    std::copy(state.keys.begin(), state.keys.end(), report.begin() + 4);
    // Right Alt and Right Ctrl of a Korean layout reach the target as Hangul and Hanja alone.
    if (pressed_and_released == 0 && make && (record.unit_id & (kKoreanHangulMark | kKoreanHanjaMark))) {
        pressed_and_released = (record.unit_id & kKoreanHangulMark) ? kUsageLang1 : kUsageLang2;
        report[2] = 0;
    }
    if (pressed_and_released != 0) {
        const auto empty = std::find(report.begin() + 4, report.end(), 0);
        if (empty != report.end()) *empty = pressed_and_released;
    }
    if (!send(report)) return kTargetFailed;
    if (pressed_and_released != 0) {
        std::replace(report.begin() + 4, report.end(), pressed_and_released, std::uint8_t{0});
        if (!send(report)) return kTargetFailed;
    }
    return kHandled;
}

int HidTranslator::SendConsumerMask(std::uint32_t mask) { return send(consumerReport(mask)) ? 0 : 1; }

int HidTranslator::SendPowerKey() {
    if (slot_.device_type >= kDeviceTypeClientSide) {
        // The system's own client side sleeps on the system-control report.
        const std::array<std::uint8_t, core::kSystemControlReportSize> sleep{core::kHidDataInput,
                                                                             core::kReportSystemControl, 0x02};
        if (!send(sleep)) return 1;
        send(std::array<std::uint8_t, core::kSystemControlReportSize>{core::kHidDataInput, core::kReportSystemControl, 0});
        return 0;
    }
    if (!send(consumerReport(0x01))) return 1;
    send(consumerReport(0));
    return 0;
}

void HidTranslator::SendMultimediaKey(std::uint16_t media_code, bool pressed) {
    const bool bluetooth = port_.targetIsBluetooth();
    if (media_code == kMediaKeyPower) {
        if (!pressed) return;
        if (bluetooth) SendPowerKey();
        else SendSpecialKeyToSlot(kSpecialPower, true);
        return;
    }
    const auto bit = consumerBitOfMediaKey(media_code);
    if (!bit) return;
    if (!bluetooth) {
        SendSpecialKeyToSlot(1u << *bit, pressed);
        return;
    }
    auto* state = target();
    if (!state) return;
    if (pressed) state->consumer_mask |= 1u << *bit;
    else state->consumer_mask &= ~(1u << *bit);
    SendConsumerMask(state->consumer_mask);
}

int HidTranslator::SendKeyRecordToSlot(const core::KEYBOARD_INPUT_DATA& record) {
    Key copy = record;
    copy.unit_id = 0;
    if (slot_.swap_ctrl_windows) {
        switch (keyCode(record)) {
            case 0x1D:  // Left Ctrl -> Left Windows
                copy.make_code = 0x5B;
                copy.flags |= Key::KEY_E0;
                break;
            case kKeyE0 | 0x5B:  // Left Windows -> Left Ctrl
                copy.make_code = 0x1D;
                copy.flags &= static_cast<std::uint16_t>(~Key::KEY_E0);
                break;
            case kKeyE0 | 0x1D: copy.make_code = 0x5C; break;  // Right Ctrl -> Right Windows
            case kKeyE0 | 0x5C: copy.make_code = 0x1D; break;  // Right Windows -> Right Ctrl
            default: break;
        }
    }
    if (record.unit_id & (kKoreanHangulMark | kKoreanHanjaMark)) {
        // A Korean keyboard reports Hangul and Hanja as a lone break record.
        if (!isMake(record)) return kHandled;
        copy.make_code = (record.unit_id & kKoreanHangulMark) ? 0x72 : 0x71;
        copy.flags = Key::KEY_BREAK;
    }
    if (target_slot_ < 0 || target_slot_ > kMaxPeerSlot) return kTargetFailed;
    const auto bytes = core::serialize(copy);
    return port_.sendToSlot(target_slot_, core::encodeControlFrame(core::CTRL_MSG_KEYBOARD_RECORDS, bytes))
               ? kHandled
               : kTargetFailed;
}

int HidTranslator::SendSpecialKeyToSlot(std::uint32_t mask, bool pressed) {
    std::uint16_t make_code = 0;
    switch (mask) {
        case 0x02: make_code = 0x19; break;
        case 0x04: make_code = 0x10; break;
        case 0x08: make_code = 0x24; break;
        case 0x10: make_code = 0x22; break;
        case 0x20: make_code = 0x20; break;
        case 0x40: make_code = 0x30; break;
        case 0x80: make_code = 0x2E; break;
        case kSpecialPower: make_code = 0x5F; break;
        default: return kHandled;
    }
    if (target_slot_ < 0 || target_slot_ > kMaxPeerSlot) return kTargetFailed;
    std::vector<Key> records;
    const Key press{0, make_code, Key::KEY_E0, 0, 0};
    const Key release{0, make_code, Key::KEY_E0 | Key::KEY_BREAK, 0, 0};
    if (mask == kSpecialPower) records = {press, release};
    else records = {pressed ? press : release};
    return port_.sendToSlot(target_slot_, core::encodeControlFrame(core::CTRL_MSG_KEYBOARD_RECORDS,
                                                                   core::serialize(records)))
               ? kHandled
               : kTargetFailed;
}

}  // namespace Velmar::Kvm
