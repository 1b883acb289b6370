#include "universe/engine/android_mount.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Velmar::Server::AndroidMount;

constexpr core::RadioAddress kDevice{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr const char* kDeviceHost = "velmar66554433221100";
constexpr int kMountSlot = 3;

// Keeps what the probes asked of the drives, the hosts lines as a name-to-address map.
class RecordingDrives final : public Velmar::Kvm::PeerDriveMounts {
public:
    struct Mount {
        std::uint16_t port;
        core::RadioAddress device;
        std::uint8_t index;
        int slot;
        bool operator==(const Mount&) const = default;
    };

    bool SetHostsEntry(const std::string& host_name, const std::string& address) override {
        ++hosts_writes;
        const bool changed = hosts[host_name] != address;
        hosts[host_name] = address;
        return changed;
    }
    void RequestPeerDriveMount(std::uint16_t port, const core::RadioAddress& device, std::uint8_t index,
                               int slot) override {
        mounts.push_back({port, device, index, slot});
    }
    void UnmountPeerDrive(int slot) override { unmounts.push_back(slot); }

    std::map<std::string, std::string> hosts;
    int hosts_writes = 0;
    std::vector<Mount> mounts;
    std::vector<int> unmounts;
};

// A TCP port on loopback that refuses connections until it listens: bound from the start, so
// nobody else takes it meanwhile. Nothing accepts: the kernel completes the handshakes alone.
class LoopbackPort {
public:
    LoopbackPort(asio::io_context& io, const asio::ip::address& address, std::uint16_t port = 0) : acceptor_(io) {
        const asio::ip::tcp::endpoint endpoint(address, port);
        acceptor_.open(endpoint.protocol());
        if (address.is_v6()) acceptor_.set_option(asio::ip::v6_only(true));
        acceptor_.bind(endpoint, bound_);
    }
    bool bound() const { return !bound_; }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void listen() { acceptor_.listen(); }
    // Takes one completed handshake when there is one.
    bool tookConnection() {
        acceptor_.non_blocking(true);
        asio::ip::tcp::socket socket(acceptor_.get_executor());
        std::error_code ec;
        acceptor_.accept(socket, ec);
        return !ec;
    }

private:
    asio::ip::tcp::acceptor acceptor_;
    std::error_code bound_;
};

bool ipv6LoopbackWorks() {
    asio::io_context io;
    return LoopbackPort(io, asio::ip::address_v6::loopback()).bound();
}

// One object on a manual clock with real sockets on loopback: ::1 plays the device's IPv6
// address (a global one, so scope id 0), 127.0.0.1 its IPv4 address, on one port for both.
// Timers wait for the clock only, so io_.run() returns once every connect has completed: what
// the test checks then is settled.
class AndroidMountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 loopback address here";
        // The port must be free for both families at once.
        for (int tries = 0; tries < 20 && !v4_; ++tries) {
            v6_ = std::make_unique<LoopbackPort>(io_, asio::ip::address_v6::loopback());
            auto v4 = std::make_unique<LoopbackPort>(io_, asio::ip::address_v4::loopback(), v6_->port());
            if (v4->bound()) v4_ = std::move(v4);
        }
        ASSERT_TRUE(v4_) << "no port free on both loopback addresses";
        // The device's link-local address is not used here, but the local list decides whether
        // IPv6 is tried at all.
        local_.ipv4 = {asio::ip::address_v4::loopback().to_bytes()};
        local_.ipv6 = {{asio::ip::make_address_v6("fe80::1").to_bytes(), 1}};
    }

    void TearDown() override {
        if (mount_) mount_->StopPeerConnection();
        settle();
        const std::weak_ptr<AndroidMount> left = mount_;
        mount_.reset();
        settle();
        EXPECT_TRUE(left.expired()) << "a handler still holds the object after it stopped";
    }

    core::PeerAddressRecord record(bool ipv4, bool ipv6, std::uint16_t port) const {
        core::PeerAddressRecord record;
        if (ipv4) record.ipv4 = asio::ip::address_v4::loopback().to_bytes();
        if (ipv6) record.ipv6 = asio::ip::address_v6::loopback().to_bytes();
        record.port = port;
        return record;
    }

    void start(const core::PeerAddressRecord& announced) {
        AndroidMount::Services services{strand_, clock_, &drives_, [this] { return local_; },
                                        [this](int slot) { resends_.push_back(slot); }};
        mount_ = AndroidMount::CreatePeerConnections(std::move(services), kMountSlot, kDevice, announced);
        post([this] { mount_->StartPeerConnections(); });
    }

    // Runs a call on the object's strand and lets every connect it started complete.
    void post(std::function<void()> call) {
        asio::post(strand_, std::move(call));
        settle();
    }
    void settle() {
        io_.restart();
        io_.run();
    }
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        settle();
    }

    std::string hostsAddress() { return drives_.hosts.contains(kDeviceHost) ? drives_.hosts[kDeviceHost] : ""; }
    RecordingDrives::Mount mountOf(std::uint16_t port) const { return {port, kDevice, 0, kMountSlot}; }

    asio::io_context io_;
    asio::strand<asio::io_context::executor_type> strand_ = asio::make_strand(io_);
    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    RecordingDrives drives_;
    Velmar::Http::WifiAddressList local_;
    std::vector<int> resends_;
    std::unique_ptr<LoopbackPort> v6_, v4_;
    std::shared_ptr<AndroidMount> mount_;
};

TEST_F(AndroidMountTest, TriesIpv6AtOnceAndIpv4TwoHundredMillisecondsLater) {
    v4_->listen();  // IPv6 refuses, so only IPv4 can reach the device
    start(record(true, true, v4_->port()));
    EXPECT_FALSE(mount_->reached());
    advance(199ms);
    EXPECT_FALSE(mount_->reached());
    EXPECT_FALSE(v4_->tookConnection());
    advance(1ms);
    ASSERT_TRUE(mount_->reached());
    EXPECT_EQ(hostsAddress(), "127.0.0.1");
    EXPECT_TRUE(v4_->tookConnection());
}

TEST_F(AndroidMountTest, TheFirstSuccessEndsBothAttempts) {
    v6_->listen();
    v4_->listen();
    start(record(true, true, v4_->port()));
    ASSERT_TRUE(mount_->reached());
    EXPECT_EQ(hostsAddress(), "::1");  // a global address: no scope id
    advance(5s);  // past the IPv4 start and several retries
    EXPECT_TRUE(v6_->tookConnection());
    EXPECT_FALSE(v4_->tookConnection());
    EXPECT_EQ(drives_.hosts_writes, 1);
}

TEST_F(AndroidMountTest, TheReachingFamilyCancelsTheOthersRetry) {
    v4_->listen();
    start(record(true, true, v4_->port()));
    advance(200ms);
    ASSERT_TRUE(mount_->reached());
    v6_->listen();  // the IPv6 retry would reach it one second after the first refusal
    advance(5s);
    EXPECT_FALSE(v6_->tookConnection());
    EXPECT_EQ(hostsAddress(), "127.0.0.1");
    EXPECT_EQ(drives_.hosts_writes, 1);
}

TEST_F(AndroidMountTest, OnlyIpv4IsTriedAtOnceWithoutAnIpv6Route) {
    struct Case {
        const char* name;
        bool announce_ipv6;
        bool local_link_local;
    };
    const Case cases[] = {
        {"only IPv4 announced", false, true},
        {"no local link-local address", true, false},
    };
    v6_->listen();
    v4_->listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.local_link_local) local_.ipv6.clear();
        start(record(true, c.announce_ipv6, v4_->port()));
        ASSERT_TRUE(mount_->reached());
        EXPECT_EQ(hostsAddress(), "127.0.0.1");
        EXPECT_FALSE(v6_->tookConnection());
        EXPECT_TRUE(v4_->tookConnection());
        post([this] { mount_->StopPeerConnection(); });
        drives_.hosts.clear();
    }
}

TEST_F(AndroidMountTest, RetriesEverySecondPerFamilyUntilAListenerAppears) {
    struct Case {
        const char* name;
        bool ipv4;
        bool ipv6;
        const char* address;
    };
    const Case cases[] = {{"IPv4", true, false, "127.0.0.1"}, {"IPv6", false, true, "::1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPort port(io_, asio::ip::make_address(c.address));
        ASSERT_TRUE(port.bound());
        start(record(c.ipv4, c.ipv6, port.port()));
        advance(3s);  // three refused retries
        EXPECT_FALSE(mount_->reached());
        port.listen();
        advance(999ms);
        EXPECT_FALSE(mount_->reached());
        advance(1ms);
        ASSERT_TRUE(mount_->reached());
        EXPECT_EQ(hostsAddress(), c.address);
        post([this] { mount_->StopPeerConnection(); });
        drives_.hosts.clear();
        drives_.mounts.clear();
    }
}

TEST_F(AndroidMountTest, MountsTwoSecondsAfterANewHostsLineAndAtOnceWhenItWasThere) {
    v4_->listen();
    start(record(true, false, v4_->port()));
    ASSERT_TRUE(mount_->reached());
    advance(1999ms);
    EXPECT_TRUE(drives_.mounts.empty());
    advance(1ms);
    EXPECT_EQ(drives_.mounts, std::vector{mountOf(v4_->port())});

    post([this] { mount_->StopPeerConnection(); });
    EXPECT_EQ(drives_.unmounts, std::vector{kMountSlot});
    drives_.mounts.clear();
    start(record(true, false, v4_->port()));  // the line from before still maps the device
    ASSERT_TRUE(mount_->reached());
    EXPECT_EQ(drives_.mounts, std::vector{mountOf(v4_->port())});
}

TEST_F(AndroidMountTest, AStopDuringTheMountWaitMountsNothing) {
    v4_->listen();
    start(record(true, false, v4_->port()));
    ASSERT_TRUE(mount_->reached());
    post([this] { mount_->StopPeerConnection(); });
    advance(3s);
    EXPECT_TRUE(drives_.mounts.empty());
    EXPECT_EQ(drives_.unmounts, std::vector{kMountSlot});
}

TEST_F(AndroidMountTest, ANewPortUnmountsAndProbesTheNewRecordAfterTheRestartCheck) {
    v4_->listen();
    start(record(true, false, v4_->port()));
    advance(2s);
    ASSERT_EQ(drives_.mounts.size(), 1u);

    LoopbackPort moved(io_, asio::ip::address_v4::loopback());
    moved.listen();
    post([&] { mount_->ApplyAddressRecord(record(true, false, moved.port())); });
    EXPECT_EQ(drives_.unmounts, std::vector{kMountSlot});
    EXPECT_FALSE(mount_->reached());
    advance(99ms);
    EXPECT_FALSE(moved.tookConnection());
    advance(1ms);
    ASSERT_TRUE(mount_->reached());
    EXPECT_TRUE(moved.tookConnection());
    // The address is the same, so its hosts line is: the mount comes at once, with the new port.
    EXPECT_EQ(drives_.mounts, (std::vector{mountOf(v4_->port()), mountOf(moved.port())}));
}

TEST_F(AndroidMountTest, ARecordWithTheReachedAddressKeepsTheMount) {
    v4_->listen();
    start(record(true, false, v4_->port()));
    advance(2s);
    ASSERT_EQ(drives_.mounts.size(), 1u);
    post([this] { mount_->ApplyAddressRecord(record(true, true, v4_->port())); });  // IPv6 is new
    advance(5s);
    EXPECT_TRUE(mount_->reached());
    EXPECT_TRUE(drives_.unmounts.empty());
    EXPECT_EQ(drives_.mounts.size(), 1u);
    EXPECT_FALSE(v6_->tookConnection());
}

TEST_F(AndroidMountTest, AnotherAddressOfTheReachedFamilyStartsOver) {
    v6_->listen();
    start(record(false, true, v4_->port()));
    ASSERT_TRUE(mount_->reached());
    v4_->listen();
    post([this] { mount_->ApplyAddressRecord(record(true, false, v4_->port())); });  // IPv6 gone
    EXPECT_EQ(drives_.unmounts, std::vector{kMountSlot});
    advance(100ms);
    ASSERT_TRUE(mount_->reached());
    EXPECT_EQ(hostsAddress(), "127.0.0.1");
}

TEST_F(AndroidMountTest, ANewAddressWhileProbingTriesItAfterTheRestartCheck) {
    LoopbackPort refusing(io_, asio::ip::address_v4::loopback());
    ASSERT_TRUE(refusing.bound());
    start(record(true, false, refusing.port()));
    advance(1500ms);  // between two refused retries
    LoopbackPort second(io_, asio::ip::make_address("127.0.0.2"), refusing.port());
    if (!second.bound()) GTEST_SKIP() << "127.0.0.2 is not usable here";
    second.listen();
    auto moved = record(true, false, refusing.port());
    moved.ipv4 = {127, 0, 0, 2};
    post([&] { mount_->ApplyAddressRecord(moved); });
    advance(99ms);
    EXPECT_FALSE(mount_->reached());
    advance(1ms);
    ASSERT_TRUE(mount_->reached());
    EXPECT_EQ(hostsAddress(), "127.0.0.2");
    EXPECT_TRUE(second.tookConnection());
    EXPECT_TRUE(drives_.unmounts.empty());  // nothing was mounted yet
}

TEST_F(AndroidMountTest, ALostLocalAddressUnmountsAndProbesAgain) {
    v4_->listen();
    start(record(true, false, v4_->port()));
    advance(2s);
    ASSERT_EQ(drives_.mounts.size(), 1u);

    post([this] { mount_->CheckLocalAddress(); });  // the address is still there
    EXPECT_EQ(resends_, std::vector{kMountSlot});
    EXPECT_TRUE(drives_.unmounts.empty());

    local_.ipv4.clear();
    post([this] { mount_->CheckLocalAddress(); });
    EXPECT_EQ(resends_, (std::vector{kMountSlot, kMountSlot}));
    EXPECT_EQ(drives_.unmounts, std::vector{kMountSlot});
    EXPECT_FALSE(mount_->reached());
    EXPECT_TRUE(v4_->tookConnection());
    advance(100ms);
    EXPECT_TRUE(mount_->reached());
    EXPECT_TRUE(v4_->tookConnection());
    EXPECT_EQ(drives_.mounts.size(), 2u);  // the hosts line had not changed
}

TEST_F(AndroidMountTest, CheckingBeforeTheDeviceAnsweredOnlyResendsTheAddresses) {
    start(record(true, false, v4_->port()));  // nothing listens
    local_.ipv4.clear();
    post([this] { mount_->CheckLocalAddress(); });
    EXPECT_EQ(resends_, std::vector{kMountSlot});
    EXPECT_TRUE(drives_.unmounts.empty());
    v4_->listen();
    advance(1s);  // the retry goes on as before
    EXPECT_TRUE(mount_->reached());
}

TEST_F(AndroidMountTest, StopOnAnObjectNeverStartedDoesNothing) {
    v4_->listen();
    AndroidMount::Services services{strand_, clock_, &drives_, [this] { return local_; },
                                    [this](int slot) { resends_.push_back(slot); }};
    mount_ = AndroidMount::CreatePeerConnections(std::move(services), kMountSlot, kDevice, record(true, false, v4_->port()));
    post([this] {
        mount_->ApplyAddressRecord(record(true, true, v4_->port()));
        mount_->StopPeerConnection();
    });
    advance(5s);
    EXPECT_TRUE(drives_.unmounts.empty());
    EXPECT_EQ(drives_.hosts_writes, 0);
    EXPECT_FALSE(v4_->tookConnection());
}

}  // namespace
