#pragma once

#include "center/ui/menu_edit.hpp"
#include "center/ui/mouse_mode_group.hpp"
#include "center/ui/tabbed_settings_dialog.hpp"
#include "core/device.hpp"
#include "core/settings_records.hpp"

#include <functional>

namespace Velmar::Center {

class CoreEngine;

// The Bluetooth page (dialog 491) of a server's PC client settings: the mouse mode with its
// pointer speed, screen size and orientation, and clipboard text sync, as in the client device
// settings. It edits the owner's working record; the owner applies. GUI thread only.
class CTabDesktopBth : public CSettingsPage {
public:
    CTabDesktopBth(CoreEngine& engine, core::DeviceSlot slot, core::DeviceSettingsRecord& working, platform::ui::CWnd* parent,
                   std::function<void()> on_change);

    platform::ui::BOOL OnInitDialog() override;
    // The working record shown again.
    void ShowSettings();
    // The owner's Apply: the shown values into the working record.
    void Apply() { mode_group_.Read(working_); }
    void OnDpiChanged(unsigned dpi);

    platform::ui::HFont noteFont() const { return note_font_.handle(); }
    platform::ui::Hwnd tooltipWindow() const { return mode_group_.tooltipWindow(); }

protected:
    DECLARE_MESSAGE_MAP()

private:
    bool SizeReported() const;
    void OnChanged() const;
    void OnModeClicked();
    void OnSpeedReleased(platform::ui::NmHdr* header, platform::ui::LResult* result);

    CoreEngine& engine_;
    core::DeviceSlot slot_;
    core::DeviceSettingsRecord& working_;
    std::function<void()> on_change_;
    MouseModeGroup mode_group_{*this};
    CMenuEdit width_edit_;
    CMenuEdit height_edit_;
    NoteFont note_font_;
};

}  // namespace Velmar::Center
