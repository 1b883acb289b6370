#include "universe/transport/network/network_records.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Http;

core::Bytes fromHex(std::string_view hex) {
    core::Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Written by hand from the field table: adapter id 0x0047000003000000 (Wi-Fi, index 3), local
// 192.168.1.5 and fe80::1, peer 192.168.1.9 and fe80::2, port 20119 (0x4E97), changes 0x05,
// options 0x10, tail de ad be ef.
constexpr std::string_view kRecordHex =
    "0000000300004700 c0a80105 fe800000000000000000000000000001 c0a80109 fe800000000000000000000000000002"
    " 974e 05 10 deadbeef";

NetworkAddressRecord sampleRecord() {
    NetworkAddressRecord record;
    record.adapterId = 0x0047'0000'0300'0000;
    record.localIpv4 = {192, 168, 1, 5};
    record.localIpv6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    record.peerIpv4 = {192, 168, 1, 9};
    record.peerIpv6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    record.port = 20119;
    record.changes = kChangedLocalIpv4 | kChangedOwnPort;
    record.options = kOptionPreferIpv4;
    record.tail = {0xde, 0xad, 0xbe, 0xef};
    return record;
}

TEST(NetworkRecordsTest, NetworkAddressRecordRoundTrips) {
    const core::Bytes fixture = fromHex(kRecordHex);
    ASSERT_EQ(fixture.size(), NetworkAddressRecord::kSize);
    std::array<std::uint8_t, NetworkAddressRecord::kSize> written{};
    writeNetworkAddressRecord(sampleRecord(), written);
    EXPECT_EQ(core::Bytes(written.begin(), written.end()), fixture);
    const auto read = readNetworkAddressRecord(fixture);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, sampleRecord());
    EXPECT_FALSE(readNetworkAddressRecord(core::ByteView(fixture).first(55)));
}

TEST(NetworkRecordsTest, PeerAddressRecordCarriesTheLocalSide) {
    // The local addresses of the record above, port 20120 (0x4E98), changes 0x05.
    const core::Bytes fixture = fromHex("c0a80105 fe800000000000000000000000000001 984e 05");
    const PeerAddressRecord record = MakePeerAddressRecord(sampleRecord(), 20120);
    std::array<std::uint8_t, PeerAddressRecord::kSize> written{};
    writePeerAddressRecord(record, written);
    EXPECT_EQ(core::Bytes(written.begin(), written.end()), fixture);
    EXPECT_EQ(*readPeerAddressRecord(fixture), record);
    EXPECT_FALSE(readPeerAddressRecord(core::ByteView(fixture).first(22)));
}

}  // namespace
