#pragma once

#include "core/bytes.hpp"
#include "platform/ui/drag_drop.hpp"
#include "platform/ui/types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

// The shell's drag-image helper (IDragSourceHelper): it puts a drag's picture on the data object
// under "DragImageBits", where the display that carries the drag (the X host) and any drop target
// read it.
namespace platform::ui {

inline constexpr const wchar_t* kDragImageBitsFormat = L"DragImageBits";
// The registered message with which InitializeFromWindow asks the window for its picture; lParam
// points at the ShDragImage to fill.
inline constexpr const wchar_t* kShellGetDragImageMessage = L"ShellGetDragImage";

// SHDRAGIMAGE, with the bitmap as its pixels: 32-bit BGRA words, bottom-up rows, alpha
// premultiplied.
struct ShDragImage {
    Size size;
    Point offset;  // the cursor's place inside the picture
    ColorRef color_key = 0;
    core::Bytes pixels;
    friend bool operator==(const ShDragImage&, const ShDragImage&) = default;
};

// The "DragImageBits" block: SIZE, POINT, the bitmap's handle value (0 here), the colour key,
// then the pixels.
inline constexpr std::size_t kDragImageBitsSizeOffset = 0;
inline constexpr std::size_t kDragImageBitsPointOffset = 8;
inline constexpr std::size_t kDragImageBitsBitmapOffset = 16;
inline constexpr std::size_t kDragImageBitsKeyOffset = 20;
inline constexpr std::size_t kDragImageBitsHeaderSize = 24;
static_assert(kDragImageBitsKeyOffset + 4 == kDragImageBitsHeaderSize);

core::Bytes writeDragImageBits(const ShDragImage& image);
// A block that another program may have put on the data object: only one whose size is at least
// 1 x 1 and whose length is exactly its header and its pixels is taken.
std::optional<ShDragImage> readDragImageBits(core::ByteView block);

class DragSourceHelper {
public:
    // InitializeFromBitmap: the picture goes on the data object; E_INVALIDARG when its pixels do
    // not fill its size.
    HResult initializeFromBitmap(const ShDragImage& image, DataObject& data);
    // InitializeFromWindow: the window fills the picture when it answers "ShellGetDragImage"
    // (sent at once, on the caller's thread); E_FAIL when it leaves it empty. `point` is the
    // cursor's place inside the picture.
    HResult initializeFromWindow(Hwnd window, Point point, DataObject& data);
};

}  // namespace platform::ui
