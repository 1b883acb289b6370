#pragma once

#include "platform/ui/clock.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>

namespace Velmar::Kvm {

// A one-shot timer on an injectable clock: asio's steady timer when time passes by itself, the
// clock's own moves when it is a manual one. A cancel always reaches the handler as
// operation_aborted, even when the expiry was already on its way. Started and cancelled on its
// executor only (a manual clock may move from any thread); handlers run there.
class ClockTimer {
public:
    using Handler = std::function<void(std::error_code)>;

    ClockTimer(asio::any_io_executor executor, std::shared_ptr<platform::ui::Clock> clock);
    ~ClockTimer();
    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;

    void start(std::chrono::steady_clock::duration delay, Handler handler);
    void cancel();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Velmar::Kvm
