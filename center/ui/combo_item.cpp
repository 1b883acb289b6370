#include "center/ui/combo_item.hpp"

#include "center/ui/combo_list_ctrl.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr DWORD CBS_DISABLENOSCROLL = 0x0800;

}  // namespace

BEGIN_MESSAGE_MAP(CComboItem, CWnd)
    ON_MESSAGE(WM_KEYDOWN, &CComboItem::OnKeyDown)
    ON_MESSAGE(WM_CHAR, &CComboItem::OnChar)
    ON_MESSAGE(WM_KILLFOCUS, &CComboItem::OnKillFocus)
    ON_CONTROL_REFLECT(CBN_CLOSEUP, &CComboItem::OnCloseUp)
END_MESSAGE_MAP()

CComboItem::CComboItem(CComboListCtrl& list, int row, int column, std::vector<std::wstring> choices)
    : list_(list.m_hWnd), row_(row), column_(column), choices_(std::move(choices)) {}

bool CComboItem::Create(const Rect& rect) {
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | CBS_DROPDOWNLIST | CBS_DISABLENOSCROLL;
    if (!CreateEx(0, L"COMBOBOX", L"", style, rect, CWnd::FromHandle(list_), kComboItemId)) return false;
    SendMessage(WM_SETFONT, static_cast<WParam>(system().sendMessage(list_, WM_GETFONT, 0, 0)), 0);
    for (const auto& choice : choices_) SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LParam>(choice.c_str()));
    SendMessage(CB_SETCURSEL, static_cast<WParam>(selected_));
    SetFocus();
    return true;
}

BOOL CComboItem::PreTranslateMessage(Msg* msg) {
    // Enter and Escape belong to the drop-down, not to the dialog around the list.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        system().dispatchMessage(*msg);
        return 1;
    }
    return CWnd::PreTranslateMessage(msg);
}

LResult CComboItem::OnKeyDown(WParam wparam, LParam) {
    // The drop-down closes on the key, before its character arrives: the cancel is known first.
    if (wparam == VK_ESCAPE) cancelled_ = true;
    return Default();
}

LResult CComboItem::OnChar(WParam wparam, LParam) {
    if (wparam == VK_ESCAPE) cancelled_ = true;
    if (wparam == VK_ESCAPE || wparam == VK_RETURN) {
        system().setFocus(list_);
        return 0;
    }
    return Default();
}

void CComboItem::OnCloseUp() { system().setFocus(list_); }

LResult CComboItem::OnKillFocus(WParam, LParam) {
    const LResult result = Default();
    if (reported_) return result;
    reported_ = true;
    auto& ui = system();
    if (!ui.isWindow(list_)) return result;
    const int index = static_cast<int>(SendMessage(CB_GETCURSEL));
    const std::wstring text = index >= 0 && index < static_cast<int>(choices_.size()) ? choices_[static_cast<std::size_t>(index)] : L"";
    // As the list's own label editing reports, with the list as the sender.
    std::wstring buffer = text;
    NmLvDispInfo info;
    info.hdr = NmHdr{list_, static_cast<std::uintptr_t>(ui.getWindowLongPtr(list_, GWLP_ID)), LVN_ENDLABELEDITW};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row_;
    info.item.iSubItem = column_;
    info.item.pszText = cancelled_ ? nullptr : buffer.data();
    info.item.cchTextMax = static_cast<int>(buffer.size());
    ui.sendMessage(list_, WM_NOTIFY, static_cast<WParam>(info.hdr.idFrom), reinterpret_cast<LParam>(&info));
    PostMessage(WM_CLOSE);
    return result;
}

}  // namespace Velmar::Center
