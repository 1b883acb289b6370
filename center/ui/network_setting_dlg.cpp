#include "center/ui/network_setting_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "center/ui/resource.h"
#include "core/filter_driver_buffers.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {

using namespace platform::ui;

namespace {

constexpr std::uint8_t kSyncChoiceBits = 0x03;

}  // namespace

BEGIN_MESSAGE_MAP(CNetworkSettingDlg, CTabbedSettingsDialog)
    ON_BN_CLICKED(IDC_DIALOG_APPLY, &CNetworkSettingDlg::Apply)
    ON_MESSAGE(WM_VELMAR_NETWORK_CHANGED, &CNetworkSettingDlg::OnNetworkChanged)
    ON_MESSAGE(WM_DPICHANGED, &CNetworkSettingDlg::OnDpiChanged)
END_MESSAGE_MAP()

CNetworkSettingDlg::CNetworkSettingDlg(CoreEngine& engine, CWnd* parent)
    : CTabbedSettingsDialog(static_cast<UINT>(IDD_NETWORK_SETTINGS), engine, parent),
      record_(engine.configImage().current_server_record),
      option_sent_(record_[kServerOptionOffset]),
      radio_(engine.configImage().radio),
      server_(engine.configImage().current_server),
      general_(engine, record_, this, [this] { OnPageChanged(); }),
      share_(engine, this, &picker_open_, &record_[kServerOptionOffset], [this] { OnPageChanged(); }) {}

BOOL CNetworkSettingDlg::OnInitDialog() {
    CTabbedSettingsDialog::OnInitDialog();
    RegisterWithEngine();
    ModifyStyleEx(WS_EX_TOPMOST, 0);
    system().setWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (CVelmarCenterWnd* main = engine_.mainWindow()) main->setNetworkSettingsWindow(m_hWnd, server_);
    std::wstring title = LoadText(IDS_NETWORK_SETTINGS_FOR);
    const std::wstring server = engine_.GetClientDeviceName(core::radioAddressOf(server_)).value_or(L"Velmar Server");
    if (const auto at = title.find(L"SERVER"); at != std::wstring::npos) title.replace(at, 6, server);
    SetWindowText(title);
    SetItemText(IDOK, IDS_OK);
    SetItemText(IDCANCEL, IDS_CANCEL);
    SetItemText(IDC_DIALOG_APPLY, IDS_APPLY);
    CreatePages({{&general_, IDS_TAB_GENERAL}, {&share_, IDS_CLIPBOARD_SYNC}});
    ResetButtons(engine_.linkConnected());
    initialised_ = true;
    return 0;  // the focus is set
}

void CNetworkSettingDlg::Apply() {
    general_.Apply();
    share_.ApplyFolders();
    std::uint8_t& option = record_[kServerOptionOffset];
    if (const int choice = share_.SyncChoice(); choice >= 0 && choice <= 2)
        option = static_cast<std::uint8_t>((option & ~kSyncChoiceBits) | choice);
    if (option != option_sent_) {
        auto& image = engine_.configImage();
        image.current_server_record[kServerOptionOffset] = option;
        engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_NETWORK_OPTION, image.current_server_index, &option, 1);
        // A send the link refused is not repeated: the next hello brings the engine program's values.
        option_sent_ = option;
    }
    ApplyDone();
}

void CNetworkSettingDlg::OnOK() {
    Apply();
    EndDialog(0);
}

void CNetworkSettingDlg::OnCancel() { EndDialog(0); }

bool CNetworkSettingDlg::ReloadSettings() {
    const auto& image = engine_.configImage();
    if (image.radio != radio_ || image.current_server != server_) {
        share_.ClosePicker();
        EndDialog(0);
        return false;
    }
    record_ = image.current_server_record;
    option_sent_ = record_[kServerOptionOffset];
    general_.ShowSettings();
    share_.ShowSyncChoice(record_[kServerOptionOffset]);
    return true;
}

LResult CNetworkSettingDlg::OnNetworkChanged(WParam, LParam) {
    general_.FillAdapters();
    return 0;
}

LResult CNetworkSettingDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) share_.OnDpiChanged(loWord(static_cast<LParam>(wparam)));
    return result;
}

}  // namespace Velmar::Center
