#include "platform/ui/host/cairo_pictures.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

namespace platform::ui::host {
namespace {

TEST(CairoPictures, StraightRgbaUndoesThePremultiplication) {
    // Premultiplied ARGB words and the straight RGBA bytes they stand for.
    const struct {
        const char* name;
        std::uint32_t argb;
        std::vector<std::uint8_t> rgba;
    } cases[] = {
        {"opaque", 0xFF336699, {0x33, 0x66, 0x99, 0xFF}},
        {"half covered", 0x80400020, {0x80, 0x00, 0x40, 0x80}},
        {"clear", 0x00000000, {0, 0, 0, 0}},
        {"damaged: colour above its alpha", 0x10FF0000, {0xFF, 0x00, 0x00, 0x10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(straightRgba(Image{1, 1, {c.argb}}), c.rgba);
    }
}

TEST(CairoPictures, PicturesShortOfTheirPixelsAreNeverReadPastTheirEnd) {
    const Image short_image{4, 4, std::vector<std::uint32_t>(3, 0xFFFFFFFF)};
    EXPECT_TRUE(straightRgba(short_image).empty());
    cairo_surface_t* surface = surfaceOf(short_image);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 4);
    EXPECT_EQ(cairo_image_surface_get_data(surface)[0], 0);  // left blank
    cairo_surface_destroy(surface);

    const Snapshot picture{2, 1, {0x123456, 0xABCDEF}};
    surface = surfaceOf(picture);
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    EXPECT_EQ(row[0] & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(row[1] & 0xFFFFFF, 0xABCDEFu);
    cairo_surface_destroy(surface);
}

// The host paints a window's picture through such a surface at every draw: it must show the
// picture's own pixels (no stale copy) and never read past a picture short of its pixels.
TEST(CairoPictures, ASurfaceOverASnapshotShowsItsOwnPixels) {
    Snapshot picture{2, 2, {0x123456, 0xABCDEF, 0x000001, 0xFFFFFF}};
    cairo_surface_t* surface = surfaceOver(picture);
    ASSERT_EQ(cairo_image_surface_get_width(surface), 2);
    ASSERT_EQ(cairo_image_surface_get_height(surface), 2);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto pixel = [&](int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
    };
    EXPECT_EQ(pixel(1, 0), 0xABCDEFu);
    EXPECT_EQ(pixel(0, 1), 0x000001u);
    picture.pixels[3] = 0x654321;
    EXPECT_EQ(pixel(1, 1), 0x654321u) << "the picture's memory, not a copy";
    cairo_surface_destroy(surface);

    const Snapshot short_picture{4, 4, std::vector<std::uint32_t>(3, 0xFFFFFF)};
    surface = surfaceOver(short_picture);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 4);
    EXPECT_EQ(cairo_image_surface_get_data(surface)[0], 0);  // left blank
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace platform::ui::host
