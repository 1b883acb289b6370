#pragma once

#include "core/result.hpp"
#include "platform/ui/resources/resource_pack.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The resource script compiler: a small, real subset of the Windows resource-script language
// into a ResourcePack.
//
// Understood: the preprocessor lines #include "file" (a header contributes only its #define
// lines; "winres.h", "afxres.h" and "windows.h" are built in), #define NAME value, #undef,
// #ifdef / #ifndef / #else / #endif, #pragma (ignored); LANGUAGE; DIALOG and DIALOGEX with
// STYLE, EXSTYLE, CAPTION, FONT, MENU, CLASS and the controls CONTROL, LTEXT, RTEXT, CTEXT,
// PUSHBUTTON, DEFPUSHBUTTON, CHECKBOX, AUTOCHECKBOX, RADIOBUTTON, AUTORADIOBUTTON, GROUPBOX,
// EDITTEXT, COMBOBOX, LISTBOX, SCROLLBAR, ICON; STRINGTABLE; MENU with POPUP, MENUITEM and
// SEPARATOR; MENUEX with POPUP and MENUITEM carrying id, type and state; ACCELERATORS (characters,
// "^X" control characters and virtual keys with VIRTKEY, NOINVERT, SHIFT, CONTROL, ALT, ASCII);
// TOOLBAR with BUTTON and SEPARATOR; VERSIONINFO; ICON and BITMAP naming PNG files. Expressions:
// numbers, defined names, the Windows style and virtual-key names, ( ), |, +, -, &, ~ and NOT
// (which clears bits from a style). Texts are UTF-8. A resource is numbered, or named by a word no
// #define gives a value or by a quoted text (kept upper-cased); a name inside a resource, where
// a number belongs (a dialog's menu, a control's picture), is an error.
namespace platform::ui {

struct ScriptOptions {
    std::vector<std::filesystem::path> include_dirs;  // searched after the including file's folder
};

core::Result<ResourcePack> compileResourceScript(const std::filesystem::path& script, const ScriptOptions& options = {});
// The same for a script held in memory; `name` is used in messages and `folder` for its includes.
core::Result<ResourcePack> compileResourceScriptText(std::string_view text, const std::string& name,
                                                     const std::filesystem::path& folder,
                                                     const ScriptOptions& options = {});

}  // namespace platform::ui
