#include "center/core/file_drop_source.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/drag_source_wnd.hpp"
#include "core/drag_report.hpp"
#include "core/pipe_frame.hpp"

namespace Velmar::Center {

using namespace platform::ui;

bool CFileDropSource::OnBeginDrag() {
    drop_buttons_ = MK_LBUTTON;
    cancel_buttons_ = MK_RBUTTON | MK_MBUTTON;
    drag_started_ = true;
    ended_from_outside_ = false;
    owner_.SendStartedReport();
    return true;
}

HResult CFileDropSource::queryContinueDrag(bool escape_pressed, DWORD key_state) {
    if (escape_pressed || (key_state & cancel_buttons_) != 0) {
        owner_.StopImageRedraw();
        if (escape_pressed) owner_.DiscardData();
        if (ended_from_outside_)
            engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_DRAG_END, 0);
        else
            sendDropEffect(0);
        drag_started_ = false;
        return DRAGDROP_S_CANCEL;
    }
    if ((key_state & drop_buttons_) != 0) return S_OK;
    owner_.StopImageRedraw();
    const bool started = drag_started_;
    if (started) owner_.DiscardData();
    sendDropEffect(started ? 1 : 0);
    drag_started_ = false;
    return started ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

void CFileDropSource::sendDropEffect(std::uint8_t dropped) const {
    engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_DROP_EFFECT, slot_, &dropped, 1);
}

}  // namespace Velmar::Center
