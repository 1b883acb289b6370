// Two real VelmarUniverse programs linked over a veth pair, each told its console user by its
// desktop program's pipe: the client maps its server's share as drive Z: once the server's
// heartbeats say it knows its own user, and asks the server to map its share in turn; the
// drive goes with the server.
#include "core/peer_host_name.hpp"
#include "core/pipe_frame.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/registry.hpp"
#include "platform/sessions.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using namespace std::chrono_literals;

std::string wholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PeerDrivesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::startLinkedOnVeth(server_, client_, seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        // Every machine has a hosts file; the programs only edit the one below their root.
        for (const auto* pc : {&server_, &client_}) {
            std::filesystem::create_directories(pc->root().hostsFile().parent_path());
            std::ofstream(pc->root().hostsFile(), std::ios::binary) << "127.0.0.1 localhost\r\n";
        }
        const auto session = platform::sessions::consoleSession();
        const core::Bytes announced{static_cast<std::uint8_t>(session), static_cast<std::uint8_t>(session >> 8),
                                    static_cast<std::uint8_t>(session >> 16), static_cast<std::uint8_t>(session >> 24)};
        server_.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, announced);
        client_.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, announced);
    }
    void TearDown() override {
        if (!veth_) return;
        EXPECT_EQ(client_.stop(), 0);
        if (server_running_) EXPECT_EQ(server_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\n", server_.log().c_str(), client_.log().c_str());
    }

    std::string serverShare() const {
        return "\\\\" + serverHost() + "@SSL@" + std::to_string(seed_.server_port) + "\\DavWWWRoot";
    }
    std::string serverHost() const { return core::FormatPeerHostName(seed_.server_radio, core::kServerHostIndex); }
    std::optional<std::string> clientLabel() const {
        const platform::Registry registry(client_.root().registryDir());
        const auto key = registry.open(platform::Registry::Hive::currentUser,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2\\##" +
                                           serverHost() + "@SSL@" + std::to_string(seed_.server_port) + "#DavWWWRoot");
        if (!key) return std::nullopt;
        return key->getString("_LabelFromReg");
    }

    std::unique_ptr<tests::VethPair> veth_;
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
    bool server_running_ = true;
};

TEST_F(PeerDrivesE2E, TheClientMountsItsServersShareAsZAndLosesItWithTheServer) {
    const platform::DriveMounter drives(
        {platform::DriveMounter::tableFile(client_.root().drivesDir()), client_.root().hostsFile(), {}});
    ASSERT_TRUE(tests::eventually([&] { return drives.remoteOf('Z').hasValue(); }, 30s)) << wholeFile(client_.root().hostsFile());
    EXPECT_EQ(drives.remoteOf('Z').value(), serverShare());
    EXPECT_EQ(wholeFile(client_.root().hostsFile()),
              "127.0.0.1 localhost\r\n" + veth_->server().ipv4_text + "\t" + serverHost());
    EXPECT_EQ(clientLabel(), "Velmar Drive");
    // The server heard the client's request: its hosts file names the client at its address.
    EXPECT_TRUE(tests::eventually([&] {
        return wholeFile(server_.root().hostsFile()).find(veth_->client().ipv4_text + "\tvelmar") != std::string::npos;
    }));

    // And mounted the client's share in turn.
    const platform::DriveMounter server_drives(
        {platform::DriveMounter::tableFile(server_.root().drivesDir()), server_.root().hostsFile(), {}});
    ASSERT_TRUE(tests::eventually([&] { return server_drives.remoteOf('Z').hasValue(); }, 30s));
    EXPECT_EQ(server_drives.remoteOf('Z').value(), "\\\\" + core::FormatPeerHostName(seed_.client_radio, 0) + "@SSL@" +
                                                       std::to_string(seed_.client_port) + "\\DavWWWRoot");
    // Renaming the client tells the desktop program the letter, which relabels the drive.
    server_.send(core::PipeCommand::PIPE_CMD_RENAME_DEVICE, seed_.slot, {'D', 'e', 's', 'k', 0});
    EXPECT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_DRIVE_MOUNTED, [&](const tests::PipeTestClient::Frame& frame) {
        return frame.parameter == seed_.slot && frame.payload == core::Bytes{'Z'};
    }));

    server_.kill();
    server_running_ = false;
    EXPECT_TRUE(tests::eventually([&] { return drives.isFree('Z'); }, 30s));
    EXPECT_EQ(clientLabel(), std::nullopt);
}

}  // namespace
