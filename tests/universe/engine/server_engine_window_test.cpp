#include "core/filter_driver_codes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/raw_input.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/hid/hid_device_table.hpp"
#include "universe/engine/server_engine.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/input/fake_router_services.hpp"
#include "tests/universe/engine/kept_raw_input_posts.hpp"
#include "tests/universe/engine/running_server_engine.hpp"
#include "tests/universe/engine/worker_run.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace {

using namespace Velmar::Host;
using Velmar::Kvm::ServerEngine;
using platform::Event;
using platform::RawInput;
using platform::ui::Hwnd;
using namespace std::chrono_literals;

constexpr platform::ui::UINT kMountPeerDrive = platform::ui::WM_APP + 1;
constexpr platform::ui::UINT kStopMountRetry = platform::ui::WM_APP + 2;
constexpr platform::ui::UINT kReportDriveMounted = platform::ui::WM_APP + 3;
constexpr platform::ui::UINT kMultimediaKey = platform::ui::WM_APP + 4;
constexpr auto kWait = 10s;

const platform::RawDeviceInfo kConsumerControl{platform::RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 0x0C, 0x01};
const platform::RawDeviceInfo kSystemControl{platform::RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 0x01, 0x80};
const platform::RawDeviceInfo kTouchpad{platform::RawInputType::RIM_TYPEHID, 0x6CB, 0xCE7E, 0x0D, 0x05};

// Mounts called from the window's thread: per-slot answers, every attempt counted.
class FakeDrives : public Velmar::Kvm::PeerDriveMounter {
public:
    bool MountPeerDrive(int slot) override {
        std::lock_guard lock(mutex_);
        ++attempts_[static_cast<std::size_t>(slot)];
        changed_.notify_all();
        return succeed_[static_cast<std::size_t>(slot)];
    }
    char mountedDriveLetter(int slot) const override {
        std::lock_guard lock(mutex_);
        return letters_[static_cast<std::size_t>(slot)];
    }
    void answer(int slot, bool succeed) {
        std::lock_guard lock(mutex_);
        succeed_[static_cast<std::size_t>(slot)] = succeed;
    }
    void setLetter(int slot, char letter) {
        std::lock_guard lock(mutex_);
        letters_[static_cast<std::size_t>(slot)] = letter;
    }
    int attempts(int slot) const {
        std::lock_guard lock(mutex_);
        return attempts_[static_cast<std::size_t>(slot)];
    }
    bool waitForAttempts(int slot, int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return attempts_[static_cast<std::size_t>(slot)] >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::array<int, 6> attempts_{};
    std::array<bool, 6> succeed_{};
    std::array<char, 6> letters_{};
};

// The router's side of raw input; called on io context A, which the test thread runs.
class FakeRawReceiver : public Velmar::Kvm::RawInputReceiver {
public:
    void HandleRawMouseRecord(const core::MOUSE_INPUT_DATA& record) override { mice.push_back(record); }
    void RouteRawKeyboard(const core::KEYBOARD_INPUT_DATA& record) override { keys.push_back(record); }
    void OnConsumerBits(std::uint32_t old_bits, std::uint32_t new_bits) override {
        consumer_bits.push_back({old_bits, new_bits});
    }
    std::vector<core::MOUSE_INPUT_DATA> mice;
    std::vector<core::KEYBOARD_INPUT_DATA> keys;
    std::vector<Velmar::Kvm::ConsumerChange> consumer_bits;
};

const core::RadioAddress kRadio{0x10, 0x20, 0x30, 0x40, 0x50, 0x60};

// A started server engine whose window runs on a manual clock. Raw input is kept instead of
// posted, and the test hands each message to the window with a synchronous send, so every step
// is handled before the next one starts.
class ServerEngineWindowTest : public ::testing::Test {
protected:
    ServerEngineWindowTest()
        : root_(temp_.path()),
          files_(root_, [] { return kRadio; }, [](std::uint16_t) { return true; }) {
        core::MainConfigRecord main;
        main.general.radio = kRadio;
        main.general.mode = 1;
        const auto bytes = core::serialize(main);
        const auto dir = temp_.path() / "ProgramData" / "Dorvex" / "Velmar";
        tests::writeWholeFile(dir / "Velmar.Cfg", core::Bytes(bytes.begin(), bytes.end()));
        core::Bytes peer(core::PeerConfigFile::kSize, 0);
        for (int slot = 0; slot < 6; ++slot) {
            const auto empty = core::serialize(core::DeviceSlotRecord{});
            std::copy(empty.begin(), empty.end(), peer.begin() + slot * 43);
        }
        tests::writeWholeFile(dir / "Velmar_60_50_40_30_20_10.Cfg", peer);

        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        windows_ = platform::ui::WindowSystem::create(options).value();
        Velmar::Kvm::RegisterEngineWindowClass();
        RawInput::instance().clear();
    }

    ~ServerEngineWindowTest() override {
        if (engine_) engine_->Stop();
        RawInput::instance().clear();
    }

    // With keep_posts the raw-input messages wait for handOver(); without, the window's own
    // delivery posts them.
    void start(bool keep_posts = true) {
        engine_.emplace(run_.context);
        engine_->attachWindowServices({&drives_, &receiver_, &hid_});
        ASSERT_EQ(engine_->Start(), 0);
        settle();
        if (!keep_posts) return;
        posts_.keep();
    }

    Hwnd window() const { return engine_->engineWindow(); }
    platform::ui::LResult send(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam) {
        return platform::ui::system().sendMessage(window(), message, wparam, lparam);
    }
    // Hands the kept raw-input messages to their windows, then runs the jobs they posted.
    void handOver() {
        posts_.handOver();
        settle();
    }
    void settle() {
        run_.io_a.restart();
        run_.io_a.poll();
    }
    // Runs io context A until the condition holds; false when it did not within the wait.
    template <class Condition>
    bool runUntil(Condition condition) {
        auto guard = asio::make_work_guard(run_.io_a);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        run_.io_a.restart();
        while (!condition() && std::chrono::steady_clock::now() < deadline) run_.io_a.run_one_for(50ms);
        return condition();
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::sim::VirtualDesktop desktop_;
    tests::TempDir temp_;
    platform::Root root_;
    ConfigFiles files_;
    tests::WorkerRun run_{root_, files_, kRadio, desktop_};
    FakeDrives drives_;
    FakeRawReceiver receiver_;
    tests::FakeHidOutput hid_;
    tests::KeptRawInputPosts posts_;
    std::optional<ServerEngine> engine_;
};

TEST_F(ServerEngineWindowTest, RawKeysWithoutMakeCodeGetItFromTheVirtualKey) {
    start();
    const std::array<platform::RawInputDevice, 1> keyboard{{{1, 6, platform::RIDEV_INPUTSINK, window().value}}};
    ASSERT_TRUE(RawInput::instance().registerDevices(keyboard));

    struct Case {
        const char* name;
        platform::RawKeyboard raw;
        std::optional<core::KEYBOARD_INPUT_DATA> routed;  // nothing: not dispatched
    };
    const std::uint16_t up = core::KEYBOARD_INPUT_DATA::KEY_BREAK, e0 = core::KEYBOARD_INPUT_DATA::KEY_E0;
    const Case cases[] = {
        {"shift", {0, 0, 0x10, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 42, 0, 0, 0}},
        {"left shift", {0, 0, 0xA0, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 42, 0, 0, 0}},
        {"right shift", {0, 0, 0xA1, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 54, 0, 0, 0}},
        {"control", {0, 0, 0x11, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 29, 0, 0, 0}},
        {"alt", {0, 0, 0x12, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 56, 0, 0, 0}},
        {"space released", {0, up, 0x20, 0x101, 0}, core::KEYBOARD_INPUT_DATA{0, 57, up, 0, 0}},
        {"left arrow", {0, 0, 0x25, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 75, e0, 0, 0}},
        {"up arrow", {0, 0, 0x26, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 72, e0, 0, 0}},
        {"right arrow", {0, 0, 0x27, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 77, e0, 0, 0}},
        {"down arrow released", {0, up, 0x28, 0x101, 0}, core::KEYBOARD_INPUT_DATA{0, 80, e0 | up, 0, 0}},
        {"delete", {0, 0, 0x2E, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 83, e0, 0, 0}},
        {"left windows", {0, 0, 0x5B, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 91, e0, 0, 0}},
        {"right windows", {0, 0, 0x5C, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 92, e0, 0, 0}},
        {"a key with its make code", {0x1E, 0, 0x41, 0x100, 0}, core::KEYBOARD_INPUT_DATA{0, 0x1E, 0, 0, 0}},
        {"a key the table does not know", {0, 0, 0x41, 0x100, 0}, std::nullopt},
        {"make code 255", {255, 0, 0, 0x100, 0}, std::nullopt},
        {"our own injection", {0x1E, 0, 0x41, 0x100, core::INJECTED_KEY_TAG}, std::nullopt},
        {"an injection of another program", {0x1E, 0, 0x41, 0x100, 0x1234},
         core::KEYBOARD_INPUT_DATA{0, 0x1E, 0, 0, 0x1234}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        receiver_.keys.clear();
        ASSERT_TRUE(RawInput::instance().deliverKeyboard(0, c.raw));
        handOver();
        if (c.routed) {
            ASSERT_EQ(receiver_.keys.size(), 1u);
            EXPECT_EQ(receiver_.keys[0], *c.routed);
        } else {
            EXPECT_TRUE(receiver_.keys.empty());
        }
    }
}

TEST_F(ServerEngineWindowTest, RawMouseRecordsAreTaggedByTheAbsoluteFlagAndOursAreSkipped) {
    start();
    const std::array<platform::RawInputDevice, 1> mouse{{{1, 2, platform::RIDEV_INPUTSINK, window().value}}};
    ASSERT_TRUE(RawInput::instance().registerDevices(mouse));

    struct Case {
        const char* name;
        std::uint16_t flags;
        std::uint32_t extra;
        std::optional<std::uint32_t> tag;  // nothing: not dispatched
    };
    const Case cases[] = {
        {"relative move", 0, 0, core::REINJECTED_MOUSE_TAG},
        {"absolute move", platform::MOUSE_MOVE_ABSOLUTE, 0, core::INJECTED_INPUT_TAG},
        {"absolute over the virtual desktop", platform::MOUSE_MOVE_ABSOLUTE | 2, 0x99, core::INJECTED_INPUT_TAG},
        {"our own injection", 0, core::INJECTED_INPUT_TAG, std::nullopt},
        {"the mouse filter's re-injection", 0, core::REINJECTED_MOUSE_TAG, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        receiver_.mice.clear();
        ASSERT_TRUE(RawInput::instance().deliverMouse(0x10001, {c.flags, 0x0401, 0x0078, 0x5, -3, 9, c.extra}));
        handOver();
        if (!c.tag) {
            EXPECT_TRUE(receiver_.mice.empty());
            continue;
        }
        ASSERT_EQ(receiver_.mice.size(), 1u);
        EXPECT_EQ(receiver_.mice[0], (core::MOUSE_INPUT_DATA{0x4000, c.flags, 0x0401, 0x0078, 0x5, -3, 9, *c.tag}));
    }
}

// A keyboard's Consumer Control collection holding volume up: the held flag goes up and the router
// hears the old and new consumer masks; the release takes both back. Devices outside the table
// are ignored.
TEST_F(ServerEngineWindowTest, ConsumerKeysOfRawHidDevicesReachTheRouterAndSetTheHeldFlag) {
    auto& raw = RawInput::instance();
    const core::Bytes volume_keys{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x25, 0x01, 0x75,
                                  0x01, 0x95, 0x02, 0x09, 0xE9, 0x09, 0xEA, 0x81, 0x02, 0x95, 0x06, 0x81, 0x01, 0xC0};
    const auto keyboard = raw.addDevice(kConsumerControl, volume_keys);
    start();

    ASSERT_TRUE(raw.deliverHid(keyboard, 2, core::Bytes{0x03, 0x01}));
    handOver();
    EXPECT_TRUE(engine_->consumerKeysHeld());
    ASSERT_TRUE(raw.deliverHid(keyboard, 2, core::Bytes{0x03, 0x00}));
    handOver();
    EXPECT_FALSE(engine_->consumerKeysHeld());
    EXPECT_EQ(receiver_.consumer_bits,
              (std::vector<Velmar::Kvm::ConsumerChange>{{0, 0x40}, {0x40, 0}}));

    // A consumer device that arrives while the window lives is entered then.
    const auto later = raw.addDevice(kConsumerControl, volume_keys);
    handOver();
    ASSERT_TRUE(raw.deliverHid(later, 2, core::Bytes{0x03, 0x02}));
    handOver();
    EXPECT_TRUE(engine_->consumerKeysHeld());
    ASSERT_EQ(receiver_.consumer_bits.size(), 3u);
    EXPECT_EQ(receiver_.consumer_bits.back(), (Velmar::Kvm::ConsumerChange{0, 0x80}));
}

TEST_F(ServerEngineWindowTest, RawInputReachesTheWindowThroughTheWindowLayer) {
    start(false);
    const std::array<platform::RawInputDevice, 1> keyboard{{{1, 6, platform::RIDEV_INPUTSINK, window().value}}};
    ASSERT_TRUE(RawInput::instance().registerDevices(keyboard));
    ASSERT_TRUE(RawInput::instance().deliverKeyboard(0, {0x1E, 0, 0x41, 0x100, 0}));
    EXPECT_TRUE(runUntil([&] { return receiver_.keys.size() == 1; }));
}

TEST_F(ServerEngineWindowTest, ControlKeyCollectionsAreRegisteredForTheWindowWhileItLives) {
    start();
    const std::uint32_t flags = platform::RIDEV_INPUTSINK | platform::RIDEV_DEVNOTIFY;
    const std::vector<platform::RawInputDevice> expected{{1, 0x80, flags, window().value},
                                                         {0x0C, 1, flags, window().value}};
    EXPECT_EQ(RawInput::instance().registrations(), expected);
    engine_->Stop();
    engine_.reset();
    EXPECT_TRUE(RawInput::instance().registrations().empty());
}

TEST_F(ServerEngineWindowTest, PrecisionTouchpadArrivalAndRemovalSetAndClearTouchpadPresent) {
    auto& raw = RawInput::instance();
    const auto touchpad = raw.addDevice(kTouchpad);
    start();
    EXPECT_TRUE(engine_->touchpadPresent());

    raw.removeDevice(touchpad);
    handOver();
    EXPECT_FALSE(engine_->touchpadPresent());

    const auto consumer = raw.addDevice(kConsumerControl);
    handOver();
    EXPECT_FALSE(engine_->touchpadPresent());
    raw.addDevice(kTouchpad);
    handOver();
    EXPECT_TRUE(engine_->touchpadPresent());
    raw.removeDevice(consumer);
    handOver();
    EXPECT_TRUE(engine_->touchpadPresent());
    // Every WM_DEVICECHANGE answers 1, also one the window does not act on.
    EXPECT_EQ(send(platform::WM_DEVICECHANGE, 0x0007, 0), 1);
}

TEST_F(ServerEngineWindowTest, FailedMountIsRetriedUntilItSucceedsOrIsStopped) {
    start();
    // Timers of slot 5 serve as a marker: a retry timer due earlier fires before it does.
    auto markerPasses = [&] {
        clock_->advance(10ms);
        const int before = drives_.attempts(5);
        send(kMountPeerDrive, 0, 5);
        return before;
    };

    send(kMountPeerDrive, 0, 2);
    EXPECT_EQ(drives_.attempts(2), 1);
    clock_->advance(3000ms);
    ASSERT_TRUE(drives_.waitForAttempts(2, 2));
    drives_.answer(2, true);
    clock_->advance(3000ms);
    ASSERT_TRUE(drives_.waitForAttempts(2, 3));

    // Succeeded: the timer is gone.
    int marker = markerPasses();
    clock_->advance(3000ms);
    ASSERT_TRUE(drives_.waitForAttempts(5, marker + 2));
    EXPECT_EQ(drives_.attempts(2), 3);
    send(kStopMountRetry, 0, 5);

    // Stopped by WM_APP+2 before the retry.
    send(kMountPeerDrive, 0, 1);
    send(kStopMountRetry, 0, 1);
    marker = markerPasses();
    clock_->advance(3000ms);
    ASSERT_TRUE(drives_.waitForAttempts(5, marker + 2));
    EXPECT_EQ(drives_.attempts(1), 1);
    send(kStopMountRetry, 0, 5);

    // A slot outside the six is nobody's.
    EXPECT_EQ(send(kMountPeerDrive, 0, 6), 0);
    EXPECT_EQ(send(kMountPeerDrive, 0, -1), 0);
}

TEST_F(ServerEngineWindowTest, HeldMultimediaKeyRepeatsAfter500MsThenEvery80Ms) {
    start();
    send(kMultimediaKey, 115, 1);
    clock_->advance(500ms);
    ASSERT_TRUE(runUntil([&] { return hid_.media_keys.size() == 2; }));
    clock_->advance(80ms);
    ASSERT_TRUE(runUntil([&] { return hid_.media_keys.size() == 4; }));
    const std::vector<std::pair<std::uint16_t, bool>> pair{{115, true}, {115, false}};
    EXPECT_EQ(std::vector(hid_.media_keys.begin(), hid_.media_keys.begin() + 2), pair);
    EXPECT_EQ(std::vector(hid_.media_keys.begin() + 2, hid_.media_keys.end()), pair);

    // Released: no more repeats; a slot-5 mount retry due later shows the timer is gone.
    send(kMultimediaKey, 115, 0);
    clock_->advance(10ms);
    send(kMountPeerDrive, 0, 5);
    clock_->advance(3000ms);
    ASSERT_TRUE(drives_.waitForAttempts(5, 2));
    settle();
    EXPECT_EQ(hid_.media_keys.size(), 4u);
}

TEST(HidDeviceTableTest, EntersControlKeyCollectionsAndFollowsArrivalsAndRemovals) {
    RawInput raw;
    const auto consumer = raw.addDevice(kConsumerControl, {0x05, 0x0C});
    const auto system_control = raw.addDevice(kSystemControl);
    const auto mouse_collection = raw.addDevice({platform::RawInputType::RIM_TYPEHID, 1, 2, 0x01, 0x02});
    const auto keyboard = raw.addDevice({platform::RawInputType::RIM_TYPEKEYBOARD, 0, 0, 0x01, 0x06});
    Velmar::Kvm::HidDeviceTable table(raw);
    std::atomic<bool> held{true}, touchpad{true};
    table.ListRawInputDevices(held, touchpad);
    EXPECT_FALSE(held.load());
    EXPECT_FALSE(touchpad.load());
    EXPECT_EQ(table.size(), 2u);
    ASSERT_NE(table.find(consumer), nullptr);
    EXPECT_TRUE(table.find(consumer)->entries.empty()) << "its descriptor declares no input field";
    EXPECT_NE(table.find(system_control), nullptr);
    EXPECT_EQ(table.find(mouse_collection), nullptr);
    EXPECT_EQ(table.find(keyboard), nullptr);

    const auto second = raw.addDevice(kConsumerControl);
    table.OnHidDeviceChange(held, true, second);
    table.OnHidDeviceChange(held, true, second);  // already there
    EXPECT_EQ(table.size(), 3u);
    raw.removeDevice(consumer);
    table.OnHidDeviceChange(held, false, consumer);
    table.OnHidDeviceChange(held, false, consumer);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find(consumer), nullptr);
    table.OnHidDeviceChange(held, true, 0xDEAD);  // gone before its arrival was handled
    EXPECT_EQ(table.size(), 2u);

    raw.addDevice(kTouchpad);
    table.ListRawInputDevices(held, touchpad);
    EXPECT_TRUE(touchpad.load());
    table.FreeHidDeviceTable();
    EXPECT_EQ(table.size(), 0u);
}

TEST(RunningServerEngineWindowTest, MountedDriveLetterIsReportedToTheDesktopProgram) {
    FakeDrives drives;
    drives.setLetter(2, 0);
    drives.setLetter(3, '?');
    drives.setLetter(4, 'z');
    tests::RunningServerEngine server;
    server.engine->attachWindowServices({&drives, nullptr, nullptr});
    server.start();
    auto desktop = server.desktopProgram();
    ASSERT_TRUE(desktop);
    const Hwnd window = server.engine->engineWindow();
    for (const int slot : {2, 3, 4})
        EXPECT_EQ(platform::ui::system().sendMessage(window, kReportDriveMounted, 0, slot), 0);
    // Slots without a letter send nothing: the first report is slot 4's.
    for (;;) {
        const auto frame = desktop->receive();
        ASSERT_TRUE(frame);
        if (frame->code != core::PipeEvent::PIPE_EVT_DRIVE_MOUNTED) continue;
        EXPECT_EQ(frame->parameter, 4);
        EXPECT_EQ(frame->payload, (core::Bytes{'z'}));
        break;
    }
}

}  // namespace
