#include "center/receiver/receiver_session.hpp"

#include "center/receiver/pairing.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/session_streams.hpp"
#include "center/receiver/stream.hpp"

namespace Velmar::Http::Receiver {

ReceiverSession::ReceiverSession(ReceiverContext& context_, asio::io_context& io_, asio::ip::tcp::endpoint local,
                                 asio::ip::tcp::endpoint remote, std::string peer, std::int32_t device)
    : context(context_),
      io(io_),
      local_endpoint(std::move(local)),
      remote_endpoint(std::move(remote)),
      peer_address(std::move(peer)),
      device_index(device) {}

ReceiverSession::~ReceiverSession() = default;

std::string ReceiverSession::setupId() const {
    std::lock_guard lock(mutex_);
    return setup_id_;
}

void ReceiverSession::setSetupId(std::string id) {
    std::lock_guard lock(mutex_);
    setup_id_ = std::move(id);
}

void ReceiverSession::ExpectStreams(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    stream_count_ = count;
    unfilled_ = count;
}

void ReceiverSession::StreamMade() {
    std::lock_guard lock(mutex_);
    if (unfilled_ > 0) --unfilled_;
    else ++stream_count_;
}

void ReceiverSession::StreamEnded() {
    {
        std::lock_guard lock(mutex_);
        if (stream_count_ == 0 || --stream_count_ != 0) return;
    }
    if (mirror_window && context.send_to_main_window)
        context.send_to_main_window(WM_VELMAR_MIRROR_DESTROY, 0, reinterpret_cast<platform::ui::LParam>(this));
    stream.reset();
}

void ReceiverSession::Release() {
    // Dropping the objects may end the session, which must not find them half gone.
    std::unique_lock exchange(exchange_mutex);
    auto dropped_timing = std::move(timing);
    auto dropped_audio = std::move(audio);
    auto dropped_mirror = std::move(mirror);
    exchange.unlock();
    dropped_timing.reset();
    dropped_audio.reset();
    dropped_mirror.reset();
    std::uint32_t unfilled = 0;
    {
        std::lock_guard lock(mutex_);
        unfilled = std::exchange(unfilled_, 0);
    }
    for (; unfilled > 0; --unfilled) StreamEnded();
}

SessionStream::SessionStream(std::shared_ptr<ReceiverSession> session) : session_(std::move(session)) {
    session_->StreamMade();
}

SessionStream::~SessionStream() { session_->StreamEnded(); }

}  // namespace Velmar::Http::Receiver
