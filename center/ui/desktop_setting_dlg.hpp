#pragma once

#include "center/ui/tab_desktop_bth.hpp"
#include "center/ui/tab_desktop_general.hpp"
#include "center/ui/tab_network_setting.hpp"
#include "center/ui/tabbed_settings_dialog.hpp"
#include "core/device.hpp"
#include "core/settings_records.hpp"

#include <string>

namespace Velmar::Center {

class CClientIconDlg;

// The settings of one client PC on a server (dialog 489): the general page (490), the Bluetooth
// page (491) and the network page (the server's shared-folder page). One Apply sends, each only
// when it applies: the rename, the adapter, the general settings with a new port, the network
// page's folder lists, then the device record. DoModal answers the ClientSettingChange bits of
// what changed, 0 when the device has gone or the dialog ended because the configuration changed
// (after closing its icon chooser and folder picker). Modal, GUI thread only.
class CDesktopSettingDlg : public CTabbedSettingsDialog {
public:
    CDesktopSettingDlg(CoreEngine& engine, core::DeviceSlot slot, platform::ui::CWnd* parent);

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    CTabDesktopGeneral& generalPage() { return general_; }
    CTabDesktopBth& bluetoothPage() { return bluetooth_; }
    CSrvTabNetworkSetting& networkPage() { return network_; }

protected:
    DECLARE_MESSAGE_MAP()
    bool ReloadSettings() override;

private:
    void Apply();
    int ResultBits() const;
    std::wstring StoredName() const;
    void OnPageChanged() const { EnableApply(); }
    platform::ui::LResult OnNetworkChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);

    core::DeviceSlot slot_;
    core::RadioAddress radio_;
    std::wstring construction_name_;
    core::DeviceSettingsRecord baseline_;
    core::DeviceSettingsRecord working_;
    CClientIconDlg* chooser_ = nullptr;
    bool picker_open_ = false;
    bool initialised_ = false;
    CTabDesktopGeneral general_;
    CTabDesktopBth bluetooth_;
    CSrvTabNetworkSetting network_;
};

}  // namespace Velmar::Center
