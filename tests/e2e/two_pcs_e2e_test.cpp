// Two PCs brought together the way their user does it, with nothing prepared but their radios:
// each VelmarUniverse started by the launcher on its own root, in a network namespace at one end
// of a veth pair and with its own radio in one Bluetooth world. The test sends only what the
// desktop programs send (server mode, the pairing step, the layout, the device's settings, the
// adapters); the Bluetooth session, the certificates, the address exchange, the peer tables, the
// firewall rules and both channels must come up by themselves, and a key typed at the server
// must come out at the client.
#include "core/peer_host_name.hpp"
#include "core/pipe_frame.hpp"
#include "core/settings_records.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "tests/support/openssl.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/two_pcs.hpp"
#include "universe/host/certificates/certificate_files.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address_v4.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace two_pcs_e2e_test {
namespace {

using namespace core::PipeEvent;
using Frame = tests::LaunchedPc::Frame;
using tests::TwoPcs;
constexpr auto kStepLimit = TwoPcs::kStepLimit;

// The first frame from `from` on that passes the check; nothing when none came.
std::optional<std::size_t> firstFrame(const std::vector<Frame>& frames, const std::function<bool(const Frame&)>& check,
                                      std::size_t from = 0) {
    for (std::size_t i = from; i < frames.size(); ++i)
        if (check(frames[i])) return i;
    return std::nullopt;
}

std::function<bool(const Frame&)> deviceState(std::uint8_t slot, std::uint8_t bits) {
    return [slot, bits](const Frame& frame) {
        return frame.code == PIPE_EVT_DEVICE_STATE && frame.parameter == slot && frame.payload.size() == 1 &&
               (frame.payload[0] & bits) == bits;
    };
}
std::function<bool(const Frame&)> deviceStateWithout(std::uint8_t slot, std::uint8_t bits) {
    return [slot, bits](const Frame& frame) {
        return frame.code == PIPE_EVT_DEVICE_STATE && frame.parameter == slot && frame.payload.size() == 1 &&
               (frame.payload[0] & bits) == 0;
    };
}

std::uint16_t configuredPort(const platform::Root& root) {
    const auto general = tests::storedGeneralSettings(root);
    return general ? general->port : 0;
}

class TwoPcsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto made = TwoPcs::create();
        ASSERT_TRUE(made) << made.error().message();
        pcs_ = std::move(*made);
    }
    void TearDown() override {
        if (!pcs_) return;
        EXPECT_EQ(pcs_->client().stop(), 0);
        EXPECT_EQ(pcs_->server().stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\n", pcs_->server().log().c_str(), pcs_->client().log().c_str());
    }
    void bringUp() {
        auto up = pcs_->bringUp();
        ASSERT_TRUE(up) << up.error().message();
    }
    using Step = core::Result<void> (TwoPcs::*)();
    void run(std::initializer_list<Step> steps) {
        for (const auto step : steps) {
            auto done = (pcs_.get()->*step)();
            ASSERT_TRUE(done) << done.error().message();
        }
    }

    tests::LaunchedPc& server() { return pcs_->server(); }
    tests::LaunchedPc& client() { return pcs_->client(); }
    const tests::VethPair::End& serverEnd() const { return pcs_->veth().server(); }
    const tests::VethPair::End& clientEnd() const { return pcs_->veth().client(); }
    core::PeerAddressBlock slotData() const {
        return tests::storedSlotData(pcs_->server().root(), pcs_->serverRadio(), pcs_->slot());
    }
    core::PeerAddressBlock serverRecord() const {
        return tests::storedServerRecord(pcs_->client().root(), pcs_->clientRadio(), 0).peer;
    }
    // The server's established TCP connections on its peer port, one "local peer" pair a line.
    std::string serverConnections() {
        std::istringstream lines(tests::VethPair::runIn(
            serverEnd().ns, {"ss", "-tnH", "state", "established", "sport", "= :" + std::to_string(configuredPort(server().root()))}));
        std::string pairs;
        for (std::string line; std::getline(lines, line);) {
            // Receive and send queues first, then the two addresses.
            std::istringstream fields(line);
            std::string received, sent, local, peer;
            if (fields >> received >> sent >> local >> peer) pairs += local + " " + peer + "\n";
        }
        return pairs;
    }

    // The client's veth gets a new IPv4 address in place of its old one, with no moment without
    // one (the new one comes second and takes the old one's place); the new one as text.
    std::string moveClientIpv4() {
        const auto& end = clientEnd();
        const std::string moved = end.ipv4_text.substr(0, end.ipv4_text.rfind('.')) + ".3";
        EXPECT_EQ(tests::VethPair::runIn(end.ns, {"sh", "-c", "echo 1 > /proc/sys/net/ipv4/conf/" + end.device +
                                                                  "/promote_secondaries"}),
                  "");
        EXPECT_TRUE(tests::VethPair::ip({"-n", end.ns, "addr", "add", moved + "/24", "dev", end.device}));
        EXPECT_TRUE(tests::VethPair::ip({"-n", end.ns, "addr", "del", end.ipv4_text + "/24", "dev", end.device}));
        return moved;
    }
    // The server's slot and the client's record both hold the client's address, confirmed.
    bool exchangedClientIpv4(const std::string& text) {
        const auto address = asio::ip::make_address_v4(text).to_bytes();
        const auto data = slotData();
        const auto known = serverRecord();
        return data.peer_ipv4 == address && data.pending == 0 && known.local_ipv4 == address && known.pending == 0;
    }
    // The remote addresses of the server's peer rule on its port; empty without one.
    std::set<std::string> peerRuleRemotes() {
        const std::string head =
            "Velmar (Dorvex) | in allow TCP ports=" + std::to_string(configuredPort(server().root())) + " remote=";
        std::istringstream lines(pcs_->serverFirewall());
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(head)) continue;
            std::istringstream remotes(line.substr(head.size(), line.find(' ', head.size()) - head.size()));
            std::set<std::string> found;
            for (std::string remote; std::getline(remotes, remote, ',');) found.insert(remote);
            return found;
        }
        return {};
    }

    // Every machine has a hosts file; the programs only edit the one below their root.
    void giveHostsFiles() {
        for (auto* pc : {&server(), &client()}) {
            std::filesystem::create_directories(pc->root().hostsFile().parent_path());
            std::ofstream(pc->root().hostsFile(), std::ios::binary) << "127.0.0.1 localhost\r\n";
        }
    }
    // The remote names of the server's connected drive letters.
    std::set<std::string> serverDrives() const {
        const platform::DriveMounter drives({platform::DriveMounter::tableFile(pcs_->server().root().drivesDir()),
                                             pcs_->server().root().hostsFile(), {}});
        std::set<std::string> remotes;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            if (const auto remote = drives.remoteOf(letter)) remotes.insert(*remote);
        return remotes;
    }
    // The client's share as the server's redirector names it, at the port.
    std::string clientShare(std::uint16_t port) const {
        return "\\\\" + core::FormatPeerHostName(pcs_->clientRadio(), 0) + "@SSL@" + std::to_string(port) + "\\DavWWWRoot";
    }

    std::unique_ptr<TwoPcs> pcs_;
};

TEST_F(TwoPcsE2E, PairedPlacedAndGivenAdaptersThePcsLinkByThemselvesAndAKeyCrossesTheNetwork) {
    ASSERT_NO_FATAL_FAILURE(bringUp());
    const auto slot = pcs_->slot();

    // The server's pipe: the pairing step waits, takes the client into slot j, ends; after the
    // layout the slot is linked by Bluetooth (HID, session) and then by the network (control, data).
    const auto server_frames = server().frames();
    const auto waiting = firstFrame(server_frames, [](const Frame& f) {
        return f.code == PIPE_EVT_PAIRING_STATE && f.parameter == 0 && f.payload == core::Bytes{0};
    });
    ASSERT_TRUE(waiting);
    const auto taken = firstFrame(server_frames, [&](const Frame& f) {
        return f.code == PIPE_EVT_SLOT_CHANGED && f.parameter == slot && f.payload == core::Bytes{1};
    }, *waiting);
    ASSERT_TRUE(taken);
    const auto ended = firstFrame(server_frames, [](const Frame& f) {
        return f.code == PIPE_EVT_PAIRING_STATE && f.parameter == 1 && f.payload == core::Bytes{0};
    }, *taken);
    ASSERT_TRUE(ended);
    const auto bluetooth = firstFrame(server_frames, deviceState(slot, TwoPcs::kHidLinked | TwoPcs::kSessionLinked), *ended);
    ASSERT_TRUE(bluetooth);
    const auto network = firstFrame(server_frames, deviceState(slot, TwoPcs::kControlLinked | TwoPcs::kDataLinked), *ended);
    ASSERT_TRUE(network);
    EXPECT_LE(*bluetooth, *network);

    // The client's pipe: its server listed, then its link to it gains session, control and data.
    const auto client_frames = client().frames();
    const auto& radio = pcs_->serverRadio();
    const auto listed = firstFrame(client_frames, [&](const Frame& f) {
        return f.code == PIPE_EVT_SERVER_LIST && f.payload.size() >= 12 &&
               std::equal(radio.begin(), radio.end(), f.payload.begin()) &&
               std::equal(radio.begin(), radio.end(), f.payload.begin() + 6);
    });
    ASSERT_TRUE(listed);
    for (const std::uint8_t bit : {TwoPcs::kSessionLinked, TwoPcs::kControlLinked, TwoPcs::kDataLinked}) {
        SCOPED_TRACE(int(bit));
        EXPECT_TRUE(firstFrame(client_frames, deviceState(TwoPcs::kServerLink, bit), *listed));
    }

    // The files: each side holds the other's veth address and port, with nothing left to confirm.
    EXPECT_TRUE(tests::eventually([&] {
        const auto data = slotData();
        return data.peer_ipv4 == clientEnd().ipv4 && data.peer_port == configuredPort(client().root()) && data.pending == 0;
    }, kStepLimit)) << "slot data pending " << int(slotData().pending);
    EXPECT_TRUE(tests::eventually([&] {
        const auto known = serverRecord();
        return known.peer_ipv4 == serverEnd().ipv4 && known.peer_port == configuredPort(server().root()) && known.pending == 0;
    }, kStepLimit)) << "server record pending " << int(serverRecord().pending);

    // The client's device certificate was issued by the server's authority.
    const auto server_folders = Velmar::Host::certificateFolders(server().root());
    const auto client_folders = Velmar::Host::certificateFolders(client().root());
    ASSERT_TRUE(server_folders && client_folders);
    const auto device = client_folders->cert / (Velmar::Host::deviceText(pcs_->clientRadio(), 0) + ".pem");
    EXPECT_NO_FATAL_FAILURE(tests::openssl({"verify", "-CAfile", (server_folders->ca / "ca.crt").string(), device.string()}));

    // The server's firewall lets the client's address reach the peer port.
    EXPECT_TRUE(peerRuleRemotes().contains(clientEnd().ipv4_text)) << pcs_->serverFirewall();

    // The input goes to the client's place: its cursor enters at the centre of its screen, and a
    // key typed at the server comes out of the client's keyboard filter, tagged.
    auto switched = pcs_->switchToClient();
    ASSERT_TRUE(switched) << switched.error().message();
    EXPECT_TRUE(tests::eventually([&] { return client().driver("desktop", "cursor") == std::string("960,540\n"); }, kStepLimit))
        << client().driver("desktop", "cursor").value_or("(no answer)");
    auto typed = pcs_->typeKey(0x1E);
    ASSERT_TRUE(typed) << typed.error().message();
    EXPECT_EQ(client().driver(platform::sim::kKeyboardFilterName, "injected"), TwoPcs::injectedKey(0x1E));
    EXPECT_EQ(server().driver(platform::sim::kKeyboardFilterName, "passed"), std::string());
}

TEST_F(TwoPcsE2E, WithIpv4FirstTheChannelsFollowTheClientsNewIpv4AddressAndTheOldOneIsNoLongerAdmitted) {
    ASSERT_NO_FATAL_FAILURE(run({&TwoPcs::start, &TwoPcs::pair, &TwoPcs::place, &TwoPcs::preferNetwork}));
    // The network dialog's option byte of the current server, IPv4 first, before the link is made.
    client().send(core::PipeCommand::PIPE_CMD_NETWORK_OPTION, 0, {core::PeerAddressBlock::kPreferIpv4});
    ASSERT_TRUE(tests::eventually([&] { return serverRecord().option == core::PeerAddressBlock::kPreferIpv4; }, kStepLimit));
    ASSERT_NO_FATAL_FAILURE(run({&TwoPcs::chooseAdapters, &TwoPcs::awaitLinked}));
    const auto old = clientEnd().ipv4_text;
    ASSERT_TRUE(tests::eventually([&] { return serverConnections().find(old + ":") != std::string::npos; }, kStepLimit))
        << serverConnections();

    const auto from = server().frameCount();
    const auto moved = moveClientIpv4();
    EXPECT_TRUE(tests::eventually([&] { return exchangedClientIpv4(moved); }, kStepLimit))
        << "slot data pending " << int(slotData().pending) << ", server record pending " << int(serverRecord().pending);
    // Both channels come back, from the new address.
    EXPECT_TRUE(server().waitForFrame(from, deviceState(pcs_->slot(), TwoPcs::kControlLinked | TwoPcs::kDataLinked), kStepLimit));
    EXPECT_TRUE(tests::eventually([&] {
        const auto connections = serverConnections();
        return connections.find(moved + ":") != std::string::npos && connections.find(old + ":") == std::string::npos;
    }, kStepLimit)) << serverConnections();
    const auto remotes = peerRuleRemotes();
    EXPECT_TRUE(remotes.contains(moved)) << pcs_->serverFirewall();
    EXPECT_FALSE(remotes.contains(old)) << pcs_->serverFirewall();
}

TEST_F(TwoPcsE2E, WithoutIpv4FirstTheLinkStaysOnIpv6LinkLocalAndOnlyTheIpv4PairChanges) {
    ASSERT_NO_FATAL_FAILURE(bringUp());
    std::string before;
    ASSERT_TRUE(tests::eventually([&] { return (before = serverConnections()).find("[fe80::2") != std::string::npos; }, kStepLimit))
        << before;

    const auto from = server().frameCount(), client_from = client().frameCount();
    const auto moved = moveClientIpv4();
    EXPECT_TRUE(tests::eventually([&] { return exchangedClientIpv4(moved); }, kStepLimit))
        << "slot data pending " << int(slotData().pending) << ", server record pending " << int(serverRecord().pending);
    EXPECT_TRUE(tests::eventually([&] {
        const auto remotes = peerRuleRemotes();
        return remotes.contains(moved) && !remotes.contains(clientEnd().ipv4_text);
    }, kStepLimit)) << pcs_->serverFirewall();
    // The same connections as before the change, and no channel went down meanwhile.
    EXPECT_EQ(serverConnections(), before);
    EXPECT_FALSE(firstFrame(server().frames(), deviceStateWithout(pcs_->slot(), TwoPcs::kControlLinked), from));
    EXPECT_FALSE(firstFrame(client().frames(), deviceStateWithout(TwoPcs::kServerLink, TwoPcs::kControlLinked), client_from));
}

// The client's user gives it another port while it is linked: the server unmounts the client's
// share, learns the port over the session and echoes it; the client's control channel, up all
// along, then carries the port to the server, which mounts the share there.
TEST_F(TwoPcsE2E, AClientsNewPortReachesTheServerOverTheLiveControlChannelAndItsShareIsMountedThere) {
    giveHostsFiles();
    ASSERT_NO_FATAL_FAILURE(bringUp());
    const std::uint16_t old_port = configuredPort(client().root());
    ASSERT_TRUE(tests::eventually([&] { return serverDrives() == std::set{clientShare(old_port)}; }, kStepLimit))
        << ::testing::PrintToString(serverDrives());

    const auto general = tests::storedGeneralSettings(client().root());
    ASSERT_TRUE(general);
    core::GeneralSettingsRecord record;
    record.mode = static_cast<std::uint8_t>(core::OperatingMode::MODE_CLIENT);
    record.operation = general->operation;
    record.port = static_cast<std::uint16_t>(old_port == 65535 ? 20119 : old_port + 1);
    record.autostart = general->autostart;
    const auto from = server().frameCount(), client_from = client().frameCount();
    const auto bytes = core::serialize(record);
    ASSERT_TRUE(client().send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, core::Bytes(bytes.begin(), bytes.end())));

    EXPECT_TRUE(tests::eventually([&] { return serverDrives() == std::set{clientShare(record.port)}; }, kStepLimit))
        << ::testing::PrintToString(serverDrives());
    EXPECT_EQ(configuredPort(client().root()), record.port);
    EXPECT_TRUE(tests::eventually([&] { return slotData().peer_port == record.port && serverRecord().pending == 0; }, kStepLimit))
        << "slot data port " << slotData().peer_port << ", server record pending " << int(serverRecord().pending);
    // Neither program started its engine again, and neither side's control channel went down.
    const auto hello = [](const Frame& frame) { return frame.code == PIPE_EVT_HELLO; };
    EXPECT_FALSE(firstFrame(server().frames(), hello, from));
    EXPECT_FALSE(firstFrame(client().frames(), hello, client_from));
    EXPECT_FALSE(firstFrame(server().frames(), deviceStateWithout(pcs_->slot(), TwoPcs::kControlLinked), from));
    EXPECT_FALSE(firstFrame(client().frames(), deviceStateWithout(TwoPcs::kServerLink, TwoPcs::kControlLinked), client_from));
}

TEST_F(TwoPcsE2E, AServerKilledAndStartedAgainGetsItsSessionAndChannelsBack) {
    ASSERT_NO_FATAL_FAILURE(bringUp());
    constexpr std::uint8_t kLinks = TwoPcs::kSessionLinked | TwoPcs::kControlLinked | TwoPcs::kDataLinked;
    const auto before = client().frameCount();
    server().kill();
    const auto down = client().waitForFrame(before, deviceStateWithout(TwoPcs::kServerLink, kLinks), kStepLimit);
    ASSERT_TRUE(down) << client().log();

    const auto from = server().frameCount();
    ASSERT_TRUE(server().start()) << server().log();
    EXPECT_TRUE(server().waitForFrame(from, deviceState(pcs_->slot(), kLinks), kStepLimit)) << server().log();
    EXPECT_TRUE(client().waitForFrame(*down, deviceState(TwoPcs::kServerLink, kLinks), kStepLimit)) << client().log();
}

}  // namespace
}  // namespace two_pcs_e2e_test
