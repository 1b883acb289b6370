#pragma once

#include "center/core/file_data_source.hpp"
#include "center/core/file_drop_source.hpp"
#include "core/bytes.hpp"
#include "core/drag_report.hpp"
#include "platform/ui/drag_image_helper.hpp"
#include "platform/ui/wnd.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace Velmar::Center {

class CoreEngine;

// The picture the shell shows under the cursor for a drag-image record, at the window's DPI;
// nothing for a malformed record. Kinds with
// bit 0 set are premultiplied pictures the shell would show translucent: a small one (both sides
// at most 300) is brightened, a larger one un-premultiplied; other kinds are copied. Above 96 DPI
// the picture, its size and its offset grow by dpi / 96.
platform::ui::ShDragImage ShellDragImageFromRecord(core::ByteView record, unsigned dpi);

// The hidden 1 x 1 window that continues here a file drag that started on another device. The
// engine program presses the primary button on it by injected input once it stands at the point
// where the cursor entered this screen; the press starts the drag with the files (and the
// sender's picture) that arrived before, and the user's own mouse carries it from there.
class CDragSourceWnd : public platform::ui::CWnd {
public:
    enum class State : std::uint8_t { idle = 0, armed = 1, dragging = 2, ending = 3 };

    explicit CDragSourceWnd(CoreEngine& engine);
    ~CDragSourceWnd() override;

    // Hidden, with alpha 1, owned by the main window. False when creation fails.
    bool CreateHidden(platform::ui::CWnd* owner);

    // COPYDATA_DRAG_DATA: a report alone arms the drag; a report followed by bytes brings the
    // file list (flag 0x08) or the drag-image record.
    void OnDragData(core::ByteView record);
    // The engine program or the main window ends the drag; with destroy the window goes once
    // nothing runs in it any more.
    void EndDrag(bool destroy);
    // Forgets the files and the incoming picture.
    void DiscardData();

    // For the drop source.
    void SendStartedReport();
    void StopImageRedraw();

    State state() const { return state_; }
    const core::Bytes& fileList() const { return file_list_; }
    // The current report, as the engine program sent it but for the flags this side sets.
    const core::DragReport& report() const { return report_; }

    // Timer 1 waits for the press, timer 2 lets the shell redraw a replaced picture.
    static constexpr platform::ui::UINT_PTR kPressTimer = 1;
    static constexpr platform::ui::UINT_PTR kImageRedrawTimer = 2;
    static constexpr unsigned kImageRedrawMs = 200;

protected:
    DECLARE_MESSAGE_MAP()
    platform::ui::LResult WindowProc(platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam) override;
    void PostNcDestroy() override;

private:
    int OnCreate(platform::ui::CreateStruct* create);
    void OnDestroy();
    void OnTimer(platform::ui::UINT_PTR id);
    platform::ui::LResult OnLButtonDown(platform::ui::WParam wparam, platform::ui::LParam lparam);

    void Arm(const core::DragReport& report);
    void sendReport(const core::DragReport& report) const;
    void sendDragEnd() const;
    void SetUpDragImage();
    void FillDragImage(platform::ui::ShDragImage& image);
    // The held record is an incoming picture of this drag's files.
    bool imageMatchesFiles() const;
    bool primaryButtonDown() const;
    void InjectSecondaryClick() const;
    void hide();

    CoreEngine& engine_;
    std::shared_ptr<CFileDataSource> data_source_;
    std::unique_ptr<platform::ui::DragSourceHelper> helper_;
    CFileDropSource drop_source_;
    core::Bytes file_list_;
    core::DragReport report_;
    std::int32_t file_list_number_ = 0;
    std::int32_t image_number_ = 0;
    platform::ui::UINT shell_get_drag_image_ = 0;
    platform::ui::UINT drop_files_format_ = 0;
    State state_ = State::idle;
    bool image_redraw_running_ = false;
    bool destroy_when_done_ = false;
};

}  // namespace Velmar::Center
