#pragma once

#include "center/receiver/rtp_buffer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace Velmar::Http::Receiver {

// Resend requests waiting for the audio control socket, sent one at a time. A gap at the head
// of the jitter buffer asks again at every datagram, so the queue keeps the newest 32; a failed
// send drops its request without stopping the sending, and the next push sends again.
class ResendQueue {
public:
    static constexpr std::size_t kCapacity = 32;
    using Request = std::array<std::uint8_t, kResendRequestSize>;

    // True when no send is under way, so the caller sends front() now.
    bool Push(const Request& request);
    // The request being sent; its bytes stay in place until Sent.
    const Request& front() const { return requests_.front(); }
    // The front's send has ended; true when the next request is to be sent now.
    bool Sent(bool succeeded);
    std::size_t size() const { return requests_.size(); }

private:
    std::deque<Request> requests_;
    bool sending_ = false;
};

}  // namespace Velmar::Http::Receiver
