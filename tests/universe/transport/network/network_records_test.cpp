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

// The local side of a record: 192.168.1.5 and fe80::1, with IPv4 and port changes unechoed.
core::PeerAddressBlock sampleRecord() {
    core::PeerAddressBlock record;
    record.adapter_luid = 0x0047'0000'0300'0000;
    record.local_ipv4 = {192, 168, 1, 5};
    record.local_ipv6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    record.peer_ipv4 = {192, 168, 1, 9};
    record.peer_port = 20119;
    record.pending = core::PeerAddressBlock::kIpv4Changed | core::PeerAddressBlock::kPortChanged;
    return record;
}

TEST(NetworkRecordsTest, PeerAddressRecordCarriesTheLocalSide) {
    // The local addresses of the record above, this side's port 20120 (0x4E98), changes 0x05.
    const core::Bytes fixture = fromHex("c0a80105 fe800000000000000000000000000001 984e 05");
    const PeerAddressRecord record = MakePeerAddressRecord(sampleRecord(), 20120);
    std::array<std::uint8_t, PeerAddressRecord::kSize> written{};
    writePeerAddressRecord(record, written);
    EXPECT_EQ(core::Bytes(written.begin(), written.end()), fixture);
    EXPECT_EQ(*core::readPeerAddressRecord(fixture), record);
    EXPECT_FALSE(core::readPeerAddressRecord(core::ByteView(fixture).first(22)));
}

}  // namespace
