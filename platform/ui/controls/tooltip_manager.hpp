#pragma once

#include "platform/ui/cmd_target.hpp"
#include "platform/ui/wnd.hpp"

// The class library's tooltips: the application's tooltip parameters per kind of tooltip, and the
// library's own tooltip control that takes them. The library's windows that keep a tooltip (the
// toolbars) make it through the manager for their kind; a window that makes its tooltip control
// itself (a view's, a dialog's) is not reached by the application's parameters. GUI thread only.
namespace platform::ui {

// The kinds of tooltip, as bits of a type mask.
inline constexpr UINT AFX_TOOLTIP_TYPE_DEFAULT = 0x0001;
inline constexpr UINT AFX_TOOLTIP_TYPE_TOOLBAR = 0x0002;
inline constexpr UINT AFX_TOOLTIP_TYPE_ALL = 0xFFFF;

// The look of the library's tooltip control. A tip here is one text, wrapped as a description:
// no line wider than the maximum description width, in pixels.
struct CMFCToolTipInfo {
    int m_nMaxDescrWidth = 200;
};

// The library's tooltip control: a tooltip window ("tooltips_class32") that wraps its tips at the
// maximum description width of its parameters. The object deletes itself with its window.
class CMFCToolTipCtrl : public CWnd {
public:
    CMFCToolTipCtrl() = default;
    ~CMFCToolTipCtrl() override;
    BOOL Create(CWnd* owner);
    // Parameters for the tips from now on; null gives the defaults.
    void SetParams(const CMFCToolTipInfo* params);
    const CMFCToolTipInfo& GetParams() const { return params_; }

protected:
    void PostNcDestroy() override { delete this; }

private:
    CMFCToolTipInfo params_;
};

class CTooltipManager {
public:
    // For every kind in types: the class of the tooltip controls made for it from now on (null:
    // the plain tooltip control, which takes no parameters and wraps nothing) and the parameters
    // of the library's control (null: its defaults). The library's controls made before for those
    // kinds take the new parameters at once.
    static void SetTooltipParams(UINT types, const CRuntimeClass* control_class = nullptr, const CMFCToolTipInfo* params = nullptr);
    // A tooltip control of the kind's class for owner; false when none could be made.
    static BOOL CreateToolTip(Hwnd& tooltip, CWnd* owner, UINT type);
};

}  // namespace platform::ui
