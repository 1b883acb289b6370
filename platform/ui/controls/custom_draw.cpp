#include "platform/ui/controls/custom_draw.hpp"

#include "platform/ui/controls/common_controls.hpp"

namespace platform::ui {

std::wstring withoutMnemonics(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && ++i == text.size()) break;
        out += text[i];
    }
    return out;
}

LResult sendCustomDraw(Hwnd control, NmCustomDraw& record) { return notifyParent(control, NM_CUSTOMDRAW, record.hdr); }

COLORREF getSysColor(int index) {
    switch (index) {
        case COLOR_WINDOW: return makeColorRef(255, 255, 255);
        case COLOR_WINDOWTEXT: return makeColorRef(0, 0, 0);
        case COLOR_HIGHLIGHT: return makeColorRef(0, 120, 215);
        case COLOR_HIGHLIGHTTEXT: return makeColorRef(255, 255, 255);
        case COLOR_BTNFACE: return makeColorRef(240, 240, 240);
        case COLOR_INFOTEXT: return makeColorRef(0, 0, 0);
        case COLOR_INFOBK: return makeColorRef(255, 255, 225);
        default: return makeColorRef(0, 0, 0);
    }
}

}  // namespace platform::ui
