#include "universe/engine/known_servers.hpp"

#include "core/bytes.hpp"
#include "core/log.hpp"
#include "core/peer_host_name.hpp"

#include <asio/post.hpp>

#include <algorithm>

namespace Velmar::Kvm {
namespace {

constexpr const char* kKnownServersArea = "engine";

bool listHolds(const std::vector<core::RadioAddress>& list, const core::RadioAddress& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

void appendOnce(std::vector<core::RadioAddress>& list, const core::RadioAddress& address) {
    if (!listHolds(list, address)) list.push_back(address);
}

void rememberIndex(std::vector<std::size_t>& indexes, std::size_t index) {
    if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) indexes.push_back(index);
}

}  // namespace

std::optional<PairedDevices> EnumeratePairedServers(platform::Bluetooth& bluetooth,
                                                    const core::RadioAddress& radio) {
    const auto radios = bluetooth.radios();
    if (std::none_of(radios.begin(), radios.end(), [&](const auto& r) { return r.address == radio; }))
        return std::nullopt;
    PairedDevices found;
    for (const auto& device : bluetooth.devices()) {
        found.paired.push_back(device.address);
        if (bluetooth.sdpHasClass(device.address, kServerRfcommServiceClass) &&
            bluetooth.sdpHasClass(device.address, kServerHidServiceClass)) {
            if (auto off = bluetooth.setServiceState(device.address, kServerRfcommServiceClass, false); !off)
                core::log::warn(kKnownServersArea, "the system keeps handling the RFCOMM service of {}: {}",
                                core::addressHex(device.address, true), off.error().message());
            found.servers.push_back(device.address);
        }
    }
    return found;
}

core::Bytes ServerListPayload(const core::RadioAddress& current, const std::vector<core::RadioAddress>& list) {
    core::Bytes payload(current.begin(), current.end());
    for (const auto& server : list) payload.insert(payload.end(), server.begin(), server.end());
    return payload;
}

KnownServers::KnownServers(Velmar::Host::ClientConfig& config, KnownServerLinks& links,
                           asio::any_io_executor record_strand, asio::any_io_executor file_strand)
    : config_(config), links_(links), record_strand_(std::move(record_strand)), file_strand_(std::move(file_strand)) {
    // The stored state as Start read it, before any job runs.
    has_server_ = !core::isZero(config_.current_server);
    current_server_word_ = core::loadLe48(config_.current_server.data());
    findCurrentIndex(config_.current_server);
}

void KnownServers::Reconcile(const std::optional<PairedDevices>& paired) {
    std::vector<core::RadioAddress> list;
    if (paired) {
        ForgetUnpairedSlots(paired->paired);
        for (const auto& server : config_.known_servers)
            if (listHolds(paired->paired, server)) appendOnce(list, server);
        for (const auto& server : paired->servers) appendOnce(list, server);
    } else {
        for (const auto& server : config_.known_servers) appendOnce(list, server);
    }
    std::erase_if(list, [this](const auto& address) { return isPresentSlotAddress(address); });
    const auto& stored = config_.known_servers;
    const bool changed = list.size() != stored.size() ||
                         std::any_of(stored.begin(), stored.end(), [&](const auto& s) { return !listHolds(list, s); });
    if (list.size() > kCapacity) list.resize(kCapacity);
    asio::post(record_strand_, [this, list] { SyncServerRecords(list); });

    auto& current = config_.current_server;
    if (!core::isZero(current) && listHolds(list, current)) {
        has_server_.exchange(true);
    } else {
        const core::RadioAddress next = list.empty() ? core::RadioAddress{} : list.front();
        has_server_.exchange(!list.empty());
        if (next != current) changeCurrentServer(next);
    }
    if (changed) {
        config_.known_servers = std::move(list);
        postListWrite();
    }
    // The records may have moved under an unchanged current server.
    asio::post(record_strand_, [this, current = current] { findCurrentIndex(current); });
    if (has_server_.load()) links_.SelectServerLinks(current, false);
}

void KnownServers::OnPairingChanged(const PairedDevices& paired) {
    ForgetUnpairedSlots(paired.paired);
    std::vector<core::RadioAddress> removed, added;
    for (const auto& server : config_.known_servers)
        if (!listHolds(paired.paired, server)) removed.push_back(server);
    for (const auto& server : paired.servers)
        if (!isPresentSlotAddress(server) && !listHolds(config_.known_servers, server)) appendOnce(added, server);
    if (!removed.empty()) RemoveKnownServers(removed);
    if (!added.empty()) AddKnownServers(added);
    asio::post(file_strand_, [this, current = config_.current_server, list = config_.known_servers] {
        links_.ReportServerList(current, list);
    });
}

bool KnownServers::Select(const core::RadioAddress& server) {
    if (server == config_.current_server || !listHolds(config_.known_servers, server)) return false;
    links_.StopServerLinks();
    changeCurrentServer(server);
    links_.RestartBluetoothClient();
    links_.SelectServerLinks(server, true);
    return true;
}

void KnownServers::ForgetUnpairedSlots(const std::vector<core::RadioAddress>& paired) {
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        const auto& state = config_.slots[slot];
        const bool has_address = !core::isZero(state.address);
        if (!state.present && !has_address) continue;
        if (state.present && has_address && listHolds(paired, state.address)) continue;
        // Only an index below 10 ever gave the slot's device a hosts line.
        std::string host_name;
        if (has_address && state.host_name_index < core::kServerHostIndex)
            host_name = core::FormatPeerHostName(state.address, state.host_name_index);
        core::log::info(kKnownServersArea, "slot {} is no longer paired; cleared", slot);
        Velmar::Host::SetClientSlotAddress(config_, file_strand_, slot, {});
        asio::post(record_strand_, [this, slot, host_name] {
            config_.slot_data[slot] = core::PeerAddressBlock{};
            asio::post(file_strand_, [this, slot] {
                if (Velmar::Host::WriteDeviceSlotData(config_.peer_file, slot, core::PeerAddressBlock{}) != 0)
                    core::log::warn(kKnownServersArea, "the network record of slot {} was not written", slot);
            });
            if (!host_name.empty()) links_.RemoveHostsEntry(host_name);
        });
    }
}

void KnownServers::RemoveKnownServers(const std::vector<core::RadioAddress>& removed) {
    auto& current = config_.current_server;
    const bool current_removed = listHolds(removed, current);
    std::erase_if(config_.known_servers, [&](const auto& server) { return listHolds(removed, server); });
    postListWrite();
    if (current_removed) links_.StopServerLinks();
    asio::post(record_strand_, [this, removed] { ForgetServerRecords(removed); });
    if (!current_removed) return;
    if (config_.known_servers.empty()) {
        has_server_.exchange(false);
        changeCurrentServer({});
    } else {
        has_server_.exchange(true);
        changeCurrentServer(config_.known_servers.front());
        links_.SelectServerLinks(current, true);
    }
    links_.RestartBluetoothClient();
}

void KnownServers::AddKnownServers(const std::vector<core::RadioAddress>& added) {
    auto& known = config_.known_servers;
    const std::size_t room = kCapacity - std::min(known.size(), kCapacity);
    const std::vector<core::RadioAddress> taken(added.begin(),
                                                added.begin() + static_cast<std::ptrdiff_t>(std::min(added.size(), room)));
    if (taken.empty()) {
        core::log::info(kKnownServersArea, "{} known servers: no further one is taken", known.size());
        return;
    }
    known.insert(known.end(), taken.begin(), taken.end());
    postListWrite();
    asio::post(record_strand_, [this, taken] { AssignServerRecords(taken); });
    bool had_server = false;
    if (!has_server_.compare_exchange_strong(had_server, true)) return;
    changeCurrentServer(taken.front());
    links_.EnableBluetoothIncoming();
    links_.SelectServerLinks(config_.current_server, true);
}

bool KnownServers::isPresentSlotAddress(const core::RadioAddress& address) const {
    return std::any_of(config_.slots.begin(), config_.slots.end(),
                       [&](const auto& slot) { return slot.present && slot.address == address; });
}

core::RadioAddress KnownServers::currentServer() const {
    core::RadioAddress server{};
    core::storeLe48(server.data(), current_server_word_.load());
    return server;
}

void KnownServers::changeCurrentServer(const core::RadioAddress& server) {
    config_.current_server = server;
    current_server_word_.exchange(core::loadLe48(server.data()));
    asio::post(file_strand_, [this, current = config_.current_server] {
        if (Velmar::Host::WriteCurrentServerAddress(config_, current) != 0)
            core::log::warn(kKnownServersArea, "the current server was not written");
    });
    asio::post(record_strand_, [this, current = config_.current_server] { findCurrentIndex(current); });
}

void KnownServers::postListWrite() {
    asio::post(file_strand_, [this, list = config_.known_servers] {
        if (Velmar::Host::WriteKnownServerList(config_, list) != 0)
            core::log::warn(kKnownServersArea, "the list of known servers was not written");
    });
}

void KnownServers::SyncServerRecords(const std::vector<core::RadioAddress>& list) {
    std::vector<std::size_t> changed;
    for (std::size_t index = 0; index < kCapacity; ++index) {
        const auto& address = config_.known_server_records[index].address;
        if (core::isZero(address) || listHolds(list, address)) continue;
        forgetRecord(index);
        rememberIndex(changed, index);
    }
    for (const auto& server : list) assignRecord(server, changed);
    for (const std::size_t index : changed) postRecordWrite(index);
}

void KnownServers::ForgetServerRecords(const std::vector<core::RadioAddress>& servers) {
    for (std::size_t index = 0; index < kCapacity; ++index) {
        const auto& address = config_.known_server_records[index].address;
        if (core::isZero(address) || !listHolds(servers, address)) continue;
        forgetRecord(index);
        postRecordWrite(index);
    }
}

void KnownServers::AssignServerRecords(const std::vector<core::RadioAddress>& servers) {
    std::vector<std::size_t> changed;
    for (const auto& server : servers) assignRecord(server, changed);
    for (const std::size_t index : changed) postRecordWrite(index);
}

void KnownServers::forgetRecord(std::size_t index) {
    auto& record = config_.known_server_records[index];
    links_.RemoveServerCertificates(record.address, index);
    links_.RemoveHostsEntry(core::FormatPeerHostName(record.address, core::kServerHostIndex));
    record = core::KnownServerRecord{};
}

void KnownServers::assignRecord(const core::RadioAddress& server, std::vector<std::size_t>& changed) {
    auto& records = config_.known_server_records;
    if (std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.address == server; }))
        return;
    const auto free = std::find_if(records.begin(), records.end(),
                                   [](const auto& record) { return core::isZero(record.address); });
    if (free == records.end()) {
        // The server stays listed; its links have no record to keep their addresses in.
        core::log::warn(kKnownServersArea, "no free record for known server {}", core::addressHex(server, true));
        return;
    }
    *free = core::KnownServerRecord{};
    free->address = server;
    rememberIndex(changed, static_cast<std::size_t>(free - records.begin()));
}

void KnownServers::postRecordWrite(std::size_t index) {
    asio::post(file_strand_, [this, index, record = config_.known_server_records[index]] {
        if (Velmar::Host::WriteKnownServerRecord(config_.peer_file, index, record) != 0)
            core::log::warn(kKnownServersArea, "the record of known server {} was not written", index);
    });
}

void KnownServers::findCurrentIndex(const core::RadioAddress& current) {
    std::uint8_t found = kNoIndex;
    if (!core::isZero(current)) {
        const auto& records = config_.known_server_records;
        const auto place = std::find_if(records.begin(), records.end(),
                                        [&](const auto& record) { return record.address == current; });
        if (place != records.end()) found = static_cast<std::uint8_t>(place - records.begin());
    }
    current_index_.exchange(found);
}

}  // namespace Velmar::Kvm
