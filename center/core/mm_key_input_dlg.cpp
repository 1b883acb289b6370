#include "center/core/mm_key_input_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/tray_state.hpp"
#include "center/ui/resource.h"
#include "core/pipe_frame.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

struct MMKey {
    int control;
    std::uint8_t code;  // the Linux input event code the engine program turns into a consumer report
    std::uint32_t icon;
};

constexpr std::array<MMKey, CMMKeyInputDlg::kKeyCount> kMMKeys{{
    {IDC_MM_VOL_DOWN, 114, IDI_MMKEY_VOL_DOWN},
    {IDC_MM_VOL_UP, 115, IDI_MMKEY_VOL_UP},
    {IDC_MM_MUTE, 113, IDI_MMKEY_MUTE},
    {IDC_MM_POWER, 116, IDI_MMKEY_POWER},
    {IDC_MM_PREV, 165, IDI_MMKEY_PREV},
    {IDC_MM_PLAY, 164, IDI_MMKEY_PLAY},
    {IDC_MM_NEXT, 163, IDI_MMKEY_NEXT},
    {IDC_MM_STOP, 166, IDI_MMKEY_STOP},
}};

constexpr std::uint8_t kNoPosition = 255;

// The DevicePosition an arrow key chooses, 255 for other keys.
std::uint8_t arrowPosition(WParam key) {
    switch (key) {
        case VK_LEFT: return 0;
        case VK_RIGHT: return 1;
        case VK_UP: return 2;
        case VK_DOWN: return 3;
        default: return kNoPosition;
    }
}

std::wstring mmKeyString(std::uint32_t id) {
    const auto module = ResourceModule::current();
    return module ? module->loadString(id).value_or(L"") : L"";
}

}  // namespace

void CMMKeyButton::Bind(CoreEngine& engine, const std::uint8_t& target_slot, std::uint8_t key_code) {
    engine_ = &engine;
    target_slot_ = &target_slot;
    key_code_ = key_code;
}

LResult CMMKeyButton::WindowProc(UINT message, WParam wparam, LParam lparam) {
    const LResult result = CWnd::WindowProc(message, wparam, lparam);
    switch (message) {
        case WM_LBUTTONDOWN: SendKey(1); break;
        case WM_LBUTTONUP: SendKey(0); break;
        case WM_KEYDOWN:
            if (wparam == VK_SPACE) SendKey(1);
            break;
        case WM_KEYUP:
            if (wparam == VK_SPACE) SendKey(0);
            break;
        default: break;
    }
    return result;
}

void CMMKeyButton::SendKey(std::uint8_t pressed) const {
    if (engine_ == nullptr) return;
    const std::uint8_t record[2] = {key_code_, pressed};
    engine_->serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_MULTIMEDIA_KEY, *target_slot_, record, sizeof record);
}

BEGIN_MESSAGE_MAP(CMMKeyInputDlg, CDialogEx)
    ON_CONTROL(CBN_SELCHANGE, IDC_MM_TARGETS, &CMMKeyInputDlg::OnTargetChanged)
    ON_MESSAGE(WM_ACTIVATE, &CMMKeyInputDlg::OnActivate)
    ON_MESSAGE(WM_CLOSE, &CMMKeyInputDlg::OnClose)
    ON_MESSAGE(WM_DPICHANGED, &CMMKeyInputDlg::OnDpiChanged)
END_MESSAGE_MAP()

CMMKeyInputDlg::CMMKeyInputDlg(CoreEngine& engine, std::uint8_t position, MMKeyPlacement placement, CWnd* parent,
                               std::function<void()> on_gone)
    : CDialogEx(static_cast<UINT>(IDD_MMKEY_INPUT), parent),
      engine_(engine),
      preselect_(position),
      placement_(placement),
      on_gone_(std::move(on_gone)) {}

CMMKeyInputDlg::~CMMKeyInputDlg() { DestroyIcons(); }

CMMKeyInputDlg* CMMKeyInputDlg::Open(CoreEngine& engine, std::uint8_t position, MMKeyPlacement placement, CWnd* parent,
                                     std::function<void()> on_gone) {
    auto* dialog = new CMMKeyInputDlg(engine, position, placement, parent, std::move(on_gone));
    // A window that went during its own initialisation (no target) is deleted here, not by
    // itself: the creation still runs on the object.
    dialog->opening_ = true;
    if (!dialog->Create(nullptr, parent)) {
        delete dialog;
        return nullptr;
    }
    dialog->opening_ = false;
    return dialog;
}

BOOL CMMKeyInputDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetWindowText(mmKeyString(IDS_MMKEY_CAPTION));
    if (CWnd* label = GetDlgItem(IDC_MM_TARGET_LABEL)) label->SetWindowText(mmKeyString(IDS_MMKEY_TARGET));
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        keys_[i].SubclassDlgItem(static_cast<UINT>(kMMKeys[i].control), this);
        keys_[i].Bind(engine_, target_slot_, kMMKeys[i].code);
    }
    CWnd* list = GetDlgItem(IDC_MM_TARGETS);
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        if (!isTarget(slot)) continue;
        const auto name = engine_.configImage().devices[slot].display_name.value_or(L"");
        const auto index = list->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LParam>(name.c_str()));
        list->SendMessage(CB_SETITEMDATA, static_cast<WParam>(index), slot);
    }
    const int count = EntryCount();
    if (count == 0) {
        DestroyWindow();
        return 0;
    }
    if (count == 1) {
        SelectEntry(0);
        list->EnableWindow(0);
    } else {
        list->EnableWindow(1);
        if (preselect_ == kNoPosition || !SelectPosition(preselect_)) ClearSelection();
    }
    Place();
    LoadIcons(GetDpiForWindow());
    if (CWnd* focus = count > 1 ? list : GetDlgItem(IDC_MM_VOL_DOWN)) focus->SetFocus();
    initialised_ = true;
    return 0;  // the focus is set
}

BOOL CMMKeyInputDlg::PreTranslateMessage(Msg* msg) {
    if (m_hWnd && msg->message == WM_KEYDOWN && (msg->hwnd == m_hWnd || system().isChild(m_hWnd, msg->hwnd))) {
        const std::uint8_t position = arrowPosition(msg->wParam);
        if (position != kNoPosition) {
            SelectPosition(position);
            return 1;  // an arrow key never moves the focus or the list
        }
    }
    return CDialogEx::PreTranslateMessage(msg);
}

bool CMMKeyInputDlg::isTarget(core::DeviceSlot slot) const {
    const auto& image = engine_.configImage();
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    // Linked over Bluetooth HID or the network: the same devices the tray and the layout count.
    return image.devices[slot].present &&
           ((image.slot_state_sets[kConnectedMask] | image.slot_state_sets[kNetworkMask]) & bit) != 0;
}

int CMMKeyInputDlg::EntryCount() const {
    return static_cast<int>(GetDlgItem(IDC_MM_TARGETS)->SendMessage(CB_GETCOUNT));
}

core::DeviceSlot CMMKeyInputDlg::EntrySlot(int index) const {
    return static_cast<core::DeviceSlot>(GetDlgItem(IDC_MM_TARGETS)->SendMessage(CB_GETITEMDATA, static_cast<WParam>(index)));
}

bool CMMKeyInputDlg::SelectPosition(std::uint8_t position) {
    for (int i = 0; i < EntryCount(); ++i) {
        if (engine_.configImage().devices[EntrySlot(i)].position != position) continue;
        SelectEntry(i);
        return true;
    }
    return false;
}

void CMMKeyInputDlg::SelectEntry(int index) {
    GetDlgItem(IDC_MM_TARGETS)->SendMessage(CB_SETCURSEL, static_cast<WParam>(index));
    target_slot_ = EntrySlot(index);
    EnableKeys(true);
}

void CMMKeyInputDlg::ClearSelection() {
    GetDlgItem(IDC_MM_TARGETS)->SendMessage(CB_SETCURSEL, static_cast<WParam>(-1));
    EnableKeys(false);
}

void CMMKeyInputDlg::EnableKeys(bool enable) const {
    for (const auto& key : kMMKeys)
        if (CWnd* button = GetDlgItem(key.control)) button->EnableWindow(enable ? 1 : 0);
}

void CMMKeyInputDlg::OnTargetChanged() {
    const auto index = GetDlgItem(IDC_MM_TARGETS)->SendMessage(CB_GETCURSEL);
    if (index != CB_ERR) SelectEntry(static_cast<int>(index));
}

void CMMKeyInputDlg::RefreshTargets() {
    if (!m_hWnd) return;
    CWnd* list = GetDlgItem(IDC_MM_TARGETS);
    const auto selected = list->SendMessage(CB_GETCURSEL);
    // The slot of the selected entry, -1 for none.
    int remembered = selected == CB_ERR ? -1 : EntrySlot(static_cast<int>(selected));
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        int listed = -1;
        for (int i = 0; i < EntryCount(); ++i)
            if (EntrySlot(i) == slot) listed = i;
        if (isTarget(slot)) {
            if (listed >= 0) continue;
            const auto name = engine_.configImage().devices[slot].display_name.value_or(L"");
            const auto index = list->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LParam>(name.c_str()));
            list->SendMessage(CB_SETITEMDATA, static_cast<WParam>(index), slot);
        } else if (listed >= 0) {
            list->SendMessage(CB_DELETESTRING, static_cast<WParam>(listed));
            if (remembered == slot) remembered = -1;
        }
    }
    const int count = EntryCount();
    if (count == 0) {
        DestroyWindow();
        return;
    }
    if (count == 1) {
        SelectEntry(0);
        list->EnableWindow(0);
        return;
    }
    list->EnableWindow(1);
    for (int i = 0; i < count; ++i) {
        if (remembered == EntrySlot(i)) {
            SelectEntry(i);
            return;
        }
    }
    ClearSelection();
}

void CMMKeyInputDlg::Place() {
    auto& ui = system();
    const Point cursor = ui.getCursorPos();
    Rect rect = GetWindowRect();
    if (placement_ == MMKeyPlacement::work_area_corner) {
        SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        auto monitor = ui.getMonitorInfo(ui.monitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY));
        if (!monitor) monitor = ui.getMonitorInfo(ui.monitorFromPoint(Point{0, 0}, MONITOR_DEFAULTTOPRIMARY));
        if (!monitor) return;
        rect = GetWindowRect();
        SetWindowPos(nullptr, monitor->work.right - rect.width(), monitor->work.bottom - rect.height(), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    const auto monitor = ui.getMonitorInfo(ui.monitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST));
    // On a monitor of another DPI the window first takes that DPI, and with it its size there.
    if (monitor && monitor->dpi != GetDpiForWindow())
        SetWindowPos(nullptr, monitor->work.left, monitor->work.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    rect = GetWindowRect();
    Point place;
    if (EntryCount() == 1) {
        // The pointer rests just above and left of "Next", clear of the keys it may want.
        const Rect next = GetDlgItem(IDC_MM_NEXT)->GetWindowRect();
        place = Point{cursor.x + 1 - (next.left - rect.left), cursor.y + 1 - (next.top - rect.top)};
    } else {
        const Rect list = GetDlgItem(IDC_MM_TARGETS)->GetWindowRect();
        place = Point{cursor.x - (list.left + list.width() / 2 - rect.left), cursor.y - (list.top + list.height() / 2 - rect.top)};
    }
    SetWindowPos(nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMMKeyInputDlg::LoadIcons(unsigned dpi) {
    DestroyIcons();
    const auto& library = engine_.resourceLibrary();
    // Without the library the keys keep their template texts.
    if (!library) return;
    const int size = MulDiv(32, MulDiv(static_cast<int>(dpi), 100, 96), 100);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        icons_[i] = LoadIconWithScaleDown(*library, kMMKeys[i].icon, size, size);
        // The picture stands for the caption, which does not fit beside it; a key whose icon is
        // missing shows its caption still.
        keys_[i].ModifyStyle(0, BS_ICON);
        keys_[i].SendMessage(BM_SETIMAGE, IMAGE_ICON, static_cast<LParam>(icons_[i]));
    }
}

void CMMKeyInputDlg::DestroyIcons() {
    for (auto& icon : icons_) {
        if (icon != 0) imageListDestroy(icon);
        icon = 0;
    }
}

LResult CMMKeyInputDlg::OnActivate(WParam wparam, LParam) {
    const LResult result = Default();
    // Clicking anywhere else ends the window, as a menu would.
    if (loWord(static_cast<LParam>(wparam)) == WA_INACTIVE) PostMessage(WM_CLOSE);
    return result;
}

LResult CMMKeyInputDlg::OnClose(WParam, LParam) {
    DestroyWindow();
    return 0;
}

void CMMKeyInputDlg::OnCancel() { DestroyWindow(); }

LResult CMMKeyInputDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) LoadIcons(loWord(static_cast<LParam>(wparam)));
    return result;
}

void CMMKeyInputDlg::PostNcDestroy() {
    if (opening_) return;
    if (on_gone_) on_gone_();
    delete this;
}

}  // namespace Velmar::Center
