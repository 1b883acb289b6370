#include "core/hid_profile_config_block.hpp"
#include "core/hid_report_descriptor.hpp"
#include "tests/universe/engine/hid/hid_descriptor_walker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HidReportDescriptor, DeclaresSixInputReportsOfTheLengthsTheEngineWrites) {
    const auto layout = hid_walker::walk(core::HidReportDescriptor);
    ASSERT_EQ(layout.input.size(), 6u);
    for (std::uint8_t id = 1; id <= 6; ++id) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(layout.input.contains(id));
        EXPECT_EQ(2 + layout.input.at(id).bytes(), core::hidInputReportSize(id));
        EXPECT_EQ(layout.input.at(id).bits % 8, 0u) << "reports end on a byte boundary";
    }
    EXPECT_EQ(core::hidInputReportSize(0), 0u);
    EXPECT_EQ(core::hidInputReportSize(7), 0u);
    EXPECT_EQ(core::hidInputReportSize(core::REPORT_ID_RELEASE_BUTTONS), 0u);

    // The keyboard's LED output report: five LEDs and three bits of padding.
    ASSERT_EQ(layout.output.size(), 1u);
    ASSERT_TRUE(layout.output.contains(1));
    EXPECT_EQ(layout.output.at(1).bytes(), 1u);
    EXPECT_TRUE(layout.feature.empty());
    EXPECT_EQ(layout.collections_opened, layout.collections_closed);
    EXPECT_EQ(layout.unmatched_pushes, 1) << "the pen's Push has no Pop";
}

TEST(HidReportDescriptor, FieldsHaveTheRangesTheTranslatorKeepsTo) {
    const auto layout = hid_walker::walk(core::HidReportDescriptor);
    const auto& mouse = layout.input.at(core::kReportMouse);
    // Buttons, padding, X and Y, wheel, pan.
    ASSERT_EQ(mouse.fields.size(), 5u);
    for (std::size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(mouse.fields[i].relative);
        EXPECT_EQ(mouse.fields[i].logical_min, core::kRelativeMin);
        EXPECT_EQ(mouse.fields[i].logical_max, core::kRelativeMax);
    }
    const auto& absolute = layout.input.at(core::kReportAbsolute);
    ASSERT_EQ(absolute.fields.size(), 1u);
    EXPECT_EQ(absolute.fields[0].logical_max, core::kAbsoluteMax);
    const auto& consumer = layout.input.at(core::kReportConsumer);
    EXPECT_EQ(consumer.fields[0].count, static_cast<std::uint32_t>(core::kConsumerUsageCount));
    const auto& pen = layout.input.at(core::kReportPen);
    EXPECT_EQ(pen.fields.back().logical_max, core::kPenPressureMax);
}

TEST(HidReportDescriptor, WalkerRefusesReportsOutsideTheLayout) {
    const auto layout = hid_walker::walk(core::HidReportDescriptor);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> report;
        bool fits;
    };
    const Case cases[] = {
        {"keyboard Left Ctrl + A", {0xA1, 0x01, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0}, true},
        {"keyboard one byte short", {0xA1, 0x01, 0x01, 0x00, 0x04, 0, 0, 0, 0}, false},
        {"keyboard reserved byte set", {0xA1, 0x01, 0x00, 0x01, 0x04, 0, 0, 0, 0, 0}, false},
        {"mouse -127", {0xA1, 0x04, 0x00, 0x81, 0x7F, 0x00, 0x00}, true},
        {"mouse -128 is outside the declared range", {0xA1, 0x04, 0x00, 0x80, 0x00, 0x00, 0x00}, false},
        {"absolute 32767", {0xA1, 0x05, 0xFF, 0x7F, 0xFF, 0x7F}, true},
        {"absolute 32768", {0xA1, 0x05, 0x00, 0x80, 0x00, 0x00}, false},
        {"consumer bit 19 is padding", {0xA1, 0x03, 0x00, 0x00, 0x08}, false},
        {"pen pressure 1024", {0xA1, 0x06, 0x11, 0, 0, 0, 0, 0x00, 0x04}, false},
        {"undeclared id 7", {0xA1, 0x07, 0x00}, false},
        {"output header", {0xA2, 0x01, 0x02}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!hid_walker::checkInputReport(layout, c.report).has_value(), c.fits);
    }
}

TEST(HidReportDescriptor, TravelsInsideTheProfileConfigurationBlock) {
    core::HidProfileConfigBlock block;
    block.descriptor = core::HidReportDescriptor;
    const auto bytes = core::serialize(block);
    EXPECT_EQ(core::loadLe32(bytes.data() + core::HidProfileConfigBlock::kDescriptorLengthOffset),
              core::kHidReportDescriptorSize);
    // First and last items as a host sees them: Usage Page Generic Desktop ... End Collection twice.
    EXPECT_EQ(bytes[20], 0x05);
    EXPECT_EQ(bytes[21], 0x01);
    EXPECT_EQ(bytes[20 + 374], 0xC0);
    EXPECT_EQ(bytes[20 + 375], 0xC0);
    EXPECT_EQ(bytes[396], 0x00);
    EXPECT_EQ(core::parseHidProfileConfigBlock(bytes)->descriptor, core::HidReportDescriptor);
}

}  // namespace
