#pragma once

#include "center/ui/menu_edit.hpp"
#include "center/ui/mouse_mode_group.hpp"
#include "center/ui/settings_dialog.hpp"
#include "core/device.hpp"
#include "core/settings_records.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/controls/image_list.hpp"

#include <cstdint>
#include <string>

namespace Velmar::Center {

class CClientIconDlg;

// What the client device settings dialog reports it changed, for the layout view to redraw.
enum ClientSettingChange : int {
    kChangedIcon = 1,
    kChangedName = 2,
    kChangedMouseDragging = 4,
    kChangedMouseMode = 8,
    kChangedClipboardSync = 16,
    // The PC client settings only: the preferred input channel.
    kChangedInputChannel = 32,
};

// The ClientSettingChange bits of what differs between the records, with the name's bit.
int SettingChanges(const core::DeviceSettingsRecord& baseline, const core::DeviceSettingsRecord& working, bool renamed);
// The name edit of a device settings dialog applied: an empty name shows the stored one again; a
// new name goes to the core engine while the link is up, and the stored one comes back when that
// fails.
void ApplyDeviceName(CoreEngine& engine, core::DeviceSlot slot, platform::ui::CWnd& name_edit);

// The settings of one Bluetooth client device (dialog 316): its name, icon, mouse dragging,
// mouse mode with pointer speed and screen size for the absolute modes, and clipboard text sync.
// DoModal answers the ClientSettingChange bits of what changed since the dialog opened (or was
// reloaded), 0 when the device has gone or the dialog ended because the configuration changed.
class CClientSettingDlg : public CSettingsDialog {
public:
    CClientSettingDlg(CoreEngine& engine, core::DeviceSlot slot, platform::ui::CWnd* parent);
    ~CClientSettingDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    platform::ui::HImageList iconShown() const { return icon_; }
    // The notes' own font (0 while they show the dialog font) and its height.
    platform::ui::HFont noteFont() const { return note_font_.handle(); }
    int noteFontHeight() const;
    platform::ui::Hwnd tooltipWindow() const { return mode_group_.tooltipWindow(); }

protected:
    DECLARE_MESSAGE_MAP()
    bool ReloadSettings() override;

private:
    void ShowSettings();
    void ShowIcon(std::uint8_t icon_index, unsigned dpi);
    void ApplyNoteFont(unsigned dpi);
    void OnChanged() { EnableApply(); }
    void OnModeClicked();
    void OnSpeedReleased(platform::ui::NmHdr* header, platform::ui::LResult* result);
    void OnChangeIcon();
    void Apply();
    int ResultBits() const;
    bool Checked(int control) const;
    std::wstring StoredName() const;
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);

    core::DeviceSlot slot_;
    std::wstring construction_name_;
    core::DeviceSettingsRecord baseline_;
    core::DeviceSettingsRecord working_;
    core::RadioAddress radio_{};
    std::uint8_t icon_index_ = 0;
    platform::ui::HImageList icon_ = 0;
    CClientIconDlg* chooser_ = nullptr;
    CMenuEdit name_edit_;
    CMenuEdit width_edit_;
    CMenuEdit height_edit_;
    MouseModeGroup mode_group_{*this};
    NoteFont note_font_;
    bool initialised_ = false;
};

}  // namespace Velmar::Center
