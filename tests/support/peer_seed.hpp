#pragma once

#include "core/device.hpp"
#include "core/peer_config_file.hpp"
#include "core/result.hpp"
#include "platform/root.hpp"
#include "tests/support/veth_pair.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

// A server PC and one client PC on two roots of this machine, as the automatic address exchange
// leaves them once they have met: each has chosen its adapter facing the other, and both know
// and have acknowledged each other's addresses on it. Both configuration files, the server's
// authority with its own certificate, the client's device certificate and its trust in that
// authority. Everything is written by the engines' own record writers and certificate code.
namespace tests {

struct PeerSeed {
    core::RadioAddress server_radio{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    core::RadioAddress client_radio{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a};
    std::uint16_t server_port = 0;  // the peer link's port of each PC
    std::uint16_t client_port = 0;
    // Each PC's adapter facing the other (a NET_LUID) and its IPv4 address there.
    std::uint64_t server_adapter = 0;
    std::uint64_t client_adapter = 0;
    std::array<std::uint8_t, 4> server_ipv4{};
    std::array<std::uint8_t, 4> client_ipv4{};
    core::DeviceSlot slot = 2;      // the client's slot on the server
    std::uint8_t position = 1;      // and its place there (right of the server's screen)
    bool return_at_edge = false;    // whether the client hands input back at its edge facing the server
};

// Seeds both roots; the server's root gets the configuration of a server PC, the client's that
// of a client PC whose current (and only known) server it is.
core::Result<void> seedPeers(const platform::Root& server, const platform::Root& client, const PeerSeed& seed);

// Makes a veth pair, places the server on its server end and the client on its client end, each
// with a port of its own, and seeds both roots. The pair must outlive the programs run in its
// namespaces.
core::Result<std::unique_ptr<VethPair>> seedPeersOnVeth(const platform::Root& server, const platform::Root& client,
                                                         PeerSeed& seed);

// The client PC of `client_radio` on that root stores the authority file of `server` and trusts it,
// as the Bluetooth exchange leaves it.
core::Result<void> trustServerAuthority(const platform::Root& client, const core::RadioAddress& client_radio,
                                        const core::RadioAddress& server, const std::filesystem::path& ca_file);

// What a running program's per-radio file holds now, read as bytes (the program keeps it open):
// the server's record and data record of a slot, the client's record of a known server. Zero when the file
// is too short.
core::DeviceSlotRecord storedSlotRecord(const platform::Root& server, const core::RadioAddress& server_radio,
                                        core::DeviceSlot slot);
core::PeerAddressBlock storedSlotData(const platform::Root& server, const core::RadioAddress& server_radio,
                                      core::DeviceSlot slot);
core::KnownServerRecord storedServerRecord(const platform::Root& client, const core::RadioAddress& client_radio,
                                           std::size_t index);

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
std::uint16_t freeLoopbackPort();

}  // namespace tests
