#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/header_control.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/controls/tray_icon.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

namespace platform::ui {
namespace {

constexpr UINT kTrayMessage = WM_USER + 20;

struct Event {
    UINT message;
    WParam wparam;
    LParam lparam;
    UINT code;
    int item;
};
std::vector<Event> g_events;
HMenu g_grey_on_init = 0;  // the owner greys command 2 of this menu when it opens
UINT g_refuse = 0;

LResult ownerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    switch (message) {
        case WM_INITMENUPOPUP:
            if (static_cast<HMenu>(wparam) == g_grey_on_init) enableMenuItem(g_grey_on_init, 2, MF_GRAYED);
            [[fallthrough]];
        case WM_ENTERMENULOOP:
        case WM_EXITMENULOOP:
        case WM_COMMAND:
        case kTrayMessage:
            g_events.push_back({message, wparam, lparam, 0, -1});
            return 0;
        case WM_NOTIFY: {
            auto* h = reinterpret_cast<NmHdr*>(lparam);
            Event e{message, wparam, lparam, h->code, -1};
            if (h->code == TTN_GETDISPINFOW) {
                auto* info = reinterpret_cast<NmTtDispInfo*>(lparam);
                if (h->idFrom == 1) std::wcscpy(info->szText, L"typed into szText");
                if (h->idFrom == 2) {
                    info->hinst = true;
                    info->lpszText = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(137));
                }
            } else {
                e.item = reinterpret_cast<NmHeader*>(lparam)->iItem;
            }
            g_events.push_back(e);
            return h->code == g_refuse ? 1 : 0;
        }
        default: return system().defWindowProc(hwnd, message, wparam, lparam);
    }
}

std::vector<UINT> messages() {
    std::vector<UINT> out;
    for (const auto& e : g_events) out.push_back(e.message);
    return out;
}

class ShellControlsTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openOwner(&ownerProc, WS_POPUP, 400, 300));
        g_events.clear();
        g_grey_on_init = 0;
        g_refuse = 0;
        MenuChooser::clear();
    }
    void pump() {
        Msg msg;
        while (ui_->peekMessage(msg)) ui_->dispatchMessage(msg);
    }
};

TEST_F(ShellControlsTest, MenuBarTakesTheClientAreasTopAndAMenuHasOneDefaultItem) {
    const Rect window = ui_->getWindowRect(owner_);
    const Rect client = ui_->getClientRect(owner_);
    const HMenu bar = createMenu();
    appendMenu(bar, MF_STRING, 7, L"&File");
    ASSERT_TRUE(setMenu(owner_, bar));
    const int menu = ui_->getSystemMetricsForDpi(SM_CYMENU, ui_->getDpiForWindow(owner_));
    EXPECT_EQ(ui_->getWindowRect(owner_), window) << "the window keeps its rectangle";
    EXPECT_EQ(ui_->getClientRect(owner_).height(), client.height() - menu);
    ASSERT_TRUE(setMenu(owner_, 0));
    EXPECT_EQ(ui_->getClientRect(owner_), client);
    destroyMenu(bar);

    const HMenu popup = createPopupMenu();
    appendMenu(popup, MF_STRING, 1, L"&Open");
    appendMenu(popup, MF_SEPARATOR, 0, L"");
    appendMenu(popup, MF_STRING, 2, L"E&xit");
    EXPECT_TRUE(setMenuDefaultItem(popup, 2, false));
    EXPECT_TRUE(setMenuDefaultItem(popup, 0, true)) << "by position: the first item";
    EXPECT_EQ(getMenuState(popup, 1, MF_BYCOMMAND) & MFS_DEFAULT, MFS_DEFAULT);
    EXPECT_EQ(getMenuState(popup, 2, MF_BYCOMMAND) & MFS_DEFAULT, 0u) << "only one default";
    EXPECT_FALSE(setMenuDefaultItem(popup, 99, false));
    EXPECT_TRUE(setMenuDefaultItem(popup, 0xFFFFFFFF, false));
    EXPECT_EQ(getMenuState(popup, 1, MF_BYCOMMAND) & MFS_DEFAULT, 0u);
    destroyMenu(popup);
}

TEST_F(ShellControlsTest, MenusFromResourcesWithChecksGreysAndTheMenuLoop) {
    MenuResource resource;
    resource.items = {MenuItem{kMenuPopup, 0, "&Configuration",
                               {MenuItem{kMenuPopup, 0, "Velmar &Operation", {MenuItem{0, 32812, "&Enabled", {}}, MenuItem{0, 32813, "&Disabled", {}}}},
                                MenuItem{kMenuSeparator, 0, "", {}}, MenuItem{kMenuGrayed, 32939, "&Resample", {}}}}};
    const HMenu bar = loadMenu(resource);
    ASSERT_TRUE(setMenu(owner_, bar));
    EXPECT_EQ(getMenu(owner_), bar);
    const HMenu config = getSubMenu(bar, 0);
    EXPECT_EQ(getMenuItemCount(config), 3);
    EXPECT_EQ(getMenuItemID(config, 0), 0xFFFFFFFFu) << "a popup has no command";
    EXPECT_EQ(getMenuItemID(config, 2), 32939u);
    EXPECT_EQ(getMenuState(bar, 32939, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);

    // Commands are found through the submenus; a radio mark moves within its range.
    EXPECT_TRUE(checkMenuRadioItem(bar, 32812, 32813, 32813, MF_BYCOMMAND));
    EXPECT_EQ(getMenuState(bar, 32813, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    checkMenuRadioItem(bar, 32812, 32813, 32812, MF_BYCOMMAND);
    EXPECT_EQ(getMenuState(bar, 32813, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(checkMenuItem(bar, 4242, MF_CHECKED), 0xFFFFFFFFu);

    // A popup menu with TPM_RETURNCMD answers the choice; the owner set its states on opening.
    const HMenu popup = createPopupMenu();
    appendMenu(popup, MF_STRING, 1, L"&Undo");
    appendMenu(popup, MF_STRING, 2, L"Cu&t");
    g_grey_on_init = popup;
    MenuChooser::queueChoice(2);
    EXPECT_EQ(trackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 20, owner_), 0) << "a greyed item is no choice";
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_EXITMENULOOP}));
    ASSERT_EQ(MenuChooser::shown().size(), 1u);
    EXPECT_EQ(MenuChooser::shown()[0].items[1].flags & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(MenuChooser::shown()[0].at, (Point{10, 20}));

    g_grey_on_init = 0;
    g_events.clear();
    MenuChooser::queueChoice(1);
    EXPECT_EQ(trackPopupMenu(popup, 0, 0, 0, owner_), 1);
    pump();
    ASSERT_EQ(g_events.back().message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(g_events.back().wparam, 1u) << "without TPM_RETURNCMD the choice arrives as WM_COMMAND";
    EXPECT_EQ(trackPopupMenu(popup, TPM_RETURNCMD, 0, 0, owner_), 0) << "no queued choice: dismissed";
    EXPECT_TRUE(destroyMenu(popup));
    EXPECT_TRUE(destroyMenu(bar));
    EXPECT_EQ(getMenuItemCount(config), -1) << "submenus go with their menu";
}

// A person at a display: answers each menu only once the loop has handled a message the display
// posted, so the loop must wait for it while the thread's messages go on being handled.
class ScriptedMenuDisplay : public MenuDisplay {
public:
    ScriptedMenuDisplay(Hwnd owner, UINT answer) : owner_(owner), answer_(answer) {}
    bool beginMenu(HMenu menu, Point at) override {
        shown.push_back({menu, at});
        waits_ = 0;
        system().postMessage(owner_, WM_NULL, 0, 0);
        return true;
    }
    std::optional<UINT> menuChoice() override {
        if (waits_++ < 1) return std::nullopt;
        return answer_;
    }
    void cancelMenu() override {}

    std::vector<std::pair<HMenu, Point>> shown;

private:
    Hwnd owner_;
    UINT answer_;
    int waits_ = 0;
};

TEST_F(ShellControlsTest, MenuDisplayChoosesWhenNoChoiceIsQueued) {
    const HMenu popup = createPopupMenu();
    appendMenu(popup, MF_STRING, 1, L"&Undo");
    appendMenu(popup, MF_GRAYED, 2, L"Cu&t");
    ScriptedMenuDisplay undo(owner_, 1);
    setMenuDisplay(&undo);
    EXPECT_EQ(trackPopupMenu(popup, TPM_RETURNCMD, 30, 40, owner_), 1);
    ASSERT_EQ(undo.shown.size(), 1u);
    EXPECT_EQ(undo.shown[0], std::make_pair(popup, Point{30, 40}));
    MenuChooser::queueChoice(0);  // a queued choice comes first: the display is not asked
    EXPECT_EQ(trackPopupMenu(popup, TPM_RETURNCMD, 0, 0, owner_), 0);
    EXPECT_EQ(undo.shown.size(), 1u);

    ScriptedMenuDisplay cut(owner_, 2);
    setMenuDisplay(&cut);
    EXPECT_EQ(trackPopupMenu(popup, TPM_RETURNCMD, 0, 0, owner_), 0) << "a greyed item is no choice";
    setMenuDisplay(nullptr);
    EXPECT_EQ(trackPopupMenu(popup, TPM_RETURNCMD, 0, 0, owner_), 0) << "no display: dismissed";
    EXPECT_EQ(cut.shown.size(), 1u);
    destroyMenu(popup);
}

TEST_F(ShellControlsTest, TrayIconKeepsItsStateAndSendsClicksInItsVersionsLayout) {
    NotifyIconData icon;
    icon.hWnd = owner_;
    icon.uID = 1;
    icon.uFlags = NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = kTrayMessage;
    icon.szTip = std::wstring(200, L'x');
    ASSERT_TRUE(shellNotifyIcon(NIM_ADD, icon));
    EXPECT_FALSE(shellNotifyIcon(NIM_ADD, icon)) << "the same icon twice";
    EXPECT_EQ(trayIcon(owner_, 1)->szTip.size(), kTipLength - 1);

    NotifyIconData change{owner_, 1, NIF_TIP, 0, 0, 0, L"[Velmar Server Mode] Operation disabled", {}, {}, 0};
    ASSERT_TRUE(shellNotifyIcon(NIM_MODIFY, change));
    EXPECT_EQ(trayIcon(owner_, 1)->szTip, L"[Velmar Server Mode] Operation disabled");
    EXPECT_EQ(trayIcon(owner_, 1)->uCallbackMessage, kTrayMessage) << "a change keeps what it does not name";

    ASSERT_TRUE(trayIconClick(owner_, 1, WM_RBUTTONUP));
    NotifyIconData version{owner_, 1, 0, 0, 0, 0, {}, {}, {}, NOTIFYICON_VERSION_4};
    ASSERT_TRUE(shellNotifyIcon(NIM_SETVERSION, version));
    ASSERT_TRUE(trayIconClick(owner_, 1, WM_CONTEXTMENU, Point{30, 40}));
    pump();
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].wparam, 1u);
    EXPECT_EQ(g_events[0].lparam, static_cast<LParam>(WM_RBUTTONUP));
    EXPECT_EQ(loWord(static_cast<std::uintptr_t>(g_events[1].lparam)), WM_CONTEXTMENU);
    EXPECT_EQ(hiWord(static_cast<std::uintptr_t>(g_events[1].lparam)), 1u);
    EXPECT_EQ(g_events[1].wparam, makeWParam(30, 40));

    ASSERT_TRUE(shellNotifyIcon(NIM_DELETE, icon));
    EXPECT_FALSE(trayIconClick(owner_, 1, WM_LBUTTONUP));
}

TEST_F(ShellControlsTest, TooltipTextsGivenAtOnceOrOnDemand) {
    ResourcePack pack;
    pack.strings[137] = "Click the above client device icon to view or configure its device properties.";
    ResourceModule::setCurrent(std::make_shared<ResourceModule>(pack));
    const Hwnd tip = ui_->createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, owner_, 0);
    ToolInfo fixed{0, owner_, 7, {}, L"fixed text"};
    ToolInfo typed{0, owner_, 1, {}, LPSTR_TEXTCALLBACKW};
    ToolInfo by_id{0, owner_, 2, {}, LPSTR_TEXTCALLBACKW};
    for (auto* tool : {&fixed, &typed, &by_id}) ui_->sendMessage(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(tool));
    EXPECT_EQ(ui_->sendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 3);
    EXPECT_EQ(tooltipText(tip, 7), L"fixed text");
    EXPECT_EQ(tooltipText(tip, 1), L"typed into szText");
    EXPECT_EQ(tooltipText(tip, 2), L"Click the above client device icon to view or configure its device properties.");
    ui_->sendMessage(tip, TTM_ACTIVATE, 0, 0);
    EXPECT_EQ(tooltipText(tip, 7), L"");
    ResourceModule::setCurrent(nullptr);
}

TEST_F(ShellControlsTest, HeaderDividerDragsUnlessTheParentRefuses) {
    const Hwnd header = ui_->createWindowEx(0, WC_HEADER, L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 20, owner_, 9);
    for (auto [text, width] : {std::pair{L"Folder", 120}, std::pair{L"Mode", 80}}) {
        HdItem item{HDI_TEXT | HDI_WIDTH, width, text};
        ui_->sendMessage(header, HDM_INSERTITEMW, 9, reinterpret_cast<LParam>(&item));
    }
    // Column 0's divider sits at x 120; dragging it 30 pixels right widens the column.
    ui_->sendMessage(header, WM_LBUTTONDOWN, MK_LBUTTON, makeLParam(121, 5));
    ui_->sendMessage(header, WM_MOUSEMOVE, MK_LBUTTON, makeLParam(151, 5));
    ui_->sendMessage(header, WM_LBUTTONUP, 0, makeLParam(151, 5));
    EXPECT_EQ(headerState(header)->columns[0].width, 150);
    std::vector<UINT> codes;
    for (const auto& e : g_events) codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<UINT>{HDN_BEGINTRACKW, HDN_TRACKW, HDN_ITEMCHANGINGW, HDN_ITEMCHANGEDW, HDN_ENDTRACKW}));

    g_refuse = HDN_BEGINTRACKW;
    // Column 1's divider now sits at x 230.
    ui_->sendMessage(header, WM_LBUTTONDOWN, MK_LBUTTON, makeLParam(231, 5));
    ui_->sendMessage(header, WM_MOUSEMOVE, MK_LBUTTON, makeLParam(261, 5));
    ui_->sendMessage(header, WM_LBUTTONUP, 0, makeLParam(261, 5));
    EXPECT_EQ(headerState(header)->columns[1].width, 80) << "the parent kept column 1's width";
    EXPECT_EQ(g_events.back().code, HDN_BEGINTRACKW);
    EXPECT_EQ(g_events.back().item, 1);
    g_events.clear();
    ui_->sendMessage(header, WM_LBUTTONDBLCLK, MK_LBUTTON, makeLParam(229, 5));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].code, HDN_DIVIDERDBLCLICKW);
    EXPECT_EQ(g_events[0].item, 1);
}

}  // namespace
}  // namespace platform::ui
