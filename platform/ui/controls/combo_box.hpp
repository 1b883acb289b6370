#pragma once

#include "platform/ui/types.hpp"

#include <string>
#include <vector>

namespace platform::ui {

// A drop-down list combo box: its items with their data, the selection and the open list. The
// user's choices notify as on Windows: CBN_SELCHANGE for each change of the selection by the
// user (never for CB_SETCURSEL), CBN_DROPDOWN / CBN_CLOSEUP around the open list, CBN_SELENDOK
// when a choice is taken and CBN_SELENDCANCEL (with the selection restored) when it is dropped.
struct ComboItem {
    std::wstring text;
    LParam data = 0;
};
struct ComboBoxState {
    std::vector<ComboItem> items;
    int selected = -1;
    bool dropped = false;
    int selected_at_drop = -1;
};
const ComboBoxState* comboBoxState(Hwnd hwnd);

LResult comboBoxProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
// A click on row `index` of the open list: select it (CBN_SELCHANGE when it changes) and close.
LResult comboBoxChoose(Hwnd hwnd, int index);

}  // namespace platform::ui
