#include "center/ui/velmar_tool_bar.hpp"

#include "center/core/core_engine.hpp"
#include "platform/ui/window_system.hpp"

#include <array>
#include <cstdlib>

namespace Velmar::Center {
namespace {

constexpr std::array<ToolBarRow, 9> kRows{{
    {100, 365, 365, 369},
    {125, 366, 366, 370},
    {150, 367, 367, 371},
    {175, 373, 373, 374},
    {200, 368, 368, 372},
    {225, 366, 375, 379},
    {250, 367, 376, 381},
    {275, 373, 377, 382},
    {300, 368, 378, 383},
}};

}  // namespace

const ToolBarRow& ToolBarRowFor(int percent) {
    for (const auto& row : kRows) {
        if (row.percent == percent) return row;
    }
    return kRows.front();
}

int MenuImageSide(int image_side, int percent) {
    int k = 9;
    switch (percent) {
        case 125: k = 8; break;
        case 150: k = 7; break;
        case 175: k = 6; break;
        case 200:
        case 225: k = 5; break;
        case 250:
        case 275:
        case 300: k = 4; break;
        default: break;
    }
    return image_side * k / 9;
}

int ArrowStripWidth(int percent, bool large_icons) {
    const int a = MulDiv(10, percent, 100);
    return large_icons ? a * 6 / 4 : a;
}

int ArrowMeasureWidth(int percent, bool large_icons) { return MulDiv(10, percent, 100) * (large_icons ? 2 : 1) - 2; }

SymbolFontHeights SymbolFontHeightsFor(int percent) {
    const int dpi = MulDiv(96, percent, 100);
    const int m = platform::ui::system().getSystemMetricsForDpi(platform::ui::SM_CYMENUCHECK, static_cast<unsigned>(dpi));
    const int shrink = percent >= 175 ? MulDiv(5, percent, 100) : MulDiv(4, percent, 100);
    return SymbolFontHeights{m, m - 1, m - 1 - shrink};
}

platform::ui::ColorRef BarBackground(platform::ui::ColorRef window, platform::ui::ColorRef face) {
    platform::ui::ColorRef out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned w = (window >> shift) & 0xFF;
        const unsigned f = (face >> shift) & 0xFF;
        out |= ((40 * w + 200 * f) / 255) << shift;
    }
    return out;
}

int PlatformFontHeight(int menu_font_height) {
    const int size = std::abs(menu_font_height);
    const int reduced = size > 12 ? size - 1 : 11;
    return menu_font_height < 0 ? -reduced : reduced;
}

}  // namespace Velmar::Center
