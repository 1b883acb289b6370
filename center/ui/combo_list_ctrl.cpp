#include "center/ui/combo_list_ctrl.hpp"

#include "center/ui/combo_item.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/header_control.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

#include <algorithm>
#include <cwchar>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

// The narrow forms of the header's refusable notifications, which a list may also get.
constexpr UINT HDN_BEGINTRACKA = static_cast<UINT>(-306);
constexpr UINT HDN_DIVIDERDBLCLICKA = static_cast<UINT>(-305);
// The header item whose width the user may not change: the mode column.
constexpr int kFixedHeaderItem = 1;
constexpr int kMinimumComboWidth = 10;
constexpr int kDropDownRows = 6;

std::wstring loadText(std::uint32_t id) {
    const auto module = ResourceModule::current();
    return module ? module->loadString(id).value_or(L"") : L"";
}

// DrawText would take "&" as a mnemonic mark; a cell shows it as it is.
std::wstring doubledAmpersands(const std::wstring& text) {
    std::wstring out;
    for (const wchar_t c : text) {
        out += c;
        if (c == L'&') out += L'&';
    }
    return out;
}

}  // namespace

BEGIN_MESSAGE_MAP(CComboListCtrl, CWnd)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &CComboListCtrl::OnCustomDraw)
    ON_NOTIFY_REFLECT(NM_CLICK, &CComboListCtrl::OnClick)
    ON_NOTIFY_REFLECT(LVN_ENDLABELEDITW, &CComboListCtrl::OnEndLabelEdit)
    ON_MESSAGE(WM_HSCROLL, &CComboListCtrl::OnScroll)
    ON_MESSAGE(WM_VSCROLL, &CComboListCtrl::OnScroll)
END_MESSAGE_MAP()

void CComboListCtrl::SetOwner(ModeListOwner* owner, std::vector<std::wstring>* modes, bool* changed) {
    owner_ = owner;
    modes_ = modes;
    changed_ = changed;
}

std::wstring CComboListCtrl::ItemText(int row, int column) const {
    std::wstring buffer(260, L'\0');
    LvItem item;
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    SendMessage(LVM_GETITEMTEXTW, static_cast<WParam>(row), reinterpret_cast<LParam>(&item));
    buffer.resize(std::wcslen(buffer.c_str()));
    return buffer;
}

void CComboListCtrl::SetItemText(int row, int column, const std::wstring& text) {
    std::wstring buffer = text;
    LvItem item;
    item.iSubItem = column;
    item.pszText = buffer.data();
    SendMessage(LVM_SETITEMTEXTW, static_cast<WParam>(row), reinterpret_cast<LParam>(&item));
}

void CComboListCtrl::SelectRow(int row) {
    // One row has the focus and, in this single-selection list, the selection.
    LvItem none;
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(LVM_SETITEMSTATE, static_cast<WParam>(-1), reinterpret_cast<LParam>(&none));
    LvItem item;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(LVM_SETITEMSTATE, static_cast<WParam>(row), reinterpret_cast<LParam>(&item));
}

bool CComboListCtrl::OpenDropDown(int row, int column) {
    const ListViewState* state = listViewState(m_hWnd);
    if (state == nullptr || row < 0 || row >= static_cast<int>(state->items.size())) return false;
    if (column < 0 || column >= static_cast<int>(state->columns.size())) return false;
    const int width = static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WParam>(column)));
    if (width < kMinimumComboWidth) return false;
    const Rect item = listViewItemRect(m_hWnd, row, LVIR_BOUNDS);
    int cell_left = item.left;
    for (int before = 0; before < column; ++before)
        cell_left += static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WParam>(before)));
    const Rect client = GetClientRect();
    const Rect rect{cell_left + 4, item.top, std::min(client.right, cell_left + 4 + width - 3), item.top + kDropDownRows * item.height()};

    edit_text_ = ItemText(row, column).substr(0, kComboTextChars);
    auto* combo = new CComboItem(*this, row, column, {loadText(IDS_MODE_READ_ONLY), loadText(IDS_MODE_READ_WRITE)});
    if (!combo->Create(rect)) {
        delete combo;
        return false;
    }
    combo->SendMessage(CB_SELECTSTRING, static_cast<WParam>(-1), reinterpret_cast<LParam>(edit_text_.c_str()));
    SetItemText(row, column, L"");
    combo->SendMessage(CB_SHOWDROPDOWN, 1);
    return true;
}

void CComboListCtrl::OnClick(NmHdr* header, LResult* result) {
    *result = 0;
    SetFocus();
    const auto* click = reinterpret_cast<const NmItemActivate*>(header);
    if ((GetStyle() & LVS_TYPEMASK) != LVS_REPORT) return;
    const ListViewState* state = listViewState(m_hWnd);
    if (state == nullptr) return;
    // The row and column by the rows' rectangles and the columns' widths, wherever in the row.
    const Rect client = GetClientRect();
    const Point at = click->ptAction;
    int row = -1;
    for (int r = 0; r < static_cast<int>(state->items.size()) && row < 0; ++r) {
        const Rect bounds = listViewItemRect(m_hWnd, r, LVIR_BOUNDS);
        if (bounds.bottom > client.top && bounds.top < client.bottom && at.y >= bounds.top && at.y < bounds.bottom) row = r;
    }
    if (row < 0) return;
    int column = -1;
    int right = listViewItemRect(m_hWnd, row, LVIR_BOUNDS).left;
    for (int c = 0; c < static_cast<int>(state->columns.size()); ++c) {
        right += static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WParam>(c)));
        if (at.x < right) {
            column = c;
            break;
        }
    }
    const int focused = static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_FOCUSED));
    if (row != focused || column != combo_column_) {
        SelectRow(row);
        return;
    }
    if (!(GetStyle() & LVS_EDITLABELS)) OpenDropDown(row, column);
    SelectRow(row);
}

void CComboListCtrl::OnEndLabelEdit(NmHdr* header, LResult* result) {
    const auto* info = reinterpret_cast<const NmLvDispInfo*>(header);
    EndEdit(info->item.iItem, info->item.iSubItem, info->item.pszText);
    *result = 0;
}

void CComboListCtrl::EndEdit(int row, int column, const wchar_t* text) {
    // A cancelled edit leaves the cell empty until the owner fills the list again.
    if (text == nullptr) return;
    const std::wstring chosen = text;
    SetItemText(row, column, chosen);
    if (chosen == edit_text_) return;
    if (modes_ != nullptr && row >= 0 && row < static_cast<int>(modes_->size()))
        (*modes_)[static_cast<std::size_t>(row)] = chosen == loadText(IDS_MODE_READ_ONLY) ? L"RO" : L"RW";
    if (changed_ != nullptr) *changed_ = true;
    if (owner_ != nullptr) owner_->OnModeChanged();
}

LResult CComboListCtrl::OnScroll(WParam, LParam) {
    // Taking the focus ends an open drop-down before its cell moves away from under it.
    SetFocus();
    return Default();
}

BOOL CComboListCtrl::PreTranslateMessage(Msg* msg) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_SPACE && system().getFocus() == m_hWnd) {
        const int selected = static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED));
        if (selected >= 0) {
            combo_column_ = 1;
            OpenDropDown(selected, combo_column_);
            return 1;
        }
    }
    return CWnd::PreTranslateMessage(msg);
}

BOOL CComboListCtrl::OnNotify(WParam wparam, LParam lparam, LResult* result) {
    const auto* header = reinterpret_cast<const NmHeader*>(lparam);
    switch (header->hdr.code) {
        case HDN_BEGINTRACKW:
        case HDN_BEGINTRACKA:
        case HDN_DIVIDERDBLCLICKW:
        case HDN_DIVIDERDBLCLICKA:
            if (header->iItem == kFixedHeaderItem) {
                *result = 1;
                return 1;
            }
            break;
        default: break;
    }
    return CWnd::OnNotify(wparam, lparam, result);
}

void CComboListCtrl::OnCustomDraw(NmHdr* header, LResult* result) {
    auto& draw = *reinterpret_cast<NmLvCustomDraw*>(header);
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT: *result = CDRF_NOTIFYITEMDRAW; return;
        case CDDS_ITEMPREPAINT: *result = CDRF_NOTIFYSUBITEMDRAW; return;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            if (draw.iSubItem == combo_column_ && draw.nmcd.hdc != nullptr) {
                DrawComboCell(draw);
                *result = CDRF_SKIPDEFAULT;
                return;
            }
            *result = CDRF_DODEFAULT;
            return;
        default: *result = CDRF_DODEFAULT; return;
    }
}

void CComboListCtrl::DrawComboCell(NmLvCustomDraw& draw) {
    DeviceContext& dc = *draw.nmcd.hdc;
    const int row = static_cast<int>(draw.nmcd.dwItemSpec);
    const Rect cell = draw.nmcd.rc;
    COLORREF text_colour = getSysColor(COLOR_WINDOWTEXT);
    if (SendMessage(LVM_GETITEMSTATE, static_cast<WParam>(row), LVIS_SELECTED) != 0) {
        // The highlight colours only while the list has the focus; otherwise the button face.
        if (system().getFocus() == m_hWnd) {
            dc.fillRect(cell, getSysColor(COLOR_HIGHLIGHT));
            text_colour = getSysColor(COLOR_HIGHLIGHTTEXT);
        } else {
            dc.fillRect(cell, getSysColor(COLOR_BTNFACE));
        }
    }
    const std::wstring text = ItemText(row, draw.iSubItem);
    if (text.empty()) return;
    const Rect inset{cell.left + mulDiv(4, scale_, 100), cell.top, cell.right - mulDiv(2, scale_, 100), cell.bottom};
    dc.drawText(doubledAmpersands(text), inset, DT_LEFT | DT_SINGLELINE | DT_VCENTER, text_colour);
    dc.drawText(L"6", inset, DT_RIGHT | DT_SINGLELINE | DT_VCENTER, text_colour, glyph_font_);
}

}  // namespace Velmar::Center
