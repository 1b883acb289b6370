#include "core/filter_driver_codes.hpp"
#include "core/peer_host_name.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"
#include "universe/engine/server_engine.hpp"
#include "universe/transport/network/firewall_rules.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/pipe_test_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/input/fake_input_router.hpp"
#include "tests/universe/engine/worker_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>

namespace {

using namespace Velmar::Host;
using Velmar::Kvm::ServerEngine;
using platform::Event;

core::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const core::RadioAddress kServerRadio{0x10, 0x20, 0x30, 0x40, 0x50, 0x60};

// A server-mode root: Velmar.Cfg with mode 1 and the radio, a per-radio file with slot 1 at the
// left place (return at edge on) and slot 3 at the top place (sharing all clipboard kinds).
class ServerRoot {
public:
    ServerRoot() : root(temp.path()) {
        core::MainConfigRecord main;
        main.general.radio = kServerRadio;
        main.general.mode = 1;
        main.general.port = 30001;
        const auto bytes = core::serialize(main);
        tests::writeWholeFile(dir() / "Velmar.Cfg", core::Bytes(bytes.begin(), bytes.end()));
        core::Bytes peer(core::PeerConfigFile::kSize, 0);
        auto place = [&](int slot, std::uint8_t position, std::uint8_t policy) {
            core::DeviceSlotRecord record;
            record.present = 1;
            record.address = {static_cast<std::uint8_t>(0xA0 + slot), 1, 2, 3, 4, 5};
            record.position = position;
            record.sharing_policy = policy;
            const auto encoded = core::serialize(record);
            std::copy(encoded.begin(), encoded.end(), peer.begin() + slot * 43);
        };
        for (int slot = 0; slot < 6; ++slot) {
            const auto empty = core::serialize(core::DeviceSlotRecord{});
            std::copy(empty.begin(), empty.end(), peer.begin() + slot * 43);
        }
        place(1, 0, 0);
        place(3, 2, 1);
        tests::writeWholeFile(dir() / "Velmar_60_50_40_30_20_10.Cfg", peer);
    }
    std::filesystem::path dir() const { return temp.path() / "ProgramData" / "Dorvex" / "Velmar"; }

    tests::TempDir temp;
    platform::Root root;
};

// The pieces a run function gets from the worker, for driving an engine object directly.
class EngineHarness : public ::testing::Test {
protected:
    EngineHarness()
        : files_(server_.root, [] { return kServerRadio; }, [](std::uint16_t) { return true; }) {
        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        windows_ = platform::ui::WindowSystem::create(options).value();
        Velmar::Kvm::RegisterEngineWindowClass();
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::sim::VirtualDesktop desktop_;
    ServerRoot server_;
    ConfigFiles files_;
    tests::WorkerRun run_{server_.root, files_, kServerRadio, desktop_};
};

TEST_F(EngineHarness, DeviceStateBitsFollowTheLinksOfEachKind) {
    ServerEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    engine.OnHidChannelState(1, true);
    engine.OnPeerLinkStateChanged(1, true, true);
    EXPECT_EQ(engine.deviceState(1), 0x05);  // HID and control channel, no session, no data
    engine.OnPeerLinkStateChanged(1, false, true);
    engine.OnRfcommSessionState(1, true);
    EXPECT_EQ(engine.deviceState(1), 0x0F);
    engine.OnHidChannelState(1, false);
    EXPECT_EQ(engine.deviceState(1), 0x0E);
    EXPECT_EQ(engine.deviceState(3), 0x00);
    engine.Stop();
}

TEST_F(EngineHarness, MirroringRulesLiveFromStartToStop) {
    platform::Firewall firewall(server_.root);
    run_.context.firewall = &firewall;
    // A rule left by an earlier run that ended abruptly is replaced, not doubled.
    ASSERT_TRUE(Velmar::Http::AddMirroringFirewallRules(firewall, platform::FirewallRule::Protocol::udp));
    ServerEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    const auto rules = firewall.list();
    ASSERT_TRUE(rules);
    std::multiset<std::string> names;
    for (const auto& rule : *rules) names.insert(rule.name);
    EXPECT_EQ(names, (std::multiset<std::string>{Velmar::Http::kMirroringRuleTcpName,
                                                 Velmar::Http::kMirroringRuleUdpName}));
    engine.Stop();
    EXPECT_TRUE(firewall.list()->empty());
}

TEST_F(EngineHarness, EdgeMasksFollowPlacesLinksAndPolicies) {
    ServerEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    EXPECT_EQ(engine.edgePollMask(), 0);
    // Slot 1 (left, return at edge) gets a HID link: its edge is polled; no drag edge without a
    // control channel.
    engine.OnHidChannelState(1, true);
    EXPECT_EQ(engine.edgePollMask(), 0x01);
    EXPECT_EQ(engine.dragEdgeMask(), 0x00);
    engine.OnPeerLinkStateChanged(1, true, true);
    EXPECT_EQ(engine.dragEdgeMask(), 0x01);
    // Slot 3 (top) shares not every clipboard kind: no drag over its edge even when linked.
    engine.OnPeerLinkStateChanged(3, true, true);
    EXPECT_EQ(engine.dragEdgeMask(), 0x01);
    EXPECT_EQ(engine.edgePollMask(), 0x05);
    engine.OnHidChannelState(1, false);
    engine.OnPeerLinkStateChanged(1, true, false);
    EXPECT_EQ(engine.edgePollMask(), 0x04);
    engine.Stop();
}

TEST_F(EngineHarness, MouseFilterPortIsOpenOnlyWhileAPositionHasAClient) {
    auto mouse = std::make_shared<platform::sim::MouseFilterSimulator>();
    auto registration = platform::DriverRegistry::instance().add(std::string(core::kMouFilterDevicePath), mouse);
    tests::FakeInputRouter router(run_.io_a.get_executor());
    Velmar::Kvm::KeyboardFilterPort::Options keyboard_options;
    keyboard_options.executor = run_.io_a.get_executor();
    Velmar::Kvm::MouseFilterPort::Options mouse_options;
    mouse_options.executor = run_.io_a.get_executor();
    auto keyboard_port =
        Velmar::Kvm::KeyboardFilterPort::create(router, router.switch_state, router.stop_counter, keyboard_options);
    auto mouse_port =
        Velmar::Kvm::MouseFilterPort::create(router, router.switch_state, router.stop_counter, mouse_options);
    ServerEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    engine.attachFilterPorts(keyboard_port, mouse_port);
    auto settle = [&] {
        run_.io_a.restart();
        run_.io_a.poll();
    };

    struct Step {
        const char* what;
        std::function<void()> change;
        bool open;
    };
    const Step steps[] = {
        {"HID link of the left slot", [&] { engine.OnHidChannelState(1, true); }, true},
        {"its control channel too", [&] { engine.OnPeerLinkStateChanged(1, true, true); }, true},
        {"HID link gone, control channel stays", [&] { engine.OnHidChannelState(1, false); }, true},
        {"a data channel is no client", [&] { engine.OnPeerLinkStateChanged(1, false, true); }, true},
        {"the last client gone", [&] { engine.OnPeerLinkStateChanged(1, true, false); }, false},
        {"a slot without a place", [&] { engine.OnHidChannelState(2, true); }, false},
        {"the top slot", [&] { engine.OnPeerLinkStateChanged(3, true, true); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        EXPECT_EQ(mouse_port->state() == Velmar::Kvm::PORT_OPEN, step.open);
        EXPECT_EQ(mouse->openHandles(), step.open ? 1 : 0);
    }
    mouse_port->Stop(true);
    keyboard_port->Stop(true);
    settle();
    EXPECT_EQ(router.ports_closed, 1);
    engine.Stop();
}

TEST_F(EngineHarness, InjectedInputCarriesTheTagsAndAbsoluteCornersSpanTheScreen) {
    ASSERT_TRUE(desktop_.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96},
                                      {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false, 96}}));
    ServerEngine engine(run_.context);
    engine.InjectEscapeKey();
    engine.InjectMouseButton(true, platform::Point{0, 0});
    engine.InjectMouseButton(true, platform::Point{3199, 1079});
    engine.InjectMouseButton(true, platform::Point{3199, 0});
    engine.InjectMouseButton(false);
    engine.setButtonsSwapped(true);
    engine.InjectSecondaryClick();
    const auto events = desktop_.injected();
    ASSERT_EQ(events.size(), 8u);
    const auto& escape = std::get<platform::KeyboardInput>(events[1].input);
    EXPECT_EQ(escape.vk, 0x1B);
    EXPECT_EQ(escape.extra_information, core::INJECTED_KEY_TAG);
    struct Corner {
        std::int32_t dx, dy;
    };
    const Corner corners[] = {{0, 0}, {65535, 65535}, {65535, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& press = std::get<platform::MouseInput>(events[static_cast<std::size_t>(2 + i)].input);
        EXPECT_EQ(press.dx, corners[i].dx);
        EXPECT_EQ(press.dy, corners[i].dy);
        EXPECT_EQ(press.flags, 0x8000u | 0x4000u | 0x0001u | 0x0002u);  // absolute, virtual desk, move, left down
        EXPECT_EQ(press.extra_information, core::INJECTED_INPUT_TAG);
    }
    EXPECT_EQ(std::get<platform::MouseInput>(events[5].input).flags, 0x0004u);  // left up
    // Swapped buttons: the secondary click is the left button.
    EXPECT_EQ(std::get<platform::MouseInput>(events[6].input).flags, 0x0002u);
    EXPECT_EQ(std::get<platform::MouseInput>(events[7].input).flags, 0x0004u);
}

TEST_F(EngineHarness, SecureDesktopSetsTheControlEventThenItsTwin) {
    ServerEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    auto& control = *run_.table[HostHandle::ControlEvent];
    auto& twin = *run_.table[HostHandle::ControlTwinEvent];
    auto tick = [&] {
        clock_->advance(std::chrono::milliseconds(500));
        // The window thread handles its timer; give it the moment it needs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    tick();
    EXPECT_FALSE(control.isSet());
    desktop_.setSecureDesktop(true);
    ASSERT_TRUE(tests::eventually([&] {
        tick();
        return control.isSet();
    }));
    EXPECT_FALSE(twin.isSet());
    desktop_.setSecureDesktop(false);
    ASSERT_TRUE(tests::eventually([&] {
        tick();
        return twin.isSet();
    }));
    engine.Stop();
}

TEST_F(EngineHarness, TwoTakersOfTheSessionUuidNeverGetTheSameString) {
    ServerEngine engine(run_.context);
    std::thread b([&] {
        auto work = asio::make_work_guard(run_.io_b);
        run_.io_b.run_for(std::chrono::seconds(5));
    });
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) seen.insert(engine.WaitForSessionUuid());
    run_.io_b.stop();
    b.join();
    EXPECT_EQ(seen.size(), 20u);
}

// The real worker loop with the real engines, in this process.
class ServerWorkerTest : public ::testing::Test {
protected:
    ServerWorkerTest() {
        services_.root = server_.root;
        services_.desktop = desktop_;
        services_.register_engine_window_class = Velmar::Kvm::RegisterEngineWindowClass;
        services_.find_local_radio = [this] { return current_radio_(); };
        services_.port_is_free = [](std::uint16_t) { return true; };
        services_.run_server_engine = [this](RunContext& c) {
            ++server_runs_;
            return Velmar::Kvm::RunServerEngine(c);
        };
        services_.run_client_engine = [this](RunContext& c) {
            ++client_runs_;
            return Velmar::Kvm::RunClientEngine(c);
        };
        const auto events = server_.root.runDir() / "events";
        exit_ = *Event::createNamed(events, "E", Event::Reset::manual, false, Event::Access::owner);
        control_ = *Event::createNamed(events, "C-1", Event::Reset::manual, false, Event::Access::owner);
        twin_ = *Event::createNamed(events, "C+1", Event::Reset::manual, false, Event::Access::owner);
    }
    // A test that fails half-way still ends its worker, instead of waiting for it forever.
    ~ServerWorkerTest() override {
        if (!worker_.valid()) return;
        exit_->set();
        worker_.wait();
    }
    std::shared_future<int> start() {
        worker_ = std::async(std::launch::async, [this] {
                      return VelmarUniverseMain({"VelmarUniverse", "-x", "E", "-c", "C-1", "-p", "hp"}, services_);
                  }).share();
        return worker_;
    }

    ServerRoot server_;
    std::unique_ptr<platform::ui::WindowSystem> windows_ = platform::ui::WindowSystem::create({}).value();
    std::shared_ptr<platform::sim::VirtualDesktop> desktop_ = std::make_shared<platform::sim::VirtualDesktop>();
    std::function<core::RadioAddress()> current_radio_ = [] { return kServerRadio; };
    WorkerServices services_{platform::Root("/nonexistent")};
    std::shared_ptr<Event> exit_, control_, twin_;
    std::atomic<int> server_runs_{0}, client_runs_{0};
    std::shared_future<int> worker_;
};

TEST_F(ServerWorkerTest, HelloReportsServerModeAndTheStateOfEveryPresentSlot) {
    auto worker = start();
    auto client = tests::PipeTestClient::connect(server_.root, ServicePipeServer::pipeName(1));
    ASSERT_TRUE(client);
    client->sendHello(core::PIPE_ID_VALUE);
    auto hello = client->receive();
    ASSERT_TRUE(hello);
    auto block = core::parseServiceStatusBlock(hello->payload);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->mode, 1);
    EXPECT_EQ(block->radio, kServerRadio);
    std::vector<std::pair<int, int>> events;  // code, parameter
    for (int i = 0; i < 3; ++i) {
        auto frame = client->receive();
        ASSERT_TRUE(frame);
        events.emplace_back(frame->code, frame->parameter);
        if (frame->code == core::PipeEvent::PIPE_EVT_DEVICE_STATE) {
            EXPECT_EQ(frame->payload, (core::Bytes{0}));
        }
    }
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{25, 1}, {25, 3}, {22, 255}}));
    exit_->set();
    EXPECT_EQ(worker.get(), 0);
    EXPECT_EQ(server_runs_, 1);
}

TEST_F(ServerWorkerTest, GeneralSettingsWithTheOtherModeRestartInThatMode) {
    auto worker = start();
    {
        auto client = tests::PipeTestClient::connect(server_.root, ServicePipeServer::pipeName(1));
        ASSERT_TRUE(client);
        client->sendHello(core::PIPE_ID_VALUE);
        ASSERT_TRUE(client->receive());
        // mode 0, operation on, port 30001, autostart 2, reserved 0
        client->send(core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, {0, 1, 0x31, 0x75, 2, 0});
        ASSERT_TRUE(tests::eventually([&] { return client_runs_ == 1; }));
    }
    const auto main = readFile(server_.dir() / "Velmar.Cfg");
    EXPECT_EQ(main[7], 0);
    EXPECT_EQ(main[9], 2);
    auto client = tests::PipeTestClient::connect(server_.root, ServicePipeServer::pipeName(1));
    ASSERT_TRUE(client);
    client->sendHello(core::PIPE_ID_VALUE);
    auto hello = client->receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ(core::parseServiceStatusBlock(hello->payload)->mode, 0);
    exit_->set();
    EXPECT_EQ(worker.get(), 0);
    EXPECT_EQ(server_runs_, 1);
}

TEST_F(ServerWorkerTest, ChangedRadioRestartsTheEngineOnceAndIsStored) {
    const core::RadioAddress new_radio{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    std::atomic<int> calls{0};
    // The first look (before the run) still sees the old radio, the first job already the new one.
    current_radio_ = [&] { return calls++ == 0 ? kServerRadio : new_radio; };
    auto worker = start();
    ASSERT_TRUE(tests::eventually([&] { return server_runs_ == 2; }));
    auto client = tests::PipeTestClient::connect(server_.root, ServicePipeServer::pipeName(1));
    ASSERT_TRUE(client);
    exit_->set();
    EXPECT_EQ(worker.get(), 0);
    EXPECT_EQ(server_runs_, 2);
    const auto main = readFile(server_.dir() / "Velmar.Cfg");
    EXPECT_EQ(core::Bytes(main.begin() + 1, main.begin() + 7), core::Bytes(new_radio.begin(), new_radio.end()));
    EXPECT_EQ(std::filesystem::file_size(server_.dir() / "Velmar_06_05_04_03_02_01.Cfg"), 1308u);
}

TEST_F(ServerWorkerTest, ARadioSwappedDuringTheRunRestartsTheEngineOnceForTheNewRadio) {
    auto bluetooth = platform::sim::SimulatedBluetooth::create(server_.root);
    services_.bluetooth = bluetooth;
    platform::sim::SimulatedBluetooth world(server_.root);
    ASSERT_TRUE(world.setRadio(platform::BluetoothRadio{kServerRadio, "PC", 0}));
    current_radio_ = [&] { return Velmar::Kvm::FindLocalRadioAddress(*bluetooth); };
    auto worker = start();
    ASSERT_TRUE(tests::PipeTestClient::connect(server_.root, ServicePipeServer::pipeName(1)));
    const core::RadioAddress new_radio{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ASSERT_TRUE(world.setRadio(platform::BluetoothRadio{new_radio, "PC", 0}));
    ASSERT_TRUE(tests::eventually([&] { return server_runs_ == 2; }));
    ASSERT_TRUE(tests::PipeTestClient::connect(server_.root, ServicePipeServer::pipeName(1)));
    exit_->set();
    EXPECT_EQ(worker.get(), 0);
    EXPECT_EQ(server_runs_, 2);
    const auto main = readFile(server_.dir() / "Velmar.Cfg");
    EXPECT_EQ(core::Bytes(main.begin() + 1, main.begin() + 7), core::Bytes(new_radio.begin(), new_radio.end()));
}

TEST_F(ServerWorkerTest, SlotsOfDevicesNoLongerPairedAreClearedAtStart) {
    // The radio holds slot 3's device only; bthserv runs.
    auto bluetooth = platform::sim::SimulatedBluetooth::create(server_.root);
    auto services = std::make_shared<platform::Services>(server_.root);
    ASSERT_TRUE(services->install("bthserv", {platform::Services::State::running, platform::Services::StartType::automatic}));
    services_.bluetooth = bluetooth;
    services_.service_manager = services;
    platform::sim::SimulatedBluetooth world(server_.root);
    ASSERT_TRUE(world.setRadio(platform::BluetoothRadio{kServerRadio, "PC", 0}));
    platform::BluetoothDeviceInfo pad;
    pad.address = {0xA3, 1, 2, 3, 4, 5};
    pad.name = "Pad";
    ASSERT_TRUE(world.pair(pad));
    current_radio_ = [&] { return Velmar::Kvm::FindLocalRadioAddress(*bluetooth); };
    // Both client PCs were reached by name: slot 1 as index 2, slot 3 as index 0.
    const auto peer = server_.dir() / "Velmar_60_50_40_30_20_10.Cfg";
    auto records = readFile(peer);
    records[1 * 43 + core::DeviceSlotRecord::kIndexOffset] = 2;
    records[3 * 43 + core::DeviceSlotRecord::kIndexOffset] = 0;
    tests::writeWholeFile(peer, records);
    const std::string gone_host = core::FormatPeerHostName({0xA1, 1, 2, 3, 4, 5}, 2);
    const std::string kept_host = core::FormatPeerHostName({0xA3, 1, 2, 3, 4, 5}, 0);
    const auto hosts = server_.root.hostsFile();
    const std::string kept_lines = "# peers\r\n192.168.0.7\t" + kept_host + "\r\n";
    const std::string before = "192.168.0.5\t" + gone_host + "\r\n" + kept_lines;
    tests::writeWholeFile(hosts, core::Bytes(before.begin(), before.end()));
    auto worker = start();
    ASSERT_TRUE(tests::eventually([&] { return readFile(peer)[1 * 43] == 0; }));
    ASSERT_TRUE(tests::eventually([&] {
        const auto text = readFile(hosts);
        return std::string(text.begin(), text.end()).find(gone_host) == std::string::npos;
    }));
    exit_->set();
    EXPECT_EQ(worker.get(), 0);
    const auto bytes = readFile(peer);
    EXPECT_EQ(bytes[1 * 43], 0);         // slot 1: no longer present
    EXPECT_EQ(bytes[1 * 43 + 27], 255);  // and at no place
    EXPECT_EQ(bytes[3 * 43], 1);         // slot 3 is still paired
    const auto after = readFile(hosts);
    EXPECT_EQ(std::string(after.begin(), after.end()), "# peers\r\n192.168.0.7\t" + kept_host);
}

TEST_F(ServerWorkerTest, HomeFolderIsEmptiedButLinkedFoldersSurvive) {
    tests::TempDir outside;
    std::ofstream(outside.path() / "keep.txt") << "user data";
    const auto home = server_.dir() / "Home";
    std::filesystem::create_directories(home / "root");
    std::filesystem::create_directory_symlink(outside.path(), home / "root" / "Shared");
    std::ofstream(home / "stale.txt") << "old";
    auto worker = start();
    ASSERT_TRUE(tests::eventually([&] { return server_runs_ == 1 && !std::filesystem::exists(home / "stale.txt"); }));
    exit_->set();
    EXPECT_EQ(worker.get(), 0);
    EXPECT_TRUE(std::filesystem::exists(home));
    EXPECT_FALSE(std::filesystem::exists(home / "root"));
    EXPECT_TRUE(std::filesystem::exists(outside.path() / "keep.txt"));
}

TEST_F(ServerWorkerTest, ManyStartStopAndRestartCyclesEndCleanly) {
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        exit_->reset();
        server_runs_ = 0;
        // Each cycle stands for a new engine program: its own window system.
        windows_.reset();
        windows_ = platform::ui::WindowSystem::create({}).value();
        auto worker = start();
        ASSERT_TRUE(tests::eventually([&] { return server_runs_ == 1; }));
        exit_->set();
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(worker.get(), 0);
    }
}

}  // namespace
