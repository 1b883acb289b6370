#include "platform/ui/controls/common_controls.hpp"

#include "platform/ui/controls/menu.hpp"

#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/controls/edit_control.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/toolbar.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/controls/header_control.hpp"
#include "platform/ui/dialog_manager.hpp"

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {

ControlTable<StaticState>& statics() {
    static ControlTable<StaticState> table;
    return table;
}
ControlTable<TrackBarState>& trackBars() {
    static ControlTable<TrackBarState> table;
    return table;
}
ControlTable<ProgressState>& progressBars() {
    static ControlTable<ProgressState> table;
    return table;
}
ControlTable<LinkState>& links() {
    static ControlTable<LinkState> table;
    return table;
}
ControlTable<TabState>& tabs() {
    static ControlTable<TabState> table;
    return table;
}

// Creates the model with the window and removes it after the last message, around a procedure
// that handles the class's own messages (and answers nullopt for the rest).
template <class Model, class Handler>
LResult modelProc(ControlTable<Model>& table, Hwnd hwnd, UINT message, WParam wparam, LParam lparam, Handler handle) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        table.create(hwnd);
    } else if (message == WM_NCDESTROY) {
        table.erase(hwnd);
    } else if (Model* model = table.find(hwnd)) {
        if (std::optional<LResult> answer = handle(*model)) return *answer;
    }
    return ui.defWindowProc(hwnd, message, wparam, lparam);
}

LResult staticProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        auto& s = statics().create(hwnd);
        const auto* cs = reinterpret_cast<const CreateStruct*>(lparam);
        if (cs && cs->lpCreateParams && ui.getParent(hwnd)) {
            s.picture_id = static_cast<const DialogItemTemplate*>(cs->lpCreateParams)->picture_id;
        }
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    return modelProc(statics(), hwnd, message, wparam, lparam, [&](StaticState& s) -> std::optional<LResult> {
        switch (message) {
            case STM_SETICON:
            case STM_SETIMAGE: {
                // The control answers the image it showed before; the caller owns both.
                const auto old = static_cast<LResult>(s.image);
                s.image = static_cast<std::uintptr_t>(message == STM_SETICON ? wparam : static_cast<WParam>(lparam));
                return old;
            }
            case STM_GETICON:
            case STM_GETIMAGE: return static_cast<LResult>(s.image);
            case WM_LBUTTONUP:
                if (ui.style(hwnd) & SS_NOTIFY) notifyCommand(hwnd, STN_CLICKED);
                return 0;
            case WM_LBUTTONDBLCLK:
                if (ui.style(hwnd) & SS_NOTIFY) notifyCommand(hwnd, STN_DBLCLK);
                return 0;
            default: return std::nullopt;
        }
    });
}

void scrollNotice(Hwnd hwnd, WParam code, int pos) {
    auto& ui = system();
    const UINT message = (ui.style(hwnd) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    if (const Hwnd parent = ui.getParent(hwnd)) {
        ui.sendMessage(parent, message, makeWParam(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(pos)), hwnd.toLParam());
    }
}

LResult trackBarProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    return modelProc(trackBars(), hwnd, message, wparam, lparam, [&](TrackBarState& t) -> std::optional<LResult> {
        auto clampPos = [&](int v) { return std::clamp(v, t.min, std::max(t.min, t.max)); };
        switch (message) {
            case TBM_GETPOS: return t.pos;
            case TBM_GETRANGEMIN: return t.min;
            case TBM_GETRANGEMAX: return t.max;
            case TBM_SETPOS: t.pos = clampPos(static_cast<int>(lparam)); return 0;
            case TBM_SETRANGE:
                t.min = static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam)));
                t.max = static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lparam)));
                t.pos = clampPos(t.pos);
                return 0;
            case TBM_SETRANGEMIN: t.min = static_cast<int>(lparam); t.pos = clampPos(t.pos); return 0;
            case TBM_SETRANGEMAX: t.max = static_cast<int>(lparam); t.pos = clampPos(t.pos); return 0;
            case TBM_SETPAGESIZE: { const int old = t.page; t.page = static_cast<int>(lparam); return old; }
            case TBM_SETLINESIZE: { const int old = t.line; t.line = static_cast<int>(lparam); return old; }
            case WM_KEYDOWN: {
                WParam code;
                int to;
                switch (wparam) {
                    case VK_LEFT: case VK_UP: code = TB_LINEUP; to = t.pos - t.line; break;
                    case VK_RIGHT: case VK_DOWN: code = TB_LINEDOWN; to = t.pos + t.line; break;
                    case VK_PRIOR: code = TB_PAGEUP; to = t.pos - t.page; break;
                    case VK_NEXT: code = TB_PAGEDOWN; to = t.pos + t.page; break;
                    case VK_HOME: code = TB_TOP; to = t.min; break;
                    case VK_END: code = TB_BOTTOM; to = t.max; break;
                    default: return 0;
                }
                t.pos = clampPos(to);
                const int pos = t.pos;
                scrollNotice(hwnd, code, pos);
                scrollNotice(hwnd, TB_ENDTRACK, pos);
                return 0;
            }
            // The thumb follows the pointer along the client area while the button is held; the
            // release tells the parent that the track bar let the capture go.
            case WM_LBUTTONDOWN:
            case WM_MOUSEMOVE: {
                auto& ui = system();
                if (message == WM_LBUTTONDOWN) {
                    ui.setFocus(hwnd);
                    ui.setCapture(hwnd);
                } else if (ui.getCapture() != hwnd) {
                    return 0;
                }
                const Rect client = ui.getClientRect(hwnd);
                const bool vertical = (ui.style(hwnd) & TBS_VERT) != 0;
                const int along = vertical ? static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lparam)))
                                           : static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam)));
                const int length = std::max(1, (vertical ? client.height() : client.width()) - 1);
                t.pos = clampPos(t.min + (along * (t.max - t.min) + length / 2) / length);
                const int pos = t.pos;
                scrollNotice(hwnd, TB_THUMBTRACK, pos);
                return 0;
            }
            case WM_LBUTTONUP: {
                auto& ui = system();
                if (ui.getCapture() != hwnd) return 0;
                ui.releaseCapture();
                const int pos = t.pos;
                scrollNotice(hwnd, TB_THUMBPOSITION, pos);
                scrollNotice(hwnd, TB_ENDTRACK, pos);
                NmHdr header;
                notifyParent(hwnd, NM_RELEASEDCAPTURE, header);
                return 0;
            }
            default: return std::nullopt;
        }
    });
}

LResult progressProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    return modelProc(progressBars(), hwnd, message, wparam, lparam, [&](ProgressState& p) -> std::optional<LResult> {
        auto set = [&](int v) {
            const int old = p.pos;
            p.pos = std::clamp(v, p.min, std::max(p.min, p.max));
            return old;
        };
        switch (message) {
            case PBM_SETRANGE: {
                const LResult old = makeLParam(static_cast<std::uint16_t>(p.min), static_cast<std::uint16_t>(p.max));
                p.min = loWord(static_cast<std::uintptr_t>(lparam));
                p.max = hiWord(static_cast<std::uintptr_t>(lparam));
                set(p.pos);
                return old;
            }
            case PBM_SETRANGE32: {
                const LResult old = makeLParam(static_cast<std::uint16_t>(p.min), static_cast<std::uint16_t>(p.max));
                p.min = static_cast<int>(wparam);
                p.max = static_cast<int>(lparam);
                set(p.pos);
                return old;
            }
            case PBM_SETPOS: return set(static_cast<int>(wparam));
            case PBM_DELTAPOS: return set(p.pos + static_cast<int>(static_cast<std::intptr_t>(wparam)));
            case PBM_SETSTEP: { const int old = p.step; p.step = static_cast<int>(wparam); return old; }
            case PBM_STEPIT: {
                // Stepping past the end wraps to the start, as Windows does.
                const int old = p.pos;
                p.pos += p.step;
                if (p.pos > p.max) p.pos = p.min + (p.pos - p.max);
                return old;
            }
            case PBM_GETPOS: return p.pos;
            case PBM_SETMARQUEE:
                if (!(ui.style(hwnd) & PBS_MARQUEE)) return 0;
                p.marquee = wparam != 0;
                if (p.marquee) ui.setTimer(hwnd, kMarqueeTimer, lparam > 0 ? static_cast<unsigned>(lparam) : 30);
                else ui.killTimer(hwnd, kMarqueeTimer);
                return 1;
            case WM_TIMER:
                if (wparam != kMarqueeTimer) return std::nullopt;
                if (p.marquee) ++p.marquee_offset;
                return 0;
            default: return std::nullopt;
        }
    });
}

std::wstring attribute(const std::wstring& tag, const std::wstring& name) {
    const auto at = tag.find(name + L"=\"");
    if (at == std::wstring::npos) return {};
    const auto start = at + name.size() + 2;
    const auto end = tag.find(L'"', start);
    return end == std::wstring::npos ? std::wstring() : tag.substr(start, end - start);
}

std::vector<int> linkIndexes(const LinkState& l) {
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(l.parts.size()); ++i) {
        if (l.parts[static_cast<std::size_t>(i)].link) out.push_back(i);
    }
    return out;
}

void linkNotice(Hwnd hwnd, UINT code, const LinkState& l, int link) {
    const auto indexes = linkIndexes(l);
    if (link < 0 || link >= static_cast<int>(indexes.size())) return;
    const auto& part = l.parts[static_cast<std::size_t>(indexes[static_cast<std::size_t>(link)])];
    NmLink n;
    n.iLink = link;
    n.szID = part.id;
    n.szUrl = part.url;
    notifyParent(hwnd, code, n.hdr);
}

LResult linkProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        auto& l = links().create(hwnd);
        if (const auto* cs = reinterpret_cast<const CreateStruct*>(lparam)) l.parts = parseLinkText(cs->lpszName);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    return modelProc(links(), hwnd, message, wparam, lparam, [&](LinkState& l) -> std::optional<LResult> {
        switch (message) {
            case WM_SETTEXT:
                l.parts = parseLinkText(lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"");
                l.focused_link = 0;
                return std::nullopt;
            case WM_KEYDOWN:
                if (wparam == VK_RETURN || wparam == VK_SPACE) linkNotice(hwnd, NM_RETURN, l, l.focused_link);
                return 0;
            case WM_LBUTTONUP:
                // The host resolves which link is under the pointer; the model's single-link
                // texts answer the focused link for a click anywhere on the control.
                linkNotice(hwnd, NM_CLICK, l, l.focused_link);
                return 0;
            default: return std::nullopt;
        }
    });
}

TabRectsMeasure& tabRectsMeasure() {
    static TabRectsMeasure measure;
    return measure;
}

// The user's choice of another tab, told to the parent as a tab control tells it.
void chooseTab(Hwnd hwnd, int to) {
    NmHdr h;
    // The parent may keep the current page (answering TRUE), e.g. when it does not validate.
    if (notifyParent(hwnd, TCN_SELCHANGING, h) != 0) return;
    if (TabState* now = tabs().find(hwnd)) now->selected = to;
    NmHdr changed;
    notifyParent(hwnd, TCN_SELCHANGE, changed);
}

LResult tabProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    return modelProc(tabs(), hwnd, message, wparam, lparam, [&](TabState& t) -> std::optional<LResult> {
        const int count = static_cast<int>(t.items.size());
        switch (message) {
            case TCM_GETITEMCOUNT: return count;
            case TCM_INSERTITEMW: {
                const auto* item = reinterpret_cast<const TcItem*>(lparam);
                const int at = std::clamp(static_cast<int>(wparam), 0, count);
                t.items.insert(t.items.begin() + at, item && item->pszText ? item->pszText : L"");
                if (t.selected < 0) t.selected = 0;
                else if (t.selected >= at && count > 0) ++t.selected;
                return at;
            }
            case TCM_DELETEITEM: {
                const int at = static_cast<int>(wparam);
                if (at < 0 || at >= count) return 0;
                t.items.erase(t.items.begin() + at);
                if (t.selected == at) t.selected = -1;
                else if (t.selected > at) --t.selected;
                return 1;
            }
            case TCM_GETCURSEL: return t.selected;
            case TCM_SETCURSEL: {
                const int old = t.selected;
                const int at = static_cast<int>(wparam);
                if (at < 0 || at >= count) return -1;
                t.selected = at;
                return old;
            }
            case WM_KEYDOWN: {
                int to = t.selected;
                if (wparam == VK_LEFT) --to;
                else if (wparam == VK_RIGHT) ++to;
                else return 0;
                if (to < 0 || to >= count || to == t.selected) return 0;
                chooseTab(hwnd, to);
                return 0;
            }
            case WM_LBUTTONDOWN: {
                if (!tabRectsMeasure()) return 0;
                const Point at{static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam))), static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lparam)))};
                const auto rects = tabRectsMeasure()(t, system().getDpiForWindow(hwnd));
                const auto hit = std::find_if(rects.begin(), rects.end(), [&](const Rect& r) { return r.contains(at); });
                const int to = static_cast<int>(hit - rects.begin());
                if (hit != rects.end() && to < count && to != t.selected) chooseTab(hwnd, to);
                return 0;
            }
            default: return std::nullopt;
        }
    });
}

}  // namespace

void notifyCommand(Hwnd control, UINT code) {
    auto& ui = system();
    const Hwnd parent = ui.getParent(control);
    if (!parent) return;
    const auto id = static_cast<std::uint16_t>(ui.getDlgCtrlID(control));
    ui.sendMessage(parent, WM_COMMAND, makeWParam(id, static_cast<std::uint16_t>(code)), control.toLParam());
}

LResult notifyParent(Hwnd control, UINT code, NmHdr& header) {
    auto& ui = system();
    const Hwnd parent = ui.getParent(control);
    header.hwndFrom = control;
    header.idFrom = static_cast<std::uintptr_t>(ui.getDlgCtrlID(control));
    header.code = code;
    if (!parent) return 0;
    return ui.sendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LParam>(&header));
}

std::vector<LinkPart> parseLinkText(const std::wstring& text) {
    std::vector<LinkPart> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find(L"<a", at);
        const auto open_end = open == std::wstring::npos ? std::wstring::npos : text.find(L'>', open);
        const auto close = open_end == std::wstring::npos ? std::wstring::npos : text.find(L"</a>", open_end);
        if (close == std::wstring::npos) {
            parts.push_back(LinkPart{text.substr(at), false, {}, {}});
            break;
        }
        if (open > at) parts.push_back(LinkPart{text.substr(at, open - at), false, {}, {}});
        const std::wstring tag = text.substr(open, open_end - open);
        parts.push_back(LinkPart{text.substr(open_end + 1, close - open_end - 1), true, attribute(tag, L"id"), attribute(tag, L"href")});
        at = close + 4;
    }
    return parts;
}

const StaticState* staticState(Hwnd hwnd) { return statics().find(hwnd); }
const TrackBarState* trackBarState(Hwnd hwnd) { return trackBars().find(hwnd); }
const ProgressState* progressState(Hwnd hwnd) { return progressBars().find(hwnd); }
const LinkState* linkState(Hwnd hwnd) { return links().find(hwnd); }
const TabState* tabState(Hwnd hwnd) { return tabs().find(hwnd); }

void setTabRectsMeasure(TabRectsMeasure measure) { tabRectsMeasure() = std::move(measure); }

void initCommonControls() {
    installFrameMenus();
    auto& ui = system();
    const WindowClass classes[] = {
        {WC_STATIC, &staticProc, 0, 0},
        {WC_EDIT, &editControlProc, 0, 0},
        {WC_COMBOBOX, &comboBoxProc, 0, 0},
        {WC_LISTVIEW, &listViewProc, 0, 0},
        {WC_LINK, &linkProc, 0, 0},
        {WC_TABCONTROL, &tabProc, 0, 0},
        {TRACKBAR_CLASS, &trackBarProc, 0, 0},
        {PROGRESS_CLASS, &progressProc, 0, 0},
        {TOOLTIPS_CLASS, &tooltipProc, 0, 0},
        {WC_HEADER, &headerProc, 0, 0},
        {TOOLBARCLASSNAME, &toolbarProc, 0, 0},
    };
    for (const auto& c : classes) {
        ui.registerClass(c);  // a second call leaves the classes as they are
    }
}

}  // namespace platform::ui
