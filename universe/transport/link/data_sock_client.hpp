#pragma once

#include "core/data_frame.hpp"
#include "universe/transport/link/socket_client.hpp"

namespace Velmar::Http {

// The data channel of a client PC's link: clipboard formats from the server go to the engine, the
// first of new content marked so the clipboard is emptied before it. Any bytes received count as
// a sign of life of the server. Runs on the link thread like its base.
class DataSockClient final : public SocketClient {
public:
    static std::shared_ptr<DataSockClient> create(PeerLinkEngine& engine, asio::io_context& context,
                                                  ChannelTarget target, const SocketClientSettings& settings,
                                                  std::atomic<int>& missed_heartbeats);

    // Drops a half-received frame; the next format starts new content. From any thread.
    void PostResetReceiver();
    // Closes the current connection (a reconnect follows). From any thread.
    void PostDisconnect();

private:
    using SocketClient::SocketClient;

    void OnChannelStart() override;
    void OnChannelDown() override;
    void ParseStream(core::ByteView bytes) override;
    void Dispatch(std::uint8_t type, core::Bytes&& payload);
    void ResetReceiver();

    core::DataFrameParser parser_{[this](std::uint8_t type, core::Bytes&& payload) { Dispatch(type, std::move(payload)); }};
    bool new_content_ = true;
};

}  // namespace Velmar::Http
