#include "center/core/core_engine.hpp"

#include "center/receiver/receiver_server.hpp"
#include "platform/firewall.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/ui/wide_text.hpp"
#include "tests/center/core/center_fixture.hpp"
#include "tests/support/openssl.hpp"
#include "tests/support/recording_program.hpp"

#include <asio/ip/tcp.hpp>

#include <asio/post.hpp>

#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;
using center_tests::CenterFixture;

constexpr std::uint8_t kServer = 1;
constexpr std::uint8_t kClient = 0;

class CoreEngineTest : public CenterFixture {
protected:
    void placePack(const std::string& name) {
        std::ofstream(programDir() / (name + ".pack")) << "not a pack";
    }
    core::GeneralSettingsRecord cachedGeneral() const {
        const auto& image = engine_->configImage();
        return {image.mode, static_cast<std::uint8_t>(image.operation_enabled), image.tcp_port, image.autostart, 0};
    }
};

TEST_F(CoreEngineTest, StartsFromTheFilesAndTheUsersDefaults) {
    setMode(kServer);
    addSlot(3, 2, {1, 2, 3, 4, 5, 6});
    startEngine();
    EXPECT_EQ(engine_->languageCode(), "en");
    EXPECT_EQ(engine_->dpiScale(), 100);
    EXPECT_EQ(engine_->fontHeights(), (std::array<int, 4>{-9, -12, -15, -16}));
    EXPECT_EQ(engine_->configImage().radio, center_tests::kRadio);
    EXPECT_EQ(engine_->slotPosition(3), 2);
    EXPECT_EQ(engine_->slotPosition(0), 255);
    EXPECT_FALSE(engine_->radioPresent());  // the simulated world has no radio
    EXPECT_FALSE(engine_->linkConnected());
    EXPECT_EQ(engine_->customInfo().user_preference, 0);
    EXPECT_EQ(engine_->customInfo().shared_folder_access, (std::vector<std::string>{"RO", "RO"}));
}

TEST_F(CoreEngineTest, LanguagePackIsTheFirstOfTheFixedOrder) {
    struct Case {
        std::vector<std::string> present;
        std::string code;
    };
    const Case cases[] = {
        {{}, "en"},
        {{"VelmarCenterDE", "VelmarCenterJA"}, "ja"},
        {{"VelmarCenterTR", "VelmarCenterKO"}, "ko"},
        {{"VelmarCenterZH_HANT"}, "zht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove_all(programDir());
        std::filesystem::create_directories(programDir());
        for (const auto& name : c.present) placePack(name);
        startEngine();
        // A pack that does not load still names the language; the own resources stay in use.
        EXPECT_EQ(engine_->languageCode(), c.code);
        EXPECT_EQ(engine_->languageLibrary(), platform::ui::ResourceModule::current());
        engine_->BeginShutdown(false);
        engine_.reset();
    }
}

TEST_F(CoreEngineTest, GeneralSettingsAreSentOnlyWhenTheyDiffer) {
    createWindow();
    acceptLink();
    answerHello(kClient);
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);

    auto record = cachedGeneral();
    EXPECT_TRUE(engine_->SendGeneralSettings(record));  // nothing differs: nothing sent
    record.port = 30000;
    EXPECT_TRUE(engine_->SendGeneralSettings(record));
    EXPECT_TRUE(engine_->SendGeneralSettings(record));
    EXPECT_TRUE(engine_->linkConnected());
    EXPECT_FALSE(engine_->switchPending());
    record.mode = kServer;
    EXPECT_TRUE(engine_->SendGeneralSettings(record));
    EXPECT_FALSE(engine_->linkConnected());
    EXPECT_TRUE(engine_->switchPending());

    auto first = readFrame();
    EXPECT_EQ(first.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    EXPECT_EQ(core::loadLe16(first.second.data() + 2), 30000);
    auto second = readFrame();
    EXPECT_EQ(second.first, core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS);
    EXPECT_EQ(second.second[0], kServer);
}

TEST_F(CoreEngineTest, ModeSwitchCompletesWithTheFirstHelloOfTheNewMode) {
    createWindow();
    acceptLink();
    answerHello(kClient);
    auto record = cachedGeneral();
    record.mode = kServer;
    ASSERT_TRUE(engine_->SendGeneralSettings(record));
    ASSERT_TRUE(engine_->switchPending());

    core::RadioAddress zero{};
    engine_->OnServiceStatus(kClient, zero);  // the old engine still answers
    EXPECT_FALSE(engine_->linkConnected());
    EXPECT_TRUE(engine_->switchPending());
    EXPECT_FALSE(engine_->receiverStarted());

    engine_->OnServiceStatus(kServer, zero);
    EXPECT_TRUE(engine_->linkConnected());
    EXPECT_FALSE(engine_->switchPending());
    EXPECT_EQ(engine_->configImage().mode, kServer);
    EXPECT_TRUE(engine_->receiverStarted());
}

TEST_F(CoreEngineTest, ServerModeReportsTheReceiversPortAndAdapterAfterEveryHello) {
    // What the engine program's server engine provides: the mirroring rules and its own certificate.
    platform::Firewall firewall(root_);
    for (const char* name : {Velmar::Http::Receiver::kMirroringRuleTcp, Velmar::Http::Receiver::kMirroringRuleUdp}) {
        platform::FirewallRule rule;
        rule.name = name;
        ASSERT_TRUE(firewall.add(rule));
    }
    const auto cert = velmarDir() / "Cert";
    std::filesystem::create_directories(cert);
    char name[32];
    std::snprintf(name, sizeof name, "%02x%02x%02x%02x%02x%02x0a.pem", center_tests::kRadio[5], center_tests::kRadio[4], center_tests::kRadio[3], center_tests::kRadio[2],
                  center_tests::kRadio[1], center_tests::kRadio[0]);
    tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                    "/CN=velmar", "-days", "2", "-keyout", (cert / "key.pem").string(), "-out", (cert / "c.pem").string()});
    std::ofstream(cert / name) << std::ifstream(cert / "c.pem").rdbuf() << std::ifstream(cert / "key.pem").rdbuf();

    setMode(kServer);
    startEngine();
    engine_->receiverContext().adapter_luid = 0x0006'0000'0200'0000u;
    createWindow();
    // The receiver runs before the link does, so its start's report has nowhere to go: every
    // report read below answers a hello.
    const auto receiverRunning = [&] {
        std::promise<bool> running;
        asio::post(engine_->receiverStrand(), [&] {
            const auto& server = engine_->receiverContext().server;
            running.set_value(server && server->state() == Velmar::Http::Receiver::ReceiverServer::State::running);
        });
        return running.get_future().get();
    };
    ASSERT_TRUE(pumpUntil(receiverRunning));
    acceptLink();
    const auto nextState = [&] {
        for (int i = 0; i < 10; ++i) {
            auto frame = readFrame();
            if (frame.first == core::PipeCommand::PIPE_CMD_RECEIVER_STATE) return frame.second;
        }
        ADD_FAILURE() << "no receiver state";
        return core::Bytes{};
    };
    for (int hello = 0; hello < 3; ++hello) {
        SCOPED_TRACE(hello);
        engine_->setLinkConnected(false);  // so the answer is pumped until the hello is handled
        answerHello(kServer);
        const auto payload = nextState();
        ASSERT_EQ(payload.size(), 10u);
        EXPECT_EQ(core::loadLe64(payload.data() + 2), 0x0006'0000'0200'0000u);
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        std::error_code error;
        socket.connect({asio::ip::make_address("127.0.0.1"), core::loadLe16(payload.data())}, error);
        EXPECT_FALSE(error) << error.message();
    }
}

TEST_F(CoreEngineTest, HotkeyAndDeviceSettingsCompareAsTheirFieldsMean) {
    createWindow();
    acceptLink();
    answerHello(kClient);
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);
    const auto& image = engine_->configImage();

    core::HotkeySettingsRecord hotkeys{static_cast<std::uint8_t>(image.mouse_hotkey_enabled ? 7 : 0), image.first_modifier,
                                       image.second_modifier, image.auto_lock, static_cast<std::uint8_t>(image.resample)};
    EXPECT_TRUE(engine_->SendHotkeySettings(hotkeys));  // a flag compares as a boolean: not sent
    hotkeys.second_modifier = static_cast<std::uint8_t>((image.second_modifier + 1) % 4);
    EXPECT_TRUE(engine_->SendHotkeySettings(hotkeys));
    EXPECT_EQ(image.second_modifier, hotkeys.second_modifier);

    core::DeviceSettingsRecord device;
    device.width = 1920;
    device.portrait = 2;
    device.pointer_speed = 6;
    EXPECT_TRUE(engine_->SendDeviceSettings(4, device));
    device.portrait = 1;  // 2 and 1 are both true: nothing to send
    EXPECT_TRUE(engine_->SendDeviceSettings(4, device));
    EXPECT_FALSE(engine_->SendDeviceSettings(6, device));

    auto hotkey_frame = readFrame();
    EXPECT_EQ(hotkey_frame.first, core::PipeCommand::PIPE_CMD_HOTKEY_SETTINGS);
    EXPECT_EQ(hotkey_frame.second.size(), core::HotkeySettingsRecord::kSize);
    auto device_frame = readFrame();
    EXPECT_EQ(device_frame.first, core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS);
    EXPECT_EQ(core::loadLe16(device_frame.second.data() + 2), 1920);
    EXPECT_TRUE(image.devices[4].present);
    EXPECT_EQ(image.devices[4].pointer_speed, 6);
    // Nothing else was queued behind them.
    engine_->SendHotkeySettings(core::HotkeySettingsRecord{});
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_HOTKEY_SETTINGS);
}

TEST_F(CoreEngineTest, RefusedSettingsStayInTheCacheWithoutSwitching) {
    startEngine();  // no link
    auto record = cachedGeneral();
    record.mode = kServer;
    record.autostart = 1;
    EXPECT_FALSE(engine_->SendGeneralSettings(record));
    EXPECT_FALSE(engine_->switchPending());
    EXPECT_EQ(engine_->configImage().autostart, 1);
    EXPECT_EQ(engine_->configImage().mode, kClient);
}

TEST_F(CoreEngineTest, ServerListReloadsTheCurrentRecordOnlyWhenAsked) {
    startEngine();
    const std::uint64_t server = 0xA6A5A4A3A2A1;
    engine_->UpdateServerList({server, server}, false);
    EXPECT_EQ(engine_->configImage().current_server, server);
    engine_->configImage().current_server_index = 7;  // marks the record as read before
    engine_->UpdateServerList({server, server}, false);
    EXPECT_EQ(engine_->configImage().current_server_index, 7);
    engine_->UpdateServerList({server, server}, true);
    EXPECT_EQ(engine_->configImage().current_server_index, 0);
    EXPECT_EQ(engine_->configImage().current_server, server);
}

TEST_F(CoreEngineTest, RadioWatchFollowsTheConfiguredRadio) {
    createWindow();  // starts the watch; the enumerator key does not exist yet
    platform::sim::SimulatedBluetooth bluetooth(root_);
    ASSERT_TRUE(bluetooth.setRadio(platform::BluetoothRadio{center_tests::kRadio, "radio", 0}));
    EXPECT_TRUE(pumpUntil([&] { return engine_->radioPresent(); }));
    ASSERT_TRUE(bluetooth.setRadio(std::nullopt));
    EXPECT_TRUE(pumpUntil([&] { return !engine_->radioPresent(); }));
    ASSERT_TRUE(bluetooth.setRadio(platform::BluetoothRadio{center_tests::kRadio, "radio", 0}));
    EXPECT_TRUE(pumpUntil([&] { return engine_->radioPresent(); }));
}

std::vector<platform::ui::LParam> radio_states;
platform::ui::WindowProc radio_window_proc = nullptr;

platform::ui::LResult radioStateProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam) {
    if (message == WM_VELMAR_RADIO_STATE) radio_states.push_back(lparam);
    return platform::ui::system().callWindowProc(radio_window_proc, hwnd, message, wparam, lparam);
}

TEST_F(CoreEngineTest, RadioStateIsToldAtStartAndOnlyTheConfiguredRadioCounts) {
    radio_states.clear();
    createWindow();
    radio_window_proc = windows().setWindowProc(hwnd_, &radioStateProc);
    platform::sim::SimulatedBluetooth bluetooth(root_);
    ASSERT_TRUE(bluetooth.setRadio(std::nullopt));  // the enumerator key, without a radio
    EXPECT_TRUE(pumpUntil([&] { return !radio_states.empty(); }));
    EXPECT_EQ(radio_states.front(), 0);

    const auto told = radio_states.size();
    ASSERT_TRUE(bluetooth.setRadio(platform::BluetoothRadio{{1, 2, 3, 4, 5, 6}, "another radio", 0}));
    EXPECT_TRUE(pumpUntil([&] { return radio_states.size() > told; }));
    EXPECT_EQ(radio_states.back(), 0);
    EXPECT_FALSE(engine_->radioPresent());

    ASSERT_TRUE(bluetooth.setRadio(platform::BluetoothRadio{kRadio, "radio", 0}));
    EXPECT_TRUE(pumpUntil([&] { return !radio_states.empty() && radio_states.back() == 1; }));
    windows().setWindowProc(hwnd_, radio_window_proc);
}

TEST_F(CoreEngineTest, DeviceNamesComeFromTheServiceKeyThenThePairedDevicesThenTheAddress) {
    startEngine();
    const core::RadioAddress paired{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const core::RadioAddress renamed{0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    platform::sim::SimulatedBluetooth bluetooth(root_);
    ASSERT_TRUE(bluetooth.setRadio(platform::BluetoothRadio{center_tests::kRadio, "radio", 0}));
    ASSERT_TRUE(bluetooth.pair({paired, "Tablet", 0, false, {}}));
    ASSERT_TRUE(bluetooth.pair({renamed, "Old name", 0, false, {}}));
    const platform::Registry registry(root_.registryDir());
    auto key = registry.create(platform::Registry::Hive::localMachine,
                               "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\161514131211");
    ASSERT_TRUE(key);
    const std::string name = "Desk PC\xC3\xA9";
    core::Bytes value(name.begin(), name.end());
    value.push_back(0);
    value.push_back('x');  // what follows the NUL is not part of the name
    ASSERT_TRUE(key->setBinary("Name", value));

    EXPECT_EQ(engine_->GetClientDeviceName(renamed), L"Desk PC\u00E9");
    EXPECT_EQ(engine_->GetClientDeviceName(paired), L"Tablet");
    EXPECT_EQ(engine_->GetClientDeviceName({9, 9, 9, 9, 9, 9}), std::nullopt);
}

TEST_F(CoreEngineTest, BluetoothDevicesListStartsWithoutWaitingAndAMissingOneIsSilent) {
    createWindow();
    EXPECT_TRUE(OpenBluetoothDevices(root_));  // no control panel on this root

    std::filesystem::create_directories(root_.system32Dir());
    const auto records = temp_.path() / "records";
    std::filesystem::create_directories(records);
    tests::RecordingProgram control(root_.system32Dir() / "control.exe", records);
    // The tray's "Display Bluetooth Devices" command.
    send(platform::ui::WM_COMMAND, 32902, 0);
    const auto start = control.waitForStart();
    ASSERT_TRUE(start);
    EXPECT_FALSE(control.ended());
    EXPECT_EQ(start->arguments, std::vector<std::string>{"bthprops.cpl"});
    ASSERT_TRUE(control.release());
    EXPECT_TRUE(tests::eventually([&] { return control.ended(); }));
}

TEST_F(CoreEngineTest, RenameGoesToTheStackThenTheEngineProgramThenTheDisplayName) {
    const core::RadioAddress paired{0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
    const core::RadioAddress unknown{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    platform::sim::SimulatedBluetooth world(root_);
    ASSERT_TRUE(world.setRadio(platform::BluetoothRadio{kRadio, "radio", 0}));
    ASSERT_TRUE(world.pair({paired, "Tablet", 0, false, {}}));
    addSlot(2, 1, paired);
    addSlot(4, 0, unknown);
    createWindow();
    acceptLink();
    answerHello(kClient);
    EXPECT_EQ(readFrame().first, core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);

    struct Case {
        core::DeviceSlot slot;
        std::wstring name;
        bool renamed;
    };
    // A refused case is followed by one that is taken, whose frame must be the next one read.
    const Case cases[] = {
        {2, L"Desk tablet", true},
        {4, L"Ghost", false},  // the stack does not list the device
        {2, std::wstring(247, L'a'), true},
        {2, std::wstring(248, L'b'), false},
        {2, L"Caf\u00E9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 12));
        const auto& device = engine_->configImage().devices[c.slot];
        const auto display_before = device.display_name;
        const auto world_before = world.deviceInfo(device.address);
        EXPECT_EQ(engine_->RenameClientDevice(c.slot, c.name), c.renamed);
        if (!c.renamed) {
            EXPECT_EQ(device.display_name, display_before);
            EXPECT_EQ(world.deviceInfo(device.address).has_value(), world_before.has_value());
            if (world_before) { EXPECT_EQ(world.deviceInfo(device.address)->name, world_before->name); }
            continue;
        }
        const auto utf8 = platform::ui::narrow(c.name);
        core::Bytes expected = {0xEF, 0xCC, 0xA3, c.slot, 0, 0, 0};
        core::storeLe24(expected.data() + 4, static_cast<std::uint32_t>(utf8.size() + 1));
        expected.insert(expected.end(), utf8.begin(), utf8.end());
        expected.push_back(0);
        EXPECT_EQ(tests::readWholePipeFrame(*engine_end_), expected);
        EXPECT_EQ(device.display_name, c.name);
        EXPECT_EQ(world.deviceInfo(paired)->name, utf8);
    }
    EXPECT_FALSE(engine_->RenameClientDevice(6, L"No slot"));
}

TEST_F(CoreEngineTest, ChosenServerIsKeptOnlyWhenTheEngineProgramWasTold) {
    startEngine();  // no link
    const std::uint64_t server = 0x0000A4A3A2A1;
    engine_->SelectServer(server, false);  // refused by the link: nothing changes
    EXPECT_EQ(engine_->configImage().current_server, 0u);
    engine_->SelectServer(server, true);
    EXPECT_EQ(engine_->configImage().current_server, server);
}

TEST_F(CoreEngineTest, ReceiverStartsOnceUntilStopped) {
    startEngine();
    engine_->StartReceiver();
    engine_->StartReceiver();
    EXPECT_TRUE(engine_->receiverStarted());
    engine_->StopReceiver();
    EXPECT_FALSE(engine_->receiverStarted());
}

int io_stopped_count = 0;
platform::ui::WindowProc hidden_window_proc = nullptr;

// Counts the io-stopped messages and keeps them from the window, so a second one would be seen.
platform::ui::LResult countingProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                   platform::ui::LParam lparam) {
    if (message == WM_VELMAR_IO_STOPPED) {
        ++io_stopped_count;
        return 0;
    }
    return platform::ui::system().callWindowProc(hidden_window_proc, hwnd, message, wparam, lparam);
}

TEST_F(CoreEngineTest, ShutdownTellsTheMainWindowOnceAfterBothWorkersEnded) {
    createWindow();
    io_stopped_count = 0;
    hidden_window_proc = windows().setWindowProc(hwnd_, &countingProc);
    engine_->BeginShutdown(false);
    ASSERT_TRUE(pumpUntil([&] { return io_stopped_count == 1 && engine_->ioThreadsEnded(); }));
    platform::ui::Msg msg;
    while (windows().peekMessage(msg)) windows().dispatchMessage(msg);
    EXPECT_EQ(io_stopped_count, 1);
    windows().setWindowProc(hwnd_, hidden_window_proc);
    windows().destroyWindow(hwnd_);
}

TEST_F(CoreEngineTest, AFailedJobEndsOnlyItselfAndTheWorkersRunOn) {
    startEngine();
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) {
        asio::post(engine_->receiverStrand(), [] { throw std::runtime_error("job failed"); });
        asio::post(engine_->radioStrand(), [&ran] { ++ran; });
    }
    EXPECT_TRUE(tests::eventually([&] { return ran.load() == 4; }));
}

}  // namespace
