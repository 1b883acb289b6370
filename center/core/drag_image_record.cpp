#include "center/core/drag_image_record.hpp"

#include "center/core/core_engine.hpp"
#include "platform/ui/drag_image_helper.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace Velmar::Center {
namespace {

constexpr unsigned kRecordDpi = 96;

// Pixel bytes of a picture of that size, or nothing when a side is below 1.
std::optional<std::uint64_t> pixelBytes(std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1) return std::nullopt;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * DragImageRecord::kBytesPerPixel;
}

core::Error badImage(const char* what) {
    return core::makeError(std::errc::invalid_argument, what);
}

}  // namespace

std::uint32_t DragImageKind(std::int32_t width, std::int32_t height, unsigned dpi) {
    const auto inch = static_cast<std::int64_t>(dpi);
    return width == inch && height == inch ? DragImageRecord::kKindStandard : DragImageRecord::kKindOther;
}

core::Result<DragImageRecord> parseDragImageRecord(core::ByteView b) {
    using R = DragImageRecord;
    if (b.size() < R::kHeaderSize) return core::shortInputError("drag image record");
    R record;
    record.width = static_cast<std::int32_t>(core::loadLe32(b.data() + R::kSizeOffset));
    record.height = static_cast<std::int32_t>(core::loadLe32(b.data() + R::kSizeOffset + 4));
    const auto pixels = pixelBytes(record.width, record.height);
    if (!pixels || b.size() - R::kHeaderSize != *pixels) return badImage("drag image record");
    record.hot_spot_x = static_cast<std::int32_t>(core::loadLe32(b.data() + R::kHotSpotOffset));
    record.hot_spot_y = static_cast<std::int32_t>(core::loadLe32(b.data() + R::kHotSpotOffset + 4));
    record.color_key = core::loadLe32(b.data() + R::kColorKeyOffset);
    record.kind = core::loadLe32(b.data() + R::kKindOffset);
    record.pixels.assign(b.begin() + R::kHeaderSize, b.end());
    return record;
}

core::Bytes serialize(const DragImageRecord& record) {
    using R = DragImageRecord;
    core::Bytes out(R::kHeaderSize + record.pixels.size());
    core::storeLe32(out.data() + R::kSizeOffset, static_cast<std::uint32_t>(record.width));
    core::storeLe32(out.data() + R::kSizeOffset + 4, static_cast<std::uint32_t>(record.height));
    core::storeLe32(out.data() + R::kHotSpotOffset, static_cast<std::uint32_t>(record.hot_spot_x));
    core::storeLe32(out.data() + R::kHotSpotOffset + 4, static_cast<std::uint32_t>(record.hot_spot_y));
    core::storeLe32(out.data() + R::kColorKeyOffset, record.color_key);
    core::storeLe32(out.data() + R::kKindOffset, record.kind);
    std::copy(record.pixels.begin(), record.pixels.end(), out.begin() + R::kHeaderSize);
    return out;
}

core::Result<DragImageRecord> DragImageFromShellBlock(core::ByteView b, unsigned dpi) {
    // The block is read, and checked, where the window layer's drag-image helper reads it.
    auto image = platform::ui::readDragImageBits(b);
    if (!image) return badImage("drag image block");
    DragImageRecord record;
    record.width = image->size.cx;
    record.height = image->size.cy;
    record.hot_spot_x = image->offset.x;
    record.hot_spot_y = image->offset.y;
    record.color_key = image->color_key;
    record.pixels = std::move(image->pixels);
    record.kind = DragImageKind(record.width, record.height, dpi);
    if (dpi <= kRecordDpi) return record;
    const int scaled_width = MulDiv(record.width, kRecordDpi, static_cast<int>(dpi));
    const int scaled_height = MulDiv(record.height, kRecordDpi, static_cast<int>(dpi));
    if (scaled_width < 1 || scaled_height < 1) return badImage("drag image scaled to nothing");
    record.pixels = StretchPixels(record.pixels, record.width, record.height, scaled_width, scaled_height);
    record.width = scaled_width;
    record.height = scaled_height;
    record.hot_spot_x = MulDiv(record.hot_spot_x, kRecordDpi, static_cast<int>(dpi));
    record.hot_spot_y = MulDiv(record.hot_spot_y, kRecordDpi, static_cast<int>(dpi));
    return record;
}

core::Bytes StretchPixels(core::ByteView pixels, std::int32_t width, std::int32_t height, std::int32_t new_width,
                          std::int32_t new_height) {
    constexpr auto kPixel = DragImageRecord::kBytesPerPixel;
    // The source pixel under the centre of each target pixel: a symmetric choice, so the picture
    // neither drifts towards one corner nor depends on the rows' order.
    const auto source_index = [](std::int64_t target, std::int64_t source_size, std::int64_t target_size) {
        return std::min(source_size - 1, (2 * target + 1) * source_size / (2 * target_size));
    };
    core::Bytes out(static_cast<std::size_t>(new_width) * static_cast<std::size_t>(new_height) * kPixel);
    for (std::int64_t y = 0; y < new_height; ++y) {
        const auto source_row = source_index(y, height, new_height);
        for (std::int64_t x = 0; x < new_width; ++x) {
            const auto source_column = source_index(x, width, new_width);
            const auto from = static_cast<std::size_t>((source_row * width + source_column) * kPixel);
            const auto to = static_cast<std::size_t>((y * new_width + x) * kPixel);
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(from), kPixel,
                        out.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return out;
}

}  // namespace Velmar::Center
