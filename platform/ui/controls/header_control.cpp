#include "platform/ui/controls/header_control.hpp"

#include "platform/ui/controls/common_controls.hpp"

#include <algorithm>
#include <cstdlib>

namespace platform::ui {

namespace {

ControlTable<HeaderState>& headers() {
    static ControlTable<HeaderState> table;
    return table;
}

// The column whose right divider is within the grip of x, or -1.
int dividerAt(Hwnd hwnd, const HeaderState& h, int x) {
    const int grip = mulDiv(4, static_cast<int>(system().getDpiForWindow(hwnd)), 96);
    int right = 0;
    for (int i = 0; i < static_cast<int>(h.columns.size()); ++i) {
        right += h.columns[static_cast<std::size_t>(i)].width;
        if (std::abs(x - right) <= grip) return i;
    }
    return -1;
}

LResult notice(Hwnd hwnd, UINT code, int item, int width) {
    HdItem changed{HDI_WIDTH, width, nullptr};
    NmHeader n;
    n.iItem = item;
    n.pitem = &changed;
    return notifyParent(hwnd, code, n.hdr);
}

}  // namespace

const HeaderState* headerState(Hwnd hwnd) { return headers().find(hwnd); }

LResult headerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        headers().create(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    HeaderState* h = headers().find(hwnd);
    if (!h || message == WM_NCDESTROY) {
        if (h) headers().erase(hwnd);
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    const int count = static_cast<int>(h->columns.size());
    const int index = static_cast<int>(wparam);
    const int x = static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam)));
    switch (message) {
        case HDM_GETITEMCOUNT: return count;
        case HDM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const HdItem*>(lparam);
            if (!item) return -1;
            const int at = std::clamp(index, 0, count);
            h->columns.insert(h->columns.begin() + at, HeaderColumn{item->pszText ? item->pszText : L"", item->cxy});
            return at;
        }
        case HDM_GETITEMW: {
            auto* item = reinterpret_cast<HdItem*>(lparam);
            if (!item || index < 0 || index >= count) return 0;
            if (item->mask & HDI_WIDTH) item->cxy = h->columns[static_cast<std::size_t>(index)].width;
            return 1;
        }
        case HDM_SETITEMW: {
            const auto* item = reinterpret_cast<const HdItem*>(lparam);
            if (!item || index < 0 || index >= count) return 0;
            if (notice(hwnd, HDN_ITEMCHANGINGW, index, item->cxy) != 0) return 0;
            if (!(h = headers().find(hwnd))) return 0;
            if (item->mask & HDI_WIDTH) h->columns[static_cast<std::size_t>(index)].width = std::max(0, item->cxy);
            if (item->mask & HDI_TEXT) h->columns[static_cast<std::size_t>(index)].text = item->pszText ? item->pszText : L"";
            notice(hwnd, HDN_ITEMCHANGEDW, index, item->cxy);
            return 1;
        }
        case WM_LBUTTONDOWN: {
            const int column = dividerAt(hwnd, *h, x);
            if (column < 0) return 0;
            const int width = h->columns[static_cast<std::size_t>(column)].width;
            // The parent may keep the column's width (answering TRUE).
            if (notice(hwnd, HDN_BEGINTRACKW, column, width) != 0) return 0;
            if (!(h = headers().find(hwnd))) return 0;
            h->tracking = column;
            h->track_start_x = x;
            h->track_start_width = width;
            ui.setCapture(hwnd);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (h->tracking >= 0) notice(hwnd, HDN_TRACKW, h->tracking, std::max(0, h->track_start_width + x - h->track_start_x));
            return 0;
        case WM_LBUTTONUP: {
            if (h->tracking < 0) return 0;
            const int column = h->tracking;
            const int width = std::max(0, h->track_start_width + x - h->track_start_x);
            h->tracking = -1;
            ui.releaseCapture();
            HdItem item{HDI_WIDTH, width, nullptr};
            headerProc(hwnd, HDM_SETITEMW, static_cast<WParam>(column), reinterpret_cast<LParam>(&item));
            notice(hwnd, HDN_ENDTRACKW, column, width);
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            const int column = dividerAt(hwnd, *h, x);
            if (column >= 0) notice(hwnd, HDN_DIVIDERDBLCLICKW, column, h->columns[static_cast<std::size_t>(column)].width);
            return 0;
        }
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

}  // namespace platform::ui
