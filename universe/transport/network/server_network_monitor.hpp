#pragma once

#include "core/peer_config_file.hpp"
#include "platform/firewall.hpp"
#include "platform/net_info.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/network/adapter_rules.hpp"
#include "universe/transport/network/network_records.hpp"

#include <asio/any_io_executor.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Http {

// What the server-mode network monitor reaches of its engine. Every call is made on the
// monitor's strand.
class ServerMonitorEngine {
public:
    virtual ~ServerMonitorEngine() = default;

    virtual bool operationEnabled() const = 0;
    // A local Bluetooth radio address is known: peers can have met.
    virtual bool radioKnown() const = 0;
    virtual std::uint16_t configuredPort() const = 0;
    virtual void setConfiguredPort(std::uint16_t port) = 0;
    // The slot's network record in the engine's copy of the per-radio file.
    virtual core::PeerAddressBlock& slotRecord(int slot) = 0;
    // Posts the write of the record at the slot's place of the per-radio file on the
    // configuration-file strand; never writes on the caller's thread.
    virtual void PostSlotRecordWrite(int slot, const core::PeerAddressBlock& record) = 0;
    // The slot's Bluetooth session sends the client this side's addresses for it again.
    virtual void ResendAddresses(int slot) = 0;
    // This PC's Wi-Fi addresses changed: the smart devices' shares check the address they use.
    virtual void CheckSmartDeviceShares() = 0;
    // The final stop of the Bluetooth server.
    virtual void StopBluetoothServer() = 0;
    // Checks the certificates on the certificate strand, then runs `then` on the monitor's strand
    // with the certificate the HTTPS server presents, or nothing when they are not good.
    virtual void PostCertificateCheck(std::function<void(std::optional<std::filesystem::path>)> then) = 0;
    // PIPE_EVT_NETWORK_CHANGED to the desktop program.
    virtual void SendNetworkChanged() = 0;
};

// The server engine's network monitor: from which client PC addresses, arriving on which local
// addresses, the HTTPS server takes the channels of the six device slots; the peer firewall rule
// in line with that; the start, stop and restart of the HTTPS server as the operation switch,
// the certificates, the port, the adapters chosen per slot, their addresses and the layout
// change. The operations run on one strand of the engine (Post* put them there); the accept
// threads see the peer tables only through the server's table replacement. The engine, the
// server, the adapter table and the firewall outlive the monitor.
class ServerNetworkMonitor {
public:
    // Slot number per place (left, right, top, bottom), -1 for none.
    using Positions = std::array<int, 4>;
    // Bit set of RemoveSlotAddresses.
    static constexpr unsigned kIpv4 = 1, kIpv6 = 2;
    // Slot adapter states.
    static constexpr int kNotLooked = 0, kAdapterMissing = 1, kAdapterFound = 2;

    ServerNetworkMonitor(ServerMonitorEngine& engine, asio::any_io_executor strand, std::shared_ptr<Server> server,
                         platform::NetInfo* net, platform::Firewall* firewall);
    ServerNetworkMonitor(const ServerNetworkMonitor&) = delete;
    ServerNetworkMonitor& operator=(const ServerNetworkMonitor&) = delete;

    // The first job: the places as the engine starts with them, and the Wi-Fi address list.
    void PostConstruct(const Positions& positions);
    // Start request: with the operation switch on and a radio, the certificate check and then
    // the rebuild of the listeners, unless running.
    void PostAddressJob();
    // Stop request: the HTTPS server stops and the peer rule goes; with stopBluetooth the
    // Bluetooth server's final stop follows.
    void PostAddressJob2(bool stopBluetooth);
    void PostStart();
    void PostPortChange(std::uint16_t port);
    void PostAdapterChoice(int slot, std::uint64_t adapterId);
    // An adapter changed: the desktop program hears of it, then the slots on that adapter follow.
    void PostInterfaceChange(const platform::NetChange& change);
    void PostLayoutChange(const Positions& previous, const Positions& now);

    // On the strand.
    void RebuildListeners(const std::filesystem::path& certificate);
    void StopListening();
    void ApplyPortChange(std::uint16_t port);
    void RebuildListenersOnChange(int slot, std::uint64_t adapterId);
    void ApplyNetworkSettings(std::uint64_t adapterId, AddressFamily family);
    // -1 for a slot above 5, 1 when the client's IPv4 or IPv6 address changed, 0 otherwise.
    int CollectPeerAddresses(int slot, const PeerAddressRecord& record);
    bool UpdateAddressList(int slot, bool refreshFirewall);
    void RemoveSlotAddresses(int slot, unsigned which);
    void UpdatePeerAddresses(const Positions& previous, const Positions& now);

    bool running() const { return running_; }
    int slotAdapterState(int slot) const { return slot_states_[static_cast<std::size_t>(slot)]; }
    const std::vector<std::string>& peerAddressStrings() const { return peer_strings_; }
    const WifiAddressList& wifiAddresses() const { return wifi_; }

private:
    bool findAdapter(std::uint64_t adapterId, AdapterAddresses& found, AddressFamily family) const;
    // The slot holds one of the four places around the screen.
    bool placed(int slot) const;
    bool placedAndRunning(int slot) const { return running_ && placed(slot); }
    void writeRecord(int slot) { engine_.PostSlotRecordWrite(slot, engine_.slotRecord(slot)); }
    bool refreshFirewall();
    void addPeerString(const std::string& text);
    void removePeerString(const std::string& text);

    ServerMonitorEngine& engine_;
    asio::any_io_executor strand_;
    std::shared_ptr<Server> server_;
    platform::NetInfo* net_;
    platform::Firewall* firewall_;
    bool running_ = false;
    // The places as the layout changes left them; the engine's own table belongs to another thread.
    Positions positions_{-1, -1, -1, -1};
    std::array<int, 6> slot_states_{};
    std::vector<std::string> peer_strings_;
    WifiAddressList wifi_;
};

}  // namespace Velmar::Http
