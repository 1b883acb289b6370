#pragma once

#include "platform/ui/cmd_target.hpp"
#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/controls/font.hpp"

// The class layer's look: one visual manager for the process, which a program replaces by class,
// and the global font set that menus, toolbars, tooltips and captions are drawn in. The renderer
// reads both while it draws frames and their bars. GUI thread only.
namespace platform::ui {

class CMFCVisualManager : public CObject {
public:
    // The manager in use; a plain one until a program names its class.
    static CMFCVisualManager* GetInstance();
    // An instance of the class replaces the manager in use and computes its colours at once.
    static void SetDefaultManager(const CRuntimeClass* manager_class);

    // Computes the colours the manager draws with from the system's.
    virtual void OnUpdateSystemColors();
    // The background of toolbars and their frame's bar area.
    COLORREF BarFace() const { return bar_face_; }
    // Tips: the info background, framed and written in the info text colour.
    COLORREF ToolTipFace() const { return getSysColor(COLOR_INFOBK); }
    COLORREF ToolTipText() const { return getSysColor(COLOR_INFOTEXT); }

protected:
    COLORREF bar_face_ = getSysColor(COLOR_BTNFACE);
};

// The flat look: bars a little lighter than the button face.
class CMFCVisualManagerOfficeXP : public CMFCVisualManager {
public:
    void OnUpdateSystemColors() override;

};

// Two colours mixed per channel: (first_weight x first + second_weight x second) / 255, integer
// division, at most 255.
COLORREF mixPerChannel(COLORREF first, int first_weight, COLORREF second, int second_weight);

// The fonts of the class layer's bars and menus for one DPI. Every face is drawn with the
// installed faces the renderer has for the dialog font, so Windows' names are kept as they are.
struct GlobalFontSet {
    unsigned dpi = USER_DEFAULT_SCREEN_DPI;
    LogFont regular;
    LogFont small;
    LogFont tooltip;
    LogFont bold;
    LogFont marlett;
};
// The set in use. Until a program sets one, the system's: the menu font of the non-client
// metrics at the system DPI (`WindowSystem::getDpiForSystem`) for all but Marlett.
const GlobalFontSet& globalFonts();
// Replaces the set; toolbars lay out their buttons with it from their next layout on.
void setGlobalFonts(GlobalFontSet fonts);
// The menu font of the non-client metrics at a DPI: 9-point Segoe UI, as Windows 10 sets it.
LogFont nonClientMenuFont(unsigned dpi);

}  // namespace platform::ui
