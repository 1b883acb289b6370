#include "universe/engine/input/filter_port.hpp"

#include "core/log.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

namespace Velmar::Kvm {

FilterPort::FilterPort(std::string_view area, InputRouterPort& router, asio::any_io_executor executor,
                       int& switch_state, int& stop_counter, std::chrono::milliseconds retry_delay)
    : area_(area),
      router_(router),
      executor_(std::move(executor)),
      switch_state_(switch_state),
      stop_counter_(stop_counter),
      retry_delay_(retry_delay),
      timer_(executor_) {}

void FilterPort::Start() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->startJob(); });
}

void FilterPort::Stop(bool final) {
    asio::dispatch(executor_, [self = shared_from_this(), final] { self->stopJob(final); });
}

void FilterPort::Restart() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->restartJob(); });
}

void FilterPort::startJob() {
    if (final_stop_) return;
    if (state_ == PORT_CLOSING) {
        restart_ = true;
        return;
    }
    if (state_ != PORT_CLOSED) return;
    state_ = PORT_OPENING;
    if (!Open()) {
        core::log::warn(area_, "driver not available; trying again every {} ms", retry_delay_.count());
        Close();
        armRetry();
    }
}

void FilterPort::stopJob(bool final) {
    if (final) final_stop_ = true;
    restart_ = false;
    switch (state_) {
        case PORT_OPENING:
            state_ = PORT_CLOSING;
            timer_.cancel();
            break;
        case PORT_OPEN:
            state_ = PORT_CLOSING;
            Close();
            break;
        case PORT_CLOSED: Finish(); break;
        default: break;
    }
}

void FilterPort::restartJob() {
    core::log::debug(area_, "closing to open again");
    stopJob(false);
    if (final_stop_) return;
    if (state_ != PORT_CLOSED) {
        restart_ = true;
        return;
    }
    // A close with nothing outstanding has already finished, so the flag would come too late. The
    // open runs as a job of its own: this restart may come from inside an Open.
    asio::post(executor_, [self = shared_from_this()] { self->startJob(); });
}

void FilterPort::Finish() {
    state_ = PORT_CLOSED;
    onFinished();
    if (final_stop_) {
        // A port counts once, however often it is stopped for good.
        if (stop_counted_) return;
        stop_counted_ = true;
        if (++stop_counter_ > 1) router_.OnFilterPortsClosed();
    } else if (restart_) {
        restart_ = false;
        startJob();
    }
}

bool FilterPort::completeWork(std::uint32_t bit) {
    pending_ &= ~bit;
    if (state_ == PORT_OPEN) return true;
    if (pending_ == 0 && state_ == PORT_CLOSING) Finish();
    return false;
}

void FilterPort::finishWhenIdle() {
    if (state_ == PORT_CLOSING && pending_ == 0) Finish();
}

void FilterPort::armRetry() {
    timer_.expires_after(retry_delay_);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) {
        if (ec || self->state_ != PORT_OPENING) {
            self->Finish();
            return;
        }
        if (!self->Open()) {
            self->Close();
            self->armRetry();
        }
    });
}

std::shared_ptr<platform::Device> FilterPort::openDevice(const std::string& path) const {
    auto device = platform::Device::open(path, executor_);
    return device ? *device : nullptr;
}

}  // namespace Velmar::Kvm
