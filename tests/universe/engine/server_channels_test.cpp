#include "core/control_frame.hpp"
#include "core/data_frame.hpp"
#include "core/desktop_window.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/mouse_input_data.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/input/input_router.hpp"
#include "universe/host/certificates/certificate_authority.hpp"
#include "universe/transport/http/channel_upgrade.hpp"

#include "tests/support/tls_test_client.hpp"
#include "tests/universe/engine/running_server_engine.hpp"

#include <asio/read_until.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <utility>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using asio::ip::tcp;
using Velmar::Http::ChannelKind;

constexpr auto kChannelLimit = 10s;

// A client PC's end of one channel, with a device certificate that the engine's own authority
// issued.
class ClientPc : public tests::TlsTestClient {
public:
    // `source`: the loopback address the client PC connects from.
    ClientPc(tests::RunningServerEngine& server, const core::RadioAddress& device, std::uint8_t index,
             const char* source = "127.0.0.1")
        : TlsTestClient(server.engine->channels().server()->boundPort(), identity(server, device, index), source) {}

    // The control channel's request with the hello right behind it; the reply's status line.
    std::string upgradeControl(std::uint8_t index) {
        std::string request = Velmar::Http::MakeUpgradeRequest(ChannelKind::control, "127.0.0.1");
        const auto hello = core::encodeControlFrame(core::CTRL_MSG_CLIENT_HELLO, core::Bytes{index});
        request.append(hello.begin(), hello.end());
        return upgrade(request);
    }
    std::string upgradeData() { return upgrade(Velmar::Http::MakeUpgradeRequest(ChannelKind::data, "127.0.0.1")); }

private:
    static Identity identity(tests::RunningServerEngine& server, const core::RadioAddress& device, std::uint8_t index) {
        const auto pem = Velmar::Host::IssueDeviceCertificate(server.prepared.engine, device, index);
        EXPECT_FALSE(pem.empty());
        const auto file = server.prepared.root.path() / ("client" + core::addressHex(device, false) + ".pem");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pem.data()),
                                                    static_cast<std::streamsize>(pem.size()));
        return Identity{file, file};
    }
    std::string upgrade(const std::string& request) {
        if (!write(request)) return {};
        const std::string reply = head();
        return reply.substr(0, reply.find("\r\n"));
    }
};

// Waits for what other threads record.
class Recorder {
public:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    bool waitFor(const std::string& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kChannelLimit, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class RecordingRouter : public Velmar::Kvm::ChannelRouter {
public:
    void SwitchTargetScreen(std::uint16_t place) override { recorder.record("return " + std::to_string(place)); }
    void PlaceCursorAndClip(const Velmar::Http::DragReport& report) override {
        recorder.record("place " + std::to_string(report[0]));
    }
    void ReleaseHeldButtons() override { recorder.record("release"); }
    void DispatchSwitchToTarget() override { recorder.record("drag end"); }
    void CancelDrag() override { recorder.record("drag cancel"); }
    void HandlePeerPointer(const Velmar::Http::DragReport& report) override {
        recorder.record("drop " + std::to_string(report[1]));
    }
    void LockKeySync(int slot, std::uint8_t state) override {
        recorder.record("locks " + std::to_string(slot) + " " + std::to_string(state));
    }
    void SwitchManagerResync(bool ok) override { recorder.record(ok ? "resync ok" : "resync failed"); }
    Recorder recorder;
};

class RecordingMounts : public Velmar::Kvm::PeerDriveMounts {
public:
    bool SetHostsEntry(const std::string& host_name, const std::string& address) override {
        const bool added = line_added;
        recorder.record("hosts " + host_name + " " + address);
        return added;
    }
    void RequestPeerDriveMount(std::uint16_t port, const core::RadioAddress& device, std::uint8_t index,
                               int slot) override {
        recorder.record("mount " + std::to_string(port) + " " + std::to_string(device[0]) + " " +
                        std::to_string(index) + " " + std::to_string(slot));
    }
    void UnmountPeerDrive(int slot) override { recorder.record("unmount " + std::to_string(slot)); }
    std::atomic<bool> line_added{false};
    Recorder recorder;
};

class ServerChannelsTest : public ::testing::Test {
protected:
    // The client PC of the slot is admitted from loopback; a second one from 127.0.0.2.
    void admitSlot(int slot, int second_slot = -1) {
        ASSERT_NE(server_.engine->channels().server(), nullptr);
        Velmar::Http::IPv4PeerTable table;
        const auto loopback = asio::ip::make_address_v4("127.0.0.1").to_bytes();
        table[loopback].push_back({loopback, static_cast<std::uint8_t>(slot)});
        if (second_slot >= 0)
            table[loopback].push_back(
                {asio::ip::make_address_v4("127.0.0.2").to_bytes(), static_cast<std::uint8_t>(second_slot)});
        server_.engine->channels().server()->ReplaceIPv4PeerTable(std::move(table));
    }
    // A control channel of the slot's device that said hello with this index and stays: the first
    // hello with a new index is stored and ends its connection.
    std::unique_ptr<ClientPc> link(int slot, std::uint8_t index, const char* source = "127.0.0.1") {
        auto first = std::make_unique<ClientPc>(server_, tests::slotDevice(slot), index, source);
        EXPECT_EQ(first->upgradeControl(index), "HTTP/1.1 101 Velmar Socket Handshake");
        core::ControlFrameParser ignore(core::ControlEnd::client, [](std::uint8_t, std::uint32_t, core::ByteView) {});
        EXPECT_FALSE(first->readFrames(ignore, [] { return false; }));
        auto linked = std::make_unique<ClientPc>(server_, tests::slotDevice(slot), index, source);
        EXPECT_EQ(linked->upgradeControl(index), "HTTP/1.1 101 Velmar Socket Handshake");
        return linked;
    }
    // The next device state of the slot the desktop program hears.
    static std::optional<std::uint8_t> nextDeviceState(tests::PipeTestClient& desktop, int slot) {
        for (;;) {
            const auto frame = desktop.receive();
            if (!frame) return std::nullopt;
            if (frame->code == core::PipeEvent::PIPE_EVT_DEVICE_STATE && frame->parameter == slot &&
                frame->payload.size() == 1)
                return frame->payload[0];
        }
    }

    // Declared first: they outlive the engine, whose connections call them until it stopped.
    RecordingRouter router_;
    RecordingMounts mounts_;
    // Slot 5 is present, without a place.
    tests::RunningServerEngine server_{{5}};
};

TEST_F(ServerChannelsTest, HelloWithANewIndexIsStoredAndTheClientConnectsAgainUnderIt) {
    server_.engine->channels().settings().heartbeat_interval = 50ms;
    server_.start();
    auto desktop = server_.desktopProgram();
    ASSERT_TRUE(desktop);
    admitSlot(1);
    ASSERT_EQ(server_.slotRecord(1)[17], 255);  // no index announced yet
    {
        ClientPc client(server_, tests::slotDevice(1), 3);
        EXPECT_EQ(client.upgradeControl(3), "HTTP/1.1 101 Velmar Socket Handshake");
        EXPECT_EQ(nextDeviceState(*desktop, 1), Velmar::Kvm::ServerEngine::kControlLinked);
        // The new index is written, then the channel closes so the client comes back under it.
        core::ControlFrameParser parser(core::ControlEnd::client, [](std::uint8_t, std::uint32_t, core::ByteView) {});
        EXPECT_FALSE(client.readFrames(parser, [] { return false; }));
        EXPECT_EQ(nextDeviceState(*desktop, 1), 0);
    }
    auto record = server_.slotRecord(1);
    EXPECT_EQ(record[17], 3);
    record[17] = 255;
    core::DeviceSlotRecord before;
    before.present = 1;
    before.address = tests::slotDevice(1);
    before.position = 0;
    const auto expected = core::serialize(before);
    EXPECT_EQ(record, core::Bytes(expected.begin(), expected.end())) << "only the index byte changes";
    EXPECT_EQ(server_.engine->channels().peerIdentity(1).index, 3);

    // The same index again: the channel stays and beats, with no console user known.
    ClientPc client(server_, tests::slotDevice(1), 3);
    EXPECT_EQ(client.upgradeControl(3), "HTTP/1.1 101 Velmar Socket Handshake");
    EXPECT_EQ(nextDeviceState(*desktop, 1), Velmar::Kvm::ServerEngine::kControlLinked);
    int heartbeats = 0;
    core::ControlFrameParser parser(core::ControlEnd::client, [&](std::uint8_t type, std::uint32_t length, core::ByteView) {
        EXPECT_EQ(type, core::CTRL_MSG_HEARTBEAT);
        EXPECT_EQ(length, 0u);
        ++heartbeats;
        client.write(core::encodeControlFrame(core::CTRL_MSG_HEARTBEAT));
    });
    EXPECT_TRUE(client.readFrames(parser, [&] { return heartbeats >= 3; }));
    EXPECT_EQ(server_.slotRecord(1)[17], 3);
}

TEST_F(ServerChannelsTest, HelloForAnEmptySlotClosesTheChannel) {
    server_.start();
    auto desktop = server_.desktopProgram();
    ASSERT_TRUE(desktop);
    admitSlot(4);  // slot 4 holds no device: its identity is the zero address
    ClientPc client(server_, core::RadioAddress{}, 1);
    ASSERT_EQ(client.upgradeControl(1), "HTTP/1.1 101 Velmar Socket Handshake");
    core::ControlFrameParser parser(core::ControlEnd::client, [](std::uint8_t, std::uint32_t, core::ByteView) {});
    EXPECT_FALSE(client.readFrames(parser, [] { return false; }));
    EXPECT_EQ(nextDeviceState(*desktop, 4), Velmar::Kvm::ServerEngine::kControlLinked);
    EXPECT_EQ(nextDeviceState(*desktop, 4), 0);
    const auto empty = core::serialize(core::DeviceSlotRecord{});
    EXPECT_EQ(server_.slotRecord(4), core::Bytes(empty.begin(), empty.end())) << "nothing is stored for an empty slot";
}

TEST_F(ServerChannelsTest, ControlMessagesReachTheRouterOnTheEngineContext) {
    server_.engine->channels().setRouter(&router_);
    server_.start();
    admitSlot(1);
    auto linked = link(1, 2);
    ClientPc& client = *linked;
    Velmar::Http::DragReport report{};
    report[0] = 9;
    report[3] = 0;  // a drop without files goes to the router under this slot
    core::Bytes drop(report.begin(), report.end());
    const struct {
        core::Bytes frame;
        std::string event;
    } cases[] = {
        {core::encodeControlFrame(core::CTRL_MSG_RETURN_TO_SERVER, core::Bytes{0x34, 0x12}), "return 4660"},
        {core::encodeControlFrame(core::CTRL_MSG_LOCK_KEYS, core::Bytes{0x05}), "locks 1 5"},
        {core::encodeControlFrame(core::CTRL_MSG_DRAG_REPORT_TO_SERVER, report), "place 9"},
        {core::encodeControlFrame(core::CTRL_MSG_RELEASE_BUTTONS), "release"},
        {core::encodeControlFrame(core::CTRL_MSG_DRAG_END_TO_SERVER), "drag end"},
        {core::encodeControlFrame(core::CTRL_MSG_DRAG_CANCEL_TO_SERVER), "drag cancel"},
        {core::encodeControlFrame(core::CTRL_MSG_DROP_FILES_TO_SERVER, drop), "drop 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        ASSERT_TRUE(client.write(c.frame));
        EXPECT_TRUE(router_.recorder.waitFor(c.event));
    }
}

TEST_F(ServerChannelsTest, MapHostRequestMountsAtOnceOrAfterANewHostsLine) {
    server_.engine->channels().setDriveMounts(&mounts_);
    server_.engine->channels().settings().host_mapping_delay = 100ms;
    server_.start();
    admitSlot(1);
    const struct {
        bool line_added;
        std::uint16_t port;
    } cases[] = {{false, 40001}, {true, 40002}};
    const auto client = link(1, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        mounts_.line_added = c.line_added;
        ASSERT_TRUE(client->write(core::encodeControlFrame(core::CTRL_MSG_MAP_HOST_REQUEST,
                                                          core::Bytes{static_cast<std::uint8_t>(c.port),
                                                                      static_cast<std::uint8_t>(c.port >> 8)})));
        EXPECT_TRUE(mounts_.recorder.waitFor("mount " + std::to_string(c.port) + " 1 7 1"));
    }
    const auto events = mounts_.recorder.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "hosts velmaraabbccddee0107 127.0.0.1"), 2);
}

TEST_F(ServerChannelsTest, GrantedTextClaimIsKeptForEveryOtherSlotOnce) {
    server_.start();
    admitSlot(1);
    const auto client = link(1, 2);
    std::vector<core::Bytes> answers;
    core::ControlFrameParser parser(core::ControlEnd::client, [&](std::uint8_t type, std::uint32_t, core::ByteView payload) {
        if (type == core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT) answers.emplace_back(payload.begin(), payload.end());
    });
    ASSERT_TRUE(client->write(core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CLAIM, core::Bytes{1, 'a', 'b'})));
    ASSERT_TRUE(client->readFrames(parser, [&] { return !answers.empty(); }));
    EXPECT_EQ(answers.front(), core::Bytes{1});
    auto& channels = server_.engine->channels();
    EXPECT_EQ(channels.clipboardOwnership().owner.load(), 1);
    EXPECT_EQ(channels.TakeKeptClipboardText(1), core::Bytes{}) << "the owner is not owed its own text";
    EXPECT_EQ(channels.TakeKeptClipboardText(3), (core::Bytes{'a', 'b'}));
    EXPECT_EQ(channels.TakeKeptClipboardText(3), core::Bytes{}) << "handed over once";
    // A second claim while slot 1 owns the clipboard is refused.
    ASSERT_TRUE(client->write(core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CLAIM, core::Bytes{2})));
    ASSERT_TRUE(client->readFrames(parser, [&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.back(), core::Bytes{0});
}

// The engine window's procedure, wrapped: what WM_COPYDATA brought, dwData and bytes.
struct CopyDataSpy {
    // Sees what reaches the window by WM_COPYDATA until stopped.
    explicit CopyDataSpy(platform::ui::Hwnd window) : window_(window) {
        seen = std::make_unique<Recorder>();
        engine_proc = platform::ui::system().setWindowProc(window, &proc);
    }
    ~CopyDataSpy() { stop(); }
    void stop() {
        if (engine_proc) platform::ui::system().setWindowProc(window_, std::exchange(engine_proc, nullptr));
    }

    static inline platform::ui::WindowProc engine_proc = nullptr;
    static inline std::unique_ptr<Recorder> seen;
    static platform::ui::LResult proc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                      platform::ui::LParam lparam) {
        if (message == platform::ui::WM_COPYDATA) {
            const auto* record = reinterpret_cast<const platform::ui::CopyDataStruct*>(lparam);
            const auto* bytes = static_cast<const char*>(record->lpData);
            seen->record(std::to_string(record->dwData) + " " + std::string(bytes, bytes + record->cbData));
        }
        return platform::ui::system().callWindowProc(engine_proc, hwnd, message, wparam, lparam);
    }

private:
    platform::ui::Hwnd window_;
};

TEST_F(ServerChannelsTest, DeviceTextGoesToThisPcsClipboardOnlyWhenAskedAndBeforeItIsOwed) {
    server_.start();
    const auto window = server_.engine->engineWindow();
    ASSERT_TRUE(window);
    CopyDataSpy spy(window);
    auto& channels = server_.engine->channels();
    channels.StoreClipboardTextAndNotify(core::Bytes{'a', 'b'}, 2, false);
    channels.StoreClipboardTextAndNotify(core::Bytes{'c', 'd'}, 2, true);
    spy.stop();
    EXPECT_EQ(CopyDataSpy::seen->events(), std::vector<std::string>{"32770 cd"});
    EXPECT_EQ(channels.TakeKeptClipboardText(2), core::Bytes{});
    EXPECT_EQ(channels.TakeKeptClipboardText(0), (core::Bytes{'c', 'd'}));
}

// A session's device stays owed the text until it went out; a control channel's first try settles it.
TEST_F(ServerChannelsTest, AFailedSendKeepsOnlyASessionOwedTheText) {
    auto& channels = server_.engine->channels();
    channels.StoreClipboardTextAndNotify(core::Bytes{'o', 'k'}, 0, false);
    const auto refuse = [](core::ByteView) { return false; };
    const auto accept = [](core::ByteView text) { return text.size() == 2; };
    EXPECT_EQ(channels.SendKeptClipboardText(0, true, accept), std::nullopt) << "the source is not owed";
    EXPECT_EQ(channels.SendKeptClipboardText(1, true, refuse), false);
    EXPECT_EQ(channels.SendKeptClipboardText(1, true, accept), true);
    EXPECT_EQ(channels.SendKeptClipboardText(1, true, accept), std::nullopt);
    EXPECT_EQ(channels.SendKeptClipboardText(2, false, refuse), false);
    EXPECT_EQ(channels.SendKeptClipboardText(2, false, accept), std::nullopt);
    EXPECT_EQ(channels.SendKeptClipboardText(6, false, accept), std::nullopt) << "no such slot";
}

TEST_F(ServerChannelsTest, BluetoothTextIsTakenOnlyWhileNobodyOwnsTheClipboard) {
    server_.start();
    const auto window = server_.engine->engineWindow();
    ASSERT_TRUE(window);
    CopyDataSpy spy(window);
    auto& channels = server_.engine->channels();
    channels.clipboardOwnership().owner = 1;
    channels.ApplyBluetoothClipboardText(2, core::Bytes{'x'});
    channels.clipboardOwnership().owner = -1;
    channels.ApplyBluetoothClipboardText(2, {});
    channels.ApplyBluetoothClipboardText(2, core::Bytes{'b', 't'});
    spy.stop();
    EXPECT_EQ(CopyDataSpy::seen->events(), std::vector<std::string>{"32770 bt"});
    EXPECT_EQ(channels.clipboardOwnership().owner.load(), -1);
    EXPECT_EQ(channels.TakeKeptClipboardText(2), core::Bytes{});
    EXPECT_EQ(channels.TakeKeptClipboardText(1), (core::Bytes{'b', 't'}));
}

// A copy on this PC is kept for the devices even with no client PC to send it to, also where the
// run has no clipboard-format events.
TEST_F(ServerChannelsTest, ACopyOnThisPcIsKeptForTheDevices) {
    server_.start();
    ASSERT_TRUE(platform::ui::Clipboard::setText(L"copied"));
    auto& channels = server_.engine->channels();
    core::Bytes kept;
    EXPECT_TRUE(tests::eventually([&] { return !(kept = channels.TakeKeptClipboardText(0)).empty(); }));
    EXPECT_EQ(kept, (core::Bytes{'c', 'o', 'p', 'i', 'e', 'd'}));
    // The copy is kept while this PC still holds the clipboard; with nobody to send it to, it
    // gives the clipboard back.
    EXPECT_TRUE(tests::eventually([&] { return channels.clipboardOwnership().owner.load() == -1; }))
        << "owner " << channels.clipboardOwnership().owner.load();
}

TEST_F(ServerChannelsTest, ButtonReleaseWithSwappedButtonsInjectsATaggedRightButtonUpAfterAnEscape) {
    server_.engine->setButtonsSwapped(true);
    server_.start();
    admitSlot(1);
    const auto client = link(1, 2);
    ASSERT_TRUE(client->write(core::encodeControlFrame(core::CTRL_MSG_RELEASE_BUTTONS)));
    std::vector<platform::sim::VirtualDesktop::InjectedEvent> injected;
    const auto deadline = std::chrono::steady_clock::now() + kChannelLimit;
    while (std::chrono::steady_clock::now() < deadline && (injected = server_.desktop.injected()).size() < 3)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(injected.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const auto* key = std::get_if<platform::KeyboardInput>(&injected[static_cast<std::size_t>(i)].input);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->vk, platform::ui::VK_ESCAPE);
        EXPECT_EQ(key->extra_information, core::INJECTED_KEY_TAG);
    }
    const auto* up = std::get_if<platform::MouseInput>(&injected[2].input);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->flags, platform::MouseInput::MOUSEEVENTF_RIGHTUP);
    EXPECT_EQ(up->extra_information, 0x34EFBEEFu);
}

// The server's mouse with its simulated filter driver, and the client PC of slot 1 (left place)
// linked: while input is with that client, each mouse record leaves in a control frame of its own.
class PacedMouseTest : public ServerChannelsTest {
protected:
    ~PacedMouseTest() override { server_.stop(); }  // before the drivers go

    // Input at the left place, the mouse captured.
    std::unique_ptr<ClientPc> linkedAndAway() {
        server_.start();
        admitSlot(1);
        auto client = link(1, 2);
        auto& router = *server_.engine->router();
        EXPECT_TRUE(tests::eventually([&] {
            return tests::onContextA(server_, [&] { return router.mousePort()->state() == Velmar::Kvm::PORT_OPEN; });
        })) << "a client PC's control channel opens the mouse port";
        EXPECT_TRUE(tests::onContextA(server_, [&] { return router.SwitchToTarget(0, 0x4000, {1, 540}); }));
        EXPECT_TRUE(tests::eventually([&] { return drivers_.mouse().settings().capture; }));
        return client;
    }

    platform::sim::DriverBackend drivers_;
};

// The mouse queue hands the router its next record only once the frame of the one before has
// left; a frame queued without that notice held every later record back for good.
TEST_F(PacedMouseTest, EveryMoveReachesTheClientPcOneFrameEach) {
    const auto client = linkedAndAway();
    ASSERT_TRUE(client);
    std::vector<std::int32_t> moves;
    core::ControlFrameParser parser(core::ControlEnd::client, [&](std::uint8_t type, std::uint32_t, core::ByteView payload) {
        if (type != core::CTRL_MSG_MOUSE_RECORDS) return;
        const auto records = core::parseMouseInputDataList(payload);
        ASSERT_TRUE(records);
        for (const auto& record : *records) moves.push_back(record.last_x);
    });
    // Each move waits for the one before to arrive, so none merges with it in the queue.
    std::vector<std::int32_t> fed;
    for (std::int32_t x = 1; x <= 4; ++x) {
        SCOPED_TRACE(x);
        core::MOUSE_INPUT_DATA move;
        move.last_x = x;
        drivers_.mouse().feed(move);
        fed.push_back(x);
        ASSERT_TRUE(client->readFrames(parser, [&] { return moves.size() >= fed.size(); }));
    }
    EXPECT_EQ(moves, fed);
}

// Client PCs of slot 1 (left, 127.0.0.1), slot 3 (top, 127.0.0.2, clipboard policy 0) and slot 5
// (right, 127.0.0.3, policy 1: every kind but 2), placed and set by the desktop program.
class DataRelayTest : public ServerChannelsTest {
protected:
    void SetUp() override {
        engine().start();
        desktop_ = engine().desktopProgram();
        ASSERT_TRUE(desktop_);
        Velmar::Http::IPv4PeerTable table;
        const auto loopback = asio::ip::make_address_v4("127.0.0.1").to_bytes();
        for (const auto& [source, slot] : {std::pair{"127.0.0.1", 1}, {"127.0.0.2", 3}, {"127.0.0.3", 5}})
            table[loopback].push_back({asio::ip::make_address_v4(source).to_bytes(), static_cast<std::uint8_t>(slot)});
        engine().engine->channels().server()->ReplaceIPv4PeerTable(std::move(table));
        desktop_->send(core::PipeCommand::PIPE_CMD_LAYOUT, 0, core::Bytes{255, 0, 255, 2, 255, 1});
        core::DeviceSettingsRecord settings;
        settings.sharing_policy = 1;
        const auto record = core::serialize(settings);
        desktop_->send(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS, 5, core::Bytes(record.begin(), record.end()));
        // The record is written once the engine took the settings.
        const auto deadline = std::chrono::steady_clock::now() + kChannelLimit;
        while (std::chrono::steady_clock::now() < deadline &&
               (engine().slotRecord(5)[27] != 1 || engine().slotRecord(5)[34] != 1))
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(engine().slotRecord(5)[34], 1);
    }

    tests::RunningServerEngine& engine() { return server_; }
    Velmar::Kvm::ServerChannels& channels() { return engine().engine->channels(); }
    // The address the client PC of the slot connects from.
    static const char* sourceOf(int slot) { return slot == 1 ? "127.0.0.1" : slot == 3 ? "127.0.0.2" : "127.0.0.3"; }
    // The client PC of the slot with its data channel up.
    std::unique_ptr<ClientPc> dataChannel(int slot) {
        auto client = std::make_unique<ClientPc>(engine(), tests::slotDevice(slot), 1, sourceOf(slot));
        EXPECT_EQ(client->upgradeData(), "HTTP/1.1 101 Velmar Socket Handshake");
        EXPECT_EQ(nextDeviceState(*desktop_, slot), Velmar::Kvm::ServerEngine::kDataLinked);
        return client;
    }
    void own(int slot, int kind) {
        channels().clipboardOwnership().owner = slot;
        channels().clipboardOwnership().kind = kind;
    }

    std::optional<tests::PipeTestClient> desktop_;
};

core::Bytes textFrame(std::uint8_t type, const std::string& text) {
    return core::encodeDataFrame(type, core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST_F(DataRelayTest, WholeFramesOfTheOwnerReachTheOthersTheirPolicyAllows) {
    auto left = dataChannel(1);
    auto top = dataChannel(3);
    auto right = dataChannel(5);
    // Each client reads only what it must get: a frame it should not have had would come first.
    const struct {
        int source;
        int kind;
        core::Bytes frame;
        bool to_left, to_top, to_right;
    } cases[] = {
        {1, 2, textFrame(core::DATA_MSG_IMAGE, "kind two, split"), false, true, false},
        {1, 1, textFrame(core::DATA_MSG_TEXT, "text"), false, true, true},
        {3, 1, textFrame(core::DATA_MSG_HTML, "<b>"), true, false, true},
        {5, 1, textFrame(core::DATA_MSG_TEXT, "from five"), true, true, false},
    };
    ClientPc* clients[] = {left.get(), top.get(), right.get()};
    for (const auto& step : cases) {
        SCOPED_TRACE(step.source);
        own(step.source, step.kind);
        ClientPc& sender = *clients[step.source / 2];
        // Split over two writes: it is forwarded once, whole.
        ASSERT_TRUE(sender.write(core::ByteView(step.frame).first(4)));
        ASSERT_TRUE(sender.write(core::ByteView(step.frame).subspan(4)));
        const bool wanted[] = {step.to_left, step.to_top, step.to_right};
        for (int i = 0; i < 3; ++i) {
            if (wanted[i]) {
                EXPECT_EQ(clients[i]->readBytes(step.frame.size()), step.frame);
            }
        }
    }
    // A client that does not own the clipboard is not relayed; the owner's next frame comes first.
    own(1, 1);
    ASSERT_TRUE(right->write(textFrame(core::DATA_MSG_TEXT, "not the owner")));
    const auto owned = textFrame(core::DATA_MSG_TEXT, "owner");
    ASSERT_TRUE(left->write(owned));
    EXPECT_EQ(top->readBytes(owned.size()), owned);
    EXPECT_EQ(right->readBytes(owned.size()), owned);
}

TEST_F(DataRelayTest, ContentWhoseReleaseOvertookItGoesOnUpToItsEndFrame) {
    auto left = dataChannel(1);
    auto top = dataChannel(3);
    own(1, 1);
    const auto first = textFrame(core::DATA_MSG_TEXT, "one");
    ASSERT_TRUE(left->write(first));
    EXPECT_EQ(top->readBytes(first.size()), first);
    // The rest is on its way when the release, sent behind it on the control channel, comes in.
    const auto tail = textFrame(core::DATA_MSG_HTML, "two");
    const auto end = core::encodeDataFrame(core::DATA_MSG_NEXT_FLAG, {});
    core::Bytes rest = tail;
    rest.insert(rest.end(), end.begin(), end.end());
    ASSERT_TRUE(left->write(rest));
    own(Velmar::Http::ClipboardOwnership::kNobody, 1);
    EXPECT_EQ(top->readBytes(rest.size()), rest);
}

TEST_F(DataRelayTest, AClientThatConnectsMidFrameGetsTheWholeFrame) {
    auto a = dataChannel(1);
    own(1, 1);
    const auto frame = textFrame(core::DATA_MSG_TEXT, "begun before the other came");
    ASSERT_TRUE(a->write(core::ByteView(frame).first(9)));
    auto b = dataChannel(3);
    ASSERT_TRUE(a->write(core::ByteView(frame).subspan(9)));
    EXPECT_EQ(b->readBytes(frame.size()), frame);
}

TEST_F(DataRelayTest, RelayedSlotsAreOwedTheKeptTextNoMore) {
    auto a = dataChannel(1);
    auto b = dataChannel(3);
    channels().StoreClipboardTextAndNotify(core::Bytes{'k'}, 1);
    own(1, 1);
    const auto frame = textFrame(core::DATA_MSG_TEXT, "k");
    ASSERT_TRUE(a->write(frame));
    EXPECT_EQ(b->readBytes(frame.size()), frame);
    EXPECT_EQ(channels().TakeKeptClipboardText(3), core::Bytes{}) << "the relay served slot 3";
    EXPECT_EQ(channels().TakeKeptClipboardText(5), core::Bytes{'k'}) << "slot 5 has no data channel";
}

// This process also plays the desktop program's hidden main window, which reports HTML on the
// clipboard by setting the engine's HTML event when the engine asks.
class DesktopRichExchangeTest : public DataRelayTest {
protected:
    void SetUp() override {
        using Velmar::Host::HostHandle;
        html_event = platform::Event::create(platform::Event::Reset::manual, false);
        engine().table[HostHandle::HtmlFormatEvent] = html_event;
        engine().table[HostHandle::RichTextFormatEvent] = platform::Event::create(platform::Event::Reset::manual, false);
        // These client PCs answer no heartbeats, and making their seven certificates takes seconds.
        channels().settings().heartbeat_missed_limit = 1000;
        std::promise<void> ready;
        window_thread_ = std::thread([this, &ready] {
            auto& windows = platform::ui::system();
            windows.registerClass({core::kMainWindowClass, &desktopWindowProc});
            window_ = windows.createWindowEx(0, core::kMainWindowClass, core::kMainWindowTitle, 0, 0, 0, 0, 0, {}, 0);
            ready.set_value();
            platform::ui::Msg msg;
            while (windows.getMessage(msg) > 0) windows.dispatchMessage(msg);
            windows.destroyWindow(window_);
        });
        ready.get_future().wait();
        DataRelayTest::SetUp();
    }
    void TearDown() override {
        if (window_thread_.joinable()) {
            platform::ui::system().postMessage(window_, platform::ui::WM_QUIT, 0, 0);
            window_thread_.join();
        }
        html_event.reset();
    }

    static platform::ui::LResult desktopWindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message,
                                                   platform::ui::WParam wparam, platform::ui::LParam lparam) {
        if (message == platform::ui::WM_COPYDATA) {
            const auto* record = reinterpret_cast<const platform::ui::CopyDataStruct*>(lparam);
            const std::lock_guard lock(file_lists_mutex);
            if (record->dwData == 3) file_lists.push_back(platform::ui::copyOfCopyData(lparam));
            return 1;
        }
        if (message != platform::ui::WM_APP + 2) return platform::ui::system().defWindowProc(hwnd, message, wparam, lparam);
        html_event->set();
        return 0;
    }

    // The file-list records the window got, oldest first.
    static std::vector<core::Bytes> takeFileLists() {
        const std::lock_guard lock(file_lists_mutex);
        return std::exchange(file_lists, {});
    }

    static inline std::shared_ptr<platform::Event> html_event;
    static inline std::mutex file_lists_mutex;
    static inline std::vector<core::Bytes> file_lists;
    platform::ui::Hwnd window_{};
    std::thread window_thread_;
};

TEST_F(DesktopRichExchangeTest, LosingThePipeMidExchangeTellsTheLastTargetsTheContentChanged) {
    auto left_data = dataChannel(1);
    auto top_data = dataChannel(3);
    auto left = link(1, 1, sourceOf(1));
    auto top = link(3, 1, sourceOf(3));
    // Slot 5 has no data channel, so the content does not go to it.
    auto right = link(5, 1, sourceOf(5));

    using platform::ui::Clipboard;
    const core::Bytes page{'<', 'p', '>'};
    ASSERT_TRUE(Clipboard::open({}));
    Clipboard::empty();
    Clipboard::setData(platform::ui::CF_UNICODETEXT, platform::ui::unicodeTextBlock(L"s"));
    Clipboard::setData(Clipboard::registerFormat(L"HTML Format"), page);
    ASSERT_TRUE(Clipboard::close());
    // The text goes out at once; the HTML is the desktop program's to send.
    ASSERT_TRUE(tests::nextEvent(*desktop_, core::PipeEvent::PIPE_EVT_CLIPBOARD_RICH_REQUEST));
    desktop_->send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_HTML, page);
    const auto html = core::encodeDataFrame(core::DATA_MSG_HTML, page);
    core::Bytes content = textFrame(core::DATA_MSG_TEXT, "s");
    content.insert(content.end(), html.begin(), html.end());
    EXPECT_EQ(left_data->readBytes(content.size()), content);
    EXPECT_EQ(top_data->readBytes(content.size()), content);
    ASSERT_EQ(channels().clipboardOwnership().owner.load(), Velmar::Http::ClipboardOwnership::kServer)
        << "the content has not ended";

    // The end of the content never comes.
    desktop_.reset();
    for (ClientPc* target : {left.get(), top.get()}) {
        bool changed = false;
        core::ControlFrameParser parser(core::ControlEnd::client, [&](std::uint8_t type, std::uint32_t, core::ByteView) {
            changed = changed || type == core::CTRL_MSG_CLIPBOARD_CHANGED;
        });
        EXPECT_TRUE(target->readFrames(parser, [&] { return changed; }));
    }
    EXPECT_EQ(channels().clipboardOwnership().owner.load(), Velmar::Http::ClipboardOwnership::kNobody);
    // A claim's answer comes behind whatever the loss sent this slot: the notice is sent whole
    // before a claim is taken.
    ASSERT_TRUE(right->write(core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CLAIM, core::Bytes{1, 'r'})));
    std::vector<std::uint8_t> seen;
    core::ControlFrameParser parser(core::ControlEnd::client,
                                    [&](std::uint8_t type, std::uint32_t, core::ByteView) { seen.push_back(type); });
    ASSERT_TRUE(right->readFrames(parser, [&] {
        return std::find(seen.begin(), seen.end(), core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT) != seen.end();
    }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), core::CTRL_MSG_CLIPBOARD_CHANGED), 0) << "slot 5 was no target";
}

// The desktop program's file list: a wide DROPFILES block.
core::Bytes fileListBlock(const std::vector<std::wstring>& paths) {
    platform::ui::DropFiles files;
    files.paths = paths;
    return platform::ui::writeDropFiles(files);
}

TEST_F(DataRelayTest, DesktopFileListGoesAsSharePathsToTheClientsThatTakeFiles) {
    auto left = dataChannel(1);
    auto right = dataChannel(5);  // its policy takes no files
    // "No files" from the desktop program sends nothing and leaves the clipboard to its owners.
    desktop_->send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_FILE_LIST, core::Bytes{'X'});
    desktop_->send(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, core::DATA_MSG_FILE_LIST,
                   fileListBlock({L"C:\\Users\\Me\\a.txt", L"C:\\Users\\Me\\b.txt"}));
    const std::string list = "/velmarfs/SERVERNAME/root/C/Users/Me/a.txt\0/velmarfs/SERVERNAME/root/C/Users/Me/b.txt\0\0"s;
    core::Bytes expected = textFrame(core::DATA_MSG_FILE_LIST, list);
    const auto end = core::encodeDataFrame(core::DATA_MSG_NEXT_FLAG, {});
    expected.insert(expected.end(), end.begin(), end.end());
    EXPECT_EQ(left->readBytes(expected.size()), expected);
    ASSERT_TRUE(tests::eventually(
        [&] { return channels().clipboardOwnership().owner.load() == Velmar::Http::ClipboardOwnership::kNobody; }));

    // The next content reaches the right client first: the list never went to it.
    own(1, 1);
    const auto text = textFrame(core::DATA_MSG_TEXT, "t");
    ASSERT_TRUE(left->write(text));
    EXPECT_EQ(right->readBytes(text.size()), text);
}

TEST_F(DesktopRichExchangeTest, ClientFileListReachesTheDesktopProgramAsPathsOfItsDrive) {
    auto left = dataChannel(1);
    Velmar::Http::DriveMountRecord mounted;
    mounted.port = 443;
    mounted.letter = 'Y';
    mounted.host_name = "velmar00112233445501";
    engine().engine->driveMounts().write(1, mounted);
    // A list that leaves the drive is dropped whole; the next one is taken.
    ASSERT_TRUE(left->write(textFrame(
        core::DATA_MSG_FILE_LIST, "/velmarfs/velmar00112233445501/root/D/x\0/velmarfs/velmar00112233445501/../x\0\0"s)));
    ASSERT_TRUE(left->write(textFrame(core::DATA_MSG_FILE_LIST, "/velmarfs/velmar00112233445501/root/D/x.txt\0\0"s)));
    std::vector<core::Bytes> lists;
    ASSERT_TRUE(tests::eventually([&] {
        for (auto& record : takeFileLists()) lists.push_back(std::move(record));
        return !lists.empty();
    }));
    const auto files = platform::ui::readDropFiles(lists.front());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->paths, std::vector<std::wstring>{L"Y:\\root\\D\\x.txt"});
}

TEST_F(DesktopRichExchangeTest, DesktopDropsGoToTheSlotOfTheirReportOrCancelTheDrag) {
    auto left = link(1, 1, sourceOf(1));
    const auto drop = [](std::uint8_t flags, core::Bytes tail) {
        core::Bytes data(core::DragReport::kSize, 0);
        data[core::DragReport::kSlotOffset] = 1;
        data[core::DragReport::kFlagsOffset] = flags;
        for (std::size_t i = 4; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
        data.insert(data.end(), tail.begin(), tail.end());
        return data;
    };
    const auto with = [](core::Bytes head, const std::string& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const struct Case {
        const char* name;
        core::Bytes data;
        std::optional<core::Bytes> sent;  // nothing: the drag is cancelled
    } cases[] = {
        {"for the desktop program as it is", drop(0x04, core::Bytes(64, 0x77)), drop(0x04, core::Bytes(64, 0x77))},
        {"more than a report without its kind", drop(0x01, core::Bytes(4, 0x77)), std::nullopt},
        {"the report alone", drop(0x01, {}), drop(0x01, {})},
        {"files to translate", drop(0x08, fileListBlock({L"C:\\Users\\Me\\a.txt"})),
         with(drop(0x08, {}), "/velmarfs/SERVERNAME/root/C/Users/Me/a.txt\0\0"s)},
        {"files on no mounted drive", drop(0x08, [] {
             auto block = fileListBlock({L"Q:\\root\\a.txt"});
             block[4] = 1;  // on a peer's drive
             return block;
         }()),
         std::nullopt},
    };
    std::vector<core::Bytes> drops;
    core::ControlFrameParser parser(core::ControlEnd::client, [&](std::uint8_t type, std::uint32_t, core::ByteView payload) {
        if (type == core::CTRL_MSG_DROP_FILES_TO_CLIENT) drops.emplace_back(payload.begin(), payload.end());
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_->send(core::PipeCommand::PIPE_CMD_DROP_FILES, 0, c.data);
        if (!c.sent) {
            // What a later case reads first shows that nothing went here.
            EXPECT_TRUE(tests::nextEvent(*desktop_, core::PipeEvent::PIPE_EVT_DROP_TARGET));
            continue;
        }
        ASSERT_TRUE(left->readFrames(parser, [&] { return !drops.empty(); }));
        EXPECT_EQ(drops.front(), *c.sent);
        drops.erase(drops.begin());
    }
}

TEST_F(DesktopRichExchangeTest, ClientDroppedFilesReachTheDesktopProgramOrGoBackRefused) {
    auto left = link(1, 1, sourceOf(1));
    Velmar::Http::DriveMountRecord mounted;
    mounted.port = 443;
    mounted.letter = 'Y';
    mounted.host_name = "velmar00112233445501";
    engine().engine->driveMounts().write(1, mounted);
    core::Bytes report(core::DragReport::kSize, 0);
    report[core::DragReport::kEdgeOffset] = 2;
    report[core::DragReport::kFlagsOffset] = core::DragReport::kTranslatePaths;
    const auto dropFrame = [&](const std::string& list) {
        core::Bytes payload = report;
        payload.insert(payload.end(), list.begin(), list.end());
        return core::encodeControlFrame(core::CTRL_MSG_DROP_FILES_TO_SERVER, payload);
    };

    // A list that leaves the client's drive comes back as a report without flags.
    ASSERT_TRUE(left->write(dropFrame("/velmarfs/velmar00112233445501/../x\0\0"s)));
    std::optional<core::Bytes> echo;
    core::ControlFrameParser parser(core::ControlEnd::client, [&](std::uint8_t type, std::uint32_t, core::ByteView payload) {
        if (type == core::CTRL_MSG_DRAG_REPORT_TO_CLIENT) echo.emplace(payload.begin(), payload.end());
    });
    ASSERT_TRUE(left->readFrames(parser, [&] { return echo.has_value(); }));
    auto refused = report;
    refused[core::DragReport::kFlagsOffset] = 0;
    EXPECT_EQ(*echo, refused);

    // One on it reaches the desktop program: the report, then the record of the paths on Y.
    ASSERT_TRUE(left->write(dropFrame("/velmarfs/velmar00112233445501/root/D/x.txt\0\0"s)));
    const auto data = tests::nextEvent(*desktop_, core::PipeEvent::PIPE_EVT_DRAG_DATA);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->payload.size(), 58u + 2 * 16);
    EXPECT_EQ(core::Bytes(data->payload.begin(), data->payload.begin() + core::DragReport::kSize), report);
    const auto files = platform::ui::readDropFiles(core::ByteView(data->payload).subspan(core::DragReport::kSize));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->paths, std::vector<std::wstring>{L"Y:\\root\\D\\x.txt"});
}

TEST_F(ServerChannelsTest, KeptTextIsOwedToEveryDeviceButItsSource) {
    auto& channels = server_.engine->channels();
    const struct {
        int source;
        std::uint8_t owed;
    } cases[] = {{2, 0xFB}, {0, 0xFE}, {6, 0xBF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        channels.StoreClipboardTextAndNotify(core::Bytes{'t'}, c.source);
        std::uint8_t owed = 0;
        for (int slot = 0; slot < 6; ++slot)
            if (!channels.TakeKeptClipboardText(slot).empty()) owed |= static_cast<std::uint8_t>(1u << slot);
        EXPECT_EQ(owed, c.owed & 0x3F);
    }
    channels.StoreClipboardTextAndNotify({}, 1);
    EXPECT_EQ(channels.TakeKeptClipboardText(0), core::Bytes{}) << "empty text changes nothing";
}

}  // namespace
