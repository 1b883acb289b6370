#include "universe/transport/network/server_network_monitor.hpp"

#include "core/log.hpp"
#include "universe/transport/network/firewall_rules.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <map>

namespace Velmar::Http {
namespace {

constexpr const char* kServerNetworkMonitorArea = "network";
constexpr int kSlotCount = 6;
using Block = core::PeerAddressBlock;

bool validSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

}  // namespace

ServerNetworkMonitor::ServerNetworkMonitor(ServerMonitorEngine& engine, asio::any_io_executor strand,
                                           std::shared_ptr<Server> server, platform::NetInfo* net,
                                           platform::Firewall* firewall)
    : engine_(engine), strand_(std::move(strand)), server_(std::move(server)), net_(net), firewall_(firewall) {}

void ServerNetworkMonitor::PostConstruct(const Positions& positions) {
    asio::post(strand_, [this, positions] {
        positions_ = positions;
        running_ = false;
        slot_states_.fill(kNotLooked);
        if (net_) EnumerateAdapters(*net_, wifi_);
    });
}

void ServerNetworkMonitor::PostAddressJob() {
    asio::post(strand_, [this] {
        if (engine_.operationEnabled() && !running_ && engine_.radioKnown()) PostStart();
    });
}

void ServerNetworkMonitor::PostStart() {
    engine_.PostCertificateCheck([this](std::optional<std::filesystem::path> certificate) {
        if (!certificate) {
            core::log::warn(kServerNetworkMonitorArea, "certificates not good; the HTTPS server stays stopped");
            return;
        }
        RebuildListeners(*certificate);
    });
}

void ServerNetworkMonitor::PostAddressJob2(bool stopBluetooth) {
    asio::post(strand_, [this, stopBluetooth] {
        StopListening();
        if (stopBluetooth) engine_.StopBluetoothServer();
    });
}

void ServerNetworkMonitor::StopListening() {
    if (!running_) return;
    server_->Stop();
    running_ = false;
    if (firewall_) RemoveFirewallRule(*firewall_, kPeerRuleName);
    peer_strings_.clear();
}

void ServerNetworkMonitor::PostPortChange(std::uint16_t port) {
    asio::post(strand_, [this, port] { ApplyPortChange(port); });
}

void ServerNetworkMonitor::PostAdapterChoice(int slot, std::uint64_t adapterId) {
    asio::post(strand_, [this, slot, adapterId] { RebuildListenersOnChange(slot, adapterId); });
}

void ServerNetworkMonitor::PostInterfaceChange(const platform::NetChange& change) {
    asio::post(strand_, [this, change] {
        engine_.SendNetworkChanged();
        ApplyNetworkSettings(change.luid, addressFamilyOf(change.family));
    });
}

void ServerNetworkMonitor::PostLayoutChange(const Positions& previous, const Positions& now) {
    asio::post(strand_, [this, previous, now] { UpdatePeerAddresses(previous, now); });
}

bool ServerNetworkMonitor::placed(int slot) const {
    return std::find(positions_.begin(), positions_.end(), slot) != positions_.end();
}

bool ServerNetworkMonitor::findAdapter(std::uint64_t adapterId, AdapterAddresses& found, AddressFamily family) const {
    found = AdapterAddresses{};
    return net_ != nullptr && FindAdapterAddresses(*net_, adapterId, found, family);
}

bool ServerNetworkMonitor::refreshFirewall() {
    return firewall_ != nullptr && AddPeerFirewallRule(*firewall_, engine_.configuredPort(), peer_strings_);
}

void ServerNetworkMonitor::addPeerString(const std::string& text) {
    if (std::find(peer_strings_.begin(), peer_strings_.end(), text) == peer_strings_.end())
        peer_strings_.push_back(text);
}

void ServerNetworkMonitor::removePeerString(const std::string& text) { std::erase(peer_strings_, text); }

void ServerNetworkMonitor::RebuildListeners(const std::filesystem::path& certificate) {
    if (running_) return;
    server_->ClearPeerTables();
    const std::uint16_t port = engine_.configuredPort();
    if (port == 0) return;
    std::map<std::uint64_t, std::vector<int>> slots_by_adapter;
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (const auto id = engine_.slotRecord(slot).adapter_luid; id != 0) slots_by_adapter[id].push_back(slot);
    server_->setPort(port);
    for (const auto& [adapter, slots] : slots_by_adapter) {
        AdapterAddresses found;
        const bool present = findAdapter(adapter, found, AddressFamily::unspec);
        for (const int slot : slots) {
            auto& state = slot_states_[static_cast<std::size_t>(slot)];
            if (!present) {
                state = kAdapterMissing;
                continue;
            }
            state = kAdapterFound;
            auto& record = engine_.slotRecord(slot);
            const bool v4_changed = addressKnown(found.ipv4) && found.ipv4 != record.local_ipv4;
            const bool v6_changed = addressKnown(found.ipv6) && found.ipv6 != record.local_ipv6;
            if (v4_changed) {
                record.local_ipv4 = found.ipv4;
                record.pending |= Block::kIpv4Changed;
            }
            if (v6_changed) {
                record.local_ipv6 = found.ipv6;
                record.pending |= Block::kIpv6Changed;
            }
            const bool is_placed = placed(slot);
            if (v4_changed || v6_changed) writeRecord(slot);
            // Addresses the client has not confirmed go out again: announced before this start, at
            // a hello the client could not yet place, they would otherwise wait for the next change.
            if (is_placed && (record.pending & (Block::kIpv4Changed | Block::kIpv6Changed)) != 0) engine_.ResendAddresses(slot);
            if (!(v4_changed && v6_changed) && is_placed) UpdateAddressList(slot, false);
        }
    }
    refreshFirewall();
    server_->Start(certificate);
    running_ = true;
}

void ServerNetworkMonitor::ApplyPortChange(std::uint16_t port) {
    if (port == 0 || port == engine_.configuredPort()) return;
    const bool restart = running_;
    if (running_) {
        server_->Stop();
        running_ = false;
    }
    engine_.setConfiguredPort(port);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        auto& record = engine_.slotRecord(slot);
        if (record.option == 0) continue;
        record.pending |= Block::kPortChanged;
        writeRecord(slot);
        if (record.adapter_luid != 0 && placed(slot)) engine_.ResendAddresses(slot);
    }
    if (restart) PostStart();
}

void ServerNetworkMonitor::RebuildListenersOnChange(int slot, std::uint64_t adapterId) {
    if (!validSlot(slot)) return;
    const bool placed_running = placedAndRunning(slot);
    auto& record = engine_.slotRecord(slot);
    auto& state = slot_states_[static_cast<std::size_t>(slot)];
    if (adapterId != 0 && adapterId != record.adapter_luid) {
        record.adapter_luid = adapterId;
        AdapterAddresses found;
        if (!findAdapter(adapterId, found, AddressFamily::unspec)) {
            state = kAdapterMissing;
            if (placed_running) {
                RemoveSlotAddresses(slot, kIpv4 | kIpv6);
                server_->CloseSlotConnections(slot);
            }
            writeRecord(slot);
        } else if (found.ipv4 == record.local_ipv4 && found.ipv6 == record.local_ipv6) {
            writeRecord(slot);
            if (placed_running && state == kAdapterMissing) UpdateAddressList(slot, true);
            state = kAdapterFound;
        } else {
            if (placed_running) {
                RemoveSlotAddresses(slot, kIpv4 | kIpv6);
                server_->CloseSlotConnections(slot);
            }
            record.local_ipv4 = found.ipv4;
            record.local_ipv6 = found.ipv6;
            record.pending |= Block::kIpv4Changed | Block::kIpv6Changed;
            writeRecord(slot);
            if (placed_running) engine_.ResendAddresses(slot);
            state = kAdapterFound;
        }
    } else if (adapterId == 0 && record.adapter_luid != 0) {
        if (placed_running) RemoveSlotAddresses(slot, kIpv4 | kIpv6);
        record.adapter_luid = 0;
        record.local_ipv4 = {};
        record.local_ipv6 = {};
        record.pending |= Block::kIpv4Changed | Block::kIpv6Changed;
        writeRecord(slot);
        engine_.ResendAddresses(slot);
        if (placed_running) server_->CloseSlotConnections(slot);
    }
}

void ServerNetworkMonitor::ApplyNetworkSettings(std::uint64_t adapterId, AddressFamily family) {
    if (net_ && EnumerateAdapters(*net_, wifi_)) engine_.CheckSmartDeviceShares();
    std::vector<int> slots;
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (engine_.slotRecord(slot).adapter_luid == adapterId && adapterId != 0) slots.push_back(slot);
    if (slots.empty()) return;
    AdapterAddresses found;
    const bool present = findAdapter(adapterId, found, family);
    for (const int slot : slots) {
        const bool placed_running = placedAndRunning(slot);
        auto& state = slot_states_[static_cast<std::size_t>(slot)];
        if (!present) {
            if (placed_running && state == kAdapterFound) {
                RemoveSlotAddresses(slot, kIpv4 | kIpv6);
                server_->CloseSlotConnections(slot);
            }
            state = kAdapterMissing;
            continue;
        }
        auto& record = engine_.slotRecord(slot);
        const bool v4_changed = addressKnown(found.ipv4) && found.ipv4 != record.local_ipv4;
        const bool v6_changed = addressKnown(found.ipv6) && found.ipv6 != record.local_ipv6;
        if (v4_changed) {
            if (placed_running) RemoveSlotAddresses(slot, kIpv4);
            record.local_ipv4 = found.ipv4;
            record.pending |= Block::kIpv4Changed;
        }
        if (v6_changed) {
            if (placed_running) RemoveSlotAddresses(slot, kIpv6);
            record.local_ipv6 = found.ipv6;
            record.pending |= Block::kIpv6Changed;
        }
        if (v4_changed && v6_changed) server_->CloseSlotConnections(slot);
        if (v4_changed || v6_changed) {
            writeRecord(slot);
            if (placed_running) engine_.ResendAddresses(slot);
        }
        if (!(v4_changed && v6_changed) && placed_running && state == kAdapterMissing) UpdateAddressList(slot, true);
        state = kAdapterFound;
    }
}

int ServerNetworkMonitor::CollectPeerAddresses(int slot, const PeerAddressRecord& announced) {
    if (!validSlot(slot)) return -1;
    // An address belongs to one client: a slot that held it before has moved away from it.
    for (int other = 0; other < kSlotCount; ++other) {
        auto& record = engine_.slotRecord(other);
        if (other == slot || record.option == 0) continue;
        bool cleared = false;
        if (addressKnown(record.peer_ipv4) && record.peer_ipv4 == announced.ipv4) {
            RemoveSlotAddresses(other, kIpv4);
            record.peer_ipv4 = {};
            cleared = true;
        }
        if (addressKnown(record.peer_ipv6) && record.peer_ipv6 == announced.ipv6) {
            RemoveSlotAddresses(other, kIpv6);
            record.peer_ipv6 = {};
            cleared = true;
        }
        if (cleared) writeRecord(other);
    }
    const bool placed_running = placedAndRunning(slot);
    auto& record = engine_.slotRecord(slot);
    bool address_changed = false;
    if (announced.ipv4 != record.peer_ipv4) {
        if (placed_running) RemoveSlotAddresses(slot, kIpv4);
        record.peer_ipv4 = announced.ipv4;
        address_changed = true;
    }
    if (announced.ipv6 != record.peer_ipv6) {
        if (placed_running) RemoveSlotAddresses(slot, kIpv6);
        record.peer_ipv6 = announced.ipv6;
        address_changed = true;
    }
    const bool port_changed = announced.port != record.peer_port;
    record.peer_port = announced.port;
    if (!address_changed && !port_changed) return 0;
    writeRecord(slot);
    return address_changed ? 1 : 0;
}

namespace {

// Enters {peer, slot} under `local` into a copy of the table and puts the copy in place, unless
// the entry is there already.
template <class Address, class Copy, class Replace>
void enterPair(const Address& local, const Address& peer, std::uint8_t slot, Copy copy, Replace replace) {
    auto table = copy();
    auto& entries = table[local];
    const bool present = std::any_of(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.peer == peer && e.slot == slot; });
    if (present) return;
    entries.push_back({peer, slot});
    replace(std::move(table));
}

}  // namespace

bool ServerNetworkMonitor::UpdateAddressList(int slot, bool refresh) {
    if (!validSlot(slot)) return false;
    const auto& record = engine_.slotRecord(slot);
    const auto entry_slot = static_cast<std::uint8_t>(slot);
    if (!(record.pending & Block::kIpv4Changed) && addressKnown(record.local_ipv4) && addressKnown(record.peer_ipv4)) {
        addPeerString(addressText(record.peer_ipv4));
        enterPair(record.local_ipv4, record.peer_ipv4, entry_slot, [this] { return server_->CopyIPv4PeerTable(); },
                  [this](IPv4PeerTable table) { server_->ReplaceIPv4PeerTable(std::move(table)); });
    }
    if (!(record.pending & Block::kIpv6Changed) && addressKnown(record.local_ipv6) && addressKnown(record.peer_ipv6)) {
        addPeerString(addressText(record.peer_ipv6));
        enterPair(record.local_ipv6, record.peer_ipv6, entry_slot, [this] { return server_->CopyIPv6PeerTable(); },
                  [this](IPv6PeerTable table) { server_->ReplaceIPv6PeerTable(std::move(table)); });
    }
    return refresh ? refreshFirewall() : true;
}

namespace {

// Takes the slot's entries out of the list under `local`; the removed peers' texts are handed to
// `removed`. True when the table changed.
template <class Table, class Address, class Removed>
bool removeEntries(Table& table, const Address& local, std::uint8_t slot, Removed removed) {
    const auto it = table.find(local);
    if (it == table.end()) return false;
    auto& entries = it->second;
    const auto before = entries.size();
    std::erase_if(entries, [&](const auto& entry) {
        if (entry.slot != slot) return false;
        removed(addressText(entry.peer));
        return true;
    });
    if (entries.size() == before) return false;
    if (entries.empty()) table.erase(it);
    return true;
}

}  // namespace

void ServerNetworkMonitor::RemoveSlotAddresses(int slot, unsigned which) {
    if (!validSlot(slot)) return;
    const auto& record = engine_.slotRecord(slot);
    const auto entry_slot = static_cast<std::uint8_t>(slot);
    const auto removed = [this](const std::string& text) { removePeerString(text); };
    bool any = false;
    if ((which & kIpv4) && addressKnown(record.local_ipv4)) {
        auto table = server_->CopyIPv4PeerTable();
        if (removeEntries(table, record.local_ipv4, entry_slot, removed)) {
            server_->ReplaceIPv4PeerTable(std::move(table));
            any = true;
        }
    }
    if ((which & kIpv6) && addressKnown(record.local_ipv6)) {
        auto table = server_->CopyIPv6PeerTable();
        if (removeEntries(table, record.local_ipv6, entry_slot, removed)) {
            server_->ReplaceIPv6PeerTable(std::move(table));
            any = true;
        }
    }
    if (any) refreshFirewall();
}

void ServerNetworkMonitor::UpdatePeerAddresses(const Positions& previous, const Positions& now) {
    positions_ = now;
    if (!running_) return;
    const auto holds = [](const Positions& places, int slot) {
        return std::find(places.begin(), places.end(), slot) != places.end();
    };
    for (const int slot : previous)
        if (validSlot(slot) && !holds(now, slot)) {
            RemoveSlotAddresses(slot, kIpv4 | kIpv6);
            server_->CloseSlotConnections(slot);
        }
    for (const int slot : now)
        if (validSlot(slot) && !holds(previous, slot)) UpdateAddressList(slot, true);
}

}  // namespace Velmar::Http
