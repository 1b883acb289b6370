#include "platform/ui/controls/menu.hpp"

#include "platform/ui/frame_wnd.hpp"
#include "platform/ui/wide_text.hpp"

#include <map>
#include <mutex>

namespace platform::ui {

namespace {

struct MenuData {
    bool popup = false;
    std::vector<MenuItemState> items;
};

std::mutex g_mutex;
std::map<HMenu, MenuData> g_menus;
std::map<Hwnd, HMenu> g_bars;
HMenu g_next = 0x2000;
std::deque<UINT> g_choices;
std::vector<TrackedMenu> g_shown;
MenuDisplay* g_display = nullptr;

HMenu create(bool popup) {
    std::lock_guard lock(g_mutex);
    const HMenu handle = g_next++;
    g_menus[handle] = MenuData{popup, {}};
    return handle;
}

void destroyLocked(HMenu menu) {
    auto it = g_menus.find(menu);
    if (it == g_menus.end()) return;
    const auto items = it->second.items;
    g_menus.erase(it);
    for (const auto& item : items) {
        if (item.submenu) destroyLocked(item.submenu);
    }
}

// The item by command (searching submenus) or by position; null when there is none.
MenuItemState* findLocked(HMenu menu, UINT item, UINT flags) {
    auto it = g_menus.find(menu);
    if (it == g_menus.end()) return nullptr;
    auto& items = it->second.items;
    if (flags & MF_BYPOSITION) return item < items.size() ? &items[item] : nullptr;
    for (auto& entry : items) {
        if (!(entry.flags & (MF_POPUP | MF_SEPARATOR)) && entry.id == item) return &entry;
        if (entry.submenu) {
            if (auto* inner = findLocked(entry.submenu, item, flags)) return inner;
        }
    }
    return nullptr;
}

void build(HMenu menu, const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
        if (item.flags & kMenuPopup) {
            const HMenu sub = createPopupMenu();
            build(sub, item.children);
            appendMenu(menu, MF_POPUP | (item.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED)), sub, widen(item.text));
        } else if (item.flags & kMenuSeparator) {
            appendMenu(menu, MF_SEPARATOR, 0, L"");
        } else {
            // An extended menu's radio items keep their bullet.
            appendMenu(menu, item.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MFT_RADIOCHECK), item.id, widen(item.text));
        }
    }
}

}  // namespace

HMenu createMenu() { return create(false); }
HMenu createPopupMenu() { return create(true); }

bool destroyMenu(HMenu menu) {
    std::lock_guard lock(g_mutex);
    if (!g_menus.count(menu)) return false;
    destroyLocked(menu);
    return true;
}

bool appendMenu(HMenu menu, UINT flags, std::uintptr_t id_or_submenu, const std::wstring& text) {
    std::lock_guard lock(g_mutex);
    auto it = g_menus.find(menu);
    if (it == g_menus.end()) return false;
    MenuItemState item{flags, 0, text, 0};
    if (flags & MF_POPUP) {
        if (!g_menus.count(id_or_submenu)) return false;
        item.submenu = id_or_submenu;
    } else if (!(flags & MF_SEPARATOR)) {
        item.id = static_cast<UINT>(id_or_submenu);
    }
    it->second.items.push_back(std::move(item));
    return true;
}

HMenu loadMenu(const MenuResource& resource) {
    const HMenu menu = createMenu();
    build(menu, resource.items);
    return menu;
}

bool setMenuDefaultItem(HMenu menu, UINT item, bool by_position) {
    std::lock_guard lock(g_mutex);
    auto it = g_menus.find(menu);
    if (it == g_menus.end()) return false;
    auto& items = it->second.items;
    MenuItemState* chosen = nullptr;
    if (item != 0xFFFFFFFF) {
        if (by_position) {
            if (item >= items.size()) return false;
            chosen = &items[item];
        } else {
            // Only the menu's own items: a default item belongs to one menu level.
            for (auto& entry : items) {
                if (!(entry.flags & (MF_POPUP | MF_SEPARATOR)) && entry.id == item) chosen = &entry;
            }
            if (!chosen) return false;
        }
    }
    for (auto& entry : items) entry.flags &= ~MFS_DEFAULT;
    if (chosen) chosen->flags |= MFS_DEFAULT;
    return true;
}

int getMenuItemCount(HMenu menu) {
    std::lock_guard lock(g_mutex);
    auto it = g_menus.find(menu);
    return it == g_menus.end() ? -1 : static_cast<int>(it->second.items.size());
}

UINT getMenuItemID(HMenu menu, int position) {
    std::lock_guard lock(g_mutex);
    auto* item = findLocked(menu, static_cast<UINT>(position), MF_BYPOSITION);
    if (!item || item->submenu) return 0xFFFFFFFF;
    return item->id;
}

HMenu getSubMenu(HMenu menu, int position) {
    std::lock_guard lock(g_mutex);
    auto* item = findLocked(menu, static_cast<UINT>(position), MF_BYPOSITION);
    return item ? item->submenu : 0;
}

UINT checkMenuItem(HMenu menu, UINT item, UINT flags) {
    std::lock_guard lock(g_mutex);
    auto* entry = findLocked(menu, item, flags);
    if (!entry) return 0xFFFFFFFF;
    const UINT old = entry->flags & MF_CHECKED;
    entry->flags = (entry->flags & ~(MF_CHECKED | MFT_RADIOCHECK)) | (flags & MF_CHECKED);
    return old;
}

UINT enableMenuItem(HMenu menu, UINT item, UINT flags) {
    std::lock_guard lock(g_mutex);
    auto* entry = findLocked(menu, item, flags);
    if (!entry) return 0xFFFFFFFF;
    const UINT old = entry->flags & (MF_GRAYED | MF_DISABLED);
    entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

bool checkMenuRadioItem(HMenu menu, UINT first, UINT last, UINT check, UINT flags) {
    std::lock_guard lock(g_mutex);
    bool found = false;
    for (UINT i = first; i <= last; ++i) {
        auto* entry = findLocked(menu, i, flags);
        if (!entry) continue;
        found = true;
        entry->flags &= ~(MF_CHECKED | MFT_RADIOCHECK);
        if (i == check) entry->flags |= MF_CHECKED | MFT_RADIOCHECK;
    }
    return found;
}

UINT getMenuState(HMenu menu, UINT item, UINT flags) {
    std::lock_guard lock(g_mutex);
    auto* entry = findLocked(menu, item, flags);
    return entry ? entry->flags : 0xFFFFFFFF;
}

std::optional<std::vector<MenuItemState>> menuItems(HMenu menu) {
    std::lock_guard lock(g_mutex);
    auto it = g_menus.find(menu);
    if (it == g_menus.end()) return std::nullopt;
    return it->second.items;
}

bool setMenu(Hwnd hwnd, HMenu menu) {
    if (!system().isWindow(hwnd)) return false;
    {
        std::lock_guard lock(g_mutex);
        if (menu) g_bars[hwnd] = menu;
        else g_bars.erase(hwnd);
    }
    system().setMenuBarPresent(hwnd, menu != 0);
    return true;
}

HMenu getMenu(Hwnd hwnd) {
    std::lock_guard lock(g_mutex);
    auto it = g_bars.find(hwnd);
    return it == g_bars.end() ? 0 : it->second;
}

void setMenuDisplay(MenuDisplay* display) {
    std::lock_guard lock(g_mutex);
    g_display = display;
}

void MenuChooser::queueChoice(UINT command) {
    std::lock_guard lock(g_mutex);
    g_choices.push_back(command);
}

std::vector<TrackedMenu> MenuChooser::shown() {
    std::lock_guard lock(g_mutex);
    return g_shown;
}

void MenuChooser::clear() {
    std::lock_guard lock(g_mutex);
    g_choices.clear();
    g_shown.clear();
}

LResult trackPopupMenu(HMenu menu, UINT flags, int x, int y, Hwnd owner) {
    auto& ui = system();
    if (!ui.isWindow(owner) || getMenuItemCount(menu) < 0) return 0;
    ui.sendMessage(owner, WM_ENTERMENULOOP, 1, 0);
    ui.sendMessage(owner, WM_INITMENUPOPUP, static_cast<WParam>(menu), 0);
    UINT choice = 0;
    MenuDisplay* display = nullptr;
    {
        std::lock_guard lock(g_mutex);
        g_shown.push_back(TrackedMenu{owner, Point{x, y}, g_menus[menu].items});
        if (!g_choices.empty()) {
            choice = g_choices.front();
            g_choices.pop_front();
        } else {
            display = g_display;
        }
    }
    if (display && display->beginMenu(menu, Point{x, y})) {
        if (!ui.runNestedLoop([&] { return display->menuChoice().has_value(); })) display->cancelMenu();
        choice = display->menuChoice().value_or(0);
    }
    {
        std::lock_guard lock(g_mutex);
        // A greyed or missing item cannot be chosen: the click does nothing and the menu closes.
        const auto* item = choice ? findLocked(menu, choice, MF_BYCOMMAND) : nullptr;
        if (!item || (item->flags & (MF_GRAYED | MF_DISABLED))) choice = 0;
    }
    ui.sendMessage(owner, WM_EXITMENULOOP, 1, 0);
    if (flags & TPM_RETURNCMD) return choice;
    if (choice && !(flags & TPM_NONOTIFY)) ui.postMessage(owner, WM_COMMAND, choice, 0);
    return choice ? 1 : 0;
}

}  // namespace platform::ui

namespace platform::ui {
namespace {

// The update-command-UI state of one menu item.
class MenuCmdUI : public CCmdUI {
public:
    explicit MenuCmdUI(HMenu menu) : menu_(menu) {}
    void Enable(BOOL on) override {
        m_bEnableChanged = true;
        enableMenuItem(menu_, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    }
    void SetCheck(int check) override { setCheck(check != 0, false); }
    void SetRadio(BOOL on) override { setCheck(on != 0, true); }
    void SetText(const std::wstring&) override {}

private:
    void setCheck(bool on, bool radio) {
        // A radio mark is a bullet, a check a tick: the item's type says which the renderer draws.
        if (radio && on) {
            checkMenuRadioItem(menu_, m_nIndex, m_nIndex, m_nIndex, MF_BYPOSITION);
            return;
        }
        checkMenuItem(menu_, m_nIndex, MF_BYPOSITION | (on ? MF_CHECKED : MF_UNCHECKED));
    }
    HMenu menu_;
};

void updateMenu(HMenu menu, CFrameWnd* target) {
    const auto items = menuItems(menu);
    if (!items) return;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (item.flags & MF_SEPARATOR) continue;
        if (item.submenu) {
            updateMenu(item.submenu, target);
            continue;
        }
        MenuCmdUI state(menu);
        state.m_nID = item.id;
        state.m_nIndex = static_cast<UINT>(i);
        state.DoUpdate(target, 1);
    }
}

}  // namespace

void installFrameMenus() {
    FrameMenus calls;
    calls.get = [](Hwnd window) { return getMenu(window); };
    calls.set = [](Hwnd window, std::uintptr_t menu) { return setMenu(window, menu); };
    calls.destroy = [](std::uintptr_t menu) { return destroyMenu(menu); };
    calls.update = [](std::uintptr_t menu, CFrameWnd* target) { updateMenu(menu, target); };
    calls.track = [](std::uintptr_t menu, int x, int y, Hwnd owner) { trackPopupMenu(menu, 0, x, y, owner); };
    setFrameMenus(calls);
}

}  // namespace platform::ui
