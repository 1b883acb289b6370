#include "platform/ui/resource_module.hpp"

#include "platform/ui/wide_text.hpp"

#include <mutex>

namespace platform::ui {

namespace {
std::mutex g_module_mutex;
std::shared_ptr<ResourceModule> g_module;
}  // namespace

core::Result<std::shared_ptr<ResourceModule>> ResourceModule::load(const std::string& path) {
    auto pack = loadResourcePackFile(path);
    if (!pack) return pack.error();
    return std::make_shared<ResourceModule>(std::move(*pack));
}

std::shared_ptr<ResourceModule> ResourceModule::current() {
    std::lock_guard lock(g_module_mutex);
    return g_module;
}

void ResourceModule::setCurrent(std::shared_ptr<ResourceModule> module) {
    std::lock_guard lock(g_module_mutex);
    g_module = std::move(module);
}

std::optional<std::wstring> ResourceModule::loadString(std::uint32_t id) const {
    auto it = pack_.strings.find(id);
    if (it == pack_.strings.end()) return std::nullopt;
    return widen(it->second);
}

DialogTemplate toDialogTemplate(const DialogResource& d) {
    DialogTemplate t;
    t.title = widen(d.caption);
    t.style = d.style;
    t.ex_style = d.ex_style;
    t.x = d.x;
    t.y = d.y;
    t.cx = d.cx;
    t.cy = d.cy;
    t.font_face = widen(d.font_face);
    t.point_size = d.point_size;
    for (const auto& c : d.controls) {
        DialogItemTemplate item;
        // A 16-bit control id; IDC_STATIC (-1) becomes 0xFFFF as Windows stores it.
        item.id = static_cast<int>(c.id & 0xFFFF);
        item.class_name = widen(c.class_name);
        item.text = widen(c.text);
        item.x = c.x;
        item.y = c.y;
        item.cx = c.cx;
        item.cy = c.cy;
        item.style = c.style;
        item.ex_style = c.ex_style;
        item.picture_id = c.picture_id.value_or(0);
        t.items.push_back(std::move(item));
    }
    return t;
}

std::optional<DialogTemplate> ResourceModule::dialogTemplate(std::uint32_t id) const {
    auto it = pack_.dialogs.find(id);
    if (it == pack_.dialogs.end()) return std::nullopt;
    return toDialogTemplate(it->second);
}

const MenuResource* ResourceModule::menu(std::uint32_t id) const {
    auto it = pack_.menus.find(id);
    return it == pack_.menus.end() ? nullptr : &it->second;
}

const PictureResource* ResourceModule::icon(std::uint32_t id) const {
    auto it = pack_.icons.find(id);
    return it == pack_.icons.end() ? nullptr : &it->second;
}

const PictureResource* ResourceModule::bitmap(std::uint32_t id) const {
    auto it = pack_.bitmaps.find(id);
    return it == pack_.bitmaps.end() ? nullptr : &it->second;
}

}  // namespace platform::ui
