#pragma once

#include "platform/ui/drag_drop.hpp"

#include <cstdint>

namespace Velmar::Center {

class CDragSourceWnd;
class CoreEngine;

// The drop source of a drag that came from another device: the primary button drops, the other
// buttons or Escape cancel, and each end tells the engine program how it went, which passes it
// to the device that started the drag.
class CFileDropSource : public platform::ui::DropSource {
public:
    CFileDropSource(CoreEngine& engine, CDragSourceWnd& owner) : engine_(engine), owner_(owner) {}

    // The drag starts at once, without waiting for the mouse to move: the engine program hears
    // it (report flag 0x40) and moves its input target to this PC. Always true.
    bool OnBeginDrag();
    platform::ui::HResult queryContinueDrag(bool escape_pressed, platform::ui::DWORD key_state) override;

    void setSlot(std::uint8_t slot) { slot_ = slot; }
    bool dragStarted() const { return drag_started_; }
    // The engine program ended the drag: the cancel that follows sends PIPE_CMD_DRAG_END instead
    // of a drop effect.
    void setEndedFromOutside() { ended_from_outside_ = true; }

private:
    void sendDropEffect(std::uint8_t dropped) const;

    CoreEngine& engine_;
    CDragSourceWnd& owner_;
    std::uint8_t slot_ = 0;
    bool drag_started_ = false;
    bool ended_from_outside_ = false;
    platform::ui::DWORD drop_buttons_ = 0;
    platform::ui::DWORD cancel_buttons_ = 0;
};

}  // namespace Velmar::Center
