#pragma once

#include "platform/ui/controls/visual_manager.hpp"
#include "platform/ui/frame_wnd.hpp"
#include "platform/ui/types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Velmar::Center {

// The main frame's toolbar: the window layer's toolbar whose operation drop-down draws its arrow
// in the symbol font at the end of the button, in a strip that widens with large icons.
class VelmarToolBar : public platform::ui::CMFCToolBar {
public:
    // The DPI percentage the drop-down's arrow is sized for (the core engine's at the build).
    void SetPercent(int percent) { percent_ = percent; }
    int DropDownArrowWidth() const override;
    // The buttons' tips: a tooltip control of the bar's own, of the application's class and
    // parameters for toolbars, with a tool over each button, whose text is the button's
    // ToolTipText; the bar relays its mouse and key messages to it.
    platform::ui::BOOL PreTranslateMessage(platform::ui::Msg* msg) override;
    platform::ui::BOOL OnNotify(platform::ui::WParam wparam, platform::ui::LParam lparam, platform::ui::LResult* result) override;
    platform::ui::Hwnd TooltipWindow() const { return tooltip_; }

protected:
    DECLARE_MESSAGE_MAP()
    platform::ui::LResult OnPaintMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);

private:
    // Makes the tooltip control when there is none and gives it the buttons' places when they moved.
    void SyncTips();

    int percent_ = 100;
    platform::ui::Hwnd tooltip_;
    std::vector<platform::ui::Rect> tip_rects_;
    std::wstring tip_text_;
};

// The main frame's look: the flat look with a slightly darker bar background.
class CVelmarCenterVisualManager : public platform::ui::CMFCVisualManagerOfficeXP {
public:
    void OnUpdateSystemColors() override;
};

// The toolbar resource and picture strips of one DPI row.
struct ToolBarRow {
    int percent;
    std::uint32_t toolbar;
    std::uint32_t images;        // normal and hot
    std::uint32_t large_images;  // large normal and large hot
};

// The row of a DPI percentage; percentages without a row of their own take 100 %'s.
const ToolBarRow& ToolBarRowFor(int percent);
// The side of the pictures the toolbar's commands show in menus: the image side scaled down
// by k / 9 at the scales where the menus' pictures would otherwise grow too large.
int MenuImageSide(int image_side, int percent);

// The operation drop-down's arrow strip at the end of the button (drawn), and the arrow's share of
// the button's measured size; both grow with large icons.
int ArrowStripWidth(int percent, bool large_icons);
int ArrowMeasureWidth(int percent, bool large_icons);

// The symbol font's heights (Marlett, drawn as shapes here) for a DPI percentage: the menu check
// mark, and the drop-down arrow with large and with small icons.
struct SymbolFontHeights {
    int check;
    int large_arrow;
    int small_arrow;
};
SymbolFontHeights SymbolFontHeightsFor(int percent);

// The toolbar's background: slightly darker than the Office-XP look, per channel
// (40 x window + 200 x face) / 255.
platform::ui::ColorRef BarBackground(platform::ui::ColorRef window, platform::ui::ColorRef face);

// The height of the menus' and toolbars' font from the menu font's height (a negative height is a
// character height): one pixel less above 12, else 11, the sign kept.
int PlatformFontHeight(int menu_font_height);

// The window layer's font set for a DPI percentage: the menu font of that DPI one pixel smaller
// (PlatformFontHeight), a small font two thirds of it, bold, tooltip and the symbol font of the
// menu check mark's height less one. UpdatePlatformFonts makes it the set in use.
platform::ui::GlobalFontSet PlatformFontsFor(int percent);
void UpdatePlatformFonts(int percent);

}  // namespace Velmar::Center
