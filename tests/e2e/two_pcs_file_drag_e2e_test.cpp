// A file drag across two PCs, each with its engine program and its VelmarCenter under an X display
// of its own: another program's files dragged into the server's drop strip go on at the client as
// an X drag that the engine program's press starts, and a program there takes them as paths on the
// client's drive of the server's share.
#include "platform/root.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {
// Names of their own: a unity batch puts other tests' helpers beside these.
namespace two_pcs_drag_e2e {

constexpr std::uint8_t kLinkedByNetwork = 0x0C;
constexpr std::uint8_t kOwnLinkSlot = 6;
const std::string kMouse = "DrqVelmarMouFilter";

// One PC's desktop program on that PC's display.
struct Desktop {
    tests::UniversePc* pc = nullptr;
    tests::XServer* display = nullptr;
    std::unique_ptr<tests::ChildProcess> center;

    // What both programs of the PC take: its display, the injected input that reaches it, and
    // drag waits long enough for a drag that other programs move on a loaded machine.
    std::vector<std::string> pcEnv() const { return {display->env(), "VELMAR_X_INPUT=1", "VELMAR_DRAG_WAIT_MS=60000"}; }
    std::vector<std::string> env() const {
        auto env = pcEnv();
        env.insert(env.end(), {"VELMAR_ROOT=" + pc->root().dir().string(), "VELMAR_LOG=info", "NO_AT_BRIDGE=1",
                               "VELMAR_RECEIVER_PORT=0",
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmar-test-session-bus"});
        return env;
    }
    std::filesystem::path log() const { return pc->root().dir() / "center.log"; }
    void start() {
        tests::installBuiltCenter(pc->root());
        pc->dropPipe();
        center = std::make_unique<tests::ChildProcess>(tests::builtProgram("VelmarCenter"), std::vector<std::string>{},
                                                       env(), log());
    }
    // Runs xdotool on this PC's display to its end.
    int xdotool(const std::vector<std::string>& args, const std::string& name) const {
        const auto out = pc->root().dir() / (name + ".txt");
        std::filesystem::remove(out);
        tests::ChildProcess tool(tests::findOnPath("xdotool"), args, {display->env()}, out);
        return tool.waitFor(tests::kBuiltProgramLimit).value_or(-100);
    }
};

bool logged(const std::filesystem::path& log, const std::string& line) {
    return tests::eventually([&] { return tests::readText(log).find(line) != std::string::npos; },
                             tests::kBuiltProgramLimit);
}

class TwoPcsFileDragE2E : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        if (!tests::XServer::secondPc().running()) GTEST_SKIP() << tests::XServer::secondPc().failure();
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        ASSERT_FALSE(tests::findOnPath("xdotool").empty()) << "xdotool is not installed (scripts/deps.sh installs it)";
        // The client left of the server: the server's left edge leads to it, and the server
        // watches that edge.
        seed_.position = 0;
        seed_.return_at_edge = true;
        server_desktop_ = {&server_, &tests::XServer::shared(), nullptr};
        client_desktop_ = {&client_, &tests::XServer::secondPc(), nullptr};
        for (auto* desktop : {&server_desktop_, &client_desktop_})
            for (auto& entry : desktop->pcEnv()) desktop->pc->addEnvironment(entry);
        auto pair = tests::startLinkedOnVeth(server_, client_, seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        ASSERT_TRUE(client_.waitForDeviceState(kOwnLinkSlot, kLinkedByNetwork));
        ASSERT_TRUE(server_.waitForDeviceState(seed_.slot, kLinkedByNetwork));
        for (auto* pc : {&server_, &client_}) {
            // Every machine has a hosts file; each engine adds its peer's line to the one below its root.
            std::filesystem::create_directories(pc->root().hostsFile().parent_path());
            std::ofstream(pc->root().hostsFile(), std::ios::binary) << "127.0.0.1 localhost\r\n";
            // Each engine's desktop is its screen.
            ASSERT_TRUE(pc->driver("desktop", "layout 1280x800+0+0*"));
        }
        server_desktop_.start();
        client_desktop_.start();
    }
    void TearDown() override {
        for (auto* desktop : {&server_desktop_, &client_desktop_}) {
            if (!desktop->center) continue;
            desktop->center->signal(SIGTERM);
            EXPECT_EQ(desktop->center->waitFor(tests::kBuiltProgramLimit), 0);
        }
        if (!veth_) return;
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\nserver center:\n%s\nclient center:\n%s\n",
                         server_.log().c_str(), client_.log().c_str(), tests::readText(server_desktop_.log()).c_str(),
                         tests::readText(client_desktop_.log()).c_str());
    }

    std::unique_ptr<tests::VethPair> veth_;
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
    Desktop server_desktop_;
    Desktop client_desktop_;
};

TEST_F(TwoPcsFileDragE2E, FilesDraggedIntoTheServersStripAreDroppedOnAProgramOfTheClient) {
    // Files of the server user's folder, which the desktop program shares from its first start.
    const auto profile = server_.root().userProfile();
    ASSERT_TRUE(profile);
    std::filesystem::create_directories(*profile);
    std::ofstream(*profile / "one.txt") << "1";
    std::ofstream(*profile / "two words.txt") << "2";
    ASSERT_TRUE(logged(server_desktop_.log(), "input target: 255"));
    ASSERT_TRUE(logged(client_desktop_.log(), "input target: 255"));
    // The client opens the dropped files on its drive of the server's share: a list that comes
    // before the share is mounted names nothing it may open.
    ASSERT_TRUE(tests::eventually([&] { return client_.log().find("mounted as Z:") != std::string::npos; },
                                  tests::kBuiltProgramLimit));

    const auto source_output = server_.root().dir() / "source.txt";
    const std::string uris =
        "file://" + (*profile / "one.txt").string() + "\r\nfile://" + (*profile / "two%20words.txt").string();
    tests::ChildProcess source(tests::builtProgram("velmar_ui_x_drag_peer"), {"source", "200", "200", uris},
                               {server_desktop_.display->env()}, source_output);
    const auto target_output = client_.root().dir() / "target.txt";
    tests::ChildProcess target(tests::builtProgram("velmar_ui_x_drag_peer"), {"target", "700", "300"},
                               {client_desktop_.display->env()}, target_output);
    ASSERT_TRUE(logged(source_output, "mapped"));
    ASSERT_TRUE(logged(target_output, "mapped"));

    // The user's drag on the server's display: a press on the program's window, past the drag
    // threshold, on towards the left edge.
    ASSERT_EQ(server_desktop_.xdotool({"mousemove", "250", "230", "mousedown", "1", "mousemove", "270", "240",
                                       "mousemove", "290", "250", "mousemove", "40", "400"},
                                      "user1"),
              0);
    // The engine program sees the primary button held at its left edge.
    ASSERT_TRUE(server_.driver("desktop", "cursor 40 400"));
    ASSERT_TRUE(server_.driver(kMouse, "feed 0 0 1"));
    ASSERT_TRUE(server_.driver(kMouse, "feed -45 0"));
    // The engine program confined its cursor to the strip's edge while the strip waits.
    ASSERT_TRUE(tests::eventually(
        [&] {
            const auto clip = server_.driver("desktop", "clip").value_or("");
            return clip.rfind("0,", 0) == 0 && clip.find(",1280,") == std::string::npos;
        },
        tests::kBuiltProgramLimit))
        << "clip " << server_.driver("desktop", "clip").value_or("?") << " cursor "
        << server_.driver("desktop", "cursor").value_or("?");
    // Into the strip on the display, once the desktop program has shown it there: the engine
    // program clips its cursor before the strip is up, and a drag that reached the edge earlier
    // enters the strip only with its next move.
    ASSERT_TRUE(tests::eventually(
        [&] {
            return server_desktop_.xdotool({"mousemove", "0", "401", "mousemove", "0", "400"}, "user2") == 0 &&
                   tests::readText(source_output).find("get VelmarDropFiles") != std::string::npos;
        },
        tests::kBuiltProgramLimit))
        << tests::readText(source_output);
    // The strip took the files; the user's mouse goes on over the edge with the button held.
    ASSERT_TRUE(tests::eventually(
        [&] {
            return server_.driver(kMouse, "feed -5 0").has_value() &&
                   tests::readText(server_desktop_.log()).find("input target: 0") != std::string::npos;
        },
        tests::kBuiltProgramLimit))
        << "server clip " << server_.driver("desktop", "clip").value_or("?");

    // On the client's display the drag goes on from the engine program's press; the user drops
    // it on the program there.
    ASSERT_TRUE(tests::eventually(
        [&] {
            return client_desktop_.xdotool({"mousemove", "740", "330", "mousemove", "750", "340"}, "user3") == 0 &&
                   tests::readText(target_output).find("motion") != std::string::npos;
        },
        tests::kBuiltProgramLimit))
        << "target: " << tests::readText(target_output) << "source: " << tests::readText(source_output)
        << "server clip: " << server_.driver("desktop", "clip").value_or("?");
    ASSERT_EQ(client_desktop_.xdotool({"mouseup", "1"}, "user4"), 0);
    EXPECT_TRUE(target.waitFor(tests::kBuiltProgramLimit).has_value());
    // The server's share is the client's drive Z:, its Windows paths below the drive's root.
    const auto on_drive = "file://" + (client_.root().drivesDir() / "Z" / "root" / "C").string() + profile->string();
    const auto dropped = tests::readText(target_output);
    EXPECT_NE(dropped.find("drop " + on_drive + "/one.txt "), std::string::npos) << dropped;
    EXPECT_NE(dropped.find(" " + on_drive + "/two%20words.txt "), std::string::npos) << dropped;
    EXPECT_TRUE(tests::eventually([&] { return client_.log().find("drop effect 1") != std::string::npos; },
                                  tests::kBuiltProgramLimit));
    EXPECT_EQ(server_desktop_.xdotool({"mouseup", "1"}, "user5"), 0);
}

}  // namespace two_pcs_drag_e2e
}  // namespace
