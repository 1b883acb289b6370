#include "platform/ui/drag_image_helper.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/window_system.hpp"

namespace platform::ui {

namespace {

// Width x height x 4 without overflow; nullopt for a size that is not at least 1 x 1.
std::optional<std::size_t> pixelBytes(Size size) {
    if (size.cx < 1 || size.cy < 1) return std::nullopt;
    const auto bytes = static_cast<std::uint64_t>(size.cx) * static_cast<std::uint64_t>(size.cy) * 4u;
    if (bytes > core::Bytes().max_size()) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

}  // namespace

core::Bytes writeDragImageBits(const ShDragImage& image) {
    core::Bytes block(kDragImageBitsHeaderSize);
    core::storeLe32(block.data() + kDragImageBitsSizeOffset, static_cast<std::uint32_t>(image.size.cx));
    core::storeLe32(block.data() + kDragImageBitsSizeOffset + 4, static_cast<std::uint32_t>(image.size.cy));
    core::storeLe32(block.data() + kDragImageBitsPointOffset, static_cast<std::uint32_t>(image.offset.x));
    core::storeLe32(block.data() + kDragImageBitsPointOffset + 4, static_cast<std::uint32_t>(image.offset.y));
    core::storeLe32(block.data() + kDragImageBitsKeyOffset, image.color_key);
    block.insert(block.end(), image.pixels.begin(), image.pixels.end());
    return block;
}

std::optional<ShDragImage> readDragImageBits(core::ByteView block) {
    if (block.size() < kDragImageBitsHeaderSize) return std::nullopt;
    ShDragImage image;
    image.size = {static_cast<int>(core::loadLe32(block.data() + kDragImageBitsSizeOffset)),
                  static_cast<int>(core::loadLe32(block.data() + kDragImageBitsSizeOffset + 4))};
    const auto bytes = pixelBytes(image.size);
    if (!bytes || block.size() - kDragImageBitsHeaderSize != *bytes) return std::nullopt;
    image.offset = {static_cast<int>(core::loadLe32(block.data() + kDragImageBitsPointOffset)),
                    static_cast<int>(core::loadLe32(block.data() + kDragImageBitsPointOffset + 4))};
    image.color_key = core::loadLe32(block.data() + kDragImageBitsKeyOffset);
    image.pixels.assign(block.begin() + kDragImageBitsHeaderSize, block.end());
    return image;
}

HResult DragSourceHelper::initializeFromBitmap(const ShDragImage& image, DataObject& data) {
    const auto bytes = pixelBytes(image.size);
    if (!bytes || image.pixels.size() != *bytes) return E_INVALIDARG;
    return data.setData(Clipboard::registerFormat(kDragImageBitsFormat), writeDragImageBits(image));
}

HResult DragSourceHelper::initializeFromWindow(Hwnd window, Point point, DataObject& data) {
    auto& ui = system();
    ShDragImage image;
    ui.sendMessage(window, ui.registerWindowMessage(kShellGetDragImageMessage), 0, reinterpret_cast<LParam>(&image));
    if (image.pixels.empty()) return E_FAIL;
    image.offset = point;
    return initializeFromBitmap(image, data);
}

}  // namespace platform::ui
