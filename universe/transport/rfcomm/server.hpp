#pragma once

#include "core/bytes.hpp"
#include "platform/rfcomm.hpp"
#include "platform/root.hpp"
#include "universe/transport/rfcomm/server_engine_port.hpp"
#include "universe/transport/rfcomm/session.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <set>

namespace Velmar::Rfcomm {

// The listening end of the devices' RFCOMM sessions on a server PC: registers the service record
// on the first free channel, listens, and makes a session for each device of a slot whose HID
// link is up. Everything runs on the executor it is given (the engine's io context A); the public
// calls may come from any thread. One per server engine, which owns it.
class Server : public SessionOwner, public std::enable_shared_from_this<Server> {
public:
    static constexpr std::uint32_t kServiceChannelMax = 30;

    struct Options {
        asio::any_io_executor executor;
        platform::Root root;
        std::chrono::milliseconds start_retry{2000};
        std::chrono::milliseconds keep_alive{5000};
        std::chrono::milliseconds unknown_device_hold{3000};
    };

    enum class State : std::uint8_t { Idle, Starting, Listening, Stopping };

    static std::shared_ptr<Server> create(ServerEnginePort& engine, Options options);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The engine's start, when the radio is present: runs at once on the executor.
    void Start();
    // The radio came: posts the start.
    void Enable();
    // The radio went (final false) or the engine ends (final true, no later start).
    void PostStop(bool final);
    // The frame to the first session of the slot; false when the slot has none, or one that began
    // without position.
    bool SendRfcommMessage(int slot, core::ByteView frame);
    // Shuts the slot's sessions down: the slot left the layout or is new to it.
    void CloseSlotSession(int slot);

    void RemoveSession(const std::shared_ptr<Session>& session) override;
    void SessionEnded(const Session* session) override;

    // On the executor, for tests and logs.
    State state() const { return state_; }
    std::uint32_t channel() const { return channel_; }
    // Live sessions, from any thread.
    std::size_t sessionCount() const;

private:
    Server(ServerEnginePort& engine, Options options);

    void startStep();
    bool Listen();
    void AcceptLoop();
    void onAccept(std::error_code ec, platform::RfcommSocket socket, platform::RfcommEndpoint peer);
    void holdUnknownDevice(platform::RfcommSocket socket, const core::RadioAddress& address);
    void onRetry(std::error_code ec);
    void onKeepAlive(std::error_code ec);
    void stopStep(bool final);
    void stoppedStep();
    void closeListener();

    ServerEnginePort& engine_;
    Options options_;
    asio::steady_timer timer_;
    std::unique_ptr<platform::RfcommListener> listener_;
    std::uint32_t channel_ = 0;
    // Changed on the executor; SendRfcommMessage reads them from any thread.
    mutable std::mutex sessions_mutex_;
    std::set<std::shared_ptr<Session>> active_sessions_;
    std::set<const Session*> closing_sessions_;
    // A connection of an unknown device, held unanswered until its timer fires.
    struct HeldDevice {
        HeldDevice(asio::any_io_executor executor, platform::RfcommSocket link, const core::RadioAddress& device)
            : timer(executor), socket(std::move(link)), address(device) {}
        asio::steady_timer timer;
        platform::RfcommSocket socket;
        core::RadioAddress address;
    };
    std::list<HeldDevice> held_devices_;
    bool stopped_ = false;
    State state_ = State::Idle;
    bool saved_connectable_ = false;
    bool final_ = false;
    bool restart_requested_ = false;
};

}  // namespace Velmar::Rfcomm
