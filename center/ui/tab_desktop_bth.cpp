#include "center/ui/tab_desktop_bth.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"

namespace Velmar::Center {

using namespace platform::ui;

BEGIN_MESSAGE_MAP(CTabDesktopBth, CSettingsPage)
    ON_EN_CHANGE(IDC_CLIENT_WIDTH, &CTabDesktopBth::OnChanged)
    ON_EN_CHANGE(IDC_CLIENT_HEIGHT, &CTabDesktopBth::OnChanged)
    ON_CONTROL(CBN_SELCHANGE, IDC_CLIENT_ORIENTATION, &CTabDesktopBth::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_CLIPBOARD, &CTabDesktopBth::OnChanged)
    ON_BN_CLICKED(IDC_CLIENT_RELATIVE, &CTabDesktopBth::OnModeClicked)
    ON_BN_CLICKED(IDC_CLIENT_ABSOLUTE, &CTabDesktopBth::OnModeClicked)
    ON_BN_CLICKED(IDC_CLIENT_TOUCH, &CTabDesktopBth::OnModeClicked)
    ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_CLIENT_SPEED, &CTabDesktopBth::OnSpeedReleased)
END_MESSAGE_MAP()

CTabDesktopBth::CTabDesktopBth(CoreEngine& engine, core::DeviceSlot slot, core::DeviceSettingsRecord& working, CWnd* parent,
                               std::function<void()> on_change)
    : CSettingsPage(IDD_TAB_DESKTOP_BTH, parent), engine_(engine), slot_(slot), working_(working), on_change_(std::move(on_change)) {}

BOOL CTabDesktopBth::OnInitDialog() {
    CSettingsPage::OnInitDialog();
    mode_group_.Init(engine_);
    if (GetDpiForWindow() > 96) note_font_.Apply(GetDpiForWindow(), {GetDlgItem(IDC_CLIENT_CLIPBOARD_NOTE)});
    width_edit_.SubclassDlgItem(IDC_CLIENT_WIDTH, this);
    height_edit_.SubclassDlgItem(IDC_CLIENT_HEIGHT, this);
    ShowSettings();
    return 1;
}

bool CTabDesktopBth::SizeReported() const { return engine_.configImage().devices[slot_].size_reported; }

void CTabDesktopBth::ShowSettings() { mode_group_.Show(working_, SizeReported()); }

void CTabDesktopBth::OnChanged() const {
    if (on_change_) on_change_();
}

void CTabDesktopBth::OnModeClicked() {
    mode_group_.ShowModeDependent(working_, SizeReported());
    OnChanged();
}

void CTabDesktopBth::OnSpeedReleased(NmHdr*, LResult* result) {
    OnChanged();
    *result = 0;
}

void CTabDesktopBth::OnDpiChanged(unsigned dpi) { note_font_.Apply(dpi, {GetDlgItem(IDC_CLIENT_CLIPBOARD_NOTE)}); }

}  // namespace Velmar::Center
