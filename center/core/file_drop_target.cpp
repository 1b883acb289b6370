#include "center/core/file_drop_target.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/drag_image_record.hpp"
#include "center/core/drop_target_wnd.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kFileDropArea = "drop-target";
// The shell's drag-image block is at least its header and two pixels before it is worth reading.
constexpr std::size_t kSmallestDragImageBlock = 32;

}  // namespace

CFileDropTarget::CFileDropTarget(CoreEngine& engine, CDropTargetWnd& owner)
    : engine_(engine),
      owner_(owner),
      velmar_files_format_(Clipboard::registerFormat(L"VelmarDropFiles")),
      drag_image_format_(Clipboard::registerFormat(L"DragImageBits")) {}

CFileDropTarget::~CFileDropTarget() {
    if (holdsOutgoingImage()) DropOutgoingImage();
}

DROPEFFECT CFileDropTarget::OnDragEnter(CWnd* window, COleDataObject* data, DWORD key_state, Point) {
    // Whatever it does with the drag, the strip says copy: a refusing cursor would make the
    // user's drag source give up before the peer could take the drag.
    if (window != nullptr && window->m_hWnd == owner_.m_hWnd && owner_.IsWindowVisible() && !entered_) {
        entered_ = true;
        if (data != nullptr) {
            HandleEntry(*data, key_state);
        } else {
            RefuseAndEnd();
        }
    }
    return DROPEFFECT_COPY;
}

BOOL CFileDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, Point) {
    if (!no_refusal_) Refuse();
    owner_.Hide();
    ResetDrop();
    owner_.StopReleaseCheck();
    return 0;
}

void CFileDropTarget::BeginStrip(const core::DragReport& report) {
    report_ = report;
    entered_ = false;
    no_refusal_ = false;
}

void CFileDropTarget::HandleEntry(COleDataObject& data, DWORD key_state) {
    if (!data.GetIDataObject() || key_state != MK_LBUTTON || !data.IsDataAvailable(CF_HDROP)) {
        RefuseAndEnd();
        return;
    }
    owner_.RearmForEntry();
    // A drag that came from a peer offers its files under the program's own format only while
    // its button is held.
    auto files = data.GetGlobalData(CF_HDROP);
    if (!files) files = data.GetGlobalData(velmar_files_format_);
    if (!files) {
        RefuseAndEnd();
        return;
    }
    if (last_data_.lock() == data.GetIDataObject() && SameDragAgain(data)) {
        if (!serverMode() || served_slots_.contains(report_.slot)) {
            SendShortForm();
            return;
        }
    }
    SendFullForm(data, std::move(*files));
}

bool CFileDropTarget::SameDragAgain(COleDataObject& data) {
    if (serverMode() && data.IsDataAvailable(velmar_files_format_) && engine_.dragImageHeld()) return true;
    const auto block = data.GetGlobalData(drag_image_format_);
    if (!block || !holdsOutgoingImage()) return false;
    if (*block == engine_.dragImage()) return true;
    // The picture changed: this is another drag as far as the peers know.
    DropOutgoingImage();
    last_data_.reset();
    served_slots_.clear();
    return false;
}

void CFileDropTarget::SendShortForm() {
    if (!SendDropFiles(0, {})) {
        owner_.EndAttempt();
        return;
    }
    ShowMainWindowAtCorner();
}

void CFileDropTarget::SendFullForm(COleDataObject& data, core::Bytes files) {
    CVelmarCenterWnd* main = engine_.mainWindow();
    const auto place = main != nullptr ? main->PlaceOfFiles(files) : std::nullopt;
    if (!place) {
        core::log::info(kFileDropArea, "the dragged files lie where no peer reaches them");
        RefuseAndEnd();
        return;
    }
    if (!SendDragImage(data)) {
        owner_.EndAttempt();
        return;
    }
    core::storeLe32(files.data() + kDropFilesPointOffset, static_cast<std::uint32_t>(*place));
    if (!SendDropFiles(core::DragReport::kTranslatePaths, files)) {
        owner_.EndAttempt();
        return;
    }
    if (serverMode()) served_slots_.insert(report_.slot);
    ShowMainWindowAtCorner();
}

bool CFileDropTarget::SendDragImage(COleDataObject& data) {
    const bool skip_picture = (report_.flags & core::DragReport::kPeerTypeC1) != 0;
    auto& image = engine_.dragImage();
    if (serverMode() && data.IsDataAvailable(velmar_files_format_) && engine_.dragImageHeld() && !image.empty()) {
        // A drag that came from a peer goes on to another with the picture it came with; that
        // record is a peer's bytes and goes out only when it is one.
        if (!skip_picture) {
            if (!parseDragImageRecord(image)) {
                core::log::warn(kFileDropArea, "a peer's malformed drag image is not passed on");
            } else if (!SendDropFiles(core::DragReport::kFileRecord, image)) {
                return false;
            }
        }
        last_data_ = data.GetIDataObject();
        return true;
    }
    const auto block = data.GetGlobalData(drag_image_format_);
    if (!block || block->size() <= kSmallestDragImageBlock) return true;
    if (!skip_picture) {
        auto record = DragImageFromShellBlock(*block, owner_.GetDpiForWindow());
        if (!record) {
            core::log::warn(kFileDropArea, "the drag's image was not usable: {}", record.error().message());
            return true;
        }
        if (!SendDropFiles(core::DragReport::kFileRecord, serialize(*record))) return false;
    }
    if (last_data_.lock() != data.GetIDataObject()) {
        last_data_ = data.GetIDataObject();
        image = *block;
        engine_.setDragImageHeld(false);
    }
    return true;
}

bool CFileDropTarget::SendDropFiles(std::uint8_t extra_flags, core::ByteView payload) const {
    core::DragReport report = report_;
    report.flags = static_cast<std::uint8_t>(report.flags | extra_flags);
    report.drag_number = drag_number_;
    const auto bytes = core::serialize(report);
    return engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_DROP_FILES, 0, bytes.data(), bytes.size(),
                                                 payload.data(), payload.size());
}

void CFileDropTarget::Refuse() {
    core::DragReport refusal = report_;
    refusal.flags = 0;
    const auto bytes = core::serialize(refusal);
    engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_DROP_FILES, 0, bytes.data(), bytes.size());
}

void CFileDropTarget::RefuseAndEnd() {
    Refuse();
    owner_.EndAttempt();
}

void CFileDropTarget::ResetDrop() {
    // 0 is the engine program's own number: the count goes round past it.
    if (++drag_number_ == 0) drag_number_ = 1;
    last_data_.reset();
    if (holdsOutgoingImage()) DropOutgoingImage();
    served_slots_.clear();
}

void CFileDropTarget::ShowMainWindowAtCorner() const {
    const Hwnd main = engine_.mainWindowHandle();
    if (!main) return;
    system().setWindowPos(main, HWND_TOPMOST, report_.monitor_corner.x, report_.monitor_corner.y, 1, 1,
                          SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

bool CFileDropTarget::serverMode() const { return engine_.configImage().mode == core::kModeServer; }

bool CFileDropTarget::holdsOutgoingImage() const { return !engine_.dragImageHeld() && !engine_.dragImage().empty(); }

void CFileDropTarget::DropOutgoingImage() { engine_.dragImage().clear(); }

}  // namespace Velmar::Center
