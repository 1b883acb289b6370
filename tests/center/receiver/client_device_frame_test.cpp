#include "center/receiver/client_device_frame.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::Receiver::ClientDeviceFrameHeader;

// Both fields big-endian, as the devices send them.
TEST(ClientDeviceFrameTest, HeaderFieldsAreBigEndian) {
    struct Case {
        const char* hex;
        ClientDeviceFrameHeader header;
        bool codec_configuration;
    };
    for (const Case& c : {
             Case{"0000000000000001 00000000", {1, 0}, false},
             Case{"0102030405060708 0009 27C0", {0x0102030405060708u, 600000}, false},
             Case{"8000000000000000 00000010", {0x8000000000000000u, 16}, true},
             Case{"FFFFFFFFFFFFFFFF FFFFFFFF", {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFu}, true},
         }) {
        SCOPED_TRACE(c.hex);
        const auto bytes = tests::hex(c.hex);
        ASSERT_EQ(bytes.size(), ClientDeviceFrameHeader::kSize);
        const auto read = Velmar::Http::Receiver::readClientDeviceFrameHeader(
            std::span<const std::uint8_t, ClientDeviceFrameHeader::kSize>(bytes.data(), ClientDeviceFrameHeader::kSize));
        EXPECT_EQ(read, c.header);
        EXPECT_EQ(read.codecConfiguration(), c.codec_configuration);
        std::array<std::uint8_t, ClientDeviceFrameHeader::kSize> written{};
        Velmar::Http::Receiver::writeClientDeviceFrameHeader(c.header, written);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin()));
    }
}

TEST(ClientDeviceFrameTest, BuffersGrowByDoublingToHoldTheBody) {
    struct Case {
        std::size_t current;
        std::uint32_t length;
        std::size_t grown;
    };
    for (const Case& c : {Case{0, 1, 65536}, Case{65536, 65536, 65536}, Case{65536, 65537, 131072},
                          Case{65536, 600000, 1048576}, Case{1048576, 100, 1048576}}) {
        SCOPED_TRACE(testing::Message() << c.current << " for " << c.length);
        EXPECT_EQ(Velmar::Http::Receiver::grownFrameBufferSize(c.current, c.length), c.grown);
    }
}

}  // namespace
