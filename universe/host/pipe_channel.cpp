#include "universe/host/pipe_channel.hpp"

#include "core/log.hpp"
#include "platform/os.hpp"
#include "universe/host/console_user_peer.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

namespace Velmar::Host {
namespace {

constexpr const char* kArea = "helper-pipe";

}  // namespace

core::Result<std::string> HelperPipeName(const std::string& name) {
    if (name.empty() || name.size() > kMaxHelperPipeName)
        return core::makeError(std::errc::invalid_argument, "helper pipe name of " + std::to_string(name.size()) +
                                                                " characters (1 to 50)");
    return "\\\\.\\pipe\\" + name;
}

std::shared_ptr<PipeChannel> PipeChannel::create(PipeChannelEngine& engine, asio::strand<asio::any_io_executor> strand,
                                                 platform::Root root, std::string helper_pipe_name, Options options) {
    return std::shared_ptr<PipeChannel>(
        new PipeChannel(engine, std::move(strand), std::move(root), std::move(helper_pipe_name), options));
}

PipeChannel::PipeChannel(PipeChannelEngine& engine, asio::strand<asio::any_io_executor> strand, platform::Root root,
                         std::string helper_pipe_name, Options options)
    : engine_(engine),
      strand_(std::move(strand)),
      root_(std::move(root)),
      helper_pipe_name_(std::move(helper_pipe_name)),
      options_(options),
      retry_timer_(strand_) {}

void PipeChannel::Start() {
    asio::post(strand_, [self = shared_from_this()] {
        if (self->stopping_) return;
        self->state_ = State::waiting;
        if (!self->CreateAndListen()) self->ArmRetryTimer();
    });
}

void PipeChannel::Stop() {
    asio::post(strand_, [self = shared_from_this()] {
        self->stopping_ = true;
        switch (self->state_.load()) {
            case State::idle: self->OnIdle(); break;
            case State::waiting:
                self->state_ = State::closing;
                self->retry_timer_.cancel();  // its aborted completion finishes the stop
                break;
            case State::listening:
            case State::connected: self->Close(); break;
            case State::closing: break;
        }
    });
}

bool PipeChannel::CreateAndListen() {
    const auto name = HelperPipeName(helper_pipe_name_);
    if (!name) {
        core::log::warn(kArea, "cannot create the helper pipe: {}", name.error().message());
        return false;
    }
    auto listener = platform::PipeListener::create(strand_, root_, *name, ConsoleUserUid());
    if (!listener) {
        core::log::debug(kArea, "cannot create the helper pipe: {}", listener.error().message());
        return false;
    }
    listener_ = std::move(*listener);
    state_ = State::listening;
    pending_ |= kAcceptPending;
    listener_->asyncAccept([self = shared_from_this()](std::error_code ec, platform::PipeStream stream) {
        self->onAccept(ec, std::move(stream));
    });
    return true;
}

void PipeChannel::onAccept(std::error_code ec, platform::PipeStream stream) {
    pending_ &= ~kAcceptPending;
    if (ec || state_ != State::listening) {
        Close();
        return;
    }
    // Whoever reaches the pipe could type on the remote targets: only the console user's helper
    // (or root's) is heard; the hello value only says that it is ours.
    const auto peer = ConsoleUserPeer(stream);
    if (!peer) {
        core::log::warn(kArea, "refused a helper pipe client of another user");
        Close();
        return;
    }
    stream_.emplace(std::move(stream));
    state_ = State::connected;
    hello_received_ = false;
    parser_.reset();
    read_counter_ = 0;
    core::log::info(kArea, "user-session helper connected (pid {})", peer->pid);
    StartRead();
}

void PipeChannel::StartRead() {
    pending_ |= kReadPending;
    auto& buffer = read_buffers_[read_counter_ & 1];
    stream_->async_read_some(asio::buffer(buffer), asio::bind_executor(strand_, [self = shared_from_this()](
                                                                                    std::error_code ec, std::size_t n) {
                                 self->OnReadDone(ec, n);
                             }));
}

void PipeChannel::OnReadDone(std::error_code ec, std::size_t count) {
    pending_ &= ~kReadPending;
    ++read_counter_;
    if (ec || state_ != State::connected) {
        Close();
        return;
    }
    using platform::os::ThreadPriority;
    platform::os::setCurrentThreadPriority(ThreadPriority::timeCritical);
    engine_.onChannelActivity();
    // One buffer fills while the other is parsed.
    const auto& filled = read_buffers_[(read_counter_ - 1) & 1];
    StartRead();
    parser_.feed(core::ByteView(filled.data(), count),
                 [this](const core::PipeChannelRecord& record) { DispatchRecord(record); });
    platform::os::setCurrentThreadPriority(ThreadPriority::normal);
}

void PipeChannel::DispatchRecord(const core::PipeChannelRecord& record) {
    // Records after a close in the same read find nobody to act for.
    if (state_ != State::connected) return;
    if (record.code == core::CHANNEL_MSG_HELLO) {
        if (core::isChannelHello(record.payload)) hello_received_ = true;
        return;
    }
    if (!hello_received_ || record.code != core::CHANNEL_MSG_INPUT) return;
    auto input = core::parseChannelInput(record.parameter, record.payload);
    if (!input) {
        core::log::debug(kArea, "dropped a record: {}", input.error().message());
        return;
    }
    engine_.onChannelInput(*input);
}

void PipeChannel::SendTarget(std::uint8_t position) {
    if (state_ != State::connected) return;
    asio::dispatch(strand_, [self = shared_from_this(), frame = core::encodePipeChannelFrame(core::CHANNEL_MSG_TARGET,
                                                                                            position)]() mutable {
        self->EnqueueWrite(std::move(frame));
    });
}

void PipeChannel::EnqueueWrite(core::Bytes frame) {
    if (state_ != State::connected) return;
    write_queue_.push_back(std::move(frame));
    if (write_queue_.size() == 1) WritePipeQueue();
}

void PipeChannel::WritePipeQueue() {
    pending_ |= kWritePending;
    asio::async_write(*stream_, asio::buffer(write_queue_.front()),
                      asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                          self->pending_ &= ~kWritePending;
                          if (ec || self->state_ != State::connected) {
                              self->Close();
                              return;
                          }
                          self->write_queue_.pop_front();
                          if (!self->write_queue_.empty()) self->WritePipeQueue();
                      }));
}

void PipeChannel::Close() {
    if (state_ != State::closing) {
        state_ = State::closing;
        std::error_code ignored;
        if (listener_) listener_->cancel();
        if (stream_) stream_->cancel(ignored);
    }
    // The last completion to arrive finishes the close, so no handler finds its buffers gone.
    if (pending_ != 0) return;
    write_queue_.clear();
    if (stream_) {
        std::error_code ignored;
        stream_->close(ignored);
        stream_.reset();
        core::log::info(kArea, "user-session helper disconnected");
    }
    listener_.reset();
    OnIdle();
}

void PipeChannel::OnIdle() {
    state_ = State::idle;
    engine_.onChannelIdle(stopping_);
    if (stopping_) return;
    state_ = State::waiting;
    ArmRetryTimer();
}

void PipeChannel::ArmRetryTimer() {
    retry_timer_.expires_after(options_.retry_delay);
    retry_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec) {
        if (ec || self->state_ != State::waiting) {
            self->OnIdle();
            return;
        }
        if (!self->CreateAndListen()) self->ArmRetryTimer();
    }));
}

}  // namespace Velmar::Host
