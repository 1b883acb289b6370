#include "universe/engine/input/mouse_filter_port.hpp"

#include "core/bytes.hpp"
#include "core/filter_driver_codes.hpp"

namespace Velmar::Kvm {

namespace {

using core::MOUSE_INPUT_DATA;

// Down flag and both flags of each button, in the order left, right, middle, X1, X2.
constexpr std::array<std::uint16_t, 5> kDownFlags{0x001, 0x004, 0x010, 0x040, 0x100};
constexpr std::array<std::uint16_t, 5> kButtonFlags{0x003, 0x00C, 0x030, 0x0C0, 0x300};

}  // namespace

std::shared_ptr<MouseFilterPort> MouseFilterPort::create(InputRouterPort& router, int& switch_state,
                                                         int& stop_counter, Options options) {
    return std::shared_ptr<MouseFilterPort>(new MouseFilterPort(router, switch_state, stop_counter, std::move(options)));
}

MouseFilterPort::MouseFilterPort(InputRouterPort& router, int& switch_state, int& stop_counter, Options options)
    : FilterPort("moufilter", router, options.executor, switch_state, stop_counter, options.retry_delay),
      options_(std::move(options)) {
    if (!options_.window_ready) options_.window_ready = platform::Event::create(platform::Event::Reset::manual, false);
    auto event = platform::Event::create(platform::Event::Reset::manual, false);
    reset_waiter_ = std::make_unique<platform::EventWaiter>(executor_, event);
    reset_event_ = std::make_unique<platform::EventHandle>(std::move(event));
    button_down_times_.fill(now());
    keep_alive_time_ = now();
}

bool MouseFilterPort::Open() {
    device_ = openDevice(std::string(core::kMouFilterDevicePath));
    if (!device_) return false;
    std::array<std::uint8_t, 8> handle{};
    core::storeLe64(handle.data(), reset_event_->value());
    if (!device_->control(core::IOCTL_MOUFILTER_SET_RESET_EVENT, handle)) return false;
    capture_ = 0;
    state_ = PORT_OPEN;
    Recompute(kSettingsChanged);
    if (state_ == PORT_OPEN) armResetWait();
    return true;
}

void MouseFilterPort::armResetWait() {
    reset_waiter_->event()->reset();
    pending_ |= kResetBit;
    reset_waiter_->asyncWait([self = self<MouseFilterPort>()](std::error_code ec) {
        if (!self->completeWork(kResetBit) || ec) return;
        self->restartJob();
    });
}

void MouseFilterPort::Close() {
    if (device_) {
        if (pending_ & kResetBit) reset_waiter_->cancel();
        if (pending_ & kReadBit) device_->cancel();
        if (capture_) {
            capture_ = 0;
            const std::uint8_t off = 0;
            (void)device_->control(core::IOCTL_MOUFILTER_SET_CAPTURE, core::ByteView(&off, 1));
        }
        device_->close();
        device_.reset();
    }
    finishWhenIdle();
}

void MouseFilterPort::onFinished() {
    router_.registerRawMouseInput(0);
    raw_input_mode_ = 0;
    queue_.clear();
}

void MouseFilterPort::registerRawInput(int mode) {
    router_.registerRawMouseInput(mode);
    raw_input_mode_ = mode;
}

void MouseFilterPort::Recompute(int reason) {
    if (state_ != PORT_OPEN) return;
    const std::uint8_t clients = router_.clientPositions() & 0x0F;
    int mode = clients != 0 ? 1 : 0;
    if (reason == kInputAway) {
        keep_alive_time_ = now();
        mode = 2;
    } else if (reason == kInputBack) {
        button_down_times_.fill(now());
        click_counts_.fill(0);
    }
    if (mode != raw_input_mode_) registerRawInput(mode);

    const std::uint8_t wanted = clients != 0 && (router_.mouseHotkeyEnabled() || switch_state_ == 1) ? 1 : 0;
    if (wanted == capture_) return;
    if (!device_->control(core::IOCTL_MOUFILTER_SET_CAPTURE, core::ByteView(&wanted, 1))) {
        restartJob();
        return;
    }
    if (wanted) {
        if (!device_->control(core::IOCTL_MOUFILTER_CAPTURE_STARTED)) {
            restartJob();
            return;
        }
    } else if (pending_ & kReadBit) {
        device_->cancel();
    }
    queue_.clear();
    if (wanted && !(pending_ & kReadBit)) startRead();
    capture_ = wanted;
}

void MouseFilterPort::startRead() {
    pending_ |= kReadBit;
    device_->asyncIoctl(core::IOCTL_MOUFILTER_READ, {}, buffer_,
                        [self = self<MouseFilterPort>()](std::error_code ec, std::size_t bytes) {
                            self->onRead(ec, bytes);
                        });
}

void MouseFilterPort::onRead(std::error_code ec, std::size_t bytes) {
    if (!completeWork(kReadBit)) return;
    if (ec) {
        // Also the read cancelled when capture went off: the port reopens.
        restartJob();
        return;
    }
    if (bytes == 0 || bytes % MOUSE_INPUT_DATA::kSize != 0) {
        startRead();
        return;
    }
    auto records = core::parseMouseInputDataList(core::ByteView(buffer_.data(), bytes));
    startRead();
    if (records) QueueRecords(*records);
}

void MouseFilterPort::QueueRecords(std::span<const MOUSE_INPUT_DATA> records) {
    const bool idle = queue_.empty();
    bool moved = false;
    for (MOUSE_INPUT_DATA record : records) {
        record.unit_id = 0;
        moved = moved || record.last_x != 0 || record.last_y != 0;
        queue_.push_back(record);
    }
    if (switch_state_ == 0 && moved) router_.NotePointerActivity();
    if (!idle) return;  // the pass under way picks them up
    if (switch_state_ == 1) ProcessRecords();
    else DrainRecords();
}

void MouseFilterPort::DrainRecords() {
    if (!router_.mouseHotkeyEnabled()) {
        // Capture is off: these came from raw input and have reached the system already. Kept,
        // they would pile up and stall every later pass.
        queue_.clear();
        return;
    }
    while (!queue_.empty() && switch_state_ != 1) {
        MOUSE_INPUT_DATA record = queue_.front();
        queue_.pop_front();
        if (CheckHotkey(record)) continue;
        // Our own record seen again through raw input.
        if (record.extra_information == core::REINJECTED_MOUSE_TAG) continue;
        record.extra_information = core::REINJECTED_MOUSE_TAG;
        inject(record);
    }
    if (switch_state_ == 1) ProcessRecords();
}

bool MouseFilterPort::CheckHotkey(const MOUSE_INPUT_DATA& record) {
    auto& desktop = router_.desktop();
    const bool other_button_down = desktop.keyDown(platform::VK_LBUTTON) || desktop.keyDown(platform::VK_RBUTTON) ||
                                   desktop.keyDown(platform::VK_XBUTTON1) || desktop.keyDown(platform::VK_XBUTTON2);
    const bool middle = record.button_flags &
                        (MOUSE_INPUT_DATA::MOUSE_MIDDLE_BUTTON_DOWN | MOUSE_INPUT_DATA::MOUSE_MIDDLE_BUTTON_UP);
    if (options_.window_ready->isSet() || router_.consumerKeysHeld() || other_button_down || !middle ||
        switch_state_ == 2) {
        hotkey_choice_ = 255;
        return false;
    }
    const std::uint8_t clients = router_.clientPositions() & 0x0F;
    if (clients == 0) {
        hotkey_choice_ = 255;
        return false;
    }
    if (record.button_flags & MOUSE_INPUT_DATA::MOUSE_MIDDLE_BUTTON_DOWN) {
        if ((clients & (clients - 1)) == 0) {
            std::uint8_t position = 0;
            while (!(clients & (1u << position))) ++position;
            hotkey_choice_ = position;
        } else {
            hotkey_choice_ = PositionFromCursor();
        }
        return true;
    }
    if (hotkey_choice_ != 255) {
        const std::uint8_t choice = hotkey_choice_;
        hotkey_choice_ = 255;
        router_.SwitchToTarget(choice, -1, desktop.cursor());
        return true;
    }
    return false;
}

std::uint8_t MouseFilterPort::PositionFromCursor() const {
    const auto& desktop = router_.desktop();
    const platform::Point point = desktop.cursor();
    const auto monitor = desktop.monitorFromPoint(point, platform::Desktop::Fallback::none);
    if (!monitor) return 255;
    const auto [l, t, r, b] = monitor->rect;
    const int x = point.x, y = point.y;
    const bool corner = (x == l || x == r - 1) && (y == t || y == b - 1);
    std::uint8_t position = 255;
    if (corner) return 255;
    if (x == l) position = 0;
    else if (x == r - 1) position = 1;
    else if (y == t) position = 2;
    else if (y == b - 1) position = 3;
    else {
        // The monitor's two diagonals cut it into one triangle per side.
        const float h = static_cast<float>(y - t) / static_cast<float>(x - l);
        const float slope = static_cast<float>(b - t - 1) / static_cast<float>(r - l - 1);
        const float o = static_cast<float>(t - y) / static_cast<float>(r - 1 - x);
        const float m = -slope;
        if (h > slope && o > m) position = 0;
        else if (h < slope && m > o) position = 1;
        else if (h < slope && o > m) position = 2;
        else if (h > slope && m > o) position = 3;
    }
    if (position == 255 || !(router_.clientPositions() & (1u << position))) return 255;
    return position;
}

void MouseFilterPort::ProcessRecords() {
    if (queue_.empty()) return;
    if (queue_.front().button_flags == 0 && queue_.size() > 1) {
        // The running mean of a run of moves, not their sum: a burst does not fling the pointer.
        MOUSE_INPUT_DATA merged = queue_.front();
        queue_.pop_front();
        while (!queue_.empty() && queue_.front().button_flags == 0) {
            merged.last_x = (merged.last_x + queue_.front().last_x) / 2;
            merged.last_y = (merged.last_y + queue_.front().last_y) / 2;
            queue_.pop_front();
        }
        queue_.push_front(merged);
    }
    if (!router_.targetIsBluetooth()) countClick(queue_.front());

    std::uint16_t out = 0;
    switch (router_.RouteMouseRecord(queue_.front(), out)) {
        case 0: KeepAlive(); break;
        case 1:
            router_.ResetPointerState();
            router_.ReturnToLocal(3, -2, true);
            queue_.clear();
            break;
        case 2: router_.SendSwitchAck(1); break;
        case 3: router_.PostSwitchTarget(out); break;
        default: break;
    }
}

void MouseFilterPort::countClick(MOUSE_INPUT_DATA& record) {
    for (std::size_t button = 0; button < kDownFlags.size(); ++button) {
        if (!(record.button_flags & kDownFlags[button])) continue;
        const auto t = now();
        if (t - button_down_times_[button] > options_.double_click_time) click_counts_[button] = 0;
        ++click_counts_[button];
        button_down_times_[button] = t;
        break;
    }
    record.extra_information = 0;
    for (std::size_t button = 0; button < kButtonFlags.size(); ++button) {
        if (record.button_flags & kButtonFlags[button]) {
            record.extra_information = static_cast<std::uint32_t>(click_counts_[button]);
            break;
        }
    }
}

void MouseFilterPort::KeepAlive() {
    if (state_ != PORT_OPEN || now() - keep_alive_time_ < options_.keep_alive_interval) return;
    MOUSE_INPUT_DATA record;
    record.extra_information = core::REINJECTED_MOUSE_TAG;
    inject(record);
    keep_alive_time_ = now();
}

void MouseFilterPort::NotifyMouseFilterActivity() {
    if (!device_) return;
    device_->asyncIoctl(core::IOCTL_MOUFILTER_NOTIFY_ACTIVITY, {}, {}, [](std::error_code, std::size_t) {});
}

bool MouseFilterPort::AsyncDelay(std::int64_t due_100ns, std::function<void(std::error_code)> done) {
    if (!device_) return false;
    // The due time must stay put until the driver has taken it.
    auto due = std::make_shared<std::array<std::uint8_t, 8>>();
    core::storeLe64(due->data(), static_cast<std::uint64_t>(due_100ns));
    device_->asyncIoctl(core::IOCTL_MOUFILTER_DELAY, *due, {},
                        [due, done = std::move(done)](std::error_code ec, std::size_t) { done(ec); });
    return true;
}

void MouseFilterPort::inject(const MOUSE_INPUT_DATA& record) {
    if (device_) (void)device_->control(core::IOCTL_MOUFILTER_INJECT, core::serialize(record));
}

}  // namespace Velmar::Kvm
