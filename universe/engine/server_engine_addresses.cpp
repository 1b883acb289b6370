#include "universe/engine/server_engine.hpp"

#include "core/log.hpp"
#include "core/session_frame.hpp"
#include "universe/engine/receiver_address.hpp"
#include "universe/transport/network/adapter_rules.hpp"
#include "universe/transport/network/network_records.hpp"

#include <asio/post.hpp>

#include <vector>

// The server engine's side of the address exchange over the devices' RFCOMM sessions: which of
// this PC's addresses each device is told, and what a client PC tells of its own.
namespace Velmar::Kvm {
namespace {

constexpr const char* kServerEngineAddressesArea = "engine";

using Velmar::Http::addressKnown;


// FE E4, the type and the payload of one or two address records.
core::Bytes addressFrame(std::uint8_t type, std::initializer_list<core::PeerAddressRecord> records) {
    core::Bytes payload(records.size() * core::PeerAddressRecord::kSize);
    auto* at = payload.data();
    for (const auto& record : records) {
        writePeerAddressRecord(record, std::span<std::uint8_t, core::PeerAddressRecord::kSize>(at, core::PeerAddressRecord::kSize));
        at += core::PeerAddressRecord::kSize;
    }
    return *core::encodeSessionFrame(core::SessionDirection::ToClient, type, payload);
}

}  // namespace

void ServerEngine::helloSent(int slot) {
    asio::post(strand(kNetworkStrand), [this, slot] {
        if (config_.slot_data[static_cast<std::size_t>(slot)].pending != 0) SendAddressToClient(slot);
    });
}

void ServerEngine::ResendAddresses(int slot) {
    asio::post(strand(kNetworkStrand), [this, slot] {
        if (config_.slots[static_cast<std::size_t>(slot)].device_type == core::ClientHello::kSmartDevice) SendAddressListToDevice(slot);
        else SendAddressToClient(slot);
    });
}

void ServerEngine::SendAddressToClient(int slot) {
    const auto record = Velmar::Http::MakePeerAddressRecord(config_.slot_data[static_cast<std::size_t>(slot)],
                                                            config_.general.port);
    // A device without a session hears of them at its next hello.
    (void)SendRfcommMessage(slot, addressFrame(core::BT_MSG_ADDRESS_TO_CLIENT, {record}));
}

void ServerEngine::SendAddressListToDevice(int slot) {
    const auto& lists = monitor_->wifiAddresses();
    std::vector<std::array<std::uint8_t, 16>> ipv6;
    ipv6.reserve(lists.ipv6.size());
    for (const auto& entry : lists.ipv6) ipv6.push_back(entry.address);
    (void)SendRfcommMessage(slot, core::encodeAddressList(lists.ipv4, ipv6));
}

void ServerEngine::OnAddressToServer(int slot, const core::PeerAddressRecord& record) {
    if (config_.slots[static_cast<std::size_t>(slot)].device_type == core::ClientHello::kSmartDevice) {
        OnSmartDeviceAddresses(slot, record);
        return;
    }
    const int changed = monitor_->CollectPeerAddresses(slot, record);
    if (changed < 0) return;
    // Answered even when nothing changed: the client learns that its record arrived.
    const auto own = Velmar::Http::MakePeerAddressRecord(config_.slot_data[static_cast<std::size_t>(slot)],
                                                         config_.general.port);
    (void)SendRfcommMessage(slot, addressFrame(core::BT_MSG_RECORD_TO_CLIENT, {record, own}));
    if (changed != 0 && Velmar::Http::RecordHoldsAddress(record) && monitor_->running() &&
        config_.slots[static_cast<std::size_t>(slot)].position.load() < core::kPositionCount)
        monitor_->UpdateAddressList(slot, true);
}

void ServerEngine::OnRecordToServer(int slot, const std::array<std::uint8_t, 2 * core::PeerAddressRecord::kSize>& payload) {
    using Block = core::PeerAddressBlock;
    const auto bytes = core::ByteView(payload);
    const auto echo = core::readPeerAddressRecord(bytes.first(core::PeerAddressRecord::kSize));
    const auto client = core::readPeerAddressRecord(bytes.subspan(core::PeerAddressRecord::kSize));
    if (!echo || !client) return;
    auto& record = config_.slot_data[static_cast<std::size_t>(slot)];
    // A flag is cleared only by an echo of the value that stands now: an older announcement
    // crossing a newer one leaves it pending.
    const std::uint8_t before = record.pending;
    if ((echo->changes & Block::kIpv4Changed) && echo->ipv4 == record.local_ipv4) record.pending &= ~Block::kIpv4Changed;
    if ((echo->changes & Block::kIpv6Changed) && echo->ipv6 == record.local_ipv6) record.pending &= ~Block::kIpv6Changed;
    if ((echo->changes & Block::kPortChanged) && echo->port == config_.general.port)
        record.pending &= ~Block::kPortChanged;
    if (record.pending != before) PostSlotRecordWrite(slot, record);
    const bool announced = addressKnown(record.local_ipv4) || addressKnown(record.local_ipv6);
    const int changed = monitor_->CollectPeerAddresses(slot, *client);
    if (((changed != 0 && Velmar::Http::RecordHoldsAddress(*client)) || announced) && monitor_->running() &&
        config_.slots[static_cast<std::size_t>(slot)].position.load() < core::kPositionCount)
        monitor_->UpdateAddressList(slot, true);
}

void ServerEngine::SendReceiverAddress(int slot) {
    core::Bytes record(core::PeerAddressRecord::kSize);
    writePeerAddressRecord(receiverAddressRecord(context_.net_info, pipe_commands_->receiverPort(),
                                                 pipe_commands_->receiverAdapter()),
                           std::span<std::uint8_t, core::PeerAddressRecord::kSize>(record));
    if (!SendRfcommMessage(slot, *core::encodeSessionFrame(core::SessionDirection::ToClient,
                                                           core::BT_MSG_RECEIVER_ADDRESS, record)))
        core::log::debug(kServerEngineAddressesArea, "slot {}: no session for the receiver's address", slot);
}

}  // namespace Velmar::Kvm
