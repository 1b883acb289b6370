#include "platform/ui/controls/image_list.hpp"

#include <map>
#include <mutex>

namespace platform::ui {

namespace {

std::mutex g_lists_mutex;
std::map<HImageList, ImageListData> g_lists;
HImageList g_next_list = 0x1000;
std::optional<DragImageState> g_drag;

}  // namespace

HImageList imageListCreate(int cx, int cy) {
    if (cx <= 0 || cy <= 0) return 0;
    std::lock_guard lock(g_lists_mutex);
    const HImageList handle = g_next_list++;
    g_lists[handle] = ImageListData{cx, cy, {}};
    return handle;
}

bool imageListDestroy(HImageList list) {
    std::lock_guard lock(g_lists_mutex);
    if (g_drag && g_drag->list == list) g_drag.reset();
    return g_lists.erase(list) > 0;
}

int imageListAdd(HImageList list, Image image) {
    std::lock_guard lock(g_lists_mutex);
    auto it = g_lists.find(list);
    if (it == g_lists.end() || image.width != it->second.cx || image.height != it->second.cy ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        return -1;
    }
    it->second.images.push_back(std::move(image));
    return static_cast<int>(it->second.images.size()) - 1;
}

int imageListGetImageCount(HImageList list) {
    std::lock_guard lock(g_lists_mutex);
    auto it = g_lists.find(list);
    return it == g_lists.end() ? 0 : static_cast<int>(it->second.images.size());
}

std::optional<ImageListData> imageListData(HImageList list) {
    std::lock_guard lock(g_lists_mutex);
    auto it = g_lists.find(list);
    if (it == g_lists.end()) return std::nullopt;
    return it->second;
}

bool imageListBeginDrag(HImageList list, int index, int dx, int dy) {
    std::lock_guard lock(g_lists_mutex);
    auto it = g_lists.find(list);
    if (g_drag || it == g_lists.end() || index < 0 || index >= static_cast<int>(it->second.images.size())) return false;
    g_drag = DragImageState{list, index, Point{dx, dy}, Hwnd{}, Point{}, false};
    return true;
}

bool imageListDragEnter(Hwnd lock_window, int x, int y) {
    std::lock_guard lock(g_lists_mutex);
    if (!g_drag) return false;
    g_drag->lock = lock_window;
    g_drag->position = Point{x, y};
    g_drag->shown = true;
    return true;
}

bool imageListDragMove(int x, int y) {
    std::lock_guard lock(g_lists_mutex);
    if (!g_drag) return false;
    g_drag->position = Point{x, y};
    return true;
}

bool imageListDragLeave(Hwnd lock_window) {
    std::lock_guard lock(g_lists_mutex);
    if (!g_drag || g_drag->lock != lock_window) return false;
    g_drag->shown = false;
    return true;
}

void imageListEndDrag() {
    std::lock_guard lock(g_lists_mutex);
    g_drag.reset();
}

std::optional<DragImageState> imageListDragState() {
    std::lock_guard lock(g_lists_mutex);
    return g_drag;
}

}  // namespace platform::ui
