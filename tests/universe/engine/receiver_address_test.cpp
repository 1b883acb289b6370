#include "universe/engine/receiver_address.hpp"

#include "platform/sim/fake_net_info.hpp"

#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

namespace {

using platform::IfType;
using Velmar::Kvm::receiverAddressRecord;

constexpr std::uint16_t kReceiverPort = 7236;

platform::NetAdapter adapterOf(IfType type, std::uint32_t index, std::string description,
                               std::vector<const char*> addresses) {
    platform::NetAdapter adapter;
    adapter.luid = platform::makeLuid(type, index);
    adapter.index = index;
    adapter.type = type;
    adapter.description = std::move(description);
    adapter.up = true;
    for (const char* address : addresses) adapter.addresses.push_back(asio::ip::make_address(address));
    return adapter;
}

core::Bytes recordBytes(const core::PeerAddressRecord& record) {
    core::Bytes bytes(core::PeerAddressRecord::kSize);
    core::writePeerAddressRecord(record, std::span<std::uint8_t, core::PeerAddressRecord::kSize>(bytes));
    return bytes;
}

TEST(ReceiverAddressTest, TakesTheFirstAddressesOfTheReceiversAdapter) {
    const auto wifi = adapterOf(IfType::ieee80211, 7, "Wireless LAN",
                                {"2001:db8::7", "fe80::1:2", "192.168.1.20", "fe80::9", "10.0.0.1"});
    const auto cable = adapterOf(IfType::ethernet, 3, "Gigabit Ethernet", {"2001:db8::3"});
    const auto bluetooth = adapterOf(IfType::ethernet, 4, "Bluetooth Device (Personal Area Network)", {"192.168.44.1"});
    const auto tunnel = adapterOf(IfType::tunnel, 5, "Tunnel", {"172.16.0.1"});
    // Records as the device reads them: IPv4, IPv6, port, a zero flags byte.
    const struct {
        const char* name;
        std::vector<platform::NetAdapter> adapters;
        std::uint16_t port;
        std::uint64_t luid;
        const char* expected;
    } cases[] = {
        {"first IPv4 and first link-local IPv6", {cable, wifi}, kReceiverPort, wifi.luid,
         "C0 A8 01 14 FE 80 00 00 00 00 00 00 00 00 00 00 00 01 00 02 44 1C 00"},
        {"an adapter with no IPv4 and no link-local IPv6 gives no port", {cable}, kReceiverPort, cable.luid,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"never a Bluetooth network adapter", {bluetooth}, kReceiverPort, bluetooth.luid,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"only wired and wireless adapters", {tunnel}, kReceiverPort, tunnel.luid,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"another adapter's id", {wifi}, kReceiverPort, cable.luid,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"a stopped receiver", {wifi}, 0, wifi.luid,
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::FakeNetInfo net;
        net.setAdapters(c.adapters);
        EXPECT_EQ(recordBytes(receiverAddressRecord(&net, c.port, c.luid)), tests::hex(c.expected));
    }
}

TEST(ReceiverAddressTest, NoAdapterListGivesAnEmptyRecord) {
    platform::sim::FakeNetInfo net;
    const auto wifi = adapterOf(IfType::ieee80211, 7, "Wireless LAN", {"192.168.1.20"});
    net.setAdapters({wifi});
    net.failListing(true);
    EXPECT_EQ(receiverAddressRecord(&net, kReceiverPort, wifi.luid), core::PeerAddressRecord{});
    EXPECT_EQ(receiverAddressRecord(nullptr, kReceiverPort, wifi.luid), core::PeerAddressRecord{});
}

}  // namespace
