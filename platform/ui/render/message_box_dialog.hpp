#pragma once

#include "platform/ui/dialog_manager.hpp"

#include <string>

namespace platform::ui {

// A message box as a dialog of the window model, laid out for the text in the face the renderer
// draws: the type's icon at the left, the text beside it broken into lines to keep the box
// narrow, and a row of the type's buttons (their captions in the module's language) at the
// bottom right, the default one of MB_DEFBUTTONn marked. Dialog units of the DPI's measured font.
DialogTemplate messageBoxTemplate(const std::wstring& text, const std::wstring& caption, UINT type, unsigned dpi);

// MessageBox as a person sees it: the box, owned by `owner` (or by none), centred on its monitor's
// work area, runs modally on the calling thread and answers the button pressed. Escape and the
// close box answer Cancel where the box has one, OK where OK is its only button, and nothing
// otherwise.
int runMessageBoxDialog(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT type);

}  // namespace platform::ui
