#include "universe/transport/link/data_sock_client.hpp"

#include <asio/post.hpp>

namespace Velmar::Http {

std::shared_ptr<DataSockClient> DataSockClient::create(PeerLinkEngine& engine, asio::io_context& context,
                                                       ChannelTarget target, const SocketClientSettings& settings,
                                                       std::atomic<int>& missed_heartbeats) {
    return std::shared_ptr<DataSockClient>(
        new DataSockClient(engine, context, std::move(target), ChannelKind::data, settings, missed_heartbeats, false));
}

void DataSockClient::PostResetReceiver() {
    asio::post(executor(), [self = std::static_pointer_cast<DataSockClient>(shared_from_this())] {
        self->ResetReceiver();
    });
}

void DataSockClient::PostDisconnect() {
    asio::post(executor(), [self = std::static_pointer_cast<DataSockClient>(shared_from_this())] {
        if (self->connected()) self->Disconnect();
    });
}

void DataSockClient::OnChannelStart() {
    parser_.reset();
    engine_.PostPeerLinkState(kDataLinkBit, true, kNoChannelByte);
}

void DataSockClient::OnChannelDown() {
    parser_.reset();
    engine_.PostPeerLinkState(kDataLinkBit, false, kNoChannelByte);
}

void DataSockClient::ParseStream(core::ByteView bytes) {
    resetMissedHeartbeats();
    parser_.feed(bytes);
}

void DataSockClient::ResetReceiver() {
    parser_.reset();
    new_content_ = true;
}

void DataSockClient::Dispatch(std::uint8_t type, core::Bytes&& payload) {
    switch (core::dataDelivery(type)) {
        case core::DataDelivery::nextContent: new_content_ = true; return;
        case core::DataDelivery::discard: return;
        case core::DataDelivery::fileList: engine_.ApplyPeerClipboardFiles(indexByte(), std::move(payload)); return;
        case core::DataDelivery::engineWindow: {
            auto code = static_cast<std::uint16_t>(type & 0x3F);
            if (new_content_) code |= core::kNewContentCode;
            new_content_ = false;
            engine_.DeliverClipboardData(code, std::move(payload));
            return;
        }
    }
}

}  // namespace Velmar::Http
