#pragma once

#include "center/receiver/player/pointer_pacer.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace Velmar::Http::Receiver {

// A mirroring window's pointer strand: its events leave through `send`, one at once and then at
// most one per 7 ms (PointerPacer). queue() and clear() may be called from any thread; they post
// to the strand, and each posted job and timer wait holds the object.
class PointerSender : public std::enable_shared_from_this<PointerSender> {
public:
    using Send = std::function<void(const core::PointerEvent&)>;
    static constexpr std::chrono::milliseconds kInterval{7};

    static std::shared_ptr<PointerSender> create(asio::any_io_executor executor, Send send);

    void queue(const core::PointerEvent& event);
    // Playback stopped: what waits is dropped and the timer stops.
    void clear();

private:
    PointerSender(asio::any_io_executor executor, Send send);
    void arm();
    void onExpired(std::error_code ec);

    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    Send send_;
    PointerPacer pacer_;
    std::uint64_t waits_ = 0;
};

}  // namespace Velmar::Http::Receiver
