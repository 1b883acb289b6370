#pragma once

#include "center/ui/tab_network_general.hpp"
#include "center/ui/tab_network_setting.hpp"
#include "center/ui/tabbed_settings_dialog.hpp"
#include "core/device.hpp"

#include <cstdint>

namespace Velmar::Center {

// A client PC's network settings for its current server (dialog 493): the general page (adapter,
// IPv6 preference, port) and the clipboard-sync and shared-folder page. Apply and OK send only
// what changed: the adapter, the general settings and the shared folders as the pages apply them,
// then the option byte. The values follow the engine program's reloads; a change of the local
// radio or of the current server ends the dialog, after closing its folder picker. DoModal answers
// 0. Modal, GUI thread only; the hidden main window remembers it while it runs.
class CNetworkSettingDlg : public CTabbedSettingsDialog {
public:
    explicit CNetworkSettingDlg(CoreEngine& engine, platform::ui::CWnd* parent = nullptr);

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    const ServerRecord& serverRecord() const { return record_; }
    CTabNetworkGeneral& generalPage() { return general_; }
    CTabNetworkSetting& sharePage() { return share_; }

protected:
    DECLARE_MESSAGE_MAP()
    bool ReloadSettings() override;

private:
    void Apply();
    void OnPageChanged() const { EnableApply(); }
    platform::ui::LResult OnNetworkChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);

    ServerRecord record_;
    std::uint8_t option_sent_;
    core::RadioAddress radio_;
    std::uint64_t server_;
    bool picker_open_ = false;
    bool initialised_ = false;
    CTabNetworkGeneral general_;
    CCliTabNetworkSetting share_;
};

}  // namespace Velmar::Center
