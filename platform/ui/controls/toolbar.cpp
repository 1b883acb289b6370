#include "platform/ui/controls/toolbar.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/dialog_manager.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

ControlTable<ToolbarState>& toolbars() {
    static ControlTable<ToolbarState> table;
    return table;
}

int scaled(Hwnd hwnd, int value) { return mulDiv(value, static_cast<int>(system().getDpiForWindow(hwnd)), 96); }

bool isSeparator(const ToolbarButton& b) { return b.style & BTNS_SEP; }
bool hidden(const ToolbarButton& b) { return b.state & TBSTATE_HIDDEN; }

Size bitmapSize(Hwnd hwnd, const ToolbarState& s) {
    if (s.bitmap_size.cx > 0 && s.bitmap_size.cy > 0) return s.bitmap_size;
    return Size{scaled(hwnd, 16), scaled(hwnd, 15)};
}

// Captions are one or more lines ("Keyboard\r\nHotkey"); the model measures them in the dialog
// font's average character, as the renderer's font is not at hand here.
std::vector<std::wstring> captionLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring line;
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (c != L'&') {
            line += c;
        }
    }
    if (!line.empty() || !text.empty()) lines.push_back(std::move(line));
    return lines;
}

Size fontUnits(Hwnd hwnd) { return dialogBaseUnits(DialogTemplate{}, system().getDpiForWindow(hwnd)); }

bool hasDropArrow(const ToolbarState& s, const ToolbarButton& b) {
    return (b.style & BTNS_WHOLEDROPDOWN) || ((b.style & BTNS_DROPDOWN) && (s.ex_style & TBSTYLE_EX_DRAWDDARROWS));
}

// Every button has the same size: the largest picture-and-caption cell of the bar.
Size buttonSize(Hwnd hwnd, const ToolbarState& s) {
    if (s.button_size.cx > 0 && s.button_size.cy > 0) return s.button_size;
    const Size bitmap = bitmapSize(hwnd, s);
    const Size font = fontUnits(hwnd);
    const bool list = system().style(hwnd) & TBSTYLE_LIST;
    int text_width = 0;
    int rows = 0;
    for (const auto& b : s.buttons) {
        if (isSeparator(b) || b.text.empty()) continue;
        const auto lines = captionLines(b.text);
        rows = std::max(rows, static_cast<int>(lines.size()));
        for (const auto& line : lines) text_width = std::max(text_width, static_cast<int>(line.size()) * font.cx);
    }
    const int pad = scaled(hwnd, 7);
    if (list) {
        return Size{bitmap.cx + pad + (text_width ? text_width + scaled(hwnd, 4) : 0), std::max(bitmap.cy, rows * font.cy) + pad};
    }
    return Size{std::max(bitmap.cx, text_width) + pad, bitmap.cy + pad + rows * font.cy};
}

int arrowWidth(Hwnd hwnd) { return scaled(hwnd, 14); }

std::vector<Rect> layout(Hwnd hwnd, const ToolbarState& s) {
    std::vector<Rect> rects;
    const Size cell = buttonSize(hwnd, s);
    int x = 0;
    for (const auto& b : s.buttons) {
        if (hidden(b)) {
            rects.push_back(Rect{x, 0, x, 0});
            continue;
        }
        const int width = isSeparator(b) ? scaled(hwnd, 8) : cell.cx + (hasDropArrow(s, b) ? arrowWidth(hwnd) : 0);
        rects.push_back(Rect{x, 0, x + width, cell.cy});
        x += width;
    }
    return rects;
}

int hitButton(Hwnd hwnd, const ToolbarState& s, Point pt) {
    const auto rects = layout(hwnd, s);
    for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
        if (rects[static_cast<std::size_t>(i)].contains(pt)) return i;
    }
    return -1;
}

int indexOfCommand(const ToolbarState& s, WParam command) {
    for (int i = 0; i < static_cast<int>(s.buttons.size()); ++i) {
        const auto& b = s.buttons[static_cast<std::size_t>(i)];
        if (!isSeparator(b) && b.command == static_cast<int>(command)) return i;
    }
    return -1;
}

ToolbarButton fromTbButton(const TbButton& t) {
    return ToolbarButton{t.iBitmap, t.idCommand, t.fsState, t.fsStyle, t.dwData, t.pszText ? t.pszText : L""};
}

// The run of check-group buttons around a button: they share one checked button.
std::pair<int, int> groupOf(const ToolbarState& s, int index) {
    auto inGroup = [&](int i) {
        const auto& b = s.buttons[static_cast<std::size_t>(i)];
        return !isSeparator(b) && (b.style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP;
    };
    int first = index;
    int last = index;
    while (first > 0 && inGroup(first - 1)) --first;
    while (last + 1 < static_cast<int>(s.buttons.size()) && inGroup(last + 1)) ++last;
    return {first, last};
}

void setChecked(ToolbarState& s, int index, bool checked) {
    auto& b = s.buttons[static_cast<std::size_t>(index)];
    if (checked && (b.style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
        const auto [first, last] = groupOf(s, index);
        for (int i = first; i <= last; ++i) s.buttons[static_cast<std::size_t>(i)].state &= ~TBSTATE_CHECKED;
    }
    b.state = checked ? (b.state | TBSTATE_CHECKED) : (b.state & ~TBSTATE_CHECKED);
}

int commandAt(const ToolbarState& s, int index) {
    return index >= 0 && index < static_cast<int>(s.buttons.size()) ? s.buttons[static_cast<std::size_t>(index)].command : 0;
}

// Hot tracking of a flat toolbar; the owner may keep the old hot button by answering nonzero.
void setHot(Hwnd hwnd, int index, DWORD flags) {
    ToolbarState* s = toolbars().find(hwnd);
    if (!s || s->hot == index) return;
    NmTbHotItem n;
    n.idOld = s->hot >= 0 ? commandAt(*s, s->hot) : 0;
    n.idNew = index >= 0 ? commandAt(*s, index) : 0;
    n.dwFlags = flags | (index < 0 ? HICF_LEAVING : 0);
    if (notifyParent(hwnd, TBN_HOTITEMCHANGE, n.hdr) != 0) return;
    if ((s = toolbars().find(hwnd))) s->hot = index;
}

bool usable(const ToolbarState& s, int index) {
    if (index < 0 || index >= static_cast<int>(s.buttons.size())) return false;
    const auto& b = s.buttons[static_cast<std::size_t>(index)];
    return !isSeparator(b) && !hidden(b) && (b.state & TBSTATE_ENABLED);
}

void dropDown(Hwnd hwnd, int index) {
    ToolbarState* s = toolbars().find(hwnd);
    if (!s) return;
    const auto& b = s->buttons[static_cast<std::size_t>(index)];
    NmToolbar n;
    n.iItem = b.command;
    n.tbButton = TbButton{b.image, b.command, b.state, b.style, b.data, nullptr};
    n.rcButton = toolbarButtonRect(hwnd, index);
    // The button shows pressed while its menu is open (the owner tracks it inside the notice).
    s->buttons[static_cast<std::size_t>(index)].state |= TBSTATE_PRESSED;
    notifyParent(hwnd, TBN_DROPDOWN, n.hdr);
    if ((s = toolbars().find(hwnd)) && index < static_cast<int>(s->buttons.size())) {
        s->buttons[static_cast<std::size_t>(index)].state &= ~TBSTATE_PRESSED;
    }
}

void click(Hwnd hwnd, int index, Point at) {
    ToolbarState* s = toolbars().find(hwnd);
    if (!s) return;
    auto& b = s->buttons[static_cast<std::size_t>(index)];
    if ((b.style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) setChecked(*s, index, true);
    else if (b.style & BTNS_CHECK) setChecked(*s, index, !(b.state & TBSTATE_CHECKED));
    const int command = b.command;
    NmMouse n;
    n.dwItemSpec = static_cast<std::uintptr_t>(command);
    n.dwItemData = b.data;
    n.pt = at;
    // An owner that answers NM_CLICK with TRUE has handled the click itself.
    if (notifyParent(hwnd, NM_CLICK, n.hdr) != 0) return;
    auto& ui = system();
    if (const Hwnd parent = ui.getParent(hwnd)) {
        ui.sendMessage(parent, WM_COMMAND, makeWParam(static_cast<std::uint16_t>(command), BN_CLICKED), hwnd.toLParam());
    }
}

// TB_ENABLEBUTTON / CHECKBUTTON / PRESSBUTTON / HIDEBUTTON: one state bit by command.
LResult setStateBit(ToolbarState& s, WParam command, std::uint8_t bit, bool on) {
    const int index = indexOfCommand(s, command);
    if (index < 0) return 0;
    if (bit == TBSTATE_CHECKED) {
        setChecked(s, index, on);
    } else {
        auto& state = s.buttons[static_cast<std::size_t>(index)].state;
        state = on ? (state | bit) : (state & ~bit);
    }
    return 1;
}

LResult stateBit(const ToolbarState& s, WParam command, std::uint8_t bit) {
    const int index = indexOfCommand(s, command);
    if (index < 0) return -1;
    return (s.buttons[static_cast<std::size_t>(index)].state & bit) ? 1 : 0;
}

}  // namespace

const ToolbarState* toolbarState(Hwnd hwnd) { return toolbars().find(hwnd); }

Rect toolbarButtonRect(Hwnd hwnd, int index) {
    const ToolbarState* s = toolbars().find(hwnd);
    if (!s || index < 0 || index >= static_cast<int>(s->buttons.size())) return {};
    return layout(hwnd, *s)[static_cast<std::size_t>(index)];
}

Rect toolbarDropDownRect(Hwnd hwnd, int index) {
    const ToolbarState* s = toolbars().find(hwnd);
    if (!s || index < 0 || index >= static_cast<int>(s->buttons.size())) return {};
    const auto& b = s->buttons[static_cast<std::size_t>(index)];
    if (!hasDropArrow(*s, b) || hidden(b)) return {};
    const Rect r = layout(hwnd, *s)[static_cast<std::size_t>(index)];
    return Rect{r.right - arrowWidth(hwnd), r.top, r.right, r.bottom};
}

bool loadToolbarButtons(Hwnd toolbar, const ToolbarResource& resource) {
    ToolbarState* s = toolbars().find(toolbar);
    if (!s) return false;
    s->buttons.clear();
    s->hot = -1;
    s->pressed = -1;
    s->bitmap_size = Size{resource.image_width, resource.image_height};
    int image = 0;
    for (const std::uint32_t command : resource.commands) {
        if (command == 0) s->buttons.push_back(ToolbarButton{0, 0, TBSTATE_ENABLED, BTNS_SEP, 0, {}});
        else s->buttons.push_back(ToolbarButton{image++, static_cast<int>(command), TBSTATE_ENABLED, BTNS_BUTTON, 0, {}});
    }
    return true;
}

LResult toolbarProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        toolbars().create(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    ToolbarState* s = toolbars().find(hwnd);
    if (!s || message == WM_NCDESTROY) {
        if (s) toolbars().erase(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    const int count = static_cast<int>(s->buttons.size());
    const auto index = static_cast<int>(static_cast<std::intptr_t>(wparam));
    switch (message) {
        case TB_BUTTONSTRUCTSIZE: return 0;
        case TB_ADDBUTTONSW:
        case TB_INSERTBUTTONW: {
            const auto* buttons = reinterpret_cast<const TbButton*>(lparam);
            if (!buttons) return 0;
            if (message == TB_ADDBUTTONSW) {
                for (WParam i = 0; i < wparam; ++i) s->buttons.push_back(fromTbButton(buttons[i]));
            } else {
                const int at = index < 0 || index > count ? count : index;
                s->buttons.insert(s->buttons.begin() + at, fromTbButton(*buttons));
            }
            s->hot = -1;
            return 1;
        }
        case TB_DELETEBUTTON:
            if (index < 0 || index >= count) return 0;
            s->buttons.erase(s->buttons.begin() + index);
            s->hot = -1;
            s->pressed = -1;
            return 1;
        case TB_BUTTONCOUNT: return count;
        case TB_GETBUTTON: {
            auto* out = reinterpret_cast<TbButton*>(lparam);
            if (index < 0 || index >= count || !out) return 0;
            const auto& b = s->buttons[static_cast<std::size_t>(index)];
            // The caption comes through TB_GETBUTTONINFO, which copies it.
            *out = TbButton{b.image, b.command, b.state, b.style, b.data, nullptr};
            return 1;
        }
        case TB_COMMANDTOINDEX: return indexOfCommand(*s, wparam);
        case TB_ENABLEBUTTON: return setStateBit(*s, wparam, TBSTATE_ENABLED, loWord(static_cast<std::uintptr_t>(lparam)) != 0);
        case TB_CHECKBUTTON: return setStateBit(*s, wparam, TBSTATE_CHECKED, loWord(static_cast<std::uintptr_t>(lparam)) != 0);
        case TB_PRESSBUTTON: return setStateBit(*s, wparam, TBSTATE_PRESSED, loWord(static_cast<std::uintptr_t>(lparam)) != 0);
        case TB_HIDEBUTTON: return setStateBit(*s, wparam, TBSTATE_HIDDEN, loWord(static_cast<std::uintptr_t>(lparam)) != 0);
        case TB_ISBUTTONENABLED: return stateBit(*s, wparam, TBSTATE_ENABLED);
        case TB_ISBUTTONCHECKED: return stateBit(*s, wparam, TBSTATE_CHECKED);
        case TB_ISBUTTONPRESSED: return stateBit(*s, wparam, TBSTATE_PRESSED);
        case TB_ISBUTTONHIDDEN: return stateBit(*s, wparam, TBSTATE_HIDDEN);
        case TB_SETSTATE: {
            const int at = indexOfCommand(*s, wparam);
            if (at < 0) return 0;
            s->buttons[static_cast<std::size_t>(at)].state = static_cast<std::uint8_t>(loWord(static_cast<std::uintptr_t>(lparam)));
            return 1;
        }
        case TB_GETSTATE: {
            const int at = indexOfCommand(*s, wparam);
            return at < 0 ? -1 : s->buttons[static_cast<std::size_t>(at)].state;
        }
        case TB_GETITEMRECT:
        case TB_GETRECT: {
            auto* rect = reinterpret_cast<Rect*>(lparam);
            const int at = message == TB_GETRECT ? indexOfCommand(*s, wparam) : index;
            if (!rect || at < 0 || at >= count) return 0;
            *rect = toolbarButtonRect(hwnd, at);
            return 1;
        }
        case TB_HITTEST: {
            // A button's index; a separator's as a negative number; -1 away from every item.
            const auto* pt = reinterpret_cast<const Point*>(lparam);
            if (!pt) return -1;
            const int hit = hitButton(hwnd, *s, *pt);
            if (hit < 0) return -1;
            return isSeparator(s->buttons[static_cast<std::size_t>(hit)]) ? -std::max(1, hit) : hit;
        }
        case TB_SETBITMAPSIZE:
        case TB_SETBUTTONSIZE: {
            const Size size{loWord(static_cast<std::uintptr_t>(lparam)), hiWord(static_cast<std::uintptr_t>(lparam))};
            (message == TB_SETBITMAPSIZE ? s->bitmap_size : s->button_size) = size;
            return 1;
        }
        case TB_GETBUTTONSIZE: {
            const Size size = buttonSize(hwnd, *s);
            return makeLParam(static_cast<std::uint16_t>(size.cx), static_cast<std::uint16_t>(size.cy));
        }
        case TB_SETIMAGELIST:
        case TB_SETHOTIMAGELIST: {
            HImageList& slot = message == TB_SETIMAGELIST ? s->images : s->hot_images;
            const HImageList old = slot;
            slot = static_cast<HImageList>(lparam);
            return static_cast<LResult>(old);
        }
        case TB_GETIMAGELIST: return static_cast<LResult>(s->images);
        case TB_GETHOTIMAGELIST: return static_cast<LResult>(s->hot_images);
        case TB_SETEXTENDEDSTYLE: {
            const DWORD old = s->ex_style;
            s->ex_style = static_cast<DWORD>(lparam);
            return static_cast<LResult>(old);
        }
        case TB_GETEXTENDEDSTYLE: return static_cast<LResult>(s->ex_style);
        case TB_GETHOTITEM: return s->hot;
        case TB_SETHOTITEM: {
            const int old = s->hot;
            s->hot = usable(*s, index) ? index : -1;
            return old;
        }
        case TB_GETBUTTONINFOW:
        case TB_SETBUTTONINFOW: {
            auto* info = reinterpret_cast<TbButtonInfo*>(lparam);
            if (!info) return -1;
            const int at = (info->dwMask & TBIF_BYINDEX) ? index : indexOfCommand(*s, wparam);
            if (at < 0 || at >= count) return message == TB_GETBUTTONINFOW ? -1 : 0;
            auto& b = s->buttons[static_cast<std::size_t>(at)];
            const UINT mask = info->dwMask;
            if (message == TB_SETBUTTONINFOW) {
                if (mask & TBIF_COMMAND) b.command = info->idCommand;
                if (mask & TBIF_IMAGE) b.image = info->iImage;
                if (mask & TBIF_STATE) b.state = info->fsState;
                if (mask & TBIF_STYLE) b.style = info->fsStyle;
                if (mask & TBIF_LPARAM) b.data = static_cast<std::uintptr_t>(info->lParam);
                if (mask & TBIF_TEXT) b.text = info->pszText ? info->pszText : L"";
                return 1;
            }
            if (mask & TBIF_COMMAND) info->idCommand = b.command;
            if (mask & TBIF_IMAGE) info->iImage = b.image;
            if (mask & TBIF_STATE) info->fsState = b.state;
            if (mask & TBIF_STYLE) info->fsStyle = b.style;
            if (mask & TBIF_LPARAM) info->lParam = static_cast<LParam>(b.data);
            if ((mask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
                const std::size_t n = std::min(b.text.size(), static_cast<std::size_t>(info->cchText - 1));
                std::copy(b.text.begin(), b.text.begin() + static_cast<std::ptrdiff_t>(n), info->pszText);
                info->pszText[n] = L'\0';
            }
            return at;
        }
        case TB_AUTOSIZE: {
            // Docked at the top of its parent: the parent's width, one row of buttons high.
            const Hwnd parent = ui.getParent(hwnd);
            const int width = parent ? ui.getClientRect(parent).width() : ui.getWindowRect(hwnd).width();
            ui.setWindowPos(hwnd, Hwnd{}, 0, 0, width, buttonSize(hwnd, *s).cy, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            const Point at = pointFromLParam(lparam);
            const int hit = hitButton(hwnd, *s, at);
            if (!usable(*s, hit)) return 0;
            const auto& b = s->buttons[static_cast<std::size_t>(hit)];
            // A drop-down button opens its menu on the press: the whole button, or only its arrow
            // when the arrow is drawn apart.
            const bool split = (b.style & BTNS_DROPDOWN) && (s->ex_style & TBSTYLE_EX_DRAWDDARROWS) && !(b.style & BTNS_WHOLEDROPDOWN);
            if ((b.style & BTNS_WHOLEDROPDOWN) || ((b.style & BTNS_DROPDOWN) && (!split || toolbarDropDownRect(hwnd, hit).contains(at)))) {
                dropDown(hwnd, hit);
                return 0;
            }
            s->buttons[static_cast<std::size_t>(hit)].state |= TBSTATE_PRESSED;
            s->pressed = hit;
            ui.setCapture(hwnd);
            return 0;
        }
        case WM_LBUTTONUP: {
            const int pressed = s->pressed;
            if (pressed < 0) return 0;
            s->pressed = -1;
            if (pressed < count) s->buttons[static_cast<std::size_t>(pressed)].state &= ~TBSTATE_PRESSED;
            ui.releaseCapture();
            const Point at = pointFromLParam(lparam);
            if ((s = toolbars().find(hwnd)) && hitButton(hwnd, *s, at) == pressed && usable(*s, pressed)) click(hwnd, pressed, at);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window took the mouse mid-press (a dialog, a menu): the press comes to nothing.
            if (s->pressed >= 0 && s->pressed < count) s->buttons[static_cast<std::size_t>(s->pressed)].state &= ~TBSTATE_PRESSED;
            s->pressed = -1;
            return 0;
        case WM_RBUTTONUP: {
            const Point at = pointFromLParam(lparam);
            const int hit = hitButton(hwnd, *s, at);
            NmMouse n;
            n.dwItemSpec = hit >= 0 && !isSeparator(s->buttons[static_cast<std::size_t>(hit)])
                               ? static_cast<std::uintptr_t>(s->buttons[static_cast<std::size_t>(hit)].command)
                               : static_cast<std::uintptr_t>(-1);
            n.pt = at;
            notifyParent(hwnd, NM_RCLICK, n.hdr);
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!(ui.style(hwnd) & TBSTYLE_FLAT)) return 0;
            const int hit = hitButton(hwnd, *s, pointFromLParam(lparam));
            setHot(hwnd, usable(*s, hit) ? hit : -1, HICF_MOUSE);
            return 0;
        }
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

}  // namespace platform::ui
