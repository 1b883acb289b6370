#include "universe/engine/pipe_input_jobs.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/input/input_router.hpp"

#include "tests/support/hex.hpp"
#include "tests/universe/engine/input/fake_router_services.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace {

using namespace core::PipeCommand;
using namespace std::chrono_literals;
using Velmar::Kvm::PointerEventRecord;
using Velmar::Kvm::ServerPipeInputJobs;

constexpr std::uint8_t kHere = 255;

// Laid out by hand from the mirroring window's event: left button with the vertical wheel kind,
// a delta of -120, x 0x1234, y 0x7FFF and a held move.
TEST(PipeInputJobs, PointerEventFieldsComeFromTheirOffsets) {
    const auto bytes = tests::hex("00000000 0104 88ff 00000000 34120000 ff7f0000 01000000");
    ASSERT_EQ(bytes.size(), 24u);
    PointerEventRecord record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    const auto event = Velmar::Kvm::parsePointerEvent(record);
    EXPECT_EQ(event.buttons_and_wheel, 0x0401);
    EXPECT_EQ(event.wheel_delta, -120);
    EXPECT_EQ(event.x, 0x1234);
    EXPECT_EQ(event.y, 0x7FFF);
    EXPECT_TRUE(event.held_move);
    record[20] = 0;
    EXPECT_FALSE(Velmar::Kvm::parsePointerEvent(record).held_move);
}

core::Bytes int32Bytes(std::int32_t value) {
    core::Bytes bytes(4);
    core::storeLe32(bytes.data(), static_cast<std::uint32_t>(value));
    return bytes;
}

core::Bytes point(std::int32_t x, std::int32_t y) {
    auto bytes = int32Bytes(x);
    const auto second = int32Bytes(y);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

// The real server engine with its simulated Bluetooth host: slot 1's device at the left place
// (position 0) is connected through the desktop program's request and reachable over Bluetooth
// only; slot 5 is present without a place.
class PipeInputJobsEngineTest : public ::testing::Test {
protected:
    // Runs on the engine's io context A and waits for the result.
    template <class Read>
    auto onContextA(Read read) {
        return tests::onContextA(server_, std::move(read));
    }

    void SetUp() override {
        ASSERT_TRUE(server_.desktop.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}}));
        server_.start();
        desktop_ = server_.desktopProgram();
        ASSERT_TRUE(desktop_);
        const int channel = onContextA([&] { return server_.engine->hidOutput().channelOfSlot(kSlot); });
        ASSERT_GE(channel, 0);
        host_ = &backend_.hidProfile(channel + 1);
        host_->setHostModel(true);

        desktop_->send(PIPE_CMD_CONNECT_DEVICE, kSlot);
        ASSERT_TRUE(tests::eventually([&] { return hostLogged("device connect interrupt AABBCCDDEE01"); }));
        ASSERT_TRUE(tests::eventually([&] { return onContextA([&] { return server_.engine->hidLinkedPositions(); }) == 1; }));
    }

    std::uint8_t activePosition() {
        return onContextA([&] { return server_.engine->activePosition(); });
    }

    bool hostLogged(const std::string& line) const {
        const auto log = host_->log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    std::size_t hostReports() const {
        const auto log = host_->log();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.starts_with("device report "); }));
    }

    // The codes of the events the desktop program hears up to the first of this code, which is
    // left out; nothing when it did not come.
    std::optional<std::vector<std::uint8_t>> eventsUntil(std::uint8_t code, std::uint8_t* parameter = nullptr) {
        std::vector<std::uint8_t> codes;
        for (;;) {
            const auto frame = desktop_->receive(10s);
            if (!frame) return std::nullopt;
            if (frame->code == code) {
                if (parameter) *parameter = frame->parameter;
                return codes;
            }
            codes.push_back(frame->code);
        }
    }
    // The parameter of the next target change the desktop program hears.
    std::optional<std::uint8_t> nextTarget() {
        std::uint8_t parameter = 0;
        if (!eventsUntil(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, &parameter)) return std::nullopt;
        return parameter;
    }
    // The events heard until the jobs of every command sent so far have run: a drag position the
    // engine refuses makes the drag source end and does nothing else.
    std::optional<std::vector<std::uint8_t>> eventsOfJobsSoFar() {
        core::Bytes report(36, 0);
        report[1] = 6;  // no client to echo it to
        report[3] = core::DragReport::kActive;
        desktop_->send(PIPE_CMD_DRAG_POSITION, 0, report);
        return eventsUntil(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END);
    }
    static bool hasCode(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    // Input moves to the left place and back on request; the desktop program hears both.
    void switchThereAndBack() {
        desktop_->send(PIPE_CMD_SWITCH_INPUT, 0);
        EXPECT_EQ(nextTarget(), 0);
        desktop_->send(PIPE_CMD_SWITCH_INPUT, kHere);
        EXPECT_EQ(nextTarget(), kHere);
    }

    static constexpr int kSlot = 1;
    platform::sim::DriverBackend backend_;
    tests::RunningServerEngine server_{{5}};
    std::optional<tests::PipeTestClient> desktop_;
    platform::sim::HidProfileSimulator* host_ = nullptr;
};

TEST_F(PipeInputJobsEngineTest, SwitchRequestMovesInputThereAndBackAndRelayedKeysReachTheDevice) {
    desktop_->send(PIPE_CMD_SWITCH_INPUT, 0);
    ASSERT_EQ(nextTarget(), 0);
    EXPECT_EQ(activePosition(), 0);
    // Asked for the place it is at already: nothing.
    desktop_->send(PIPE_CMD_SWITCH_INPUT, 0);

    desktop_->send(PIPE_CMD_KEY_EVENT, 0, {0x1E, 0x00});  // A down
    EXPECT_TRUE(tests::eventually([&] { return hostLogged("device report A1010000040000000000"); }));
    desktop_->send(PIPE_CMD_KEY_EVENT, 0, {0x1E, 0x01});  // A up
    EXPECT_TRUE(tests::eventually([&] { return hostLogged("device report A1010000000000000000"); }));

    desktop_->send(PIPE_CMD_SWITCH_INPUT, kHere);
    EXPECT_EQ(nextTarget(), kHere) << "the second request made no change of its own";
    EXPECT_EQ(activePosition(), kHere);
}

TEST_F(PipeInputJobsEngineTest, MultimediaKeyOfABluetoothDeviceBecomesItsConsumerReport) {
    desktop_->send(PIPE_CMD_MULTIMEDIA_KEY, kSlot, {113, 1});  // mute, consumer bit 5
    EXPECT_TRUE(tests::eventually([&] { return hostLogged("device report A103200000"); }));
    desktop_->send(PIPE_CMD_MULTIMEDIA_KEY, kSlot, {113, 0});
    EXPECT_TRUE(tests::eventually([&] { return hostLogged("device report A103000000"); }));
}

// A mirroring window's pointer: the device at the place takes it with the cursor free here, its
// button goes down as the pen's tip, and leaving the window with that button held but without a
// point brings the input back instead of parking the cursor.
TEST_F(PipeInputJobsEngineTest, PointerTargetTakesMirroringEventsUntilThePointerLeaves) {
    desktop_->send(PIPE_CMD_POINTER_TARGET, 0, point(0, 0));
    ASSERT_EQ(nextTarget(), 0x80);
    EXPECT_EQ(onContextA([&] { return server_.engine->router()->switchState(); }), 2);

    const std::size_t before = hostReports();
    PointerEventRecord event{};
    event[4] = 0x01;  // left button
    core::storeLe32(event.data() + 12, 0x4000);
    core::storeLe32(event.data() + 16, 0x2000);
    desktop_->send(PIPE_CMD_POINTER_EVENT, 0, core::Bytes(event.begin(), event.end()));
    ASSERT_TRUE(tests::eventually([&] { return hostReports() > before; }));
    EXPECT_FALSE(onContextA([&] { return server_.engine->hidOutput().translator().IsTargetInputIdle(); }));

    // With a point the cursor follows the window and the input stays.
    desktop_->send(PIPE_CMD_POINTER_TARGET, kHere, point(300, 200));
    EXPECT_TRUE(tests::eventually([&] { return server_.desktop.cursor() == platform::Point{300, 200}; }));
    EXPECT_EQ(activePosition(), 0);

    desktop_->send(PIPE_CMD_POINTER_TARGET, kHere, point(0x7FFFFFFF, 0x7FFFFFFF));
    EXPECT_EQ(nextTarget(), kHere);
    EXPECT_EQ(onContextA([&] { return server_.engine->router()->switchState(); }), 0);
}

// Requests that must change nothing: no target change, no report to the device; input still
// moves on request afterwards.
TEST_F(PipeInputJobsEngineTest, RequestsThatFindTheirConditionGoneDoNothing) {
    const auto press = [&](std::uint32_t flags) {
        const platform::Input input = platform::MouseInput{0, 0, 0, flags, 0};
        server_.desktop.sendInput(std::span(&input, 1));
    };
    const auto window_ready = server_.table[Velmar::Host::HostHandle::WindowReadyEvent];
    const struct {
        const char* what;
        std::function<void()> before, after;
        std::uint8_t code, parameter;
        core::Bytes payload;
    } cases[] = {
        {"back here while here", {}, {}, PIPE_CMD_SWITCH_INPUT, kHere, {}},
        {"switch while the left button is held",
         [&] { press(platform::MouseInput::MOUSEEVENTF_LEFTDOWN); },
         [&] { press(platform::MouseInput::MOUSEEVENTF_LEFTUP); }, PIPE_CMD_SWITCH_INPUT, 0, {}},
        {"switch while the engine window is being made", [&] { window_ready->set(); }, [&] { window_ready->reset(); },
         PIPE_CMD_SWITCH_INPUT, 0, {}},
        {"switch to a place without a device", {}, {}, PIPE_CMD_SWITCH_INPUT, 1, {}},
        {"pointer left the window while input is here", {}, {}, PIPE_CMD_POINTER_TARGET, kHere, point(10, 10)},
        {"pointer target at a place without a device", {}, {}, PIPE_CMD_POINTER_TARGET, 2, point(0, 0)},
        {"multimedia key of a slot without a place", {}, {}, PIPE_CMD_MULTIMEDIA_KEY, 5, {113, 1}},
        {"drop effect without an incoming drag", {}, {}, PIPE_CMD_DROP_EFFECT, kSlot, {1}},
        {"drag end without a drag", {}, {}, PIPE_CMD_DRAG_END, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t reports = hostReports();
        if (c.before) c.before();
        desktop_->send(c.code, c.parameter, c.payload);
        const auto events = eventsOfJobsSoFar();
        ASSERT_TRUE(events);
        EXPECT_FALSE(hasCode(*events, core::PipeEvent::PIPE_EVT_TARGET_CHANGED));
        EXPECT_EQ(activePosition(), kHere);
        EXPECT_EQ(hostReports(), reports) << "nothing reached the device";
        if (c.after) c.after();
    }
    switchThereAndBack();
}

// An incoming drag held by the desktop program whose place has no HID channel: the drop effect
// ends the hold without writing a release report to any device.
TEST_F(PipeInputJobsEngineTest, DropEffectWithoutAChannelWritesNoReport) {
    onContextA([&] {
        server_.engine->router()->setIncomingDragState(2);
        return 0;
    });
    const std::size_t reports = hostReports();
    desktop_->send(PIPE_CMD_DROP_EFFECT, kSlot, {1});
    ASSERT_TRUE(tests::eventually([&] { return onContextA([&] { return server_.engine->router()->incomingDragState(); }) == 0; }));
    EXPECT_EQ(hostReports(), reports);
}

// A drag position while no drag from a client PC is carried here: an active one ends the desktop
// program's drag source (the client, none linked here, would get it back without flags).
TEST_F(PipeInputJobsEngineTest, RefusedDragPositionEndsTheDragSourceOnlyWhenActive) {
    core::Bytes report(36, 0);
    report[1] = 2;
    desktop_->send(PIPE_CMD_DRAG_POSITION, 0, report);
    const auto events = eventsOfJobsSoFar();
    ASSERT_TRUE(events);
    EXPECT_FALSE(hasCode(*events, core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END)) << "flags 0";
    report[3] = core::DragReport::kActive | core::DragReport::kDrop;
    desktop_->send(PIPE_CMD_DRAG_POSITION, 0, report);
    EXPECT_TRUE(eventsUntil(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END));
    EXPECT_EQ(onContextA([&] { return server_.engine->router()->incomingDragState(); }), 0);
}

// Asked for a slot's drive letter by the engine window: a WM_APP+3 posted after other messages
// and handled shows that they were handled too. Its mount attempts fail, so each arms the
// window's 3 s retry timer, a timer that fires after every timer due before it.
class WindowMarker : public Velmar::Kvm::PeerDriveMounter {
public:
    bool MountPeerDrive(int) override {
        count(attempts_);
        return false;
    }
    char mountedDriveLetter(int) const override {
        count(questions_);
        return 0;
    }
    bool postedMessagesHandled(platform::ui::Hwnd window) {
        const int before = read(questions_);
        platform::ui::system().postMessage(window, platform::ui::WM_APP + 3, 0, kSlot);
        return waitFor(questions_, before + 1);
    }
    // A mount retry armed now and waited for: every earlier timer of the window has fired.
    bool earlierTimersFired(platform::ui::Hwnd window, platform::ui::ManualClock& clock) {
        const int before = read(attempts_);
        platform::ui::system().sendMessage(window, platform::ui::WM_APP + 1, 0, kSlot);
        clock.advance(3000ms);
        const bool fired = waitFor(attempts_, before + 2);
        platform::ui::system().sendMessage(window, platform::ui::WM_APP + 2, 0, kSlot);
        return fired;
    }

private:
    static constexpr int kSlot = 4;
    void count(int& counter) const {
        std::lock_guard lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    int read(const int& counter) const {
        std::lock_guard lock(mutex_);
        return counter;
    }
    bool waitFor(const int& counter, int value) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return counter >= value; });
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int attempts_ = 0;
    mutable int questions_ = 0;
};

// A server engine whose window runs on a manual clock and whose io context A is run by the test
// thread, with slot 1's client PC at the left place linked over the network only. The window's
// repeated multimedia key goes to a recording output.
class NetworkMultimediaKeyTest : public ::testing::Test {
protected:
    NetworkMultimediaKeyTest()
        : root_(temp_.path()), files_(root_, [] { return kRadio; }, [](std::uint16_t) { return true; }) {
        core::MainConfigRecord main;
        main.general.radio = kRadio;
        main.general.mode = 1;
        const auto dir = temp_.path() / "ProgramData" / "Dorvex" / "Velmar";
        std::filesystem::create_directories(dir);
        const auto main_bytes = core::serialize(main);
        std::ofstream(dir / "Velmar.Cfg", std::ios::binary)
            .write(reinterpret_cast<const char*>(main_bytes.data()), static_cast<std::streamsize>(main_bytes.size()));
        core::Bytes peer(core::PeerConfigFile::kSize, 0);
        for (int slot = 0; slot < 6; ++slot) {
            core::DeviceSlotRecord record;
            if (slot == kSlot) {
                record.present = 1;
                record.address = tests::slotDevice(slot);
                record.position = 0;
            }
            const auto encoded = core::serialize(record);
            std::copy(encoded.begin(), encoded.end(), peer.begin() + slot * 43);
        }
        std::ofstream(dir / "Velmar_60_50_40_30_20_10.Cfg", std::ios::binary)
            .write(reinterpret_cast<const char*>(peer.data()), static_cast<std::streamsize>(peer.size()));

        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        windows_ = platform::ui::WindowSystem::create(options).value();
        Velmar::Kvm::RegisterEngineWindowClass();
    }
    ~NetworkMultimediaKeyTest() override {
        if (engine_) engine_->Stop();
    }

    void SetUp() override {
        engine_.emplace(run_.context);
        engine_->attachWindowServices({&marker_, nullptr, &repeats_});
        ASSERT_EQ(engine_->Start(), 0);
        settle();
        engine_->OnPeerLinkStateChanged(kSlot, true, true);
        ASSERT_EQ(engine_->controlLinkedPositions(), 0x01);
        ASSERT_EQ(engine_->hidLinkedPositions(), 0x00);
    }

    void settle() {
        run_.io_a.restart();
        run_.io_a.poll();
    }
    template <class Condition>
    bool runUntil(Condition condition) {
        auto guard = asio::make_work_guard(run_.io_a);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        run_.io_a.restart();
        while (!condition() && std::chrono::steady_clock::now() < deadline) run_.io_a.run_one_for(50ms);
        return condition();
    }
    platform::ui::Hwnd window() const { return engine_->engineWindow(); }

    static constexpr int kSlot = 1;
    static inline const core::RadioAddress kRadio{0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::sim::VirtualDesktop desktop_;
    tests::TempDir temp_;
    platform::Root root_;
    Velmar::Host::ConfigFiles files_;
    tests::WorkerRun run_{root_, files_, kRadio, desktop_};
    WindowMarker marker_;
    tests::FakeHidOutput repeats_;
    std::optional<Velmar::Kvm::ServerEngine> engine_;
};

// Volume up held in the key window for a client PC: sent as a press and release at once, then the
// engine window repeats it 500 ms later and every 80 ms, until the release ends the repetition
// without being sent itself.
TEST_F(NetworkMultimediaKeyTest, HeldVolumeKeyRepeatsUntilItsRelease) {
    ServerPipeInputJobs jobs(*engine_);
    const std::vector<std::pair<std::uint16_t, bool>> tap{{115, true}, {115, false}};
    jobs.RunMultimediaKey(kSlot, 115, true);
    EXPECT_FALSE(engine_->router()->targetIsBluetooth());
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));

    clock_->advance(499ms);
    clock_->advance(1ms);
    ASSERT_TRUE(runUntil([&] { return repeats_.media_keys.size() == 2; }));
    EXPECT_EQ(repeats_.media_keys, tap);
    clock_->advance(80ms);
    ASSERT_TRUE(runUntil([&] { return repeats_.media_keys.size() == 4; }));

    jobs.RunMultimediaKey(kSlot, 115, false);
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    ASSERT_TRUE(marker_.earlierTimersFired(window(), *clock_));
    settle();
    EXPECT_EQ(repeats_.media_keys.size(), 4u) << "the release ended the repetition";

    // The next press starts over: sent at once and repeated again.
    jobs.RunMultimediaKey(kSlot, 114, true);
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    clock_->advance(500ms);
    ASSERT_TRUE(runUntil([&] { return repeats_.media_keys.size() == 6; }));
    EXPECT_EQ(repeats_.media_keys[4], (std::pair<std::uint16_t, bool>{114, true}));
    jobs.RunMultimediaKey(kSlot, 114, false);
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
}

// The desktop program went away while it held volume down in its key window: the repetition ends
// with it instead of running on until some later key.
TEST_F(NetworkMultimediaKeyTest, RepeatEndsWhenTheDesktopProgramGoes) {
    const std::uint8_t key[] = {114, 1};
    core::ParsedPipeFrame frame;
    frame.code = PIPE_CMD_MULTIMEDIA_KEY;
    frame.parameter = kSlot;
    frame.length = 2;
    frame.payload = key;
    engine_->pipeCommands().Dispatch(frame);
    settle();
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    clock_->advance(500ms);
    ASSERT_TRUE(runUntil([&] { return repeats_.media_keys.size() == 2; }));

    engine_->onPipeConnectionClosed(false, false);
    settle();
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    ASSERT_TRUE(marker_.earlierTimersFired(window(), *clock_));
    settle();
    EXPECT_EQ(repeats_.media_keys.size(), 2u);
}

// The same engine with the user-session helper's records, the router writing to the recording
// output (the window's repeat with it) and input on the client PC at the left place.
class HelperInputTest : public NetworkMultimediaKeyTest {
protected:
    using Keys = std::vector<std::pair<std::uint16_t, bool>>;

    void SetUp() override {
        engine_.emplace(run_.context, Velmar::Kvm::ServerEngine::RouterOutputs{&repeats_, nullptr});
        engine_->attachWindowServices({&marker_, nullptr, nullptr});
        ASSERT_EQ(engine_->Start(), 0);
        settle();
        engine_->OnPeerLinkStateChanged(kSlot, true, true);
        ASSERT_TRUE(engine_->router()->SwitchToTarget(0, Velmar::Kvm::InputRouter::kCodeReturnPoint, {960, 540}));
        ASSERT_FALSE(engine_->router()->targetIsBluetooth());
    }
    void returnHere() { engine_->router()->ReturnToLocal(Velmar::Kvm::InputRouter::kReturnReset, -2, true); }
};

// Volume up from the helper while a client PC has the input: one press-release pair at once, then
// the engine window's pairs from 500 ms on every 80 ms, until the release, which sends nothing.
TEST_F(HelperInputTest, VolumeUpRepeatsUntilItsReleaseWhichSendsNothing) {
    engine_->HandleChannelInput(core::ChannelMediaKey{115, true});
    EXPECT_EQ(repeats_.media_keys, (Keys{{115, true}, {115, false}}));
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    clock_->advance(499ms);
    settle();
    EXPECT_EQ(repeats_.media_keys.size(), 2u);
    clock_->advance(1ms);
    ASSERT_TRUE(runUntil([&] { return repeats_.media_keys.size() == 4; }));
    clock_->advance(80ms);
    ASSERT_TRUE(runUntil([&] { return repeats_.media_keys.size() == 6; }));

    engine_->HandleChannelInput(core::ChannelMediaKey{115, false});
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    ASSERT_TRUE(marker_.earlierTimersFired(window(), *clock_));
    settle();
    EXPECT_EQ(repeats_.media_keys.size(), 6u);

    // Mute is not repeated: its press and release go out as they come.
    engine_->HandleChannelInput(core::ChannelMediaKey{113, true});
    engine_->HandleChannelInput(core::ChannelMediaKey{113, false});
    EXPECT_EQ(Keys(repeats_.media_keys.begin() + 6, repeats_.media_keys.end()), (Keys{{113, true}, {113, false}}));
}

// The helper went away while its volume key repeated: the repetition ends with it.
TEST_F(HelperInputTest, RepeatEndsWhenTheHelperPipeCloses) {
    engine_->HandleChannelInput(core::ChannelMediaKey{114, true});
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    engine_->onChannelIdle(false);
    settle();
    ASSERT_TRUE(marker_.postedMessagesHandled(window()));
    ASSERT_TRUE(marker_.earlierTimersFired(window(), *clock_));
    clock_->advance(600ms);
    ASSERT_TRUE(marker_.earlierTimersFired(window(), *clock_));
    settle();
    EXPECT_EQ(repeats_.media_keys.size(), 2u);
}

TEST_F(HelperInputTest, KeysAndMediaKeysCountOnlyWhileInputIsAwayAndMouseRecordsAlways) {
    const core::KEYBOARD_INPUT_DATA key{0, 0x1E, 0, 0, 0};
    engine_->HandleChannelInput(key);
    ASSERT_EQ(repeats_.keys.size(), 1u);
    EXPECT_EQ(repeats_.keys[0].make_code, 0x1E);

    // A helper's move while away reaches the router, which keeps the cursor parked.
    desktop_.clip(std::nullopt);
    core::MOUSE_INPUT_DATA move;
    move.last_x = 7;
    move.extra_information = core::REINJECTED_MOUSE_TAG;
    engine_->HandleChannelInput(move);
    EXPECT_EQ(desktop_.clipRect(), (platform::Rect{960, 540, 961, 541}));
    ASSERT_FALSE(repeats_.mice.empty());
    EXPECT_EQ(repeats_.mice.back().last_x, 7);

    returnHere();
    settle();
    const auto mice = repeats_.mice.size();
    engine_->HandleChannelInput(key);
    engine_->HandleChannelInput(core::ChannelMediaKey{115, true});
    engine_->HandleChannelInput(move);
    EXPECT_EQ(repeats_.keys.size(), 1u);
    EXPECT_TRUE(repeats_.media_keys.empty());
    EXPECT_EQ(repeats_.mice.size(), mice) << "a local move is not routed to the target";
    EXPECT_EQ(desktop_.clipRect(), desktop_.virtualScreen()) << "nor is the cursor parked";
}

}  // namespace
