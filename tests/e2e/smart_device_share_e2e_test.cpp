// A smart device's share found over a link-local IPv6 address and mounted as a drive: the probe
// runs in one network namespace, the WebDAV share (the HTTPS test server in client mode) in
// another joined to it by a veth pair, with real time, real sockets and the real drive mounting.
#include "platform/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/veth_pair.hpp"
#include "universe/engine/android_mount.hpp"
#include "universe/share/drives/peer_drives.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Velmar::Server::AndroidMount;

constexpr core::RadioAddress kSmartDevice{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr const char* kSmartDeviceHost = "velmar66554433221100";
constexpr int kSmartDeviceSlot = 2;
// The namespaces are the test's own: nothing else listens there.
constexpr std::uint16_t kSharePort = 44300;
constexpr const char* kShareRemote = "\\\\velmar66554433221100@SSL@44300\\DavWWWRoot";

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool runQuietly(std::vector<std::string> args) {
    auto outcome = platform::runProcess(args, {.timeout = 20s});
    EXPECT_TRUE(outcome && outcome->exit_code == 0) << args[0] << " failed";
    return outcome && outcome->exit_code == 0;
}

// Counts what the probe asks of the real drive mounting, which it passes on.
class CountingMounts final : public Velmar::Kvm::PeerDriveMounts {
public:
    explicit CountingMounts(Velmar::Kvm::PeerDriveMounts& drives) : drives_(drives) {}
    bool SetHostsEntry(const std::string& host_name, const std::string& address) override {
        return drives_.SetHostsEntry(host_name, address);
    }
    void RequestPeerDriveMount(std::uint16_t port, const core::RadioAddress& device, std::uint8_t index,
                               int slot) override {
        drives_.RequestPeerDriveMount(port, device, index, slot);
        ++requests;
    }
    void UnmountPeerDrive(int slot) override {
        drives_.UnmountPeerDrive(slot);
        ++unmounts;
    }

    std::atomic<int> requests{0};
    std::atomic<int> unmounts{0};

private:
    Velmar::Kvm::PeerDriveMounts& drives_;
};

class SmartDeviceShareE2E : public ::testing::Test {
protected:
    template <class Call>
    auto locked(Call call) {
        std::lock_guard lock(mutex_);
        return call();
    }

    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::VethPair::create();
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        // Fixed link-local addresses only, usable at once: the kernel's own would pass duplicate
        // detection first, and the probe's source address must be one the list names.
        for (const auto* end : {&veth_->server(), &veth_->client()})
            ASSERT_TRUE(tests::VethPair::ip({"-n", end->ns, "-6", "addr", "flush", "dev", end->device}));
        addLinkLocal(veth_->server(), "fe80::1");
        addLinkLocal(veth_->client(), "fe80::2");
        server_index_ = static_cast<std::uint32_t>((veth_->server().luid >> 24) & 0xFFFFFF);
        local_.ipv6 = {{asio::ip::make_address_v6("fe80::1").to_bytes(), server_index_}};

        std::ofstream(temp_.path() / "hosts") << "127.0.0.1\tlocalhost\r\n";  // as the system keeps one
        std::filesystem::create_directories(temp_.path() / "share");
        std::ofstream(temp_.path() / "share" / "t.txt") << "0123456789";
        makeDeviceCertificate();

        probe_thread_ = std::thread([this, ns = veth_->server().ns] {
            const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) ::close(fd);
            {
                std::lock_guard lock(mutex_);
                joined_ = joined;
            }
            if (joined) io_.run();
        });
        ASSERT_TRUE(tests::eventually([this] { return locked([this] { return joined_.has_value(); }); }, 30s));
        ASSERT_TRUE(locked([this] { return *joined_; })) << "the probe's thread did not enter its namespace";
    }

    void TearDown() override {
        onProbeStrand([this] {
            if (mount_) mount_->StopPeerConnection();
            mount_retry_.cancel();
        });
        work_.reset();
        if (probe_thread_.joinable()) probe_thread_.join();
        share_.reset();
    }

    void addLinkLocal(const tests::VethPair::End& end, const std::string& address) {
        ASSERT_TRUE(tests::VethPair::ip({"-n", end.ns, "addr", "add", address + "/64", "dev", end.device, "nodad"}));
    }

    // The share's certificate names the device's host, and the drive mounting trusts it.
    void makeDeviceCertificate() {
        const auto dir = temp_.path();
        ASSERT_TRUE(runQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-days", "30", "-subj", std::string("/CN=") + kSmartDeviceHost, "-keyout",
                                (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-passout",
                                "pass:Qm7bT2xw"}));
        std::ofstream(dir / "device.pem") << readWhole(dir / "cert.pem") << readWhole(dir / "key.pem");
        std::filesystem::create_directories(dir / "trust");
        ASSERT_TRUE(runQuietly({"openssl", "x509", "-in", (dir / "cert.pem").string(), "-outform", "DER", "-out",
                                (dir / "trust" / "device.cer").string()}));
    }

    void startShare() {
        const auto port_file = temp_.path() / "port";
        std::vector<std::string> args{"netns", "exec", veth_->client().ns,
                                      std::filesystem::absolute(tests::builtProgram("velmar-https-test-server")).string(), "--root",
                                      (temp_.path() / "share").string(), "--cert", (temp_.path() / "device.pem").string(),
                                      "--port-file", port_file.string(), "--port", std::to_string(kSharePort),
                                      "--listen-v6", "fe80::2%" + veth_->client().device, "--client-mode", "--webdav"};
        for (const char* peer : {"fe80::1", "fe80::3"}) args.insert(args.end(), {"--admit-v6", peer});
        share_ = std::make_unique<tests::ChildProcess>(tests::VethPair::ipProgram(), args, std::vector<std::string>{},
                                                       temp_.path() / "share.log");
        ASSERT_TRUE(tests::eventually([&] { return std::filesystem::exists(port_file); }, 30s))
            << readWhole(temp_.path() / "share.log");
    }

    void startProbe() {
        core::PeerAddressRecord record;
        record.ipv6 = asio::ip::make_address_v6("fe80::2").to_bytes();
        record.port = kSharePort;
        AndroidMount::Services services{strand_, std::make_shared<platform::ui::SteadyClock>(), &counted_,
                                        [this] { return locked([this] { return local_; }); },
                                        [this](int slot) { locked([&] { resends_.push_back(slot); }); }};
        mount_ = AndroidMount::CreatePeerConnections(std::move(services), kSmartDeviceSlot, kSmartDevice, record);
        onProbeStrand([this] { mount_->StartPeerConnections(); });
    }

    void onProbeStrand(std::function<void()> call) { asio::post(strand_, std::move(call)); }

    void mountOnWindow(int slot) {
        if (drives_.MountPeerDrive(slot)) return;
        mount_retry_.expires_after(3s);
        mount_retry_.async_wait([this, slot](std::error_code ec) {
            if (!ec) mountOnWindow(slot);
        });
    }

    std::string mountedRemote() {
        const char letter = records_.read(kSmartDeviceSlot).letter;
        if (letter == 0) return {};
        const auto remote = mounter_.remoteOf(letter);
        return remote ? *remote : std::string();
    }

    tests::TempDir temp_;
    std::unique_ptr<tests::VethPair> veth_;
    std::uint32_t server_index_ = 0;
    std::unique_ptr<tests::ChildProcess> share_;
    platform::DriveMounter mounter_{
        {platform::DriveMounter::tableFile(temp_.path() / "drives"), temp_.path() / "hosts", temp_.path() / "trust"}};
    Velmar::Http::DriveMountRecords records_{6};
    // The probe's strand plays the engine window, so the mount's connection leaves from the
    // probe's namespace: each request is carried out there, a failed one again after 3 s.
    Velmar::Kvm::PeerDrives drives_{core::OperatingMode::MODE_SERVER, records_,
                                    {&mounter_,
                                     platform::Registry(temp_.path() / "registry"),
                                     temp_.path() / "hosts",
                                     Velmar::Http::HttpsSettings{}.client_mode_credential,
                                     temp_.path() / "Home",
                                     temp_.path() / "drives",
                                     [](int) { return false; },
                                     [] { return platform::sessions::Token{::getuid(), ::getgid()}; },
                                     [](const core::RadioAddress&) { return std::optional<std::string>(); },
                                     [this](int slot) {
                                         asio::post(strand_, [this, slot] { mountOnWindow(slot); });
                                         return true;
                                     }}};
    CountingMounts counted_{drives_};
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    asio::strand<asio::io_context::executor_type> strand_ = asio::make_strand(io_);
    asio::steady_timer mount_retry_{strand_};
    std::mutex mutex_;
    std::optional<bool> joined_;
    Velmar::Http::WifiAddressList local_;
    std::vector<int> resends_;
    std::shared_ptr<AndroidMount> mount_;
    std::thread probe_thread_;  // last: it ends before what it uses goes
};

TEST_F(SmartDeviceShareE2E, ALateShareIsFoundOverItsLinkLocalAddressMountedAndFoundAgainAfterTheLocalAddressWent) {
    startProbe();  // nothing listens yet: the probe retries every second
    ASSERT_NO_FATAL_FAILURE(startShare());
    ASSERT_TRUE(tests::eventually([this] { return mountedRemote() == kShareRemote; }, 30s))
        << readWhole(temp_.path() / "share.log");
    EXPECT_EQ(counted_.requests, 1);
    const std::string line = "fe80::2%" + std::to_string(server_index_) + "\t" + kSmartDeviceHost;
    EXPECT_NE(readWhole(temp_.path() / "hosts").find(line), std::string::npos) << readWhole(temp_.path() / "hosts");

    SCOPED_TRACE("the local address in use removed");
    addLinkLocal(veth_->server(), "fe80::3");
    ASSERT_TRUE(tests::VethPair::ip(
        {"-n", veth_->server().ns, "addr", "del", "fe80::1/64", "dev", veth_->server().device}));
    locked([this] { local_.ipv6 = {{asio::ip::make_address_v6("fe80::3").to_bytes(), server_index_}}; });
    onProbeStrand([this] { mount_->CheckLocalAddress(); });
    ASSERT_TRUE(tests::eventually([this] { return locked([this] { return !resends_.empty(); }); }, 30s));
    EXPECT_EQ(locked([this] { return resends_; }), std::vector{kSmartDeviceSlot});
    // Unmounted, then mounted again over the new local address; the hosts line stays the same, so
    // the mount is asked for at once.
    // The unmount comes before the second request, so a drive seen after it is the new mount.
    ASSERT_TRUE(
        tests::eventually([this] { return counted_.requests == 2 && mountedRemote() == kShareRemote; }, 30s));
    EXPECT_EQ(counted_.unmounts, 1);

    SCOPED_TRACE("stopped");
    onProbeStrand([this] { mount_->StopPeerConnection(); });
    EXPECT_TRUE(tests::eventually([this] { return mountedRemote().empty(); }, 30s));
}

}  // namespace
