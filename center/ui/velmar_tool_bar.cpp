#include "center/ui/velmar_tool_bar.hpp"

#include "center/core/core_engine.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/controls/tooltip_manager.hpp"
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
    return platform::ui::mixPerChannel(window, 40, face, 200);
}

int PlatformFontHeight(int menu_font_height) {
    const int size = std::abs(menu_font_height);
    const int reduced = size > 12 ? size - 1 : 11;
    return menu_font_height < 0 ? -reduced : reduced;
}

platform::ui::GlobalFontSet PlatformFontsFor(int percent) {
    using namespace platform::ui;
    const auto dpi = static_cast<unsigned>(MulDiv(96, percent, 100));
    const LogFont menu = nonClientMenuFont(dpi);
    const int height = PlatformFontHeight(menu.height);
    const int small = (std::abs(height) + 1) * 2 / 3;
    GlobalFontSet fonts;
    fonts.dpi = dpi;
    fonts.regular = LogFont{menu.face, height, menu.weight};
    fonts.small = LogFont{menu.face, height < 0 ? -small : small, menu.weight};
    fonts.tooltip = fonts.regular;
    fonts.bold = LogFont{menu.face, height, FW_BOLD};
    fonts.marlett = LogFont{L"Marlett", platform::ui::system().getSystemMetricsForDpi(SM_CYMENUCHECK, dpi) - 1, FW_DONTCARE};
    return fonts;
}

void UpdatePlatformFonts(int percent) { platform::ui::setGlobalFonts(PlatformFontsFor(percent)); }

BEGIN_MESSAGE_MAP(VelmarToolBar, platform::ui::CMFCToolBar)
    ON_MESSAGE(platform::ui::WM_PAINT, &VelmarToolBar::OnPaintMessage)
END_MESSAGE_MAP()

int VelmarToolBar::DropDownArrowWidth() const { return ArrowMeasureWidth(percent_, IsLargeIcons() != 0); }

platform::ui::BOOL VelmarToolBar::PreTranslateMessage(platform::ui::Msg* msg) {
    using namespace platform::ui;
    if (msg->hwnd == m_hWnd && isRelayedToTooltip(msg->message)) {
        SyncTips();
        system().sendMessage(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LParam>(msg));
    }
    return CMFCToolBar::PreTranslateMessage(msg);
}

void VelmarToolBar::SyncTips() {
    using namespace platform::ui;
    auto& ui = system();
    if (!ui.isWindow(tooltip_)) {
        // The application's tooltip parameters for toolbars reach the control made here.
        if (!CTooltipManager::CreateToolTip(tooltip_, this, AFX_TOOLTIP_TYPE_TOOLBAR)) return;
        tip_rects_.clear();
    }
    std::vector<Rect> rects;
    for (std::size_t i = 0; i < Buttons().size(); ++i) rects.push_back(GetItemRect(i));
    if (rects == tip_rects_) return;
    // Tools by the button's index + 1; a button's tool is replaced, those of gone buttons removed.
    for (std::size_t i = rects.size(); i < tip_rects_.size(); ++i) {
        ToolInfo tool{0, m_hWnd, i + 1, {}, nullptr};
        ui.sendMessage(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LParam>(&tool));
    }
    for (std::size_t i = 0; i < rects.size(); ++i) {
        ToolInfo tool{0, m_hWnd, i + 1, rects[i], LPSTR_TEXTCALLBACKW};
        ui.sendMessage(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&tool));
    }
    tip_rects_ = std::move(rects);
}

platform::ui::BOOL VelmarToolBar::OnNotify(platform::ui::WParam wparam, platform::ui::LParam lparam, platform::ui::LResult* result) {
    using namespace platform::ui;
    auto* header = reinterpret_cast<NmHdr*>(lparam);
    if (header == nullptr || header->hwndFrom != tooltip_ || header->code != TTN_GETDISPINFOW)
        return CMFCToolBar::OnNotify(wparam, lparam, result);
    tip_text_ = ToolTipText(header->idFrom - 1);
    reinterpret_cast<NmTtDispInfo*>(lparam)->lpszText = tip_text_.c_str();
    return 1;
}

platform::ui::LResult VelmarToolBar::OnPaintMessage(platform::ui::WParam wparam, platform::ui::LParam) {
    using namespace platform::ui;
    auto* dc = reinterpret_cast<DeviceContext*>(wparam);
    if (dc == nullptr) return 0;
    // The platform's arrow makes way for the symbol font's, right-aligned in a strip of our width.
    const bool large = IsLargeIcons() != 0;
    const SymbolFontHeights heights = SymbolFontHeightsFor(percent_);
    const LogFont arrow_font{L"Marlett", large ? heights.large_arrow : heights.small_arrow, FW_DONTCARE};
    const auto& buttons = Buttons();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].popup == 0) continue;
        const Rect item = GetItemRect(i);
        const Rect platform_strip{item.right - DropDownArrowWidth(), item.top, item.right, item.bottom};
        const Rect strip{item.right - ArrowStripWidth(percent_, large), item.top, item.right, item.bottom};
        dc->fillRect(platform_strip, CMFCVisualManager::GetInstance()->BarFace());
        dc->drawText(L"6", strip, DT_RIGHT | DT_VCENTER | DT_SINGLELINE,
                     buttons[i].enabled ? makeColorRef(0, 0, 0) : makeColorRef(0x83, 0x83, 0x83), arrow_font);
    }
    return 0;
}

void CVelmarCenterVisualManager::OnUpdateSystemColors() {
    CMFCVisualManagerOfficeXP::OnUpdateSystemColors();
    bar_face_ = BarBackground(platform::ui::getSysColor(platform::ui::COLOR_WINDOW), platform::ui::getSysColor(platform::ui::COLOR_BTNFACE));
}

}  // namespace Velmar::Center
