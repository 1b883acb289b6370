#include "universe/engine/hid/clock_timer.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <mutex>
#include <optional>

namespace Velmar::Kvm {

struct ClockTimer::State {
    State(asio::any_io_executor ex, std::shared_ptr<platform::ui::Clock> c) : executor(std::move(ex)), clock(std::move(c)) {}

    void fireIfDue() {
        Handler due;
        {
            std::lock_guard lock(mutex);
            if (!waiting || clock->now() < due_at) return;
            due = std::move(waiting);
            waiting = nullptr;
        }
        asio::post(executor, [due] { due({}); });
    }

    asio::any_io_executor executor;
    std::shared_ptr<platform::ui::Clock> clock;
    std::optional<asio::steady_timer> steady;
    int listener = 0;
    std::uint64_t sequence = 0;
    bool armed = false;
    std::mutex mutex;
    std::chrono::steady_clock::time_point due_at{};
    Handler waiting;
};

ClockTimer::ClockTimer(asio::any_io_executor executor, std::shared_ptr<platform::ui::Clock> clock)
    : state_(std::make_unique<State>(std::move(executor), std::move(clock))) {
    if (state_->clock->passesByItself()) state_->steady.emplace(state_->executor);
    else state_->listener = state_->clock->addListener([state = state_.get()] { state->fireIfDue(); });
}

ClockTimer::~ClockTimer() {
    if (!state_->steady) state_->clock->removeListener(state_->listener);
}

void ClockTimer::start(std::chrono::steady_clock::duration delay, Handler handler) {
    auto& s = *state_;
    const std::uint64_t sequence = ++s.sequence;
    s.armed = true;
    auto checked = [state = &s, sequence, handler = std::move(handler)](std::error_code ec) {
        if (sequence != state->sequence || !state->armed) ec = asio::error::operation_aborted;
        else state->armed = false;
        handler(ec);
    };
    if (s.steady) {
        s.steady->expires_after(delay);
        s.steady->async_wait(std::move(checked));
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        s.due_at = s.clock->now() + delay;
        s.waiting = std::move(checked);
    }
    s.fireIfDue();
}

void ClockTimer::cancel() {
    auto& s = *state_;
    if (!s.armed) return;
    s.armed = false;
    if (s.steady) {
        s.steady->cancel();
        return;
    }
    Handler waiting;
    {
        std::lock_guard lock(s.mutex);
        waiting = std::move(s.waiting);
        s.waiting = nullptr;
    }
    if (waiting) asio::post(s.executor, [waiting] { waiting(asio::error::operation_aborted); });
}

}  // namespace Velmar::Kvm
