#pragma once

#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/wnd.hpp"

namespace Velmar::Center {

// The pen of the frame: 3 pixels wide, 7 from 200 DPI on.
int FramePenWidth(unsigned dpi);
inline constexpr platform::ui::COLORREF kFrameColour = platform::ui::makeColorRef(15, 211, 16);

// A list that draws a green frame around itself while its owner says so (the layout view marks
// the position that has the input). The owner's DPI value outlives the list. GUI thread only.
class CCustomListCtrl : public platform::ui::CWnd {
public:
    void SetDpiSource(const unsigned* dpi) { dpi_ = dpi; }
    void SetFrame(bool on) { frame_ = on; }
    bool frame() const { return frame_; }
    // The pen's width as last made for the owner's DPI (0 before the first painting).
    int penWidth() const { return pen_width_; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    platform::ui::LResult OnNcPaint(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnPaint(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void UpdatePen();

    const unsigned* dpi_ = nullptr;
    unsigned pen_dpi_ = 0;
    int pen_width_ = 0;
    bool frame_ = false;
};

}  // namespace Velmar::Center
