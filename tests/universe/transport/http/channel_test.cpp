#include "core/control_frame.hpp"
#include "core/data_frame.hpp"
#include "platform/process.hpp"
#include "tests/support/openssl.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tls_test_client.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"
#include "universe/transport/http/channel_engine.hpp"
#include "universe/transport/http/channel_upgrade.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/http/static_file_connection.hpp"

#include <asio/read_until.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Velmar::Http::Server;
using asio::ip::tcp;

constexpr auto kLimit = 10s;  // no test waits longer for a peer
// The fake engine's device in every slot is 0a1b2c3d4e5f.
constexpr const char* kSlotDevice = "velmar0a1b2c3d4e5f02";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using tests::openssl;

// A certificate authority, the server's device certificate and client certificates issued by it,
// made once per test program.
struct Certificates {
    tests::TempDir dir;
    std::filesystem::path ca = dir.path() / "ca.crt";
    std::filesystem::path server = dir.path() / "server.pem";

    Certificates() {
        const auto p = [this](const char* name) { return (dir.path() / name).string(); };
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "30", "-subj",
                 "/CN=velmar-test-ca", "-keyout", p("ca.key"), "-out", ca.string(), "-noenc"});
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "30", "-subj",
                 "/CN=velmar-server", "-keyout", p("server.key"), "-out", p("server.crt"), "-passout",
                 "pass:Qm7bT2xw"});
        std::ofstream(server) << readFile(p("server.crt")) << readFile(p("server.key"));
    }

    // Key and certificate of a client PC, issued by the authority to the common name.
    std::pair<std::filesystem::path, std::filesystem::path> client(const std::string& name) {
        const auto base = dir.path() / name;
        const std::string key = base.string() + ".key", request = base.string() + ".csr", cert = base.string() + ".crt";
        if (!std::filesystem::exists(cert)) {
            openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-subj", "/CN=" + name,
                     "-keyout", key, "-out", request, "-noenc"});
            openssl({"x509", "-req", "-in", request, "-CA", ca.string(), "-CAkey", (dir.path() / "ca.key").string(),
                     "-CAcreateserial", "-days", "30", "-out", cert});
        }
        return {key, cert};
    }
};

Certificates& certificates() {
    static Certificates made;
    return made;
}

// The engine side of the channels, recording what reaches it.
class RecordingChannelEngine : public Velmar::Http::ChannelEngine {
public:
    void PostSlotStateChange(int slot, bool isControl, bool connected) override {
        record("state " + std::to_string(slot) + (isControl ? " control " : " data ") + (connected ? "up" : "down"));
    }
    bool holdsConsoleToken() const override { return true; }
    void UnmountPeerDrive(int slot) override { record("unmount " + std::to_string(slot)); }
    void OnClientHello(const std::shared_ptr<Velmar::Http::ConnBase>& connection, std::uint8_t index) override {
        record("hello " + std::to_string(connection->slot()) + " " + std::to_string(index));
    }
    void SwitchTargetScreen(std::uint16_t position) override { record("return " + std::to_string(position)); }
    void MapPeerHost(const std::shared_ptr<Velmar::Http::ConnBase>&, std::uint16_t port) override {
        record("map " + std::to_string(port));
    }
    void PostLockKeySync(int slot, std::uint8_t state) override {
        record("locks " + std::to_string(slot) + " " + std::to_string(state));
    }
    void PlaceCursorAndClip(const Velmar::Http::DragReport& report) override { record("place " + std::to_string(report[0])); }
    void ReleaseHeldButtons() override { record("release"); }
    void DispatchSwitchToTarget() override { record("drag end"); }
    void CancelDrag() override { record("drag cancel"); }
    void HandlePeerPointer(const Velmar::Http::DragReport& report) override {
        record("pointer " + std::to_string(report[1]) + " " + std::to_string(report[3]));
    }
    // The answer is read before the record: a test that waits for the record may already set the next one.
    bool SendPipeDragData(core::ByteView payload) override {
        const bool up = pipe_up;
        record("pipe " + std::to_string(payload.size()));
        return up;
    }
    bool ForwardPeerDroppedFiles(int slot, core::ByteView payload) override {
        const bool ok = forward_ok;
        record("forward " + std::to_string(slot) + " " + std::to_string(payload.size()));
        return ok;
    }
    Velmar::Http::ClipboardOwnership& clipboardOwnership() override { return ownership; }
    void ClearClipboardNotifyList() override { record("clear notify"); }
    void StoreClipboardTextAndNotify(core::ByteView text, int slot) override {
        record("keep " + std::to_string(slot) + " " + std::string(text.begin(), text.end()));
    }
    void ClearKeptClipboardText() override { record("clear kept"); }
    void SendPeerState() override { record("peer state"); }
    void RelayDataToOtherSlots(int slot, core::ByteView chunk) override {
        {
            std::lock_guard lock(mutex_);
            relayed[slot] += chunk.size();
        }
        record("relay " + std::to_string(slot) + " " + std::to_string(chunk.size()));
    }
    void ApplyPeerClipboardFiles(int slot, core::Bytes&& payload) override {
        record("files " + std::to_string(slot) + " " + std::string(payload.begin(), payload.end()));
    }
    void DeliverClipboardData(int slot, std::uint16_t code, core::Bytes&& payload) override {
        record("data " + std::to_string(slot) + " " + std::to_string(code) + " " +
               std::string(payload.begin(), payload.end()));
    }
    void SwitchManagerResync(bool ok) override { record(ok ? "resync ok" : "resync failed"); }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t relayedBytes(int slot) {
        std::lock_guard lock(mutex_);
        return relayed[slot];
    }
    // Waits until the event was recorded.
    bool waitFor(const std::string& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }

    Velmar::Http::ClipboardOwnership ownership;
    std::atomic<bool> pipe_up{true};
    std::atomic<bool> forward_ok{true};

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::map<int, std::size_t> relayed;
};

class ChannelEngineHttps : public tests::FakeHttpsEngine {
public:
    using FakeHttpsEngine::FakeHttpsEngine;
    Velmar::Http::ChannelEngine* channels() override { return &recorder; }
    RecordingChannelEngine recorder;
};

// A client PC's end of one connection, offering the certificate issued to `deviceName` (none when
// the name is empty).
class ChannelClient : public tests::TlsTestClient {
public:
    ChannelClient(std::uint16_t port, const std::string& deviceName) : TlsTestClient(port, identity(deviceName)) {}

private:
    static std::optional<Identity> identity(const std::string& deviceName) {
        if (deviceName.empty()) return std::nullopt;
        const auto [key, cert] = certificates().client(deviceName);
        return Identity{cert, key};
    }
};

const std::string kControlReply =
    "HTTP/1.1 101 Velmar Socket Handshake\r\nUpgrade: VelmarSocket\r\nConnection: Upgrade\r\n"
    "VelmarSocket-Protocol: Control\r\nOS: Windows\r\nVelmarSocket-Accept: VmAcceptKey1\r\n\r\n";
const std::string kDataReply =
    "HTTP/1.1 101 Velmar Socket Handshake\r\nUpgrade: VelmarSocket\r\nConnection: Upgrade\r\n"
    "VelmarSocket-Protocol: Data\r\nVelmarSocket-Accept: VmAcceptKey1\r\n\r\n";

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.listen_v4 = asio::ip::make_address("127.0.0.1");
        settings_.listen_v6 = asio::ip::make_address("::1");
        settings_.client_ca_path = certificates().ca;
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }

    void listen() {
        engine_.emplace(share_.path());
        server_ = Server::create(*engine_, settings_, {1 << 20, share_.path() / "bodies"},
                                 [](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
                                     return std::make_shared<Velmar::Http::StaticFileConnection>(std::move(context),
                                                                                                 std::move(stream));
                                 });
        Velmar::Http::IPv4PeerTable table;
        table[asio::ip::make_address_v4("127.0.0.1").to_bytes()].push_back(
            {asio::ip::make_address_v4("127.0.0.1").to_bytes(), 2});
        server_->ReplaceIPv4PeerTable(std::move(table));
        server_->Start(certificates().server);
        ASSERT_EQ(server_->state(), Server::State::listening);
    }

    std::vector<std::string> events() { return engine_->recorder.events(); }
    // The events of the engine's own operations, without channel state and relays.
    std::vector<std::string> engineEvents() {
        std::vector<std::string> kept;
        for (auto& event : events())
            if (!event.starts_with("state") && !event.starts_with("relay") && !event.starts_with("unmount"))
                kept.push_back(event);
        return kept;
    }

    void upgrade(ChannelClient& client, Velmar::Http::ChannelKind kind) {
        ASSERT_TRUE(client.write(Velmar::Http::MakeUpgradeRequest(kind, "127.0.0.1")));
        ASSERT_EQ(client.head(), kind == Velmar::Http::ChannelKind::control ? kControlReply : kDataReply);
    }

    // The next control frame other than a heartbeat, as its type followed by its payload.
    static core::Bytes nextFrame(ChannelClient& client, core::ControlFrameParser& parser, std::vector<core::Bytes>& frames) {
        if (!client.readFrames(parser, [&] { return !frames.empty(); })) return {};
        core::Bytes frame = std::move(frames.front());
        frames.erase(frames.begin());
        return frame;
    }
    static core::ControlFrameParser frameCollector(std::vector<core::Bytes>& frames) {
        return core::ControlFrameParser(core::ControlEnd::client,
                                        [&frames](std::uint8_t type, std::uint32_t, core::ByteView payload) {
                                            if (type == core::CTRL_MSG_HEARTBEAT) return;
                                            core::Bytes frame{type};
                                            frame.insert(frame.end(), payload.begin(), payload.end());
                                            frames.push_back(std::move(frame));
                                        });
    }

    tests::TempDir share_;
    Velmar::Http::HttpsSettings settings_;
    std::optional<ChannelEngineHttps> engine_;
    std::shared_ptr<Server> server_;
};

TEST_F(ChannelTest, ControlChannelBeatsWhileAnsweredAndClosesAfterTenMissed) {
    settings_.heartbeat_interval = 40ms;
    listen();
    ChannelClient client(server_->boundPort(), kSlotDevice);
    // The hello goes out right behind the request, before the reply.
    std::string request = Velmar::Http::MakeUpgradeRequest(Velmar::Http::ChannelKind::control, "127.0.0.1");
    const auto hello = core::encodeControlFrame(core::CTRL_MSG_CLIENT_HELLO, core::Bytes{0x07});
    request.append(hello.begin(), hello.end());
    ASSERT_TRUE(client.write(request));
    EXPECT_EQ(client.head(), kControlReply);

    int heartbeats = 0;
    bool answering = true;
    core::ControlFrameParser parser(core::ControlEnd::client, [&](std::uint8_t type, std::uint32_t length, core::ByteView) {
        EXPECT_EQ(type, core::CTRL_MSG_HEARTBEAT);
        EXPECT_EQ(length, 0x010000u);  // the console token flag
        ++heartbeats;
        if (answering) client.write(core::encodeControlFrame(core::CTRL_MSG_HEARTBEAT));
    });
    // Unanswered, the channel would have closed after ten.
    ASSERT_TRUE(client.readFrames(parser, [&] { return heartbeats >= 15; }));
    answering = false;
    heartbeats = 0;
    EXPECT_FALSE(client.readFrames(parser, [] { return false; }));
    EXPECT_EQ(heartbeats, 10);
    EXPECT_EQ(events(), (std::vector<std::string>{"state 2 control up", "hello 2 7", "state 2 control down",
                                                  "unmount 2"}));
}

TEST_F(ChannelTest, OnlyTheSlotsDeviceCertificateGetsAChannel) {
    listen();
    const struct {
        const char* device;
        const char* expected;
    } cases[] = {{"", "HTTP/1.1 403 "}, {"velmar11223344556602", "HTTP/1.1 403 "}, {kSlotDevice, "HTTP/1.1 101 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ChannelClient client(server_->boundPort(), c.device);
        ASSERT_TRUE(client.write(Velmar::Http::MakeUpgradeRequest(Velmar::Http::ChannelKind::data, "127.0.0.1")));
        EXPECT_EQ(client.head().substr(0, 13), c.expected);
    }
}

TEST_F(ChannelTest, UpgradeHeadersIgnoreCaseAndPathsDoNot) {
    listen();
    const auto request = [](const std::string& path, const std::string& upgrade, const std::string& connection,
                            const std::string& protocol) {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: " + upgrade + "\r\nConnection: " + connection +
               "\r\nVelmarSocket-Protocol: " + protocol + "\r\n\r\n";
    };
    const struct {
        std::string request;
        std::string reply;  // whole, or its first 13 characters
    } cases[] = {
        {request("/Control", "VELMARSOCKET", "keep-alive, Upgrade", "CONTROL"), kControlReply},
        {request("/Data", "VelmarSocket", "Upgrades", "control"), kDataReply},
        {request("/control", "VelmarSocket", "Upgrade", "Control"), "HTTP/1.1 404 "},
        // not an upgrade: the ordinary path asks for authentication
        {request("/Control", "VelmarSockets", "Upgrade", "Control"), "HTTP/1.1 401 "},
        {request("/Control", "VelmarSocket", "Upgrade", "Video"), "HTTP/1.1 401 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ChannelClient client(server_->boundPort(), kSlotDevice);
        ASSERT_TRUE(client.write(c.request));
        const std::string head = client.head();
        EXPECT_EQ(c.reply.size() == 13 ? head.substr(0, 13) : head, c.reply);
    }
}

TEST_F(ChannelTest, DataChannelDeliversFormatsAndMarksNewContent) {
    listen();
    ChannelClient client(server_->boundPort(), kSlotDevice);
    ASSERT_TRUE(client.write(Velmar::Http::MakeUpgradeRequest(Velmar::Http::ChannelKind::data, "127.0.0.1")));
    ASSERT_EQ(client.head(), kDataReply);
    core::Bytes stream;
    const auto add = [&stream](std::uint8_t type, const std::string& text) {
        const auto frame = core::encodeDataFrame(type, core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        stream.insert(stream.end(), frame.begin(), frame.end());
    };
    add(core::DATA_MSG_FILE_LIST, "f");  // leaves the new content mark for the next format
    add(core::DATA_MSG_TEXT, "a");
    add(core::DATA_MSG_HTML, "b");
    add(0x50, "dropped");
    add(core::DATA_MSG_NEXT_FLAG, "");
    add(core::DATA_MSG_TEXT, "c");
    ASSERT_TRUE(client.write(stream));
    // A second upgrade of the same slot and kind replaces the first channel.
    ChannelClient newer(server_->boundPort(), kSlotDevice);
    ASSERT_TRUE(newer.write(Velmar::Http::MakeUpgradeRequest(Velmar::Http::ChannelKind::data, "127.0.0.1")));
    ASSERT_EQ(newer.head(), kDataReply);
    core::ControlFrameParser ignored(core::ControlEnd::client, [](std::uint8_t, std::uint32_t, core::ByteView) {});
    EXPECT_FALSE(client.readFrames(ignored, [] { return false; }));
    server_->Stop();
    server_.reset();
    const auto seen = events();
    std::vector<std::string> delivered;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(delivered),
                 [](const std::string& event) { return event.starts_with("files") || event.starts_with("data"); });
    EXPECT_EQ(delivered, (std::vector<std::string>{"files 2 f", "data 2 32770 a", "data 2 4 b", "data 2 32770 c"}));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "state 2 data up"), 2);
    EXPECT_EQ(engine_->recorder.relayedBytes(2), stream.size());
}

TEST_F(ChannelTest, ControlMessagesReachTheEngineAndShortPayloadsDoNot) {
    listen();
    ChannelClient client(server_->boundPort(), kSlotDevice);
    upgrade(client, Velmar::Http::ChannelKind::control);
    Velmar::Http::DragReport report{};
    report[0] = 9;
    core::Bytes stream;
    for (const auto& [type, payload] : std::vector<std::pair<std::uint8_t, core::Bytes>>{
             {core::CTRL_MSG_RETURN_TO_SERVER, {0xFF}},  // too short: ignored
             {core::CTRL_MSG_RETURN_TO_SERVER, {0xFF, 0x7F}},
             {core::CTRL_MSG_MAP_HOST_REQUEST, {0x34, 0x12}},
             {core::CTRL_MSG_LOCK_KEYS, {0x03}},
             {core::CTRL_MSG_DRAG_REPORT_TO_SERVER, core::Bytes(report.begin(), report.begin() + 35)},  // short
             {core::CTRL_MSG_DRAG_REPORT_TO_SERVER, core::Bytes(report.begin(), report.end())},
             {core::CTRL_MSG_RELEASE_BUTTONS, {0x00}},
             {0x03, {0x01}},  // not a message of a client: ignored
             {core::CTRL_MSG_UNMAP_DRIVE, {}},
             {core::CTRL_MSG_DRAG_END_TO_SERVER, {}},
             {core::CTRL_MSG_DRAG_CANCEL_TO_SERVER, {}}}) {
        const auto frame = core::encodeControlFrame(type, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(client.write(stream));
    ASSERT_TRUE(engine_->recorder.waitFor("drag cancel"));
    EXPECT_EQ(engineEvents(), (std::vector<std::string>{"return 32767", "map 4660", "locks 2 3", "place 9", "release",
                                                        "drag end", "drag cancel"}));
    const auto all = events();
    EXPECT_EQ(std::count(all.begin(), all.end(), "unmount 2"), 1);
}

TEST_F(ChannelTest, ClipboardClaimsAreGrantedToOneOwnerAtATime) {
    listen();
    auto& ownership = engine_->recorder.ownership;
    ownership.owner = 4;
    ChannelClient client(server_->boundPort(), kSlotDevice);
    upgrade(client, Velmar::Http::ChannelKind::control);
    std::vector<core::Bytes> frames;
    auto parser = frameCollector(frames);
    const auto claim = [&](core::Bytes payload) {
        client.write(core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CLAIM, payload));
    };
    const core::Bytes refused{core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT, 0};
    claim({1, 'x'});
    EXPECT_EQ(nextFrame(client, parser, frames), refused);  // slot 4 owns it
    claim({0});                                              // not the owner: nothing changes, no answer
    claim({2});
    EXPECT_EQ(nextFrame(client, parser, frames), refused);
    EXPECT_EQ(ownership.owner, 4);
    ownership.owner = -1;
    claim({1, 'h', 'i'});
    EXPECT_EQ(nextFrame(client, parser, frames), (core::Bytes{core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT, 1}));
    claim({3});
    EXPECT_EQ(nextFrame(client, parser, frames), refused);  // already its own
    claim({0});
    claim({5});
    EXPECT_EQ(nextFrame(client, parser, frames), (core::Bytes{core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT, 5}));
    EXPECT_EQ(ownership.kind, 5);
    EXPECT_EQ(engineEvents(), (std::vector<std::string>{"clear notify", "keep 2 hi", "clear notify", "clear kept"}));

    // The owner's data channel closing gives the clipboard up and tells the other clients.
    {
        ChannelClient data(server_->boundPort(), kSlotDevice);
        upgrade(data, Velmar::Http::ChannelKind::data);
    }
    ASSERT_TRUE(engine_->recorder.waitFor("peer state"));
    EXPECT_EQ(ownership.owner, -1);
}

TEST_F(ChannelTest, DroppedFilesGoToTheDesktopOrTheInputRouterOrAreRefused) {
    listen();
    ChannelClient client(server_->boundPort(), kSlotDevice);
    upgrade(client, Velmar::Http::ChannelKind::control);
    std::vector<core::Bytes> frames;
    auto parser = frameCollector(frames);
    const struct {
        std::uint8_t flags;
        bool pipe_up;
        bool forward_ok;
        std::vector<std::string> events;
        bool refused;
    } cases[] = {{0x00, true, true, {"pointer 2 0"}, false},
                 {0x08, true, true, {"forward 2 40", "pointer 2 8"}, false},
                 {0x08, true, false, {"forward 2 40"}, true},
                 {0x04, true, true, {"pipe 40"}, false},
                 {0x04, false, true, {"pipe 40"}, true}};
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flags) * 4 + c.pipe_up * 2 + c.forward_ok);
        engine_->recorder.pipe_up = c.pipe_up;
        engine_->recorder.forward_ok = c.forward_ok;
        core::Bytes payload(40, 0xAB);
        payload[1] = 0x07;
        payload[3] = c.flags;
        ASSERT_TRUE(client.write(core::encodeControlFrame(core::CTRL_MSG_DROP_FILES_TO_SERVER, payload)));
        if (c.refused) {
            const core::Bytes echo = nextFrame(client, parser, frames);
            ASSERT_EQ(echo.size(), 37u);
            EXPECT_EQ(echo[0], core::CTRL_MSG_DRAG_REPORT_TO_CLIENT);
            EXPECT_EQ(echo[2], 0x07);  // the report as sent, its flag byte cleared
            EXPECT_EQ(echo[4], 0);
        } else {
            ASSERT_TRUE(engine_->recorder.waitFor(c.events.back()));
        }
        const auto all = engineEvents();
        ASSERT_EQ(all.size(), seen + c.events.size());
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.events);
        seen = all.size();
    }
}

TEST_F(ChannelTest, ResyncDropsAHalfReceivedDataFrame) {
    listen();
    ChannelClient control(server_->boundPort(), kSlotDevice);
    upgrade(control, Velmar::Http::ChannelKind::control);
    ChannelClient data(server_->boundPort(), kSlotDevice);
    upgrade(data, Velmar::Http::ChannelKind::data);
    // One write, so the half frame is in once the whole frame before it was relayed.
    ASSERT_TRUE(data.write(core::Bytes{0xEF, 0x2C, 0x50, 0x01, 0x00, 0x00, 'x', 0xEF, 0x2C, 0x05, 0x0A, 0x00, 0x00, 1, 2, 3}));
    ASSERT_TRUE(engine_->recorder.waitFor("relay 2 7"));
    ASSERT_TRUE(control.write(core::encodeControlFrame(core::CTRL_MSG_RESYNC_SESSIONS)));
    ASSERT_TRUE(engine_->recorder.waitFor("peer state"));
    ASSERT_TRUE(data.write(core::encodeDataFrame(core::DATA_MSG_TEXT, core::Bytes{'a'})));
    EXPECT_TRUE(engine_->recorder.waitFor("data 2 32770 a"));
}

TEST_F(ChannelTest, FramesToASlotLeaveInOrderAndNotifiedOnesReportTheirWrite) {
    listen();
    ChannelClient client(server_->boundPort(), kSlotDevice);
    upgrade(client, Velmar::Http::ChannelKind::control);
    auto& registry = server_->registry();
    const auto mouse = core::encodeControlFrame(core::CTRL_MSG_MOUSE_RECORDS, core::Bytes(24, 1));
    const auto keys = core::encodeControlFrame(core::CTRL_MSG_KEYBOARD_RECORDS, core::Bytes(12, 2));
    EXPECT_TRUE(registry.SendToSlot(2, 1, mouse, true));
    EXPECT_TRUE(registry.SendToSlot(2, 1, keys, false));
    EXPECT_FALSE(registry.SendToSlot(4, 1, keys, false));
    EXPECT_FALSE(registry.SendToSlot(2, 2, keys, false));
    std::vector<core::Bytes> frames;
    auto parser = frameCollector(frames);
    EXPECT_EQ(nextFrame(client, parser, frames)[0], core::CTRL_MSG_MOUSE_RECORDS);
    EXPECT_EQ(nextFrame(client, parser, frames)[0], core::CTRL_MSG_KEYBOARD_RECORDS);
    EXPECT_TRUE(engine_->recorder.waitFor("resync ok"));
    const auto all = events();
    EXPECT_EQ(std::count(all.begin(), all.end(), "resync ok"), 1);
}

}  // namespace
