#include "center/receiver/advertisement.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::Receiver::makeAdvertisement;

constexpr platform::MacAddress kMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr char kPairingId[] = "8a2c7d9e-6b1f-4c3a-9e5d-2f8b7a6c1d0e";

std::array<std::uint8_t, 32> countingKey() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 0xA0);
    return key;
}

TEST(AdvertisementTest, InstanceNamesAreTheMacAndComputerNameCutToOneDnsLabel) {
    // 40 two-byte characters: a cut at 63 bytes alone would split the 32nd.
    std::string accented;
    for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";
    const struct {
        std::string computer;
        std::string raop;
        std::string airplay;
    } cases[] = {
        {"DESK", "001A2B3C4D5E@DESK", "DESK"},
        {std::string(70, 'w'), "001A2B3C4D5E@" + std::string(50, 'w'), std::string(63, 'w')},
        // After the 13 bytes of MAC and "@" 25 whole characters fit; alone, 31.
        {accented, "001A2B3C4D5E@" + accented.substr(0, 50), accented.substr(0, 62)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.computer);
        const auto advertisement = makeAdvertisement(kMac, c.computer, countingKey(), kPairingId);
        EXPECT_EQ(advertisement.raop_name, c.raop);
        EXPECT_EQ(advertisement.airplay_name, c.airplay);
    }
}

TEST(AdvertisementTest, BothRecordsCarryTheInstallationKeyAndTheAirplayOneTheMacAndPairingId) {
    const auto advertisement = makeAdvertisement(kMac, "DESK", countingKey(), kPairingId);
    const std::string key_text = "a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a41484f565d646b7279";
    ASSERT_FALSE(advertisement.raop_txt.empty());
    EXPECT_EQ(advertisement.raop_txt.back().key, "pk");
    EXPECT_EQ(advertisement.raop_txt.back().value, key_text);
    const std::vector<Velmar::Http::Receiver::TxtEntry> airplay = {
        {"deviceid", "00:1A:2B:3C:4D:5E"}, {"features", "0x5A7FFFE6"}, {"flags", "0x4"},
        {"model", "AppleTV2,1"},           {"pk", key_text},           {"pi", kPairingId},
        {"srcvers", "220.68"},             {"vv", "2"},
    };
    EXPECT_EQ(advertisement.airplay_txt, airplay);
}

}  // namespace
