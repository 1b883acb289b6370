#pragma once

#include "platform/ui/types.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::ui {

// An image: premultiplied ARGB, 32 bits a pixel, row after row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Image lists as Windows keeps them: a handle, an image size and the images in order. The drag
// image state (one drag at a time per process) follows ImageList_BeginDrag and its companions.
using HImageList = std::uintptr_t;

struct ImageListData {
    int cx = 0;
    int cy = 0;
    std::vector<Image> images;
};

HImageList imageListCreate(int cx, int cy);
bool imageListDestroy(HImageList list);
// Adds an image (scaled to nothing: it must have the list's size) and answers its index, or -1.
int imageListAdd(HImageList list, Image image);
int imageListGetImageCount(HImageList list);
std::optional<ImageListData> imageListData(HImageList list);

struct DragImageState {
    HImageList list = 0;
    int index = 0;
    Point hotspot;        // in the image
    Hwnd lock;            // the window the image moves over (0: the screen)
    Point position;       // of the cursor, in the lock window's coordinates
    bool shown = false;
};
bool imageListBeginDrag(HImageList list, int index, int dx_hotspot, int dy_hotspot);
bool imageListDragEnter(Hwnd lock, int x, int y);
bool imageListDragMove(int x, int y);
bool imageListDragLeave(Hwnd lock);
void imageListEndDrag();
std::optional<DragImageState> imageListDragState();

}  // namespace platform::ui
