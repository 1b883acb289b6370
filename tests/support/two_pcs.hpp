#pragma once

#include "core/device.hpp"
#include "core/main_config_record.hpp"
#include "core/result.hpp"
#include "tests/support/launched_pc.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/veth_pair.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tests {

// Two PCs of this machine brought together the way their user does it, with nothing prepared but
// their radios: each in a network namespace at one end of a veth pair, each with its own radio in
// one Bluetooth world, each started by the launcher. The user switches one PC to server mode,
// pairs the other with it through the server's pairing step, places the new device beside the
// server's screen, lets it prefer the network link and chooses on both PCs the adapter that faces
// the other. Each step sends what the desktop program sends for it, byte for byte, and waits for
// what the engine programs report; the rest (the session, the certificates, the address exchange,
// the peer tables, the firewall rules, both channels) is the programs' own doing.
class TwoPcs {
public:
    // Where the client PC stands at its server: right of the server's screen.
    static constexpr std::uint8_t kClientPlace = 1;
    // The device-state report of a client PC's own link to its server.
    static constexpr std::uint8_t kServerLink = 6;
    // Device-state bits: Bluetooth HID, session, control channel, data channel.
    static constexpr std::uint8_t kHidLinked = 1, kSessionLinked = 2, kControlLinked = 4, kDataLinked = 8;
    static constexpr auto kStepLimit = std::chrono::seconds(60);

    // The namespaces, the roots and their shared Bluetooth world; both radios in it. The listener
    // sees every pipe frame of both PCs as it arrives.
    static core::Result<std::unique_ptr<TwoPcs>> create(LaunchedPc::Listener listener = {});
    ~TwoPcs();
    TwoPcs(const TwoPcs&) = delete;
    TwoPcs& operator=(const TwoPcs&) = delete;

    LaunchedPc& server() { return *server_; }
    LaunchedPc& client() { return *client_; }
    const VethPair& veth() const { return *veth_; }
    const core::RadioAddress& serverRadio() const { return server_radio_; }
    const core::RadioAddress& clientRadio() const { return client_radio_; }
    // The client's slot at the server, once the pairing step took it.
    core::DeviceSlot slot() const { return slot_; }

    // All steps below, in the user's order, until both PCs report every link.
    core::Result<void> bringUp();

    // Both programs running, the server PC in server mode.
    core::Result<void> start();
    // The server's pairing step takes the client PC, paired in both worlds, as the host of its
    // pairing member: the new slot.
    core::Result<void> pair();
    // The layout with the new slot at the client's place.
    core::Result<void> place();
    // The slot's settings as they stand, with the network link preferred.
    core::Result<void> preferNetwork();
    // Each PC's adapter facing the other.
    core::Result<void> chooseAdapters();
    // HID, session, control and data channel at the server; session, control and data channel at
    // the client; the address exchange over and the slot holding the client's index.
    core::Result<void> awaitLinked();
    // The server's desktop program sends the input to the client's place.
    core::Result<void> switchToClient();
    // A make and a break of the key typed on the server's keyboard, until both came out of the
    // client's keyboard filter driver after whatever it had injected before.
    core::Result<void> typeKey(std::uint8_t make_code);
    // The client keyboard filter's lines for the make and the break as the client injects them:
    // the server's records, tagged.
    static std::string injectedKey(std::uint8_t make_code);

    // The server's firewall rules, one a line.
    std::string serverFirewall() const;

private:
    TwoPcs() = default;
    // The index of the first device state of the slot from `from` on with all the bits set (or,
    // with `set` false, all clear).
    core::Result<std::size_t> awaitDeviceState(LaunchedPc& pc, std::size_t from, std::uint8_t slot, std::uint8_t bits,
                                               bool set = true);
    // Until the slot's last device state holds the bits.
    core::Result<void> awaitLatestDeviceState(LaunchedPc& pc, std::uint8_t slot, std::uint8_t bits);

    core::RadioAddress server_radio_{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    core::RadioAddress client_radio_{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a};
    core::DeviceSlot slot_ = 0;
    std::size_t placed_at_ = 0;  // the server's frame count when the layout went out
    std::unique_ptr<VethPair> veth_;  // outlives the programs run in its namespaces
    TempDir air_;
    TempDir server_dir_;
    TempDir client_dir_;
    std::unique_ptr<LaunchedPc> server_;
    std::unique_ptr<LaunchedPc> client_;
};

// What the desktop program's configuration reader sees in the engine program's Velmar.Cfg.
core::Result<core::GeneralSettingsBlock> storedGeneralSettings(const platform::Root& root);

// A pipe frame as a line: the event's name, its parameter and its payload in hex.
std::string describePipeEvent(const LaunchedPc::Frame& frame);

}  // namespace tests
