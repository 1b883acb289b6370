#include "universe/host/service_pipe_server.hpp"

#include "core/data_frame.hpp"

#include "core/log.hpp"
#include "universe/host/console_user_peer.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>


namespace Velmar::Host {
namespace {

constexpr const char* kServicePipeServerArea = "pipe";
constexpr std::size_t kReadBufferSize = 512;

}  // namespace

std::string ServicePipeServer::pipeName(std::uint32_t session) {
    return fmt::format("\\\\.\\pipe\\{{D80D1A34-809A-420C-AA26-D3C494AC0649}}\\{}", session);
}

std::uint32_t ServicePipeServer::maxHeapPayload(std::uint8_t code) {
    using namespace core::PipeCommand;
    switch (code) {
        // HTML and rich text of a large document: the desktop program sends each below 16 MiB,
        // the most a frame's length tells.
        case PIPE_CMD_CLIPBOARD_DATA: return 0xFFFFFF;
        case PIPE_CMD_DROP_FILES: return 4u << 20;      // a drag report and a long file list
        case PIPE_CMD_SHARED_FOLDERS: return 1u << 20;
        case PIPE_CMD_RENAME_DEVICE: return 1024;
        default: return 0;  // no other heap command exists
    }
}

std::shared_ptr<ServicePipeServer> ServicePipeServer::create(ServicePipeEngine& engine,
                                                             asio::strand<asio::any_io_executor> strand,
                                                             platform::Root root, Options options) {
    return std::shared_ptr<ServicePipeServer>(new ServicePipeServer(engine, std::move(strand), std::move(root), options));
}

ServicePipeServer::ServicePipeServer(ServicePipeEngine& engine, asio::strand<asio::any_io_executor> strand,
                                     platform::Root root, Options options)
    : engine_(engine),
      strand_(std::move(strand)),
      root_(std::move(root)),
      options_(options),
      retry_timer_(strand_),
      hello_timer_(strand_),
      parser_(core::kPipeMagicToEngine, core::kPipeInlinePayloadToEngine, &ServicePipeServer::maxHeapPayload),
      session_id_(platform::sessions::processSession()) {}

void ServicePipeServer::StartServicePipe() {
    asio::post(strand_, [self = shared_from_this()] {
        if (self->stop_requested_) return;
        self->state_ = PipeServerState::waiting;
        if (!self->CreateServicePipe()) self->ArmPipeRetryTimer();
    });
}

void ServicePipeServer::StopServicePipe() {
    asio::post(strand_, [self = shared_from_this()] {
        self->stop_requested_ = true;
        switch (self->state_.load()) {
            case PipeServerState::idle: self->OnPipeIdle(); break;
            case PipeServerState::waiting:
                self->state_ = PipeServerState::closed;
                self->retry_timer_.cancel();  // its aborted completion continues the stop
                break;
            case PipeServerState::listening:
            case PipeServerState::connected: self->ClosePipeConnection(); break;
            case PipeServerState::closed: break;
        }
    });
}

bool ServicePipeServer::CreateServicePipe() {
    auto listener = platform::PipeListener::create(strand_, root_, pipeName(session_id_), ConsoleUserUid());
    if (!listener) {
        core::log::warn(kServicePipeServerArea, "cannot create the service pipe: {}", listener.error().message());
        return false;
    }
    listener_ = std::move(*listener);
    state_ = PipeServerState::listening;
    AcceptServicePipeClient();
    return true;
}

void ServicePipeServer::AcceptServicePipeClient() {
    pending_ |= kAcceptPending;
    listener_->asyncAccept([self = shared_from_this()](std::error_code ec, platform::PipeStream stream) {
        self->onAccept(ec, std::move(stream));
    });
}

void ServicePipeServer::onAccept(std::error_code ec, platform::PipeStream stream) {
    pending_ &= ~kAcceptPending;
    // An accept that completed while a close was under way must not bring the connection back:
    // the client is dropped (the stream closes here) and the close goes on to its end.
    if (ec || state_ != PipeServerState::listening) {
        ClosePipeConnection();
        return;
    }
    const auto peer = ConsoleUserPeer(stream);
    if (!peer) {
        core::log::warn(kServicePipeServerArea, "refused a pipe client of another user");
        ClosePipeConnection();
        return;
    }
    client_session_ = platform::sessions::sessionOfProcess(peer->pid);
    stream_.emplace(std::move(stream));
    state_ = PipeServerState::connected;
    hello_done_ = false;
    parser_.reset();
    for (auto& buffer : read_buffers_) buffer.assign(kReadBufferSize, 0);
    read_counter_ = 0;
    ++connections_;
    core::log::info(kServicePipeServerArea, "desktop program connected (pid {})", peer->pid);
    ArmHelloTimer();
    ReadServicePipe();
}

void ServicePipeServer::ReadServicePipe() {
    pending_ |= kReadPending;
    auto& buffer = read_buffers_[read_counter_ & 1];
    stream_->async_read_some(asio::buffer(buffer), asio::bind_executor(strand_, [self = shared_from_this()](
                                                                                    std::error_code ec, std::size_t n) {
                                 self->onRead(ec, n);
                             }));
}

void ServicePipeServer::onRead(std::error_code ec, std::size_t count) {
    pending_ &= ~kReadPending;
    ++read_counter_;
    if (ec || state_ != PipeServerState::connected) {
        ClosePipeConnection();
        return;
    }
    // One buffer fills while the other is parsed.
    const auto& filled = read_buffers_[(read_counter_ - 1) & 1];
    ReadServicePipe();
    ParsePipeBytes(core::ByteView(filled.data(), count));
}

void ServicePipeServer::ParsePipeBytes(core::ByteView bytes) {
    const auto status = parser_.feed(bytes, [this](const core::ParsedPipeFrame& frame) {
        // A frame after the close (this read's later frames) finds nobody to act for.
        if (frame.bad || state_ != PipeServerState::connected) return;
        if (!hello_done_ && (frame.code != core::PipeCommand::PIPE_CMD_HELLO || frame.length == 0)) return;
        DispatchPipeCommand(frame);
    });
    if (status == core::PipeFrameParser::Status::oversized) {
        core::log::warn(kServicePipeServerArea, "a frame announced more than its command may carry; closing the connection");
        ClosePipeConnection();
    }
}

void ServicePipeServer::DispatchPipeCommand(const core::ParsedPipeFrame& frame) {
    switch (frame.code) {
        case core::PipeCommand::PIPE_CMD_HELLO: onHello(frame); break;
        case core::PipeCommand::PIPE_CMD_SESSION_ID: onSessionId(frame); break;
        case core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA:
            // The answer the engine waited for has come: losing the pipe later abandons nothing.
            if (frame.parameter == core::DATA_MSG_NEXT_FLAG) rich_text_outstanding_ = false;
            if (frame.parameter == core::DATA_MSG_FILE_LIST) file_list_requested_ = false;
            engine_.dispatchPipeCommand(frame);
            break;
        default: engine_.dispatchPipeCommand(frame); break;
    }
}

void ServicePipeServer::onHello(const core::ParsedPipeFrame& frame) {
    if (frame.payload.size() < 8 || core::loadLe64(frame.payload.data()) != core::PIPE_ID_VALUE) return;
    core::ServiceStatusBlock block;
    block.mode = static_cast<std::uint8_t>(engine_.mode());
    block.radio = engine_.radioAddress();
    block.html_event_name = engine_.htmlEventName();
    block.rich_text_event_name = engine_.richTextEventName();
    const auto bytes = core::serialize(block);
    SendPipeFrame(core::PipeEvent::PIPE_EVT_HELLO, 0, bytes.data(), bytes.size());
    hello_done_ = true;
    hello_timer_.cancel();
    if (version_mismatch_pending_.exchange(false))
        SendPipeFrame(core::PipeEvent::PIPE_EVT_VERSION_MISMATCH, 0, nullptr, 0);
    engine_.onHello();
}

void ServicePipeServer::onSessionId(const core::ParsedPipeFrame& frame) {
    if (frame.payload.size() < 4 || engine_.hasConsoleUserToken()) return;
    const std::uint32_t announced = core::loadLe32(frame.payload.data());
    const std::uint32_t console = platform::sessions::consoleSession();
    if (console == platform::sessions::kNoSession || console != announced) return;
    // The session that counts is the one of the connected process, not the one it claims.
    if (client_session_ != announced) {
        core::log::warn(kServicePipeServerArea, "ignored a session id that is not the client's own");
        return;
    }
    if (auto token = platform::sessions::queryUserToken(console)) engine_.setConsoleUserToken(token);
}

bool ServicePipeServer::SendPipeFrame(std::uint8_t code, std::uint8_t parameter, const std::uint8_t* data,
                                      std::size_t length) {
    if (state_ != PipeServerState::connected) return false;
    if ((length != 0 && data == nullptr) || length > core::PipeFrameHeader::kMaxPayload) return false;
    auto frame = core::encodePipeFrame(core::kPipeMagicToCenter, code, parameter, core::ByteView(data, length));
    asio::dispatch(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (self->state_ != PipeServerState::connected) return;
        if (!self->write_queue_.empty() && self->queued_bytes_ + frame.size() > self->options_.write_queue_limit) {
            core::log::warn(kServicePipeServerArea, "the desktop program does not take its events ({} bytes wait); closing the connection",
                            self->queued_bytes_);
            self->ClosePipeConnection();
            return;
        }
        self->queued_bytes_ += frame.size();
        self->write_queue_.push_back(std::move(frame));
        if (self->write_queue_.size() == 1) self->WriteServicePipeQueue();
    });
    return true;
}

void ServicePipeServer::ReportVersionMismatch() {
    if (!SendPipeFrame(core::PipeEvent::PIPE_EVT_VERSION_MISMATCH, 0, nullptr, 0)) version_mismatch_pending_ = true;
}

void ServicePipeServer::setRichTextOutstanding() { rich_text_outstanding_ = true; }

void ServicePipeServer::clearRichTextOutstanding() { rich_text_outstanding_ = false; }

void ServicePipeServer::setFileListRequested() { file_list_requested_ = true; }

void ServicePipeServer::WriteServicePipeQueue() {
    pending_ |= kWritePending;
    asio::async_write(*stream_, asio::buffer(write_queue_.front()),
                      asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                          self->pending_ &= ~kWritePending;
                          if (ec || self->state_ != PipeServerState::connected) {
                              self->ClosePipeConnection();
                              return;
                          }
                          self->queued_bytes_ -= self->write_queue_.front().size();
                          self->write_queue_.pop_front();
                          if (!self->write_queue_.empty()) self->WriteServicePipeQueue();
                      }));
}

bool ServicePipeServer::CancelRichTextExchange() {
    engine_.cancelRichTextExchange();
    return rich_text_outstanding_.exchange(false);
}

void ServicePipeServer::ClosePipeConnection() {
    if (state_ != PipeServerState::closed) {
        engine_.setConsoleUserToken(std::nullopt);
        const bool rich_text = rich_text_outstanding_ && CancelRichTextExchange();
        const bool file_list = file_list_requested_.exchange(false);
        engine_.onPipeConnectionClosed(rich_text, file_list);
        state_ = PipeServerState::closed;
        std::error_code ignored;
        hello_timer_.cancel();
        if (listener_) listener_->cancel();
        if (stream_) stream_->cancel(ignored);
    }
    // The last completion to arrive finishes the close, so no handler finds its buffers gone.
    if (pending_ != 0) return;
    for (auto& buffer : read_buffers_) std::vector<std::uint8_t>().swap(buffer);
    write_queue_.clear();
    queued_bytes_ = 0;
    if (stream_) {
        std::error_code ignored;
        stream_->close(ignored);
        stream_.reset();
        core::log::info(kServicePipeServerArea, "desktop program disconnected");
    }
    listener_.reset();
    parser_.reset();
    OnPipeIdle();
}

void ServicePipeServer::OnPipeIdle() {
    state_ = PipeServerState::idle;
    engine_.onPipeIdle(stop_requested_);
    if (stop_requested_) return;
    state_ = PipeServerState::waiting;
    ArmPipeRetryTimer();
}

void ServicePipeServer::ArmPipeRetryTimer() {
    retry_timer_.expires_after(options_.retry_delay);
    retry_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec) {
        if (ec || self->state_ != PipeServerState::waiting) {
            self->OnPipeIdle();
            return;
        }
        if (!self->CreateServicePipe()) self->ArmPipeRetryTimer();
    }));
}

void ServicePipeServer::ArmHelloTimer() {
    hello_timer_.expires_after(options_.hello_timeout);
    hello_timer_.async_wait(
        asio::bind_executor(strand_, [self = shared_from_this(), connection = connections_](std::error_code ec) {
            if (ec || connection != self->connections_ || self->hello_done_ ||
                self->state_ != PipeServerState::connected)
                return;
            core::log::warn(kServicePipeServerArea, "the desktop program sent no hello within {} ms; closing the connection",
                            self->options_.hello_timeout.count());
            self->ClosePipeConnection();
        }));
}

}  // namespace Velmar::Host
