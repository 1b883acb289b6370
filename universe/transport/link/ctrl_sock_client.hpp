#pragma once

#include "core/control_frame.hpp"
#include "platform/event.hpp"
#include "universe/transport/link/data_sock_client.hpp"
#include "universe/transport/link/socket_client.hpp"

#include <memory>

namespace Velmar::Http {

// The control channel of a client PC's link: introduces the PC with its index, writes the
// server's keyboard and mouse records into the PC's filter devices as they arrive, follows the
// focus (the link thread runs at time-critical priority while the input is here and reports the
// lock keys while it waits on the keyboard LEDs), and takes the data channel down with it. Runs
// on the link thread like its base; the engine's part runs as jobs on the engine's threads.
class CtrlSockClient final : public SocketClient {
public:
    // `data`: the link's data channel, reset and dropped from here. `stopping` ends the waits of
    // the link thread on engine jobs.
    static std::shared_ptr<CtrlSockClient> create(PeerLinkEngine& engine, asio::io_context& context,
                                                  ChannelTarget target, const SocketClientSettings& settings,
                                                  std::atomic<int>& missed_heartbeats,
                                                  std::weak_ptr<DataSockClient> data,
                                                  std::shared_ptr<LinkStopSignal> stopping);

    // CTRL_MSG_CLIPBOARD_CLAIM with the claim byte and data; false only when it cannot be made.
    bool SendClipboardClaim(std::uint8_t claim, core::ByteView data);
    // CTRL_MSG_MAP_HOST_REQUEST: the server maps and mounts this PC's share at its HTTPS port.
    bool SendMapHostRequest(std::uint16_t port);

private:
    CtrlSockClient(PeerLinkEngine& engine, asio::io_context& context, ChannelTarget target,
                   const SocketClientSettings& settings, std::atomic<int>& missed_heartbeats,
                   std::weak_ptr<DataSockClient> data, std::shared_ptr<LinkStopSignal> stopping);
    void init();

    void OnChannelStart() override;
    void OnChannelDown() override;
    void ParseStream(core::ByteView bytes) override;
    void OnStopped() override;

    void Dispatch(std::uint8_t type, std::uint32_t length, core::ByteView payload);
    void MapServerShare();
    void FocusIn(core::ByteView payload);
    void SendLockKeyState();
    void ArmLedWait();
    void CancelLedWait();
    void LowerPriority();

    std::weak_ptr<DataSockClient> data_;
    std::shared_ptr<LinkStopSignal> stopping_;
    std::shared_ptr<platform::Event> led_event_;
    std::unique_ptr<platform::EventWaiter> led_waiter_;
    bool led_wait_armed_ = false;
    std::shared_ptr<InputInjector> injector_;
    core::ControlFrameParser parser_;
    bool raised_ = false;
    bool share_mapped_ = false;  // once per connection
    asio::steady_timer mount_delay_;
};

}  // namespace Velmar::Http
