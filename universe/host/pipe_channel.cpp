#include "universe/host/pipe_channel.hpp"

#include "core/log.hpp"
#include "platform/os.hpp"
#include "universe/host/console_user_peer.hpp"

#include <asio/bind_executor.hpp>

namespace Velmar::Host {
namespace {

constexpr const char* kPipeChannelArea = "helper-pipe";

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
    : PipeChannelEnd(std::move(strand), options.retry_delay),
      engine_(engine),
      root_(std::move(root)),
      helper_pipe_name_(std::move(helper_pipe_name)),
      hello_timeout_(options.hello_timeout),
      hello_timer_(executor_) {}

bool PipeChannel::Open() {
    const auto name = HelperPipeName(helper_pipe_name_);
    if (!name) {
        core::log::warn(kPipeChannelArea, "cannot create the helper pipe: {}", name.error().message());
        return false;
    }
    auto listener = platform::PipeListener::create(executor_, root_, *name, ConsoleUserUid());
    if (!listener) {
        core::log::debug(kPipeChannelArea, "cannot create the helper pipe: {}", listener.error().message());
        return false;
    }
    listener_ = std::move(*listener);
    state_ = State::listening;
    pending_ |= kOpenPending;
    listener_->asyncAccept([self = std::static_pointer_cast<PipeChannel>(shared_from_this())](
                               std::error_code ec, platform::PipeStream stream) { self->onAccept(ec, std::move(stream)); });
    return true;
}

void PipeChannel::CancelOpen() {
    if (listener_) listener_->cancel();
}

void PipeChannel::ReleaseOpen() { listener_.reset(); }

void PipeChannel::onAccept(std::error_code ec, platform::PipeStream stream) {
    pending_ &= ~kOpenPending;
    if (ec || state_ != State::listening) {
        Close();
        return;
    }
    // Whoever reaches the pipe could type on the remote targets: only the console user's helper
    // (or root's) is heard; the hello value only says that it is ours.
    const auto peer = ConsoleUserPeer(stream);
    if (!peer) {
        core::log::warn(kPipeChannelArea, "refused a helper pipe client of another user");
        Close();
        return;
    }
    hello_received_ = false;
    ++connections_;
    core::log::info(kPipeChannelArea, "user-session helper connected (pid {})", peer->pid);
    Connected(std::move(stream));
    ArmHelloTimer();
}

void PipeChannel::ArmHelloTimer() {
    hello_timer_.expires_after(hello_timeout_);
    hello_timer_.async_wait(asio::bind_executor(
        executor_, [self = std::static_pointer_cast<PipeChannel>(shared_from_this()), connection = connections_](
                       std::error_code ec) {
            if (ec || connection != self->connections_ || self->hello_received_ || self->state_ != State::connected)
                return;
            core::log::warn(kPipeChannelArea, "the user-session helper sent no hello within {} ms; closing the connection",
                            self->hello_timeout_.count());
            self->Close();
        }));
}

void PipeChannel::OnBytes(core::ByteView bytes) {
    using platform::os::ThreadPriority;
    platform::os::setCurrentThreadPriority(ThreadPriority::timeCritical);
    engine_.onChannelActivity();
    PipeChannelEnd::OnBytes(bytes);
    platform::os::setCurrentThreadPriority(ThreadPriority::normal);
}

void PipeChannel::OnRecord(const core::PipeChannelRecord& record) {
    if (record.code == core::CHANNEL_MSG_HELLO) {
        if (!hello_received_ && core::isChannelHello(record.payload)) {
            hello_received_ = true;
            hello_timer_.cancel();
        }
        return;
    }
    if (!hello_received_ || record.code != core::CHANNEL_MSG_INPUT) return;
    auto input = core::parseChannelInput(record.parameter, record.payload);
    if (!input) {
        core::log::debug(kPipeChannelArea, "dropped a record: {}", input.error().message());
        return;
    }
    engine_.onChannelInput(*input);
}

void PipeChannel::SendTarget(std::uint8_t position) { SendFrame(core::CHANNEL_MSG_TARGET, position, {}); }

void PipeChannel::OnDisconnected() {
    // A pending hello time would keep the engine's io context from running out of work at its stop.
    hello_timer_.cancel();
    core::log::info(kPipeChannelArea, "user-session helper disconnected");
}

void PipeChannel::OnRest(bool stopping) { engine_.onChannelIdle(stopping); }

}  // namespace Velmar::Host
