#pragma once

#include "platform/ui/types.hpp"

#include <optional>

namespace platform::ui {

// The width a one-line control's caption takes as the renderer draws it and the width the
// control gives it, in pixels at the window's DPI: push buttons, check boxes, radio buttons and
// statics one text line high. Nullopt for any other control.
struct CaptionFit {
    int needed = 0;
    int room = 0;
};
std::optional<CaptionFit> captionFit(Hwnd control);

}  // namespace platform::ui
