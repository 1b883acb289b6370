#pragma once

#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace center_e2e {

// A server PC and its client PC linked over a veth pair (two real VelmarUniverse programs), and
// the real VelmarCenter of one of them on the test's X display in place of that PC's pipe end; the
// other PC's pipe end stays with the test, which plays that PC's desktop program.
class LinkedPcsWithCenterE2E : public ::testing::Test {
protected:
    static constexpr std::uint8_t kLinkedByNetwork = 0x0C;  // device state bits: control channel 4, data channel 8
    static constexpr std::uint8_t kOwnLinkSlot = 6;         // the client's report of its own link to the server

    void SetUp() override {
        REQUIRE_X_SERVER();
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::startLinkedOnVeth(server_, client_, seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        ASSERT_TRUE(client_.waitForDeviceState(kOwnLinkSlot, kLinkedByNetwork));
        ASSERT_TRUE(server_.waitForDeviceState(seed_.slot, kLinkedByNetwork));
    }
    void TearDown() override {
        if (center_) {
            center_->signal(SIGTERM);
            EXPECT_EQ(center_->waitFor(tests::kBuiltProgramLimit), 0);
        }
        if (!veth_) return;
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\ncenter:\n%s\n", server_.log().c_str(), client_.log().c_str(),
                         tests::readText(centerLog()).c_str());
    }

    // The environment of the desktop program's PC for the programs started there.
    std::vector<std::string> centerEnv() const {
        return {"VELMAR_ROOT=" + center_pc_->root().dir().string(), "VELMAR_LOG=info", tests::XServer::shared().env(),
                "NO_AT_BRIDGE=1", "VELMAR_RECEIVER_PORT=0"};
    }
    std::filesystem::path centerLog() const { return center_pc_->root().dir() / "center.log"; }
    // The PC's VelmarCenter, installed there, takes its pipe from the test.
    void startCenterOn(tests::UniversePc& pc) {
        center_pc_ = &pc;
        tests::installBuiltCenter(pc.root());
        pc.dropPipe();
        center_ = std::make_unique<tests::ChildProcess>(tests::builtProgram("VelmarCenter"), std::vector<std::string>{},
                                                        centerEnv(), centerLog());
    }
    // Runs a program on the desktop program's PC to its end: its exit code, its output in output_.
    int runOnCenterPc(const std::filesystem::path& program, const std::vector<std::string>& args) {
        const auto log = center_pc_->root().dir() / "tool.log";
        // A child's output is added to its log: each run starts on an empty one.
        std::filesystem::remove(log);
        tests::ChildProcess tool(program, args, centerEnv(), log);
        const int code = tool.waitFor(tests::kBuiltProgramLimit).value_or(-100);
        output_ = tests::readText(log);
        return code;
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
    tests::UniversePc* center_pc_ = &client_;
    std::unique_ptr<tests::ChildProcess> center_;
    std::string output_;
};

}  // namespace center_e2e
