#include "universe/engine/input/keyboard_filter_port.hpp"

#include "core/bytes.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/kb_filter_event_table.hpp"
#include "core/pipe_frame.hpp"
#include "universe/engine/input/mouse_filter_port.hpp"

namespace Velmar::Kvm {

namespace {

using core::KEYBOARD_INPUT_DATA;

std::array<std::uint8_t, 8> handleBytes(std::uint64_t handle) {
    std::array<std::uint8_t, 8> bytes{};
    core::storeLe64(bytes.data(), handle);
    return bytes;
}

core::ByteView oneByte(const std::uint8_t& value) { return core::ByteView(&value, 1); }

}  // namespace

bool GetPressedMouseButton(const platform::Desktop& desktop, bool skip_middle) {
    for (const std::uint8_t vk : {platform::VK_LBUTTON, platform::VK_RBUTTON, platform::VK_MBUTTON,
                                  platform::VK_XBUTTON1, platform::VK_XBUTTON2}) {
        if (vk == platform::VK_MBUTTON && skip_middle) continue;
        if (desktop.keyDown(vk)) return true;
    }
    return false;
}

std::shared_ptr<KeyboardFilterPort> KeyboardFilterPort::create(InputRouterPort& router, int& switch_state,
                                                               int& stop_counter, Options options) {
    return std::shared_ptr<KeyboardFilterPort>(
        new KeyboardFilterPort(router, switch_state, stop_counter, std::move(options)));
}

KeyboardFilterPort::KeyboardFilterPort(InputRouterPort& router, int& switch_state, int& stop_counter, Options options)
    : FilterPort("kbfilter", router, options.executor, switch_state, stop_counter, options.retry_delay),
      window_ready_(options.window_ready ? std::move(options.window_ready)
                                         : platform::Event::create(platform::Event::Reset::manual, false)),
      window_ready_handle_(std::make_unique<platform::EventHandle>(window_ready_)),
      overlay_delay_(options.overlay_delay) {
    for (std::size_t i = 0; i < kEventCount; ++i) {
        auto event = platform::Event::create(platform::Event::Reset::manual, false);
        waiters_[i] = std::make_unique<platform::EventWaiter>(executor_, event);
        events_[i] = std::make_unique<platform::EventHandle>(std::move(event));
    }
}

int KeyboardFilterPort::countClientPositions(int limit) const {
    const std::uint8_t positions = router_.clientPositions() & 0x0F;
    int n = 0;
    for (int p = 0; p < 4 && n < limit; ++p)
        if (positions & (1u << p)) ++n;
    return n;
}

bool KeyboardFilterPort::canSwitchNow(bool skip_middle) const {
    return !GetPressedMouseButton(router_.desktop(), skip_middle) && !router_.consumerKeysHeld();
}

bool KeyboardFilterPort::Open() {
    device_ = openDevice(std::string(core::kKbFilterDevicePath));
    if (!device_) return false;
    if (!device_->control(core::IOCTL_KBFILTER_SET_RESET_EVENT, handleBytes(events_[kReset]->value()))) return false;
    capture_ = switch_state_ != 0 ? 1 : 0;
    if (!device_->control(core::IOCTL_KBFILTER_SET_CAPTURE, oneByte(capture_))) return false;
    if (!device_->control(core::IOCTL_KBFILTER_CAPTURE_STARTED)) return false;

    last_multi_target_ = 255;
    last_modifier_mask_ = 0xFFFF;
    last_hotkey_code_ = 0xFFFF;
    using Table = core::KbFilterEventTable;
    Table table;
    table.handles[Table::kHotkey] = events_[kHotkey]->value();
    for (std::size_t p = 0; p < 4; ++p) {
        table.handles[Table::kHighlightLeft + p] = events_[p]->value();
        table.handles[Table::kChooseLeft + p] = events_[4 + p]->value();
    }
    table.handles[Table::kCancel] = events_[kCancel]->value();
    table.handles[Table::kWindowReady] = window_ready_handle_->value();
    table.handles[Table::kMultimediaKeys] = events_[kMultimedia]->value();
    table.handles[Table::kMainWindow] = events_[kMainWindow]->value();
    if (!device_->control(core::IOCTL_KBFILTER_SET_EVENTS, core::serialize(table))) return false;

    state_ = PORT_OPEN;
    // A Left Shift tap, so the system's idea of the modifiers starts from a released state.
    for (const std::uint16_t flags : {KEYBOARD_INPUT_DATA::KEY_MAKE, KEYBOARD_INPUT_DATA::KEY_BREAK}) {
        const KEYBOARD_INPUT_DATA shift{0, 0x2A, flags, 0, core::INJECTED_KEY_TAG};
        (void)device_->control(core::IOCTL_KBFILTER_INJECT, core::serialize(shift));
    }
    armWait(kMainWindow);
    ApplyHotkey();
    ApplyTargets();
    if (state_ == PORT_OPEN && switch_state_ != 0) StartCapture();
    // A failure above has already started the restart; the next open arms the reset wait.
    if (state_ == PORT_OPEN) armWait(kReset);
    return true;
}

void KeyboardFilterPort::Close() {
    cancelWait(kMainWindow);
    cancelWait(kReset);
    if ((pending_ & kReadBit) && device_) device_->cancel();
    overlay_showing_ = false;
    if (pending_ & kOverlayBit) timer_.cancel();
    for (const std::size_t index : {kHotkey, kMultimedia, kCancel}) cancelWait(index);
    for (std::size_t i = 0; i < 8; ++i) cancelWait(i);
    if (device_) {
        if (capture_) {
            capture_ = 0;
            (void)device_->control(core::IOCTL_KBFILTER_SET_CAPTURE, oneByte(capture_));
        }
        (void)device_->control(core::IOCTL_KBFILTER_CLOSE);
        device_->close();
        device_.reset();
    }
    finishWhenIdle();
}

void KeyboardFilterPort::armWait(std::size_t index) {
    const std::uint32_t bit = 1u << index;
    if (pending_ & bit) return;
    waiters_[index]->event()->reset();
    pending_ |= bit;
    waiters_[index]->asyncWait(
        [self = self<KeyboardFilterPort>(), index](std::error_code ec) { self->onWait(index, ec); });
}

void KeyboardFilterPort::cancelWait(std::size_t index) {
    if (pending_ & (1u << index)) waiters_[index]->cancel();
}

void KeyboardFilterPort::onWait(std::size_t index, std::error_code ec) {
    if (!completeWork(1u << index) || ec) return;
    handleEvent(index);
    if (index != kReset && state_ == PORT_OPEN) armWait(index);
}

void KeyboardFilterPort::handleEvent(std::size_t index) {
    const bool overlay_up = (pending_ & kOverlayBit) != 0;
    if (index < 4) {
        if (!overlay_up) return;
        router_.sendPipeEvent(core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SELECT, static_cast<std::uint8_t>(index));
        choice_made_ = true;
    } else if (index < 8) {
        if (!overlay_up) return;
        const auto position = static_cast<std::uint8_t>(index - 4);
        if ((router_.clientPositions() & (1u << position)) && canSwitchNow(false))
            router_.SwitchToTarget(position, -1, router_.desktop().cursor());
        HideOverlay();
    } else if (index == kHotkey) {
        onHotkey();
    } else if (index == kCancel) {
        if (overlay_up) HideOverlay();
    } else if (index == kMultimedia) {
        if (countClientPositions(1) > 0) router_.sendPipeEvent(core::PipeEvent::PIPE_EVT_SHOW_MM_KEYS, 0);
    } else if (index == kMainWindow) {
        router_.sendPipeEvent(core::PipeEvent::PIPE_EVT_WINDOW_REQUEST, 0);
    } else if (index == kReset) {
        restartJob();
    }
}

void KeyboardFilterPort::onHotkey() {
    const int n = countClientPositions(2);
    if (n == 1) {
        if (!canSwitchNow(false)) return;
        const std::uint8_t positions = router_.clientPositions() & 0x0F;
        std::uint8_t position = 0;
        while (!(positions & (1u << position))) ++position;
        router_.SwitchToTarget(position, -1, router_.desktop().cursor());
    } else if (n >= 2) {
        choice_made_ = false;
        if (pending_ & kOverlayBit) return;
        const std::uint8_t mask = router_.clientPositions() & 0x0F;
        (void)device_->control(core::IOCTL_KBFILTER_SET_ARROW_MASK, oneByte(mask));
        router_.sendPipeEvent(core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0);
        overlay_showing_ = true;
        armOverlayTimer();
    }
}

void KeyboardFilterPort::HideOverlay() {
    overlay_showing_ = false;
    if (pending_ & kOverlayBit) timer_.cancel();
}

void KeyboardFilterPort::armOverlayTimer() {
    pending_ |= kOverlayBit;
    timer_.expires_after(overlay_delay_);
    timer_.async_wait([self = self<KeyboardFilterPort>()](std::error_code ec) { self->onOverlayTimer(ec); });
}

void KeyboardFilterPort::onOverlayTimer(std::error_code ec) {
    pending_ &= ~kOverlayBit;
    // Once an arrow was highlighted the overlay waits for the choice instead of timing out.
    if (!ec && overlay_showing_ && choice_made_ && state_ == PORT_OPEN) {
        armOverlayTimer();
        return;
    }
    if (device_) {
        const std::uint8_t none = 0;
        (void)device_->control(core::IOCTL_KBFILTER_SET_ARROW_MASK, oneByte(none));
    }
    router_.sendPipeEvent(core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0);
    finishWhenIdle();
}

void KeyboardFilterPort::ApplyTargets() {
    if (state_ != PORT_OPEN) return;
    const int n = countClientPositions(2);
    const std::uint8_t multi = n >= 2 ? 1 : 0;
    if (multi != last_multi_target_) {
        last_multi_target_ = multi;
        if (!device_->control(core::IOCTL_KBFILTER_SET_MULTI_TARGET, oneByte(multi))) {
            restartJob();
            return;
        }
    }
    if (n >= 1) {
        armWait(kHotkey);
        armWait(kMultimedia);
    } else {
        cancelWait(kHotkey);
        cancelWait(kMultimedia);
    }
    if (n >= 2) {
        for (std::size_t i = 0; i < 8; ++i) armWait(i);
        armWait(kCancel);
    } else {
        for (std::size_t i = 0; i < 8; ++i) cancelWait(i);
        cancelWait(kCancel);
    }
}

void KeyboardFilterPort::ApplyHotkey() {
    if (state_ != PORT_OPEN) return;
    const core::KbFilterHotkey hotkey = router_.hotkeyMasks();
    if (hotkey.modifier_mask == last_modifier_mask_ && hotkey.hotkey_code == last_hotkey_code_) return;
    last_modifier_mask_ = hotkey.modifier_mask;
    last_hotkey_code_ = hotkey.hotkey_code;
    if (!device_->control(core::IOCTL_KBFILTER_SET_HOTKEY, core::serialize(hotkey))) restartJob();
}

bool KeyboardFilterPort::setCapture(std::uint8_t on) {
    capture_ = on;
    if (device_->control(core::IOCTL_KBFILTER_SET_CAPTURE, oneByte(on))) return true;
    restartJob();
    return false;
}

void KeyboardFilterPort::StartCapture() {
    if (state_ != PORT_OPEN) return;
    if (capture_ == 0 && !setCapture(1)) return;
    if (!device_->control(core::IOCTL_KBFILTER_CAPTURE_STARTED)) {
        restartJob();
        return;
    }
    if (!(pending_ & kReadBit)) startRead();
}

void KeyboardFilterPort::StopCapture() {
    if (state_ != PORT_OPEN) return;
    if (pending_ & kReadBit) device_->cancel();
    if (capture_) (void)setCapture(0);
}

std::uint8_t KeyboardFilterPort::GetLockKeyState() const {
    if (!device_) return 0;
    std::array<std::uint8_t, 2> out{};
    auto read = device_->ioctl(core::IOCTL_KBFILTER_GET_INDICATORS, {}, out);
    if (!read || *read < out.size()) return 0;
    const std::uint16_t flags = core::loadLe16(out.data());
    std::uint8_t state = 0;
    if (flags & core::kIndicatorNumLock) state |= 1;
    if (flags & core::kIndicatorCapsLock) state |= 2;
    if (flags & core::kIndicatorScrollLock) state |= 4;
    return state;
}

bool KeyboardFilterPort::InjectKeys(const std::vector<KEYBOARD_INPUT_DATA>& records) {
    if (!device_ || records.empty()) return false;
    return static_cast<bool>(device_->control(core::IOCTL_KBFILTER_INJECT, core::serialize(records)));
}

void KeyboardFilterPort::startRead() {
    pending_ |= kReadBit;
    device_->asyncIoctl(core::IOCTL_KBFILTER_READ, {}, buffer_,
                        [self = self<KeyboardFilterPort>()](std::error_code ec, std::size_t bytes) {
                            self->onRead(ec, bytes);
                        });
}

void KeyboardFilterPort::onRead(std::error_code ec, std::size_t bytes) {
    if (!completeWork(kReadBit)) return;
    if (ec) {
        // Also the read that StopCapture cancelled: the port reopens after every return of input.
        restartJob();
        return;
    }
    const auto record = core::parseKeyboardInputData(core::ByteView(buffer_.data(), bytes));
    // The driver keeps a read while this record is routed.
    startRead();
    if (bytes == KEYBOARD_INPUT_DATA::kSize && record) handleRecord(*record);
}

void KeyboardFilterPort::handleRecord(KEYBOARD_INPUT_DATA record) {
    record.unit_id = 0;
    const bool extended = (record.flags & KEYBOARD_INPUT_DATA::KEY_E0) && !(record.flags & KEYBOARD_INPUT_DATA::KEY_E1);
    const std::uint8_t korean = router_.koreanLayoutKind();
    // On a Korean 103-key target the right Alt and Ctrl of a 101-key keyboard act as Hangul and
    // Hanja; which is which depends on this PC's layout.
    if (extended && (record.make_code == 0x38 || record.make_code == 0x1D) && (korean == 1 || korean == 2) &&
        router_.targetKeyboardLayoutKind() == 4) {
        const bool right_alt = record.make_code == 0x38;
        record.unit_id = (right_alt == (korean == 1)) ? 0x8000 : 0x4000;
    }
    router_.noteFilterKeys();
    router_.HandleKeyRecord(record);
    if (mouse_port_) mouse_port_->KeepAlive();
}

}  // namespace Velmar::Kvm
