#include "platform/ui/controls/custom_draw.hpp"

#include "platform/ui/controls/common_controls.hpp"

namespace platform::ui {

LResult sendCustomDraw(Hwnd control, NmCustomDraw& record) { return notifyParent(control, NM_CUSTOMDRAW, record.hdr); }

}  // namespace platform::ui
