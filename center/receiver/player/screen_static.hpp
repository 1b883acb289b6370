#pragma once

#include "center/receiver/player/pointer_input.hpp"
#include "platform/ui/wnd.hpp"

#include <cstdint>

namespace Velmar::Http::Receiver {

class MirrorScreen;

// The control a mirroring window draws its picture in, and where this PC's mouse operates the
// mirrored device: while the pointer is over the picture of a configured device that has a place
// in the layout, the engine program is told the pointer went there (PIPE_CMD_POINTER_TARGET), and
// the buttons, wheels and (for a PC) moves go to it as absolute pointer records, paced by the
// owner. A held button keeps the cursor on the picture. GUI thread only.
class CScreenStatic : public platform::ui::CWnd {
public:
    explicit CScreenStatic(MirrorScreen& owner) : owner_(owner) {}

    // Playback stopped: a pointer inside leaves the device, and the cursor is free again.
    void ReleasePointer();
    bool pointerInside() const { return inside_; }
    bool cursorClipped() const { return clipped_; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    enum class Tracking { none, hover, leave };

    platform::ui::LResult OnMouseMove(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMouseHover(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMouseLeave(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnButtonDown(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnLButtonUp(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnRButtonUp(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMButtonUp(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnXButtonDown(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnXButtonUp(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMouseWheel(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMouseHWheel(platform::ui::WParam wparam, platform::ui::LParam lparam);

    void SendButtonEvent(std::uint16_t buttons, platform::ui::LParam client_point);
    void SendWheelEvent(platform::ui::WParam wparam, platform::ui::LParam screen_point, bool vertical);
    std::optional<PointerPosition> positionOf(platform::ui::Point client) const;
    void sendTarget(std::uint8_t position, std::int32_t x, std::int32_t y);
    void releaseClip();

    MirrorScreen& owner_;
    Tracking tracking_ = Tracking::none;
    WheelSums wheels_;
    // The buttons held after the last button message on the picture.
    std::uint16_t buttons_ = 0;
    bool inside_ = false;
    bool clipped_ = false;
};

}  // namespace Velmar::Http::Receiver
