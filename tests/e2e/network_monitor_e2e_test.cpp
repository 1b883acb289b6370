// A server PC's engine program in a network namespace of its own, its client's slot seeded as the
// address exchange leaves it on one end of a veth pair, probed from the other end: which
// addresses its HTTPS server lets reach TLS, the firewall rules it keeps, and how adapter choice,
// address moves and settings change that. Then a client PC's program beside it: its own HTTPS
// server for its server alone, and its link.
#include "core/peer_config_file.hpp"
#include "core/pipe_frame.hpp"
#include "core/settings_records.hpp"
#include "platform/process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"
#include "universe/host/config_files.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <functional>
#include <iterator>

namespace {

using Block = core::PeerAddressBlock;

std::string runOutput(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> full;
    if (!env.empty()) {
        full = {"env"};
        full.insert(full.end(), env.begin(), env.end());
    }
    full.insert(full.end(), argv.begin(), argv.end());
    const auto outcome = platform::runProcess(full, {.timeout = std::chrono::seconds(20)});
    return outcome ? outcome->output + outcome->errors : "not run: " + outcome.error().message();
}

class NetworkMonitorE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::seedPeersOnVeth(server_.root(), client_root_, seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        // A second address of the client PC's end, which no slot announced.
        second_ = veth_->client().ipv4_text.substr(0, veth_->client().ipv4_text.rfind('.')) + ".3";
        ASSERT_TRUE(tests::VethPair::ip({"-n", veth_->client().ns, "addr", "add", second_ + "/24", "dev",
                                         veth_->client().device}));
        server_.setNetworkNamespace(veth_->server().ns);
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(tests::eventually([&] { return listening().find(std::to_string(port_)) != std::string::npos; }))
            << server_.log();
    }
    void TearDown() override {
        if (!veth_) return;
        if (server_running_) { EXPECT_EQ(server_.stop(), 0); }
        if (HasFailure()) std::fprintf(stderr, "server:\n%s\n", server_.log().c_str());
    }

    // TLS from the client's end of the pair, from its own address or the second one.
    bool tlsCompletesFrom(const std::string& source) {
        const auto output = runOutput({tests::VethPair::ipProgram(), "netns", "exec", veth_->client().ns, "openssl",
                                 "s_client", "-brief", "-bind", source + ":0", "-connect",
                                 veth_->server().ipv4_text + ":" + std::to_string(port_)});
        return output.find("CONNECTION ESTABLISHED") != std::string::npos;
    }
    std::string listening() const {
        return runOutput({tests::VethPair::ipProgram(), "netns", "exec", veth_->server().ns, "ss", "-ltnH"});
    }
    std::string firewallList() const {
        return runOutput({tests::builtProgram("velmar-sim").string(), "firewall", "list"},
                   {"VELMAR_ROOT=" + server_.root().dir().string()});
    }
    std::filesystem::path dir() const { return server_.root().dir() / "ProgramData" / "Dorvex" / "Velmar"; }
    Block slotData() const {
        std::filesystem::path path;
        const Velmar::Host::ConfigFiles files(server_.root(), [this] { return seed_.server_radio; },
                                              [](std::uint16_t) { return true; });
        files.GetPeerConfigPath(path, seed_.server_radio);
        std::ifstream in(path, std::ios::binary);
        const core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto offset = core::PeerConfigFile::slotDataOffset(seed_.slot);
        if (bytes.size() < offset + Block::kSize) return {};
        return *core::parsePeerAddressBlock(core::ByteView(bytes).subspan(offset));
    }
    void chooseAdapter(std::uint64_t luid) {
        core::Bytes payload(8);
        core::storeLe64(payload.data(), luid);
        server_.send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, seed_.slot, payload);
    }
    void generalSettings(std::uint8_t operation, std::uint16_t port) {
        const auto bytes = core::serialize(core::GeneralSettingsRecord{1, operation, port, 0, 0});
        server_.send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, core::Bytes(bytes.begin(), bytes.end()));
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the program run in its namespace
    tests::PeerSeed seed_;
    tests::TempDir client_dir_;
    platform::Root client_root_{client_dir_.path()};
    tests::UniversePc server_{"server"};
    std::string second_;
    std::uint16_t& port_ = seed_.server_port;
    bool server_running_ = true;
};

TEST_F(NetworkMonitorE2E, AdmitsOnlyTheSlotsAddressAndKeepsItsRulesUntilExit) {
    EXPECT_TRUE(tlsCompletesFrom(veth_->client().ipv4_text));
    EXPECT_FALSE(tlsCompletesFrom(second_));
    const auto rules = firewallList();
    EXPECT_NE(rules.find("Velmar (Dorvex) | in allow TCP ports=" + std::to_string(port_) + " remote=" +
                         veth_->client().ipv4_text + " "),
              std::string::npos)
        << rules;
    EXPECT_NE(rules.find("Velmar Center (Dorvex; TCP) | in allow TCP ports=any remote=any"), std::string::npos) << rules;
    EXPECT_NE(rules.find("Velmar Center (Dorvex; UDP) | in allow UDP ports=any remote=any"), std::string::npos) << rules;

    server_running_ = false;
    ASSERT_EQ(server_.stop(), 0);
    EXPECT_EQ(firewallList(), "");
}

TEST_F(NetworkMonitorE2E, AdapterChoiceDropsAndRestoresTheSlotsAddresses) {
    // The slot's address completes the handshake before the choice: what follows refuses it.
    EXPECT_TRUE(tlsCompletesFrom(veth_->client().ipv4_text));
    chooseAdapter(0);
    ASSERT_TRUE(tests::eventually([&] { return slotData().adapter_luid == 0; }));
    EXPECT_FALSE(tlsCompletesFrom(veth_->client().ipv4_text));
    EXPECT_EQ(firewallList().find("Velmar (Dorvex) |"), std::string::npos);

    chooseAdapter(veth_->server().luid);
    ASSERT_TRUE(tests::eventually([&] { return slotData().adapter_luid == veth_->server().luid; }));
    const Block record = slotData();
    EXPECT_EQ(record.local_ipv4, veth_->server().ipv4);
    EXPECT_EQ(record.pending & (Block::kIpv4Changed | Block::kIpv6Changed), Block::kIpv4Changed | Block::kIpv6Changed);
    // Nothing is admitted before the client echoes the addresses.
    EXPECT_FALSE(tlsCompletesFrom(veth_->client().ipv4_text));
}

TEST_F(NetworkMonitorE2E, AMovedAddressIsStoredUnacknowledgedAndDropsTheClientsPair) {
    const std::string moved = veth_->server().ipv4_text.substr(0, veth_->server().ipv4_text.rfind('.')) + ".5";
    // Deleting the old address first: the kernel drops an address of the same subnet added after it.
    ASSERT_TRUE(tests::VethPair::ip({"-n", veth_->server().ns, "addr", "del", veth_->server().ipv4_text + "/24", "dev",
                                     veth_->server().device}));
    ASSERT_TRUE(tests::VethPair::ip({"-n", veth_->server().ns, "addr", "add", moved + "/24", "dev",
                                     veth_->server().device}));
    EXPECT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_NETWORK_CHANGED,
                                     [](const tests::PipeTestClient::Frame&) { return true; }));
    ASSERT_TRUE(tests::eventually([&] {
        const Block record = slotData();
        return asio::ip::address_v4(record.local_ipv4).to_string() == moved && (record.pending & Block::kIpv4Changed);
    })) << asio::ip::address_v4(slotData().local_ipv4).to_string();
    EXPECT_TRUE(tests::eventually([&] { return firewallList().find("Velmar (Dorvex) |") == std::string::npos; }));
}

TEST_F(NetworkMonitorE2E, GeneralSettingsMoveTheListenerAndSwitchItOffAndOn) {
    const std::uint16_t port = tests::freeLoopbackPort();
    const std::uint16_t old_port = port_;
    generalSettings(1, port);
    port_ = port;
    ASSERT_TRUE(tests::eventually([&] {
        const auto sockets = listening();
        return sockets.find(":" + std::to_string(port)) != std::string::npos &&
               sockets.find(":" + std::to_string(old_port)) == std::string::npos;
    })) << listening();
    std::ifstream cfg(dir() / "Velmar.Cfg", std::ios::binary);
    const core::Bytes bytes((std::istreambuf_iterator<char>(cfg)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(core::loadLe16(bytes.data() + 10), port);
    EXPECT_TRUE(tests::eventually([&] { return (slotData().pending & Block::kPortChanged) != 0; }));

    generalSettings(0, port);
    EXPECT_TRUE(tests::eventually([&] { return listening().find(":" + std::to_string(port)) == std::string::npos; }));
    EXPECT_TRUE(tests::eventually([&] { return firewallList().find("Velmar (Dorvex) |") == std::string::npos; }));
    generalSettings(1, port);
    EXPECT_TRUE(tests::eventually([&] { return listening().find(":" + std::to_string(port)) != std::string::npos; }));
}

// The client PC's side: both programs in the namespaces of the pair, the client's server record
// seeded as the exchange leaves it, with changes a test makes before the start.
class ClientNetworkMonitorE2E : public ::testing::Test {
protected:
    static constexpr std::uint8_t kServerLinkSlot = 6;  // the client's report of its own link
    static constexpr std::uint8_t kBothChannels = 0x0C;

    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::seedPeersOnVeth(server_.root(), client_.root(), seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
    }
    void TearDown() override {
        if (!veth_) return;
        if (client_running_) { EXPECT_EQ(client_.stop(), 0); }
        if (server_running_) { EXPECT_EQ(server_.stop(), 0); }
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\n", server_.log().c_str(), client_.log().c_str());
    }

    // Changes the client's record of its server in its per-radio file.
    void editServerRecord(const std::function<void(core::KnownServerRecord&)>& change) {
        const Velmar::Host::ConfigFiles files(client_.root(), [this] { return seed_.client_radio; },
                                              [](std::uint16_t) { return true; });
        Velmar::Host::ClientConfig config;
        ASSERT_EQ(files.ReadClientConfig(config), 0);
        auto record = config.known_server_records[0];
        change(record);
        ASSERT_EQ(Velmar::Host::WriteKnownServerRecord(config.peer_file, 0, record), 0);
    }
    // Read as bytes: the running program holds the file open.
    core::KnownServerRecord serverRecord() const {
        std::filesystem::path path;
        const Velmar::Host::ConfigFiles files(client_.root(), [this] { return seed_.client_radio; },
                                              [](std::uint16_t) { return true; });
        files.GetPeerConfigPath(path, seed_.client_radio);
        std::ifstream in(path, std::ios::binary);
        const core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto offset = core::PeerConfigFile::knownServerRecordOffset(0);
        if (bytes.size() < offset + core::KnownServerRecord::kSize) return {};
        return *core::parseKnownServerRecord(core::ByteView(bytes).subspan(offset));
    }
    // With `server_first` the client starts once the server listens: a client that finds no
    // listener on its first family reaches the server on the other one, which a test of the
    // families' order must rule out.
    void startBoth(bool server_first = false) {
        server_.setNetworkNamespace(veth_->server().ns);
        client_.setNetworkNamespace(veth_->client().ns);
        ASSERT_TRUE(server_running_ = server_.start()) << server_.log();
        if (server_first) {
            ASSERT_TRUE(tests::eventually([&] { return listensIn(veth_->server().ns, seed_.server_port) == true; })) << server_.log();
        }
        ASSERT_TRUE(client_running_ = client_.start()) << client_.log();
    }
    // TLS from the server's end of the pair to the client's HTTPS port, from that source address.
    bool tlsToClientFrom(const std::string& source) {
        const auto output = runOutput({tests::VethPair::ipProgram(), "netns", "exec", veth_->server().ns, "openssl",
                                       "s_client", "-brief", "-bind", source + ":0", "-connect",
                                       veth_->client().ipv4_text + ":" + std::to_string(seed_.client_port)});
        return output.find("CONNECTION ESTABLISHED") != std::string::npos;
    }
    // Whether a socket of the namespace listens on the port; nothing when ss could not tell.
    static std::optional<bool> listensIn(const std::string& ns, std::uint16_t port) {
        const auto outcome = platform::runProcess({tests::VethPair::ipProgram(), "netns", "exec", ns, "ss", "-ltnH"},
                                                  {.timeout = std::chrono::seconds(20)});
        if (!outcome || outcome->exit_code != 0) return std::nullopt;
        return outcome->output.find(":" + std::to_string(port) + " ") != std::string::npos;
    }
    bool clientListens() const { return listensIn(veth_->client().ns, seed_.client_port) == true; }
    std::string clientFirewall() const {
        return runOutput({tests::builtProgram("velmar-sim").string(), "firewall", "list"},
                         {"VELMAR_ROOT=" + client_.root().dir().string()});
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
    bool server_running_ = false;
    bool client_running_ = false;
};

TEST_F(ClientNetworkMonitorE2E, ServesOnlyItsServerLinksToItAndKeepsItsPeerRuleUntilExit) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kBothChannels));
    ASSERT_TRUE(tests::eventually([&] { return clientListens(); }));
    const std::string other = veth_->server().ipv4_text.substr(0, veth_->server().ipv4_text.rfind('.')) + ".4";
    ASSERT_TRUE(tests::VethPair::ip({"-n", veth_->server().ns, "addr", "add", other + "/24", "dev",
                                     veth_->server().device}));
    EXPECT_TRUE(tlsToClientFrom(veth_->server().ipv4_text));
    EXPECT_FALSE(tlsToClientFrom(other));
    const auto rules = clientFirewall();
    EXPECT_NE(rules.find("Velmar (Dorvex) | in allow TCP ports=" + std::to_string(seed_.client_port) + " remote=" +
                         veth_->server().ipv4_text + " "),
              std::string::npos)
        << rules;
    EXPECT_EQ(rules.find("Velmar Center"), std::string::npos) << rules;  // a server PC's rules only

    client_running_ = false;
    ASSERT_EQ(client_.stop(), 0);
    EXPECT_EQ(clientFirewall(), "");
}

TEST_F(ClientNetworkMonitorE2E, UnacknowledgedPortChangeServesNothingButTheLinkComesUp) {
    ASSERT_NO_FATAL_FAILURE(editServerRecord([](core::KnownServerRecord& record) {
        record.peer.pending |= Block::kPortChanged;
    }));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kBothChannels));
    // The client starts its HTTPS server, when it serves, before its link: once the link is up
    // one look tells. The same look finds the server's listener.
    EXPECT_EQ(listensIn(veth_->server().ns, seed_.server_port), std::optional<bool>(true));
    EXPECT_EQ(listensIn(veth_->client().ns, seed_.client_port), std::optional<bool>(false));
    EXPECT_EQ(clientFirewall().find("Velmar (Dorvex) |"), std::string::npos);
}

TEST_F(ClientNetworkMonitorE2E, NoAdapterForTheServerStopsLinkAndServer) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kBothChannels));
    ASSERT_TRUE(tests::eventually([&] { return clientListens(); }));
    ASSERT_EQ(serverRecord().peer.adapter_luid, veth_->client().luid);
    client_.send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, 0, core::Bytes(8, 0));
    EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kBothChannels, true));
    EXPECT_TRUE(tests::eventually([&] { return !clientListens(); }));
    EXPECT_EQ(clientFirewall().find("Velmar (Dorvex) |"), std::string::npos);
    ASSERT_TRUE(tests::eventually([&] { return serverRecord().peer.adapter_luid == 0; }));
    const auto record = serverRecord().peer;
    EXPECT_EQ(record.local_ipv4, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(record.pending & (Block::kIpv4Changed | Block::kIpv6Changed), Block::kIpv4Changed | Block::kIpv6Changed);
}

// The link-local address of a pair's end once it is usable (duplicate detection done).
std::optional<std::array<std::uint8_t, 16>> linkLocalOf(const tests::VethPair::End& end) {
    std::optional<std::array<std::uint8_t, 16>> found;
    tests::eventually([&] {
        const auto shown = tests::VethPair::ip({"-n", end.ns, "-6", "-o", "addr", "show", "dev", end.device, "scope", "link"});
        if (!shown || shown->find("tentative") != std::string::npos) return false;
        const auto start = shown->find("inet6 ");
        if (start == std::string::npos) return false;
        const auto text = shown->substr(start + 6, shown->find('/', start) - start - 6);
        std::error_code error;
        const auto address = asio::ip::make_address_v6(text, error);
        if (!error) found = address.to_bytes();
        return !error;
    });
    return found;
}

// With both families known the option byte picks the family the link tries first: IPv6 (the
// server's link-local address with the veth's scope) unless bit 4 asks for IPv4.
TEST_F(ClientNetworkMonitorE2E, OptionBitFourChoosesTheFamilyTheLinkTriesFirst) {
    const auto server_v6 = linkLocalOf(veth_->server());
    const auto client_v6 = linkLocalOf(veth_->client());
    ASSERT_TRUE(server_v6 && client_v6);
    // Both sides as the exchange leaves them with both families.
    {
        const Velmar::Host::ConfigFiles files(server_.root(), [this] { return seed_.server_radio; },
                                              [](std::uint16_t) { return true; });
        Velmar::Host::ServerConfig config;
        ASSERT_EQ(files.ReadServerConfig(config), 0);
        auto slot = config.slot_data[seed_.slot];
        slot.local_ipv6 = *server_v6;
        slot.peer_ipv6 = *client_v6;
        ASSERT_EQ(Velmar::Host::WriteDeviceSlotData(config.peer_file, seed_.slot, slot), 0);
    }
    const std::string server_port = ":" + std::to_string(seed_.server_port) + " ";
    for (const std::uint8_t option : {std::uint8_t{0x00}, std::uint8_t{0x10}}) {
        SCOPED_TRACE(static_cast<int>(option));
        ASSERT_NO_FATAL_FAILURE(editServerRecord([&](core::KnownServerRecord& record) {
            record.peer.local_ipv6 = *client_v6;
            record.peer.peer_ipv6 = *server_v6;
            record.peer.option = option;
        }));
        ASSERT_NO_FATAL_FAILURE(startBoth(true));
        EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kBothChannels));
        // The server's sockets of the two channels, by the client's address they came from.
        const std::string expected_peer = option == 0 ? "[" + asio::ip::address_v6(*client_v6).to_string() + "]:"
                                                      : veth_->client().ipv4_text + ":";
        std::string sockets;
        EXPECT_TRUE(tests::eventually([&] {
            sockets = runOutput({tests::VethPair::ipProgram(), "netns", "exec", veth_->server().ns, "ss", "-tnH", "state",
                                 "established"});
            std::size_t channels = 0;
            std::istringstream lines(sockets);
            for (std::string line; std::getline(lines, line);)
                if (line.find(server_port) != std::string::npos && line.find(expected_peer) != std::string::npos)
                    ++channels;
            return channels >= 2;
        })) << sockets;
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        client_running_ = server_running_ = false;
    }
}

}  // namespace
