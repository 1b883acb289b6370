#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>

namespace Velmar::Center {

// The picture of a cross-screen file drag as it travels to the peer behind the edge: a 24-byte
// header and width x height 32-bit pixels (bytes B, G, R, A; rows bottom-up, as the shell keeps
// them). A record from a peer is outside input: only parseDragImageRecord makes one from bytes.
struct DragImageRecord {
    static constexpr std::size_t kSizeOffset = 0;      // width, height (i32)
    static constexpr std::size_t kHotSpotOffset = 8;   // the cursor's place inside the picture (i32 x, y)
    static constexpr std::size_t kColorKeyOffset = 16;  // COLORREF
    static constexpr std::size_t kKindOffset = 20;
    static constexpr std::size_t kHeaderSize = 24;
    static_assert(kKindOffset + 4 == kHeaderSize);
    static constexpr std::size_t kBytesPerPixel = 4;

    // The shell's standard picture is one inch square at the DPI it was made at; a peer's drag
    // source treats the two kinds differently when it shows them.
    static constexpr std::uint32_t kKindStandard = 1;
    static constexpr std::uint32_t kKindOther = 3;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t hot_spot_x = 0;
    std::int32_t hot_spot_y = 0;
    std::uint32_t color_key = 0;
    std::uint32_t kind = kKindOther;
    core::Bytes pixels;  // kBytesPerPixel * width * height

    bool operator==(const DragImageRecord&) const = default;
};

// A picture's kind against the DPI it was made at.
std::uint32_t DragImageKind(std::int32_t width, std::int32_t height, unsigned dpi);

// The record in those bytes. Width and height must be at least 1 and the bytes exactly the header
// and width x height pixels; anything else is an error, and the drag goes on without a picture.
core::Result<DragImageRecord> parseDragImageRecord(core::ByteView bytes);
core::Bytes serialize(const DragImageRecord& record);

// The record for a "DragImageBits" block (platform/ui/drag_image_helper.hpp) taken at `dpi` (the drop strip's), scaled down to 96 DPI
// when `dpi` is above it. The block is checked as a record is; a picture that scales to nothing
// is an error too.
core::Result<DragImageRecord> DragImageFromShellBlock(core::ByteView block, unsigned dpi);

// Pixels of 4 bytes stretched to another size by keeping the nearest source pixel of each
// target pixel, never blending: the colours, the colour key and the alpha stay exact, as
// StretchBlt keeps them in COLORONCOLOR mode. Sizes must be at least 1 and `pixels` hold
// width x height pixels.
core::Bytes StretchPixels(core::ByteView pixels, std::int32_t width, std::int32_t height, std::int32_t new_width,
                          std::int32_t new_height);

}  // namespace Velmar::Center
