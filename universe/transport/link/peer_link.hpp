#pragma once

#include "core/device.hpp"
#include "universe/transport/link/ctrl_sock_client.hpp"
#include "universe/transport/link/data_sock_client.hpp"
#include "universe/transport/link/peer_link_engine.hpp"
#include "universe/transport/link/socket_client.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Velmar::Http {

struct PeerLinkSettings {
    SocketClientSettings channel;
    // Names the server's authority and this PC's certificate under it in the channel settings,
    // for the server and index of each start: the server chosen may be one that was not known
    // when the link was made. Without it the channel settings' own paths serve every server.
    std::function<void(const core::RadioAddress& server, std::uint32_t index, SocketClientSettings& channel)>
        name_certificates;
    // A link whose clients or thread could not be made tries again after this.
    std::chrono::milliseconds retry_delay{2'000};
};

// Where the selected server is and who this PC is to it.
struct PeerAddress {
    std::array<std::uint8_t, 4> ipv4{};    // network order; zero when unknown
    std::array<std::uint8_t, 16> ipv6{};   // zero when unknown
    std::uint32_t ipv6_scope = 0;          // used for a link-local address only
    std::uint16_t port = 0;
    bool prefer_ipv6 = false;
    core::RadioAddress peer{};             // the server's device address
    std::uint32_t index = 0;               // this PC's index under that server
};

// What the client PC's network monitor does with its link to the server.
class PeerLinkControl {
public:
    virtual ~PeerLinkControl() = default;

    // Starts the link to the address; only an idle link takes one (stop it first). False when
    // it had no effect or neither address is given.
    virtual bool SetPeerAddress(const PeerAddress& address) = 0;
    // Back to idle; a link that is not running stays as it is.
    virtual void Stop() = 0;
    // The link runs and both its channels are connected to an address of that family. Never
    // waits for a link that is busy starting or stopping.
    virtual bool IsConnectedOverIPv4() const = 0;
    virtual bool IsConnectedOverIPv6() const = 0;
};

// A client PC's link to its chosen server: the control and the data channel on a private
// io_context run by one thread of its own, each channel reconnecting by itself. SetPeerAddress
// and Stop come from engine threads, one at a time; Stop joins the link thread, so it must never
// run on it, and it waits on nothing of the retry executor (a stopper thread may stop the link
// while that strand waits for it). The channel pointers may be taken from any thread; they are
// null unless running.
class PeerLink final : public PeerLinkControl {
public:
    enum class State { idle = 0, starting = 1, running = 2, stopping = 3 };

    // `retry_executor`: an engine strand on which a failed start is retried.
    PeerLink(PeerLinkEngine& engine, asio::any_io_executor retry_executor, PeerLinkSettings settings);
    ~PeerLink() override;
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    bool SetPeerAddress(const PeerAddress& address) override;
    void Stop() override;
    bool IsConnectedOverIPv4() const override { return connectedOver(1); }
    bool IsConnectedOverIPv6() const override { return connectedOver(2); }
    State state() const { return state_.load(); }

    std::shared_ptr<CtrlSockClient> controlClient() const;
    std::shared_ptr<DataSockClient> dataClient() const;

private:
    bool Start();
    void ArmReconnectTimer();
    bool connectedOver(std::uint8_t family) const;
    void ThreadMain();

    PeerLinkEngine& engine_;
    const PeerLinkSettings settings_;
    std::mutex op_mutex_;  // SetPeerAddress, Stop and the retry, one at a time
    std::atomic<State> state_{State::idle};
    // Shared with the cancel that Stop posts, which may run after the link is gone.
    std::shared_ptr<asio::steady_timer> retry_timer_;
    asio::io_context context_{1};
    ChannelTarget target_;
    std::atomic<int> missed_heartbeats_{0};  // one count for both channels of the link
    std::shared_ptr<LinkStopSignal> stopping_;
    mutable std::mutex clients_mutex_;  // held only to read or swap the pointers
    std::shared_ptr<CtrlSockClient> control_;
    std::shared_ptr<DataSockClient> data_;
    std::thread thread_;
};

}  // namespace Velmar::Http
