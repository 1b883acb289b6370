#pragma once

#include "platform/ui/dialog.hpp"

#include <cstdint>
#include <string>

namespace Velmar::Center {

class CoreEngine;

// What the settings dialogs share: while its window exists the dialog is the core engine's open
// settings dialog, which the main window tells when the configuration was read again (reload) or
// the link to the engine program was lost. OK and Apply work only while the link is up. Modal,
// GUI thread only.
class CSettingsDialog : public platform::ui::CDialogEx {
public:
    CSettingsDialog(platform::ui::UINT id, CoreEngine& engine, platform::ui::CWnd* parent);
    // A string of the current resource module, empty when it has none.
    static std::wstring LoadText(std::uint32_t string_id);

protected:
    DECLARE_MESSAGE_MAP()
    // The first step of OnInitDialog.
    void RegisterWithEngine();
    // Apply disabled and the focus on OK, which is enabled only while `linked`.
    void ResetButtons(bool linked) const;
    // A change: Apply becomes usable while the link is up.
    void EnableApply() const;
    // The end of an Apply: Apply disabled, the focus on OK.
    void ApplyDone() const;
    // The configuration was read again: show it; false when the dialog ended instead.
    virtual bool ReloadSettings() = 0;
    // Centred horizontally over the layout view with its top on the view's top, when the view exists.
    void PlaceOverLayoutView() const;
    void SetItemText(int control, std::uint32_t string_id) const;

    CoreEngine& engine_;

private:
    platform::ui::LResult OnSettingsChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnDestroy();
};

}  // namespace Velmar::Center
