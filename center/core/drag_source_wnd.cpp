#include "center/core/drag_source_wnd.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/drag_image_record.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/mouse_buttons.hpp"
#include "platform/ui/window_system.hpp"

#include <algorithm>
#include <array>

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr const char* kDragSourceArea = "drag-source";
// Report flags this side sets: the drag has started, and the window waits for the press.
constexpr std::uint8_t kStartedFlag = core::DragReport::kDrop;
constexpr std::uint8_t kArmedFlag = core::DragReport::kPressAtStripPoint;
constexpr std::uint8_t kFileListFlag = core::DragReport::kTranslatePaths;
// Pictures up to this size are brightened, larger ones un-premultiplied.
constexpr int kBrightenLimit = 300;
constexpr int kBaseDpi = 96;
// The engine program's press follows the report with flag 0x80, which goes out only after the
// window stands at the strip point.
constexpr std::chrono::milliseconds kArmedReportDelay{10};

std::uint8_t brighten(std::uint8_t value, unsigned numerator, unsigned denominator) {
    return static_cast<std::uint8_t>(std::min(255u, value * numerator / denominator));
}

// The record's pixels as the shell is to show them (see the header).
core::Bytes shownPixels(core::ByteView pixels, Size size, std::uint32_t kind) {
    core::Bytes out(pixels.begin(), pixels.end());
    if ((kind & 1) == 0) return out;
    const bool small = size.cx <= kBrightenLimit && size.cy <= kBrightenLimit;
    for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
        std::uint8_t* pixel = out.data() + i;
        const std::uint8_t alpha = pixel[3];
        if (small) {
            if (core::loadLe32(pixel) == 0) continue;
            for (int c = 0; c < 3; ++c) pixel[c] = brighten(pixel[c], 4, 3);
            pixel[3] = brighten(alpha, 3, 2);
        } else if (alpha != 0) {
            for (int c = 0; c < 3; ++c) pixel[c] = brighten(pixel[c], 255, alpha);
            pixel[3] = 255;
        }
    }
    return out;
}

}  // namespace

ShDragImage ShellDragImageFromRecord(core::ByteView record, unsigned dpi) {
    ShDragImage image;
    const auto parsed = parseDragImageRecord(record);
    if (!parsed) return image;
    image.size = {parsed->width, parsed->height};
    image.offset = {parsed->hot_spot_x, parsed->hot_spot_y};
    image.color_key = parsed->color_key;
    image.pixels = shownPixels(parsed->pixels, image.size, parsed->kind);
    if (dpi > static_cast<unsigned>(kBaseDpi)) {
        // StretchBlt's default mode keeps one source pixel per target pixel when it enlarges.
        const int scale = static_cast<int>(dpi);
        const Size scaled{MulDiv(image.size.cx, scale, kBaseDpi), MulDiv(image.size.cy, scale, kBaseDpi)};
        image.pixels = StretchPixels(image.pixels, image.size.cx, image.size.cy, scaled.cx, scaled.cy);
        image.size = scaled;
        image.offset = {MulDiv(image.offset.x, scale, kBaseDpi), MulDiv(image.offset.y, scale, kBaseDpi)};
    }
    return image;
}

BEGIN_MESSAGE_MAP(CDragSourceWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_TIMER()
    ON_MESSAGE(WM_LBUTTONDOWN, &CDragSourceWnd::OnLButtonDown)
END_MESSAGE_MAP()

CDragSourceWnd::CDragSourceWnd(CoreEngine& engine)
    : engine_(engine),
      data_source_(std::make_shared<CFileDataSource>([this] { return primaryButtonDown(); })),
      drop_source_(engine, *this) {}

CDragSourceWnd::~CDragSourceWnd() {
    if (engine_.dragImageHeld()) {
        engine_.dragImage().clear();
        engine_.setDragImageHeld(false);
    }
}

bool CDragSourceWnd::CreateHidden(CWnd* owner) {
    if (!CreateEx(kHiddenWindowExStyle, kDragWindowClass, kDragSourceTitle, WS_POPUP, Rect{0, 0, 0, 0}, owner, 0)) return false;
    SetLayeredWindowAttributes(0, 1, LWA_ALPHA);
    ShowWindow(SW_HIDE);
    return true;
}

void CDragSourceWnd::PostNcDestroy() { delete this; }

LResult CDragSourceWnd::WindowProc(UINT message, WParam wparam, LParam lparam) {
    if (message == shell_get_drag_image_ && shell_get_drag_image_ != 0 && lparam != 0)
        FillDragImage(*reinterpret_cast<ShDragImage*>(lparam));
    return CWnd::WindowProc(message, wparam, lparam);
}

int CDragSourceWnd::OnCreate(CreateStruct* create) {
    if (CWnd::OnCreate(create) == -1) return -1;
    shell_get_drag_image_ = system().registerWindowMessage(kShellGetDragImageMessage);
    drop_files_format_ = Clipboard::registerFormat(L"VelmarDropFiles");
    return 0;
}

void CDragSourceWnd::OnDestroy() {
    KillTimer(kPressTimer);
    if (image_redraw_running_) {
        system().clipCursor(std::nullopt);
        KillTimer(kImageRedrawTimer);
        image_redraw_running_ = false;
    }
    CWnd::OnDestroy();
}

void CDragSourceWnd::OnDragData(core::ByteView record) {
    const auto report = core::parseDragReport(record);
    if (!report) return;
    if (record.size() == core::DragReport::kSize) {
        Arm(*report);
        return;
    }
    const core::ByteView data = record.subspan(core::DragReport::kSize);
    const auto number = static_cast<std::int32_t>(report->drag_number);
    auto& image = engine_.dragImage();
    if (report->flags & kFileListFlag) {
        if (number != image_number_ && !image.empty()) {
            image.clear();
            engine_.setDragImageHeld(false);
        }
        file_list_number_ = number;
        file_list_.assign(data.begin(), data.end());
        return;
    }
    image_number_ = number;
    image.assign(data.begin(), data.end());
    engine_.setDragImageHeld(true);
    if (!helper_ || file_list_number_ != image_number_) return;
    // A newer picture of the running drag: the shell shows it once the cursor moves, which the
    // main window, standing under the cursor for a moment, makes happen.
    helper_.reset();
    SetUpDragImage();
    auto& ui = system();
    const Point cursor = ui.getCursorPos();
    const Hwnd main = engine_.mainWindowHandle();
    ui.setWindowPos(main, HWND_TOPMOST, cursor.x, cursor.y, 1, 1, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    ui.clipCursor(Rect{cursor.x, cursor.y, cursor.x + 1, cursor.y + 1});
    ui.setCursorPos(cursor);
    SetTimer(kImageRedrawTimer, kImageRedrawMs);
    image_redraw_running_ = true;
}

void CDragSourceWnd::Arm(const core::DragReport& report) {
    if (state_ != State::idle || file_list_.empty()) {
        sendReport(report);
        return;
    }
    state_ = State::armed;
    system().setWindowPos(m_hWnd, HWND_TOPMOST, report.strip_point.x, report.strip_point.y, 1, 1, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    // The engine program presses on the window as soon as it hears of it: it must be on the
    // display by then.
    system().flushToDisplay();
    report_ = report;
    SetTimer(kPressTimer, static_cast<UINT>(engine_.dragPressWait().count()));
    report_.flags |= kArmedFlag;
    const auto bytes = core::serialize(report_);
    engine_.PostDragReport(core::Bytes(bytes.begin(), bytes.end()), kArmedReportDelay);
}

LResult CDragSourceWnd::OnLButtonDown(WParam, LParam) {
    Default();
    hide();
    KillTimer(kPressTimer);
    if (state_ == State::ending) {
        sendDragEnd();
        state_ = State::idle;
        return 0;
    }
    if (state_ != State::armed) return 0;
    state_ = State::dragging;
    if (imageMatchesFiles()) SetUpDragImage();
    data_source_->cacheData(CF_HDROP, file_list_);
    data_source_->cacheData(drop_files_format_, file_list_);
    drop_source_.setSlot(report_.slot);
    if (drop_source_.OnBeginDrag()) {
        DWORD effect = DROPEFFECT_NONE;
        const HResult result = doDragDrop(data_source_, drop_source_, DROPEFFECT_COPY, effect);
        core::log::info(kDragSourceArea, "drag ended: {:#x}, effect {}", static_cast<std::uint32_t>(result), effect);
    }
    data_source_->empty();
    helper_.reset();
    const bool destroy = state_ == State::ending && destroy_when_done_;
    state_ = State::idle;
    // The object goes with its window: nothing of it is touched after this.
    if (destroy) DestroyWindow();
    return 0;
}

void CDragSourceWnd::EndDrag(bool destroy) {
    if (destroy) destroy_when_done_ = true;
    switch (state_) {
        case State::idle:
            sendDragEnd();
            if (destroy_when_done_) DestroyWindow();
            return;
        case State::armed:
            hide();
            KillTimer(kPressTimer);
            state_ = State::idle;
            sendDragEnd();
            if (destroy_when_done_) DestroyWindow();
            return;
        case State::dragging:
            if (drop_source_.dragStarted()) {
                // The drag loop runs on this thread: only input reaching it can end it, and the
                // drop source then tells the engine program that the drag was ended.
                drop_source_.setEndedFromOutside();
                InjectSecondaryClick();
            } else {
                sendDragEnd();
            }
            state_ = State::ending;
            return;
        case State::ending: return;
    }
}

void CDragSourceWnd::DiscardData() {
    if (engine_.dragImageHeld()) {
        engine_.dragImage().clear();
        engine_.setDragImageHeld(false);
    }
    file_list_.clear();
    file_list_number_ = 0;
    image_number_ = 0;
}

void CDragSourceWnd::SendStartedReport() {
    report_.flags |= kStartedFlag;
    sendReport(report_);
}

void CDragSourceWnd::StopImageRedraw() {
    if (!image_redraw_running_) return;
    auto& ui = system();
    ui.showWindow(engine_.mainWindowHandle(), SW_HIDE);
    ui.clipCursor(std::nullopt);
    KillTimer(kImageRedrawTimer);
    image_redraw_running_ = false;
}

void CDragSourceWnd::OnTimer(UINT_PTR id) {
    if (id == kPressTimer) {
        hide();
        state_ = State::idle;
        KillTimer(kPressTimer);
        report_.flags = 0;
        sendReport(report_);
    } else if (id == kImageRedrawTimer) {
        StopImageRedraw();
    }
}

void CDragSourceWnd::sendReport(const core::DragReport& report) const {
    const auto bytes = core::serialize(report);
    engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_DRAG_POSITION, 0, bytes.data(), bytes.size());
}

void CDragSourceWnd::sendDragEnd() const { engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_DRAG_END, 0); }

void CDragSourceWnd::SetUpDragImage() {
    helper_ = std::make_unique<DragSourceHelper>();
    const auto record = parseDragImageRecord(engine_.dragImage());
    if (!record) return;
    // The shell's standard picture is asked of the window, which answers from the record.
    if ((record->kind & 3) == DragImageRecord::kKindStandard) {
        helper_->initializeFromWindow(m_hWnd, {record->hot_spot_x, record->hot_spot_y}, *data_source_);
        return;
    }
    ShDragImage image;
    FillDragImage(image);
    if (!image.pixels.empty()) helper_->initializeFromBitmap(image, *data_source_);
}

void CDragSourceWnd::FillDragImage(ShDragImage& image) {
    if (!engine_.dragImageHeld()) return;
    image = ShellDragImageFromRecord(engine_.dragImage(), GetDpiForWindow());
}

bool CDragSourceWnd::imageMatchesFiles() const {
    return file_list_number_ == image_number_ && engine_.dragImageHeld() && !engine_.dragImage().empty();
}

bool CDragSourceWnd::primaryButtonDown() const { return isPrimaryMouseButtonDown(); }

void CDragSourceWnd::InjectSecondaryClick() const {
    auto* desktop = engine_.desktop();
    if (desktop == nullptr) {
        core::log::warn(kDragSourceArea, "no desktop to end the drag on");
        return;
    }
    using platform::MouseInput;
    const bool swapped = mouseButtonsSwapped();
    const std::array<platform::Input, 2> click{
        MouseInput{0, 0, 0, swapped ? MouseInput::MOUSEEVENTF_LEFTDOWN : MouseInput::MOUSEEVENTF_RIGHTDOWN, core::INJECTED_INPUT_TAG},
        MouseInput{0, 0, 0, swapped ? MouseInput::MOUSEEVENTF_LEFTUP : MouseInput::MOUSEEVENTF_RIGHTUP, core::INJECTED_INPUT_TAG}};
    desktop->sendInput(click);
}

void CDragSourceWnd::hide() { ShowWindow(SW_HIDE); }

}  // namespace Velmar::Center
