#include "center/receiver/player/screen_static.hpp"

#include "center/receiver/player/mirror_screen.hpp"
#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/window_system.hpp"

#include <array>

namespace Velmar::Http::Receiver {

using namespace platform::ui;

namespace {

// No place in the layout; as a target, the pointer left the device.
constexpr auto kNoPosition = static_cast<std::uint8_t>(core::DevicePosition::unassigned);
constexpr std::uint8_t kClientPcType = 0xC1;
// A hover as soon as the pointer rests at all: entry is told at once.
constexpr unsigned kEntryHoverMs = 1;

Point pointOf(LParam lparam) {
    const auto bits = static_cast<std::uintptr_t>(lparam);
    return Point{static_cast<std::int16_t>(loWord(bits)), static_cast<std::int16_t>(hiWord(bits))};
}

std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(system().clock().now().time_since_epoch()).count());
}

}  // namespace

BEGIN_MESSAGE_MAP(CScreenStatic, CWnd)
    ON_MESSAGE(WM_MOUSEMOVE, &CScreenStatic::OnMouseMove)
    ON_MESSAGE(WM_MOUSEHOVER, &CScreenStatic::OnMouseHover)
    ON_MESSAGE(WM_MOUSELEAVE, &CScreenStatic::OnMouseLeave)
    ON_MESSAGE(WM_LBUTTONDOWN, &CScreenStatic::OnButtonDown)
    ON_MESSAGE(WM_RBUTTONDOWN, &CScreenStatic::OnButtonDown)
    ON_MESSAGE(WM_MBUTTONDOWN, &CScreenStatic::OnButtonDown)
    ON_MESSAGE(WM_LBUTTONUP, &CScreenStatic::OnLButtonUp)
    ON_MESSAGE(WM_RBUTTONUP, &CScreenStatic::OnRButtonUp)
    ON_MESSAGE(WM_MBUTTONUP, &CScreenStatic::OnMButtonUp)
    ON_MESSAGE(WM_XBUTTONDOWN, &CScreenStatic::OnXButtonDown)
    ON_MESSAGE(WM_XBUTTONUP, &CScreenStatic::OnXButtonUp)
    ON_MESSAGE(WM_MOUSEWHEEL, &CScreenStatic::OnMouseWheel)
    ON_MESSAGE(WM_MOUSEHWHEEL, &CScreenStatic::OnMouseHWheel)
END_MESSAGE_MAP()

std::optional<PointerPosition> CScreenStatic::positionOf(Point client) const {
    return pointerPosition(owner_.displayArea(), owner_.upright(), client);
}

void CScreenStatic::sendTarget(std::uint8_t position, std::int32_t x, std::int32_t y) {
    std::array<std::uint8_t, 8> point{};
    core::storeLe32(point.data(), static_cast<std::uint32_t>(x));
    core::storeLe32(point.data() + 4, static_cast<std::uint32_t>(y));
    owner_.pointerLink().send(core::PipeCommand::PIPE_CMD_POINTER_TARGET, position, point);
}

void CScreenStatic::releaseClip() {
    system().clipCursor(std::nullopt);
    clipped_ = false;
}

LResult CScreenStatic::OnMouseMove(WParam wparam, LParam lparam) {
    wheels_.clearSums();
    if (!inside_ && tracking_ == Tracking::none) {
        system().trackMouseEvent(m_hWnd, TME_HOVER, kEntryHoverMs);
        tracking_ = Tracking::hover;
    } else if (inside_ && tracking_ == Tracking::none) {
        // A leave that found the cursor still over the picture ended the tracking, not the entry:
        // without it again, the real leave would never come and the input would stay with the device.
        system().trackMouseEvent(m_hWnd, TME_LEAVE, 0);
        tracking_ = Tracking::leave;
    }
    if (inside_) {
        const PictureBox& picture = owner_.displayArea();
        if (clipped_ && buttons_ == 0) {
            releaseClip();
        } else if (!clipped_ && buttons_ != 0) {
            const Rect window = GetWindowRect();
            const int left = window.left + picture.x;
            const int top = window.top + picture.y;
            system().clipCursor(Rect{left, top, left + picture.width, top + picture.height});
            clipped_ = true;
        }
        const std::uint16_t held = pointerButtons(wparam);
        const auto position = positionOf(pointOf(lparam));
        if (position && (held != 0 || owner_.setup().device_type == kClientPcType)) {
            owner_.QueuePointerEvent(core::PointerEvent{held, 0, position->x, position->y, held != 0});
        }
    }
    return Default();
}

LResult CScreenStatic::OnMouseHover(WParam, LParam) {
    const MirrorScreenSetup& setup = owner_.setup();
    const std::uint8_t position = setup.slot >= 0 ? owner_.pointerLink().slot_position(setup.slot) : kNoPosition;
    if (position != kNoPosition && !inside_) {
        inside_ = true;
        clipped_ = false;
        wheels_.reset();
        buttons_ = 0;
        owner_.pointerLink().set_pointer_screen(&owner_);
        sendTarget(position, 0, 0);
        system().trackMouseEvent(m_hWnd, TME_LEAVE, 0);
        tracking_ = Tracking::leave;
    }
    return Default();
}

LResult CScreenStatic::OnMouseLeave(WParam, LParam) {
    // Still over the picture (the pointer went into a window in front of it): it has not left.
    const Point at = system().screenToClient(m_hWnd, system().getCursorPos());
    const PictureBox& picture = owner_.displayArea();
    const bool on_picture = picture.width > 0 && picture.height > 0 && at.x >= picture.x && at.y >= picture.y &&
                            at.x < picture.x + picture.width && at.y < picture.y + picture.height;
    if (!on_picture && inside_) {
        const Rect window = GetWindowRect();
        sendTarget(kNoPosition, (window.left + window.right) / 2, (window.top + window.bottom) / 2);
        owner_.pointerLink().set_pointer_screen(nullptr);
        inside_ = false;
    }
    tracking_ = Tracking::none;
    return Default();
}

void CScreenStatic::SendButtonEvent(std::uint16_t buttons, LParam client_point) {
    wheels_.clearSums();
    if (!inside_) return;
    const auto position = positionOf(pointOf(client_point));
    if (!position) return;
    buttons_ = buttons;
    owner_.QueuePointerEvent(core::PointerEvent{buttons, 0, position->x, position->y, false});
}

LResult CScreenStatic::OnButtonDown(WParam wparam, LParam lparam) {
    SendButtonEvent(pointerButtons(wparam), lparam);
    return Default();
}

LResult CScreenStatic::OnLButtonUp(WParam wparam, LParam lparam) {
    SendButtonEvent(pointerButtons(wparam & ~MK_LBUTTON), lparam);
    return Default();
}

LResult CScreenStatic::OnRButtonUp(WParam wparam, LParam lparam) {
    SendButtonEvent(pointerButtons(wparam & ~MK_RBUTTON), lparam);
    return Default();
}

LResult CScreenStatic::OnMButtonUp(WParam wparam, LParam lparam) {
    SendButtonEvent(pointerButtons(wparam & ~MK_MBUTTON), lparam);
    return Default();
}

LResult CScreenStatic::OnXButtonDown(WParam wparam, LParam lparam) {
    SendButtonEvent(pointerButtons(loWord(wparam)), lparam);
    return Default();
}

LResult CScreenStatic::OnXButtonUp(WParam wparam, LParam lparam) {
    // HIWORD(wParam) names the released button: 1 the first, 2 the second.
    const WParam released = hiWord(wparam) == 1 ? MK_XBUTTON1 : MK_XBUTTON2;
    SendButtonEvent(pointerButtons(loWord(wparam) & ~released), lparam);
    return Default();
}

void CScreenStatic::SendWheelEvent(WParam wparam, LParam screen_point, bool vertical) {
    const auto position = inside_ ? positionOf(system().screenToClient(m_hWnd, pointOf(screen_point)))
                                  : std::nullopt;
    if (!position) {
        wheels_.clearSums();
        return;
    }
    const auto delta = static_cast<std::int16_t>(hiWord(wparam));
    const auto notch = wheels_.turn(vertical, delta, nowMs());
    if (!notch) return;
    const std::uint16_t flag = vertical ? core::kPointerVerticalWheel : core::kPointerHorizontalWheel;
    owner_.QueuePointerEvent(
        core::PointerEvent{static_cast<std::uint16_t>(pointerButtons(loWord(wparam)) | flag), *notch, position->x,
                           position->y, false});
}

LResult CScreenStatic::OnMouseWheel(WParam wparam, LParam lparam) {
    SendWheelEvent(wparam, lparam, true);
    return Default();
}

LResult CScreenStatic::OnMouseHWheel(WParam wparam, LParam lparam) {
    SendWheelEvent(wparam, lparam, false);
    return Default();
}

void CScreenStatic::ReleasePointer() {
    if (inside_) {
        sendTarget(kNoPosition, core::kPointerNoPoint, core::kPointerNoPoint);
        inside_ = false;
    }
    if (clipped_) releaseClip();
}

}  // namespace Velmar::Http::Receiver
