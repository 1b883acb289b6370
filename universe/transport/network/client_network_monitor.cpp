#include "universe/transport/network/client_network_monitor.hpp"

#include "core/log.hpp"
#include "universe/transport/network/firewall_rules.hpp"

#include <asio/post.hpp>

#include <string>
#include <thread>
#include <vector>

namespace Velmar::Http {
namespace {

constexpr const char* kClientNetworkMonitorArea = "network";
using Block = core::PeerAddressBlock;

}  // namespace

ClientNetworkMonitor::ClientNetworkMonitor(ClientMonitorEngine& engine, asio::any_io_executor strand,
                                           std::shared_ptr<Server> server, PeerLinkControl& link,
                                           platform::NetInfo* net, platform::Firewall* firewall)
    : engine_(engine), strand_(std::move(strand)), server_(std::move(server)), link_(link), net_(net),
      firewall_(firewall) {}

void ClientNetworkMonitor::PostSetFlag(unsigned flags) {
    asio::post(strand_, [this, flags] {
        if (!suspended_ && engine_.radioKnown()) Connect(flags);
    });
}

void ClientNetworkMonitor::PostSetMode(unsigned stopFlags, bool suspend) {
    asio::post(strand_, [this, stopFlags, suspend] {
        if (suspend) suspended_ = true;
        StopTransportThreads(stopFlags);
        adapter_state_ = kNotLooked;
        if (suspended_) engine_.StopBluetoothClient();
    });
}

void ClientNetworkMonitor::PostSelectByAddress(const core::RadioAddress& server) {
    asio::post(strand_, [this, server] {
        selected_ = server;
        current_.reset();
        if (core::isZero(server)) return;
        for (std::size_t index = 0; index < core::PeerConfigFile::kKnownServerRecordCount; ++index) {
            const auto& record = engine_.serverRecord(index);
            if (record.address != server) continue;
            current_ = index;
            engine_.setServerFlags(record.peer.option);
            return;
        }
    });
}

void ClientNetworkMonitor::PostPipeQuery(std::size_t index, std::uint64_t adapterId) {
    asio::post(strand_, [this, index, adapterId] { SelectServerAdapter(index, adapterId); });
}

void ClientNetworkMonitor::PostPipeRequest(std::size_t index, std::uint8_t option) {
    asio::post(strand_, [this, index, option] { SetServerOption(index, option); });
}

void ClientNetworkMonitor::PostInterfaceChange(const platform::NetChange& change) {
    asio::post(strand_, [this, change] {
        engine_.SendNetworkChanged();
        Refresh(addressFamilyOf(change.family));
    });
}

void ClientNetworkMonitor::PostPortChange(std::uint16_t port) {
    asio::post(strand_, [this, port] {
        if (port != engine_.configuredPort()) ApplyPortChange(port);
    });
}

core::PeerAddressBlock* ClientNetworkMonitor::currentRecord() {
    if (core::isZero(selected_) || !current_) return nullptr;
    return &engine_.serverRecord(*current_).peer;
}

bool ClientNetworkMonitor::findAdapter(std::uint64_t adapterId, AdapterAddresses& found, AddressFamily family) const {
    found = AdapterAddresses{};
    return net_ != nullptr && FindAdapterAddresses(*net_, adapterId, found, family);
}

void ClientNetworkMonitor::Connect(unsigned flags) {
    auto* record = currentRecord();
    if (!engine_.operationEnabled() || record == nullptr || record->adapter_luid == 0) return;
    const std::size_t index = *current_;
    AdapterAddresses found;
    if (!findAdapter(record->adapter_luid, found, AddressFamily::unspec)) {
        adapter_state_ = kAdapterMissing;
        return;
    }
    adapter_state_ = kAdapterFound;
    bool changed = false;
    if (addressKnown(found.ipv4) && found.ipv4 != record->local_ipv4) {
        record->local_ipv4 = found.ipv4;
        record->pending |= Block::kIpv4Changed;
        changed = true;
    }
    if (addressKnown(found.ipv6) && found.ipv6 != record->local_ipv6) {
        record->local_ipv6 = found.ipv6;
        record->pending |= Block::kIpv6Changed;
        changed = true;
    }
    if (changed) {
        writeRecord(index);
        engine_.SendDeviceRecord(index);
    }
    ConnectPlan plan;
    plan.flags = flags;
    plan.index = index;
    // An address the server has not echoed yet is not one it would connect from.
    if (!(record->pending & Block::kIpv4Changed)) plan.local_ipv4 = record->local_ipv4;
    if (!(record->pending & Block::kIpv6Changed)) plan.local_ipv6 = record->local_ipv6;
    if (!addressKnown(plan.local_ipv4) && !addressKnown(plan.local_ipv6)) return;
    // Until the server has taken the new port, it would look for this PC's share on the old one.
    plan.local_port = (record->pending & Block::kPortChanged) ? 0 : engine_.configuredPort();
    plan.server_ipv4 = record->peer_ipv4;
    plan.server_ipv6 = record->peer_ipv6;
    plan.server_port = record->peer_port;
    plan.scope = found.scope;
    plan.prefer_ipv6 = (record->option & Block::kPreferIpv4) == 0;
    // The certificate checks run their own job, and the start another after it.
    asio::post(strand_, [this, plan] {
        const auto check = engine_.CheckCertificates(selected_, plan.index);
        asio::post(strand_, [this, plan, check] { StartTransports(plan, check); });
    });
}

void ClientNetworkMonitor::StartTransports(const ConnectPlan& plan, const ClientMonitorEngine::CertificateCheck& check) {
    const bool server_v4 = addressKnown(plan.server_ipv4), server_v6 = addressKnown(plan.server_ipv6);
    if (!server_v4 && !server_v6) return;
    const bool serve = plan.local_port != 0 && check.device_certificate.has_value();
    if ((plan.flags & kRebuildTables) && serve) {
        std::vector<std::string> addresses;
        IPv4PeerTable v4;
        if (server_v4 && addressKnown(plan.local_ipv4)) {
            v4[plan.local_ipv4].push_back({plan.server_ipv4, kServerSlot});
            addresses.push_back(addressText(plan.server_ipv4));
        }
        IPv6PeerTable v6;
        if (server_v6 && addressKnown(plan.local_ipv6)) {
            v6[plan.local_ipv6].push_back({plan.server_ipv6, kServerSlot});
            addresses.push_back(addressText(plan.server_ipv6));
        }
        server_->ReplaceIPv4PeerTable(std::move(v4));
        server_->ReplaceIPv6PeerTable(std::move(v6));
        if (firewall_) AddPeerFirewallRule(*firewall_, plan.local_port, addresses);
    }
    if ((plan.flags & (kRebuildTables | kStartServer)) && serve) {
        server_->setPort(plan.local_port);
        server_->Start(*check.device_certificate);
        server_running_ = true;
    }
    if ((plan.flags & kConnectLink) && plan.server_port != 0 && check.serial_ok) {
        PeerAddress address;
        address.ipv4 = plan.server_ipv4;
        address.ipv6 = plan.server_ipv6;
        address.ipv6_scope = plan.scope;
        address.port = plan.server_port;
        address.prefer_ipv6 = plan.prefer_ipv6;
        address.peer = selected_;
        address.index = static_cast<std::uint32_t>(plan.index);
        link_.SetPeerAddress(address);
        link_running_ = true;
    }
}

void ClientNetworkMonitor::SelectServerAdapter(std::size_t index, std::uint64_t adapterId) {
    auto* record = currentRecord();
    if (record == nullptr || index != *current_) return;
    if (adapterId != 0) {
        if (adapterId == record->adapter_luid) return;
        record->adapter_luid = adapterId;
        AdapterAddresses found;
        if (!findAdapter(adapterId, found, AddressFamily::unspec)) {
            adapter_state_ = kAdapterMissing;
            StopTransportThreads(kStopBoth);
            writeRecord(index);
        } else if (found.ipv4 == record->local_ipv4 && found.ipv6 == record->local_ipv6) {
            if (adapter_state_ == kAdapterMissing) PostSetFlag(kConnectAll);
            writeRecord(index);
            adapter_state_ = kAdapterFound;
        } else {
            StopTransportThreads(kStopBoth);
            record->pending |= Block::kIpv4Changed | Block::kIpv6Changed;
            record->local_ipv4 = found.ipv4;
            record->local_ipv6 = found.ipv6;
            writeRecord(index);
            engine_.SendDeviceRecord(index);
            adapter_state_ = kAdapterFound;
        }
    } else if (record->adapter_luid != 0) {
        StopTransportThreads(kStopBoth);
        record->adapter_luid = 0;
        record->local_ipv4 = {};
        record->local_ipv6 = {};
        record->pending |= Block::kIpv4Changed | Block::kIpv6Changed;
        writeRecord(index);
        engine_.SendDeviceRecord(index);
    }
}

void ClientNetworkMonitor::SetServerOption(std::size_t index, std::uint8_t option) {
    auto* record = currentRecord();
    if (record == nullptr || index != *current_ || record->option == option) return;
    record->option = option;
    engine_.setServerFlags(option);
    writeRecord(index);
}

void ClientNetworkMonitor::Refresh(AddressFamily family) {
    auto* record = currentRecord();
    if (record == nullptr || record->adapter_luid == 0) return;
    const std::size_t index = *current_;
    AdapterAddresses found;
    if (!findAdapter(record->adapter_luid, found, family)) {
        adapter_state_ = kAdapterMissing;
        StopTransportThreads(kStopBoth);
        return;
    }
    // A link that runs over the other family stays up: only the changed address's use ends.
    bool stopped = false, changed = false;
    if (addressKnown(found.ipv4) && found.ipv4 != record->local_ipv4) {
        if (!link_.IsConnectedOverIPv6()) {
            StopTransportThreads(kStopBoth);
            stopped = true;
        }
        record->pending |= Block::kIpv4Changed;
        record->local_ipv4 = found.ipv4;
        changed = true;
    }
    if (addressKnown(found.ipv6) && found.ipv6 != record->local_ipv6) {
        if (!link_.IsConnectedOverIPv4()) {
            StopTransportThreads(kStopBoth);
            stopped = true;
        }
        record->pending |= Block::kIpv6Changed;
        record->local_ipv6 = found.ipv6;
        changed = true;
    }
    if (!stopped && adapter_state_ == kAdapterMissing) {
        PostSetFlag(kConnectAll);
        adapter_state_ = kAdapterFound;
        return;
    }
    adapter_state_ = kAdapterFound;
    if (changed) {
        writeRecord(index);
        engine_.SendDeviceRecord(index);
    }
}

int ClientNetworkMonitor::OnServerAddress(const PeerAddressRecord& announced) {
    auto* record = currentRecord();
    if (record == nullptr) return kNoServer;
    bool address_changed = false;
    if (announced.ipv4 != record->peer_ipv4) {
        if (!link_.IsConnectedOverIPv6()) StopTransportThreads(kStopLink);
        // The server's old address may no longer reach this PC's share.
        if (server_running_) server_->ClearPeerTables();
        record->peer_ipv4 = announced.ipv4;
        address_changed = true;
    }
    if (announced.ipv6 != record->peer_ipv6) {
        if (!link_.IsConnectedOverIPv4()) StopTransportThreads(kStopLink);
        if (server_running_) server_->ClearPeerTables();
        record->peer_ipv6 = announced.ipv6;
        address_changed = true;
    }
    const bool port_changed = announced.port != record->peer_port;
    if (port_changed) {
        StopTransportThreads(kStopLink);
        record->peer_port = announced.port;
    }
    if (!address_changed && !port_changed) return kUnchanged;
    writeRecord(*current_);
    if (!address_changed) return kPortChanged;
    return server_running_ ? kChangedWhileServing : kChangedWhileIdle;
}

void ClientNetworkMonitor::ApplyPortChange(std::uint16_t port) {
    // The server unmounts this PC's share before the share moves.
    if (link_running_) engine_.SendUnmapDrive();
    StopTransportThreads(kStopServer);
    engine_.setConfiguredPort(port);
    for (std::size_t index = 0; index < core::PeerConfigFile::kKnownServerRecordCount; ++index) {
        auto& record = engine_.serverRecord(index);
        if (core::isZero(record.address)) continue;
        record.peer.pending |= Block::kPortChanged;
        writeRecord(index);
        if (!core::isZero(selected_) && current_ == index) engine_.SendDeviceRecord(index);
    }
}

void ClientNetworkMonitor::StopTransportThreads(unsigned stopFlags) {
    // Both stops at once: each waits for its own threads, and neither adds to the other's wait.
    std::vector<std::thread> stoppers;
    if (stopFlags & kStopLink) stoppers.emplace_back([this] { link_.Stop(); });
    if (stopFlags & kStopServer) {
        stoppers.emplace_back([this] { server_->Stop(); });
        if (firewall_) RemoveFirewallRule(*firewall_, kPeerRuleName);
    }
    for (auto& stopper : stoppers) stopper.join();
    if (stopFlags & kStopLink) link_running_ = false;
    if (stopFlags & kStopServer) {
        // Tables of a stopped server are stale: a later start without new ones admits nobody.
        server_->ClearPeerTables();
        server_running_ = false;
    }
    if (!stoppers.empty()) core::log::debug(kClientNetworkMonitorArea, "transports stopped (flags {})", stopFlags);
}

}  // namespace Velmar::Http
