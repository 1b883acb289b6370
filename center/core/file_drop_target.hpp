#pragma once

#include "core/bytes.hpp"
#include "core/drag_report.hpp"
#include "platform/ui/ole_drop_target.hpp"

#include <cstdint>
#include <memory>
#include <set>

namespace Velmar::Center {

class CDropTargetWnd;
class CoreEngine;

// The drop strip's registered target. When a drag of files enters the strip it hands the files
// and their picture to the engine program (PIPE_CMD_DROP_FILES), which passes them to the peer
// behind the edge; it never takes a drop itself. GUI thread only; the strip window owns it.
class CFileDropTarget : public platform::ui::COleDropTarget {
public:
    CFileDropTarget(CoreEngine& engine, CDropTargetWnd& owner);
    // An outgoing picture of this PC goes with the strip; a peer's picture stays for the drag
    // source.
    ~CFileDropTarget() override;

    platform::ui::DROPEFFECT OnDragEnter(platform::ui::CWnd* window, platform::ui::COleDataObject* data,
                                         platform::ui::DWORD key_state, platform::ui::Point point) override;
    platform::ui::BOOL OnDrop(platform::ui::CWnd* window, platform::ui::COleDataObject* data,
                              platform::ui::DROPEFFECT effect, platform::ui::Point point) override;

    // A strip was shown for this report: the next entry is handled again.
    void BeginStrip(const core::DragReport& report);
    // The peer has taken the drag: a release over the strip is no refusal.
    void AllowRelease() { no_refusal_ = true; }
    // The report with flags 0: the drag does not go on to the peer.
    void Refuse();
    // After each attempt: a new drag number, and nothing of this drag remembered.
    void ResetDrop();
    // A peer whose network link went gets the files again when a drag reaches it anew.
    void ForgetSlot(std::uint8_t slot) { served_slots_.erase(slot); }

    // The number the next drag goes out with; never 0, which is the engine program's own.
    std::uint32_t dragNumber() const { return drag_number_; }
    // Where numbering goes on (a test starts near the wrap).
    void setDragNumber(std::uint32_t number) { drag_number_ = number; }
    const std::set<std::uint8_t>& servedSlots() const { return served_slots_; }

private:
    void HandleEntry(platform::ui::COleDataObject& data, platform::ui::DWORD key_state);
    // Whether the drag re-entered with what the peer already has: then the report alone goes.
    bool SameDragAgain(platform::ui::COleDataObject& data);
    void SendShortForm();
    void SendFullForm(platform::ui::COleDataObject& data, core::Bytes files);
    // False when a send failed and the attempt ends; true when the picture went, was left out
    // for the peer's kind, or there was none to send.
    bool SendDragImage(platform::ui::COleDataObject& data);
    bool SendDropFiles(std::uint8_t extra_flags, core::ByteView payload) const;
    void RefuseAndEnd();
    // The hidden main window stands 1 x 1 at the monitor's corner while the drag goes on.
    void ShowMainWindowAtCorner() const;
    bool serverMode() const;
    bool holdsOutgoingImage() const;
    void DropOutgoingImage();

    CoreEngine& engine_;
    CDropTargetWnd& owner_;
    // The data object last handled in this drag: only compared, never used.
    std::weak_ptr<platform::ui::DataObject> last_data_;
    std::set<std::uint8_t> served_slots_;
    core::DragReport report_;
    std::uint32_t drag_number_ = 1;
    platform::ui::UINT velmar_files_format_ = 0;
    platform::ui::UINT drag_image_format_ = 0;
    bool entered_ = false;
    bool no_refusal_ = false;
};

}  // namespace Velmar::Center
