#include "center/core/peer_class.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Center::ClassifyPeer;
using Velmar::Center::DeviceRecord;

// The peer's hardware address as the neighbour table gives it, most significant byte first.
constexpr std::array<std::uint8_t, 6> kMac{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};

// A present slot whose stored address (least significant byte first) equals kMac at the places
// given by `same`, and differs everywhere else.
DeviceRecord device(std::initializer_list<int> same, std::uint8_t type, bool present = true) {
    DeviceRecord record;
    record.present = present;
    for (std::size_t k = 0; k < 6; ++k) record.address[5 - k] = static_cast<std::uint8_t>(kMac[k] ^ 0xFF);
    for (int k : same) record.address[5 - static_cast<std::size_t>(k)] = kMac[static_cast<std::size_t>(k)];
    record.bytes13to17[1] = type;
    return record;
}

TEST(ClassifyPeer, PicksTheClosestPresentSlotWithAtLeastThreeBytes) {
    struct Case {
        const char* name;
        std::array<DeviceRecord, 6> devices;
        std::int32_t slot;  // -1: no match
        std::uint8_t type;
    };
    const Case cases[] = {
        {"the whole address", {{{}, {}, device({0, 1, 2, 3, 4, 5}, 0x43)}}, 2, 0x43},
        {"3 bytes then 4: the 4", {{device({0, 1, 2}, 0x01), device({0, 2, 4, 5}, 0x43)}}, 1, 0x43},
        {"4 bytes then 3: still the 4", {{device({1, 3, 4, 5}, 0x43), device({0, 1, 2}, 0x01)}}, 0, 0x43},
        {"a tie: the lower slot", {{{}, device({0, 1, 5}, 0x01), {}, device({2, 3, 4}, 0x43)}}, 1, 0x01},
        {"places, not a prefix", {{device({3, 4, 5}, 0xC1)}}, 0, 0xC1},
        {"2 bytes: none", {{device({0, 5}, 0x43)}}, -1, 0},
        {"an absent slot never", {{device({0, 1, 2, 3, 4, 5}, 0x43, false), device({0, 1, 2}, 0x01)}}, 1, 0x01},
        {"only an absent slot matches", {{device({0, 1, 2, 3, 4, 5}, 0x43, false)}}, -1, 0},
        {"no slots", {}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto match = ClassifyPeer(c.devices, kMac);
        if (c.slot < 0) {
            EXPECT_FALSE(match.has_value());
            continue;
        }
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->device_slot, c.slot);
        EXPECT_EQ(match->device_type, c.type);
    }
}

}  // namespace
