// Measures how long a key record takes from the server PC's control channel to the client PC's
// keyboard filter driver: the real HTTPS server and channel on one side, the client's link with its
// filter injector on the other, over TLS on loopback. Prints median and p99 of many presses.
//
//   peer_link_bench [presses]     (default 2000; needs the openssl command for its certificates)

#include "core/control_frame.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/keyboard_input_data.hpp"
#include "platform/driver_registry.hpp"
#include "platform/process.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"
#include "universe/engine/input/filter_injector.hpp"
#include "universe/transport/http/channel_engine.hpp"
#include "universe/transport/http/digest_nonce_registry.hpp"
#include "universe/transport/http/https_engine.hpp"
#include "universe/transport/http/server.hpp"
#include "universe/transport/http/static_file_connection.hpp"
#include "universe/transport/link/peer_link.hpp"

#include "tests/universe/transport/http/null_channel_engine.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const core::RadioAddress kClient{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a};
const core::RadioAddress kServer{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

bool openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    platform::ProcessOptions options;
    options.timeout = 30s;
    const auto made = platform::runProcess(args, options);
    return made && made->exit_code == 0;
}

// An authority named for the server, the server's certificate and the client's, in `dir`.
bool makeCertificates(const std::filesystem::path& dir) {
    const auto p = [&](const std::string& file) { return (dir / file).string(); };
    if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-days", "1", "-subj",
                  "/CN=com.dorvex.velmar.112233445566", "-keyout", p("ca.key"), "-out", p("ca.crt"), "-noenc"}))
        return false;
    for (const std::string name : {"velmar1122334455660a", "velmar0a1b2c3d4e5f02"}) {
        if (!openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-subj", "/CN=" + name,
                      "-keyout", p(name + ".key"), "-out", p(name + ".csr"), "-noenc"}) ||
            !openssl({"x509", "-req", "-in", p(name + ".csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
                      "-CAcreateserial", "-days", "1", "-out", p(name + ".crt")}))
            return false;
        std::ofstream pem(p(name + ".pem"));
        pem << std::ifstream(p(name + ".crt")).rdbuf() << std::ifstream(p(name + ".key")).rdbuf();
    }
    return true;
}

// The server engine's side: only whether the client's control channel is up.
class ServerChannels final : public tests::NullChannelEngine {
public:
    void PostSlotStateChange(int, bool is_control, bool connected) override {
        std::lock_guard lock(mutex);
        if (is_control) control_up = connected;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool control_up = false;
};

class ServerHttps final : public Velmar::Http::HttpsEngine {
public:
    explicit ServerHttps(std::filesystem::path root)
        : nonces_(Velmar::Http::DigestNonceRegistry::kDefaultLifetime, {}, {}), root_(std::move(root)),
          work_(context_.get_executor()), thread_([this] { context_.run(); }) {}
    ~ServerHttps() override {
        work_.reset();
        thread_.join();
    }
    core::OperatingMode mode() const override { return core::OperatingMode::MODE_SERVER; }
    std::filesystem::path shareRoot() const override { return root_; }
    Velmar::Http::PeerIdentity peerIdentity(int slot) const override {
        return {kClient, static_cast<std::uint8_t>(slot)};
    }
    Velmar::Http::DigestNonceRegistry& digestNonces() override { return nonces_; }
    asio::any_io_executor executor() override { return context_.get_executor(); }
    void clearLocks() override {}
    Velmar::Http::ChannelEngine* channels() override { return &recorder; }

    ServerChannels recorder;

private:
    Velmar::Http::DigestNonceRegistry nonces_;
    std::filesystem::path root_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

// The client engine's side: the real injector; everything else is not measured.
class ClientSide final : public Velmar::Http::PeerLinkEngine {
public:
    void PostPeerLinkState(std::uint8_t, bool, std::uint8_t) override {}
    std::shared_ptr<Velmar::Http::InputInjector> CreateInputInjector(
        asio::any_io_executor executor, std::shared_ptr<platform::Event> indicator_event) override {
        return Velmar::Kvm::FilterInjector::create(mark_, {std::move(executor), std::move(indicator_event)});
    }
    void PostFocusIn(std::uint8_t, std::uint16_t, std::function<void()> placed) override { placed(); }
    void PostFocusOut(bool) override {}
    void PostSwitchAck() override {}
    void PostReleaseInput() override {}
    void ClearServerMouseMark() override {}
    void DeliverClipboardData(std::uint16_t, core::Bytes&&) override {}
    void ApplyPeerClipboardFiles(std::uint32_t, core::Bytes&&) override {}
    void OnClipboardClaimResult(std::uint8_t) override {}
    void OnPeerCaVerified(const std::string&, const std::string&) override {}

private:
    std::atomic<std::uint8_t> mark_{0};
};

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const auto dir = std::filesystem::temp_directory_path() / ("peer_link_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    if (!makeCertificates(dir)) {
        std::fprintf(stderr, "the openssl command could not make the certificates\n");
        return 1;
    }

    auto keyboard = std::make_shared<platform::sim::KeyboardFilterSimulator>();
    auto mouse = std::make_shared<platform::sim::MouseFilterSimulator>();
    auto& drivers = platform::DriverRegistry::instance();
    auto keyboard_registration = drivers.add(std::string(core::kKbFilterDevicePath), keyboard);
    auto mouse_registration = drivers.add(std::string(core::kMouFilterDevicePath), mouse);
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t injected = 0;
    Clock::time_point arrival;
    keyboard->setSystemSink([&](const core::KEYBOARD_INPUT_DATA&) {
        std::lock_guard lock(mutex);
        arrival = Clock::now();
        ++injected;
        arrived.notify_all();
    });

    ServerHttps https(dir);
    Velmar::Http::HttpsSettings settings;
    settings.listen_v4 = asio::ip::make_address("127.0.0.1");
    settings.listen_v6 = asio::ip::make_address("::1");
    settings.client_ca_path = dir / "ca.crt";
    auto server = Velmar::Http::Server::create(
        https, settings, {1 << 20, dir / "bodies"},
        [](Velmar::Http::ConnectionContext context, Velmar::Http::ConnBase::TlsStream stream) {
            return std::make_shared<Velmar::Http::StaticFileConnection>(std::move(context), std::move(stream));
        });
    Velmar::Http::IPv4PeerTable table;
    table[asio::ip::make_address_v4("127.0.0.1").to_bytes()].push_back(
        {asio::ip::make_address_v4("127.0.0.1").to_bytes(), 2});
    server->ReplaceIPv4PeerTable(std::move(table));
    server->Start(dir / "velmar1122334455660a.pem");

    ClientSide client;
    asio::io_context retry;
    Velmar::Http::PeerLinkSettings link_settings;
    link_settings.channel.ca_path = dir / "ca.crt";
    link_settings.channel.certificate_path = dir / "velmar0a1b2c3d4e5f02.pem";
    Velmar::Http::PeerLink link(client, retry.get_executor(), link_settings);
    Velmar::Http::PeerAddress address;
    address.ipv4 = {127, 0, 0, 1};
    address.port = server->boundPort();
    address.peer = kServer;
    address.index = 2;
    link.SetPeerAddress(address);
    {
        std::unique_lock lock(https.recorder.mutex);
        if (!https.recorder.changed.wait_for(lock, 10s, [&] { return https.recorder.control_up; })) {
            std::fprintf(stderr, "the client's control channel did not come up\n");
            return 1;
        }
    }
    const auto press = [](std::uint16_t flags) {
        return core::encodeControlFrame(core::CTRL_MSG_KEYBOARD_RECORDS,
                                        core::serialize(core::KEYBOARD_INPUT_DATA{0, 0x1E, flags, 0, 0}));
    };

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(presses));
    for (int i = 0; i < presses; ++i) {
        const std::uint16_t flags = (i % 2) ? core::KEYBOARD_INPUT_DATA::KEY_BREAK : core::KEYBOARD_INPUT_DATA::KEY_MAKE;
        std::size_t before;
        {
            std::lock_guard lock(mutex);
            before = injected;
        }
        const auto sent = Clock::now();
        while (!server->registry().SendToSlot(2, 1, press(flags), false)) std::this_thread::yield();
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, 10s, [&] { return injected > before; })) {
            std::fprintf(stderr, "press %d did not arrive\n", i);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(arrival - sent).count());
    }

    link.Stop();
    server->Stop();
    std::filesystem::remove_all(dir);

    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    std::printf("key record, server channel to client keyboard driver, %d presses over TLS on loopback\n", presses);
    std::printf("  median %.1f us   p99 %.1f us   min %.1f us   max %.1f us\n", at(0.5), at(0.99), micros.front(),
                micros.back());
    return 0;
}
