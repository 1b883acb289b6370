// Two real VelmarUniverse programs on their own roots, one a server PC and one its client PC,
// linked over 127.0.0.1 as the automatic address exchange leaves them. Input typed on the
// server's simulated keyboard and mouse comes out of the client's simulated drivers.
#include "core/filter_driver_codes.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "core/pipe_frame.hpp"
#include "platform/keyboard_filter_simulator.hpp"
#include "platform/mouse_filter_simulator.hpp"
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
    return platform::describe(KEYBOARD_INPUT_DATA{0, make_code, flags, 0, core::INJECTED_KEY_TAG}) + "\n";
}

// A server PC and its client PC as the address exchange leaves them: the server admits the client
// from the slot's stored address pair, the client knows the server from its server record.
class TwoEnginesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        seed_.server_port = tests::freeLoopbackPort();
        seed_.client_port = tests::freeLoopbackPort();
        const auto seeded = tests::seedPeers(server_.root(), client_.root(), seed_);
        ASSERT_TRUE(seeded) << seeded.error().message();
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(client_.start());
    }
    void TearDown() override {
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

    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
};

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
    EXPECT_TRUE(client_.waitForDriverText(kMouse, "injected", platform::describe(press) + "\n"));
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

}  // namespace
