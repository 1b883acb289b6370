// The server engine's network monitor as the desktop program and the adapters drive it.
#include "core/pipe_frame.hpp"
#include "core/settings_records.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/transport/network/firewall_rules.hpp"

#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>


namespace {

using Velmar::Http::Server;
using Block = core::PeerAddressBlock;
using platform::IfType;

constexpr std::uint64_t kEth = (std::uint64_t{6} << 48) | (std::uint64_t{4} << 24);

core::Bytes settings(std::uint8_t operation, std::uint16_t port) {
    const auto bytes = core::serialize(core::GeneralSettingsRecord{1, operation, port, 0, 0});
    return {bytes.begin(), bytes.end()};
}

class ServerEngineNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.net.setAdapters({{kEth, 4, IfType::ethernet, "veth0", "veth veth0", true,
                                  {asio::ip::make_address("10.0.0.1"), asio::ip::make_address("fe80::1")}}});
        server_.start();
        desktop_ = server_.desktopProgram();
        ASSERT_TRUE(desktop_);
    }

    Block slotData(int slot) const {
        const auto bytes = tests::readWholeFile(server_.peerFile());
        return *core::parsePeerAddressBlock(core::ByteView(bytes).subspan(core::PeerConfigFile::slotDataOffset(
            static_cast<core::DeviceSlot>(slot))));
    }
    bool hasRule(const std::string& name) const {
        const auto rules = server_.firewall.list();
        return rules && std::any_of(rules->begin(), rules->end(), [&](const auto& rule) { return rule.name == name; });
    }
    Server& https() { return *server_.engine->channels().server(); }

    tests::RunningServerEngine server_;
    std::optional<tests::PipeTestClient> desktop_;
};

TEST(ServerEngineCertificatesTest, ANewInstallationMakesItsAuthorityAndCertificateAndListens) {
    tests::RunningServerEngine server;
    std::filesystem::remove_all(server.prepared.cert());
    ASSERT_NO_FATAL_FAILURE(server.start());
    const auto folders = Velmar::Host::certificateFolders(server.root);
    ASSERT_TRUE(folders);
    EXPECT_TRUE(std::filesystem::is_regular_file(folders->ca / "ca.crt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(
        folders->cert / (Velmar::Host::deviceText(tests::kServerRadio, Velmar::Host::kOwnCertificateIndex) + ".pem")));
}

TEST_F(ServerEngineNetworkTest, GeneralSettingsMoveTheListenerAndSwitchItOffAndOn) {
    const std::uint16_t port = tests::freePort();
    desktop_->send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, settings(1, port));
    ASSERT_TRUE(tests::eventually([&] { return https().boundPort() == port; }));
    ASSERT_TRUE(tests::eventually([&] {
        const auto cfg = tests::readWholeFile(server_.dir() / "Velmar.Cfg");
        return cfg.size() > 11 && core::loadLe16(cfg.data() + 10) == port;
    }));

    desktop_->send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, settings(0, port));
    EXPECT_TRUE(server_.waitForServerState(Server::State::idle));
    EXPECT_FALSE(hasRule(Velmar::Http::kPeerRuleName));
    desktop_->send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, settings(1, port));
    EXPECT_TRUE(server_.waitForServerState(Server::State::listening));
    EXPECT_EQ(https().boundPort(), port);
    EXPECT_TRUE(hasRule(Velmar::Http::kMirroringRuleTcpName));
    EXPECT_TRUE(hasRule(Velmar::Http::kMirroringRuleUdpName));
}

TEST_F(ServerEngineNetworkTest, PortChangeStopsAServerWhoseListenRetryIsPending) {
    // The network strand stops the server; the server's listen retry runs on a strand of the same
    // strand, so the stop must not wait for it.
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t busy = taken.local_endpoint().port();
    desktop_->send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, settings(1, busy));
    ASSERT_TRUE(server_.waitForServerState(Server::State::starting));
    const std::uint16_t port = tests::freePort();
    desktop_->send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, settings(1, port));
    ASSERT_TRUE(tests::eventually([&] { return https().boundPort() == port; }));
}

TEST_F(ServerEngineNetworkTest, AdapterChoiceAndAdapterChangesReachTheSlotRecord) {
    core::Bytes luid(8);
    core::storeLe64(luid.data(), kEth);
    desktop_->send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, 1, luid);
    ASSERT_TRUE(tests::eventually([&] { return slotData(1).adapter_luid == kEth; }));
    Block stored = slotData(1);
    EXPECT_EQ(stored.local_ipv4, (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_EQ(stored.local_ipv6, asio::ip::make_address_v6("fe80::1").to_bytes());
    EXPECT_EQ(stored.pending, Block::kIpv4Changed | Block::kIpv6Changed);  // until the client echoes them

    server_.net.setAdapters({{kEth, 4, IfType::ethernet, "veth0", "veth veth0", true,
                              {asio::ip::make_address("10.0.0.9"), asio::ip::make_address("fe80::1")}}});
    server_.net.emitChange({kEth, platform::NetChange::Kind::parameter, AF_INET});
    ASSERT_TRUE(tests::nextEvent(*desktop_, core::PipeEvent::PIPE_EVT_NETWORK_CHANGED));
    EXPECT_TRUE(tests::eventually([&] { return slotData(1).local_ipv4 == std::array<std::uint8_t, 4>{10, 0, 0, 9}; }));

    desktop_->send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, 1, core::Bytes(8, 0));
    EXPECT_TRUE(tests::eventually([&] { return slotData(1).adapter_luid == 0; }));
    EXPECT_EQ(slotData(1).local_ipv4, (std::array<std::uint8_t, 4>{}));
}

}  // namespace
