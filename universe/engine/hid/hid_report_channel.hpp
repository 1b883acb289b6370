#pragma once

#include "core/bytes.hpp"
#include "platform/device.hpp"
#include "platform/event_handle.hpp"
#include "platform/ui/clock.hpp"
#include "universe/engine/hid/clock_timer.hpp"

#include <asio/any_io_executor.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace Velmar::Kvm {

class HidClassOfDevice;

enum HidChannelState : int {
    HID_CHANNEL_IDLE = 0,
    HID_CHANNEL_OPENING = 1,
    HID_CHANNEL_CONNECTING_CONTROL = 2,
    HID_CHANNEL_CONNECTING_INTERRUPT = 3,
    HID_CHANNEL_CONNECTED = 4,
    HID_CHANNEL_CLOSING = 5,
};

// The slot a channel serves and its device's Bluetooth address (as the drivers take it).
struct HidChannelSlot {
    int slot = -1;
    std::uint64_t address = 0;
};

// One lock per device slot, shared by the report channels of an engine: a channel holds its
// slot's lock from a successful open attempt until its close has finished, so two channels never
// drive the same device. Taken without waiting only.
class HidSlotLocks {
public:
    static constexpr int kSlots = 6;
    bool tryLock(int slot, int owner);
    void unlock(int slot, int owner);
    // The channel index holding a slot, -1 when free.
    int owner(int slot) const;

private:
    mutable std::mutex mutex_;
    std::array<int, kSlots> owners_{-1, -1, -1, -1, -1, -1};
};

// The server engine as a HID report channel sees it. Every call comes on the channel's executor
// (io context A); the engine's "post" calls run their job later on it.
class HidChannelPort {
public:
    virtual ~HidChannelPort() = default;

    // An open goes ahead only while operation is enabled, the engine has a local radio address
    // and FindConfiguredRadio finds that radio (1; 0 another radio, -1 none).
    virtual bool operationEnabled() const = 0;
    virtual bool hasLocalRadioAddress() const = 0;
    virtual int FindConfiguredRadio() = 0;
    // The first position whose channel is this index and whose slot is present with a non-zero
    // Bluetooth address.
    virtual std::optional<HidChannelSlot> findChannelSlot(int index) const = 0;
    virtual HidClassOfDevice& classOfDevice() = 0;
    // Report resampling (paced writes) is on.
    virtual bool reportResampling() const = 0;
    // The engine's current position; 255 while input is at this PC.
    virtual std::uint8_t currentPosition() const = 0;

    virtual void OnHidChannelState(int slot, bool up) = 0;
    // The host's LED byte for the lock-key synchronisation.
    virtual void PostLockKeySync(int slot, std::uint8_t leds) = 0;
    // The report-done notice of the input router: a mouse-kind report left (true) or failed.
    virtual void SwitchManagerResync(bool ok) = 0;
    // Waits the rest of the pacing interval (a negative relative due time in 100-ns units) on
    // the mouse filter driver's delay; false at once when its handle is not open.
    virtual bool asyncPacingDelay(std::int64_t due_100ns, std::function<void(std::error_code)> done) = 0;
    // A shut-down channel went idle for good; the last one stops the filter ports.
    virtual void onChannelShutDown(int index) = 0;
};

// The engine's end of one HID profile driver instance: for one device slot at a time it connects
// the Bluetooth HID control and interrupt channels to the device, answers the host's control
// requests as a HID device, writes queued input reports one at a time (paced to one per 8 ms
// while report resampling is on), reads the host's keyboard LEDs, and closes on any failure,
// opening again while the request stands. Everything runs on the executor given at creation (io
// context A, one thread); Reset may be called from any thread. Every pending operation and timer
// holds the channel. The six slot locks are shared by the channels of one engine.
class HidReportChannel : public std::enable_shared_from_this<HidReportChannel> {
public:
    // Bits of the pending-work mask.
    static constexpr std::uint32_t kConnectJob = 0x01, kConnectRequest = 0x02, kTimerA = 0x04, kControlWrite = 0x08,
                                   kReportWrite = 0x10, kControlRead = 0x20, kInterruptRead = 0x40, kPacing = 0x80;

    struct Options {
        asio::any_io_executor executor;
        std::shared_ptr<platform::ui::Clock> clock = std::make_shared<platform::ui::SteadyClock>();
        std::chrono::milliseconds attempt_retry{500};
        std::chrono::milliseconds reopen_delay{2000};
        std::chrono::milliseconds probe_delay{1000};
        std::chrono::milliseconds probe_settle{2000};
        std::chrono::milliseconds write_timeout{3000};
        std::chrono::microseconds pacing_interval{8000};
    };

    static std::shared_ptr<HidReportChannel> create(int index, HidChannelPort& engine, HidSlotLocks& slot_locks,
                                                    Options options);
    ~HidReportChannel();
    HidReportChannel(const HidReportChannel&) = delete;
    HidReportChannel& operator=(const HidReportChannel&) = delete;

    // The pipe command's and the RFCOMM server's request to connect the device of a slot.
    void RequestOpen(int slot);
    // False when the channel is not connected or waking a suspended host failed; true also when
    // the boot protocol keeps the report back.
    bool SendHidReport(core::ByteView report);
    // Input goes to (or comes back from) this channel's device.
    void NotifyActive();
    void NotifyIdle();
    // A job: closes the channel; with shut_down it never opens again.
    void Reset(bool shut_down);

    int index() const { return index_; }
    int state() const { return state_; }
    bool reportProtocol() const { return report_protocol_; }
    bool hostSuspended() const { return host_suspended_; }
    std::uint32_t pendingWork() const { return pending_; }
    int attemptsLeft() const { return attempts_left_; }
    // A connect request for a slot still has attempts left.
    bool openPending() const { return pending_slot_ >= 0; }
    std::size_t queuedReports() const { return reports_.size(); }

private:
    HidReportChannel(int index, HidChannelPort& engine, HidSlotLocks& slot_locks, Options options);

    void Open();
    void BeginConnect();
    void ConnectControl();
    void OnControlConnected(std::error_code ec);
    void OnInterruptConnected(std::error_code ec);
    void OnProbeTimer(std::error_code ec);
    void ProbeLockKeys();
    void OnProbeSettled(std::error_code ec);
    void OnPaced(std::error_code ec);
    void StartReportWrite();
    void WriteReportNow();
    void OnReportWritten(std::error_code ec);
    void ReadControl();
    void OnControlRead(std::error_code ec, std::size_t bytes);
    void OnControlMessage(core::ByteView message);
    void QueueControlReply(core::Bytes reply);
    void WriteControlNext();
    void ReadInterrupt();
    void OnInterruptData(std::error_code ec, std::size_t bytes);
    void Close();
    bool ShouldReopen();
    void ArmRetry(std::chrono::milliseconds delay);
    void GoIdle();
    void releaseSlotLock();
    void sendUsbFilter(std::uint32_t code);
    void resetJob(bool shut_down);

    int index_;
    HidChannelPort& engine_;
    HidSlotLocks& slot_locks_;
    Options options_;
    std::chrono::steady_clock::time_point last_write_start_{};
    std::uint64_t address_ = 0;
    std::array<std::uint8_t, 8> address_bytes_{};
    std::shared_ptr<platform::Device> device_;
    platform::EventHandle control_event_;
    platform::EventHandle interrupt_event_;
    std::unique_ptr<std::array<std::uint8_t, 64>> control_buffer_;
    std::unique_ptr<std::array<std::uint8_t, 64>> interrupt_buffer_;
    std::unique_ptr<ClockTimer> timer_a_;
    std::unique_ptr<ClockTimer> timer_b_;
    std::deque<core::Bytes> control_queue_;
    std::deque<core::Bytes> reports_;
    int pending_slot_ = -1;
    int attempts_left_ = 0;
    std::uint32_t pending_ = 0;
    int slot_ = -1;
    int locked_slot_ = -1;
    std::uint32_t position_code_;
    int state_ = HID_CHANNEL_IDLE;
    bool report_protocol_ = true;
    bool shut_down_ = false;
    bool open_requested_ = false;
    bool class_released_ = true;
    bool host_suspended_ = false;
    bool shut_down_reported_ = false;
    std::uint64_t write_sequence_ = 0;
};

}  // namespace Velmar::Kvm
