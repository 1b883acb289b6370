#include "platform/ui/region.hpp"

#include <gtest/gtest.h>

namespace {

using platform::ui::createRoundRectRgn;
using platform::ui::Rect;

bool covers(const std::vector<Rect>& region, int x, int y) {
    for (const auto& r : region)
        if (r.contains({x, y})) return true;
    return false;
}

TEST(CreateRoundRectRgn, CutsTheCornersAndKeepsTheRest) {
    const auto region = createRoundRectRgn(0, 0, 100, 60, 20, 20);
    ASSERT_FALSE(region.empty());
    struct Case {
        int x;
        int y;
        bool inside;
    };
    const Case cases[] = {{0, 0, false},  {99, 0, false}, {0, 59, false}, {99, 59, false}, {50, 0, true},  {0, 30, true},
                          {99, 30, true}, {50, 59, true}, {10, 10, true}, {2, 2, false},   {97, 57, false}, {50, 60, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(covers(region, c.x, c.y), c.inside);
    }
    for (std::size_t i = 1; i < region.size(); ++i) EXPECT_EQ(region[i].top, region[i - 1].bottom) << "rows follow each other";
}

TEST(CreateRoundRectRgn, DegenerateShapes) {
    EXPECT_TRUE(createRoundRectRgn(10, 10, 10, 20, 4, 4).empty());
    EXPECT_EQ(createRoundRectRgn(0, 0, 30, 20, 0, 0), (std::vector<Rect>{{0, 0, 30, 20}}));
    // Corners larger than the rectangle are cut down to it: an ellipse, still no wider than it.
    for (const auto& r : createRoundRectRgn(0, 0, 30, 20, 100, 100)) {
        EXPECT_GE(r.left, 0);
        EXPECT_LE(r.right, 30);
    }
}

}  // namespace
