// Two real VelmarUniverse programs on their own roots, one a server PC and one its client PC,
// each in a network namespace of its own at one end of a veth pair, linked as the automatic
// address exchange leaves them. Input typed on the server's simulated keyboard and mouse comes
// out of the client's simulated drivers.
#include "core/filter_driver_codes.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "core/pipe_frame.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using core::KEYBOARD_INPUT_DATA;
using tests::PipeTestClient;

constexpr std::uint8_t kControlAndData = 0x0C;  // device state bits: control channel 4, data channel 8
constexpr std::uint8_t kServerLinkSlot = 6;     // the client's report of its own link to the server
constexpr std::uint8_t kUnassigned = 255;
const std::string kKeyboard = "DrqVelmarKbFilter";
const std::string kMouse = "DrqVelmarMouFilter";

std::string injectedKey(std::uint16_t make_code, std::uint16_t flags) {
    return platform::sim::describe(KEYBOARD_INPUT_DATA{0, make_code, flags, 0, core::INJECTED_KEY_TAG}) + "\n";
}

// A server PC and its client PC as the address exchange leaves them: the server admits the client
// from the slot's stored address pair on its veth, the client knows the server from its server
// record.
class TwoEnginesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::seedPeersOnVeth(server_.root(), client_.root(), seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        server_.setNetworkNamespace(veth_->server().ns);
        client_.setNetworkNamespace(veth_->client().ns);
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(client_.start());
    }
    void TearDown() override {
        if (!veth_) return;
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\n", server_.log().c_str(), client_.log().c_str());
    }

    // Both ends report both channels of the link.
    void expectLinked() {
        EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kControlAndData));
        EXPECT_TRUE(server_.waitForDeviceState(seed_.slot, kControlAndData));
    }

    // The server hands the input to the client's place, and the client takes it.
    void switchToClient() {
        server_.send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, seed_.position);
        ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED,
                                         [](const PipeTestClient::Frame& frame) { return frame.parameter != kUnassigned; }));
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
};

TEST_F(TwoEnginesE2E, TheDesktopProgramsDragReportReachesTheClientsInput) {
    expectLinked();
    // A drag the client's desktop program still reports active while none came from the server:
    // the client's input ends it on the desktop program's side.
    core::Bytes report(36);
    report[3] = 0x01;
    client_.send(core::PipeCommand::PIPE_CMD_DRAG_POSITION, 0, report);
    EXPECT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END,
                                     [](const PipeTestClient::Frame&) { return true; }));
}

// The client PC left of the server (position 0), handing input back at its edge facing the server.
class TwoEnginesAtTheEdgesE2E : public TwoEnginesE2E {
protected:
    TwoEnginesAtTheEdgesE2E() {
        seed_.position = 0;
        seed_.return_at_edge = true;
    }
};

// Both simulated desktops are one 1920x1080 monitor: every edge strip starts at 0 and is 1080
// pixels long.
constexpr int kWidth = 1920, kHeight = 1080;

int edgeCoordinate(int y) { return y * 0x7FFF / (kHeight - 1); }
int pointOnEdge(int coordinate) { return (kHeight - 1) * coordinate / 0x7FFF; }

std::string cursorText(int x, int y) { return std::to_string(x) + "," + std::to_string(y) + "\n"; }

bool cursorAt(const tests::UniversePc& pc, int x, int y) {
    return tests::eventually([&] { return pc.driver("desktop", "cursor") == cursorText(x, y); });
}

TEST_F(TwoEnginesE2E, KeysAndMouseTypedOnTheServerComeOutOfTheClientTagged) {
    expectLinked();
    switchToClient();

    ASSERT_TRUE(server_.driver(kKeyboard, "feed 1e"));
    ASSERT_TRUE(server_.driver(kKeyboard, "feed 1e up"));
    EXPECT_TRUE(client_.waitForDriverText(kKeyboard, "injected",
                                          injectedKey(0x1E, KEYBOARD_INPUT_DATA::KEY_MAKE) +
                                              injectedKey(0x1E, KEYBOARD_INPUT_DATA::KEY_BREAK)));

    ASSERT_TRUE(server_.driver(kMouse, "feed 5 -7 1"));
    core::MOUSE_INPUT_DATA press;
    press.last_x = 5;
    press.last_y = -7;
    press.button_flags = core::MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN;
    press.extra_information = core::INJECTED_INPUT_TAG;
    EXPECT_TRUE(client_.waitForDriverText(kMouse, "injected", platform::sim::describe(press) + "\n"));
    // None of it reached the server's own desktop.
    EXPECT_EQ(server_.driver(kKeyboard, "passed").value_or("failed"), "");
}

TEST_F(TwoEnginesE2E, AServerThatDiesLeavesNoKeyHeldAndBothChannelsComeBack) {
    expectLinked();
    switchToClient();
    ASSERT_TRUE(server_.driver(kKeyboard, "feed 2a"));  // Left Shift, held
    ASSERT_TRUE(client_.waitForDriverText(kKeyboard, "injected", injectedKey(0x2A, KEYBOARD_INPUT_DATA::KEY_MAKE)));

    server_.kill();
    EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kControlAndData, true));
    EXPECT_TRUE(client_.waitForDriverText(kKeyboard, "injected", injectedKey(0x2A, KEYBOARD_INPUT_DATA::KEY_BREAK)));

    ASSERT_TRUE(server_.start());
    expectLinked();
}

TEST_F(TwoEnginesAtTheEdgesE2E, InputCrossesAtTheServersLeftEdgeAndComesBackAtTheClientsRightEdge) {
    expectLinked();
    constexpr int kServerY = 700;
    const auto is = [](std::uint8_t parameter) {
        return [parameter](const PipeTestClient::Frame& frame) { return frame.parameter == parameter; };
    };

    // The server's mouse pushes its cursor onto its left edge.
    ASSERT_TRUE(server_.driver("desktop", "cursor 2 " + std::to_string(kServerY)));
    ASSERT_TRUE(server_.driver(kMouse, "feed -5 0"));
    ASSERT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(seed_.position)));
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(seed_.position)));
    // The client's cursor enters one pixel inside its right edge, at the same place along it.
    const int client_y = pointOnEdge(edgeCoordinate(kServerY));
    ASSERT_TRUE(cursorAt(client_, kWidth - 2, client_y)) << client_.driver("desktop", "cursor").value_or("");

    // The server's mouse moves the client's cursor onto the client's right edge. Had input come
    // straight back, this move would be the server's own and leave its cursor further in.
    ASSERT_TRUE(server_.driver(kMouse, "feed 5 0"));
    core::MOUSE_INPUT_DATA move;
    move.last_x = 5;
    move.extra_information = core::INJECTED_INPUT_TAG;
    EXPECT_TRUE(client_.waitForDriverText(kMouse, "injected", platform::sim::describe(move) + "\n"));
    EXPECT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(kUnassigned)));
    EXPECT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, is(kUnassigned)));
    // Back on the server one pixel inside its left edge, at the place the client left along its edge.
    EXPECT_TRUE(cursorAt(server_, 1, pointOnEdge(edgeCoordinate(client_y))))
        << server_.driver("desktop", "cursor").value_or("");
}

}  // namespace
