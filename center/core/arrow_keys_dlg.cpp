#include "center/core/arrow_keys_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

#include <algorithm>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

struct PictureRow {
    int scale;
    ArrowPictureIds ids;
};

// The resource library's pictures, one row per DPI step.
constexpr std::array<PictureRow, 9> kPictureRows{{
    {100, {393, 397, 401, 394, 398, 402, 395, 399, 403, 396, 400, 404}},
    {125, {457, 459, 458, 466, 468, 467, 486, 480, 483, 448, 450, 449}},
    {150, {454, 456, 455, 463, 465, 464, 487, 481, 484, 445, 447, 446}},
    {175, {451, 453, 452, 460, 462, 461, 488, 482, 485, 442, 444, 443}},
    {200, {496, 498, 497, 499, 501, 500, 502, 504, 503, 505, 507, 506}},
    {225, {529, 531, 530, 532, 534, 533, 535, 537, 536, 538, 540, 539}},
    {250, {541, 543, 542, 544, 546, 545, 547, 549, 548, 550, 552, 551}},
    {275, {553, 555, 554, 556, 558, 557, 559, 561, 560, 562, 564, 563}},
    {300, {565, 567, 566, 568, 570, 569, 571, 573, 572, 574, 576, 575}},
}};

constexpr std::array<int, 4> kPositionControls{IDC_ARROW_LEFT, IDC_ARROW_RIGHT, IDC_ARROW_TOP, IDC_ARROW_BOTTOM};
constexpr std::uint8_t kPositionCount = 4;

}  // namespace

const ArrowPictureIds& ArrowPicturesForScale(int scale_percent) {
    for (const auto& row : kPictureRows)
        if (row.scale == scale_percent) return row.ids;
    return kPictureRows.front().ids;
}

CArrowKeysDlg::CArrowKeysDlg(CoreEngine& engine, CWnd* parent, std::function<void()> on_gone)
    : COverlayDialog(static_cast<UINT>(IDD_ARROWKEYS), parent, std::move(on_gone)), engine_(engine) {}

CArrowKeysDlg::~CArrowKeysDlg() { DeletePictures(); }

BOOL CArrowKeysDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // Everything but the pictures takes the key colour and so shows nothing.
    SetBackgroundColor(kOverlayKeyColour);
    ModifyStyleEx(0, WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    SetLayeredWindowAttributes(kOverlayKeyColour, 0, LWA_COLORKEY);
    return 1;
}

void CArrowKeysDlg::Place() {
    CentreOnCursorMonitor();
    LoadPictures();
}

void CArrowKeysDlg::LoadPictures() {
    // The statics still show the old bitmaps until the pictures are set again; they hold no
    // ownership of them.
    DeletePictures();
    const auto& library = engine_.resourceLibrary();
    if (!library) return;
    const auto& ids = ArrowPicturesForScale(MulDiv(static_cast<int>(GetDpiForWindow()), 100, 96));
    for (std::size_t i = 0; i < ids.size(); ++i) pictures_[i] = loadBitmap(*library, ids[i]);
}

void CArrowKeysDlg::DeletePictures() {
    for (auto& bitmap : pictures_) {
        if (bitmap != 0) deleteBitmap(bitmap);
        bitmap = 0;
    }
}

void CArrowKeysDlg::Show(std::uint8_t position, Picture kind) {
    CWnd* control = GetDlgItem(kPositionControls[position]);
    if (control == nullptr) return;
    const auto previous = static_cast<HBitmap>(control->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, static_cast<LParam>(picture(position, kind))));
    // A picture the static gives back belongs to this dialog unless it is some other bitmap.
    if (previous != 0 && std::find(pictures_.begin(), pictures_.end(), previous) == pictures_.end() && isBitmap(previous))
        deleteBitmap(previous);
}

void CArrowKeysDlg::SetPictures() {
    for (std::uint8_t position = 0; position < kPositionCount; ++position) Show(position, kNormal);
    const auto& image = engine_.configImage();
    const std::uint8_t linked = image.slot_state_sets[kConnectedMask] | image.slot_state_sets[kNetworkMask];
    for (std::uint8_t position = 0; position < kPositionCount; ++position) {
        bool available = false;
        for (std::size_t slot = 0; slot < image.devices.size(); ++slot) {
            const auto& device = image.devices[slot];
            if (device.present && device.position == position && (linked & (1u << slot)) != 0) available = true;
        }
        if (!available) Show(position, kUnavailable);
    }
}

void CArrowKeysDlg::Highlight(std::uint8_t position) {
    if (position < kPositionCount) Show(position, kHighlighted);
}

}  // namespace Velmar::Center
