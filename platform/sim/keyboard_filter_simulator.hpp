#pragma once

#include "core/filter_driver_buffers.hpp"
#include "core/kb_filter_event_table.hpp"
#include "core/keyboard_input_data.hpp"
#include "platform/event.hpp"
#include "platform/sim/input_moments.hpp"
#include "platform/sim/simulated_driver.hpp"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::sim {

// Stand-in for the keyboard filter driver (\\.\DrqVelmarKbFilter). Typed keys (feed) pass to the
// system while capture is off; while it is on they wait for IOCTL_KBFILTER_READ, one record per
// read. Injected records are kept with their tags; the events handed over are signalled on
// request, as the driver does when their conditions occur. The keyboard LEDs follow the lock keys
// that reach the system, typed or injected, and a change signals the indicator event. When the
// last handle closes, capture ends, so the keyboard never stays dead after its reader went away.
// The name the keyboard filter's stand-in answers velmar-sim under.
inline constexpr const char* kKeyboardFilterName = "DrqVelmarKbFilter";

class KeyboardFilterSimulator final : public SimulatedDriver {
public:
    struct Settings {
        bool capture = false;
        std::uint8_t multi_target = 0;
        std::optional<core::KbFilterHotkey> hotkey;
        std::uint8_t arrow_mask = 0;
        bool events_set = false;
        bool reset_event_set = false;
        bool indicator_event_set = false;
        int capture_started = 0;
        int closes = 0;
        int injector_closes = 0;
    };

    KeyboardFilterSimulator();

    // A key typed on the local keyboard.
    void feed(const core::KEYBOARD_INPUT_DATA& record);
    // Signals one event of the table; false when none was handed over for it.
    bool signal(core::KbFilterEventTable::Entry entry);
    bool signalReset();
    // Sets the LED flags (1 Scroll, 2 Num, 4 Caps Lock); a change signals the indicator event.
    void setIndicators(std::uint16_t flags);

    // Where records that reach the system go next (the desktop's input), called without the lock.
    void setSystemSink(std::function<void(const core::KEYBOARD_INPUT_DATA&)> sink);

    Settings settings() const;
    std::vector<core::KEYBOARD_INPUT_DATA> injected() const;
    // Records that reached the system uncaptured.
    std::vector<core::KEYBOARD_INPUT_DATA> passed() const;

private:
    std::optional<Outcome> dispatch(const RequestPtr& request) override;
    void handleClosed(std::uint64_t handle, bool last_handle) override;
    std::string command(const std::vector<std::string>& words) override;
    void deliver(const RequestPtr& read, const core::KEYBOARD_INPUT_DATA& record);
    void endCapture();
    // A record the system receives: kept in the log, and a lock key press switches its LED.
    void reachSystem(const core::KEYBOARD_INPUT_DATA& record, std::vector<core::KEYBOARD_INPUT_DATA>& log);
    void changeIndicators(std::uint16_t flags);

    Settings settings_;
    std::array<std::shared_ptr<Event>, core::KbFilterEventTable::kCount> events_;
    std::shared_ptr<Event> reset_event_;
    std::shared_ptr<Event> indicator_event_;
    std::uint16_t indicators_ = 0;
    std::uint16_t lock_keys_down_ = 0;  // LED flags of the lock keys held, so repeats do not toggle
    std::deque<core::KEYBOARD_INPUT_DATA> captured_;
    std::deque<RequestPtr> reads_;
    std::vector<core::KEYBOARD_INPUT_DATA> injected_;
    InputMoments moments_;
    std::vector<core::KEYBOARD_INPUT_DATA> passed_;
    std::function<void(const core::KEYBOARD_INPUT_DATA&)> system_sink_;
};

// velmar-sim's text form of a record.
std::string describe(const core::KEYBOARD_INPUT_DATA& record);

}  // namespace platform::sim
