#include "universe/transport/rfcomm/server.hpp"

#include "core/log.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace Velmar::Rfcomm {
namespace {

constexpr const char* kServerArea = "rfcomm";
constexpr int kServerBacklog = 2;

}  // namespace

std::shared_ptr<Server> Server::create(ServerEnginePort& engine, Options options) {
    return std::shared_ptr<Server>(new Server(engine, std::move(options)));
}

Server::Server(ServerEnginePort& engine, Options options)
    : engine_(engine), options_(std::move(options)), timer_(options_.executor) {}

void Server::Start() {
    asio::dispatch(options_.executor, [self = shared_from_this()] { self->startStep(); });
}

void Server::Enable() {
    asio::post(options_.executor, [self = shared_from_this()] { self->startStep(); });
}

void Server::PostStop(bool final) {
    asio::post(options_.executor, [self = shared_from_this(), final] { self->stopStep(final); });
}

bool Server::SendRfcommMessage(int slot, core::ByteView frame) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(sessions_mutex_);
        const auto found = std::find_if(active_sessions_.begin(), active_sessions_.end(),
                                        [slot](const auto& candidate) { return candidate->slot() == slot; });
        if (found != active_sessions_.end()) session = *found;
    }
    return session && session->placed() && session->SendRfcommMessage(frame);
}

std::size_t Server::sessionCount() const {
    std::lock_guard lock(sessions_mutex_);
    return active_sessions_.size();
}

void Server::CloseSlotSession(int slot) {
    std::set<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(sessions_mutex_);
        sessions = active_sessions_;
    }
    for (const auto& session : sessions)
        if (session->slot() == slot) session->Shutdown();
}

void Server::startStep() {
    if (final_ || !engine_.radioReady()) return;
    switch (state_) {
    case State::Idle:
        state_ = State::Starting;
        if (!Listen()) {
            timer_.expires_after(options_.start_retry);
            timer_.async_wait([self = shared_from_this()](std::error_code ec) { self->onRetry(ec); });
        }
        break;
    case State::Stopping:
        restart_requested_ = true;
        break;
    case State::Starting:
    case State::Listening:
        break;
    }
}

bool Server::Listen() {
    if (!engine_.prepareListen()) return false;
    // Binding is the probe: the first free channel is held from here on, so no other service
    // takes it between the probe and the listen.
    const auto radio = engine_.localRadio();
    core::Result<std::unique_ptr<platform::RfcommListener>> listener =
        core::makeError(std::errc::address_in_use, "RFCOMM channels");
    std::uint32_t channel = 1;
    for (; channel <= kServiceChannelMax; ++channel) {
        listener = platform::RfcommListener::listen(options_.executor, options_.root, radio, channel, kServerBacklog);
        if (listener || listener.error().code != std::errc::address_in_use) break;
    }
    if (!listener) {
        core::log::warn(kServerArea, "no RFCOMM channel to listen on: {}", listener.error().context);
        engine_.unregisterService();
        return false;
    }
    if (!engine_.registerService(channel)) return false;
    listener_ = std::move(*listener);
    channel_ = channel;
    stopped_ = false;
    saved_connectable_ = engine_.incomingConnections();
    // Off and on again makes the stack announce the radio as connectable afresh.
    if (saved_connectable_) engine_.enableIncomingConnections(false);
    engine_.enableIncomingConnections(true);
    AcceptLoop();
    timer_.expires_after(options_.keep_alive);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) { self->onKeepAlive(ec); });
    state_ = State::Listening;
    core::log::info(kServerArea, "listening on RFCOMM channel {}", channel);
    asio::post(options_.executor, [self = shared_from_this()] {
        if (self->state_ == State::Listening) self->engine_.startHidChannels();
    });
    return true;
}

void Server::AcceptLoop() {
    listener_->asyncAccept([self = shared_from_this()](std::error_code ec, platform::RfcommSocket socket,
                                                       platform::RfcommEndpoint peer) {
        self->onAccept(ec, std::move(socket), peer);
    });
}

void Server::onAccept(std::error_code ec, platform::RfcommSocket socket, platform::RfcommEndpoint peer) {
    if (!ec && socket.is_open()) {
        const auto match = engine_.slotOfDevice(peer.address);
        if (match && (match->target_index < 0 || match->hid_connected)) {
            auto session = Session::create(engine_, weak_from_this(), std::move(socket),
                                           {match->slot, match->target_index, peer.address});
            {
                std::lock_guard lock(sessions_mutex_);
                active_sessions_.insert(session);
            }
            session->Start();
        } else if (match) {
            // The device's session waits for its HID link; it connects again afterwards.
            std::error_code ignored;
            socket.close(ignored);
            engine_.connectHidChannel(match->slot);
        } else {
            holdUnknownDevice(std::move(socket), peer.address);
        }
    } else if (socket.is_open()) {
        std::error_code ignored;
        socket.close(ignored);
    }
    if (listener_ && listener_->isOpen()) {
        AcceptLoop();
        return;
    }
    stopped_ = true;
    bool none_left = false;
    {
        std::lock_guard lock(sessions_mutex_);
        none_left = active_sessions_.empty() && closing_sessions_.empty();
    }
    if (none_left) {
        stoppedStep();
    } else {
        std::set<std::shared_ptr<Session>> sessions;
        {
            std::lock_guard lock(sessions_mutex_);
            sessions = active_sessions_;
        }
        for (const auto& session : sessions) session->Shutdown();
    }
    engine_.unregisterService();
    if (!saved_connectable_) engine_.enableIncomingConnections(false);
}

void Server::holdUnknownDevice(platform::RfcommSocket socket, const core::RadioAddress& address) {
    core::log::info(kServerArea, "{} is in no slot: its connection is dropped", core::addressText(address));
    auto held = held_devices_.emplace(held_devices_.end(), options_.executor, std::move(socket), address);
    held->timer.expires_after(options_.unknown_device_hold);
    held->timer.async_wait([self = shared_from_this(), held](std::error_code) {
        std::error_code ignored;
        held->socket.close(ignored);
        self->engine_.disconnectDevice(held->address);
        core::log::info(kServerArea, "disconnected {}", core::addressText(held->address));
        self->held_devices_.erase(held);
    });
}

void Server::onRetry(std::error_code ec) {
    if (ec || state_ != State::Starting) {
        stoppedStep();
        return;
    }
    if (!Listen()) {
        timer_.expires_after(options_.start_retry);
        timer_.async_wait([self = shared_from_this()](std::error_code again) { self->onRetry(again); });
    }
}

void Server::onKeepAlive(std::error_code ec) {
    if (!ec && state_ == State::Listening) {
        engine_.keepAlive();
        timer_.expires_after(options_.keep_alive);
        timer_.async_wait([self = shared_from_this()](std::error_code again) { self->onKeepAlive(again); });
        return;
    }
    closeListener();
    for (auto& held : held_devices_) held.timer.cancel();
}

void Server::closeListener() {
    if (listener_) listener_->close();
}

void Server::stopStep(bool final) {
    if (final) final_ = true;
    restart_requested_ = false;
    switch (state_) {
    case State::Idle:
        stoppedStep();
        break;
    case State::Starting:
    case State::Listening:
        state_ = State::Stopping;
        timer_.cancel();
        break;
    case State::Stopping:
        break;
    }
}

void Server::stoppedStep() {
    state_ = State::Idle;
    if (!final_ && restart_requested_) {
        restart_requested_ = false;
        Enable();
        return;
    }
    engine_.resetHidChannels(final_);
    core::log::info(kServerArea, "RFCOMM server stopped");
}

void Server::RemoveSession(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(sessions_mutex_);
    if (active_sessions_.erase(session) != 0) closing_sessions_.insert(session.get());
}

void Server::SessionEnded(const Session* session) {
    // The last reference may go on any thread; the sets belong to the executor.
    asio::post(options_.executor, [weak = weak_from_this(), session] {
        auto self = weak.lock();
        if (!self) return;
        bool none_left = false;
        {
            std::lock_guard lock(self->sessions_mutex_);
            self->closing_sessions_.erase(session);
            none_left = self->active_sessions_.empty() && self->closing_sessions_.empty();
        }
        if (self->stopped_ && none_left && self->state_ == State::Stopping) self->stoppedStep();
    });
}

}  // namespace Velmar::Rfcomm
