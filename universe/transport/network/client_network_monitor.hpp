#pragma once

#include "core/device.hpp"
#include "core/peer_config_file.hpp"
#include "platform/firewall.hpp"
#include "platform/net_info.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/link/peer_link.hpp"
#include "universe/transport/network/adapter_rules.hpp"
#include "universe/transport/network/network_records.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace Velmar::Http {

// What the client-mode network monitor reaches of its engine. Every call is made on the
// monitor's strand.
class ClientMonitorEngine {
public:
    // The certificates of one server relation: whether the server's stored authority is the
    // trusted one, and this PC's device certificate for the server when it is there and verifies
    // against that authority.
    struct CertificateCheck {
        bool serial_ok = false;
        std::optional<std::filesystem::path> device_certificate;
    };

    virtual ~ClientMonitorEngine() = default;

    virtual bool operationEnabled() const = 0;
    // A local Bluetooth radio address is known: a server can have met this PC.
    virtual bool radioKnown() const = 0;
    virtual std::uint16_t configuredPort() const = 0;
    virtual void setConfiguredPort(std::uint16_t port) = 0;
    // The known-server record at `index` (0-9) in the engine's copy of the per-radio file.
    virtual core::KnownServerRecord& serverRecord(std::size_t index) = 0;
    // Posts the write of the record at its place of the per-radio file on the configuration-file
    // strand; never writes on the caller's thread.
    virtual void PostServerRecordWrite(std::size_t index, const core::KnownServerRecord& record) = 0;
    // The current server's option byte, which the engine keeps as its server flags.
    virtual void setServerFlags(std::uint8_t option) = 0;
    // Checks the certificates of the relation with the server at `index`; a stale device
    // certificate is removed so that a new one is fetched.
    virtual CertificateCheck CheckCertificates(const core::RadioAddress& server, std::size_t index) = 0;
    // The Bluetooth side sends this PC's record for the server at `index` (its addresses and port).
    virtual void SendDeviceRecord(std::size_t index) = 0;
    // The final stop of the Bluetooth client.
    virtual void StopBluetoothClient() = 0;
    // The server unmounts this PC's share: CTRL_MSG_UNMAP_DRIVE on the link's control channel.
    virtual void SendUnmapDrive() = 0;
    // The server maps and mounts this PC's share at the configured port: CTRL_MSG_MAP_HOST_REQUEST
    // on the link's control channel, whose connection stays as it is; nothing while it is down.
    virtual void SendMapHostRequest() = 0;
    // PIPE_EVT_NETWORK_CHANGED to the desktop program.
    virtual void SendNetworkChanged() = 0;
};

// The client engine's network monitor: for the selected server it keeps the address record of
// the adapter the user chose (this PC's addresses there, the server's as announced, the server's
// port and options), admits only the server (slot 6) to this PC's HTTPS server, opens the peer
// firewall rule to it, and hands the peer link the server's addresses; it stops and restarts
// them as the adapter, the addresses, the port or the settings change. The operations run on
// one strand of the engine (Post* put them there); the stops run on threads of their own while
// the strand waits for them, so neither may wait on a job of that strand. The engine, the
// server, the link, the adapter table and the firewall outlive the monitor.
class ClientNetworkMonitor {
public:
    // Connect flags.
    static constexpr unsigned kConnectLink = 1, kRebuildTables = 2, kStartServer = 4, kConnectAll = 7;
    // Stop flags.
    static constexpr unsigned kStopLink = 1, kStopServer = 2, kStopBoth = 3;
    // Adapter states.
    static constexpr int kNotLooked = 0, kAdapterMissing = 1, kAdapterFound = 2;
    // The device slot of the server's entries in the peer tables.
    static constexpr std::uint8_t kServerSlot = 6;
    // Answers of OnServerAddress.
    static constexpr int kNoServer = -1, kUnchanged = 0, kPortChanged = 1, kChangedWhileServing = 2,
                         kChangedWhileIdle = 3;

    ClientNetworkMonitor(ClientMonitorEngine& engine, asio::any_io_executor strand, std::shared_ptr<Server> server,
                         PeerLinkControl& link, platform::NetInfo* net, platform::Firewall* firewall);
    ClientNetworkMonitor(const ClientNetworkMonitor&) = delete;
    ClientNetworkMonitor& operator=(const ClientNetworkMonitor&) = delete;

    // With the monitor not suspended and a radio known: Connect(flags).
    void PostSetFlag(unsigned flags);
    // Stops what the flags name; with suspend, nothing connects until the engine restarts, and
    // the Bluetooth client gets its final stop.
    void PostSetMode(unsigned stopFlags, bool suspend);
    // The server the engine selected: the first known-server record of that address is current.
    void PostSelectByAddress(const core::RadioAddress& server);
    // PIPE_CMD_NETWORK_ADAPTER and PIPE_CMD_NETWORK_OPTION for the known server at `index`.
    void PostPipeQuery(std::size_t index, std::uint64_t adapterId);
    void PostPipeRequest(std::size_t index, std::uint8_t option);
    // An adapter changed: the desktop program hears of it, then the current server's record follows.
    void PostInterfaceChange(const platform::NetChange& change);
    // The general settings carry another port (compared with the configured one on the strand).
    void PostPortChange(std::uint16_t port);

    // On the strand.
    void Connect(unsigned flags);
    void SelectServerAdapter(std::size_t index, std::uint64_t adapterId);
    void SetServerOption(std::size_t index, std::uint8_t option);
    void Refresh(AddressFamily family);
    // The server announced its addresses and port; see the answers above.
    int OnServerAddress(const PeerAddressRecord& announced);
    void ApplyPortChange(std::uint16_t port);
    // Stops the link and/or the HTTPS server (with the peer rule) on threads of their own, both at
    // once, and returns when both have stopped. Not on a thread of the server or the link.
    void StopTransportThreads(unsigned stopFlags);

    int adapterState() const { return adapter_state_; }
    bool suspended() const { return suspended_; }
    bool linkRunning() const { return link_running_; }
    bool serverRunning() const { return server_running_; }
    std::optional<std::size_t> currentIndex() const { return current_; }
    const core::RadioAddress& selectedServer() const { return selected_; }

private:
    // What stage 1 of Connect found, for the two stages after it.
    struct ConnectPlan {
        unsigned flags = 0;
        std::size_t index = 0;
        std::uint16_t local_port = 0;
        Ipv4Bytes local_ipv4{};  // zero when not usable
        Ipv6Bytes local_ipv6{};
        Ipv4Bytes server_ipv4{};
        Ipv6Bytes server_ipv6{};
        std::uint16_t server_port = 0;
        std::uint32_t scope = 0;
        bool prefer_ipv6 = false;
    };

    core::PeerAddressBlock* currentRecord();
    bool findAdapter(std::uint64_t adapterId, AdapterAddresses& found, AddressFamily family) const;
    void writeRecord(std::size_t index) { engine_.PostServerRecordWrite(index, engine_.serverRecord(index)); }
    void StartTransports(const ConnectPlan& plan, const ClientMonitorEngine::CertificateCheck& check);

    ClientMonitorEngine& engine_;
    asio::any_io_executor strand_;
    std::shared_ptr<Server> server_;
    PeerLinkControl& link_;
    platform::NetInfo* net_;
    platform::Firewall* firewall_;
    core::RadioAddress selected_{};
    std::optional<std::size_t> current_;
    bool suspended_ = false;
    bool link_running_ = false;
    bool server_running_ = false;
    int adapter_state_ = kNotLooked;
};

}  // namespace Velmar::Http
