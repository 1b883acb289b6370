#pragma once

#include "platform/ui/wnd.hpp"

namespace Velmar::Center {

// An edit field of the dialogs with the program's own context menu, in the language of the
// loaded string table: Undo, Cut, Copy, Paste, Delete, Select All, each enabled only where it
// would do something. Otherwise a plain edit control, subclassed through DDX_Control.
class CMenuEdit : public platform::ui::CWnd {
protected:
    DECLARE_MESSAGE_MAP()

private:
    void OnContextMenu(platform::ui::CWnd* window, platform::ui::Point point);
};

}  // namespace Velmar::Center
