#pragma once

#include "center/ui/settings_dialog.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace Velmar::Center {

// A page of a tabbed settings dialog: a child dialog of its owner, made when the owner is
// initialised.
class CSettingsPage : public platform::ui::CDialogEx {
public:
    using CDialogEx::CDialogEx;
    // Makes the page a hidden child of the parent it was constructed with.
    bool CreatePage() { return Create(m_lpDialogTemplate, m_pParentWnd) != 0; }
};

// A settings dialog whose pages sit in tab control 1124: one tab per page, the page of the
// selected tab shown, the others hidden. GUI thread only.
class CTabbedSettingsDialog : public CSettingsDialog {
protected:
    using CSettingsDialog::CSettingsDialog;
    DECLARE_MESSAGE_MAP()

    // Each page made, with its tab titled by its string, and placed inside the tab control for the
    // window's DPI; tab 0 selected and its page shown. False when a page could not be made.
    bool CreatePages(const std::vector<std::pair<CSettingsPage*, std::uint32_t>>& pages);

private:
    void OnTabChanging(platform::ui::NmHdr* header, platform::ui::LResult* result);
    void OnTabChanged(platform::ui::NmHdr* header, platform::ui::LResult* result);

    std::vector<CSettingsPage*> pages_;
    CSettingsPage* current_ = nullptr;
};

}  // namespace Velmar::Center
