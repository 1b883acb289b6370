#include "universe/engine/hid/hid_report_channel.hpp"

#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/hid_report_descriptor.hpp"
#include "core/log.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <optional>

namespace Velmar::Kvm {
namespace {

constexpr std::string_view kHidReportChannelArea = "hid";
constexpr int kAttemptsPerRequest = 3;

// Transaction types of the Bluetooth HID control channel (high nibble) and the handshake codes.
constexpr std::uint8_t kHandshakeSuccessful = 0x00, kHandshakeUnsupported = 0x03, kHandshakeInvalidParameter = 0x04;
constexpr std::uint8_t kHidControlSuspend = 3, kHidControlExitSuspend = 4;
constexpr std::uint8_t kExitSuspendMessage = 0x14;
constexpr std::uint8_t kDataReply = 0xA0;
constexpr std::uint8_t kCapsLockUsage = 0x39;

// What a host gets in place of REPORT_ID_RELEASE_BUTTONS: report 4 with nothing pressed.
constexpr std::array<std::uint8_t, core::kMouseReportSize> kReleaseButtons{core::kHidDataInput, core::kReportMouse,
                                                                           0, 0, 0, 0, 0};

// Reports after which the mouse filter port hands over its next record. Under the boot protocol
// report 4 is queued as id 2; it is still the mouse's, or the port would wait for it forever.
bool isMouseKind(const core::Bytes& report) {
    const std::uint8_t id = report.size() > 1 ? report[1] : 0;
    if (id == core::kBootMouseReportId) return report.size() == core::kMouseReportSize;
    return id == core::kReportMouse || id == core::kReportAbsolute || id == core::kReportPen;
}

}  // namespace

bool HidSlotLocks::tryLock(int slot, int owner) {
    if (slot < 0 || slot >= kSlots) return false;
    std::lock_guard lock(mutex_);
    auto& held = owners_[static_cast<std::size_t>(slot)];
    if (held != -1 && held != owner) return false;
    held = owner;
    return true;
}

void HidSlotLocks::unlock(int slot, int owner) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard lock(mutex_);
    auto& held = owners_[static_cast<std::size_t>(slot)];
    if (held == owner) held = -1;
}

int HidSlotLocks::owner(int slot) const {
    if (slot < 0 || slot >= kSlots) return -1;
    std::lock_guard lock(mutex_);
    return owners_[static_cast<std::size_t>(slot)];
}

std::shared_ptr<HidReportChannel> HidReportChannel::create(int index, HidChannelPort& engine,
                                                           HidSlotLocks& slot_locks, Options options) {
    return std::shared_ptr<HidReportChannel>(new HidReportChannel(index, engine, slot_locks, std::move(options)));
}

HidReportChannel::HidReportChannel(int index, HidChannelPort& engine, HidSlotLocks& slot_locks, Options options)
    : index_(index),
      engine_(engine),
      slot_locks_(slot_locks),
      options_(std::move(options)),
      control_event_(platform::Event::create(platform::Event::Reset::manual, false)),
      interrupt_event_(platform::Event::create(platform::Event::Reset::manual, false)),
      timer_a_(std::make_unique<ClockTimer>(options_.executor, options_.clock)),
      timer_b_(std::make_unique<ClockTimer>(options_.executor, options_.clock)),
      position_code_(static_cast<std::uint32_t>(index) + 1) {}

HidReportChannel::~HidReportChannel() {
    if (device_) device_->close();
    releaseSlotLock();
}

void HidReportChannel::RequestOpen(int slot) {
    if (shut_down_) return;
    pending_slot_ = slot;
    attempts_left_ = kAttemptsPerRequest;
    open_requested_ = true;
    if (state_ == HID_CHANNEL_IDLE) Open();
}

void HidReportChannel::Open() {
    if (!open_requested_ || !engine_.operationEnabled() || !engine_.hasLocalRadioAddress() ||
        engine_.FindConfiguredRadio() <= 0) {
        GoIdle();
        return;
    }
    state_ = HID_CHANNEL_OPENING;
    const auto found = engine_.findChannelSlot(index_);
    if (!found) {
        GoIdle();
        return;
    }
    // The slot moved to another channel that is still closing: wait without using an attempt.
    if (!slot_locks_.tryLock(found->slot, index_)) {
        ArmRetry(options_.attempt_retry);
        return;
    }
    locked_slot_ = found->slot;
    if (attempts_left_ == 0) {
        releaseSlotLock();
        GoIdle();
        return;
    }
    const int requested = pending_slot_;
    if (--attempts_left_ == 0) pending_slot_ = -1;
    if (requested != found->slot) {
        releaseSlotLock();
        GoIdle();
        return;
    }
    auto fail = [this] {
        if (device_) device_->close();
        device_.reset();
        releaseSlotLock();
        ArmRetry(options_.attempt_retry);
    };
    const auto path = FindHidProfileInterface(position_code_);
    if (!path) return fail();
    auto device = platform::Device::open(*path, options_.executor);
    if (!device) return fail();
    device_ = std::move(*device);
    if (!BindUsbFilterChannel(options_.executor, static_cast<std::uint32_t>(index_), found->address)) return fail();
    control_event_.event()->reset();
    interrupt_event_.event()->reset();
    const auto events = core::serialize(core::HidProfileChannelPair{control_event_.value(), interrupt_event_.value()});
    if (!device_->control(core::IOCTL_HIDPROFILE_SET_EVENTS, events)) return fail();

    address_ = found->address;
    core::storeLe64(address_bytes_.data(), address_);
    slot_ = found->slot;
    engine_.classOfDevice().SetHidClassOfDevice(true, static_cast<std::uint8_t>(1u << index_));
    class_released_ = false;
    pending_ |= kConnectJob;
    asio::post(options_.executor, [self = shared_from_this()] { self->BeginConnect(); });
}

void HidReportChannel::BeginConnect() {
    // No old baseband link may stay behind the new channels.
    if (device_) (void)device_->control(core::IOCTL_BTH_DISCONNECT_DEVICE, address_bytes_);
    asio::post(options_.executor, [self = shared_from_this()] { self->ConnectControl(); });
}

void HidReportChannel::ConnectControl() {
    pending_ &= ~kConnectJob;
    if (state_ != HID_CHANNEL_OPENING) {
        Close();
        return;
    }
    state_ = HID_CHANNEL_CONNECTING_CONTROL;
    pending_ |= kConnectRequest;
    device_->asyncIoctl(core::IOCTL_HIDPROFILE_CONNECT_CONTROL, address_bytes_, {},
                        [self = shared_from_this()](std::error_code ec, std::size_t) { self->OnControlConnected(ec); });
}

void HidReportChannel::OnControlConnected(std::error_code ec) {
    pending_ &= ~kConnectRequest;
    if (ec || !control_event_.event()->isSet() || state_ != HID_CHANNEL_CONNECTING_CONTROL) {
        Close();
        return;
    }
    host_suspended_ = false;
    report_protocol_ = true;
    control_buffer_ = std::make_unique<std::array<std::uint8_t, 64>>();
    ReadControl();
    state_ = HID_CHANNEL_CONNECTING_INTERRUPT;
    pending_ |= kConnectRequest;
    device_->asyncIoctl(core::IOCTL_HIDPROFILE_CONNECT_INTERRUPT, address_bytes_, {},
                        [self = shared_from_this()](std::error_code ec, std::size_t) { self->OnInterruptConnected(ec); });
}

void HidReportChannel::OnInterruptConnected(std::error_code ec) {
    pending_ &= ~kConnectRequest;
    if (ec || !interrupt_event_.event()->isSet() || state_ != HID_CHANNEL_CONNECTING_INTERRUPT) {
        Close();
        return;
    }
    engine_.classOfDevice().SetHidClassOfDevice(false, static_cast<std::uint8_t>(1u << index_));
    class_released_ = true;
    state_ = HID_CHANNEL_CONNECTED;
    core::log::info(kHidReportChannelArea, "channel {} connected to the device of slot {}", index_, slot_);
    interrupt_buffer_ = std::make_unique<std::array<std::uint8_t, 64>>();
    ReadInterrupt();
    engine_.OnHidChannelState(slot_, true);
    last_write_start_ = options_.clock->now();
    pending_ |= kTimerA;
    timer_a_->start(options_.probe_delay, [self = shared_from_this()](std::error_code ec) { self->OnProbeTimer(ec); });
}

void HidReportChannel::OnProbeTimer(std::error_code ec) {
    pending_ &= ~kTimerA;
    if (ec || state_ != HID_CHANNEL_CONNECTED) {
        Close();
        return;
    }
    ProbeLockKeys();
}

void HidReportChannel::ProbeLockKeys() {
    // Caps Lock pressed and released twice leaves the host as it was and makes it report its LEDs.
    for (const std::uint8_t key : {kCapsLockUsage, std::uint8_t{0}, kCapsLockUsage, std::uint8_t{0}}) {
        const std::array<std::uint8_t, core::kKeyboardReportSize> report{core::kHidDataInput, core::kReportKeyboard,
                                                                         0, 0, key, 0, 0, 0, 0, 0};
        if (!SendHidReport(report)) {
            Close();
            return;
        }
    }
    pending_ |= kTimerA;
    timer_a_->start(options_.probe_settle, [self = shared_from_this()](std::error_code ec) { self->OnProbeSettled(ec); });
}

void HidReportChannel::OnProbeSettled(std::error_code ec) {
    pending_ &= ~kTimerA;
    if (ec || state_ != HID_CHANNEL_CONNECTED) {
        Close();
        return;
    }
    // The request is fulfilled; a later drop is not reconnected until the next request.
    pending_slot_ = -1;
    attempts_left_ = 0;
}

bool HidReportChannel::SendHidReport(core::ByteView report) {
    if (report.empty() || state_ != HID_CHANNEL_CONNECTED) return false;
    const std::uint8_t id = report.size() > 1 ? report[1] : 0;
    if (!report_protocol_ && id != core::kReportKeyboard && id != core::kReportMouse) {
        // A boot host takes no pointer reports; the mouse port must not wait for one.
        if (id == core::kReportAbsolute || id == core::kReportPen)
            asio::post(options_.executor, [self = shared_from_this()] { self->engine_.SwitchManagerResync(true); });
        return true;
    }
    if (host_suspended_) {
        const std::array<std::uint8_t, 1> wake{kExitSuspendMessage};
        if (!device_->control(core::IOCTL_HIDPROFILE_WRITE_CONTROL, wake)) {
            Close();
            return false;
        }
    }
    core::Bytes copy(report.begin(), report.end());
    if (!report_protocol_ && id == core::kReportMouse && copy.size() == core::kMouseReportSize)
        copy[1] = core::kBootMouseReportId;
    reports_.push_back(std::move(copy));
    if (reports_.size() == 1) StartReportWrite();
    return true;
}

void HidReportChannel::StartReportWrite() {
    if (state_ == HID_CHANNEL_CONNECTED) sendUsbFilter(core::IOCTL_USBFILTER_CHANNEL_ACTIVE);
    if (!engine_.reportResampling()) {
        WriteReportNow();
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(options_.clock->now() - last_write_start_);
    if (elapsed >= options_.pacing_interval) {
        WriteReportNow();
        return;
    }
    // A negative due time is relative, in 100-ns units: the rest of the interval.
    const std::int64_t due = (elapsed - options_.pacing_interval).count() * 10;
    pending_ |= kPacing;
    if (!engine_.asyncPacingDelay(due, [self = shared_from_this()](std::error_code ec) { self->OnPaced(ec); })) {
        pending_ &= ~kPacing;
        WriteReportNow();
    }
}

void HidReportChannel::OnPaced(std::error_code ec) {
    pending_ &= ~kPacing;
    if (ec || state_ != HID_CHANNEL_CONNECTED) {
        Close();
        return;
    }
    WriteReportNow();
}

void HidReportChannel::WriteReportNow() {
    // The interval runs from the moment a report really leaves: a report that waited its turn
    // must not let the next one follow it sooner.
    last_write_start_ = options_.clock->now();
    pending_ |= kReportWrite;
    const std::uint64_t sequence = ++write_sequence_;
    timer_b_->start(options_.write_timeout, [self = shared_from_this(), sequence](std::error_code ec) {
        if (ec || sequence != self->write_sequence_ || !(self->pending_ & kReportWrite)) return;
        core::log::warn(kHidReportChannelArea, "channel {}: a report write did not complete in time", self->index_);
        self->Close();
    });
    const core::Bytes& head = reports_.front();
    const core::ByteView bytes = head.size() > 1 && head[1] == core::REPORT_ID_RELEASE_BUTTONS
                                     ? core::ByteView(kReleaseButtons)
                                     : core::ByteView(head);
    device_->asyncWrite(bytes, [self = shared_from_this()](std::error_code ec, std::size_t) { self->OnReportWritten(ec); });
}

void HidReportChannel::OnReportWritten(std::error_code ec) {
    pending_ &= ~kReportWrite;
    timer_b_->cancel();
    if (reports_.empty()) {
        Close();
        return;
    }
    const core::Bytes head = std::move(reports_.front());
    reports_.pop_front();
    const std::uint8_t id = head.size() > 1 ? head[1] : 0;
    const bool mouse = isMouseKind(head);
    const bool final_release =
        !ec && engine_.currentPosition() == 255 &&
        ((id == core::kReportSystemControl && head.size() == core::kSystemControlReportSize && head[2] == 0) ||
         (id == core::kReportConsumer && head.size() > 4 && head[2] == 0 && head[3] == 0 && head[4] == 0) ||
         id == core::REPORT_ID_RELEASE_BUTTONS);
    if (ec || state_ != HID_CHANNEL_CONNECTED) {
        if (mouse) asio::post(options_.executor, [self = shared_from_this()] { self->engine_.SwitchManagerResync(false); });
        Close();
        return;
    }
    if (!reports_.empty()) StartReportWrite();
    else if (final_release) sendUsbFilter(core::IOCTL_USBFILTER_CHANNEL_IDLE);
    if (mouse) asio::post(options_.executor, [self = shared_from_this()] { self->engine_.SwitchManagerResync(true); });
}

void HidReportChannel::ReadControl() {
    pending_ |= kControlRead;
    device_->asyncIoctl(core::IOCTL_HIDPROFILE_READ_CONTROL, {}, *control_buffer_,
                        [self = shared_from_this()](std::error_code ec, std::size_t n) { self->OnControlRead(ec, n); });
}

void HidReportChannel::OnControlRead(std::error_code ec, std::size_t bytes) {
    pending_ &= ~kControlRead;
    if (ec || (state_ != HID_CHANNEL_CONNECTING_INTERRUPT && state_ != HID_CHANNEL_CONNECTED)) {
        Close();
        return;
    }
    const core::Bytes message(control_buffer_->begin(),
                              control_buffer_->begin() + static_cast<std::ptrdiff_t>(std::min(bytes, control_buffer_->size())));
    ReadControl();
    if (!message.empty()) OnControlMessage(message);
}

void HidReportChannel::OnControlMessage(core::ByteView message) {
    const std::uint8_t type = message[0] >> 4;
    const std::uint8_t parameter = message[0] & 0x0F;
    const bool single = message.size() == 1;
    switch (type) {
        case 0x1:  // HID_CONTROL
            if (single && parameter == kHidControlSuspend) host_suspended_ = true;
            if (single && parameter == kHidControlExitSuspend) host_suspended_ = false;
            return;
        case 0x6:  // GET_PROTOCOL
            if (single) QueueControlReply({kDataReply, static_cast<std::uint8_t>(report_protocol_ ? 1 : 0)});
            return;
        case 0x7:  // SET_PROTOCOL
            if (!single) return;
            if (parameter > 1) {
                QueueControlReply({kHandshakeInvalidParameter});
                return;
            }
            report_protocol_ = parameter == 1;
            QueueControlReply({kHandshakeSuccessful});
            return;
        case 0x8:  // GET_IDLE: no idle rate is kept
            if (single) QueueControlReply({kHandshakeUnsupported});
            return;
        case 0x9:  // SET_IDLE
            if (message.size() == 2) QueueControlReply({kHandshakeSuccessful});
            return;
        case 0xA:  // DATA
        case 0xB:  // DATC
            return;
        default:  // handshake, GET_REPORT, SET_REPORT and the reserved types
            QueueControlReply({kHandshakeUnsupported});
            return;
    }
}

void HidReportChannel::QueueControlReply(core::Bytes reply) {
    control_queue_.push_back(std::move(reply));
    if (control_queue_.size() == 1) WriteControlNext();
}

void HidReportChannel::WriteControlNext() {
    pending_ |= kControlWrite;
    device_->asyncIoctl(core::IOCTL_HIDPROFILE_WRITE_CONTROL, control_queue_.front(), {},
                        [self = shared_from_this()](std::error_code ec, std::size_t) {
                            self->pending_ &= ~kControlWrite;
                            self->control_queue_.pop_front();
                            if (ec || self->state_ == HID_CHANNEL_CLOSING) {
                                self->Close();
                                return;
                            }
                            if (!self->control_queue_.empty()) self->WriteControlNext();
                        });
}

void HidReportChannel::ReadInterrupt() {
    pending_ |= kInterruptRead;
    device_->asyncRead(*interrupt_buffer_,
                       [self = shared_from_this()](std::error_code ec, std::size_t n) { self->OnInterruptData(ec, n); });
}

void HidReportChannel::OnInterruptData(std::error_code ec, std::size_t bytes) {
    pending_ &= ~kInterruptRead;
    if (ec || state_ != HID_CHANNEL_CONNECTED) {
        Close();
        return;
    }
    const auto& data = *interrupt_buffer_;
    const bool leds = bytes == 3 && data[0] == core::kHidDataOutput && data[1] == core::kReportKeyboard;
    const std::uint8_t led_byte = data[2];
    ReadInterrupt();
    if (leds) engine_.PostLockKeySync(slot_, led_byte);
}

void HidReportChannel::NotifyActive() {
    if (state_ == HID_CHANNEL_CONNECTED) sendUsbFilter(core::IOCTL_USBFILTER_CHANNEL_ACTIVE);
}

void HidReportChannel::NotifyIdle() {
    if (state_ == HID_CHANNEL_CONNECTED) sendUsbFilter(core::IOCTL_USBFILTER_CHANNEL_IDLE);
}

void HidReportChannel::sendUsbFilter(std::uint32_t code) {
    std::array<std::uint8_t, 4> channel{};
    core::storeLe32(channel.data(), static_cast<std::uint32_t>(index_));
    SendUsbFilterControl(options_.executor, code, channel);
}

void HidReportChannel::Reset(bool shut_down) {
    asio::post(options_.executor, [self = shared_from_this(), shut_down] { self->resetJob(shut_down); });
}

void HidReportChannel::resetJob(bool shut_down) {
    if (shut_down) shut_down_ = true;
    open_requested_ = false;
    switch (state_) {
        case HID_CHANNEL_IDLE:
            GoIdle();
            return;
        case HID_CHANNEL_OPENING:
            // A waiting retry ends in its cancelled completion, a queued connect job in its own run.
            state_ = HID_CHANNEL_CLOSING;
            if (pending_ & kTimerA) timer_a_->cancel();
            return;
        case HID_CHANNEL_CLOSING:
            return;
        default:
            Close();
            return;
    }
}

void HidReportChannel::Close() {
    if (state_ == HID_CHANNEL_IDLE || state_ == HID_CHANNEL_OPENING) return;
    if (state_ == HID_CHANNEL_CONNECTED) {
        core::log::info(kHidReportChannelArea, "channel {} to the device of slot {} closes", index_, slot_);
        engine_.OnHidChannelState(slot_, false);
    }
    if (state_ != HID_CHANNEL_CLOSING) {
        state_ = HID_CHANNEL_CLOSING;
        if (device_) {
            asio::post(options_.executor, [device = device_, address = address_bytes_] {
                (void)device->control(core::IOCTL_BTH_DISCONNECT_DEVICE, address);
            });
        }
    }
    if (device_) device_->cancel();
    if (pending_ & kTimerA) timer_a_->cancel();
    timer_b_->cancel();
    if (pending_ != 0) return;

    if (device_) {
        (void)device_->control(core::IOCTL_HIDPROFILE_DISCONNECT_INTERRUPT);
        (void)device_->control(core::IOCTL_HIDPROFILE_DISCONNECT_CONTROL);
    }
    if (!class_released_) {
        engine_.classOfDevice().SetHidClassOfDevice(false, static_cast<std::uint8_t>(1u << index_));
        class_released_ = true;
    }
    BindUsbFilterChannel(options_.executor, static_cast<std::uint32_t>(index_), 0);
    if (device_) {
        (void)device_->control(core::IOCTL_BTH_DISCONNECT_DEVICE, address_bytes_);
        device_->close();
        device_.reset();
    }
    control_buffer_.reset();
    interrupt_buffer_.reset();
    control_queue_.clear();
    reports_.clear();
    releaseSlotLock();
    if (ShouldReopen()) ArmRetry(options_.reopen_delay);
    else GoIdle();
}

bool HidReportChannel::ShouldReopen() {
    return open_requested_ && !shut_down_ && engine_.operationEnabled() && engine_.hasLocalRadioAddress() &&
           engine_.FindConfiguredRadio() > 0;
}

void HidReportChannel::ArmRetry(std::chrono::milliseconds delay) {
    state_ = HID_CHANNEL_OPENING;
    pending_ |= kTimerA;
    timer_a_->start(delay, [self = shared_from_this()](std::error_code ec) {
        self->pending_ &= ~kTimerA;
        if (ec || self->state_ != HID_CHANNEL_OPENING) self->GoIdle();
        else self->Open();
    });
}

void HidReportChannel::GoIdle() {
    state_ = HID_CHANNEL_IDLE;
    pending_slot_ = -1;
    attempts_left_ = 0;
    if (shut_down_ && !shut_down_reported_) {
        shut_down_reported_ = true;
        engine_.onChannelShutDown(index_);
    }
}

void HidReportChannel::releaseSlotLock() {
    if (locked_slot_ < 0) return;
    slot_locks_.unlock(locked_slot_, index_);
    locked_slot_ = -1;
}

}  // namespace Velmar::Kvm
