#include "center/core/drag_image_record.hpp"
#include "platform/ui/drag_image_helper.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
// Names of their own: a unity batch puts other tests' helpers beside these.
namespace drag_image_record_tests {

using Velmar::Center::DragImageFromShellBlock;
using Velmar::Center::DragImageRecord;
using Velmar::Center::parseDragImageRecord;
using Velmar::Center::StretchPixels;

// A picture whose every pixel tells where it came from: B = column, G = row, R = 0x5A, A = 0xFF.
core::Bytes numberedPixels(int width, int height) {
    core::Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.insert(out.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x5A, 0xFF});
    return out;
}

// A "DragImageBits" block as the shell lays it out, written by hand (a bitmap handle value that
// means nothing here, then the colour key).
core::Bytes shellBlock(int width, int height, int hot_x, int hot_y, const core::Bytes& pixels) {
    core::Bytes out(24);
    core::storeLe32(out.data() + 0, static_cast<std::uint32_t>(width));
    core::storeLe32(out.data() + 4, static_cast<std::uint32_t>(height));
    core::storeLe32(out.data() + 8, static_cast<std::uint32_t>(hot_x));
    core::storeLe32(out.data() + 12, static_cast<std::uint32_t>(hot_y));
    core::storeLe32(out.data() + 16, 0x00C0FFEE);
    core::storeLe32(out.data() + 20, 0x00FF00FF);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

TEST(DragImageRecordTest, ReadsAndWritesTheFixtureFieldByField) {
    // A 2 x 1 picture with its hot spot at (-1, 1), colour key 0x00FF00FF and kind 3, the bytes
    // written out by hand from the record's layout.
    const core::Bytes fixture = {
        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // SIZE
        0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00,  // POINT
        0xFF, 0x00, 0xFF, 0x00,                          // colour key
        0x03, 0x00, 0x00, 0x00,                          // kind
        0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,  // two pixels
    };
    const DragImageRecord expected{2, 1, -1, 1, 0x00FF00FF, DragImageRecord::kKindOther,
                                   core::Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
    const auto parsed = parseDragImageRecord(fixture);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, expected);
    EXPECT_EQ(serialize(expected), fixture);
}

TEST(DragImageRecordTest, RefusesRecordsWhoseSizeDoesNotMatchTheirPicture) {
    const auto record = [](std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes) {
        core::Bytes out(24 + pixel_bytes);
        core::storeLe32(out.data(), width);
        core::storeLe32(out.data() + 4, height);
        return out;
    };
    const struct {
        std::string name;
        core::Bytes bytes;
    } cases[] = {
        {"shorter than its header", core::Bytes(23)},
        {"header alone", record(0, 0, 0)},
        {"zero width", record(0, 4, 0)},
        {"negative height", record(2, 0xFFFFFFFF, 8)},
        {"one pixel short", record(2, 2, 12)},
        {"one byte over", record(1, 1, 5)},
        // 0x40000001 x 4 pixels: 4 x that wraps to 16 bytes in 32-bit arithmetic.
        {"size that wraps in 32 bits", record(0x40000001, 4, 16)},
        {"huge sides", record(0x7FFFFFFF, 0x7FFFFFFF, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseDragImageRecord(c.bytes));
        // The shell block is judged by the same rule.
        EXPECT_FALSE(DragImageFromShellBlock(c.bytes, 96));
    }
}

TEST(DragImageRecordTest, ShellBlocksBecomeRecordsAtNinetySixDpi) {
    const struct {
        std::string name;
        int width, height, hot_x, hot_y;
        unsigned dpi;
        int record_width, record_height, record_hot_x, record_hot_y;
        std::uint32_t kind;
    } cases[] = {
        {"standard picture at 144 DPI scaled down", 144, 144, 72, 30, 144, 96, 96, 48, 20, DragImageRecord::kKindStandard},
        {"other picture at 96 DPI unscaled", 200, 100, 10, 5, 96, 200, 100, 10, 5, DragImageRecord::kKindOther},
        {"standard picture at 96 DPI", 96, 96, 0, 0, 96, 96, 96, 0, 0, DragImageRecord::kKindStandard},
        {"other picture at 120 DPI scaled down", 200, 100, 100, 50, 120, 160, 80, 80, 40, DragImageRecord::kKindOther},
        {"low DPI copies the picture", 72, 72, 1, 1, 72, 72, 72, 1, 1, DragImageRecord::kKindStandard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = DragImageFromShellBlock(
            shellBlock(c.width, c.height, c.hot_x, c.hot_y, numberedPixels(c.width, c.height)), c.dpi);
        ASSERT_TRUE(record) << record.error().message();
        EXPECT_EQ(record->width, c.record_width);
        EXPECT_EQ(record->height, c.record_height);
        EXPECT_EQ(record->hot_spot_x, c.record_hot_x);
        EXPECT_EQ(record->hot_spot_y, c.record_hot_y);
        EXPECT_EQ(record->kind, c.kind);
        // The colour key is the block's bytes 20-23, not the handle value before it.
        EXPECT_EQ(record->color_key, 0x00FF00FFu);
        EXPECT_EQ(record->pixels.size(), static_cast<std::size_t>(c.record_width * c.record_height * 4));
        // The record goes out as bytes a peer reads back the same.
        const auto bytes = serialize(*record);
        EXPECT_EQ(bytes.size(), 24 + record->pixels.size());
        EXPECT_EQ(parseDragImageRecord(bytes).value(), *record);
    }
}

TEST(DragImageRecordTest, UnscaledBlockKeepsItsPixelsAndComesBackAsTheSameBlock) {
    const auto pixels = numberedPixels(3, 2);
    const auto block = shellBlock(3, 2, 1, 1, pixels);
    const auto record = DragImageFromShellBlock(block, 96);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pixels, pixels);
    auto expected = block;
    core::storeLe32(expected.data() + 16, 0);  // the handle value does not travel
    const platform::ui::ShDragImage image{{record->width, record->height}, {record->hot_spot_x, record->hot_spot_y}, record->color_key,
                                          record->pixels};
    EXPECT_EQ(platform::ui::writeDragImageBits(image), expected);
}

TEST(DragImageRecordTest, PictureThatScalesToNothingGivesNoRecord) {
    EXPECT_FALSE(DragImageFromShellBlock(shellBlock(1, 1, 0, 0, numberedPixels(1, 1)), 300));
}

TEST(DragImageRecordTest, StretchKeepsTheNearestPixelWithoutBlending) {
    // Down by a third: the centres of the target pixels fall on source columns and rows 0, 2, 3.
    const auto down = StretchPixels(numberedPixels(4, 4), 4, 4, 3, 3);
    ASSERT_EQ(down.size(), 3u * 3u * 4u);
    const std::vector<int> kept = {0, 2, 3};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const auto* p = down.data() + (y * 3 + x) * 4;
            EXPECT_EQ(p[0], kept[x]);
            EXPECT_EQ(p[1], kept[y]);
            EXPECT_EQ(p[2], 0x5A);
            EXPECT_EQ(p[3], 0xFF);
        }
    }
    // Up by two: every source pixel becomes a 2 x 2 block of itself.
    const auto up = StretchPixels(numberedPixels(2, 1), 2, 1, 4, 2);
    const core::Bytes expected = {0, 0, 0x5A, 0xFF, 0, 0, 0x5A, 0xFF, 1, 0, 0x5A, 0xFF, 1, 0, 0x5A, 0xFF,
                                  0, 0, 0x5A, 0xFF, 0, 0, 0x5A, 0xFF, 1, 0, 0x5A, 0xFF, 1, 0, 0x5A, 0xFF};
    EXPECT_EQ(up, expected);
}

}  // namespace drag_image_record_tests
}  // namespace
