#include "core/control_frame.hpp"
#include "core/data_frame.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "core/peer_host_name.hpp"
#include "platform/driver_registry.hpp"
#include "platform/process.hpp"
#include "platform/services.hpp"
#include "platform/sim/fake_net_info.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/openssl.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/pipe_test_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/engine/client_pc_files.hpp"
#include "tests/universe/engine/worker_run.hpp"
#include "tests/universe/transport/http/fake_https_engine.hpp"
#include "tests/universe/transport/http/null_channel_engine.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/input/filter_injector.hpp"
#include "universe/host/service_pipe_server.hpp"
#include "universe/transport/http/channel_engine.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/http/static_file_connection.hpp"
#include "universe/transport/link/peer_link.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using core::KEYBOARD_INPUT_DATA;
using core::MOUSE_INPUT_DATA;
using Velmar::Kvm::FilterInjector;

constexpr auto kLimit = 10s;  // no test waits longer for anything
constexpr int kSlot = 2;
// The fake HTTPS engine's device in every slot is 0a1b2c3d4e5f; the server is 112233445566.
const core::RadioAddress kServer{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

using tests::openssl;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The server's authority as a client PC stores it, the server's own certificate and device
// certificates issued by it (key and certificate in one PEM, as the server hands them out), made
// once per test program by the openssl command.
struct Certificates {
    tests::TempDir dir;
    std::filesystem::path ca = dir.path() / "112233445566.crt";
    std::filesystem::path server = issue("velmar1122334455660a");
    std::filesystem::path client = issue("velmar0a1b2c3d4e5f02");
    // Made out to another client of the same authority: no server may present it.
    std::filesystem::path impostor = issue("velmar0a1b2c3d4e5f03");
    // The client PC of the engine tests, first in its list of known servers.
    std::filesystem::path first_place = issue("velmar0a1b2c3d4e5f00");

    std::filesystem::path issue(const std::string& name) {
        const auto p = [this](const std::string& file) { return (dir.path() / file).string(); };
        if (!std::filesystem::exists(ca))
            // A serial of eight bytes at most, as this system's authorities have: a client PC
            // trusts no longer one.
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "30",
                     "-set_serial", "0x5641", "-subj", "/CN=com.dorvex.velmar.112233445566", "-keyout", p("ca.key"),
                     "-out", ca.string(), "-noenc"});
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-subj", "/CN=" + name, "-keyout",
                 p(name + ".key"), "-out", p(name + ".csr"), "-noenc"});
        openssl({"x509", "-req", "-in", p(name + ".csr"), "-CA", ca.string(), "-CAkey", p("ca.key"), "-CAcreateserial",
                 "-days", "30", "-out", p(name + ".crt")});
        const auto pem = dir.path() / (name + ".pem");
        std::ofstream(pem) << readText(p(name + ".crt")) << readText(p(name + ".key"));
        return pem;
    }
};

Certificates& certificates() {
    static Certificates made;
    return made;
}

// Waits on conditions that other threads change.
class Signal {
public:
    template <class Change>
    void change(Change change) {
        std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }
    template <class Done>
    bool waitFor(Done done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, done);
    }
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The server engine's side of the channels: it counts the channels of the slot and keeps the
// lock-key states the client reported.
class ServerChannels : public tests::NullChannelEngine {
public:
    void PostSlotStateChange(int, bool is_control, bool connected) override {
        signal.change([&] { (is_control ? control_up : data_up) += connected ? 1 : -1; });
    }
    void OnClientHello(const std::shared_ptr<Velmar::Http::ConnBase>&, std::uint8_t index) override {
        signal.change([&] { hellos.push_back(index); });
    }
    void PostLockKeySync(int, std::uint8_t state) override {
        signal.change([&] { lock_keys.push_back(state); });
    }
    void SwitchTargetScreen(std::uint16_t value) override {
        signal.change([&] { returns.push_back(value); });
    }
    void PlaceCursorAndClip(const Velmar::Http::DragReport& report) override {
        signal.change([&] { drag_reports.push_back(report); });
    }
    void ApplyPeerClipboardFiles(int, core::Bytes&& payload) override {
        signal.change([&] { file_lists.push_back(std::move(payload)); });
    }
    bool ForwardPeerDroppedFiles(int, core::ByteView payload) override {
        signal.change([&] { dropped_files.emplace_back(payload.begin(), payload.end()); });
        return true;
    }
    bool holdsConsoleToken() const override { return console_user.load(); }
    void MapPeerHost(const std::shared_ptr<Velmar::Http::ConnBase>&, std::uint16_t port) override {
        signal.change([&] { map_host_ports.push_back(port); });
    }

    Signal signal;
    std::atomic<bool> console_user{false};  // said by the heartbeats' flag
    std::vector<std::uint16_t> map_host_ports;
    int control_up = 0;
    int data_up = 0;
    std::vector<std::uint8_t> hellos;
    std::vector<std::uint8_t> lock_keys;
    std::vector<std::uint16_t> returns;
    std::vector<Velmar::Http::DragReport> drag_reports;
    std::vector<core::Bytes> file_lists;
    std::vector<core::Bytes> dropped_files;
};

class ServerHttps : public tests::FakeHttpsEngine {
public:
    using FakeHttpsEngine::FakeHttpsEngine;
    Velmar::Http::ChannelEngine* channels() override { return &recorder; }
    ServerChannels recorder;
};

// The client engine as its link sees it: link bits, the clipboard formats and the verified
// authority serials are kept; the injector is the real one, on the simulated drivers; engine
// jobs run on a thread of their own, as on the engine's io context.
class ClientSide : public Velmar::Http::PeerLinkEngine {
public:
    ClientSide() : work_(jobs_.get_executor()), thread_([this] { jobs_.run(); }) {}
    ~ClientSide() override {
        work_.reset();
        thread_.join();
    }

    void PostPeerLinkState(std::uint8_t bit, bool up, std::uint8_t extra) override {
        signal.change([&] {
            link_flags = up ? (link_flags | bit) : (link_flags & ~bit);
            (up ? ups : downs)[bit]++;
            if (bit == Velmar::Http::kControlLinkBit) control_byte = extra;
        });
    }
    std::shared_ptr<Velmar::Http::InputInjector> CreateInputInjector(
        asio::any_io_executor executor, std::shared_ptr<platform::Event> indicator_event) override {
        return FilterInjector::create(server_mouse_mark, {std::move(executor), std::move(indicator_event), 20ms});
    }
    void PostFocusIn(std::uint8_t flags, std::uint16_t, std::function<void()> placed) override {
        asio::post(jobs_, [this, flags, placed = std::move(placed)] {
            signal.change([&] { focus_ins.push_back(flags); });
            if (place_cursor) placed();
        });
    }
    void PostFocusOut(bool) override {}
    void PostSwitchAck() override {}
    void PostReleaseInput() override {}
    void ClearServerMouseMark() override { server_mouse_mark.exchange(0); }
    void PostPeerDragReport(core::Bytes&& payload) override {
        signal.change([&] { drag_reports.emplace_back("answer", std::move(payload)); });
    }
    void PostPositionReport(core::Bytes&& payload) override {
        signal.change([&] { drag_reports.emplace_back("position", std::move(payload)); });
    }
    void DeliverClipboardData(std::uint16_t code, core::Bytes&& payload) override {
        signal.change([&] { clipboard.emplace_back(code, std::string(payload.begin(), payload.end())); });
    }
    void ApplyPeerClipboardFiles(std::uint32_t, core::Bytes&&) override {}
    void OnClipboardClaimResult(std::uint8_t granted) override {
        signal.change([&] { claim_results.push_back(granted); });
    }
    void OnPeerCaVerified(const std::string& peer_id, const std::string& serial) override {
        signal.change([&] { verified.push_back(peer_id + " " + serial); });
    }
    std::optional<std::uint16_t> ShareMappingPort() const override { return share_port; }
    bool SetServerHostsEntry(const std::string& host_name, const std::string& address) override {
        signal.change([&] { drive_calls.push_back("hosts " + host_name + " " + address); });
        return false;
    }
    void RequestServerDriveMount(std::uint16_t port, const core::RadioAddress& server) override {
        signal.change([&] { drive_calls.push_back("mount " + std::to_string(port) + " " + core::addressHex(server, false)); });
    }
    void UnmountServerDrive() override {
        signal.change([&] { drive_calls.push_back("unmount"); });
    }

    bool waitForLinks(std::uint8_t bits) {
        return signal.waitFor([&] { return (link_flags & bits) == bits; });
    }

    Signal signal;
    std::uint8_t link_flags = 0;
    std::map<std::uint8_t, int> ups, downs;
    std::uint8_t control_byte = 0;
    std::vector<std::uint8_t> focus_ins;
    std::vector<std::pair<std::string, core::Bytes>> drag_reports;
    std::vector<std::pair<std::uint16_t, std::string>> clipboard;
    std::vector<std::uint8_t> claim_results;
    std::vector<std::string> verified;
    std::atomic<std::uint8_t> server_mouse_mark{0};
    std::atomic<bool> place_cursor{true};
    std::optional<std::uint16_t> share_port;  // set before the link starts
    std::vector<std::string> drive_calls;

private:
    asio::io_context jobs_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

// Both filter drivers of the client PC, registered under their device paths; each record that
// reaches the system wakes the waits.
class SimulatedDrivers {
protected:
    SimulatedDrivers()
        : keyboard_(std::make_shared<platform::sim::KeyboardFilterSimulator>()),
          mouse_(std::make_shared<platform::sim::MouseFilterSimulator>()),
          keyboard_registration_(
              platform::DriverRegistry::instance().add(std::string(core::kKbFilterDevicePath), keyboard_)),
          mouse_registration_(platform::DriverRegistry::instance().add(std::string(core::kMouFilterDevicePath), mouse_)) {
        keyboard_->setSystemSink([this](const KEYBOARD_INPUT_DATA&) { reached_.change([] {}); });
        mouse_->setSystemSink([this](const MOUSE_INPUT_DATA&) { reached_.change([] {}); });
    }

    // Waits until the simulator holds `count` injected records.
    template <class Simulator>
    bool waitForInjected(Simulator& simulator, std::size_t count) {
        return reached_.waitFor([&] { return simulator.injected().size() >= count; });
    }

    Signal reached_;
    std::shared_ptr<platform::sim::KeyboardFilterSimulator> keyboard_;
    std::shared_ptr<platform::sim::MouseFilterSimulator> mouse_;
    platform::DriverRegistry::Registration keyboard_registration_;
    platform::DriverRegistry::Registration mouse_registration_;
};

// One injector on the simulated drivers, its executor run by the test.
class FilterInjectorTest : public ::testing::Test, protected SimulatedDrivers {
protected:
    std::shared_ptr<FilterInjector> makeInjector() {
        auto injector = FilterInjector::create(mark_, {io_.get_executor(), leds_, 10ms});
        injector->DispatchOpen();
        settle();
        return injector;
    }
    void settle() {
        io_.restart();
        io_.poll();
    }
    // Runs the executor until the condition holds.
    bool runUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io_.restart();
            io_.run_one_for(5ms);
        }
        return true;
    }

    asio::io_context io_;
    std::atomic<std::uint8_t> mark_{0};
    std::shared_ptr<platform::Event> leds_ = platform::Event::create(platform::Event::Reset::manual, false);
};

core::Bytes keyRecords(const std::vector<KEYBOARD_INPUT_DATA>& records) { return core::serialize(records); }

TEST_F(FilterInjectorTest, OpensWithCaptureOffAndHandsTheLedEventToTheKeyboard) {
    auto injector = makeInjector();
    EXPECT_FALSE(keyboard_->settings().capture);
    EXPECT_TRUE(keyboard_->settings().indicator_event_set);
    keyboard_->setIndicators(core::kIndicatorNumLock | core::kIndicatorScrollLock);
    EXPECT_TRUE(leds_->isSet());
    EXPECT_EQ(injector->LockKeyState(), 0x05);
    injector->DispatchClose();
    settle();
}

TEST_F(FilterInjectorTest, ReleasesHeldModifiersInItsOwnOrder) {
    using K = KEYBOARD_INPUT_DATA;
    const struct Case {
        const char* name;
        std::vector<KEYBOARD_INPUT_DATA> typed;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> released;  // make code, flags
    } cases[] = {
        {"right alt and left shift", {{0, 0x38, K::KEY_E0, 0, 0}, {0, 0x2A, K::KEY_MAKE, 0, 0}}, {{0x2A, 1}, {0x38, 3}}},
        {"every modifier",
         {{0, 0x36, 0, 0, 0}, {0, 0x5C, K::KEY_E0, 0, 0}, {0, 0x38, K::KEY_E0, 0, 0}, {0, 0x1D, K::KEY_E0, 0, 0},
          {0, 0x2A, 0, 0, 0}, {0, 0x5B, K::KEY_E0, 0, 0}, {0, 0x38, 0, 0, 0}, {0, 0x1D, 0, 0, 0}},
         {{0x1D, 1}, {0x38, 1}, {0x5B, 3}, {0x2A, 1}, {0x1D, 3}, {0x38, 3}, {0x5C, 3}, {0x36, 1}}},
        {"pressed and let go", {{0, 0x1D, 0, 0, 0}, {0, 0x1D, K::KEY_BREAK, 0, 0}}, {}},
        // E1 1D is the first half of Pause, not Ctrl; 5B without E0 is no Windows key.
        {"look-alikes", {{0, 0x1D, K::KEY_E1, 0, 0}, {0, 0x5B, 0, 0, 0}, {0, 0x1E, 0, 0, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto injector = makeInjector();
        const std::size_t before = keyboard_->injected().size() + c.typed.size();
        injector->InjectKeyboard(keyRecords(c.typed));
        injector->ReleaseModifiers();
        const auto injected = keyboard_->injected();
        ASSERT_EQ(injected.size(), before + c.released.size());
        for (std::size_t i = 0; i < c.released.size(); ++i) {
            const auto& record = injected[before + i];
            EXPECT_EQ(record, (KEYBOARD_INPUT_DATA{0, c.released[i].first, c.released[i].second, 0, core::INJECTED_KEY_TAG}));
        }
        EXPECT_EQ(injector->heldModifiers(), 0);
        injector->DispatchClose();
        settle();
    }
}

TEST_F(FilterInjectorTest, ReleasesHeldButtonsInOneRecordEvenWhenNoneIsHeld) {
    auto injector = makeInjector();
    MOUSE_INPUT_DATA press;
    press.button_flags = MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN | MOUSE_INPUT_DATA::MOUSE_BUTTON_5_DOWN |
                         MOUSE_INPUT_DATA::MOUSE_RIGHT_BUTTON_DOWN;
    MOUSE_INPUT_DATA let_go;
    let_go.button_flags = MOUSE_INPUT_DATA::MOUSE_RIGHT_BUTTON_UP;
    injector->InjectMouse(core::serialize(std::vector{press, let_go}));
    EXPECT_EQ(injector->heldButtons(), 0x11);
    injector->ReleaseMouseButtons();
    injector->ReleaseMouseButtons();
    const auto injected = mouse_->injected();
    ASSERT_EQ(injected.size(), 4u);
    MOUSE_INPUT_DATA release;
    release.button_flags = MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_UP | MOUSE_INPUT_DATA::MOUSE_BUTTON_5_UP;
    release.extra_information = core::INJECTED_INPUT_TAG;
    EXPECT_EQ(injected[2], release);
    release.button_flags = 0;
    EXPECT_EQ(injected[3], release);
    injector->DispatchClose();
    settle();
}

TEST_F(FilterInjectorTest, MouseMarkFollowsTheLastRecordEvenWithTheDeviceClosed) {
    auto registration = std::move(mouse_registration_);
    registration = {};  // no mouse driver: the injector keeps retrying
    auto injector = makeInjector();
    MOUSE_INPUT_DATA first, last;
    last.unit_id = 0x8000;
    const auto marked = core::serialize(std::vector{first, last});
    const auto unmarked = core::serialize(std::vector{last, first});
    injector->InjectMouse(marked);
    EXPECT_EQ(mark_.load(), 1);
    injector->InjectMouse(unmarked);
    EXPECT_EQ(mark_.load(), 0);
    EXPECT_TRUE(mouse_->injected().empty());

    // The driver comes back: records go in again, the mark still follows them.
    mouse_registration_ = platform::DriverRegistry::instance().add(std::string(core::kMouFilterDevicePath), mouse_);
    ASSERT_TRUE(runUntil([&] { return mouse_->openHandles() == 1; }));
    injector->InjectMouse(marked);
    EXPECT_EQ(mark_.load(), 1);
    EXPECT_EQ(mouse_->injected().size(), 2u);
    injector->DispatchClose();
    settle();
}

TEST_F(FilterInjectorTest, AFailedInjectionReopensTheKeyboardAndAfterCloseNothingReopens) {
    auto injector = makeInjector();
    const std::vector<KEYBOARD_INPUT_DATA> key{{0, 0x1E, 0, 0, 0}};
    keyboard_->failNext(1);
    injector->InjectKeyboard(keyRecords(key));
    EXPECT_EQ(keyboard_->settings().injector_closes, 1);
    EXPECT_EQ(keyboard_->openHandles(), 0);
    injector->InjectKeyboard(keyRecords(key));  // dropped while closed
    EXPECT_TRUE(keyboard_->injected().empty());
    ASSERT_TRUE(runUntil([&] { return keyboard_->openHandles() == 1; }));
    injector->InjectKeyboard(keyRecords(key));
    EXPECT_EQ(keyboard_->injected().size(), 1u);

    keyboard_->failNext(1);
    injector->InjectKeyboard(keyRecords(key));
    injector->DispatchClose();
    settle();
    EXPECT_EQ(mouse_->openHandles(), 0);
    io_.restart();
    io_.run_for(50ms);  // five reopen delays: none may open the keyboard again
    EXPECT_EQ(keyboard_->openHandles(), 0);
    injector->InjectKeyboard(keyRecords(key));
    EXPECT_EQ(keyboard_->injected().size(), 1u);
}

// The real HTTPS server of a server PC on loopback, with the client PC of slot 2 at 127.0.0.1,
// and a client PC's link to it.
class PeerLinkTest : public ::testing::Test, protected SimulatedDrivers {
protected:
    PeerLinkTest() : share_root_(share_.path()) {
        settings_.listen_v4 = asio::ip::make_address("127.0.0.1");
        settings_.listen_v6 = asio::ip::make_address("::1");
        settings_.client_ca_path = certificates().ca;
        link_settings_.channel.ca_path = certificates().ca;
        link_settings_.channel.certificate_path = certificates().client;
        link_settings_.channel.reconnect_delay = 50ms;
        link_settings_.retry_delay = 50ms;
    }
    void TearDown() override {
        if (link_) link_->Stop();
        if (server_) server_->Stop();
    }

    void listen(const std::filesystem::path& certificate, std::uint16_t port = 0) {
        server_ = Velmar::Http::Server::create(
            https_, settings_, {1 << 20, share_root_ / "bodies"},
            [](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
                return std::make_shared<Velmar::Http::StaticFileConnection>(std::move(context), std::move(stream));
            });
        Velmar::Http::IPv4PeerTable table;
        table[asio::ip::make_address_v4("127.0.0.1").to_bytes()].push_back(
            {asio::ip::make_address_v4("127.0.0.1").to_bytes(), kSlot});
        server_->ReplaceIPv4PeerTable(std::move(table));
        server_->setPort(port);
        server_->Start(certificate);
        ASSERT_EQ(server_->state(), Velmar::Http::Server::State::listening);
    }

    void connect(std::uint16_t port = 0) {
        link_.emplace(client_, link_executor_.get_executor(), link_settings_);
        Velmar::Http::PeerAddress address;
        address.ipv4 = {127, 0, 0, 1};
        address.port = port != 0 ? port : server_->boundPort();
        address.peer = kServer;
        address.index = 2;
        ASSERT_TRUE(link_->SetPeerAddress(address));
    }

    // Both channels up at both ends.
    bool linked() {
        auto& channels = https_.recorder;
        return client_.waitForLinks(Velmar::Http::kControlLinkBit | Velmar::Http::kDataLinkBit) &&
               channels.signal.waitFor([&] { return channels.control_up == 1 && channels.data_up == 1; });
    }

    bool sendControl(std::uint8_t type, core::ByteView payload) {
        return server_->registry().SendToSlot(kSlot, static_cast<int>(Velmar::Http::ChannelKind::control),
                                              core::encodeControlFrame(type, payload), false);
    }
    bool sendData(std::uint8_t type, const std::string& text) {
        const core::ByteView payload(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return server_->registry().SendToSlot(kSlot, static_cast<int>(Velmar::Http::ChannelKind::data),
                                              core::encodeDataFrame(type, payload), false);
    }

    tests::TempDir share_;
    std::filesystem::path share_root_;
    ServerHttps https_{share_.path()};
    Velmar::Http::HttpsSettings settings_;
    std::shared_ptr<Velmar::Http::Server> server_;
    ClientSide client_;
    asio::io_context link_executor_;  // a failed start is retried here; nothing fails in these tests
    Velmar::Http::PeerLinkSettings link_settings_;
    std::optional<Velmar::Http::PeerLink> link_;
};

TEST_F(PeerLinkTest, RecordsFromTheServerReachTheDriversTaggedAsInjected) {
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    auto& channels = https_.recorder;
    ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.hellos.empty(); }));
    EXPECT_EQ(channels.hellos, std::vector<std::uint8_t>{2});
    EXPECT_EQ(client_.control_byte, 2);

    const std::vector<KEYBOARD_INPUT_DATA> keys{{3, 0x1E, KEYBOARD_INPUT_DATA::KEY_MAKE, 0, 0x1234},
                                                {3, 0x1E, KEYBOARD_INPUT_DATA::KEY_BREAK, 0, 0x1234}};
    MOUSE_INPUT_DATA move;
    move.unit_id = 0x8001;  // the server's not-idle mark
    move.last_x = -5;
    move.last_y = 7;
    move.extra_information = 0x99;
    ASSERT_TRUE(sendControl(core::CTRL_MSG_KEYBOARD_RECORDS, core::serialize(keys)));
    ASSERT_TRUE(sendControl(core::CTRL_MSG_MOUSE_RECORDS, core::serialize(std::vector{move})));

    ASSERT_TRUE(waitForInjected(*keyboard_, 2));
    ASSERT_TRUE(waitForInjected(*mouse_, 1));
    auto expected_keys = keys;
    for (auto& key : expected_keys) {
        key.unit_id = 0;
        key.extra_information = core::INJECTED_KEY_TAG;
    }
    EXPECT_EQ(keyboard_->injected(), expected_keys);
    auto expected_move = move;
    expected_move.unit_id = 0;
    expected_move.extra_information = core::INJECTED_INPUT_TAG;
    EXPECT_EQ(mouse_->injected(), std::vector{expected_move});
    EXPECT_EQ(client_.server_mouse_mark.load(), 1);
    // The client presents itself only to the one server its stored authority made out.
    std::lock_guard lock(client_.signal.mutex());
    ASSERT_FALSE(client_.verified.empty());
    EXPECT_TRUE(client_.verified.front().starts_with("112233445566 "));
}

TEST_F(PeerLinkTest, DragReportsOfTheServerReachTheEngineThePositionReportWithThisLinksIndex) {
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    core::DragReport report;
    report.edge = 1;
    report.channel = 0x33;
    report.flags = core::DragReport::kDrop;
    report.cursor = {1919, 300};
    const auto bytes = core::serialize(report);
    const core::Bytes payload(bytes.begin(), bytes.end());
    // Reports one byte short are dropped; the order of the frames shows that they were seen.
    ASSERT_TRUE(sendControl(core::CTRL_MSG_POSITION_REPORT_TO_CLIENT, core::ByteView(bytes).first(35)));
    ASSERT_TRUE(sendControl(core::CTRL_MSG_DRAG_REPORT_TO_CLIENT, core::ByteView(bytes).first(35)));
    ASSERT_TRUE(sendControl(core::CTRL_MSG_DRAG_REPORT_TO_CLIENT, payload));
    ASSERT_TRUE(sendControl(core::CTRL_MSG_POSITION_REPORT_TO_CLIENT, payload));
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.drag_reports.size() == 2; }));
    auto indexed = payload;
    indexed[core::DragReport::kChannelOffset] = 2;
    std::lock_guard lock(client_.signal.mutex());
    EXPECT_EQ(client_.drag_reports,
              (std::vector<std::pair<std::string, core::Bytes>>{{"answer", payload}, {"position", indexed}}));
}

TEST_F(PeerLinkTest, ServerRestartReleasesHeldInputAndBothChannelsComeBack) {
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    const std::uint16_t port = server_->boundPort();

    // Right Alt and Left Shift down, then the left button.
    const std::vector<KEYBOARD_INPUT_DATA> held{{0, 0x38, KEYBOARD_INPUT_DATA::KEY_E0, 0, 0},
                                                {0, 0x2A, KEYBOARD_INPUT_DATA::KEY_MAKE, 0, 0}};
    MOUSE_INPUT_DATA press;
    press.button_flags = MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN;
    ASSERT_TRUE(sendControl(core::CTRL_MSG_KEYBOARD_RECORDS, core::serialize(held)));
    ASSERT_TRUE(sendControl(core::CTRL_MSG_MOUSE_RECORDS, core::serialize(std::vector{press})));
    ASSERT_TRUE(waitForInjected(*keyboard_, 2));
    ASSERT_TRUE(waitForInjected(*mouse_, 1));

    server_->Stop();
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.link_flags == 0; }));
    ASSERT_TRUE(waitForInjected(*keyboard_, 4));
    ASSERT_TRUE(waitForInjected(*mouse_, 2));
    const auto keys = keyboard_->injected();
    const std::vector<KEYBOARD_INPUT_DATA> released{
        {0, 0x2A, KEYBOARD_INPUT_DATA::KEY_BREAK, 0, core::INJECTED_KEY_TAG},
        {0, 0x38, KEYBOARD_INPUT_DATA::KEY_BREAK | KEYBOARD_INPUT_DATA::KEY_E0, 0, core::INJECTED_KEY_TAG}};
    EXPECT_EQ(std::vector(keys.begin() + 2, keys.end()), released);
    EXPECT_EQ(mouse_->injected().back().button_flags, MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_UP);

    listen(certificates().server, port);
    auto& channels = https_.recorder;
    ASSERT_TRUE(client_.waitForLinks(Velmar::Http::kControlLinkBit | Velmar::Http::kDataLinkBit));
    ASSERT_TRUE(channels.signal.waitFor([&] { return channels.control_up == 1 && channels.data_up == 1; }));
    std::lock_guard lock(client_.signal.mutex());
    EXPECT_EQ(client_.ups[Velmar::Http::kControlLinkBit], 2);
    EXPECT_EQ(client_.ups[Velmar::Http::kDataLinkBit], 2);
}

TEST_F(PeerLinkTest, AFlaggedHeartbeatMapsTheServersShareOncePerConnection) {
    settings_.heartbeat_interval = 20ms;
    https_.recorder.console_user = true;
    client_.share_port = 4711;
    listen(certificates().server);
    const std::uint16_t port = server_->boundPort();
    connect();
    ASSERT_TRUE(linked());
    auto& channels = https_.recorder;
    ASSERT_TRUE(channels.signal.waitFor([&] { return channels.map_host_ports.size() == 1; }));
    const std::string server_host = "velmar" + core::addressHex(kServer, false) + "0a";
    const std::vector<std::string> mapped{"hosts " + server_host + " 127.0.0.1",
                                          "mount " + std::to_string(port) + " " + core::addressHex(kServer, false)};
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.drive_calls.size() == 2; }));
    EXPECT_EQ(client_.drive_calls, mapped);
    EXPECT_EQ(channels.map_host_ports, std::vector<std::uint16_t>{4711});

    // A lost control channel unmounts; the next connection maps again, once.
    server_->Stop();
    listen(certificates().server, port);
    ASSERT_TRUE(channels.signal.waitFor([&] { return channels.map_host_ports.size() == 2; }));
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.drive_calls.size() == 5; }));
    std::vector<std::string> expected = mapped;
    expected.push_back("unmount");
    expected.insert(expected.end(), mapped.begin(), mapped.end());
    std::lock_guard lock(client_.signal.mutex());
    EXPECT_EQ(client_.drive_calls, expected);
}

TEST_F(PeerLinkTest, EachStartNamesTheCertificatesOfTheServerItGoesTo) {
    // Made before any server was known: the paths of its settings name none.
    link_settings_.channel.ca_path = share_root_ / "000000000000.crt";
    link_settings_.channel.certificate_path = share_root_ / "no-device.pem";
    std::vector<std::pair<core::RadioAddress, std::uint32_t>> named;
    link_settings_.name_certificates = [&](const core::RadioAddress& server, std::uint32_t index,
                                           Velmar::Http::SocketClientSettings& channel) {
        named.emplace_back(server, index);
        channel.ca_path = certificates().ca;
        channel.certificate_path = certificates().client;
    };
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    EXPECT_EQ(named, (std::vector<std::pair<core::RadioAddress, std::uint32_t>>{{kServer, 2}}));
}

TEST_F(PeerLinkTest, RefusesAServerPresentingAnotherDevicesCertificate) {
    // A certificate of the same authority, but made out to a client PC: whoever holds it is not
    // the server. The handshake fails at the server end, so no channel can have come up.
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain_file(certificates().impostor.string());
    tls.use_private_key_file(certificates().impostor.string(), asio::ssl::context::pem);
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    connect(acceptor.local_endpoint().port());
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    std::error_code result = asio::error::timed_out;
    acceptor.async_accept(stream.next_layer(), [&](const std::error_code& error) {
        if (error) {
            result = error;
            return;
        }
        stream.async_handshake(asio::ssl::stream_base::server, [&](const std::error_code& e) { result = e; });
    });
    io.run_for(kLimit);
    EXPECT_NE(result, asio::error::timed_out);
    EXPECT_TRUE(result);
    link_->Stop();
    std::lock_guard lock(client_.signal.mutex());
    EXPECT_EQ(client_.ups[Velmar::Http::kControlLinkBit], 0);
    EXPECT_TRUE(client_.verified.empty());
}

TEST_F(PeerLinkTest, DataFramesReachTheEngineWithTheNewContentMark) {
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    ASSERT_TRUE(sendData(core::DATA_MSG_TEXT, "a"));
    ASSERT_TRUE(sendData(core::DATA_MSG_HTML, "b"));
    ASSERT_TRUE(sendData(0x41, "ignored"));
    ASSERT_TRUE(sendData(core::DATA_MSG_NEXT_FLAG, ""));
    ASSERT_TRUE(sendData(core::DATA_MSG_TEXT, "c"));
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.clipboard.size() == 3; }));
    // A clipboard change on the control channel starts new content on the data channel. The
    // focus-in behind it shows that the link thread has taken the change.
    ASSERT_TRUE(sendControl(core::CTRL_MSG_CLIPBOARD_CHANGED, {}));
    ASSERT_TRUE(sendControl(core::CTRL_MSG_FOCUS_IN, core::Bytes{0x01, 0x00, 0x00}));
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.focus_ins.size() == 1; }));
    ASSERT_TRUE(sendData(core::DATA_MSG_TEXT, "d"));
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.clipboard.size() == 4; }));
    const std::vector<std::pair<std::uint16_t, std::string>> expected{
        {0x8002, "a"}, {0x0004, "b"}, {0x8002, "c"}, {0x8002, "d"}};
    std::lock_guard lock(client_.signal.mutex());
    EXPECT_EQ(client_.clipboard, expected);
}

TEST_F(PeerLinkTest, TheServersAnswersToClipboardClaimsReachTheEngine) {
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    ASSERT_TRUE(sendControl(core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT, core::Bytes{1}));
    ASSERT_TRUE(sendControl(core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT, core::Bytes{0}));
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.claim_results.size() == 2; }));
    std::lock_guard lock(client_.signal.mutex());
    EXPECT_EQ(client_.claim_results, (std::vector<std::uint8_t>{1, 0}));
}

TEST_F(PeerLinkTest, FocusInReportsTheLockKeysAndEveryLedChange) {
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    keyboard_->setIndicators(core::kIndicatorCapsLock);
    const core::Bytes focus{0x05, 0x00, 0x40};  // position 1, return allowed, coordinate 0x4000
    ASSERT_TRUE(sendControl(core::CTRL_MSG_FOCUS_IN, focus));
    auto& channels = https_.recorder;
    ASSERT_TRUE(channels.signal.waitFor([&] { return channels.lock_keys.size() == 1; }));
    keyboard_->setIndicators(core::kIndicatorCapsLock | core::kIndicatorNumLock | core::kIndicatorScrollLock);
    ASSERT_TRUE(channels.signal.waitFor([&] { return channels.lock_keys.size() == 2; }));
    std::lock_guard lock(channels.signal.mutex());
    EXPECT_EQ(channels.lock_keys, (std::vector<std::uint8_t>{0x02, 0x07}));
    EXPECT_EQ(client_.focus_ins, std::vector<std::uint8_t>{0x05});
}

TEST_F(PeerLinkTest, StopEndsAFocusInWaitThatTheEngineNeverAnswers) {
    listen(certificates().server);
    connect();
    ASSERT_TRUE(linked());
    client_.place_cursor = false;
    ASSERT_TRUE(sendControl(core::CTRL_MSG_FOCUS_IN, core::Bytes{0x01, 0x00, 0x00}));
    ASSERT_TRUE(client_.signal.waitFor([&] { return client_.focus_ins.size() == 1; }));
    link_->Stop();  // returns only once the link thread has left the wait
    EXPECT_EQ(link_->state(), Velmar::Http::PeerLink::State::idle);
}

// A client-mode engine run with its server seeded for 127.0.0.1: its Velmar.Cfg, a per-radio
// file whose current (and only known) server is 112233445566 at the test server's port, the
// server's authority and this PC's device certificate in the Cert folder.
class ClientEngineTest : public PeerLinkTest {
protected:
    using Event = platform::Event;
    static constexpr core::RadioAddress kRadio{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a};

    // The adapter chosen for the server: an Ethernet adapter that holds the loopback address, as
    // the adapter table of a namespace of its own would show its veth.
    static constexpr std::uint64_t kLoopbackAdapter = (std::uint64_t{6} << 48) | (std::uint64_t{1} << 24);

    ClientEngineTest()
        : root_(root_dir_.path()),
          files_(root_, [] { return kRadio; }, [](std::uint16_t) { return true; }) {
        net_.setAdapters({{kLoopbackAdapter, 1, platform::IfType::ethernet, "lo", "loopback", true,
                           {asio::ip::make_address("127.0.0.1")}}});
        run_.context.net_info = &net_;
        platform::ui::WindowSystem::Options options;
        options.clock = std::make_shared<platform::ui::ManualClock>();
        windows_ = platform::ui::WindowSystem::create(options).value();
        Velmar::Kvm::RegisterEngineWindowClass();
    }

    void seedFiles(std::uint16_t server_port, std::uint8_t server_options = 0) {
        const auto dir = root_dir_.path() / "ProgramData" / "Dorvex" / "Velmar";
        std::filesystem::create_directories(dir / "Cert");
        std::filesystem::path peer_path;
        ASSERT_EQ(files_.GetPeerConfigPath(peer_path, kRadio), 0);
        tests::writeClientPcFiles(dir, peer_path, kRadio, kServer, server_port, server_options, kLoopbackAdapter);

        ASSERT_TRUE(tests::trustServerAuthority(root_, kRadio, kServer, certificates().ca));
        std::filesystem::copy_file(certificates().first_place, dir / "Cert" / "0a1b2c3d4e5f00.pem");
    }

    // A run linked to the test server: its control channel said hello.
    void runLinked() {
        listen(certificates().server);
        seedFiles(server_->boundPort());
        run();
        auto& channels = https_.recorder;
        ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.hellos.empty(); }));
    }
    // RunClientEngine on a thread of its own, as the worker loop runs it. A test that stops early
    // still ends the run in TearDown, so a failed step does not leave the run waiting forever.
    void run() {
        run_result_ = std::async(std::launch::async, [this] { return Velmar::Kvm::RunClientEngine(run_.context); });
    }
    // Ends the run as the worker loop's exit does: in time, with 0.
    void endRun() {
        run_.exit_waiter.event()->set();
        ASSERT_EQ(run_result_.wait_for(kLimit), std::future_status::ready);
        EXPECT_EQ(run_result_.get(), 0);
    }
    void TearDown() override {
        if (run_result_.valid()) {
            run_.exit_waiter.event()->set();
            run_result_.wait();
        }
        PeerLinkTest::TearDown();
    }

    tests::TempDir root_dir_;
    platform::Root root_;
    Velmar::Host::ConfigFiles files_;
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::sim::VirtualDesktop desktop_;
    platform::sim::FakeNetInfo net_;
    tests::WorkerRun run_{root_, files_, kRadio, desktop_};
    std::future<int> run_result_;
};

TEST_F(ClientEngineTest, RunHoldsBothChannelsToTheStoredServerAndInjectsItsKeys) {
    listen(certificates().server);
    seedFiles(server_->boundPort());
    run();
    auto& channels = https_.recorder;
    ASSERT_TRUE(channels.signal.waitFor([&] { return channels.control_up == 1 && channels.data_up == 1; }));
    ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.hellos.empty(); }));
    EXPECT_EQ(channels.hellos, std::vector<std::uint8_t>{0});

    const std::vector<KEYBOARD_INPUT_DATA> key{{0, 0x1D, KEYBOARD_INPUT_DATA::KEY_MAKE, 0, 0}};
    ASSERT_TRUE(sendControl(core::CTRL_MSG_KEYBOARD_RECORDS, core::serialize(key)));
    ASSERT_TRUE(waitForInjected(*keyboard_, 1));
    EXPECT_EQ(keyboard_->injected().front().extra_information, core::INJECTED_KEY_TAG);

    // The held Ctrl goes up when the run ends and the link with it.
    ASSERT_NO_FATAL_FAILURE(endRun());
    const auto keys = keyboard_->injected();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys.back(), (KEYBOARD_INPUT_DATA{0, 0x1D, KEYBOARD_INPUT_DATA::KEY_BREAK, 0, core::INJECTED_KEY_TAG}));
    EXPECT_EQ(keyboard_->openHandles(), 0);
}

// The index of a relation is that of the server's record (its certificate, its hello), not the
// server's place in the list, which changes as servers come and go.
TEST_F(ClientEngineTest, AServerListedSecondLinksUnderTheIndexOfItsRecord) {
    listen(certificates().server);
    seedFiles(server_->boundPort());
    const core::RadioAddress first{0x01, 0x00, 0x00, 0x00, 0xEE, 0xC0};
    std::filesystem::path peer_path;
    ASSERT_EQ(files_.GetPeerConfigPath(peer_path, kRadio), 0);
    const auto block = core::serialize(core::KnownServerBlock{kServer, {first, kServer}});
    std::fstream(peer_path, std::ios::binary | std::ios::in | std::ios::out)
        .seekp(core::PeerConfigFile::kKnownServerBlockOffset)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    run();
    auto& channels = https_.recorder;
    ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.hellos.empty(); }));
    EXPECT_EQ(channels.hellos, std::vector<std::uint8_t>{0});
}

TEST_F(ClientEngineTest, TheSelectedServersOptionByteBecomesTheServerFlags) {
    seedFiles(1, 0x12);  // clipboard policy 2, IPv4 first
    Velmar::Kvm::ClientEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    EXPECT_EQ(engine.serverFlags(), 0);
    for (auto* io : {&run_.io_a, &run_.io_b}) {  // the first job, then the link's start it posted
        io->restart();
        io->poll();
    }
    EXPECT_EQ(engine.serverFlags(), 0x12);
    engine.Stop();
}

TEST_F(ClientEngineTest, NetworkOptionOfTheCurrentServerIsStoredAndBecomesTheServerFlags) {
    seedFiles(1, 0x10);
    Velmar::Kvm::ClientEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    run_.io_a.poll();  // the first job selects the current server
    const auto option = [&](std::uint8_t index, std::uint8_t value) {
        const std::uint8_t payload[] = {value};
        engine.dispatchPipeCommand({core::PipeCommand::PIPE_CMD_NETWORK_OPTION, index, 1, core::ByteView(payload)});
        for (int round = 0; round < 2; ++round) {  // the record's write follows on the file strand
            run_.io_b.restart();
            run_.io_b.poll();
        }
    };
    const auto stored = [&] {
        std::filesystem::path peer_path;
        files_.GetPeerConfigPath(peer_path, kRadio);
        std::ifstream in(peer_path, std::ios::binary);
        const core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.at(core::PeerConfigFile::knownServerRecordOffset(0) + core::KnownServerRecord::kPeerOffset +
                        core::PeerAddressBlock::kOptionOffset);
    };
    option(1, 0x01);  // not the current server's place: nothing
    EXPECT_EQ(stored(), 0x10);
    option(0, 0x01);
    EXPECT_EQ(engine.serverFlags(), 0x01);
    EXPECT_EQ(stored(), 0x01);
    engine.Stop();
}

// A client engine holds its own image of the hotkey block, so the desktop program's reinstall
// switches the emulation's records and writes the registered byte as the server engine does.
TEST_F(ClientEngineTest, ReinstallDriverSwitchesTheRecordsAndWritesTheRegisteredByte) {
    seedFiles(1);
    platform::sim::SimulatedBluetooth bluetooth(root_);
    ASSERT_TRUE(bluetooth.setRadio(platform::BluetoothRadio{kRadio, "client", 0x1C010C}));
    run_.context.bluetooth = &bluetooth;
    Velmar::Kvm::ClientEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    const auto records = [&] {
        std::string states;
        for (std::uint32_t instance = 0; instance < 5; ++instance)
            states += bluetooth.localServiceEnabled(std::string(core::kHidEmulationServiceClass), instance) ? '1' : '0';
        return states;
    };
    const auto registered = [&] {
        std::ifstream in(root_dir_.path() / "ProgramData" / "Dorvex" / "Velmar" / "Velmar.Cfg", std::ios::binary);
        const core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return static_cast<int>(bytes.at(28));
    };
    const struct {
        std::uint8_t parameter;
        const char* records;
        int registered;
    } cases[] = {{1, "11111", 1}, {2, "11111", 1}, {0, "00000", 0}, {1, "11111", 1}};
    ASSERT_EQ(registered(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.parameter));
        engine.dispatchPipeCommand({core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER, c.parameter, 0, {}});
        for (auto* io : {&run_.io_a, &run_.io_b}) {  // the switch, then the block's write on the file strand
            io->restart();
            io->poll();
        }
        EXPECT_EQ(records(), c.records);
        EXPECT_EQ(registered(), c.registered);
    }
    engine.Stop();
}

// The translation of file lists as the engine uses it: each block it was given, and an answer.
class RecordingShareFileLists : public Velmar::Clipboard::ShareFileLists {
public:
    std::optional<core::Bytes> ToShareFileList(core::ByteView block, std::uint8_t server_index) override {
        blocks.emplace_back(core::Bytes(block.begin(), block.end()), server_index);
        return answer;
    }
    std::vector<std::pair<core::Bytes, std::uint8_t>> blocks;
    std::optional<core::Bytes> answer;
};

TEST_F(ClientEngineTest, FileListOfTheDesktopProgramGoesToTheServerInItsSharePaths) {
    listen(certificates().server);
    seedFiles(server_->boundPort());
    RecordingShareFileLists lists;
    Velmar::Kvm::ClientEngine engine(run_.context);
    engine.attachShareFileLists(&lists);
    ASSERT_EQ(engine.Start(), 0);
    const auto poll = [&] {
        for (auto* io : {&run_.io_a, &run_.io_b}) {
            io->restart();
            io->poll();
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while ((engine.linkFlags() & Velmar::Http::kDataLinkBit) == 0 && std::chrono::steady_clock::now() < deadline) {
        poll();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(engine.linkFlags() & Velmar::Http::kDataLinkBit, 0);

    const core::Bytes block(40, 0x41);
    const struct Case {
        const char* name;
        std::optional<core::Bytes> answer;
    } cases[] = {{"not translated: nothing is sent", std::nullopt}, {"translated", core::Bytes{'\\', 'x'}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lists.answer = c.answer;
        lists.blocks.clear();
        engine.OnPipeClipboardData(core::DATA_MSG_FILE_LIST, block);
        poll();
        ASSERT_EQ(lists.blocks.size(), 1u);
        EXPECT_EQ(lists.blocks[0].first, block);
        EXPECT_EQ(lists.blocks[0].second, 0);  // the server's place among the known servers
    }
    auto& channels = https_.recorder;
    ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.file_lists.empty(); }));
    {
        std::lock_guard lock(channels.signal.mutex());
        EXPECT_EQ(channels.file_lists, std::vector<core::Bytes>{*cases[1].answer});
    }
    engine.Stop();
}

TEST_F(ClientEngineTest, OnlyTheLossOfTheLinkThatCarriesTheInputEndsTheFocus) {
    seedFiles(1);
    const struct {
        std::uint8_t bit;
        bool focus_kept;
    } cases[] = {
        {Velmar::Http::kSessionLinkBit, true},
        {Velmar::Http::kDataLinkBit, true},
        {Velmar::Http::kControlLinkBit, false},
    };
    Velmar::Kvm::ClientEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bit));
        engine.OnLinkState(Velmar::Http::kControlLinkBit, true, 7);
        EXPECT_EQ(engine.controlChannelByte(), 7);
        engine.OnLinkState(c.bit, true, 0);
        bool placed = false;
        engine.PostFocusIn(0x06, 0x1234, [&placed] { placed = true; });
        run_.io_a.restart();
        run_.io_a.poll();
        ASSERT_TRUE(placed);
        EXPECT_EQ(engine.focus(), Velmar::Kvm::ClientEngine::kNetworkFocus);
        EXPECT_EQ(engine.position(), 2);
        engine.OnLinkState(c.bit, false, 0);
        EXPECT_EQ(engine.focus() != 0, c.focus_kept);
        EXPECT_EQ(engine.position(), c.focus_kept ? 2 : 255);
        EXPECT_EQ(engine.linkFlags() & c.bit, 0);
        // The control channel is needed for the senders.
        EXPECT_EQ(engine.SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_HEARTBEAT)),
                  false);  // up in the flags, but no link runs
        engine.OnLinkState(Velmar::Http::kControlLinkBit, false, 0);
    }
    engine.Stop();
}

TEST_F(ClientEngineTest, PointerOfTheServerStartsADragHereOnlyWhileTheInputIsHere) {
    seedFiles(1);
    Velmar::Kvm::ClientEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    engine.setConsoleUserToken(platform::sessions::Token{});
    auto poll = [&] {
        run_.io_a.restart();
        run_.io_a.poll();
    };
    core::DragReport report;
    report.edge = 1;
    report.channel = 7;
    report.flags = core::DragReport::kActive;
    report.strip_length = 1080;
    report.cursor = {1919, 700};
    const auto bytes = core::serialize(report);
    // The input object keeps the report of a drag it starts, also when no desktop program takes it.
    engine.PostPositionReport(core::Bytes(bytes.begin(), bytes.end()));
    poll();
    EXPECT_EQ(engine.input()->storedDragReport(), core::DragReport{});

    engine.OnLinkState(Velmar::Http::kControlLinkBit, true, 7);
    engine.PostFocusIn(0x04, 0x4000, [] {});
    poll();
    ASSERT_EQ(engine.focus(), Velmar::Kvm::ClientEngine::kNetworkFocus);
    engine.PostPositionReport(core::Bytes(bytes.begin(), bytes.end()));
    poll();
    EXPECT_EQ(engine.input()->storedDragReport(), report);
    engine.Stop();
}

// The desktop program's end of the client engine's pipe: every frame after the hello is kept.
class DesktopProgram {
public:
    explicit DesktopProgram(const platform::Root& root) {
        for (int attempt = 0; attempt < 100 && !client_; ++attempt) {
            client_ = tests::PipeTestClient::connect(root, Velmar::Host::ServicePipeServer::pipeName(1));
            if (!client_) std::this_thread::sleep_for(50ms);
        }
        if (client_) client_->sendHello(core::PIPE_ID_VALUE);
    }
    bool connected() const { return client_.has_value(); }
    // Connected, and told that input has no target here yet.
    bool toldNoTarget() {
        return connected() && waitFor(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, [](auto&, int p) { return p == 255; });
    }
    void send(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) { client_->send(code, parameter, payload); }
    // Reads until a frame of the code passes the check.
    std::optional<tests::PipeTestClient::Frame> waitFor(std::uint8_t code,
                                                         const std::function<bool(const core::Bytes&, int)>& check) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = client_->receive(1s);
            if (frame && frame->code == code && check(frame->payload, frame->parameter)) return frame;
        }
        return std::nullopt;
    }

private:
    std::optional<tests::PipeTestClient> client_;
};

// A client PC whose radio is in the simulated Bluetooth world, with the Bluetooth service running
// and the stored server paired with both of its service classes.
class ClientEnginePairingsTest : public ClientEngineTest {
protected:
    ClientEnginePairingsTest() {
        run_.context.bluetooth = &world_;
        run_.context.services = &services_;
    }
    void SetUp() override {
        ASSERT_TRUE(services_.install("bthserv", {platform::Services::State::running,
                                                  platform::Services::StartType::automatic}));
        ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "PC", 0}));
        pair(kServer, {Velmar::Kvm::kServerRfcommServiceClass, Velmar::Kvm::kServerHidServiceClass});
    }
    void pair(const core::RadioAddress& address, std::vector<std::string> classes) {
        platform::BluetoothDeviceInfo device;
        device.address = address;
        device.name = "device";
        device.service_classes = std::move(classes);
        ASSERT_TRUE(world_.pair(device));
    }
    // The current server as bytes 0-5 of the block at 594 hold it.
    core::RadioAddress storedCurrentServer() {
        std::filesystem::path peer_path;
        EXPECT_EQ(files_.GetPeerConfigPath(peer_path, kRadio), 0);
        const std::string bytes = readText(peer_path);
        core::RadioAddress current{};
        if (bytes.size() == core::PeerConfigFile::kSize)
            std::copy_n(bytes.begin() + core::PeerConfigFile::kKnownServerBlockOffset, 6, current.begin());
        return current;
    }
    static core::Bytes serverList(std::initializer_list<core::RadioAddress> addresses) {
        core::Bytes bytes;
        for (const auto& address : addresses) bytes.insert(bytes.end(), address.begin(), address.end());
        return bytes;
    }

    platform::sim::SimulatedBluetooth world_{root_};
    platform::Services services_{root_};
};

TEST_F(ClientEnginePairingsTest, PairingsChangeTheListAndTheDesktopProgramChoosesTheServer) {
    seedFiles(1);
    run();
    DesktopProgram desktop(root_);
    ASSERT_TRUE(desktop.connected());
    const auto listed = [&](const core::Bytes& list) {
        return desktop.waitFor(core::PipeEvent::PIPE_EVT_SERVER_LIST,
                               [&](const core::Bytes& payload, int) { return payload == list; })
            .has_value();
    };
    ASSERT_TRUE(listed(serverList({kServer, kServer})));

    // A keyboard is paired, then a second server PC: only the server is listed.
    const core::RadioAddress keyboard{0x4B, 0x00, 0x00, 0x00, 0x00, 0x4B};
    const core::RadioAddress second{0x02, 0x00, 0x00, 0x00, 0xEE, 0xC0};
    pair(keyboard, {Velmar::Kvm::kServerHidServiceClass});
    pair(second, {Velmar::Kvm::kServerHidServiceClass, Velmar::Kvm::kServerRfcommServiceClass});
    ASSERT_TRUE(listed(serverList({kServer, kServer, second})));

    desktop.send(core::PipeCommand::PIPE_CMD_SELECT_SERVER, 0, core::Bytes(second.begin(), second.end()));
    ASSERT_TRUE(tests::eventually([&] { return storedCurrentServer() == second; }, 30s));

    // Unpairing the current server makes the one left current.
    ASSERT_TRUE(world_.removeDevice(second));
    ASSERT_TRUE(listed(serverList({kServer, kServer})));
    ASSERT_TRUE(tests::eventually([&] { return storedCurrentServer() == kServer; }, 30s));
    ASSERT_NO_FATAL_FAILURE(endRun());
}

TEST_F(ClientEngineTest, CursorPushedToTheEntryEdgeGivesTheInputBackAndIsParkedWhereItLeft) {
    ASSERT_NO_FATAL_FAILURE(runLinked());
    auto& channels = https_.recorder;
    DesktopProgram desktop_program(root_);
    ASSERT_TRUE(desktop_program.toldNoTarget());

    // This PC is left of the server: input enters at its right edge, 0x4000 along it.
    ASSERT_TRUE(sendControl(core::CTRL_MSG_FOCUS_IN, core::Bytes{0x04, 0x00, 0x40}));
    ASSERT_TRUE(desktop_program.waitFor(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, [](auto&, int p) { return p == 0; }));
    const core::Bytes entry{0x7E, 0x07, 0, 0, 0x1B, 0x02, 0, 0};  // (1918, 539)
    ASSERT_TRUE(desktop_program.waitFor(core::PipeEvent::PIPE_EVT_CAPTURE_STATE,
                                        [&](const core::Bytes& payload, int p) { return p == 1 && payload == entry; }));
    EXPECT_EQ(desktop_.cursor(), (platform::Point{1918, 539}));

    // The user pushes the cursor over that edge: the return names the place along it.
    desktop_.moveCursor({1919, 300});
    ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.returns.empty(); }));
    {
        std::lock_guard lock(channels.signal.mutex());
        EXPECT_EQ(channels.returns, std::vector<std::uint16_t>{0x2396});
    }

    // The server takes the input: the cursor stays parked one step inside where it left.
    ASSERT_TRUE(sendControl(core::CTRL_MSG_FOCUS_OUT, core::Bytes{0x00}));
    ASSERT_TRUE(desktop_program.waitFor(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, [](auto&, int p) { return p == 255; }));
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (desktop_.clipRect() != platform::Rect{1917, 300, 1918, 301} && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(desktop_.clipRect(), (platform::Rect{1917, 300, 1918, 301}));
    EXPECT_EQ(desktop_.cursor(), (platform::Point{1917, 300}));

    ASSERT_NO_FATAL_FAILURE(endRun());
}

TEST_F(ClientEngineTest, DragFromTheServerThatThisPcCannotTakeGoesBackToIt) {
    listen(certificates().server);
    seedFiles(server_->boundPort());
    run();
    auto& channels = https_.recorder;
    ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.hellos.empty(); }));
    const struct Case {
        const char* name;
        std::uint8_t flags;
        std::uint8_t echoed_flags;
    } cases[] = {
        // Paths into the server's share are not translated here: refused at once, flags cleared.
        {"paths to translate", core::DragReport::kActive | core::DragReport::kTranslatePaths, 0},
        // No user is known on this PC: refused after a moment with the report as it came.
        {"no user to drop for", core::DragReport::kActive, core::DragReport::kActive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::DragReport report;
        report.edge = 0;
        report.flags = c.flags;
        report.coordinate = 0x1234;
        const auto bytes = core::serialize(report);
        core::Bytes payload(bytes.begin(), bytes.end());
        payload.push_back(0x55);  // the start of the file data
        ASSERT_TRUE(sendControl(core::CTRL_MSG_DROP_FILES_TO_CLIENT, payload));
        ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.drag_reports.empty(); }));
        std::lock_guard lock(channels.signal.mutex());
        auto expected = bytes;
        expected[core::DragReport::kFlagsOffset] = c.echoed_flags;
        EXPECT_EQ(channels.drag_reports, std::vector<Velmar::Http::DragReport>{expected});
        channels.drag_reports.clear();
    }
    ASSERT_NO_FATAL_FAILURE(endRun());
}


// The desktop program's file list: a wide DROPFILES block, pt.x the on-peer-drive flag, pt.y the
// index of the server it is for.
core::Bytes fileListBlock(const std::vector<std::wstring>& paths, std::int32_t on_peer_drive, std::int32_t server_index) {
    platform::ui::DropFiles files;
    files.pt = {on_peer_drive, server_index};
    files.paths = paths;
    return platform::ui::writeDropFiles(files);
}

core::Bytes withText(core::Bytes head, const std::string& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(ClientEngineTest, OwnFileListsGoOutUnderThisPcsNameForTheCurrentServerOnly) {
    seedFiles(1);
    Velmar::Kvm::ClientEngine engine(run_.context);
    ASSERT_EQ(engine.Start(), 0);
    const std::string own = "/velmarfs/" + core::FormatPeerHostName(kRadio, 0);
    const struct Case {
        const char* name;
        core::Bytes block;
        std::optional<std::string> list;
    } cases[] = {
        {"this PC's files", fileListBlock({L"D:\\x.txt", L"D:\\y"}, 0, 0), own + "/root/D/x.txt\0"s + own + "/root/D/y\0\0"s},
        {"the server's files on its drive", fileListBlock({L"Z:\\root\\C\\x"}, 1, 0), "/velmarfs/SERVERNAME/root/C/x\0\0"s},
        {"asked for another server", fileListBlock({L"D:\\x.txt"}, 0, 1), std::nullopt},
        {"no server's index", fileListBlock({L"D:\\x.txt"}, 0, 10), std::nullopt},
        {"no files", core::Bytes{'X'}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = engine.ToShareFileList(c.block, 0);
        ASSERT_EQ(list.has_value(), c.list.has_value());
        if (list) EXPECT_EQ(std::string(list->begin(), list->end()), *c.list);
    }
    engine.Stop();
}

TEST_F(ClientEngineTest, DesktopDropsGoToTheCurrentServerAsSharePathsOrCancelTheDrag) {
    ASSERT_NO_FATAL_FAILURE(runLinked());
    auto& channels = https_.recorder;
    DesktopProgram desktop_program(root_);
    ASSERT_TRUE(desktop_program.toldNoTarget());

    const auto drop = [](std::uint8_t index, std::uint8_t flags, const core::Bytes& tail) {
        core::DragReport report;
        report.channel = index;
        report.flags = flags;
        report.coordinate = 0x1234;
        const auto bytes = core::serialize(report);
        core::Bytes data(bytes.begin(), bytes.end());
        data.insert(data.end(), tail.begin(), tail.end());
        return data;
    };
    const std::string own = "/velmarfs/" + core::FormatPeerHostName(kRadio, 0);
    const auto files = fileListBlock({L"D:\\x.txt"}, 0, 0);
    const struct Case {
        const char* name;
        core::Bytes data;
        std::optional<core::Bytes> sent;  // nothing: the drag is cancelled
    } cases[] = {
        {"files of this PC", drop(0, 0x08, files), withText(drop(0, 0x08, {}), own + "/root/D/x.txt\0\0"s)},
        {"for another server", drop(1, 0x08, files), std::nullopt},
        {"files that are no list", drop(0, 0x08, core::Bytes{'X'}), std::nullopt},
        {"files on the server's drive", drop(0, 0x08, fileListBlock({L"Z:\\root\\C\\y"}, 1, 0)),
         withText(drop(0, 0x08, {}), "/velmarfs/SERVERNAME/root/C/y\0\0"s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_program.send(core::PipeCommand::PIPE_CMD_DROP_FILES, 0, c.data);
        if (!c.sent) {
            // What a later case finds first shows that nothing went here.
            EXPECT_TRUE(desktop_program.waitFor(core::PipeEvent::PIPE_EVT_DROP_TARGET, [](auto&, int p) { return p == 0; }));
            continue;
        }
        ASSERT_TRUE(channels.signal.waitFor([&] { return !channels.dropped_files.empty(); }));
        std::lock_guard lock(channels.signal.mutex());
        EXPECT_EQ(channels.dropped_files.front(), *c.sent);
        channels.dropped_files.erase(channels.dropped_files.begin());
    }
    ASSERT_NO_FATAL_FAILURE(endRun());
}

}  // namespace
