#include "center/receiver/player/pointer_sender.hpp"

#include <asio/post.hpp>

namespace Velmar::Http::Receiver {

std::shared_ptr<PointerSender> PointerSender::create(asio::any_io_executor executor, Send send) {
    return std::shared_ptr<PointerSender>(new PointerSender(std::move(executor), std::move(send)));
}

PointerSender::PointerSender(asio::any_io_executor executor, Send send)
    : strand_(asio::make_strand(executor)), timer_(strand_), send_(std::move(send)) {}

void PointerSender::queue(const core::PointerEvent& event) {
    asio::post(strand_, [self = shared_from_this(), event] {
        if (const auto now = self->pacer_.offer(event)) {
            self->send_(*now);
            self->arm();
        }
    });
}

void PointerSender::clear() {
    asio::post(strand_, [self = shared_from_this()] {
        if (self->pacer_.armed()) self->timer_.cancel();
        self->pacer_.clear();
    });
}

void PointerSender::arm() {
    timer_.expires_after(kInterval);
    timer_.async_wait([self = shared_from_this(), wait = ++waits_](std::error_code ec) {
        // A wait cancelled by a stop may complete after the next one began: only the last counts.
        if (wait == self->waits_) self->onExpired(ec);
    });
}

void PointerSender::onExpired(std::error_code ec) {
    if (!pacer_.armed()) return;
    if (ec) {
        pacer_.disarm();
        return;
    }
    if (const auto next = pacer_.expired()) {
        send_(*next);
        arm();
    }
}

}  // namespace Velmar::Http::Receiver
