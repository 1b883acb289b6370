#include "center/ui/menu_edit.hpp"

#include "center/ui/resource.h"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

// The menu's commands are the messages they send, so that the choice is the message.
constexpr UINT kSelectAllCommand = 1;

std::wstring menuText(std::uint32_t id) {
    const auto module = ResourceModule::current();
    return module ? module->loadString(id).value_or(L"") : L"";
}

}  // namespace

BEGIN_MESSAGE_MAP(CMenuEdit, CWnd)
    ON_WM_CONTEXTMENU()
END_MESSAGE_MAP()

void CMenuEdit::OnContextMenu(CWnd*, Point point) {
    SetFocus();
    const bool read_only = (GetStyle() & ES_READONLY) != 0;
    const LResult selection = SendMessage(EM_GETSEL);
    const int start = loWord(static_cast<WParam>(selection));
    const int end = hiWord(static_cast<WParam>(selection));
    const int length = static_cast<int>(SendMessage(WM_GETTEXTLENGTH));
    const bool selected = start != end;
    // The system offers CF_TEXT whenever it holds Unicode text.
    const bool text_on_clipboard = Clipboard::isFormatAvailable(CF_TEXT) || Clipboard::isFormatAvailable(CF_UNICODETEXT);
    auto state = [](bool enabled) { return enabled ? MF_ENABLED : MF_GRAYED | MF_DISABLED; };

    const HMenu menu = createPopupMenu();
    appendMenu(menu, MF_STRING | state(SendMessage(EM_CANUNDO) != 0 && !read_only), EM_UNDO, menuText(IDS_EDIT_UNDO));
    appendMenu(menu, MF_SEPARATOR, 0, L"");
    appendMenu(menu, MF_STRING | state(selected && !read_only), WM_CUT, menuText(IDS_EDIT_CUT));
    appendMenu(menu, MF_STRING | state(selected), WM_COPY, menuText(IDS_EDIT_COPY));
    appendMenu(menu, MF_STRING | state(text_on_clipboard && !read_only), WM_PASTE, menuText(IDS_EDIT_PASTE));
    appendMenu(menu, MF_STRING | state(selected && !read_only), WM_CLEAR, menuText(IDS_EDIT_DELETE));
    appendMenu(menu, MF_SEPARATOR, 0, L"");
    appendMenu(menu, MF_STRING | state(length > 0 && !(start == 0 && end == length)), kSelectAllCommand,
               menuText(IDS_EDIT_SELECT_ALL));

    // The menu key asks at no point: the menu then opens at the middle of the field.
    if (point.x == -1 && point.y == -1) {
        const Rect client = GetClientRect();
        point = system().clientToScreen(m_hWnd, Point{(client.left + client.right) / 2, (client.top + client.bottom) / 2});
    }
    const auto command = static_cast<UINT>(trackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, m_hWnd));
    destroyMenu(menu);
    PostMessage(WM_NULL);
    switch (command) {
        case 0: return;
        case kSelectAllCommand: SendMessage(EM_SETSEL, 0, -1); return;
        default: SendMessage(command); return;
    }
}

}  // namespace Velmar::Center
