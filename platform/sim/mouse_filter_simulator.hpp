#pragma once

#include "core/mouse_input_data.hpp"
#include "platform/event.hpp"
#include "platform/sim/input_moments.hpp"
#include "platform/sim/simulated_driver.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace platform::sim {

// Stand-in for the mouse filter driver (\\.\DrqVelmarMouFilter). Mouse reports (feed) pass to the
// system while capture is off; while it is on they wait for IOCTL_MOUFILTER_READ, which takes up
// to ten at once. IOCTL_MOUFILTER_NOTIFY_ACTIVITY completes with the next report, and
// IOCTL_MOUFILTER_DELAY at its due time (100-ns units, negative relative, else absolute FILETIME).
// Injected records are kept with their tags. The last handle closing ends capture.
class MouseFilterSimulator final : public SimulatedDriver {
public:
    struct Settings {
        bool capture = false;
        bool reset_event_set = false;
        int capture_started = 0;
        int delays = 0;            // IOCTL_MOUFILTER_DELAY requests taken
        int activity_notices = 0;  // IOCTL_MOUFILTER_NOTIFY_ACTIVITY requests taken
    };

    MouseFilterSimulator();

    // A report of the local mouse.
    void feed(const core::MOUSE_INPUT_DATA& record);
    bool signalReset();

    // Where records that reach the system go next (the desktop's input), called without the lock.
    void setSystemSink(std::function<void(const core::MOUSE_INPUT_DATA&)> sink);

    Settings settings() const;
    std::vector<core::MOUSE_INPUT_DATA> injected() const;
    std::vector<core::MOUSE_INPUT_DATA> passed() const;

private:
    std::optional<Outcome> dispatch(const RequestPtr& request) override;
    void handleClosed(std::uint64_t handle, bool last_handle) override;
    std::string command(const std::vector<std::string>& words) override;
    // Moves up to ten captured records into a read's buffer.
    Outcome fill(const RequestPtr& read);
    void endCapture();
    void reachSystem(const core::MOUSE_INPUT_DATA& record, std::vector<core::MOUSE_INPUT_DATA>& log);

    Settings settings_;
    std::shared_ptr<Event> reset_event_;
    std::deque<core::MOUSE_INPUT_DATA> captured_;
    std::deque<RequestPtr> reads_;
    std::deque<RequestPtr> activity_waits_;
    std::vector<core::MOUSE_INPUT_DATA> injected_;
    InputMoments moments_;
    std::vector<core::MOUSE_INPUT_DATA> passed_;
    std::function<void(const core::MOUSE_INPUT_DATA&)> system_sink_;
};

std::string describe(const core::MOUSE_INPUT_DATA& record);

}  // namespace platform::sim
