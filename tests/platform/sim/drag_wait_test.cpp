#include "platform/sim/drag_wait.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using platform::sim::dragWaitFrom;
using std::chrono::milliseconds;

TEST(DragWaitTest, OnlyAWholePositiveNumberOfMillisecondsSetsTheWait) {
    const struct {
        const char* text;
        std::optional<milliseconds> wait;
    } cases[] = {
        {"60000", milliseconds(60000)},
        {"1", milliseconds(1)},
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"500ms", std::nullopt},
        {" 500", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dragWaitFrom(c.text), c.wait) << (c.text ? c.text : "(unset)");
}

}  // namespace
