#include "universe/host/pipe_channel_end.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

namespace Velmar::Host {

PipeChannelEnd::PipeChannelEnd(asio::any_io_executor executor, std::chrono::milliseconds retry_delay)
    : executor_(std::move(executor)), retry_delay_(retry_delay), retry_timer_(executor_) {}

void PipeChannelEnd::Start() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->stopping_) return;
        self->state_ = State::waiting;
        if (!self->Open()) self->ArmRetryTimer();
    });
}

void PipeChannelEnd::Stop() {
    asio::post(executor_, [self = shared_from_this()] {
        self->stopping_ = true;
        switch (self->state_.load()) {
            case State::idle: self->Rest(); break;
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

void PipeChannelEnd::Connected(platform::PipeStream stream) {
    stream_.emplace(std::move(stream));
    state_ = State::connected;
    parser_.reset();
    read_counter_ = 0;
    StartRead();
}

void PipeChannelEnd::StartRead() {
    pending_ |= kReadPending;
    auto& buffer = read_buffers_[read_counter_ & 1];
    stream_->async_read_some(asio::buffer(buffer), asio::bind_executor(executor_, [self = shared_from_this()](
                                                                                      std::error_code ec, std::size_t n) {
                                 self->OnReadDone(ec, n);
                             }));
}

void PipeChannelEnd::OnReadDone(std::error_code ec, std::size_t count) {
    pending_ &= ~kReadPending;
    ++read_counter_;
    if (ec || state_ != State::connected) {
        Close();
        return;
    }
    // One buffer fills while the other is parsed.
    const auto& filled = read_buffers_[(read_counter_ - 1) & 1];
    StartRead();
    OnBytes(core::ByteView(filled.data(), count));
}

void PipeChannelEnd::OnBytes(core::ByteView bytes) {
    parser_.feed(bytes, [this](const core::PipeChannelRecord& record) {
        // Records after a close in the same read find nobody to act for.
        if (state_ == State::connected) OnRecord(record);
    });
}

bool PipeChannelEnd::SendFrame(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) {
    if (state_ != State::connected) return false;
    asio::dispatch(executor_, [self = shared_from_this(),
                               frame = core::encodePipeChannelFrame(code, parameter, payload)]() mutable {
        self->EnqueueWrite(std::move(frame));
    });
    return true;
}

void PipeChannelEnd::EnqueueWrite(core::Bytes frame) {
    if (state_ != State::connected) return;
    OnWriteActivity();
    write_queue_.push_back(std::move(frame));
    if (write_queue_.size() == 1) WriteQueue();
}

void PipeChannelEnd::WriteQueue() {
    pending_ |= kWritePending;
    asio::async_write(*stream_, asio::buffer(write_queue_.front()),
                      asio::bind_executor(executor_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                          self->OnWriteActivity();
                          self->pending_ &= ~kWritePending;
                          if (ec || self->state_ != State::connected) {
                              self->Close();
                              return;
                          }
                          self->write_queue_.pop_front();
                          if (!self->write_queue_.empty()) self->WriteQueue();
                      }));
}

void PipeChannelEnd::Close() {
    if (state_ != State::closing) {
        state_ = State::closing;
        CancelOpen();
        std::error_code ignored;
        if (stream_) stream_->cancel(ignored);
    }
    // The last completion to arrive finishes the close, so no handler finds its buffers gone.
    if (pending_ != 0) return;
    write_queue_.clear();
    if (stream_) {
        std::error_code ignored;
        stream_->close(ignored);
        stream_.reset();
        OnDisconnected();
    }
    ReleaseOpen();
    Rest();
}

void PipeChannelEnd::Rest() {
    state_ = State::idle;
    OnRest(stopping_);
    if (stopping_) return;
    state_ = State::waiting;
    ArmRetryTimer();
}

void PipeChannelEnd::ArmRetryTimer() {
    retry_timer_.expires_after(retry_delay_);
    retry_timer_.async_wait(asio::bind_executor(executor_, [self = shared_from_this()](std::error_code ec) {
        if (ec || self->state_ != State::waiting) {
            self->Rest();
            return;
        }
        if (!self->Open()) self->ArmRetryTimer();
    }));
}

}  // namespace Velmar::Host
