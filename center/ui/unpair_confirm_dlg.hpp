#pragma once

#include "center/ui/settings_dialog.hpp"
#include "core/device.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/controls/image_list.hpp"

namespace Velmar::Center {

// The question before a paired device is removed (dialog 312). DoModal answers 1 for "Yes", -1
// for "No", the close box or a configuration change that took the device or the radio away, and
// 0 for a slot that is no device slot. While the link to the engine program is down "Yes" and
// "No" are disabled (the close box still answers -1). The opener removes the device on 1
// (RemovePairedDevice).
class CUnpairConfirmDlg : public CSettingsDialog {
public:
    // `icon` is the opener's (borrowed, may be 0).
    CUnpairConfirmDlg(CoreEngine& engine, platform::ui::CWnd* parent, platform::ui::HImageList icon, int slot);
    ~CUnpairConfirmDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    platform::ui::HFont questionFont() const { return question_font_; }

protected:
    DECLARE_MESSAGE_MAP()
    bool ReloadSettings() override;

private:
    platform::ui::LResult OnLinkOrReload(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnCloseMessage(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void ApplyQuestionFont(unsigned dpi);

    platform::ui::HImageList icon_;
    int slot_;
    core::RadioAddress radio_{};
    platform::ui::HFont question_font_ = 0;
    bool initialised_ = false;
};

// The removal of a paired device the user confirmed: the slot's settings record with byte 0 = 0,
// which makes the engine program drop the pairing. False when the link refused it.
bool RemovePairedDevice(CoreEngine& engine, core::DeviceSlot slot);

}  // namespace Velmar::Center
