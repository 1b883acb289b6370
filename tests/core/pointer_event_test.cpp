#include "core/pointer_event.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using core::PointerEvent;
using Record = std::array<std::uint8_t, core::kPointerEventSize>;

TEST(PointerEvent, WritesAndReadsEachFieldAtItsPlace) {
    // Written by hand from the record's layout: bytes 0-3 and 8-11 reserved, 4-5 buttons and
    // wheel flags, 6-7 the wheel delta, 12-15 x, 16-19 y, 20-23 a move with a button held.
    struct Case {
        const char* name;
        PointerEvent event;
        Record bytes;
    };
    const Case cases[] = {
        {"drag to the far corner",
         {core::kPointerLeft | core::kPointerX2, 0, 0x7FFF, 0x7FFF, true},
         {0, 0, 0, 0, 0x11, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0xFF, 0x7F, 0, 0, 1, 0, 0, 0}},
        {"wheel down",
         {core::kPointerVerticalWheel, -120, 0x1234, 0x0056, false},
         {0, 0, 0, 0, 0x00, 0x04, 0x88, 0xFF, 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0x56, 0, 0, 0, 0, 0, 0, 0}},
        {"horizontal wheel right with the middle button",
         {core::kPointerHorizontalWheel | core::kPointerMiddle, 120, 1, 2, false},
         {0, 0, 0, 0, 0x04, 0x08, 0x78, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record written;
        written.fill(0xEE);  // reserved bytes must come out zero
        core::writePointerEvent(c.event, written);
        EXPECT_EQ(written, c.bytes);
        EXPECT_EQ(core::readPointerEvent(c.bytes), c.event);
    }
}

}  // namespace
