#include "center/receiver/player/pointer_pacer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using core::PointerEvent;
using Velmar::Http::Receiver::PointerPacer;

PointerEvent move(std::int32_t x, std::uint16_t buttons = 0) { return PointerEvent{buttons, 0, x, 0, buttons != 0}; }

// Offers every event while the timer runs, then lets the timer expire until the pacer is idle:
// what leaves, one per expiry.
std::vector<PointerEvent> paced(const std::vector<PointerEvent>& events) {
    PointerPacer pacer;
    std::vector<PointerEvent> sent;
    if (auto first = pacer.offer(move(-1))) sent.push_back(*first);
    for (const auto& event : events) EXPECT_FALSE(pacer.offer(event).has_value());
    while (pacer.armed()) {
        if (auto next = pacer.expired()) sent.push_back(*next);
    }
    sent.erase(sent.begin());  // the event that armed the timer
    return sent;
}

TEST(PointerPacer, ThinsOnlyRunsOfButtonlessEventsWhileTheTimerRuns) {
    const PointerEvent wheel{core::kPointerVerticalWheel, 120, 5, 5, false};
    struct Case {
        const char* name;
        std::vector<PointerEvent> offered;
        std::vector<PointerEvent> sent;
    };
    const Case cases[] = {
        {"five moves: the last", {move(1), move(2), move(3), move(4), move(5)}, {move(5)}},
        {"moves with a button: all, in order",
         {move(1, 1), move(2, 1), move(3, 1)},
         {move(1, 1), move(2, 1), move(3, 1)}},
        {"a release replaces the move before it", {move(1, 1), move(2), move(3)}, {move(1, 1), move(3)}},
        {"a wheel turn is kept", {move(1), wheel, move(2), move(3)}, {move(1), wheel, move(3)}},
        {"a press ends a run", {move(1), move(2), move(3, 1), move(4), move(5)}, {move(2), move(3, 1), move(5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paced(c.offered), c.sent);
    }
}

TEST(PointerPacer, OneEventPerExpiryAndAtOnceWhenIdle) {
    PointerPacer pacer;
    EXPECT_EQ(pacer.offer(move(1, 1)), move(1, 1));
    EXPECT_TRUE(pacer.armed());
    EXPECT_FALSE(pacer.offer(move(2, 1)));
    EXPECT_FALSE(pacer.offer(move(3, 1)));
    EXPECT_EQ(pacer.expired(), move(2, 1));
    EXPECT_TRUE(pacer.armed());
    EXPECT_EQ(pacer.expired(), move(3, 1));
    EXPECT_EQ(pacer.expired(), std::nullopt);
    EXPECT_FALSE(pacer.armed());
    // Idle again: the next event leaves at once.
    EXPECT_EQ(pacer.offer(move(4)), move(4));

    SCOPED_TRACE("playback stop drops what waits");
    EXPECT_FALSE(pacer.offer(move(5, 1)));
    pacer.clear();
    EXPECT_FALSE(pacer.armed());
    EXPECT_EQ(pacer.waiting(), 0u);
    EXPECT_EQ(pacer.offer(move(6)), move(6));
}

}  // namespace
