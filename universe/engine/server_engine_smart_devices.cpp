#include "universe/engine/server_engine.hpp"

#include "core/log.hpp"

#include <asio/post.hpp>

#include <algorithm>

// The server engine's side of smart devices' own shares: one probing object per slot.
namespace Velmar::Kvm {
namespace {

constexpr const char* kServerEngineSmartDevicesArea = "engine";

bool announcesShare(const core::PeerAddressRecord& record) {
    const auto known = [](const auto& address) {
        return std::any_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte != 0; });
    };
    return record.port != 0 && (known(record.ipv4) || known(record.ipv6));
}

}  // namespace

void ServerEngine::OnSmartDeviceAddresses(int slot, const core::PeerAddressRecord& record) {
    if (!announcesShare(record)) {
        StopSmartDeviceShare(slot);
        return;
    }
    SendAddressListToDevice(slot);
    if (const auto found = android_mounts_.find(slot); found != android_mounts_.end()) {
        found->second->ApplyAddressRecord(record);
        return;
    }
    if (peerDrives() == nullptr) {
        core::log::info(kServerEngineSmartDevicesArea, "slot {}: no drive mounting for the device's share", slot);
        return;
    }
    Velmar::Server::AndroidMount::Services services{
        strand(kNetworkStrand), std::make_shared<platform::ui::SteadyClock>(), peerDrives(),
        [this] { return monitor_->wifiAddresses(); }, [this](int resent) { ResendAddresses(resent); }};
    const auto device = config_.slots[static_cast<std::size_t>(slot)].address;
    auto mount = Velmar::Server::AndroidMount::CreatePeerConnections(std::move(services), slot, device, record);
    android_mounts_.emplace(slot, mount);
    mount->StartPeerConnections();
}

void ServerEngine::StopSmartDeviceShare(int slot) {
    const auto found = android_mounts_.find(slot);
    if (found == android_mounts_.end()) return;
    found->second->StopPeerConnection();
    android_mounts_.erase(found);
}

void ServerEngine::CheckSmartDeviceShares() {
    for (const auto& [slot, mount] : android_mounts_) mount->CheckLocalAddress();
}

}  // namespace Velmar::Kvm
