#include "center/ui/client_setting_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/tray_state.hpp"
#include "center/ui/client_icon_dlg.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/window_system.hpp"


namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr int kNameLimit = 247;

}  // namespace

int SettingChanges(const core::DeviceSettingsRecord& baseline, const core::DeviceSettingsRecord& working, bool renamed) {
    int bits = renamed ? kChangedName : 0;
    if (working.user_option != baseline.user_option) bits |= kChangedIcon;
    if (working.return_at_edge != baseline.return_at_edge) bits |= kChangedMouseDragging;
    if (working.mouse_mode != baseline.mouse_mode) bits |= kChangedMouseMode;
    if (working.clipboard_allowed != baseline.clipboard_allowed) bits |= kChangedClipboardSync;
    if (working.prefer_network != baseline.prefer_network) bits |= kChangedInputChannel;
    return bits;
}

void ApplyDeviceName(CoreEngine& engine, core::DeviceSlot slot, CWnd& name_edit) {
    const std::wstring stored = engine.configImage().devices[slot].display_name.value_or(L"");
    const std::wstring name = name_edit.GetWindowText().substr(0, kNameLimit);
    if (name.empty()) {
        name_edit.SetWindowText(stored);
    } else if (name != stored && engine.linkConnected() && !engine.RenameClientDevice(slot, name)) {
        name_edit.SetWindowText(stored);
    }
}

BEGIN_MESSAGE_MAP(CClientSettingDlg, CSettingsDialog)
    ON_EN_CHANGE(IDC_CLIENT_NAME, &CClientSettingDlg::OnChanged)
    ON_EN_CHANGE(IDC_CLIENT_WIDTH, &CClientSettingDlg::OnChanged)
    ON_EN_CHANGE(IDC_CLIENT_HEIGHT, &CClientSettingDlg::OnChanged)
    ON_CONTROL(CBN_SELCHANGE, IDC_CLIENT_ORIENTATION, &CClientSettingDlg::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_DRAG, &CClientSettingDlg::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_CLIPBOARD, &CClientSettingDlg::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_RELATIVE, &CClientSettingDlg::OnModeClicked)
    ON_BN_CLICKED(IDC_CLIENT_ABSOLUTE, &CClientSettingDlg::OnModeClicked)
    ON_BN_CLICKED(IDC_CLIENT_TOUCH, &CClientSettingDlg::OnModeClicked)
    ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_CLIENT_SPEED, &CClientSettingDlg::OnSpeedReleased)
    ON_BN_CLICKED(IDC_CLIENT_CHANGE_ICON, &CClientSettingDlg::OnChangeIcon)
    ON_BN_CLICKED(IDC_DIALOG_APPLY, &CClientSettingDlg::Apply)
    ON_MESSAGE(WM_DPICHANGED, &CClientSettingDlg::OnDpiChanged)
END_MESSAGE_MAP()

CClientSettingDlg::CClientSettingDlg(CoreEngine& engine, core::DeviceSlot slot, CWnd* parent)
    : CSettingsDialog(static_cast<UINT>(IDD_CLIENT_SETTINGS), engine, parent),
      slot_(slot),
      construction_name_(StoredName()),
      baseline_(DeviceSettingsOf(engine.configImage().devices[slot])),
      radio_(engine.configImage().radio) {
    // Bytes 1 and 15 have no field: they are always 0.
    working_ = baseline_;
}

CClientSettingDlg::~CClientSettingDlg() {
    if (icon_ != 0) imageListDestroy(icon_);
}

int CClientSettingDlg::noteFontHeight() const {
    const auto font = note_font_.handle() != 0 ? fontLogFont(note_font_.handle()) : std::nullopt;
    return font ? font->height : 0;
}

std::wstring CClientSettingDlg::StoredName() const {
    return engine_.configImage().devices[slot_].display_name.value_or(L"");
}

BOOL CClientSettingDlg::OnInitDialog() {
    CSettingsDialog::OnInitDialog();
    RegisterWithEngine();
    SetWindowText(LoadText(IDS_CLIENT_CAPTION));
    const std::pair<int, std::uint32_t> texts[] = {
        {IDC_CLIENT_NAME_LABEL, IDS_CLIENT_NAME_LABEL},   {IDC_CLIENT_ICON_LABEL, IDS_CLIENT_ICON_LABEL},
        {IDC_CLIENT_CHANGE_ICON, IDS_CLIENT_CHANGE_ICON}, {IDC_CLIENT_DRAG, IDS_CLIENT_DRAG},
        {IDC_CLIENT_DRAG_NOTE, IDS_CLIENT_DRAG_NOTE},     {IDOK, IDS_OK},
        {IDCANCEL, IDS_CANCEL},                           {IDC_DIALOG_APPLY, IDS_APPLY},
    };
    for (const auto& [control, text] : texts) SetItemText(control, text);
    mode_group_.Init(engine_);
    if (GetDpiForWindow() > 96) ApplyNoteFont(GetDpiForWindow());
    name_edit_.SubclassDlgItem(IDC_CLIENT_NAME, this);
    width_edit_.SubclassDlgItem(IDC_CLIENT_WIDTH, this);
    height_edit_.SubclassDlgItem(IDC_CLIENT_HEIGHT, this);
    name_edit_.SendMessage(EM_LIMITTEXT, kNameLimit);
    ShowSettings();
    ResetButtons(engine_.linkConnected());
    initialised_ = true;
    return 0;  // the focus is set
}

void CClientSettingDlg::ShowSettings() {
    ShowIcon(working_.user_option, GetDpiForWindow());
    GetDlgItem(IDC_CLIENT_NAME)->SetWindowText(StoredName());
    GetDlgItem(IDC_CLIENT_DRAG)->SendMessage(BM_SETCHECK, working_.return_at_edge != 0 ? BST_CHECKED : BST_UNCHECKED);
    mode_group_.Show(working_, engine_.configImage().devices[slot_].size_reported);
}

bool CClientSettingDlg::Checked(int control) const {
    return GetDlgItem(control)->SendMessage(BM_GETCHECK) != BST_UNCHECKED;
}

void CClientSettingDlg::ShowIcon(std::uint8_t icon_index, unsigned dpi) {
    icon_index_ = icon_index;
    ShowDeviceIcon(*this, engine_, icon_index, dpi, icon_);
}

void CClientSettingDlg::ApplyNoteFont(unsigned dpi) {
    note_font_.Apply(dpi, {GetDlgItem(IDC_CLIENT_DRAG_NOTE), GetDlgItem(IDC_CLIENT_CLIPBOARD_NOTE)});
}

void CClientSettingDlg::OnModeClicked() {
    mode_group_.ShowModeDependent(working_, engine_.configImage().devices[slot_].size_reported);
    EnableApply();
}

void CClientSettingDlg::OnSpeedReleased(NmHdr*, LResult* result) {
    EnableApply();
    *result = 0;
}

void CClientSettingDlg::OnChangeIcon() {
    CClientIconDlg chooser(engine_, this);
    chooser_ = &chooser;
    const auto chosen = chooser.DoModal();
    chooser_ = nullptr;
    if (!m_hWnd || chosen < 0 || chosen == icon_index_) return;
    ShowIcon(static_cast<std::uint8_t>(chosen), GetDpiForWindow());
    EnableApply();
}

void CClientSettingDlg::Apply() {
    const auto kept = working_;
    working_.user_option = icon_index_;
    ApplyDeviceName(engine_, slot_, *GetDlgItem(IDC_CLIENT_NAME));
    working_.return_at_edge = Checked(IDC_CLIENT_DRAG) ? 1 : 0;
    mode_group_.Read(working_);
    if (working_ != kept) engine_.SendDeviceSettings(slot_, working_);
    ApplyDone();
}

int CClientSettingDlg::ResultBits() const {
    if (!engine_.configImage().devices[slot_].present) return 0;
    return SettingChanges(baseline_, working_, StoredName() != construction_name_);
}

void CClientSettingDlg::OnOK() {
    Apply();
    EndDialog(ResultBits());
}

void CClientSettingDlg::OnCancel() { EndDialog(ResultBits()); }

bool CClientSettingDlg::ReloadSettings() {
    const auto& image = engine_.configImage();
    const auto& device = image.devices[slot_];
    if (image.radio == radio_ && device.present) {
        baseline_ = DeviceSettingsOf(device);
        working_ = baseline_;
        construction_name_ = StoredName();
        ShowSettings();
        return true;
    }
    if (chooser_ != nullptr) chooser_->SendMessage(WM_CLOSE);
    EndDialog(0);
    return false;
}

LResult CClientSettingDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (!initialised_) return result;
    const unsigned dpi = loWord(static_cast<LParam>(wparam));
    ShowIcon(icon_index_, dpi);
    ApplyNoteFont(dpi);
    return result;
}

}  // namespace Velmar::Center
