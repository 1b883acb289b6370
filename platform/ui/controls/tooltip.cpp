#include "platform/ui/controls/tooltip.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/controls/visual_manager.hpp"
#include "platform/ui/resource_module.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

struct Tool {
    ToolInfo info;
    std::wstring text;
    bool callback = false;
};

constexpr std::uintptr_t kShowTimer = 1;
constexpr std::uintptr_t kWatchTimer = 2;
// The text's margin inside the tip's one-pixel frame, at 96 DPI.
constexpr int kTipMargin = 4;

struct TooltipState {
    std::vector<Tool> tools;
    bool active = true;
    int max_width = -1;
    // The tool the pointer rests on (its index in tools), -1 for none. The hover delay starts
    // when the pointer comes onto a tool, so a tip hidden by a click or a key shows again only
    // once the pointer has left the tool and come back.
    int hovered = -1;
    std::wstring shown_text;
};

// Tool windows added with TTF_SUBCLASS: their procedure relays their mouse and key messages to
// the tooltip before the procedure they had. A window keeps the relay until it is destroyed; it
// relays to the tooltip it was added to last, and to none once that is gone.
struct SubclassedTool {
    Hwnd tool;
    Hwnd tooltip;
    WindowProc previous = nullptr;
};

std::vector<SubclassedTool>& subclassedTools() {
    static std::vector<SubclassedTool> tools;
    return tools;
}

LResult subclassedToolProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    auto& tools = subclassedTools();
    auto it = std::find_if(tools.begin(), tools.end(), [&](const SubclassedTool& t) { return t.tool == hwnd; });
    if (it == tools.end()) return ui.defWindowProc(hwnd, message, wparam, lparam);
    const SubclassedTool entry = *it;
    if (message == WM_NCDESTROY) tools.erase(it);
    if (isRelayedToTooltip(message) && ui.isWindow(entry.tooltip)) {
        Msg msg{hwnd, message, wparam, lparam, 0, ui.getCursorPos()};
        ui.sendMessage(entry.tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LParam>(&msg));
    }
    return ui.callWindowProc(entry.previous, hwnd, message, wparam, lparam);
}

void subclassTool(Hwnd tooltip, const ToolInfo& info) {
    if ((info.uFlags & (TTF_SUBCLASS | TTF_IDISHWND)) != (TTF_SUBCLASS | TTF_IDISHWND)) return;
    const Hwnd tool = Hwnd::fromWParam(info.uId);
    auto& ui = system();
    if (!ui.isWindow(tool)) return;
    auto& tools = subclassedTools();
    auto it = std::find_if(tools.begin(), tools.end(), [&](const SubclassedTool& t) { return t.tool == tool; });
    if (it != tools.end()) {
        it->tooltip = tooltip;
        return;
    }
    tools.push_back({tool, tooltip, ui.setWindowProc(tool, &subclassedToolProc)});
}

TipTextMeasure& tipMeasure() {
    static TipTextMeasure measure;
    return measure;
}

ControlTable<TooltipState>& tooltips() {
    static ControlTable<TooltipState> table;
    return table;
}

bool sameTool(const ToolInfo& a, const ToolInfo& b) { return a.hwnd == b.hwnd && a.uId == b.uId; }

// The tool's area on the screen: its window, or its rectangle of the owner's client area.
Rect toolScreenRect(const ToolInfo& info) {
    auto& ui = system();
    if (info.uFlags & TTF_IDISHWND) return ui.getWindowRect(Hwnd::fromWParam(info.uId));
    const Point origin = ui.clientToScreen(info.hwnd, Point{0, 0});
    return Rect{info.rect.left + origin.x, info.rect.top + origin.y, info.rect.right + origin.x, info.rect.bottom + origin.y};
}

int toolAt(const TooltipState& t, Hwnd hwnd, LParam lparam) {
    const Point at{static_cast<std::int16_t>(lparam & 0xFFFF), static_cast<std::int16_t>((lparam >> 16) & 0xFFFF)};
    for (std::size_t i = 0; i < t.tools.size(); ++i) {
        const ToolInfo& info = t.tools[i].info;
        const bool hit = (info.uFlags & TTF_IDISHWND) ? Hwnd::fromWParam(info.uId) == hwnd : info.hwnd == hwnd && info.rect.contains(at);
        if (hit) return static_cast<int>(i);
    }
    return -1;
}

Size measureTip(const std::wstring& text, const LogFont& font, int max_width, unsigned dpi) {
    if (const auto& measure = tipMeasure()) return measure(text, font, max_width, dpi);
    const Size cell{mulDiv(6, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI), mulDiv(13, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    int lines = 1, longest = 0, run = 0;
    for (const wchar_t c : text) {
        if (c == L'\n') {
            ++lines;
            run = 0;
        } else if (c != L'\r') {
            longest = std::max(longest, ++run);
        }
    }
    int width = longest * cell.cx;
    if (max_width >= 0 && width > max_width) {
        lines += width / std::max(1, max_width);
        width = max_width;
    }
    return Size{width, lines * cell.cy};
}

void hideTip(Hwnd hwnd, TooltipState& t) {
    auto& ui = system();
    ui.killTimer(hwnd, kShowTimer);
    ui.killTimer(hwnd, kWatchTimer);
    t.shown_text.clear();
    if (ui.isWindowVisible(hwnd)) ui.showWindow(hwnd, SW_HIDE);
}

// The tip below the pointer, by the cursor's height, kept inside the pointer's work area, named
// after its text as shown.
void showTip(Hwnd hwnd, TooltipState& t, std::wstring text) {
    auto& ui = system();
    if (!(ui.style(hwnd) & TTS_NOPREFIX)) text = withoutMnemonics(text);
    const Point pointer = ui.getCursorPos();
    const auto monitor = ui.getMonitorInfo(ui.monitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY));
    const unsigned dpi = monitor ? monitor->dpi : USER_DEFAULT_SCREEN_DPI;
    const int margin = mulDiv(kTipMargin, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI) + 1;
    // Measured and drawn as shown, so a "&&" does not widen the tip by a character.
    // The maximum width is in pixels: its owner has scaled it for the DPI it knows of.
    const Size inside = measureTip(text, globalFonts().tooltip, t.max_width, dpi);
    const int width = inside.cx + 2 * margin, height = inside.cy + 2 * margin;
    int x = pointer.x, y = pointer.y + ui.getSystemMetricsForDpi(SM_CYCURSOR, dpi) / 2 + 1;
    if (monitor) {
        const Rect& work = monitor->work;
        x = std::clamp(x, work.left, std::max(work.left, work.right - width));
        if (y + height > work.bottom) y = pointer.y - height;
        y = std::max(y, work.top);
    }
    t.shown_text = std::move(text);
    ui.setWindowText(hwnd, t.shown_text);
    ui.setWindowPos(hwnd, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ui.setTimer(hwnd, kWatchTimer, kTipWatchMs);
}

void relay(Hwnd hwnd, TooltipState& t, const Msg& msg) {
    switch (msg.message) {
        case WM_MOUSEMOVE: {
            const int tool = toolAt(t, msg.hwnd, msg.lParam);
            if (tool == t.hovered) return;
            hideTip(hwnd, t);
            t.hovered = tool;
            if (tool >= 0 && t.active) system().setTimer(hwnd, kShowTimer, kTipInitialDelayMs);
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            hideTip(hwnd, t);
            return;
        default: return;
    }
}

void onTimer(Hwnd hwnd, TooltipState& t, std::uintptr_t timer) {
    auto& ui = system();
    if (timer == kShowTimer) {
        ui.killTimer(hwnd, kShowTimer);
        if (t.hovered < 0 || !t.active) return;
        std::wstring text = tooltipText(hwnd, t.tools[static_cast<std::size_t>(t.hovered)].info.uId);
        if (!text.empty()) showTip(hwnd, t, std::move(text));
    } else if (timer == kWatchTimer) {
        // The tool's window may have gone or the pointer left it without a message relayed.
        const bool on_tool = t.hovered >= 0 && toolScreenRect(t.tools[static_cast<std::size_t>(t.hovered)].info).contains(ui.getCursorPos());
        if (!on_tool) {
            hideTip(hwnd, t);
            t.hovered = -1;
        }
    }
}

void paintTip(Hwnd hwnd, const TooltipState& t, DeviceContext& dc) {
    auto& ui = system();
    const Rect client = ui.getClientRect(hwnd);
    const unsigned dpi = ui.getDpiForWindow(hwnd);
    const auto* look = CMFCVisualManager::GetInstance();
    dc.fillRect(client, look->ToolTipFace());
    dc.frameRect(client, look->ToolTipText());
    const int margin = mulDiv(kTipMargin, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI) + 1;
    const Rect text{client.left + margin, client.top + margin, client.right - margin, client.bottom - margin};
    dc.drawText(t.shown_text, text, DT_LEFT | DT_NOPREFIX, look->ToolTipText(), globalFonts().tooltip);
}

}  // namespace

void setTipTextMeasure(TipTextMeasure measure) { tipMeasure() = std::move(measure); }

bool isRelayedToTooltip(UINT message) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP: return true;
        default: return false;
    }
}

LResult tooltipProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        tooltips().create(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    TooltipState* t = tooltips().find(hwnd);
    if (!t || message == WM_NCDESTROY) {
        if (t) tooltips().erase(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    switch (message) {
        case TTM_ADDTOOLW: {
            const auto* info = reinterpret_cast<const ToolInfo*>(lparam);
            if (!info) return 0;
            Tool tool{*info, {}, info->lpszText == LPSTR_TEXTCALLBACKW};
            if (!tool.callback && info->lpszText) tool.text = info->lpszText;
            tool.info.lpszText = nullptr;
            hideTip(hwnd, *t);
            t->hovered = -1;
            std::erase_if(t->tools, [&](const Tool& existing) { return sameTool(existing.info, *info); });
            t->tools.push_back(std::move(tool));
            subclassTool(hwnd, *info);
            return 1;
        }
        case TTM_DELTOOLW: {
            const auto* info = reinterpret_cast<const ToolInfo*>(lparam);
            if (!info) return 0;
            hideTip(hwnd, *t);
            t->hovered = -1;
            std::erase_if(t->tools, [&](const Tool& existing) { return sameTool(existing.info, *info); });
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LResult>(t->tools.size());
        case TTM_ACTIVATE:
            t->active = wparam != 0;
            if (!t->active) hideTip(hwnd, *t);
            return 0;
        case TTM_RELAYEVENT:
            if (const auto* msg = reinterpret_cast<const Msg*>(lparam)) relay(hwnd, *t, *msg);
            return 0;
        case WM_TIMER: onTimer(hwnd, *t, static_cast<std::uintptr_t>(wparam)); return 0;
        case WM_PAINT:
            if (auto* dc = reinterpret_cast<DeviceContext*>(wparam)) paintTip(hwnd, *t, *dc);
            return 0;
        case TTM_SETMAXTIPWIDTH: {
            const int old = t->max_width;
            t->max_width = static_cast<int>(lparam);
            return old;
        }
        case TTM_GETMAXTIPWIDTH: return t->max_width;
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

std::wstring tooltipText(Hwnd tooltip, std::uintptr_t tool_id) {
    const TooltipState* t = tooltips().find(tooltip);
    if (!t || !t->active) return {};
    auto it = std::find_if(t->tools.begin(), t->tools.end(), [&](const Tool& tool) { return tool.info.uId == tool_id; });
    if (it == t->tools.end()) return {};
    if (!it->callback) return it->text;
    const Tool tool = *it;
    NmTtDispInfo info;
    info.hdr.hwndFrom = tooltip;
    info.hdr.idFrom = tool.info.uId;
    info.hdr.code = TTN_GETDISPINFOW;
    info.uFlags = tool.info.uFlags;
    // The owner of the tool hears the request, as the parent does for a control's notifications.
    system().sendMessage(tool.info.hwnd, WM_NOTIFY, tool.info.uId, reinterpret_cast<LParam>(&info));
    if (info.hinst) {
        const auto module = ResourceModule::current();
        const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info.lpszText));
        return module ? module->loadString(id).value_or(L"") : L"";
    }
    if (info.lpszText) return info.lpszText;
    return std::wstring(info.szText, std::find(std::begin(info.szText), std::end(info.szText), L'\0'));
}

}  // namespace platform::ui
