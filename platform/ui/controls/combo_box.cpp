#include "platform/ui/controls/combo_box.hpp"

#include "platform/ui/controls/common_controls.hpp"

#include <algorithm>
#include <cwctype>

namespace platform::ui {

namespace {

ControlTable<ComboBoxState>& combos() {
    static ControlTable<ComboBoxState> table;
    return table;
}

bool sameText(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

void showSelection(Hwnd hwnd, const ComboBoxState& c) {
    const std::wstring text = c.selected >= 0 ? c.items[static_cast<std::size_t>(c.selected)].text : std::wstring();
    system().defWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LParam>(text.c_str()));
}

void select(Hwnd hwnd, ComboBoxState& c, int index) {
    c.selected = index;
    showSelection(hwnd, c);
}

// A change made by the user, from the keyboard or the open list.
void userSelect(Hwnd hwnd, ComboBoxState& c, int index) {
    index = std::clamp(index, 0, static_cast<int>(c.items.size()) - 1);
    if (index == c.selected) return;
    select(hwnd, c, index);
    notifyCommand(hwnd, CBN_SELCHANGE);
}

void drop(Hwnd hwnd, ComboBoxState& c) {
    if (c.dropped) return;
    notifyCommand(hwnd, CBN_DROPDOWN);
    c.dropped = true;
    c.selected_at_drop = c.selected;
}

void close(Hwnd hwnd, ComboBoxState& c, bool take) {
    if (!c.dropped) return;
    c.dropped = false;
    if (take) {
        notifyCommand(hwnd, CBN_SELENDOK);
    } else {
        select(hwnd, c, c.selected_at_drop);
        notifyCommand(hwnd, CBN_SELENDCANCEL);
    }
    notifyCommand(hwnd, CBN_CLOSEUP);
}

}  // namespace

const ComboBoxState* comboBoxState(Hwnd hwnd) { return combos().find(hwnd); }

LResult comboBoxProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        combos().create(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    ComboBoxState* c = combos().find(hwnd);
    if (!c || message == WM_NCDESTROY) {
        if (c) combos().erase(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    const int count = static_cast<int>(c->items.size());
    auto valid = [&](WParam index) { return static_cast<int>(index) >= 0 && static_cast<int>(index) < count; };
    switch (message) {
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            const std::wstring text = lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"";
            int at = message == CB_ADDSTRING ? count : static_cast<int>(static_cast<std::intptr_t>(wparam));
            if (at < 0) at = count;
            if (at > count) return CB_ERR;
            if (message == CB_ADDSTRING && (ui.style(hwnd) & 0x100 /* CBS_SORT */)) {
                at = static_cast<int>(std::upper_bound(c->items.begin(), c->items.end(), text,
                                                       [](const std::wstring& t, const ComboItem& i) { return t < i.text; }) -
                                      c->items.begin());
            }
            c->items.insert(c->items.begin() + at, ComboItem{text, 0});
            if (c->selected >= at) ++c->selected;
            return at;
        }
        case CB_DELETESTRING: {
            if (!valid(wparam)) return CB_ERR;
            const int at = static_cast<int>(wparam);
            c->items.erase(c->items.begin() + at);
            if (c->selected == at) select(hwnd, *c, -1);
            else if (c->selected > at) --c->selected;
            return count - 1;
        }
        case CB_RESETCONTENT:
            c->items.clear();
            select(hwnd, *c, -1);
            return 0;
        case CB_GETCOUNT: return count;
        case CB_GETCURSEL: return c->selected;
        case CB_SETCURSEL:
            if (!valid(wparam)) {
                select(hwnd, *c, -1);
                return CB_ERR;
            }
            select(hwnd, *c, static_cast<int>(wparam));
            return c->selected;
        case CB_GETLBTEXTLEN: return valid(wparam) ? static_cast<LResult>(c->items[wparam].text.size()) : CB_ERR;
        case CB_GETLBTEXT: {
            if (!valid(wparam)) return CB_ERR;
            const auto& text = c->items[wparam].text;
            if (lparam) std::copy(text.c_str(), text.c_str() + text.size() + 1, reinterpret_cast<wchar_t*>(lparam));
            return static_cast<LResult>(text.size());
        }
        case CB_GETITEMDATA: return valid(wparam) ? c->items[wparam].data : CB_ERR;
        case CB_SETITEMDATA:
            if (!valid(wparam)) return CB_ERR;
            c->items[wparam].data = lparam;
            return 0;
        case CB_FINDSTRINGEXACT:
        case CB_SELECTSTRING: {
            const std::wstring text = lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"";
            const int from = static_cast<int>(static_cast<std::intptr_t>(wparam));
            for (int k = 1; k <= count; ++k) {
                const int i = (from + k + count) % count;  // the search starts after `from` and wraps
                const auto& item = c->items[static_cast<std::size_t>(i)].text;
                const bool match = message == CB_FINDSTRINGEXACT
                                       ? sameText(item, text)
                                       : sameText(item.substr(0, text.size()), text);
                if (match) {
                    if (message == CB_SELECTSTRING) select(hwnd, *c, i);
                    return i;
                }
            }
            return CB_ERR;
        }
        case CB_SHOWDROPDOWN:
            if (wparam) drop(hwnd, *c);
            else close(hwnd, *c, true);
            return 1;
        case CB_GETDROPPEDSTATE: return c->dropped ? 1 : 0;
        case WM_KEYDOWN:
            switch (wparam) {
                case VK_DOWN: userSelect(hwnd, *c, c->selected + 1); return 0;
                case VK_UP: userSelect(hwnd, *c, c->selected < 0 ? 0 : c->selected - 1); return 0;
                case VK_HOME: userSelect(hwnd, *c, 0); return 0;
                case VK_END: userSelect(hwnd, *c, count - 1); return 0;
                case VK_RETURN: close(hwnd, *c, true); return 0;
                case VK_ESCAPE: close(hwnd, *c, false); return 0;
                default: return 0;
            }
        case WM_LBUTTONDOWN:
            if (c->dropped) close(hwnd, *c, true);
            else drop(hwnd, *c);
            return 0;
        case WM_KILLFOCUS:
            // Leaving an open list takes what is selected, as a click elsewhere does on Windows.
            close(hwnd, *c, true);
            return 0;
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

// The open list's rows are chosen by the host's pointer; this is what a click on row `index` does.
LResult comboBoxChoose(Hwnd hwnd, int index) {
    ComboBoxState* c = combos().find(hwnd);
    if (!c || !c->dropped || index < 0 || index >= static_cast<int>(c->items.size())) return CB_ERR;
    userSelect(hwnd, *c, index);
    close(hwnd, *c, true);
    return index;
}

}  // namespace platform::ui
