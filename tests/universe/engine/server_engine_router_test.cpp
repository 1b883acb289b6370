#include "core/pipe_frame.hpp"
#include "platform/raw_input.hpp"
#include "platform/sim/driver_backend.hpp"
#include "universe/engine/input/input_router.hpp"

#include "tests/support/thread_priority.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using tests::eventually;

using platform::RawInput;
using namespace std::chrono_literals;

constexpr int kRouterLeftSlot = 1;  // at the left place, position 0

// The server engine as the worker runs it, with every driver simulated and nothing of the router
// brought by the test: the device at the left place gives input back at the shared edge, and its
// Bluetooth HID channel connects to the simulated host.
class ServerEngineRouterTest : public ::testing::Test {
protected:
    ServerEngineRouterTest() {
        RawInput::instance().clear();
        // A keyboard's Consumer Control collection with volume up and volume down, in report 3.
        volume_keys_ = RawInput::instance().addDevice(
            {platform::RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 0x0C, 0x01},
            {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
             0x95, 0x02, 0x09, 0xE9, 0x09, 0xEA, 0x81, 0x02, 0x95, 0x06, 0x81, 0x01, 0xC0});
        auto peer = tests::readWholeFile(server_.peerFile());
        peer[kRouterLeftSlot * core::DeviceSlotRecord::kSize + core::DeviceSlotRecord::kReturnAtEdgeOffset] = 1;
        std::ofstream(server_.peerFile(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(peer.data()), static_cast<std::streamsize>(peer.size()));
        EXPECT_TRUE(server_.desktop.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}}));
    }
    ~ServerEngineRouterTest() override {
        server_.stop();
        RawInput::instance().clear();
    }

    // Started, with the desktop program connected and the left device's HID link up.
    void startLinked() {
        server_.start();
        desktop_program_ = server_.desktopProgram();
        ASSERT_TRUE(desktop_program_);
        auto& output = server_.engine->hidOutput();
        const int channel = onContextA(server_, [&] { return output.channelOfSlot(kRouterLeftSlot); });
        ASSERT_GE(channel, 0);
        host_ = &backend_.hidProfile(channel + 1);
        host_->setHostModel(true);
        onContextA(server_, [&] {
            output.ConnectDevice(kRouterLeftSlot);
            return 0;
        });
        ASSERT_TRUE(eventually([&] { return onContextA(server_, [&] { return server_.engine->hidLinkedPositions(); }) == 1; }));
        // With a client the mouse port opens and takes the engine window's raw mouse.
        ASSERT_TRUE(eventually([&] { return rawMouseFlags() == platform::RIDEV_INPUTSINK; }));
    }

    // The flags of the engine window's raw mouse registration, 0 without one.
    std::uint32_t rawMouseFlags() const {
        for (const auto& registration : RawInput::instance().registrations())
            if (registration.usage_page == 1 && registration.usage == 2 && registration.target == server_.engine->engineWindow().value)
                return registration.flags;
        return 0;
    }

    Velmar::Kvm::InputRouter& router() { return *server_.engine->router(); }
    std::uint8_t heldButtons() {
        return onContextA(server_, [&] { return router().heldButtons(); });
    }
    // Raw input of the local mouse, which the raw-input stand-in posts to the engine window; back
    // once the router has handled it (each raw mouse job first tells the mouse filter driver).
    void rawMouse(std::uint16_t button_flags, std::int32_t dx = 0, std::int32_t dy = 0) {
        platform::RawMouse mouse;
        mouse.button_flags = button_flags;
        mouse.last_x = dx;
        mouse.last_y = dy;
        const int notices = backend_.mouse().settings().activity_notices;
        ASSERT_TRUE(RawInput::instance().deliverMouse(0x20001, mouse));
        ASSERT_TRUE(eventually([&] { return backend_.mouse().settings().activity_notices > notices; }));
        onContextA(server_, [] { return 0; });
    }

    // Volume up held (bits 0x01) or nothing; back once the window has handled it.
    void volumeUp(bool held) {
        const core::Bytes report{0x03, static_cast<std::uint8_t>(held ? 0x01 : 0x00)};
        ASSERT_TRUE(RawInput::instance().deliverHid(volume_keys_, 2, report));
        ASSERT_TRUE(eventually([&] { return server_.engine->consumerKeysHeld() == held; }));
        onContextA(server_, [] { return 0; });
    }
    bool hostGot(const std::string& line) const {
        const auto log = host_->log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::uint64_t volume_keys_ = 0;
    platform::sim::DriverBackend backend_;
    tests::RunningServerEngine server_;
    std::optional<tests::PipeTestClient> desktop_program_;
    platform::sim::HidProfileSimulator* host_ = nullptr;
};

TEST_F(ServerEngineRouterTest, TheRouterReadsTheMonitorLayoutAgainOnADisplayChange) {
    server_.start();
    ASSERT_TRUE(server_.desktop.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96},
                                             {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false, 96}}));
    EXPECT_EQ(onContextA(server_, [&] { return router().screen().right; }), 1919);
    platform::ui::system().postMessage(server_.engine->engineWindow(), platform::ui::WM_DISPLAYCHANGE, 32, 0);
    EXPECT_TRUE(eventually([&] { return onContextA(server_, [&] { return router().screen().right; }) == 3199; }));
}

TEST_F(ServerEngineRouterTest, TheRunningEngineOpensTheKeyboardFilterAndARawMouseMoveAtTheEdgeSwitches) {
    startLinked();
    EXPECT_TRUE(eventually([&] {
        return onContextA(server_, [&] { return router().keyboardPort()->state() == Velmar::Kvm::PORT_OPEN; });
    })) << "the router's keyboard port opens the keyboard filter driver";
    EXPECT_GE(backend_.keyboard().openHandles(), 1);

    server_.desktop.moveCursor({0, 540});
    rawMouse(0, -4, 0);
    const auto changed = nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_TARGET_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parameter, 0) << "the edge poll that the raw move started found the cursor at the left edge";
    EXPECT_EQ(server_.engine->activePosition(), 0);
    EXPECT_TRUE(eventually([&] { return rawMouseFlags() == (platform::RIDEV_INPUTSINK | platform::RIDEV_CAPTUREMOUSE |
                                                             platform::RIDEV_NOLEGACY); }))
        << "while away the window captures the raw mouse";
}

// While input is away, raw button records are tracked as held, one bit per button, and the
// cursor stays parked; a held button does not keep input from coming back.
TEST_F(ServerEngineRouterTest, RawButtonsWhileAwayAreTrackedAsHeldAndTheReturnStillComesBack) {
    startLinked();
    ASSERT_TRUE(onContextA(server_, [&] { return router().SwitchToTarget(0, 0x4000, {1, 540}); }));
    auto changed = nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_TARGET_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parameter, 0);
    const platform::Rect parked = server_.desktop.clipRect();
    EXPECT_EQ(parked, (platform::Rect{1, 540, 2, 541}));

    const struct {
        const char* name;
        std::uint16_t button_flags;
        std::uint8_t held;
    } steps[] = {
        {"left down", 0x0001, 0x01},
        {"X2 down", 0x0100, 0x11},
        {"left up", 0x0002, 0x10},
        {"right down and middle down", 0x0014, 0x16},
        {"right up, X1 down", 0x0048, 0x1C},
        {"a plain move changes nothing", 0x0000, 0x1C},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        rawMouse(step.button_flags, 3, 2);
        EXPECT_EQ(heldButtons(), step.held);
        EXPECT_EQ(server_.desktop.clipRect(), parked);
    }

    onContextA(server_, [&] {
        router().SwitchTargetScreen(0x4000);
        return 0;
    });
    changed = nextEvent(*desktop_program_, core::PipeEvent::PIPE_EVT_TARGET_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parameter, 255);
    EXPECT_EQ(server_.engine->activePosition(), 255);

    rawMouse(0x0001);
    EXPECT_EQ(heldButtons(), 0x1C) << "buttons are tracked only while the cursor is held for a target";
    ASSERT_TRUE(onContextA(server_, [&] { return router().SwitchToTarget(0, 0x4000, {1, 540}); }));
    EXPECT_EQ(heldButtons(), 0) << "a new switch starts with no button held";
}

// A consumer key held on a local keyboard keeps input here: the edge does not switch while it is
// down. Once input is at a Bluetooth device, the held key goes there as a consumer report.
TEST_F(ServerEngineRouterTest, AConsumerKeyHeldThroughRawHidRefusesTheEdgeSwitchAndReachesTheTarget) {
    startLinked();
    server_.desktop.moveCursor({0, 540});
    volumeUp(true);
    EXPECT_FALSE(onContextA(server_, [&] { return router().TestCursorEdge(); }));
    EXPECT_EQ(server_.engine->activePosition(), 255);

    volumeUp(false);
    ASSERT_TRUE(onContextA(server_, [&] { return router().TestCursorEdge(); }));
    EXPECT_EQ(server_.engine->activePosition(), 0);

    volumeUp(true);
    EXPECT_TRUE(eventually([&] { return hostGot("device report A103400000"); }))
        << "volume up, bit 6 of consumer report 3";
    volumeUp(false);
    EXPECT_TRUE(eventually([&] { return hostGot("device report A103000000"); }));
}

// The mirroring window's pointer commands and the router's control frames to a client PC each
// tell the mouse filter driver of the activity first.
TEST_F(ServerEngineRouterTest, PointerCommandsAndControlFramesTellTheMouseFilterOfTheActivity) {
    startLinked();
    const auto told = [&](const std::function<void()>& work) {
        const int notices = backend_.mouse().settings().activity_notices;
        work();
        return eventually([&] { return backend_.mouse().settings().activity_notices > notices; });
    };
    EXPECT_TRUE(told([&] { desktop_program_->send(core::PipeCommand::PIPE_CMD_POINTER_EVENT, 0, core::Bytes(24, 0)); }))
        << "pointer event";
    EXPECT_TRUE(told([&] {
        desktop_program_->send(core::PipeCommand::PIPE_CMD_POINTER_TARGET, 255, core::Bytes(8, 0xFF));
    })) << "pointer target";
    EXPECT_TRUE(told([&] {
        onContextA(server_, [&] { return server_.engine->SendControlToSlot(kRouterLeftSlot, core::Bytes{0xFE, 0xE1, 0x85}); });
    })) << "control frame";
}

// While input is away the engine window takes the raw keyboard and the HID service stops; on a
// PC with a touch screen the window also holds the keyboard focus, and then its thread runs
// time-critical and every message it handles tells the mouse filter driver of the activity.
TEST_F(ServerEngineRouterTest, InputAwayGivesTheEngineWindowTheKeyboardAndOnATouchScreenItsFocus) {
    using platform::os::ThreadPriority;
    ASSERT_TRUE(server_.services.install("hidserv", {platform::Services::State::running}));
    server_.desktop.setDigitizer(true);
    startLinked();
    auto hidService = [&] { return server_.services.status("hidserv").value().state; };
    auto keyboardFlags = [&] {
        for (const auto& registration : RawInput::instance().registrations())
            if (registration.usage_page == 1 && registration.usage == 6 &&
                registration.target == server_.engine->engineWindow().value)
                return registration.flags;
        return 0u;
    };
    EXPECT_EQ(keyboardFlags(), 0u);

    ASSERT_TRUE(onContextA(server_, [&] { return router().SwitchToTarget(0, 0x4000, {1, 540}); }));
    EXPECT_EQ(keyboardFlags(), platform::RIDEV_INPUTSINK | platform::RIDEV_NOLEGACY | platform::RIDEV_NOHOTKEYS);
    EXPECT_TRUE(eventually([&] { return hidService() == platform::Services::State::stopped; }));
    // Each message the window handles now tells the driver; the thread runs time-critical.
    const auto window = server_.engine->engineWindow();
    const int notices = backend_.mouse().settings().activity_notices;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(platform::ui::system().postMessage(window, platform::ui::WM_NULL, 0, 0));
    EXPECT_TRUE(eventually([&] { return backend_.mouse().settings().activity_notices >= notices + 3; }));
    const bool may_raise = tests::mayRaiseThreadPriority();
    if (may_raise) {
        EXPECT_TRUE(eventually([&] {
            return platform::os::threadPriority(server_.engine->windowThreadId()) == ThreadPriority::timeCritical;
        }));
    }

    onContextA(server_, [&] {
        router().ReturnToLocal(Velmar::Kvm::InputRouter::kReturnReset, -2, true);
        return 0;
    });
    EXPECT_EQ(keyboardFlags(), 0u);
    EXPECT_TRUE(eventually([&] { return hidService() == platform::Services::State::running; }));
    ASSERT_TRUE(platform::ui::system().postMessage(window, platform::ui::WM_NULL, 0, 0));
    if (may_raise) {
        EXPECT_TRUE(eventually([&] {
            return platform::os::threadPriority(server_.engine->windowThreadId()) == ThreadPriority::normal;
        }));
    }
}

}  // namespace
