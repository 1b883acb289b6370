#include "core/pipe_frame.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PipeFrame, EncodesHeaderAndPayload) {
    const core::Bytes payload{0xAA, 0xBB};
    EXPECT_EQ(core::encodePipeFrame(core::kPipeMagicToCenter, 25, 3, payload),
              (core::Bytes{0xEE, 0xCC, 25, 3, 0x02, 0x00, 0x00, 0xAA, 0xBB}));
    core::Bytes big(0x012345, 0);
    const auto frame = core::encodePipeFrame(core::kPipeMagicToEngine, 149, 1, big);
    EXPECT_EQ(core::Bytes(frame.begin(), frame.begin() + 7), (core::Bytes{0xEF, 0xCC, 149, 1, 0x45, 0x23, 0x01}));
}

TEST(ServiceStatusBlock, RoundTripsAndCutsNamesToTheirField) {
    core::ServiceStatusBlock block;
    block.mode = 1;
    block.radio = {1, 2, 3, 4, 5, 6};
    block.html_event_name = "8074b4fe-0475-453f-a04e-537696c3fb6f";
    block.rich_text_event_name = std::string(50, 'x');
    const auto bytes = core::serialize(block);
    // mode, reserved, radio, then the names NUL-padded in 40-byte fields
    EXPECT_EQ(core::Bytes(bytes.begin(), bytes.begin() + 9), (core::Bytes{1, 0, 1, 2, 3, 4, 5, 6, '8'}));
    EXPECT_EQ(bytes[8 + 36], 0);
    EXPECT_EQ(bytes[48 + 38], 'x');
    EXPECT_EQ(bytes[48 + 39], 0);  // always terminated
    auto parsed = core::parseServiceStatusBlock(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->html_event_name, block.html_event_name);
    EXPECT_EQ(parsed->rich_text_event_name, std::string(39, 'x'));
    EXPECT_FALSE(core::parseServiceStatusBlock(core::ByteView(bytes).first(87)));
}

}  // namespace
