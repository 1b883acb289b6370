#pragma once

#include "platform/ui/types.hpp"

#include <cstdint>
#include <memory>

namespace platform::ui {

// Creates dialog `id` of the current resource module as a visible top-level window at the
// primary monitor's DPI, for a look at it: a child form (a view's template) is shown as a popup
// of its own size. Null when the module or the dialog is missing.
Hwnd createDialogForSnapshot(std::uint32_t id);

class ResourceModule;

// For a program that shows a pack's dialog: the measured dialog font and the common controls
// installed, `module` made current, and dialog `id` created as createDialogForSnapshot does.
Hwnd showPackDialog(std::shared_ptr<ResourceModule> module, std::uint32_t id);

}  // namespace platform::ui
