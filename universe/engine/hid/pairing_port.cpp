#include "universe/engine/hid/pairing_port.hpp"

#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace Velmar::Kvm {
namespace {

constexpr std::string_view kPairingPortArea = "pairing";
constexpr int kOpenAttemptsAfterFirst = 4;
constexpr std::uint32_t kPeripheralMajorClass = 0x500;

// Bluetooth HID handshake codes.
constexpr std::uint8_t kHandshakeSuccessful = 0x00, kHandshakeUnsupported = 0x03;

core::Bytes le16(std::uint16_t value) {
    core::Bytes bytes(2);
    core::storeLe16(bytes.data(), value);
    return bytes;
}

}  // namespace

std::optional<core::Bytes> PairingControlAnswer(core::ByteView message) {
    if (message.empty()) return std::nullopt;
    // The transaction type is the high nibble of the first byte (Bluetooth HID profile).
    switch (message[0] >> 4) {
        case 0x1:  // HID_CONTROL
        case 0xA:  // DATA
        case 0xB:  // DATC
            return std::nullopt;
        case 0x6:  // GET_PROTOCOL: the report protocol
            if (message.size() != 1) return std::nullopt;
            return core::Bytes{0xA0, 0x01};
        case 0x7:  // SET_PROTOCOL
            if (message.size() != 1) return std::nullopt;
            return core::Bytes{kHandshakeSuccessful};
        case 0x8:  // GET_IDLE
            if (message.size() != 1) return std::nullopt;
            return core::Bytes{kHandshakeUnsupported};
        case 0x9:  // SET_IDLE
            if (message.size() != 2) return std::nullopt;
            return core::Bytes{kHandshakeSuccessful};
        default:  // handshake, GET_REPORT, SET_REPORT and the reserved types
            return core::Bytes{kHandshakeUnsupported};
    }
}

std::shared_ptr<PairingPort> PairingPort::create(PairingPortEngine& engine, Options options) {
    return std::shared_ptr<PairingPort>(new PairingPort(engine, std::move(options)));
}

PairingPort::PairingPort(PairingPortEngine& engine, Options options)
    : engine_(engine),
      options_(std::move(options)),
      control_event_(platform::Event::create(platform::Event::Reset::manual, false)),
      interrupt_event_(platform::Event::create(platform::Event::Reset::manual, false)),
      control_up_(options_.executor, control_event_.event()),
      interrupt_up_(options_.executor, interrupt_event_.event()),
      timer_(options_.executor, options_.clock) {}

PairingPort::~PairingPort() {
    if (device_) device_->close();
}

void PairingPort::DispatchStartPairing() {
    asio::dispatch(options_.executor, [self = shared_from_this()] { self->StartPairingPort(); });
}

void PairingPort::PostStop(std::uint8_t code) {
    asio::post(options_.executor, [self = shared_from_this(), code] {
        self->setResult(code);
        self->Stop(false);
    });
}

void PairingPort::setResult(std::uint8_t code) {
    if (result_ == 0) result_ = code;
}

void PairingPort::StartPairingPort() {
    if (final_ || core::isZero(engine_.localRadioAddress()) || engine_.FindConfiguredRadio() < 1 || state_ != kIdle) {
        engine_.sendPairingState(0, kResultCannotStart);
        return;
    }
    active_ = false;
    result_ = 0;
    bool free_slot = false;
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) free_slot = free_slot || !engine_.slotPresent(slot);
    if (!free_slot) {
        result_ = kResultSlotsFull;
        engine_.sendPairingState(0, kResultSlotsFull);
        return;
    }
    core::log::info(kPairingPortArea, "pairing step starts");
    state_ = kOpening;
    attempts_left_ = kOpenAttemptsAfterFirst;
    if (!Open()) ArmOpenRetry();
}

void PairingPort::ArmOpenRetry() {
    pending_ |= kTimer;
    timer_.start(options_.open_retry, [self = shared_from_this()](std::error_code ec) { self->OnOpenRetry(ec); });
}

void PairingPort::OnOpenRetry(std::error_code ec) {
    pending_ &= ~kTimer;
    if (ec || state_ != kOpening) {
        Close();
        return;
    }
    if (Open()) return;
    if (attempts_left_-- == 1) {
        core::log::warn(kPairingPortArea, "the HID profile driver's pairing member could not be set up");
        setResult(kResultNoDriver);
        Close();
        return;
    }
    ArmOpenRetry();
}

bool PairingPort::Open() {
    control_host_ = interrupt_host_ = 0;
    const auto path = FindHidProfileInterface(0);
    if (!path) return false;
    auto device = platform::Device::open(*path, options_.executor);
    if (!device) return false;
    device_ = std::move(*device);
    control_event_.event()->reset();
    interrupt_event_.event()->reset();
    const auto events = core::serialize(core::HidProfileChannelPair{control_event_.value(), interrupt_event_.value()});
    if (!device_->control(core::IOCTL_HIDPROFILE_SET_EVENTS, events) ||
        !device_->control(core::IOCTL_HIDPROFILE_SET_CONTROL_PSM, le16(core::kHidControlPsm)) ||
        !device_->control(core::IOCTL_HIDPROFILE_SET_INTERRUPT_PSM, le16(core::kHidInterruptPsm))) {
        Release();
        return false;
    }
    class_applied_ = true;
    if (!engine_.classOfDevice().SetPairingClass(true) || !device_->control(core::IOCTL_HIDPROFILE_LISTEN)) {
        Release();
        return false;
    }
    ReportPairingState();
    pending_ |= kControlUpWait;
    control_up_.asyncWait([self = shared_from_this()](std::error_code ec) { self->OnControlConnected(ec); });
    state_ = kOpen;
    active_ = true;
    return true;
}

void PairingPort::Release() {
    if (class_applied_) {
        engine_.classOfDevice().SetPairingClass(false);
        class_applied_ = false;
    }
    if (device_) {
        device_->close();
        device_.reset();
    }
}

void PairingPort::Stop(bool final) {
    if (final) final_ = true;
    switch (state_) {
        case kIdle:
            Close();
            return;
        case kOpening:
            state_ = kStopping;
            if (pending_ & kTimer) timer_.cancel();
            else Close();
            return;
        case kOpen:
            state_ = kStopping;
            if (device_) device_->cancel();
            if (pending_ & kControlUpWait) control_up_.cancel();
            if (pending_ & kInterruptUpWait) interrupt_up_.cancel();
            if (pending_ & kTimer) timer_.cancel();
            if (pending_ == 0) Close();
            return;
        default:
            if (pending_ == 0) Close();
            return;
    }
}

void PairingPort::Close() {
    if (state_ != kIdle) ReportPairingState();
    if (active_ && state_ != kIdle) {
        if (device_) {
            (void)device_->control(core::IOCTL_HIDPROFILE_STOP_LISTEN);
            // The host's baseband link goes too, so it meets the device anew on its next connect.
            for (const std::uint64_t host : {control_host_, interrupt_host_ != control_host_ ? interrupt_host_ : 0}) {
                if (host == 0) continue;
                std::array<std::uint8_t, core::kDriverHandleSize> address{};
                core::storeLe64(address.data(), host);
                (void)device_->control(core::IOCTL_BTH_DISCONNECT_DEVICE, address);
            }
        }
        control_host_ = interrupt_host_ = 0;
        Release();
    }
    replies_.clear();
    control_buffer_.reset();
    interrupt_buffer_.reset();
    if (state_ != kIdle) core::log::info(kPairingPortArea, "pairing step ends with result {}", result_);
    state_ = kIdle;
    if (final_ && !final_close_told_) {
        final_close_told_ = true;
        engine_.OnPairingPortFinalClose();
    }
}

void PairingPort::ReportPairingState() { engine_.sendPairingState(active_ ? 1 : 0, result_); }

void PairingPort::OnControlConnected(std::error_code ec) {
    pending_ &= ~kControlUpWait;
    if (ec) setResult(kResultControlFailed);
    if (ec || state_ != kOpen) {
        Stop(false);
        return;
    }
    pending_ |= kInterruptUpWait;
    interrupt_up_.asyncWait([self = shared_from_this()](std::error_code ec) { self->OnInterruptConnected(ec); });
    control_buffer_ = std::make_unique<std::array<std::uint8_t, 64>>();
    ReadControl();
}

void PairingPort::ReadControl() {
    pending_ |= kControlRead;
    device_->asyncIoctl(core::IOCTL_HIDPROFILE_READ_CONTROL, {}, *control_buffer_,
                        [self = shared_from_this()](std::error_code ec, std::size_t n) { self->OnControlRead(ec, n); });
}

void PairingPort::OnControlRead(std::error_code ec, std::size_t bytes) {
    pending_ &= ~kControlRead;
    if (ec || state_ != kOpen) {
        Stop(false);
        return;
    }
    const core::Bytes message(control_buffer_->begin(),
                              control_buffer_->begin() + static_cast<std::ptrdiff_t>(std::min(bytes, control_buffer_->size())));
    ReadControl();
    OnControlMessage(message);
}

void PairingPort::OnControlMessage(core::ByteView message) {
    auto answer = PairingControlAnswer(message);
    if (!answer) return;
    replies_.push_back(std::move(*answer));
    if (replies_.size() == 1) WriteControlNext();
}

void PairingPort::WriteControlNext() {
    pending_ |= kControlWrite;
    device_->asyncIoctl(core::IOCTL_HIDPROFILE_WRITE_CONTROL, replies_.front(), {},
                        [self = shared_from_this()](std::error_code ec, std::size_t) { self->OnControlWritten(ec); });
}

void PairingPort::OnControlWritten(std::error_code ec) {
    pending_ &= ~kControlWrite;
    if (!replies_.empty()) replies_.pop_front();
    if (ec || state_ != kOpen) {
        Stop(false);
        return;
    }
    if (!replies_.empty()) WriteControlNext();
}

void PairingPort::OnInterruptConnected(std::error_code ec) {
    pending_ &= ~kInterruptUpWait;
    if (!ec && state_ == kOpen) {
        std::array<std::uint8_t, core::HidProfileChannelPair::kSize> hosts{};
        const auto got = device_->ioctl(core::IOCTL_HIDPROFILE_GET_HOSTS, {}, hosts);
        if (got && *got == hosts.size()) {
            const auto pair = core::parseHidProfileChannelPair(hosts);
            control_host_ = pair->control;
            interrupt_host_ = pair->interrupt;
            if (AcceptHost()) {
                interrupt_buffer_ = std::make_unique<std::array<std::uint8_t, 64>>();
                ReadInterrupt();
                pending_ |= kTimer;
                timer_.start(options_.hold, [self = shared_from_this()](std::error_code) { self->OnHoldEnded(); });
                return;
            }
        }
    }
    setResult(kResultHostRefused);
    Stop(false);
}

bool PairingPort::AcceptHost() {
    if (control_host_ == 0 || control_host_ != interrupt_host_) return false;
    const auto host = core::radioAddressOf(control_host_);
    const auto info = engine_.pairedHost(host);
    if (!info || (info->class_of_device & 0xF00) == kPeripheralMajorClass) return false;
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        if (engine_.slotPresent(slot) && engine_.slotAddress(slot) == host) {
            setResult(static_cast<std::uint8_t>(kResultKnownHost + slot));
            return false;
        }
    }
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        if (engine_.slotPresent(slot)) continue;
        core::log::info(kPairingPortArea, "the new device goes into slot {}", slot);
        engine_.TakeNewSlot(slot, host);
        return true;
    }
    return false;
}

void PairingPort::ReadInterrupt() {
    pending_ |= kInterruptRead;
    device_->asyncRead(*interrupt_buffer_,
                       [self = shared_from_this()](std::error_code ec, std::size_t) { self->OnInterruptRead(ec); });
}

void PairingPort::OnInterruptRead(std::error_code ec) {
    pending_ &= ~kInterruptRead;
    if (ec || state_ != kOpen) {
        Stop(false);
        return;
    }
    ReadInterrupt();
}

void PairingPort::OnHoldEnded() {
    pending_ &= ~kTimer;
    Stop(false);
}

}  // namespace Velmar::Kvm
