#pragma once

#include "platform/ui/resources/resource_pack.hpp"
#include "platform/ui/window_system.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Menus as Windows keeps them: handles, items with flags, check and grey states, submenus; the
// menu bar of a window; popup menus tracked in a menu loop whose choice the host (or a test)
// supplies, with WM_INITMENUPOPUP before the menu shows so the owner can set its states.
namespace platform::ui {

using HMenu = std::uintptr_t;

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MFT_RADIOCHECK = 0x0200;
// The menu's default item, drawn bold (at most one per menu).
inline constexpr UINT MFS_DEFAULT = 0x1000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

struct MenuItemState {
    UINT flags = 0;      // MF_* of the item
    UINT id = 0;         // command id (0 for separators and popups)
    std::wstring text;
    HMenu submenu = 0;
};

HMenu createMenu();
HMenu createPopupMenu();
bool destroyMenu(HMenu menu);  // with its submenus
bool appendMenu(HMenu menu, UINT flags, std::uintptr_t id_or_submenu, const std::wstring& text);
// Builds a menu bar (or, for a popup resource, its popup) from a resource.
HMenu loadMenu(const MenuResource& resource);
int getMenuItemCount(HMenu menu);
UINT getMenuItemID(HMenu menu, int position);  // 0xFFFFFFFF for a popup
HMenu getSubMenu(HMenu menu, int position);
// Previous state, or 0xFFFFFFFF when the item does not exist (searched through submenus by command).
UINT checkMenuItem(HMenu menu, UINT item, UINT flags);
UINT enableMenuItem(HMenu menu, UINT item, UINT flags);
bool checkMenuRadioItem(HMenu menu, UINT first, UINT last, UINT check, UINT flags);
UINT getMenuState(HMenu menu, UINT item, UINT flags);
// SetMenuDefaultItem: the item (by command, or by position when by_position) becomes the menu's
// one default item; 0xFFFFFFFF leaves the menu without one. False when there is no such item.
bool setMenuDefaultItem(HMenu menu, UINT item, bool by_position);
std::optional<std::vector<MenuItemState>> menuItems(HMenu menu);

bool setMenu(Hwnd hwnd, HMenu menu);
HMenu getMenu(Hwnd hwnd);

// What the menu loop showed: the items as they were when the user saw them.
struct TrackedMenu {
    Hwnd owner;
    Point at;
    std::vector<MenuItemState> items;
};

// The user's side of popup menus: the choices to make, in order (a command id, or 0 for
// dismissing the menu), and the record of the menus shown. Without a queued choice a menu is
// dismissed, as a click outside it does.
class MenuChooser {
public:
    static void queueChoice(UINT command);
    static std::vector<TrackedMenu> shown();
    static void clear();
};

// A display that shows popup menus to a person (the X host): a menu loop on the display's thread
// without a queued choice shows its menu there and waits for the person's choice.
class MenuDisplay {
public:
    virtual ~MenuDisplay() = default;
    // True when the display shows the menu with its top-left corner at the screen point (moved
    // to stay on the screen); the menu stays alive until menuChoice() answers.
    virtual bool beginMenu(HMenu menu, Point at) = 0;
    // The command the person chose (0 when the menu was dismissed), once the menu has closed.
    virtual std::optional<UINT> menuChoice() = 0;
    // Closes the menu at once (the thread's loop is quitting); menuChoice() then answers.
    virtual void cancelMenu() = 0;
};
// Installs the display (nullptr removes it); the caller keeps it alive while installed.
void setMenuDisplay(MenuDisplay* display);

// TrackPopupMenu: WM_ENTERMENULOOP, WM_INITMENUPOPUP, the choice, WM_EXITMENULOOP. With
// TPM_RETURNCMD it answers the command (0 when dismissed or the item is greyed); otherwise it
// posts WM_COMMAND to the owner and answers TRUE when a command was chosen. The choice is the
// next queued one; without one, the installed MenuDisplay's (the thread's other messages are
// dispatched meanwhile); without a display the menu is dismissed.
LResult trackPopupMenu(HMenu menu, UINT flags, int x, int y, Hwnd owner);

// Hands the frames and toolbars of the class layer their menu calls (initCommonControls does).
void installFrameMenus();

}  // namespace platform::ui
