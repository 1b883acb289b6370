#pragma once

#include "platform/ui/controls/menu.hpp"
#include "platform/ui/types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// A one-line text as the renderer lays it out: the width it takes in the font and weight it is
// drawn in and the width its place gives it, in pixels at the DPI. A text needing more than its
// room shows cut.
struct CaptionFit {
    std::wstring text;
    int needed = 0;
    int room = 0;
};

// The caption of a one-line control: push buttons, check boxes, radio buttons, group boxes and
// statics one text line high. Nullopt for any other control (edits and combo boxes show the
// user's text, a static of two lines or more wraps its text).
std::optional<CaptionFit> captionFit(Hwnd control);
// Every one-line text a window shows as drawn now: the title in its caption strip, the items of
// its menu bar, and for the window and each of its descendants the caption of `captionFit` and
// each item of a tab control.
std::vector<CaptionFit> windowTextFits(Hwnd window);
// Each item of a popup menu and of its submenus in its row, the default item in bold as drawn.
std::vector<CaptionFit> popupMenuTextFits(HMenu menu, unsigned dpi);

}  // namespace platform::ui
