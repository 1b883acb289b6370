#pragma once

#include "core/device.hpp"
#include "platform/bluetooth.hpp"
#include "universe/host/config_files.hpp"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Kvm {

// The local radio's paired devices, and those of them that are server PCs, in the stack's order.
struct PairedDevices {
    std::vector<core::RadioAddress> paired;
    std::vector<core::RadioAddress> servers;
};

// The system's RFCOMM service class and the HID service class: a paired device offering both is
// a server PC.
inline constexpr const char* kServerRfcommServiceClass = "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}";
inline constexpr const char* kServerHidServiceClass = "{00001124-0000-1000-8000-00805F9B34FB}";

// The paired devices of the radio with the address; nothing when no radio has it. The lookups of
// the devices' service classes block on the radio. The system's own handling of the RFCOMM class
// of each server PC is switched off: this program speaks to that service itself.
std::optional<PairedDevices> EnumeratePairedServers(platform::Bluetooth& bluetooth,
                                                    const core::RadioAddress& radio);

// PIPE_EVT_SERVER_LIST's payload: the current server, then the known ones, six bytes each.
core::Bytes ServerListPayload(const core::RadioAddress& current, const std::vector<core::RadioAddress>& list);

// What the known servers of a client PC ask of the engine around them.
class KnownServerLinks {
public:
    virtual ~KnownServerLinks() = default;
    // The network monitor: stop the links to the server that was current; make another the
    // current one, and with `connect` open its links too.
    virtual void StopServerLinks() = 0;
    virtual void SelectServerLinks(const core::RadioAddress& server, bool connect) = 0;
    // The Bluetooth client: a new connection to the current server, or the first one allowed;
    // either re-arms its once-per-server version warning.
    virtual void RestartBluetoothClient() = 0;
    virtual void EnableBluetoothIncoming() = 0;
    // The relation with a forgotten server: the certificates kept for the record of the index.
    virtual void RemoveServerCertificates(const core::RadioAddress& server, std::size_t index) = 0;
    virtual void RemoveHostsEntry(const std::string& host_name) = 0;
    virtual void ReportServerList(const core::RadioAddress& current, const std::vector<core::RadioAddress>& list) = 0;
};

// The list of up to ten known server PCs of a client PC, its current server and their records in
// the per-radio file, kept in line with the radio's pairings and the user's choice. The list and
// the current server change on io context A only; the records and device slot data are touched
// by jobs on the record strand, the files by jobs on the file strand. hasServer() and
// currentIndex() may be read from any thread.
class KnownServers {
public:
    static constexpr std::size_t kCapacity = core::PeerConfigFile::kKnownServerRecordCount;
    static constexpr std::uint8_t kNoIndex = 0xFF;

    KnownServers(Velmar::Host::ClientConfig& config, KnownServerLinks& links, asio::any_io_executor record_strand,
                 asio::any_io_executor file_strand);

    // The start of a client run; nothing when the pairings could not be read.
    void Reconcile(const std::optional<PairedDevices>& paired);
    void OnPairingChanged(const PairedDevices& paired);
    // The user's choice among the listed servers; false when nothing changed.
    bool Select(const core::RadioAddress& server);

    bool hasServer() const { return has_server_.load(); }
    core::RadioAddress currentServer() const;
    // The record of the current server: the index its certificates, its host name under this PC
    // and the peer link go by. kNoIndex while no record holds it.
    std::uint8_t currentIndex() const { return current_index_.load(); }

private:
    void ForgetUnpairedSlots(const std::vector<core::RadioAddress>& paired);
    void RemoveKnownServers(const std::vector<core::RadioAddress>& removed);
    void AddKnownServers(const std::vector<core::RadioAddress>& added);
    bool isPresentSlotAddress(const core::RadioAddress& address) const;
    // A new current server: its address kept for other threads and written, the record index
    // looked up anew.
    void changeCurrentServer(const core::RadioAddress& server);
    void postListWrite();

    // Record strand jobs.
    void SyncServerRecords(const std::vector<core::RadioAddress>& list);
    void ForgetServerRecords(const std::vector<core::RadioAddress>& servers);
    void AssignServerRecords(const std::vector<core::RadioAddress>& servers);
    void forgetRecord(std::size_t index);
    // The first free record takes a server that none holds yet.
    void assignRecord(const core::RadioAddress& server, std::vector<std::size_t>& changed);
    void postRecordWrite(std::size_t index);
    void findCurrentIndex(const core::RadioAddress& current);

    Velmar::Host::ClientConfig& config_;
    KnownServerLinks& links_;
    asio::any_io_executor record_strand_;
    asio::any_io_executor file_strand_;
    std::atomic<bool> has_server_{false};
    std::atomic<std::uint8_t> current_index_{kNoIndex};
    // The current server's six bytes, little-endian.
    std::atomic<std::uint64_t> current_server_word_{0};
};

}  // namespace Velmar::Kvm
