#include "platform/net_info.hpp"
#include "platform/process.hpp"
#include "platform/sim/fake_net_info.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::IfType;
using platform::NetAdapter;
using platform::NetChange;

// Runs ip(8) with the arguments given; true when it succeeded.
bool runIp(std::vector<std::string> args) {
    platform::ProcessOptions options;
    options.timeout = 10s;
    args.insert(args.begin(), "ip");
    const auto outcome = platform::runProcess(args, options);
    return outcome && outcome->exit_code == 0;
}

// Puts the calling thread in a network namespace of its own holding the veth pair wl0
// (00:1a:2b:3c:4d:5e) and eth9 (02:00:00:00:00:09); false where the host cannot give it one.
bool isolateWithWifiPair() {
    return unshare(CLONE_NEWNET) == 0 && runIp({"link", "add", "wl0", "address", "00:1a:2b:3c:4d:5e", "type", "veth",
                                                "peer", "name", "eth9", "address", "02:00:00:00:00:09"});
}

TEST(NetInfoTest, LuidCarriesTypeAndIndex) {
    EXPECT_EQ(platform::makeLuid(IfType::ieee80211, 3), 0x0047'0000'0300'0000u);
    EXPECT_EQ(platform::makeLuid(IfType::ethernet, 0x1234567), 0x0006'2345'6700'0000u);  // the index has 24 bits
}

TEST(NetInfoTest, SystemListsTheLoopbackAdapter) {
    auto adapters = platform::makeSystemNetInfo()->adapters();
    ASSERT_TRUE(adapters) << adapters.error().message();
    const auto lo = std::find_if(adapters->begin(), adapters->end(), [](const NetAdapter& a) { return a.name == "lo"; });
    ASSERT_NE(lo, adapters->end());
    EXPECT_EQ(lo->type, IfType::loopback);
    EXPECT_EQ(lo->index, if_nametoindex("lo"));
    EXPECT_EQ(lo->luid, platform::makeLuid(IfType::loopback, lo->index));
    EXPECT_TRUE(lo->up);
    EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), asio::ip::make_address("127.0.0.1")),
              lo->addresses.end());
}

// In a network namespace of its own the test may change adapters without touching the host's.
TEST(NetInfoTest, SystemReportsChangesOfItsNamespace) {
    std::vector<NetChange> changes;
    std::optional<NetAdapter> lo_before;
    std::optional<NetAdapter> lo_after;
    bool isolated = false;
    std::thread worker([&] {
        if (unshare(CLONE_NEWNET) != 0) return;
        isolated = true;
        asio::io_context context;
        auto net = platform::makeSystemNetInfo();
        if (auto adapters = net->adapters(); adapters && adapters->size() == 1) lo_before = adapters->front();
        auto subscription = net->subscribe(context.get_executor(), [&](const NetChange& change) {
            changes.push_back(change);
            if (change.family == AF_INET) context.stop();
        });
        ASSERT_TRUE(subscription);
        ASSERT_TRUE(runIp({"link", "set", "lo", "up"}));
        context.run_for(10s);
        subscription->reset();
        if (auto adapters = net->adapters(); adapters && adapters->size() == 1) lo_after = adapters->front();
    });
    worker.join();
    if (!isolated) GTEST_SKIP() << "no permission for a network namespace";

    ASSERT_TRUE(lo_before && lo_after);
    EXPECT_FALSE(lo_before->up);
    EXPECT_TRUE(lo_before->addresses.empty());
    EXPECT_TRUE(lo_after->up);
    EXPECT_EQ(lo_after->addresses.front(), asio::ip::make_address("127.0.0.1"));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front(), (NetChange{lo_after->luid, NetChange::Kind::parameter, AF_UNSPEC}));
    EXPECT_EQ(changes.back(), (NetChange{lo_after->luid, NetChange::Kind::parameter, AF_INET}));
}

// Test namespaces have no wireless adapter: one end of a veth pair is named as Wi-Fi.
TEST(NetInfoTest, SystemReportsHardwareAddressesAndTheInterfacesNamedAsWifi) {
    std::optional<NetAdapter> named;
    std::optional<NetAdapter> other;
    bool isolated = false;
    std::thread worker([&] {
        if (!isolateWithWifiPair()) return;
        isolated = true;
        ::setenv("VELMAR_WIFI_INTERFACES", "wl9,wl0", 1);
        auto adapters = platform::makeSystemNetInfo()->adapters();
        ::unsetenv("VELMAR_WIFI_INTERFACES");
        ASSERT_TRUE(adapters);
        for (const auto& adapter : *adapters) {
            if (adapter.name == "wl0") named = adapter;
            if (adapter.name == "eth9") other = adapter;
        }
    });
    worker.join();
    if (!isolated) GTEST_SKIP() << "no network namespace with a veth pair here (needs root)";
    ASSERT_TRUE(named && other);
    EXPECT_EQ(named->type, IfType::ieee80211);
    EXPECT_EQ(named->physical_address, (std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_NE(other->type, IfType::ieee80211);
    EXPECT_EQ(other->physical_address, (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0x09}));
}

// A new hardware address is a change of the adapter itself, and so is its removal, under the LUID
// the adapter table gives it: an interface named as Wi-Fi is Ethernet-framed as far as the kernel
// knows, and a removed one has no name left to look up by its index.
TEST(NetInfoTest, SystemReportsAHardwareAddressChangeAndARemovalUnderTheAdaptersLuid) {
    std::optional<NetAdapter> after;
    std::vector<NetChange> changes;
    bool isolated = false;
    std::thread worker([&] {
        if (!isolateWithWifiPair()) return;
        isolated = true;
        ::setenv("VELMAR_WIFI_INTERFACES", "wl0", 1);
        asio::io_context context;
        auto net = platform::makeSystemNetInfo();
        const auto index = if_nametoindex("wl0");
        auto awaited = NetChange::Kind::parameter;
        auto subscription = net->subscribe(context.get_executor(), [&](const NetChange& change) {
            if (((change.luid >> 24) & 0xFFFFFF) != index || change.family != AF_UNSPEC) return;
            changes.push_back(change);
            if (change.kind == awaited) context.stop();
        });
        ASSERT_TRUE(subscription);
        ASSERT_TRUE(runIp({"link", "set", "dev", "wl0", "address", "00:1a:2b:3c:4d:5f"}));
        context.run_for(10s);
        if (auto adapters = net->adapters())
            for (const auto& adapter : *adapters)
                if (adapter.name == "wl0") after = adapter;
        awaited = NetChange::Kind::deleted;
        ASSERT_TRUE(runIp({"link", "del", "wl0"}));
        context.restart();
        context.run_for(10s);
        subscription->reset();
        ::unsetenv("VELMAR_WIFI_INTERFACES");
    });
    worker.join();
    if (!isolated) GTEST_SKIP() << "no network namespace with a veth pair here (needs root)";
    ASSERT_TRUE(after);
    EXPECT_EQ(after->physical_address, (std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}));
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes.front(), (NetChange{after->luid, NetChange::Kind::parameter, AF_UNSPEC}));
    EXPECT_EQ(changes.back(), (NetChange{after->luid, NetChange::Kind::deleted, AF_UNSPEC}));
}

// Thousands of address changes while nobody reads overflow the netlink socket. What was dropped
// is unknown, so each adapter is reported changed, and the changes after the burst still come.
TEST(NetInfoTest, SystemGoesOnReportingAfterABurstOverflowedItsSocket) {
    std::vector<NetChange> after_burst;
    bool marker_seen = false;
    bool isolated = false;
    std::uint32_t eth9 = 0;
    std::thread worker([&] {
        if (!isolateWithWifiPair()) return;
        isolated = true;
        eth9 = if_nametoindex("eth9");
        const auto indexOf = [](const NetChange& change) { return (change.luid >> 24) & 0xFFFFFF; };
        asio::io_context context;
        auto net = platform::makeSystemNetInfo();
        auto subscription = net->subscribe(context.get_executor(), [&](const NetChange& change) {
            after_burst.push_back(change);
            if (indexOf(change) == eth9 && change.family == AF_INET) {
                marker_seen = true;
                context.stop();
            }
        });
        ASSERT_TRUE(subscription);
        const tests::TempDir folder;
        const auto batch = folder.path() / "burst";
        {
            std::ofstream out(batch);
            out << "link set lo up\n";
            for (int i = 0; i < 4000; ++i) out << "address add 10.9." << i / 250 << "." << i % 250 + 1 << "/32 dev lo\n";
        }
        ASSERT_TRUE(runIp({"-batch", batch.string()}));
        while (context.poll() > 0) {
        }
        ASSERT_TRUE(runIp({"address", "add", "192.0.2.9/24", "dev", "eth9"}));
        context.restart();
        context.run_for(10s);
        subscription->reset();
    });
    worker.join();
    if (!isolated) GTEST_SKIP() << "no network namespace with a veth pair here (needs root)";
    EXPECT_TRUE(marker_seen);
    // eth9 had no change of its own before the marker: a report of it is the overflow's.
    EXPECT_NE(std::find_if(after_burst.begin(), after_burst.end(),
                           [&](const NetChange& change) {
                               return ((change.luid >> 24) & 0xFFFFFF) == eth9 && change.family == AF_UNSPEC &&
                                      change.kind == NetChange::Kind::parameter;
                           }),
              after_burst.end());
}

TEST(FakeNetInfoTest, ListsWhatTheTestSetsAndFailsOnRequest) {
    platform::sim::FakeNetInfo net;
    NetAdapter wifi{platform::makeLuid(IfType::ieee80211, 3), 3, IfType::ieee80211, "wlan0", "Wi-Fi", true,
                    {asio::ip::make_address("192.168.1.5")}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
    net.setAdapters({wifi});
    ASSERT_TRUE(net.adapters());
    EXPECT_EQ(*net.adapters(), std::vector<NetAdapter>{wifi});
    net.failListing(true);
    EXPECT_FALSE(net.adapters());
}

TEST(FakeNetInfoTest, ChangesReachLiveSubscribersOnTheirExecutor) {
    platform::sim::FakeNetInfo net;
    asio::io_context context;
    std::vector<NetChange> seen;
    auto subscription = net.subscribe(context.get_executor(), [&](const NetChange& change) { seen.push_back(change); });
    ASSERT_TRUE(subscription);
    const NetChange added{7, NetChange::Kind::added, AF_UNSPEC};
    net.emitChange(added);
    EXPECT_TRUE(seen.empty());  // delivered on the executor, not on the caller's thread
    context.run();
    EXPECT_EQ(seen, std::vector<NetChange>{added});

    net.emitChange({7, NetChange::Kind::deleted, AF_UNSPEC});
    subscription->reset();
    context.restart();
    context.run();
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
