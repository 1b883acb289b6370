#include "center/ui/unpair_confirm_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const wchar_t* kUnpairDevicePlaceholder = L"CLIENTDEVICE";

}  // namespace

bool RemovePairedDevice(CoreEngine& engine, core::DeviceSlot slot) {
    if (slot >= core::kDeviceSlotCount) return false;
    auto record = DeviceSettingsOf(engine.configImage().devices[slot]);
    record.keep = 0;
    return engine.SendDeviceSettings(slot, record);
}

BEGIN_MESSAGE_MAP(CUnpairConfirmDlg, CSettingsDialog)
    ON_MESSAGE(WM_VELMAR_SETTINGS_CHANGED, &CUnpairConfirmDlg::OnLinkOrReload)
    ON_MESSAGE(WM_DPICHANGED, &CUnpairConfirmDlg::OnDpiChanged)
    ON_MESSAGE(WM_CLOSE, &CUnpairConfirmDlg::OnCloseMessage)
END_MESSAGE_MAP()

CUnpairConfirmDlg::CUnpairConfirmDlg(CoreEngine& engine, CWnd* parent, HImageList icon, int slot)
    : CSettingsDialog(static_cast<UINT>(IDD_UNPAIR_CONFIRM), engine, parent),
      icon_(icon),
      slot_(slot),
      radio_(engine.configImage().radio) {}

CUnpairConfirmDlg::~CUnpairConfirmDlg() {
    if (question_font_ != 0) deleteFont(question_font_);
}

BOOL CUnpairConfirmDlg::OnInitDialog() {
    CSettingsDialog::OnInitDialog();
    RegisterWithEngine();
    if (slot_ < 0 || slot_ >= static_cast<int>(core::kDeviceSlotCount)) {
        MessageBox(L"Invalid device index", LoadText(IDS_ERROR_CAPTION), MB_ICONERROR);
        EndDialog(0);
        return 1;
    }
    if (icon_ != 0) GetDlgItem(IDC_UNPAIR_ICON)->SendMessage(STM_SETICON, static_cast<WParam>(icon_));
    SetWindowText(LoadText(IDS_UNPAIR_CAPTION));
    std::wstring question = LoadText(IDS_UNPAIR_QUESTION);
    const auto name = engine_.configImage().devices[static_cast<std::size_t>(slot_)].display_name.value_or(L"");
    if (const auto at = question.find(kUnpairDevicePlaceholder); at != std::wstring::npos)
        question.replace(at, std::wcslen(kUnpairDevicePlaceholder), name);
    GetDlgItem(IDC_UNPAIR_QUESTION)->SetWindowText(question);
    SetItemText(IDOK, IDS_YES);
    SetItemText(IDCANCEL, IDS_NO);
    ApplyQuestionFont(GetDpiForWindow());
    GetDlgItem(IDCANCEL)->SetFocus();
    initialised_ = true;
    return 0;  // the focus is set
}

void CUnpairConfirmDlg::ApplyQuestionFont(unsigned dpi) {
    const HFont previous = question_font_;
    question_font_ = createFontIndirect(LogFont{L"MS Shell Dlg", -MulDiv(9, static_cast<int>(dpi), 72), FW_MEDIUM});
    GetDlgItem(IDC_UNPAIR_QUESTION)->SendMessage(WM_SETFONT, static_cast<WParam>(question_font_), 1);
    if (previous != 0) deleteFont(previous);
}

bool CUnpairConfirmDlg::ReloadSettings() {
    const auto& image = engine_.configImage();
    if (image.radio != radio_ || !image.devices[static_cast<std::size_t>(slot_)].present) {
        EndDialog(-1);
        return false;
    }
    return true;
}

LResult CUnpairConfirmDlg::OnLinkOrReload(WParam, LParam lparam) {
    if (lparam == 1 && !ReloadSettings()) return 0;
    for (const int button : {IDOK, IDCANCEL})
        if (CWnd* item = GetDlgItem(button)) item->EnableWindow(lparam == 1 ? 1 : 0);
    return 0;
}

void CUnpairConfirmDlg::OnOK() {
    // Enter while the link is down must not confirm what the disabled button would not.
    if (CWnd* yes = GetDlgItem(IDOK); yes != nullptr && !yes->IsWindowEnabled()) return;
    EndDialog(1);
}

void CUnpairConfirmDlg::OnCancel() { EndDialog(-1); }

LResult CUnpairConfirmDlg::OnCloseMessage(WParam, LParam) {
    OnCancel();
    return 0;
}

LResult CUnpairConfirmDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) ApplyQuestionFont(loWord(static_cast<LParam>(wparam)));
    return result;
}

}  // namespace Velmar::Center
