#include "universe/transport/network/adapter_rules.hpp"

#include "platform/sim/fake_net_info.hpp"
#include "universe/transport/http/peer_table.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Http;
using platform::IfType;
using platform::NetAdapter;

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

NetAdapter adapter(IfType type, std::uint32_t index, std::string description, bool up,
                   std::vector<asio::ip::address> addresses) {
    return {platform::makeLuid(type, index), index, type, "if" + std::to_string(index), std::move(description), up,
            std::move(addresses)};
}

class AdapterRulesTest : public ::testing::Test {
protected:
    platform::sim::FakeNetInfo net;
    AdapterAddresses found;
};

TEST_F(AdapterRulesTest, FindsTheFirstAddressesOfTheChosenAdapter) {
    const auto wifi = adapter(IfType::ieee80211, 3, "Wi-Fi", false,
                              {ip("2001:db8::1"), ip("10.0.0.7"), ip("fe80::7"), ip("10.0.0.8"), ip("fe80::8")});
    net.setAdapters({wifi});
    ASSERT_TRUE(FindAdapterAddresses(net, wifi.luid, found, AddressFamily::unspec));  // down counts too
    EXPECT_EQ(found.ipv4, (Ipv4Bytes{10, 0, 0, 7}));
    EXPECT_EQ(found.ipv6, ip("fe80::7").to_v6().to_bytes());
    EXPECT_EQ(found.scope, 3u);

    ASSERT_TRUE(FindAdapterAddresses(net, wifi.luid, found, AddressFamily::ipv4));
    EXPECT_EQ(found.ipv6, Ipv6Bytes{});  // the other family is not looked at
}

TEST_F(AdapterRulesTest, RefusesAdaptersThatDoNotQualify) {
    struct Case {
        const char* name;
        NetAdapter adapter;
        AddressFamily family;
    };
    const Case cases[] = {
        {"Bluetooth network adapter", adapter(IfType::ethernet, 4, "Bluetooth Device (PAN)", true, {ip("10.0.0.4")}),
         AddressFamily::unspec},
        {"loopback", adapter(IfType::loopback, 1, "lo", true, {ip("127.0.0.1")}), AddressFamily::unspec},
        {"global IPv6 only", adapter(IfType::ethernet, 5, "e1000", true, {ip("2001:db8::5")}), AddressFamily::ipv6},
        {"IPv4 only asked for IPv6", adapter(IfType::ethernet, 6, "e1000", true, {ip("10.0.0.6")}),
         AddressFamily::ipv6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net.setAdapters({c.adapter});
        EXPECT_FALSE(FindAdapterAddresses(net, c.adapter.luid, found, c.family));
        EXPECT_EQ(found.ipv4, Ipv4Bytes{});
        EXPECT_EQ(found.ipv6, Ipv6Bytes{});
    }
    net.failListing(true);
    EXPECT_FALSE(FindAdapterAddresses(net, cases[2].adapter.luid, found, AddressFamily::unspec));
}

TEST_F(AdapterRulesTest, WifiListHoldsAdaptersThatAreUpAndTellsChanges) {
    net.setAdapters({
        adapter(IfType::ieee80211, 3, "Wi-Fi", true, {ip("0.0.0.0"), ip("fe80::3")}),
        adapter(IfType::ieee80211, 4, "Wi-Fi 2", true, {ip("10.0.0.4")}),
        adapter(IfType::ieee80211, 5, "Wi-Fi down", false, {ip("10.0.0.5")}),
        adapter(IfType::ethernet, 6, "Ethernet", true, {ip("10.0.0.6")}),
        adapter(IfType::ieee80211, 7, "Bluetooth Wi-Fi", true, {ip("10.0.0.7")}),
    });
    WifiAddressList list;
    EXPECT_TRUE(EnumerateAdapters(net, list));
    EXPECT_EQ(list.ipv4, (std::vector<Ipv4Bytes>{{10, 0, 0, 4}}));
    EXPECT_EQ(list.ipv6, (std::vector<LinkLocalAddress>{{ip("fe80::3").to_v6().to_bytes(), 3}}));
    EXPECT_FALSE(EnumerateAdapters(net, list));

    net.setAdapters({
        adapter(IfType::ieee80211, 4, "Wi-Fi 2", true, {ip("10.0.0.4")}),
        adapter(IfType::ieee80211, 3, "Wi-Fi", true, {ip("fe80::3")}),
    });
    EXPECT_FALSE(EnumerateAdapters(net, list));  // the same addresses in another order
    net.failListing(true);
    EXPECT_FALSE(EnumerateAdapters(net, list));
    EXPECT_EQ(list.ipv4.size(), 1u);
    net.failListing(false);
    net.setAdapters({adapter(IfType::ieee80211, 4, "Wi-Fi 2", true, {ip("10.0.0.9")})});
    EXPECT_TRUE(EnumerateAdapters(net, list));
}

TEST(PeerTableTest, FirstListedEntryOfTheLocalAddressGivesTheSlot) {
    const Ipv4Bytes local{10, 0, 0, 1};
    const Ipv4Bytes peer{10, 0, 0, 2};
    IPv4PeerTable table;
    table[local] = {{{10, 0, 0, 3}, 0}, {peer, 4}, {peer, 5}};
    table[Ipv4Bytes{10, 0, 0, 9}] = {{peer, 1}};
    EXPECT_EQ(FindPeerSlot(table, local, peer), 4);
    EXPECT_EQ(FindPeerSlot(table, Ipv4Bytes{10, 0, 0, 9}, peer), 1);
    EXPECT_EQ(FindPeerSlot(table, local, Ipv4Bytes{10, 0, 0, 4}), std::nullopt);
    EXPECT_EQ(FindPeerSlot(table, Ipv4Bytes{10, 0, 0, 5}, peer), std::nullopt);
}

}  // namespace
