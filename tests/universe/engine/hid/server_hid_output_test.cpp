#include "universe/engine/hid/server_hid_output.hpp"

#include "core/control_frame.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/ui/clock.hpp"
#include "universe/engine/input/input_router.hpp"

#include "tests/support/io_steps.hpp"

#include "tests/universe/engine/input/fake_router_services.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace {

using tests::eventually;

using Velmar::Kvm::HidTranslator;
using Velmar::Kvm::InputRouter;
using Velmar::Kvm::ServerHidOutput;
using namespace std::chrono_literals;

bool logHas(platform::sim::HidProfileSimulator& member, const std::string& line) {
    const auto log = member.log();
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The engine's tables with the slot's device alone at a place, its channel given, the radio
// configured and operation on: what a channel needs to open for it.
void placeLinkableDevice(tests::FakeRouterEngine& engine, std::uint8_t position, int slot, int index,
                         const core::RadioAddress& radio) {
    engine.place(position, slot, index, true, false);
    engine.config_.slots[static_cast<std::size_t>(slot)].address = tests::slotDevice(slot);
    engine.config_.general.radio = radio;
    engine.config_.operation_enabled = true;
}

TEST(ServerHidOutput, RouterSwitchCodesBecomeTheTranslatorsEntryCoordinates) {
    const struct {
        const char* name;
        int code;
        std::optional<std::uint16_t> coordinate;
    } cases[] = {
        {"start of the edge", 0, 0},
        {"end of the edge", 0x7FFF, 0x7FFF},
        {"return point", InputRouter::kCodeReturnPoint, HidTranslator::kNoEntryPosition},
        {"pointer target", InputRouter::kCodePointerTarget, HidTranslator::kKeyboardHotkeyEntry},
        {"unknown negative code", -2, std::nullopt},
        {"past the edge", 0x8000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServerHidOutput::entryCoordinateOf(c.code), c.coordinate);
    }
}

// The engine tables as the output sees them: the slot's own channel first, its position's next,
// and a channel serves the first present slot with an address at one of its positions.
TEST(ServerHidOutput, ChannelsAndSlotsFollowThePositionTables) {
    asio::io_context io;
    tests::FakeRouterEngine engine;
    tests::FakeSlotSender control;
    ServerHidOutput::Options options;
    options.channel.executor = io.get_executor();
    ServerHidOutput output(engine, control, options);

    engine.place(1, 4, 2, true, false);
    engine.config_.slots[4].address = tests::slotDevice(4);
    EXPECT_EQ(output.channelOfSlot(4), 2);
    engine.config_.slot_channel[4] = -1;
    EXPECT_EQ(output.channelOfSlot(4), 2) << "the position's channel when the slot has none of its own";
    EXPECT_EQ(output.channelOfSlot(5), -1);
    EXPECT_EQ(output.channelOfSlot(6), -1);

    const auto found = output.findChannelSlot(2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->slot, 4);
    EXPECT_EQ(found->address, 0xAABBCCDDEE04u);
    EXPECT_FALSE(output.findChannelSlot(1));
    engine.config_.slots[4].address = {};
    EXPECT_FALSE(output.findChannelSlot(2)) << "a slot without a Bluetooth address has nothing to connect";
}

// A client PC's mouse records take the urgent path, whose leaving the router waits for before it
// hands over the next record; key records and the focus go the plain way.
TEST(ServerHidOutput, AClientPcsMouseRecordsTakeTheUrgentPathAndItsKeysThePlainOne) {
    asio::io_context io;
    tests::FakeRouterEngine engine;
    tests::FakeSlotSender control;
    ServerHidOutput::Options options;
    options.channel.executor = io.get_executor();
    ServerHidOutput output(engine, control, options);
    engine.place(0, 1, 0, false, true);
    ASSERT_TRUE(output.SelectTarget(0, 1, 0, 0x4000));

    core::MOUSE_INPUT_DATA move;
    move.last_x = 3;
    std::uint16_t out = 0;
    EXPECT_EQ(output.RouteMouseRecord(move, out), 0);
    EXPECT_EQ(output.RouteKeyRecord(core::KEYBOARD_INPUT_DATA{0, 0x1E, 0, 0, 0}), 0);

    ASSERT_EQ(control.urgent.size(), 1u);
    EXPECT_EQ(control.urgent[0].first, 1);
    EXPECT_EQ(control.urgent[0].second.at(2), core::CTRL_MSG_MOUSE_RECORDS);
    std::vector<std::uint8_t> plain;
    for (const auto& [slot, frame] : control.control) plain.push_back(frame.at(2));
    EXPECT_EQ(plain, (std::vector<std::uint8_t>{core::CTRL_MSG_FOCUS_IN, core::CTRL_MSG_KEYBOARD_RECORDS}));
}

// The configured radio's own class of device is kept once, when it is that of a computer; it is
// what the radio announces again when no channel needs the HID class.
TEST(ServerHidOutput, TheConfiguredRadiosComputerClassIsKeptOnce) {
    const core::RadioAddress radio{0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};
    const struct {
        const char* name;
        core::RadioAddress found;
        std::vector<std::uint32_t> classes;  // what the radio reports at each lookup
        int result;
        std::uint32_t saved;
    } cases[] = {
        {"a computer", radio, {0x1C010C}, 1, 0x1C010C},
        {"the top byte is not part of a class", radio, {0xFF1C0104}, 1, 0x1C0104},
        {"a phone's class is not kept", radio, {0x5A020C}, 1, 0},
        {"kept once: a later class does not replace it", radio, {0x1C010C, 0x00010C}, 1, 0x1C010C},
        {"another radio", {1, 2, 3, 4, 5, 6}, {0x1C010C}, 0, 0},
        {"no radio", {}, {0x1C010C}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        tests::FakeRouterEngine engine;
        tests::FakeSlotSender control;
        engine.config_.general.radio = radio;
        std::size_t lookups = 0;
        ServerHidOutput::Options options;
        options.channel.executor = io.get_executor();
        options.find_local_radio = [&] { return c.found; };
        options.radio_class = [&] { return c.classes[std::min(lookups++, c.classes.size() - 1)]; };
        ServerHidOutput output(engine, control, options);
        for (std::size_t i = 0; i < c.classes.size(); ++i) EXPECT_EQ(output.FindConfiguredRadio(), c.result);
        EXPECT_EQ(output.classOfDevice().savedRadioClass(), c.saved);
    }
}

// The RFCOMM server asks for a slot's link whenever the slot's device is refused; a request that
// still stands keeps its attempts, while the desktop program's request renews them.
TEST(ServerHidOutput, OnlyTheDesktopProgramsRequestRenewsAStandingOne) {
    constexpr int kSlot = 2, kIndex = 3;
    platform::sim::DriverBackend backend;
    asio::io_context io;
    auto clock = std::make_shared<platform::ui::ManualClock>();
    tests::FakeRouterEngine engine;
    tests::FakeSlotSender control;
    placeLinkableDevice(engine, 0, kSlot, kIndex, tests::kServerRadio);
    ServerHidOutput output(engine, control, {{io.get_executor(), clock}, [] { return tests::kServerRadio; }});
    backend.hidProfile(kIndex + 1).setReachable(core::driverAddress(tests::slotDevice(kSlot)), false);
    auto& channel = output.channel(kIndex);

    output.ConnectDeviceUnlessBusy(kSlot);
    tests::settleIo(io);
    ASSERT_TRUE(channel.openPending());
    ASSERT_EQ(channel.attemptsLeft(), 2) << "the first attempt failed";
    output.ConnectDeviceUnlessBusy(kSlot);
    EXPECT_EQ(channel.attemptsLeft(), 2);
    output.ConnectDevice(kSlot);
    EXPECT_EQ(channel.attemptsLeft(), 3);

    output.ShutDown();
    clock->advance(10s);
    tests::settleIo(io);
    EXPECT_EQ(channel.state(), Velmar::Kvm::HID_CHANNEL_IDLE);
}

// A report that follows another within 8 ms waits for the mouse filter driver's delay while the
// mouse port is open, and leaves at once while it is closed. The channel runs on a manual clock,
// so every report after the first is due for pacing.
TEST(ServerHidOutputPacing, ReportsWaitForTheMouseFilterDriversDelayWhileItsPortIsOpen) {
    constexpr int kSlot = 4, kIndex = 1;
    const core::RadioAddress radio{0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};
    platform::sim::DriverBackend backend;
    asio::io_context io;
    auto clock = std::make_shared<platform::ui::ManualClock>();
    tests::FakeRouterEngine engine;
    tests::FakeSlotSender control;
    placeLinkableDevice(engine, 1, kSlot, kIndex, radio);
    engine.config_.hotkeys.pace_reports = 1;
    ServerHidOutput::Options options;
    options.channel.executor = io.get_executor();
    options.channel.clock = clock;
    options.find_local_radio = [radio] { return radio; };
    ServerHidOutput output(engine, control, options);
    InputRouter::Options router_options;
    router_options.executor = io.get_executor();
    const auto router = InputRouter::create(engine, output, control, &control, router_options);
    output.attachRouter(router.get());

    auto& host = backend.hidProfile(kIndex + 1);
    host.setHostModel(true);
    output.ConnectDevice(kSlot);
    ASSERT_TRUE(tests::runIoUntil(io, [&] { return output.channel(kIndex).state() == Velmar::Kvm::HID_CHANNEL_CONNECTED; }));
    for (const auto step : {1000ms, 2000ms}) {  // past the lock-key probe
        clock->advance(step);
        tests::settleIo(io);
    }
    const auto written = [&] { return host.reportsWritten().size(); };
    const core::Bytes move{0xA1, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
    const auto sendTwo = [&] {
        clock->advance(100ms);  // the first of the two leaves at once
        ASSERT_TRUE(output.SendHidReport(kIndex, move));
        ASSERT_TRUE(output.SendHidReport(kIndex, move));
    };

    const auto before_closed = written();
    sendTwo();
    ASSERT_TRUE(tests::runIoUntil(io, [&] { return written() == before_closed + 2; }));
    EXPECT_EQ(backend.mouse().settings().delays, 0) << "no mouse port, no driver delay";

    router->mousePort()->Start();
    ASSERT_TRUE(tests::runIoUntil(io, [&] { return router->mousePort()->state() == Velmar::Kvm::PORT_OPEN; }));
    const auto before_open = written();
    sendTwo();
    ASSERT_TRUE(tests::runIoUntil(io, [&] { return backend.mouse().settings().delays == 1; }));
    EXPECT_EQ(written(), before_open + 1) << "the second report waits for the driver";
    ASSERT_TRUE(tests::runIoUntil(io, [&] { return written() == before_open + 2; }))
        << "and leaves once the driver completes the delay";
    EXPECT_EQ(output.channel(kIndex).state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);

    output.ShutDown();
    router->Stop();
    EXPECT_TRUE(tests::runIoUntil(io, [&] { return engine.ports_closed == 1; }));
    clock->advance(10s);
    tests::settleIo(io);
}

// The real server engine: the desktop program's connect request for the slot at the left place
// runs the connect sequence with the simulated host, and once input is at that place a key fed to
// the keyboard filter reaches the host as a keyboard report.
TEST(ServerHidOutputEngine, ConnectRequestReachesTheHostAndAKeyBecomesAKeyboardReport) {
    platform::sim::DriverBackend backend;
    tests::RunningServerEngine server;
    ASSERT_TRUE(server.desktop.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}}));
    server.start();
    auto& output = server.engine->hidOutput();

    constexpr int kSlot = 1;  // at the left place, position 0
    const int channel = onContextA(server, [&] { return output.channelOfSlot(kSlot); });
    ASSERT_GE(channel, 0);
    auto& host = backend.hidProfile(channel + 1);
    host.setHostModel(true);

    onContextA(server, [&] {
        output.ConnectDevice(kSlot);
        return 0;
    });
    ASSERT_TRUE(eventually([&] { return logHas(host, "device connect interrupt AABBCCDDEE01"); }));
    const auto log = host.log();
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"device set events", "device disconnect device AABBCCDDEE01",
                                        "device connect control AABBCCDDEE01", "device connect interrupt AABBCCDDEE01"}));
    ASSERT_TRUE(eventually([&] {
        return onContextA(server, [&] { return server.engine->hidLinkedPositions(); }) == 0x01;
    })) << "the channel's link reaches the engine's position masks";

    ASSERT_TRUE(onContextA(server, [&] { return server.engine->router()->SwitchToTarget(0, 0x4000, {0, 540}); }));
    EXPECT_EQ(server.engine->activePosition(), 0);
    EXPECT_TRUE(onContextA(server, [&] { return output.targetIsBluetooth(); }));

    backend.keyboard().feed({0, 0x1E, 0, 0, 0});  // A down
    EXPECT_TRUE(eventually([&] { return logHas(host, "device report A1010000040000000000"); }))
        << "report id 1 with the A key in its first key place";
    server.stop();
}

}  // namespace
