#pragma once

#include "center/ui/settings_dialog.hpp"
#include "platform/ui/controls/bitmap.hpp"

#include <cstdint>

namespace Velmar::Center {

// The mouse hotkey dialog's picture for a DPI percentage (331 for a scale without its own).
std::uint32_t MouseHotkeyPicture(int scale_percent);

// The keyboard hotkeys (dialog 321): the first modifier F (the input switch: both F keys) and the
// second S (the main window: both S keys; the multimedia-key window: left F and right S). S never
// equals F. OK applies and ends with 0, Cancel ends with -1 and sends nothing.
class CKbdHotkeyDlg : public CSettingsDialog {
public:
    CKbdHotkeyDlg(CoreEngine& engine, platform::ui::CWnd* parent);

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

protected:
    DECLARE_MESSAGE_MAP()
    bool ReloadSettings() override;

private:
    void OnFirstChanged();
    void OnSecondChanged();
    void Apply();
    // The second list: every modifier but `first`, with `second` selected (the first entry when
    // `second` is not among them).
    void BuildSecondList(std::uint8_t first, int second) const;
    // The data of a list's selection, -1 without one.
    int SelectedModifier(int list) const;
    void CopyText(int list, int edit) const;
};

// The mouse-middle-button hotkey (dialog 322), on or off, with a picture for the window's DPI.
// OK applies and ends with 0, Cancel ends with -1 and sends nothing.
class CMouHotkeyDlg : public CSettingsDialog {
public:
    CMouHotkeyDlg(CoreEngine& engine, platform::ui::CWnd* parent);
    ~CMouHotkeyDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    platform::ui::HBitmap picture() const { return picture_; }

protected:
    DECLARE_MESSAGE_MAP()
    bool ReloadSettings() override;

private:
    void OnEnabledClicked() { EnableApply(); }
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void Apply();
    void LoadPicture(unsigned dpi);

    platform::ui::HBitmap picture_ = 0;
    bool initialised_ = false;
};

}  // namespace Velmar::Center
