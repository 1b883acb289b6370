#pragma once

#include "core/mouse_input_data.hpp"
#include "platform/event.hpp"
#include "platform/event_handle.hpp"
#include "universe/engine/input/filter_port.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>

namespace Velmar::Kvm {

// The server's end of the mouse filter driver, open only while some position has a client. It
// captures mouse records while the input is away, and also while it is local when the mouse
// hotkey (the middle button) is on: then a middle click in the screen triangle of a client's side
// switches to that client, and every other record goes back into the mouse stack tagged
// REINJECTED_MOUSE_TAG. While the input is away the records reach the router one at a time from
// a queue, runs of pure moves merged. Runs on io context A only (see FilterPort).
class MouseFilterPort final : public FilterPort {
public:
    struct Options {
        asio::any_io_executor executor;
        // WindowReadyEvent of the host: no mouse hotkey while it is set.
        std::shared_ptr<platform::Event> window_ready;
        std::chrono::milliseconds retry_delay{2000};
        std::chrono::milliseconds keep_alive_interval{50000};
        std::chrono::milliseconds double_click_time{500};
    };

    static constexpr std::uint32_t kResetBit = 0x1, kReadBit = 0x2;
    // Reasons of Recompute.
    static constexpr int kInputAway = 1, kInputBack = 2, kSettingsChanged = 0;

    static std::shared_ptr<MouseFilterPort> create(InputRouterPort& router, int& switch_state, int& stop_counter,
                                                   Options options);

    // Capture and raw-input registration follow the switch state and the settings.
    void Recompute(int reason);
    // A zero record down the stack at most once per keep-alive interval while the input is away.
    void KeepAlive();

    // The queue, shared with the router.
    void PushMouseRecord(const core::MOUSE_INPUT_DATA& record) { queue_.push_front(record); }
    void PopMouseRecord() {
        if (!queue_.empty()) queue_.pop_front();
    }
    // A record seen by raw input, kept as it came (the router starts the pass itself).
    void AppendMouseRecord(const core::MOUSE_INPUT_DATA& record) { queue_.push_back(record); }
    void ClearMouseRecords() { queue_.clear(); }
    const std::deque<core::MOUSE_INPUT_DATA>& records() const { return queue_; }
    // Records read from the driver or seen by raw input: queued, and a pass starts unless one is
    // under way.
    void QueueRecords(std::span<const core::MOUSE_INPUT_DATA> records);
    // Switch state 1: the front record to the router.
    void ProcessRecords();
    // Input local: the hotkey check, and everything else back to the stack.
    void DrainRecords();

    // Tells the driver the user is active (its idle watch), without waiting for the answer;
    // nothing while the port has no open device.
    void NotifyMouseFilterActivity();
    // The driver's high-resolution timer: `done` runs on the port's executor once the due time
    // (100-ns units, negative: relative) has passed, or with the error that ended the wait. False,
    // and no call of `done`, while the port has no open device.
    bool AsyncDelay(std::int64_t due_100ns, std::function<void(std::error_code)> done);

    // The client position whose screen triangle holds the cursor, 255 for none.
    std::uint8_t PositionFromCursor() const;

private:
    MouseFilterPort(InputRouterPort& router, int& switch_state, int& stop_counter, Options options);

    bool Open() override;
    void Close() override;
    void onFinished() override;

    bool CheckHotkey(const core::MOUSE_INPUT_DATA& record);
    void registerRawInput(int mode);
    void armResetWait();
    void startRead();
    void onRead(std::error_code ec, std::size_t bytes);
    void countClick(core::MOUSE_INPUT_DATA& record);
    void inject(const core::MOUSE_INPUT_DATA& record);
    std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }

    Options options_;
    std::unique_ptr<platform::EventHandle> reset_event_;
    std::unique_ptr<platform::EventWaiter> reset_waiter_;
    std::array<std::chrono::steady_clock::time_point, 5> button_down_times_;
    std::chrono::steady_clock::time_point keep_alive_time_;
    std::array<int, 5> click_counts_{};
    std::deque<core::MOUSE_INPUT_DATA> queue_;
    std::array<std::uint8_t, 240> buffer_{};
    int raw_input_mode_ = 0;
    std::uint8_t capture_ = 0;
    std::uint8_t hotkey_choice_ = 255;
};

}  // namespace Velmar::Kvm
