#pragma once

#include "platform/ui/window_system.hpp"

#include <functional>
#include <string>
#include <vector>

// The dialog manager of the window model: dialogs from templates, modal and modeless, their
// keyboard handling and the item helpers. Calls go to WindowSystem::current().
namespace platform::ui {

inline constexpr const wchar_t* kDialogClass = L"#32770";

// Dialog template styles.
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_CENTER = 0x0800;

// One control of a dialog template; position and size in dialog units.
struct DialogItemTemplate {
    int id = 0;
    std::wstring class_name;
    std::wstring text;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    DWORD style = WS_VISIBLE;
    DWORD ex_style = 0;
    // The icon or bitmap a picture static shows from the start (the template's ordinal title);
    // 0 for none. A control gets its template item as lpCreateParams, so it can read this.
    std::uint32_t picture_id = 0;
};

// A dialog as a resource script's DIALOGEX describes it; position and size in dialog units.
struct DialogTemplate {
    std::wstring title;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    DWORD ex_style = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::wstring font_face = L"MS Shell Dlg";
    int point_size = 8;
    std::vector<DialogItemTemplate> items;
};

// The DLGPROC: TRUE when it handled the message (its result then in DWLP_MSGRESULT).
using DialogProc = LResult (*)(Hwnd, UINT, WParam, LParam);

// Average character width and height of the dialog font at a DPI: from the installed font
// measure (the renderer installs one that measures the real face), else the 96-DPI size of the
// 8-point shell dialog font (6 x 13) scaled by point size and DPI.
Size dialogBaseUnits(const DialogTemplate& dialog, unsigned dpi);
using DialogFontMeasure = std::function<Size(const std::wstring& face, int points, unsigned dpi)>;
// Installs the measure for the whole process; an empty one goes back to the fixed size.
void setDialogFontMeasure(DialogFontMeasure measure);
// Dialog units to pixels: x by width / 4, y by height / 8.
Rect mapDialogRect(const Rect& units, Size base_units);

// Creates the dialog and its controls, sends WM_INITDIALOG and shows it when its template has
// WS_VISIBLE. `owner` is the owner window (may be null).
Hwnd createDialogIndirect(const DialogTemplate& dialog, Hwnd owner, DialogProc proc, LParam init_param);
// Creates the template's controls as children of parent, positioned for the DPI (a form view
// uses this for its own window).
bool createDialogControls(Hwnd parent, const DialogTemplate& dialog, unsigned dpi);
// The modal dialog: disables the owner, runs a nested loop until endDialog, re-enables the owner,
// destroys the dialog and returns the endDialog result (-1 when the dialog cannot be created).
LResult dialogBoxIndirect(const DialogTemplate& dialog, Hwnd owner, DialogProc proc, LParam init_param);
// The modal part of dialogBoxIndirect for a dialog already created; `idle` runs whenever the
// queue is empty (WM_ENTERIDLE goes to the owner first).
LResult runModalDialog(Hwnd dialog, Hwnd owner, const std::function<bool(Msg&)>& pre_translate = {},
                       const std::function<void()>& idle = {});
bool endDialog(Hwnd dialog, LResult result);
bool isDialogEnded(Hwnd dialog);

// Handles the dialog keys (Enter, Escape, Tab) for a message of the dialog or its controls and
// dispatches the rest; false when the message is not the dialog's.
bool isDialogMessage(Hwnd dialog, Msg& msg);

// The #32770 window procedure.
LResult defDlgProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);

// The controls of the control's group in tab order: from the last WS_GROUP control at or before
// it up to the next WS_GROUP control.
std::vector<Hwnd> dialogGroup(Hwnd control);

std::wstring getDlgItemText(Hwnd dialog, int id);
bool setDlgItemText(Hwnd dialog, int id, const std::wstring& text);
void checkDlgButton(Hwnd dialog, int id, WParam state);
WParam isDlgButtonChecked(Hwnd dialog, int id);

}  // namespace platform::ui
