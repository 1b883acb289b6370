#include "universe/host/pipe_channel_client.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "platform/os.hpp"
#include "universe/host/pipe_channel.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

namespace Velmar::Host {
namespace {

constexpr const char* kArea = "helper";
constexpr std::uint8_t kInputHere = 255;

}  // namespace

std::shared_ptr<PipeChannelClient> PipeChannelClient::create(asio::any_io_executor executor, platform::Root root,
                                                             std::string helper_pipe_name,
                                                             std::shared_ptr<platform::Device> mouse_filter,
                                                             std::function<void()> on_stopped, Options options) {
    return std::shared_ptr<PipeChannelClient>(new PipeChannelClient(std::move(executor), std::move(root),
                                                                    std::move(helper_pipe_name), std::move(mouse_filter),
                                                                    std::move(on_stopped), options));
}

PipeChannelClient::PipeChannelClient(asio::any_io_executor executor, platform::Root root, std::string helper_pipe_name,
                                     std::shared_ptr<platform::Device> mouse_filter, std::function<void()> on_stopped,
                                     Options options)
    : executor_(std::move(executor)),
      root_(std::move(root)),
      helper_pipe_name_(std::move(helper_pipe_name)),
      mouse_filter_(std::move(mouse_filter)),
      on_stopped_(std::move(on_stopped)),
      options_(options),
      retry_timer_(executor_) {}

PipeChannelClient::~PipeChannelClient() {
    if (mouse_filter_) mouse_filter_->close();
}

void PipeChannelClient::Start() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->stopping_) return;
        self->state_ = State::waiting;
        if (!self->Connect()) self->ArmRetryTimer();
    });
}

void PipeChannelClient::Stop() {
    asio::post(executor_, [self = shared_from_this()] {
        self->stopping_ = true;
        switch (self->state_.load()) {
            case State::idle: self->Finish(); break;
            case State::waiting:
                self->state_ = State::closing;
                self->retry_timer_.cancel();  // its aborted completion finishes the stop
                break;
            case State::connected: self->Close(); break;
            case State::closing: break;
        }
    });
}

bool PipeChannelClient::Connect() {
    const auto name = HelperPipeName(helper_pipe_name_);
    if (!name) {
        core::log::warn(kArea, "cannot open the helper pipe: {}", name.error().message());
        return false;
    }
    auto stream = platform::connectPipe(executor_, root_, *name);
    if (!stream) {
        core::log::debug(kArea, "the helper pipe is not there: {}", stream.error().message());
        return false;
    }
    stream_.emplace(std::move(*stream));
    state_ = State::connected;
    parser_.reset();
    read_counter_ = 0;
    core::log::info(kArea, "connected to the worker's helper pipe");
    StartRead();
    core::Bytes hello(core::kChannelHelloSize);
    core::storeLe64(hello.data(), core::CHANNEL_HELLO_VALUE);
    Send(core::CHANNEL_MSG_HELLO, 0, hello);
    return true;
}

bool PipeChannelClient::Send(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) {
    if (state_ != State::connected) return false;
    asio::dispatch(executor_, [self = shared_from_this(),
                               frame = core::encodePipeChannelFrame(code, parameter, payload)]() mutable {
        self->EnqueueWrite(std::move(frame));
    });
    return true;
}

void PipeChannelClient::EnqueueWrite(core::Bytes frame) {
    if (state_ != State::connected) return;
    NotifyMouseFilter();
    write_queue_.push_back(std::move(frame));
    if (write_queue_.size() == 1) WritePipeQueue();
}

void PipeChannelClient::WritePipeQueue() {
    pending_ |= kWritePending;
    asio::async_write(*stream_, asio::buffer(write_queue_.front()),
                      asio::bind_executor(executor_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                          self->NotifyMouseFilter();
                          self->pending_ &= ~kWritePending;
                          if (ec || self->state_ != State::connected) {
                              self->Close();
                              return;
                          }
                          self->write_queue_.pop_front();
                          if (!self->write_queue_.empty()) self->WritePipeQueue();
                      }));
}

void PipeChannelClient::NotifyMouseFilter() {
    // Sent without waiting; the driver's answer does not matter.
    if (mouse_filter_) mouse_filter_->asyncIoctl(core::IOCTL_MOUFILTER_NOTIFY_ACTIVITY, {}, {}, [](std::error_code, std::size_t) {});
}

void PipeChannelClient::StartRead() {
    pending_ |= kReadPending;
    auto& buffer = read_buffers_[read_counter_ & 1];
    stream_->async_read_some(asio::buffer(buffer), asio::bind_executor(executor_, [self = shared_from_this()](
                                                                                      std::error_code ec, std::size_t n) {
                                 self->OnReadDone(ec, n);
                             }));
}

void PipeChannelClient::OnReadDone(std::error_code ec, std::size_t count) {
    pending_ &= ~kReadPending;
    ++read_counter_;
    if (ec || state_ != State::connected) {
        Close();
        return;
    }
    const auto& filled = read_buffers_[(read_counter_ - 1) & 1];
    StartRead();
    parser_.feed(core::ByteView(filled.data(), count), [this](const core::PipeChannelRecord& record) {
        if (record.code == core::CHANNEL_MSG_TARGET) OnTarget(record.parameter);
    });
}

void PipeChannelClient::OnTarget(std::uint8_t position) {
    const bool away = position != kInputHere;
    input_away_ = away;
    // The io thread carries the records that go to the client device.
    using platform::os::ThreadPriority;
    platform::os::setCurrentThreadPriority(away ? ThreadPriority::timeCritical : ThreadPriority::normal);
}

void PipeChannelClient::Close() {
    if (state_ != State::closing) {
        state_ = State::closing;
        std::error_code ignored;
        if (stream_) stream_->cancel(ignored);
    }
    if (pending_ != 0) return;
    write_queue_.clear();
    if (stream_) {
        std::error_code ignored;
        stream_->close(ignored);
        stream_.reset();
        core::log::info(kArea, "the helper pipe closed");
    }
    Finish();
}

void PipeChannelClient::Finish() {
    if (stopping_) {
        state_ = State::idle;
        // The driver keeps activity notices pending; they are work of the io context, which must
        // run dry for the helper to end.
        if (mouse_filter_) mouse_filter_->close();
        if (auto done = std::exchange(on_stopped_, nullptr)) done();
        return;
    }
    state_ = State::waiting;
    ArmRetryTimer();
}

void PipeChannelClient::ArmRetryTimer() {
    retry_timer_.expires_after(options_.retry_delay);
    retry_timer_.async_wait(asio::bind_executor(executor_, [self = shared_from_this()](std::error_code ec) {
        if (ec || self->state_ != State::waiting) {
            self->Finish();
            return;
        }
        if (!self->Connect()) self->ArmRetryTimer();
    }));
}

}  // namespace Velmar::Host
