#pragma once

#include "center/ui/menu_edit.hpp"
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
};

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
    platform::ui::HFont noteFont() const { return note_font_; }
    int noteFontHeight() const;
    platform::ui::Hwnd tooltipWindow() const { return tooltip_; }

protected:
    DECLARE_MESSAGE_MAP()
    bool ReloadSettings() override;

private:
    void ShowSettings();
    // The speed, size and orientation controls for the mouse mode the radio buttons show.
    void ShowModeGroup();
    void ShowIcon(std::uint8_t icon_index, unsigned dpi);
    void ApplyNoteFont(unsigned dpi);
    void OnChanged() { EnableApply(); }
    void OnModeClicked();
    void OnSpeedReleased(platform::ui::NmHdr* header, platform::ui::LResult* result);
    void OnChangeIcon();
    void Apply();
    int ResultBits() const;
    std::uint8_t ShownMode() const;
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
    platform::ui::Hwnd tooltip_;
    platform::ui::HFont note_font_ = 0;
    bool initialised_ = false;
};

}  // namespace Velmar::Center
