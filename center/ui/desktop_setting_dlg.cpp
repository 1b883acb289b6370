#include "center/ui/desktop_setting_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/ui/client_icon_dlg.hpp"
#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/resource.h"

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr std::uint8_t kSharingChoiceBits = 0x03;
constexpr std::uint8_t kSharingAllowsOthers = 0x04;

}  // namespace

BEGIN_MESSAGE_MAP(CDesktopSettingDlg, CTabbedSettingsDialog)
    ON_BN_CLICKED(IDC_DIALOG_APPLY, &CDesktopSettingDlg::Apply)
    ON_MESSAGE(WM_VELMAR_NETWORK_CHANGED, &CDesktopSettingDlg::OnNetworkChanged)
    ON_MESSAGE(WM_DPICHANGED, &CDesktopSettingDlg::OnDpiChanged)
END_MESSAGE_MAP()

CDesktopSettingDlg::CDesktopSettingDlg(CoreEngine& engine, core::DeviceSlot slot, CWnd* parent)
    : CTabbedSettingsDialog(static_cast<UINT>(IDD_DESKTOP_SETTINGS), engine, parent),
      slot_(slot),
      radio_(engine.configImage().radio),
      construction_name_(StoredName()),
      baseline_(DeviceSettingsOf(engine.configImage().devices[slot])),
      working_(baseline_),
      general_(engine, slot, working_, this, &chooser_, [this] { OnPageChanged(); }),
      bluetooth_(engine, slot, working_, this, [this] { OnPageChanged(); }),
      network_(engine, this, &picker_open_, &working_.sharing_policy, [this] { OnPageChanged(); }) {}

std::wstring CDesktopSettingDlg::StoredName() const { return engine_.configImage().devices[slot_].display_name.value_or(L""); }

BOOL CDesktopSettingDlg::OnInitDialog() {
    CTabbedSettingsDialog::OnInitDialog();
    RegisterWithEngine();
    SetWindowText(LoadText(IDS_CLIENT_CAPTION));
    SetItemText(IDC_NET_COMMON, IDS_COMMON_TO_ALL_CLIENTS);
    SetItemText(IDOK, IDS_OK);
    SetItemText(IDCANCEL, IDS_CANCEL);
    SetItemText(IDC_DIALOG_APPLY, IDS_APPLY);
    CreatePages({{&general_, IDS_TAB_GENERAL}, {&bluetooth_, IDS_TAB_BLUETOOTH}, {&network_, IDS_TAB_NETWORK}});
    ResetButtons(engine_.linkConnected());
    initialised_ = true;
    return 0;  // the focus is set
}

void CDesktopSettingDlg::Apply() {
    const auto kept = working_;
    general_.Apply();
    bluetooth_.Apply();
    network_.ApplyFolders();
    if (const int choice = network_.SyncChoice(); choice >= 0 && choice <= 2)
        working_.sharing_policy = static_cast<std::uint8_t>((working_.sharing_policy & ~kSharingChoiceBits) | choice);
    if (network_.AllowsOthers())
        working_.sharing_policy |= kSharingAllowsOthers;
    else
        working_.sharing_policy &= static_cast<std::uint8_t>(~kSharingAllowsOthers);
    if (working_ != kept) engine_.SendDeviceSettings(slot_, working_);
    ApplyDone();
}

int CDesktopSettingDlg::ResultBits() const {
    if (!engine_.configImage().devices[slot_].present) return 0;
    return SettingChanges(baseline_, working_, StoredName() != construction_name_);
}

void CDesktopSettingDlg::OnOK() {
    Apply();
    EndDialog(ResultBits());
}

void CDesktopSettingDlg::OnCancel() { EndDialog(ResultBits()); }

bool CDesktopSettingDlg::ReloadSettings() {
    const auto& image = engine_.configImage();
    if (image.radio == radio_ && image.devices[slot_].present) {
        baseline_ = DeviceSettingsOf(image.devices[slot_]);
        working_ = baseline_;
        construction_name_ = StoredName();
        general_.ShowSettings();
        bluetooth_.ShowSettings();
        network_.ShowSyncChoice(working_.sharing_policy);
        network_.ShowAllowOthers(working_.sharing_policy);
        return true;
    }
    if (chooser_ != nullptr) chooser_->SendMessage(WM_CLOSE);
    network_.ClosePicker();
    EndDialog(0);
    return false;
}

LResult CDesktopSettingDlg::OnNetworkChanged(WParam, LParam) {
    general_.FillAdapters();
    return 0;
}

LResult CDesktopSettingDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (!initialised_) return result;
    const unsigned dpi = loWord(static_cast<LParam>(wparam));
    general_.OnDpiChanged(dpi);
    bluetooth_.OnDpiChanged(dpi);
    network_.OnDpiChanged(dpi);
    return result;
}

}  // namespace Velmar::Center
