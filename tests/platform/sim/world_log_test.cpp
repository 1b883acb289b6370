#include "platform/sim/world_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::sim::WorldLog;

TEST(WorldLogTest, AMarkKeepsEarlierLinesOut) {
    auto& log = WorldLog::instance();
    log.note("before");
    const auto mark = log.mark();
    EXPECT_TRUE(log.since(mark).empty());
    log.note("first");
    log.note("second");
    EXPECT_EQ(log.since(mark), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(log.since(log.mark()), std::vector<std::string>{});
}

// A long run drops its oldest lines; a mark among them reads from the oldest line kept.
TEST(WorldLogTest, AMarkOfDroppedLinesReadsFromTheOldestKept) {
    auto& log = WorldLog::instance();
    const auto mark = log.mark();
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i) log.note(std::to_string(i));
    const auto kept = log.since(mark);
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(kept.back(), std::to_string(kLines - 1));
    EXPECT_EQ(kept.front(), std::to_string(kLines - static_cast<int>(kept.size())));
    EXPECT_EQ(log.since(log.mark() - 1), std::vector<std::string>{std::to_string(kLines - 1)});
}

}  // namespace
