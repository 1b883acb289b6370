#pragma once

#include "platform/ui/key_state.hpp"
#include "platform/ui/types.hpp"

#include <string>

namespace platform::ui {

// The state of an edit control: text, selection (anchor and caret, so shift-keys extend it from
// the right end), one level of undo as Windows keeps it (undoing an undo redoes), limit.
struct EditState {
    std::wstring text;
    int anchor = 0;
    int caret = 0;
    std::wstring undo_text;
    int undo_anchor = 0;
    int undo_caret = 0;
    bool can_undo = false;
    std::size_t limit = 0x7FFFFFFE;

    int selStart() const { return std::min(anchor, caret); }
    int selEnd() const { return std::max(anchor, caret); }
};
const EditState* editState(Hwnd hwnd);

LResult editControlProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);

}  // namespace platform::ui
