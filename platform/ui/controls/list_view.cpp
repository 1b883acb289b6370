#include "platform/ui/controls/list_view.hpp"

#include "platform/ui/controls/bitmap.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/edit_control.hpp"
#include "platform/ui/controls/header_control.hpp"
#include "platform/ui/dialog_manager.hpp"

#include <algorithm>
#include <cstdlib>

namespace platform::ui {

namespace {

ControlTable<ListViewState>& lists() {
    static ControlTable<ListViewState> table;
    return table;
}

bool reportMode(Hwnd hwnd) { return (system().style(hwnd) & LVS_TYPEMASK) == LVS_REPORT; }

int dpiOf(Hwnd hwnd) { return static_cast<int>(system().getDpiForWindow(hwnd)); }

Size iconSize(Hwnd hwnd, const ListViewState& s, bool small) {
    if (auto data = imageListData(small ? s.small_images : s.normal_images)) return Size{data->cx, data->cy};
    const int dpi = dpiOf(hwnd);
    return small ? Size{mulDiv(16, dpi, 96), mulDiv(16, dpi, 96)} : Size{mulDiv(32, dpi, 96), mulDiv(32, dpi, 96)};
}

Size spacing(Hwnd hwnd, const ListViewState& s) {
    if (s.icon_spacing.cx > 0 && s.icon_spacing.cy > 0) return s.icon_spacing;
    // The system's icon spacing (75 at 96 DPI) and, below, room for the icon and two text lines.
    const int dpi = dpiOf(hwnd);
    const Size icon = iconSize(hwnd, s, false);
    return Size{std::max(mulDiv(75, dpi, 96), icon.cx + 8), icon.cy + 8 + 2 * listViewLineHeight(hwnd)};
}

int columnsPerRow(Hwnd hwnd, const ListViewState& s) {
    const int width = system().getClientRect(hwnd).width();
    return std::max(1, width / std::max(1, spacing(hwnd, s).cx));
}

int headerHeight(Hwnd hwnd) {
    if (system().style(hwnd) & 0x4000 /* LVS_NOCOLUMNHEADER */) return 0;
    return listViewLineHeight(hwnd) + mulDiv(8, dpiOf(hwnd), 96);
}

int rowHeight(Hwnd hwnd, const ListViewState& s) {
    return std::max(iconSize(hwnd, s, true).cy, listViewLineHeight(hwnd)) + mulDiv(4, dpiOf(hwnd), 96);
}

Rect itemRect(Hwnd hwnd, const ListViewState& s, int index, int code) {
    const int margin = mulDiv(2, dpiOf(hwnd), 96);
    if (reportMode(hwnd)) {
        const int top = headerHeight(hwnd) + index * rowHeight(hwnd, s);
        int width = 0;
        for (const auto& c : s.columns) width += c.width;
        const int first = s.columns.empty() ? width : s.columns[0].width;
        const Size icon = s.small_images ? iconSize(hwnd, s, true) : Size{};
        const Rect row{0, top, width, top + rowHeight(hwnd, s)};
        const Rect icon_rect{margin, top + (row.height() - icon.cy) / 2, margin + icon.cx, top + (row.height() - icon.cy) / 2 + icon.cy};
        const Rect label{icon_rect.right + margin, top, std::max(icon_rect.right + margin, first), row.bottom};
        return code == LVIR_ICON ? icon_rect : code == LVIR_LABEL ? label : row;
    }
    const Size cell = spacing(hwnd, s);
    const int columns = columnsPerRow(hwnd, s);
    const int left = (index % columns) * cell.cx;
    const int top = (index / columns) * cell.cy;
    const Size icon = iconSize(hwnd, s, false);
    const Rect icon_rect{left + (cell.cx - icon.cx) / 2, top + margin, left + (cell.cx - icon.cx) / 2 + icon.cx, top + margin + icon.cy};
    const Rect label{left + margin, icon_rect.bottom + margin, left + cell.cx - margin, icon_rect.bottom + margin + listViewLineHeight(hwnd)};
    if (code == LVIR_ICON) return icon_rect;
    if (code == LVIR_LABEL) return label;
    return Rect{std::min(icon_rect.left, label.left), icon_rect.top, std::max(icon_rect.right, label.right), label.bottom};
}

LvHitTestInfo hitTest(Hwnd hwnd, const ListViewState& s, Point pt) {
    LvHitTestInfo info;
    info.pt = pt;
    const Rect client = system().getClientRect(hwnd);
    if (pt.y < client.top) info.flags |= LVHT_ABOVE;
    if (pt.y >= client.bottom) info.flags |= LVHT_BELOW;
    if (pt.x < client.left) info.flags |= LVHT_TOLEFT;
    if (pt.x >= client.right) info.flags |= LVHT_TORIGHT;
    if (info.flags) return info;
    for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
        if (itemRect(hwnd, s, i, LVIR_ICON).contains(pt)) info.flags = LVHT_ONITEMICON;
        else if (itemRect(hwnd, s, i, LVIR_LABEL).contains(pt) || (reportMode(hwnd) && itemRect(hwnd, s, i, LVIR_BOUNDS).contains(pt)))
            info.flags = LVHT_ONITEMLABEL;
        if (info.flags) {
            info.iItem = i;
            return info;
        }
    }
    info.flags = LVHT_NOWHERE;
    return info;
}

NmListView listNotice(int item, const ListViewState* s) {
    NmListView n;
    n.iItem = item;
    if (s && item >= 0 && item < static_cast<int>(s->items.size())) n.lParam = s->items[static_cast<std::size_t>(item)].data;
    return n;
}

// Changes one item's state with LVN_ITEMCHANGING (which the parent may refuse) and LVN_ITEMCHANGED.
bool setState(Hwnd hwnd, int index, UINT state, UINT mask) {
    ListViewState* s = lists().find(hwnd);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return false;
    const UINT old = s->items[static_cast<std::size_t>(index)].state;
    const UINT next = (old & ~mask) | (state & mask);
    if (next == old) return true;
    NmListView n = listNotice(index, s);
    n.uOldState = old;
    n.uNewState = next;
    n.uChanged = LVIF_STATE;
    if (notifyParent(hwnd, LVN_ITEMCHANGING, n.hdr) != 0) return false;
    s = lists().find(hwnd);
    if (!s || index >= static_cast<int>(s->items.size())) return false;
    s->items[static_cast<std::size_t>(index)].state = next;
    n = listNotice(index, s);
    n.uOldState = old;
    n.uNewState = next;
    n.uChanged = LVIF_STATE;
    notifyParent(hwnd, LVN_ITEMCHANGED, n.hdr);
    return true;
}

void setAllStates(Hwnd hwnd, UINT state, UINT mask) {
    for (int i = 0;; ++i) {
        const ListViewState* s = lists().find(hwnd);
        if (!s || i >= static_cast<int>(s->items.size())) return;
        setState(hwnd, i, state, mask);
    }
}

// What a click or a key does to the selection: the item alone selected and focused.
void selectOnly(Hwnd hwnd, int index) {
    const ListViewState* s = lists().find(hwnd);
    if (!s) return;
    for (int i = 0; i < static_cast<int>(s->items.size()); ++i) {
        if (i != index) setState(hwnd, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
        s = lists().find(hwnd);
        if (!s) return;
    }
    if (index >= 0) setState(hwnd, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

int nextItem(const ListViewState& s, int start, LParam flags) {
    for (int i = start + 1; i < static_cast<int>(s.items.size()); ++i) {
        const UINT state = s.items[static_cast<std::size_t>(i)].state;
        if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
        return i;
    }
    return -1;
}

void copyText(const std::wstring& text, LvItem& item) {
    if (!item.pszText || item.cchTextMax <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), item.pszText);
    item.pszText[n] = L'\0';
}

void applyItem(ListViewItem& target, const LvItem& item) {
    if (item.mask & LVIF_TEXT) target.text = item.pszText ? item.pszText : L"";
    if (item.mask & LVIF_IMAGE) target.image = item.iImage;
    if (item.mask & LVIF_PARAM) target.data = item.lParam;
    if (item.mask & LVIF_STATE) target.state = (target.state & ~item.stateMask) | (item.state & item.stateMask);
}

// The drag image of an item: its picture and the room of its label, hot spot at the item's
// top-left corner (what LVM_CREATEDRAGIMAGE answers in its point).
HImageList createDragImage(Hwnd hwnd, const ListViewState& s, int index, Point* upper_left) {
    if (index < 0 || index >= static_cast<int>(s.items.size())) return 0;
    const Rect bounds = itemRect(hwnd, s, index, LVIR_BOUNDS);
    const Rect icon = itemRect(hwnd, s, index, LVIR_ICON);
    const HImageList list = imageListCreate(bounds.width(), bounds.height());
    Image image{bounds.width(), bounds.height(), std::vector<std::uint32_t>(static_cast<std::size_t>(bounds.width() * bounds.height()), 0)};
    const auto source = imageListData(reportMode(hwnd) ? s.small_images : s.normal_images);
    const int picture = s.items[static_cast<std::size_t>(index)].image;
    if (source && picture >= 0 && picture < static_cast<int>(source->images.size())) {
        const Image& from = source->images[static_cast<std::size_t>(picture)];
        for (int y = 0; y < from.height; ++y) {
            for (int x = 0; x < from.width; ++x) {
                const int tx = icon.left - bounds.left + x;
                const int ty = icon.top - bounds.top + y;
                if (tx < 0 || ty < 0 || tx >= image.width || ty >= image.height) continue;
                image.pixels[static_cast<std::size_t>(ty * image.width + tx)] = from.pixels[static_cast<std::size_t>(y * from.width + x)];
            }
        }
    }
    imageListAdd(list, std::move(image));
    if (upper_left) *upper_left = Point{bounds.left, bounds.top};
    return list;
}

void activate(Hwnd hwnd, UINT code, int item, Point at) {
    const ListViewState* s = lists().find(hwnd);
    NmItemActivate n;
    n.iItem = item;
    n.ptAction = at;
    if (s && item >= 0 && item < static_cast<int>(s->items.size())) n.lParam = s->items[static_cast<std::size_t>(item)].data;
    notifyParent(hwnd, code, n.hdr);
}

// The header child of a report list (made at creation), or null.
Hwnd headerOf(Hwnd hwnd) {
    for (Hwnd child : system().children(hwnd)) {
        if (system().className(child) == WC_HEADER) return child;
    }
    return {};
}

constexpr LResult DLGC_WANTALLKEYS = 0x4;
// GetDoubleClickTime's default: a second click within it is a double click, not an edit.
constexpr unsigned kDoubleClickMs = 500;

LResult labelEditProc(Hwnd edit, UINT message, WParam wparam, LParam lparam);

// Ends the edit of a label: LVN_ENDLABELEDIT with the edit's text (or none when cancelled), the
// text kept when the parent answers TRUE, then the edit control goes. With `refocus` (Enter or
// Escape) the list takes the focus back; when the focus left for another window it stays there.
void endLabelEdit(Hwnd hwnd, bool commit, bool refocus) {
    auto& ui = system();
    ListViewState* s = lists().find(hwnd);
    if (!s || !s->edit) return;
    const Hwnd edit = s->edit;
    const int index = s->edit_item;
    s->edit = {};
    s->edit_item = -1;
    std::wstring text = ui.getWindowText(edit);
    NmLvDispInfo n;
    n.item.mask = LVIF_TEXT | LVIF_PARAM;
    n.item.iItem = index;
    if (index >= 0 && index < static_cast<int>(s->items.size())) n.item.lParam = s->items[static_cast<std::size_t>(index)].data;
    if (commit) {
        n.item.pszText = text.data();
        n.item.cchTextMax = static_cast<int>(text.size()) + 1;
    }
    const LResult keep = notifyParent(hwnd, LVN_ENDLABELEDITW, n.hdr);
    if (commit && keep && (s = lists().find(hwnd)) && index >= 0 && index < static_cast<int>(s->items.size())) {
        s->items[static_cast<std::size_t>(index)].text = text;
    }
    if (refocus && ui.getFocus() == edit) ui.setFocus(hwnd);
    if (ui.isWindow(edit)) ui.destroyWindow(edit);
}

// LVM_EDITLABEL: the parent may refuse at LVN_BEGINLABELEDIT; otherwise an edit control over the
// label holds the text, all of it selected, and the focus.
Hwnd beginLabelEdit(Hwnd hwnd, int index) {
    auto& ui = system();
    endLabelEdit(hwnd, true, false);
    ListViewState* s = lists().find(hwnd);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return {};
    ui.killTimer(hwnd, kLabelEditTimer);
    if (ui.getFocus() != hwnd) ui.setFocus(hwnd);
    if (!(s = lists().find(hwnd)) || index >= static_cast<int>(s->items.size())) return {};
    std::wstring text = s->items[static_cast<std::size_t>(index)].text;
    NmLvDispInfo n;
    n.item.mask = LVIF_TEXT | LVIF_PARAM;
    n.item.iItem = index;
    n.item.pszText = text.data();
    n.item.cchTextMax = static_cast<int>(text.size()) + 1;
    n.item.lParam = s->items[static_cast<std::size_t>(index)].data;
    if (notifyParent(hwnd, LVN_BEGINLABELEDITW, n.hdr) != 0) return {};
    if (!(s = lists().find(hwnd)) || index >= static_cast<int>(s->items.size())) return {};
    const Rect label = itemRect(hwnd, *s, index, LVIR_LABEL);
    const Hwnd edit = ui.createWindowEx(0, WC_EDIT, s->items[static_cast<std::size_t>(index)].text,
                                        WS_CHILD | WS_VISIBLE | WS_BORDER | 0x80 /* ES_AUTOHSCROLL */, label.left, label.top,
                                        label.width(), label.height(), hwnd, 0);
    if (!edit || !(s = lists().find(hwnd))) return {};
    ui.setWindowProc(edit, &labelEditProc);
    s->edit = edit;
    s->edit_item = index;
    ui.sendMessage(edit, EM_SETSEL, 0, -1);
    ui.setFocus(edit);
    return edit;
}

// The list's edit control: Enter and Escape end editing instead of reaching a dialog, and
// losing the focus ends it with the text.
LResult labelEditProc(Hwnd edit, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    const Hwnd list = ui.getParent(edit);
    switch (message) {
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS | ui.callWindowProc(&editControlProc, edit, message, wparam, lparam);
        case WM_KEYDOWN:
            if (wparam == VK_RETURN || wparam == VK_ESCAPE) {
                endLabelEdit(list, wparam == VK_RETURN, true);
                return 0;
            }
            break;
        case WM_CHAR:
            if (wparam == L'\r' || wparam == 0x1B) return 0;
            break;
        case WM_KILLFOCUS: {
            const LResult r = ui.callWindowProc(&editControlProc, edit, message, wparam, lparam);
            endLabelEdit(list, true, false);
            return r;
        }
        default: break;
    }
    return ui.callWindowProc(&editControlProc, edit, message, wparam, lparam);
}

}  // namespace

const ListViewState* listViewState(Hwnd hwnd) { return lists().find(hwnd); }

int listViewLineHeight(Hwnd hwnd) {
    DialogTemplate font;  // the 8-point shell dialog font the views use
    return dialogBaseUnits(font, system().getDpiForWindow(hwnd)).cy;
}

Rect listViewItemRect(Hwnd hwnd, int index, int code) {
    const ListViewState* s = lists().find(hwnd);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return {};
    return itemRect(hwnd, *s, index, code);
}

LResult listViewProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        lists().create(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    ListViewState* s = lists().find(hwnd);
    if (!s || message == WM_NCDESTROY) {
        if (s) {
            if (s->watermark) deleteBitmap(s->watermark);
            lists().erase(hwnd);
        }
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    const int count = static_cast<int>(s->items.size());
    const auto index = static_cast<int>(static_cast<std::intptr_t>(wparam));
    const bool valid = index >= 0 && index < count;
    switch (message) {
        case WM_CREATE:
            // A report list carries a header across its top; its notifications come to the list.
            if (reportMode(hwnd) && !(ui.style(hwnd) & 0x4000 /* LVS_NOCOLUMNHEADER */)) {
                ui.createWindowEx(0, WC_HEADER, L"", WS_CHILD | WS_VISIBLE, 0, 0, ui.getClientRect(hwnd).width(), headerHeight(hwnd), hwnd, 0);
            }
            return 0;
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NmHdr*>(lparam);
            if (h && h->code == HDN_ITEMCHANGEDW && h->hwndFrom == headerOf(hwnd)) {
                const auto* n = reinterpret_cast<const NmHeader*>(lparam);
                if (n->pitem && (n->pitem->mask & HDI_WIDTH) && n->iItem >= 0 && n->iItem < static_cast<int>(s->columns.size())) {
                    s->columns[static_cast<std::size_t>(n->iItem)].width = n->pitem->cxy;
                }
            }
            return 0;
        }
        case LVM_GETITEMCOUNT: return count;
        case LVM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const LvItem*>(lparam);
            if (!item || item->iSubItem != 0) return -1;
            const int at = std::clamp(item->iItem, 0, count);
            ListViewItem added;
            applyItem(added, *item);
            s->items.insert(s->items.begin() + at, std::move(added));
            NmListView n = listNotice(at, s);
            notifyParent(hwnd, LVN_INSERTITEM, n.hdr);
            return at;
        }
        case LVM_DELETEITEM: {
            if (!valid) return 0;
            endLabelEdit(hwnd, false, true);
            if (!(s = lists().find(hwnd)) || index >= static_cast<int>(s->items.size())) return 0;
            NmListView n = listNotice(index, s);
            notifyParent(hwnd, LVN_DELETEITEM, n.hdr);
            s = lists().find(hwnd);
            if (!s || index >= static_cast<int>(s->items.size())) return 0;
            s->items.erase(s->items.begin() + index);
            return 1;
        }
        case LVM_DELETEALLITEMS: {
            endLabelEdit(hwnd, false, true);
            if (!(s = lists().find(hwnd))) return 0;
            NmListView n = listNotice(-1, s);
            // A parent that answers TRUE does not want LVN_DELETEITEM for each item.
            const bool quiet = notifyParent(hwnd, LVN_DELETEALLITEMS, n.hdr) != 0;
            for (int i = 0; !quiet; ++i) {
                s = lists().find(hwnd);
                if (!s || i >= static_cast<int>(s->items.size())) break;
                NmListView each = listNotice(i, s);
                notifyParent(hwnd, LVN_DELETEITEM, each.hdr);
            }
            if ((s = lists().find(hwnd))) s->items.clear();
            return 1;
        }
        case LVM_SETITEMW: {
            auto* item = reinterpret_cast<const LvItem*>(lparam);
            if (!item || item->iItem < 0 || item->iItem >= count) return 0;
            auto& target = s->items[static_cast<std::size_t>(item->iItem)];
            if (item->iSubItem > 0) {
                if (!(item->mask & LVIF_TEXT)) return 0;
                if (target.subitems.size() < static_cast<std::size_t>(item->iSubItem)) target.subitems.resize(static_cast<std::size_t>(item->iSubItem));
                target.subitems[static_cast<std::size_t>(item->iSubItem - 1)] = item->pszText ? item->pszText : L"";
                return 1;
            }
            LvItem rest = *item;
            rest.mask &= ~LVIF_STATE;
            applyItem(target, rest);
            if (item->mask & LVIF_STATE) setState(hwnd, item->iItem, item->state, item->stateMask);
            return 1;
        }
        case LVM_SETITEMTEXTW: {
            auto* item = reinterpret_cast<LvItem*>(lparam);
            if (!valid || !item) return 0;
            LvItem set = *item;
            set.iItem = index;
            set.mask = LVIF_TEXT;
            return listViewProc(hwnd, LVM_SETITEMW, 0, reinterpret_cast<LParam>(&set));
        }
        case LVM_GETITEMW: {
            auto* item = reinterpret_cast<LvItem*>(lparam);
            if (!item || item->iItem < 0 || item->iItem >= count) return 0;
            const auto& from = s->items[static_cast<std::size_t>(item->iItem)];
            if (item->mask & LVIF_TEXT) {
                const std::size_t sub = static_cast<std::size_t>(std::max(0, item->iSubItem));
                copyText(sub == 0 ? from.text : sub <= from.subitems.size() ? from.subitems[sub - 1] : std::wstring(), *item);
            }
            if (item->mask & LVIF_IMAGE) item->iImage = from.image;
            if (item->mask & LVIF_PARAM) item->lParam = from.data;
            if (item->mask & LVIF_STATE) item->state = from.state & item->stateMask;
            return 1;
        }
        case LVM_GETITEMTEXTW: {
            auto* item = reinterpret_cast<LvItem*>(lparam);
            if (!valid || !item) return 0;
            const auto& from = s->items[static_cast<std::size_t>(index)];
            const std::size_t sub = static_cast<std::size_t>(std::max(0, item->iSubItem));
            const std::wstring text = sub == 0 ? from.text : sub <= from.subitems.size() ? from.subitems[sub - 1] : std::wstring();
            copyText(text, *item);
            return static_cast<LResult>(std::min(text.size(), static_cast<std::size_t>(std::max(0, item->cchTextMax - 1))));
        }
        case LVM_SETITEMSTATE: {
            const auto* item = reinterpret_cast<const LvItem*>(lparam);
            if (!item) return 0;
            if (index == -1) {
                setAllStates(hwnd, item->state, item->stateMask);
                return 1;
            }
            return setState(hwnd, index, item->state, item->stateMask) ? 1 : 0;
        }
        case LVM_GETITEMSTATE: return valid ? static_cast<LResult>(s->items[static_cast<std::size_t>(index)].state & static_cast<UINT>(lparam)) : 0;
        case LVM_GETNEXTITEM: return nextItem(*s, index, lparam);
        case LVM_FINDITEMW: {
            const auto* find = reinterpret_cast<const LvFindInfo*>(lparam);
            if (!find) return -1;
            for (int i = index + 1; i < count; ++i) {
                const auto& item = s->items[static_cast<std::size_t>(i)];
                if ((find->flags & LVFI_PARAM) && item.data == find->lParam) return i;
                if ((find->flags & LVFI_STRING) && find->psz && item.text == find->psz) return i;
            }
            return -1;
        }
        case LVM_SETIMAGELIST: {
            HImageList& slot = wparam == LVSIL_SMALL ? s->small_images : s->normal_images;
            const HImageList old = slot;
            slot = static_cast<HImageList>(lparam);
            return static_cast<LResult>(old);
        }
        case LVM_GETIMAGELIST: return static_cast<LResult>(wparam == LVSIL_SMALL ? s->small_images : s->normal_images);
        case LVM_SETICONSPACING: {
            const Size old = spacing(hwnd, *s);
            const auto cx = static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam)));
            const auto cy = static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lparam)));
            // -1 in either half asks for the default of that half.
            s->icon_spacing = Size{cx < 0 ? 0 : cx, cy < 0 ? 0 : cy};
            return makeLParam(static_cast<std::uint16_t>(old.cx), static_cast<std::uint16_t>(old.cy));
        }
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            const DWORD old = s->ex_style;
            const DWORD mask = wparam ? static_cast<DWORD>(wparam) : 0xFFFFFFFF;
            s->ex_style = (old & ~mask) | (static_cast<DWORD>(lparam) & mask);
            return static_cast<LResult>(old);
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return static_cast<LResult>(s->ex_style);
        case LVM_SETBKIMAGEW: {
            const auto* image = reinterpret_cast<const LvBkImage*>(lparam);
            if (!image || !(image->ulFlags & LVBKIF_TYPE_WATERMARK)) return 0;
            // A watermark becomes the list's own; a handle that is no bitmap is refused (the
            // caller then still owns and deletes it). Without a bitmap the watermark goes.
            if (image->hbm && !isBitmap(image->hbm)) return 0;
            if (s->watermark && s->watermark != image->hbm) deleteBitmap(s->watermark);
            s->watermark = image->hbm;
            s->watermark_alpha = image->ulFlags & LVBKIF_FLAG_ALPHABLEND;
            return 1;
        }
        case LVM_GETBKIMAGEW: {
            auto* image = reinterpret_cast<LvBkImage*>(lparam);
            if (!image) return 0;
            image->ulFlags = s->watermark ? LVBKIF_TYPE_WATERMARK | (s->watermark_alpha ? LVBKIF_FLAG_ALPHABLEND : 0u) : 0u;
            image->hbm = s->watermark;
            return 1;
        }
        case LVM_INSERTCOLUMNW: {
            const auto* column = reinterpret_cast<const LvColumn*>(lparam);
            if (!column) return -1;
            const int at = std::clamp(index, 0, static_cast<int>(s->columns.size()));
            s->columns.insert(s->columns.begin() + at, ListViewColumn{column->pszText ? column->pszText : L"", column->cx});
            if (const Hwnd header = headerOf(hwnd)) {
                HdItem item{HDI_TEXT | HDI_WIDTH, column->cx, column->pszText};
                ui.sendMessage(header, HDM_INSERTITEMW, static_cast<WParam>(at), reinterpret_cast<LParam>(&item));
            }
            return at;
        }
        case LVM_SETCOLUMNWIDTH: {
            if (index < 0 || index >= static_cast<int>(s->columns.size())) return 0;
            const int width = static_cast<int>(static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam))));
            s->columns[static_cast<std::size_t>(index)].width = width;
            if (const Hwnd header = headerOf(hwnd)) {
                HdItem item{HDI_WIDTH, width, nullptr};
                ui.sendMessage(header, HDM_SETITEMW, wparam, reinterpret_cast<LParam>(&item));
            }
            return 1;
        }
        case LVM_GETCOLUMNWIDTH:
            return index >= 0 && index < static_cast<int>(s->columns.size()) ? s->columns[static_cast<std::size_t>(index)].width : 0;
        case LVM_GETITEMRECT: {
            auto* rect = reinterpret_cast<Rect*>(lparam);
            if (!valid || !rect) return 0;
            *rect = itemRect(hwnd, *s, index, rect->left);
            return 1;
        }
        case LVM_HITTEST: {
            auto* info = reinterpret_cast<LvHitTestInfo*>(lparam);
            if (!info) return -1;
            *info = hitTest(hwnd, *s, info->pt);
            return info->iItem;
        }
        case LVM_EDITLABELW:
            if (index < 0) {
                endLabelEdit(hwnd, false, true);
                return 0;
            }
            return beginLabelEdit(hwnd, index).toLParam();
        case LVM_GETEDITCONTROL: return s->edit.toLParam();
        case WM_TIMER:
            if (wparam != kLabelEditTimer) return ui.defWindowProc(hwnd, message, wparam, lparam);
            ui.killTimer(hwnd, kLabelEditTimer);
            beginLabelEdit(hwnd, nextItem(*s, -1, LVNI_FOCUSED));
            return 0;
        case LVM_CREATEDRAGIMAGE: return static_cast<LResult>(createDragImage(hwnd, *s, index, reinterpret_cast<Point*>(lparam)));
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            ui.killTimer(hwnd, kLabelEditTimer);
            ui.setFocus(hwnd);
            s = lists().find(hwnd);
            if (!s) return 0;
            const Point at = pointFromLParam(lparam);
            const LvHitTestInfo hit = hitTest(hwnd, *s, at);
            const bool on_focused_label = hit.iItem >= 0 && (hit.flags & LVHT_ONITEMLABEL) && hit.iItem == nextItem(*s, -1, LVNI_FOCUSED) &&
                                          (s->items[static_cast<std::size_t>(hit.iItem)].state & LVIS_SELECTED);
            selectOnly(hwnd, hit.iItem);
            if (message == WM_LBUTTONDOWN && (s = lists().find(hwnd))) {
                s->pressed = true;
                s->pressed_item = hit.iItem;
                s->pressed_at = at;
                s->pressed_on_focused_label = on_focused_label;
            }
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!s->pressed || !(wparam & MK_LBUTTON)) return 0;
            const Point at = pointFromLParam(lparam);
            const int dpi = dpiOf(hwnd);
            // Beyond the drag rectangle the press becomes a drag of the pressed item.
            if (std::abs(at.x - s->pressed_at.x) * 2 <= ui.getSystemMetricsForDpi(SM_CXDRAG, static_cast<unsigned>(dpi)) &&
                std::abs(at.y - s->pressed_at.y) * 2 <= ui.getSystemMetricsForDpi(SM_CYDRAG, static_cast<unsigned>(dpi))) {
                return 0;
            }
            s->pressed = false;
            if (s->pressed_item < 0) return 0;
            NmListView n = listNotice(s->pressed_item, s);
            n.ptAction = s->pressed_at;
            notifyParent(hwnd, LVN_BEGINDRAG, n.hdr);
            return 0;
        }
        case WM_LBUTTONUP: {
            if (!s->pressed) return 0;
            s->pressed = false;
            const bool edit_later = s->pressed_on_focused_label && (ui.style(hwnd) & LVS_EDITLABELS);
            activate(hwnd, NM_CLICK, s->pressed_item, pointFromLParam(lparam));
            if (edit_later && lists().find(hwnd)) ui.setTimer(hwnd, kLabelEditTimer, kDoubleClickMs);
            return 0;
        }
        case WM_RBUTTONUP: {
            const Point at = pointFromLParam(lparam);
            activate(hwnd, NM_RCLICK, hitTest(hwnd, *s, at).iItem, at);
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            ui.killTimer(hwnd, kLabelEditTimer);
            const Point at = pointFromLParam(lparam);
            activate(hwnd, NM_DBLCLK, hitTest(hwnd, *s, at).iItem, at);
            return 0;
        }
        case WM_KEYDOWN: {
            NmLvKeyDown key;
            key.wVKey = static_cast<std::uint16_t>(wparam);
            notifyParent(hwnd, LVN_KEYDOWN, key.hdr);
            s = lists().find(hwnd);
            if (!s || s->items.empty()) return 0;
            if (wparam == VK_RETURN) {
                NmHdr h;
                notifyParent(hwnd, NM_RETURN, h);
                return 0;
            }
            int focus = nextItem(*s, -1, LVNI_FOCUSED);
            const int last = static_cast<int>(s->items.size()) - 1;
            const int row = reportMode(hwnd) ? 1 : columnsPerRow(hwnd, *s);
            int target = focus;
            switch (wparam) {
                case VK_LEFT: target = reportMode(hwnd) ? focus : focus - 1; break;
                case VK_RIGHT: target = reportMode(hwnd) ? focus : focus + 1; break;
                case VK_UP: target = focus - row; break;
                case VK_DOWN: target = focus < 0 ? 0 : focus + row; break;
                case VK_HOME: target = 0; break;
                case VK_END: target = last; break;
                default: return 0;
            }
            if (focus < 0) target = 0;
            if (target < 0 || target > last) return 0;
            selectOnly(hwnd, target);
            return 0;
        }
        case WM_SETFOCUS: {
            NmHdr h;
            notifyParent(hwnd, NM_SETFOCUS, h);
            return 0;
        }
        case WM_KILLFOCUS: {
            NmHdr h;
            notifyParent(hwnd, NM_KILLFOCUS, h);
            return 0;
        }
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

}  // namespace platform::ui
