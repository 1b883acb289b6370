#include "center/receiver/resend_queue.hpp"

namespace Velmar::Http::Receiver {

bool ResendQueue::Push(const Request& request) {
    if (requests_.size() == kCapacity) {
        // A full queue is always sending (a failed send leaves room), and the front's bytes are
        // on their way out through the socket: the oldest waiting request goes.
        requests_.erase(requests_.begin() + 1);
    }
    requests_.push_back(request);
    if (sending_) return false;
    sending_ = true;
    return true;
}

bool ResendQueue::Sent(bool succeeded) {
    requests_.pop_front();
    sending_ = succeeded && !requests_.empty();
    return sending_;
}

}  // namespace Velmar::Http::Receiver
