#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "platform/bluetooth.hpp"
#include "platform/device.hpp"
#include "platform/event.hpp"
#include "platform/event_handle.hpp"
#include "platform/ui/clock.hpp"
#include "universe/engine/hid/clock_timer.hpp"

#include <asio/any_io_executor.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace Velmar::Kvm {

class HidClassOfDevice;

// The server engine as the pairing port sees it. Every call comes on the port's executor (io
// context A).
class PairingPortEngine {
public:
    virtual ~PairingPortEngine() = default;

    // The local radio address Velmar.Cfg names; zero when none is configured.
    virtual core::RadioAddress localRadioAddress() const = 0;
    // 1 the configured radio is there, 0 another radio is, -1 there is none.
    virtual int FindConfiguredRadio() = 0;
    virtual bool slotPresent(int slot) const = 0;
    virtual core::RadioAddress slotAddress(int slot) const = 0;
    virtual HidClassOfDevice& classOfDevice() = 0;
    // The host's record on the configured radio, only while the host is paired (authenticated)
    // with it; nothing without that radio.
    virtual std::optional<platform::BluetoothDeviceInfo> pairedHost(const core::RadioAddress& host) = 0;
    // The host becomes the device of a free slot: the slot's record and its address data are
    // rewritten and the desktop program hears of the new slot.
    virtual void TakeNewSlot(int slot, const core::RadioAddress& host) = 0;
    // PIPE_EVT_PAIRING_STATE (parameter active, one byte result), while the desktop program is there.
    virtual void sendPairingState(std::uint8_t active, std::uint8_t result) = 0;
    // The port closed after its final stop: the next step of the engine's stop chain.
    virtual void OnPairingPortFinalClose() = 0;
};

// The answer of a pairing keyboard to one message of the host's HID control channel; nothing
// when the message gets none.
std::optional<core::Bytes> PairingControlAnswer(core::ByteView message);

// The Bluetooth pairing step of the server engine: while the desktop program's pairing wizard runs,
// member 0 of the HID profile driver listens as a keyboard, the USB filter announces the keyboard
// class of device and leads the host's HID channels there, the host's control transactions are
// answered, and a host that opened both channels and is paired with the local radio becomes the
// device of a free slot. The outcome goes to the desktop program as PIPE_EVT_PAIRING_STATE.
// Everything runs on the executor given at creation (io context A); other threads come in through
// DispatchStartPairing and PostStop. Every pending operation and timer holds the port, and a
// close waits until none is left.
class PairingPort : public std::enable_shared_from_this<PairingPort> {
public:
    enum State : int { kIdle = 0, kOpening = 1, kOpen = 2, kStopping = 3 };
    // Bits of the pending-work mask.
    static constexpr std::uint32_t kControlUpWait = 0x01, kInterruptUpWait = 0x02, kTimer = 0x04, kControlWrite = 0x08,
                                   kControlRead = 0x10, kInterruptRead = 0x20;
    // Results carried by PIPE_EVT_PAIRING_STATE.
    static constexpr std::uint8_t kResultRadioGone = 2, kResultCannotStart = 5, kResultSlotsFull = 6,
                                  kResultNoDriver = 7, kResultControlFailed = 8, kResultHostRefused = 9,
                                  kResultKnownHost = 0x80, kResultPipeClosed = 255;

    struct Options {
        asio::any_io_executor executor;
        std::shared_ptr<platform::ui::Clock> clock = std::make_shared<platform::ui::SteadyClock>();
        std::chrono::milliseconds open_retry{2000};
        // How long the channels stay up after the host was taken, so the host finishes its side.
        std::chrono::milliseconds hold{3000};
    };

    static std::shared_ptr<PairingPort> create(PairingPortEngine& engine, Options options);
    ~PairingPort();
    PairingPort(const PairingPort&) = delete;
    PairingPort& operator=(const PairingPort&) = delete;

    // PIPE_CMD_PAIRING_START: runs the start on the port's executor, at once when already there.
    void DispatchStartPairing();
    // Keeps the code as the result unless one is held, and stops the step.
    void PostStop(std::uint8_t code);
    // On the port's executor. With final set no step starts any more, and the close that follows
    // goes on with the engine's stop chain.
    void Stop(bool final);

    int state() const { return state_; }
    std::uint32_t pendingWork() const { return pending_; }
    std::uint8_t result() const { return result_; }
    bool isFinal() const { return final_; }

private:
    PairingPort(PairingPortEngine& engine, Options options);

    void StartPairingPort();
    bool Open();
    void Release();
    void Close();
    void ReportPairingState();
    bool AcceptHost();
    void ArmOpenRetry();
    void OnOpenRetry(std::error_code ec);
    void OnControlConnected(std::error_code ec);
    void ReadControl();
    void OnControlRead(std::error_code ec, std::size_t bytes);
    void OnControlMessage(core::ByteView message);
    void WriteControlNext();
    void OnControlWritten(std::error_code ec);
    void OnInterruptConnected(std::error_code ec);
    void ReadInterrupt();
    void OnInterruptRead(std::error_code ec);
    void OnHoldEnded();
    void setResult(std::uint8_t code);

    PairingPortEngine& engine_;
    Options options_;
    std::uint64_t control_host_ = 0;
    std::uint64_t interrupt_host_ = 0;
    std::shared_ptr<platform::Device> device_;
    platform::EventHandle control_event_;
    platform::EventHandle interrupt_event_;
    platform::EventWaiter control_up_;
    platform::EventWaiter interrupt_up_;
    std::unique_ptr<std::array<std::uint8_t, 64>> control_buffer_;
    std::unique_ptr<std::array<std::uint8_t, 64>> interrupt_buffer_;
    ClockTimer timer_;
    std::deque<core::Bytes> replies_;
    int state_ = kIdle;
    std::uint32_t pending_ = 0;
    int attempts_left_ = 0;
    std::uint8_t result_ = 0;
    bool class_applied_ = false;
    bool active_ = false;
    bool final_ = false;
    bool final_close_told_ = false;
};

}  // namespace Velmar::Kvm
