#pragma once

#include "platform/ui/window_system.hpp"

#include <vector>

namespace platform::ui {

// The classes every process has without registering them: "STATIC", "BUTTON", "EDIT" and the
// dialog class "#32770". The controls keep only the state the dialog layer needs (text, check
// state, read-only, digits only) and send the notifications Windows sends for it; the full
// control models replace their procedures.
std::vector<WindowClass> systemClasses();

// What a BUTTON keeps besides its text and style, as the renderer reads it.
struct ButtonState {
    WParam check = BST_UNCHECKED;
    WParam image_type = IMAGE_BITMAP;  // what BM_SETIMAGE said `image` is
    std::uintptr_t image = 0;          // an icon (the model's icons are image lists) or a bitmap; 0: none
};
ButtonState buttonState(Hwnd hwnd);

}  // namespace platform::ui
