#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace platform::ui {

// The time source of window timers and message times. The steady clock is the real one; tests
// use ManualClock and move time by hand, so a timer test never waits for real time.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Listener = std::function<void()>;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // True when time passes by itself, so a wait for a timer may end at its due time; false when
    // time moves only through advance(), which tells the listeners.
    virtual bool passesByItself() const = 0;
    // Called after every move of a manual clock; returns an id for removeListener.
    virtual int addListener(Listener listener) = 0;
    virtual void removeListener(int id) = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    bool passesByItself() const override { return true; }
    int addListener(Listener) override { return 0; }
    void removeListener(int) override {}
};

class ManualClock final : public Clock {
public:
    TimePoint now() const override;
    bool passesByItself() const override { return false; }
    int addListener(Listener listener) override;
    void removeListener(int id) override;

    void advance(std::chrono::milliseconds by);

private:
    mutable std::mutex mutex_;
    TimePoint now_{std::chrono::hours(1)};
    int next_id_ = 1;
    std::vector<std::pair<int, Listener>> listeners_;
};

}  // namespace platform::ui
