#include "platform/ui/controls/bitmap.hpp"

#include "platform/ui/resource_module.hpp"

#include <map>
#include <mutex>

namespace platform::ui {

namespace {
std::mutex g_mutex;
std::map<HBitmap, core::Bytes> g_bitmaps;
HBitmap g_next = 0x3000;
}  // namespace

HBitmap createBitmapFromPng(core::Bytes png) {
    if (png.empty()) return 0;
    std::lock_guard lock(g_mutex);
    const HBitmap handle = g_next++;
    g_bitmaps[handle] = std::move(png);
    return handle;
}

HBitmap loadBitmap(std::uint32_t id) {
    const auto module = ResourceModule::current();
    return module ? loadBitmap(*module, id) : 0;
}

HBitmap loadBitmap(const ResourceModule& module, std::uint32_t id) {
    const PictureResource* picture = module.bitmap(id);
    return picture ? createBitmapFromPng(picture->png) : 0;
}

bool deleteBitmap(HBitmap bitmap) {
    std::lock_guard lock(g_mutex);
    return g_bitmaps.erase(bitmap) > 0;
}

bool isBitmap(HBitmap bitmap) {
    std::lock_guard lock(g_mutex);
    return g_bitmaps.count(bitmap) > 0;
}

std::optional<core::Bytes> bitmapPng(HBitmap bitmap) {
    std::lock_guard lock(g_mutex);
    auto it = g_bitmaps.find(bitmap);
    if (it == g_bitmaps.end()) return std::nullopt;
    return it->second;
}

}  // namespace platform::ui
