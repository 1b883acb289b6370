#include "core/filter_driver_codes.hpp"
#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "platform/raw_input.hpp"
#include "platform/registry.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/server_engine.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/client_pc_files.hpp"
#include "tests/universe/engine/kept_raw_input_posts.hpp"
#include "tests/universe/engine/worker_run.hpp"

#include <asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Velmar::Kvm::ClientEngine;
using platform::RawInput;
using platform::ui::Hwnd;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;
constexpr platform::ui::UINT kMountPeerDrive = platform::ui::WM_APP + 1;
constexpr platform::ui::UINT kStopMountRetry = platform::ui::WM_APP + 2;

const core::RadioAddress kRadio{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a};
const core::RadioAddress kServerAddress{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
const core::RadioAddress kOtherDevice{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// Mounts of the server's share, answered as the test says and counted.
class FakeDrives : public Velmar::Kvm::PeerDriveMounter {
public:
    bool MountPeerDrive(int slot) override {
        std::lock_guard lock(mutex_);
        ++attempts_[slot];
        changed_.notify_all();
        return succeed_;
    }
    char mountedDriveLetter(int) const override { return 0; }
    void answer(bool succeed) {
        std::lock_guard lock(mutex_);
        succeed_ = succeed;
    }
    int attempts(int slot) const {
        std::lock_guard lock(mutex_);
        return attempts_[slot];
    }
    bool waitForAttempts(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return attempts_[0] >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int attempts_[6]{};
    bool succeed_ = false;
};

// A started client engine whose selected server is 112233445566 (unreachable), its window on a
// manual clock. Raw input is kept instead of posted, and the test hands each message to the window
// with a synchronous send, so every step is handled before the next one starts.
class ClientEngineWindowTest : public ::testing::Test {
protected:
    ClientEngineWindowTest()
        : root_(temp_.path()), files_(root_, [] { return kRadio; }, [](std::uint16_t) { return true; }) {
        const auto dir = temp_.path() / "ProgramData" / "Dorvex" / "Velmar";
        tests::writeClientPcFiles(dir, dir / "Velmar_0A_1B_2C_3D_4E_5F.Cfg", kRadio, kServerAddress, 1);

        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        windows_ = platform::ui::WindowSystem::create(options).value();
        Velmar::Kvm::RegisterEngineWindowClass();
        RawInput::instance().clear();
    }

    ~ClientEngineWindowTest() override {
        if (engine_) engine_->Stop();
        RawInput::instance().clear();
    }

    void start() {
        engine_.emplace(run_.context);
        engine_->attachPeerDrives(&drives_);
        ASSERT_EQ(engine_->Start(), 0);
        settle();
        posts_.keep();
    }

    platform::ui::LResult send(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam) {
        return platform::ui::system().sendMessage(engine_->engineWindow(), message, wparam, lparam);
    }
    // Hands the kept raw-input messages to their windows, then runs the jobs they dispatched.
    void handOver() {
        posts_.handOver();
        settle();
    }
    void settle() {
        run_.io_a.restart();
        run_.io_a.poll();
    }
    // The input object parks the cursor; its note to the window is posted, so wait for the watch.
    void park(platform::Point point) {
        desktop_.moveCursor(point);
        engine_->input()->OnFocusOut(true, false);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!engine_->rawInputRegistered() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(engine_->rawInputRegistered());
    }
    // A Bluetooth HID collection of a device whose BTHENUM instance records the address.
    std::uint64_t bluetoothDevice(const core::RadioAddress& address, const std::string& pid, int collection) {
        const std::string instance = "{00001124-0000-1000-8000-00805f9b34fb}_VID&0002004c_PID&" + pid;
        const platform::Registry registry(root_.registryDir());
        auto key = registry.create(platform::Registry::Hive::localMachine,
                                   "SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\" + instance + "\\8&2a1b&0&" + pid +
                                       "\\Device Parameters");
        EXPECT_TRUE(key);
        if (key) {
            EXPECT_TRUE(key->setBinary("BluetoothAddress", core::Bytes(address.begin(), address.end())));
        }
        auto& raw_input = RawInput::instance();
        const auto device = raw_input.addDevice({platform::RawInputType::RIM_TYPEKEYBOARD, 0x4C, 0x267, 0x01, 0x06});
        raw_input.setDeviceName(device, fmt::format("\\\\?\\HID#{}&Col0{}#9&1f&0&0000#{{884b96c3-56ef-11d1-bc8c-00a0c91405dd}}",
                                                    instance, collection));
        return device;
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::sim::VirtualDesktop desktop_;
    tests::TempDir temp_;
    platform::Root root_;
    Velmar::Host::ConfigFiles files_;
    tests::WorkerRun run_{root_, files_, kRadio, desktop_};
    FakeDrives drives_;
    std::optional<ClientEngine> engine_;
    tests::KeptRawInputPosts posts_;
};

TEST_F(ClientEngineWindowTest, ParkedCursorGoesBackOnLocalInputButNotOnInjectedOrTheServersBluetoothInput) {
    start();
    auto& raw_input = RawInput::instance();
    const auto mouse = raw_input.addDevice({platform::RawInputType::RIM_TYPEMOUSE, 0x46D, 0xC077, 0x01, 0x02});
    const auto keyboard = raw_input.addDevice({platform::RawInputType::RIM_TYPEKEYBOARD, 0x46D, 0xC31C, 0x01, 0x06});
    const auto server_keys = bluetoothDevice(kServerAddress, "0267", 1);
    const auto server_pen = bluetoothDevice(kServerAddress, "0268", 2);
    const auto phone = bluetoothDevice(kOtherDevice, "0269", 1);
    platform::RawMouse injected;
    injected.last_x = 4;
    injected.extra_information = core::INJECTED_INPUT_TAG;
    platform::RawMouse local = injected;
    local.extra_information = 0;
    const platform::RawKeyboard key{0x1E, 0, 0x41, 0x100, 0};

    const struct Case {
        const char* name;
        std::function<bool()> deliver;
        bool released;
    } cases[] = {
        {"the system's own mouse input", [&] { return raw_input.deliverMouse(mouse, injected); }, false},
        {"the server's keyboard over Bluetooth HID", [&] { return raw_input.deliverKeyboard(server_keys, key); }, false},
        {"another collection of the server's device", [&] { return raw_input.deliverKeyboard(server_pen, key); }, true},
        {"another Bluetooth device", [&] { return raw_input.deliverKeyboard(phone, key); }, true},
        {"the local mouse", [&] { return raw_input.deliverMouse(mouse, local); }, true},
        {"the local keyboard", [&] { return raw_input.deliverKeyboard(keyboard, key); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        park({300, 200});
        EXPECT_EQ(desktop_.clipRect(), (platform::Rect{300, 200, 301, 201}));
        ASSERT_TRUE(c.deliver());
        handOver();
        EXPECT_EQ(engine_->input()->parked(), !c.released);
        if (c.released) {
            EXPECT_EQ(desktop_.cursor(), (platform::Point{960, 540}));
            EXPECT_EQ(desktop_.clipRect(), desktop_.virtualScreen());
            // The watch ended with the release: further local input changes nothing.
            EXPECT_FALSE(engine_->rawInputRegistered());
            EXPECT_TRUE(raw_input.registrations().empty());
            desktop_.moveCursor({10, 10});
            EXPECT_FALSE(raw_input.deliverMouse(mouse, local));
            EXPECT_EQ(desktop_.cursor(), (platform::Point{10, 10}));
        } else {
            EXPECT_EQ(desktop_.cursor(), (platform::Point{300, 200}));
            engine_->input()->ReleaseCursor();
        }
    }
}

TEST_F(ClientEngineWindowTest, SecureDesktopFreesTheParkedCursorAndNothingIsWatched) {
    start();
    park({300, 200});
    ASSERT_EQ(RawInput::instance().registrations().size(), 4u);
    // The lock screen takes the input: the next look lets the cursor go and stops the watch.
    desktop_.setSecureDesktop(true);
    clock_->advance(500ms);
    // The window thread stops the watch, then posts the unclip to io context A: run that context
    // until both have happened.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while ((engine_->rawInputRegistered() || desktop_.clipRect() != desktop_.virtualScreen()) &&
           std::chrono::steady_clock::now() < deadline) {
        settle();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(engine_->rawInputRegistered());
    EXPECT_TRUE(RawInput::instance().registrations().empty());
    EXPECT_EQ(desktop_.clipRect(), desktop_.virtualScreen());

    // Parked while the lock screen has the input: only unclipped, nothing registered.
    desktop_.moveCursor({50, 60});
    engine_->input()->OnFocusOut(true, false);
    send(Velmar::Kvm::ClientInput::kWatchLocalInput, 0, 1);
    settle();
    EXPECT_FALSE(engine_->rawInputRegistered());
    EXPECT_EQ(desktop_.clipRect(), desktop_.virtualScreen());
}

TEST_F(ClientEngineWindowTest, FailedMountOfTheServersShareIsRetriedEveryThreeSecondsUntilItSucceeds) {
    start();
    send(kMountPeerDrive, 0, 0);
    EXPECT_EQ(drives_.attempts(0), 1);
    clock_->advance(2999ms);
    clock_->advance(1ms);
    ASSERT_TRUE(drives_.waitForAttempts(2));
    drives_.answer(true);
    clock_->advance(3000ms);
    ASSERT_TRUE(drives_.waitForAttempts(3));
    // Mounting now again is one attempt that succeeds: nothing is left to retry.
    send(kMountPeerDrive, 0, 0);
    EXPECT_EQ(drives_.attempts(0), 4);
    send(kStopMountRetry, 0, 0);
}

}  // namespace
