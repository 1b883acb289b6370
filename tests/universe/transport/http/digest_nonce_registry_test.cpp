#include "universe/transport/http/digest_nonce_registry.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using Velmar::Http::DigestNonceRegistry;
using namespace std::chrono_literals;

class DigestNonceRegistryTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{};
    DigestNonceRegistry registry{300s, [this] { return now; }};
};

TEST_F(DigestNonceRegistryTest, NonceLivesFromItsIssueOrLastRefresh) {
    const auto first = registry.issue();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    now += 200s;
    const auto second = registry.issue();
    registry.refresh(*second);
    now += 100s;  // 300 s after the first's issue
    EXPECT_FALSE(registry.isKnown(*first));
    EXPECT_TRUE(registry.isKnown(*second));
    registry.refresh(*second);
    now += 299s;
    EXPECT_TRUE(registry.isKnown(*second));
    now += 1s;
    EXPECT_FALSE(registry.isKnown(*second));
    registry.refresh(*second);  // an expired nonce cannot be brought back
    EXPECT_FALSE(registry.isKnown(*second));
}

TEST_F(DigestNonceRegistryTest, ForeignAndClearedNoncesAreUnknown) {
    const auto nonce = registry.issue();
    EXPECT_FALSE(registry.isKnown("00000000-0000-4000-8000-000000000000"));
    registry.clear();
    EXPECT_FALSE(registry.isKnown(*nonce));
}

TEST_F(DigestNonceRegistryTest, NoncesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(*registry.issue());
    EXPECT_EQ(seen.size(), 100u);
}

TEST(DigestNonceRegistryRandomTest, NoNonceWithoutRandomness) {
    DigestNonceRegistry registry(300s, {}, [](std::span<std::uint8_t>) -> core::Result<void> {
        return core::makeError(std::errc::io_error, "getrandom");
    });
    EXPECT_FALSE(registry.issue());
}

}  // namespace
