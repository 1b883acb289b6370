#include "platform/ui/controls/tooltip.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/resource_module.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

struct Tool {
    ToolInfo info;
    std::wstring text;
    bool callback = false;
};

struct TooltipState {
    std::vector<Tool> tools;
    bool active = true;
    int max_width = -1;
};

ControlTable<TooltipState>& tooltips() {
    static ControlTable<TooltipState> table;
    return table;
}

bool sameTool(const ToolInfo& a, const ToolInfo& b) { return a.hwnd == b.hwnd && a.uId == b.uId; }

}  // namespace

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
            std::erase_if(t->tools, [&](const Tool& existing) { return sameTool(existing.info, *info); });
            t->tools.push_back(std::move(tool));
            return 1;
        }
        case TTM_DELTOOLW: {
            const auto* info = reinterpret_cast<const ToolInfo*>(lparam);
            if (info) std::erase_if(t->tools, [&](const Tool& existing) { return sameTool(existing.info, *info); });
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LResult>(t->tools.size());
        case TTM_ACTIVATE: t->active = wparam != 0; return 0;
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
