#include "universe/engine/peer_tables.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::Ipv4Bytes;
using Velmar::Http::Ipv6Bytes;

Ipv6Bytes v6(std::uint8_t last) {
    Ipv6Bytes address{};
    address[0] = 0xfe;
    address[1] = 0x80;
    address[15] = last;
    return address;
}

TEST(PeerTablesOfPlacedSlots, AdmitsOnlyPlacedSlotsWithKnownAcknowledgedPairs) {
    Velmar::Host::ServerConfig config;
    const Ipv4Bytes local{192, 168, 1, 2};
    auto pair = [&](int slot, Ipv4Bytes peer, std::uint8_t pending = 0) {
        auto& record = config.slot_data[static_cast<std::size_t>(slot)];
        record.local_ipv4 = local;
        record.peer_ipv4 = peer;
        record.local_ipv6 = v6(1);
        record.peer_ipv6 = v6(static_cast<std::uint8_t>(0x10 + slot));
        record.pending = pending;
    };
    pair(0, {192, 168, 1, 10});
    pair(1, {192, 168, 1, 11}, core::PeerAddressBlock::kIpv4Changed);  // IPv4 not echoed yet
    pair(2, {192, 168, 1, 12});                                         // not placed
    pair(3, {0, 0, 0, 0});                                              // no IPv4 peer
    pair(4, {192, 168, 1, 14}, core::PeerAddressBlock::kIpv6Changed);
    config.position_slot = {0, 1, 3, 4};

    const auto tables = Velmar::Kvm::PeerTablesOfPlacedSlots(config);

    ASSERT_EQ(tables.v4.size(), 1u);
    const auto& v4 = tables.v4.at(local);
    ASSERT_EQ(v4.size(), 2u);
    EXPECT_EQ(v4[0].peer, (Ipv4Bytes{192, 168, 1, 10}));
    EXPECT_EQ(v4[0].slot, 0);
    EXPECT_EQ(v4[1].peer, (Ipv4Bytes{192, 168, 1, 14}));
    EXPECT_EQ(v4[1].slot, 4);

    ASSERT_EQ(tables.v6.size(), 1u);
    const auto& six = tables.v6.at(v6(1));
    ASSERT_EQ(six.size(), 3u);
    EXPECT_EQ(six[0].slot, 0);
    EXPECT_EQ(six[1].slot, 1);
    EXPECT_EQ(six[2].slot, 3);
    EXPECT_EQ(six[2].peer, v6(0x13));
}

TEST(PeerTablesOfPlacedSlots, NothingIsAdmittedWithoutPlacesOrAddresses) {
    Velmar::Host::ServerConfig config;
    EXPECT_TRUE(Velmar::Kvm::PeerTablesOfPlacedSlots(config).v4.empty());
    config.position_slot = {5, -1, -1, -1};  // placed, but the slot has no addresses
    const auto tables = Velmar::Kvm::PeerTablesOfPlacedSlots(config);
    EXPECT_TRUE(tables.v4.empty());
    EXPECT_TRUE(tables.v6.empty());
}

}  // namespace
