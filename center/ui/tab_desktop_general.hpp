#pragma once

#include "center/ui/menu_edit.hpp"
#include "center/ui/mouse_mode_group.hpp"
#include "center/ui/tabbed_settings_dialog.hpp"
#include "core/device.hpp"
#include "core/settings_records.hpp"
#include "platform/ui/controls/image_list.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace Velmar::Center {

class CClientIconDlg;
class CoreEngine;

// The general page (dialog 490) of a server's PC client settings: the client's name and icon,
// the adapter of the link to it, the port (common to all clients), the preferred input channel,
// mouse dragging and, for a device of type 0xC1, the swap of the Ctrl and Windows keys. It edits
// the owner's working record; the owner applies. GUI thread only.
class CTabDesktopGeneral : public CSettingsPage {
public:
    // `chooser` is the owner's slot for the open icon chooser; `on_change` tells the owner of a
    // change.
    CTabDesktopGeneral(CoreEngine& engine, core::DeviceSlot slot, core::DeviceSettingsRecord& working, platform::ui::CWnd* parent,
                       CClientIconDlg** chooser, std::function<void()> on_change);
    ~CTabDesktopGeneral() override;

    platform::ui::BOOL OnInitDialog() override;
    void DoDataExchange(platform::ui::CDataExchange* dx) override;
    // The working record, the slot's name, adapter and the port shown again.
    void ShowSettings();
    void FillAdapters();
    // The owner's Apply, first step: the icon, the name, the adapter (sent at once), the port
    // (sent in the general settings), then the channel, dragging and swap bytes of the record.
    void Apply();
    void OnDpiChanged(unsigned dpi);

    platform::ui::HFont noteFont() const { return note_font_.handle(); }

protected:
    DECLARE_MESSAGE_MAP()

private:
    std::uint64_t SlotAdapter() const;
    bool SwapOffered() const;
    bool Checked(int control) const;
    void OnChanged() const;
    void OnPortChanged();
    void OnChangeIcon();

    CoreEngine& engine_;
    core::DeviceSlot slot_;
    core::DeviceSettingsRecord& working_;
    CClientIconDlg** chooser_;
    std::function<void()> on_change_;
    std::uint8_t icon_index_ = 0;
    platform::ui::HImageList icon_ = 0;
    std::vector<std::uint64_t> adapter_ids_;
    int port_ = 0;
    CMenuEdit name_edit_;
    CMenuEdit port_edit_;
    NoteFont note_font_;
    // Set while the page shows values it did not get from the user: no port check then.
    bool loading_ = true;
};

}  // namespace Velmar::Center
