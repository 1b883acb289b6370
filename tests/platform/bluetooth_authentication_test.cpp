#include "platform/bluetooth_authentication.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

// BLUETOOTH_AUTHENTICATE_RESPONSE as Windows lays it out: the 8-byte address, the 4-byte method,
// the 32-byte union, the negative flag and 3 bytes of padding.
TEST(BluetoothAuthResponse, WritesEachMethodsDataWhereTheStackReadsIt) {
    platform::BluetoothAuthResponse pin;
    pin.address = {0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};
    pin.method = 1;
    const std::array<std::uint8_t, 4> digits{'1', '2', '3', '4'};
    pin.setPin(digits);
    pin.negative = 0;
    platform::BluetoothAuthResponse passkey;
    passkey.method = 5;
    passkey.setNumber(123);
    struct Case {
        const char* name;
        platform::BluetoothAuthResponse response;
        std::array<std::uint8_t, 48> bytes;
    };
    std::array<std::uint8_t, 48> pin_bytes{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1, 0, 0, 1, 0, 0, 0, '1', '2', '3', '4'};
    pin_bytes[28] = 4;
    std::array<std::uint8_t, 48> passkey_bytes{0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 123};
    passkey_bytes[44] = 1;
    const Case cases[] = {{"legacy PIN accepted", pin, pin_bytes}, {"passkey, still negative", passkey, passkey_bytes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 48> written{};
        written.fill(0xEE);
        platform::writeBluetoothAuthResponse(c.response, written);
        EXPECT_EQ(written, c.bytes);
        auto read = platform::readBluetoothAuthResponse(c.bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.response);
    }
}

TEST(BluetoothAuthResponse, APinLongerThanSixteenBytesIsCutAndAShortRecordRefused) {
    platform::BluetoothAuthResponse response;
    const std::array<std::uint8_t, 20> long_pin{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                                'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'};
    response.setPin(long_pin);
    EXPECT_EQ(response.data[16], 16);
    EXPECT_EQ(response.data[15], 'p');
    EXPECT_EQ(response.data[17], 0);
    const std::array<std::uint8_t, 47> short_record{};
    EXPECT_FALSE(platform::readBluetoothAuthResponse(short_record));
}

TEST(BluetoothAuthRequest, RoundTripsAndRefusesALengthThatDisagrees) {
    const platform::BluetoothAuthRequest request{{1, 2, 3, 4, 5, 6}, "Mina's phone", 3, 123456};
    const auto bytes = platform::writeBluetoothAuthRequest(request);
    // 6 address bytes, method 3, number 123456 (0x0001E240), name length 12.
    const core::Bytes header{1, 2, 3, 4, 5, 6, 3, 0, 0, 0, 0x40, 0xE2, 0x01, 0x00, 12, 0};
    EXPECT_EQ(core::Bytes(bytes.begin(), bytes.begin() + 16), header);
    auto read = platform::readBluetoothAuthRequest(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, request);
    for (const std::size_t cut : {std::size_t{0}, std::size_t{15}, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(platform::readBluetoothAuthRequest(core::ByteView(bytes).first(cut)));
    }
    auto longer = bytes;
    longer.push_back('!');
    EXPECT_FALSE(platform::readBluetoothAuthRequest(longer));
}

}  // namespace
