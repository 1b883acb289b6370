#pragma once

#include "center/core/file_drop_target.hpp"
#include "core/drag_report.hpp"
#include "platform/ui/wnd.hpp"

#include <cstdint>

namespace Velmar::Center {

class CoreEngine;

// The invisible strip laid over the screen edge where a drag of files waits for the peer behind
// it (the engine program keeps the cursor on that strip meanwhile). It lives while a network
// link exists; the hidden main window makes and ends it and hands it the engine program's
// events. GUI thread only; the object deletes itself after the window's last message.
class CDropTargetWnd : public platform::ui::CWnd {
public:
    // How often a target change looks again whether the drag's button was released.
    static constexpr unsigned kReleaseCheckMs = 100;
    static constexpr platform::ui::UINT_PTR kLifeTimer = 1;
    static constexpr platform::ui::UINT_PTR kReleaseTimer = 2;

    explicit CDropTargetWnd(CoreEngine& engine);

    // The hidden window of the drag windows' class, owned by `owner`. Null when creation fails.
    static CDropTargetWnd* Create(CoreEngine& engine, platform::ui::CWnd& owner);

    // A drag reached the edge: the strip over it, when none is shown yet.
    void ShowStrip(const core::DragReport& report);
    // The engine program's word: the peer has taken the drag (keep) or the drag is over.
    void OnDropTarget(bool keep);
    // The strip goes and the drop is reset (the engine program's reset, the link going, a drag
    // arriving from a peer).
    void EndStrip();
    // The input left for the peer (client) or came back (server): the strip goes; the drop is
    // reset once the drag's button is up.
    void OnTargetChanged();
    // The input went to the peer keeping the cursor: the strip waits 1 x 1 at that point.
    void MoveTo(platform::ui::Point point);
    // A slot's network link went.
    void ForgetSlot(std::uint8_t slot) { target_.ForgetSlot(slot); }

    // For the drop target.
    void RearmForEntry();
    // Stops the strip's life; unless the peer has taken the drag, the strip goes and the drop
    // is reset.
    void EndAttempt();
    void Hide();
    void StopReleaseCheck();

    bool shown() const { return shown_; }
    bool kept() const { return keep_; }
    bool releaseCheckRunning() const { return release_check_running_; }
    CFileDropTarget& dropTarget() { return target_; }

protected:
    DECLARE_MESSAGE_MAP()
    void PostNcDestroy() override { delete this; }

private:
    int OnCreate(platform::ui::CreateStruct* create);
    void OnDestroy();
    void OnTimer(platform::ui::UINT_PTR id);
    void StopLife();

    CoreEngine& engine_;
    CFileDropTarget target_;
    bool shown_ = false;
    bool keep_ = false;
    bool release_check_running_ = false;
};

}  // namespace Velmar::Center
