#include "core/peer_host_name.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PeerHostName, ShowsTheAddressMostSignificantByteFirstThenTheIndex) {
    struct Case {
        std::uint8_t index;
        const char* name;
    };
    // The address bytes in storage order (least significant first) are 11 22 33 44 55 66.
    const core::RadioAddress address{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const Case cases[] = {
        {0, "velmar66554433221100"},
        {core::kServerHostIndex, "velmar6655443322110a"},
        {0xFF, "velmar665544332211ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::FormatPeerHostName(address, c.index), c.name);
    }
}

}  // namespace
