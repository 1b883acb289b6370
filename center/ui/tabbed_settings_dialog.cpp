#include "center/ui/tabbed_settings_dialog.hpp"

#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {

using namespace platform::ui;

BEGIN_MESSAGE_MAP(CTabbedSettingsDialog, CSettingsDialog)
    ON_NOTIFY(TCN_SELCHANGING, IDC_SETTINGS_TAB, &CTabbedSettingsDialog::OnTabChanging)
    ON_NOTIFY(TCN_SELCHANGE, IDC_SETTINGS_TAB, &CTabbedSettingsDialog::OnTabChanged)
END_MESSAGE_MAP()

bool CTabbedSettingsDialog::CreatePages(const std::vector<std::pair<CSettingsPage*, std::uint32_t>>& pages) {
    CWnd* tab = GetDlgItem(IDC_SETTINGS_TAB);
    if (tab == nullptr) return false;
    for (const auto& [page, title] : pages) {
        const std::wstring text = LoadText(title);
        TcItem item{TCIF_TEXT, text.c_str()};
        tab->SendMessage(TCM_INSERTITEMW, pages_.size(), reinterpret_cast<LParam>(&item));
        pages_.push_back(page);
    }
    tab->SendMessage(TCM_SETCURSEL, 0);
    // The page area leaves the tab control's frame and its row of tabs free, at the window's scale.
    const Rect frame = tab->GetWindowRect();
    const Point origin = system().screenToClient(m_hWnd, {frame.left, frame.top});
    const int scale = MulDiv(static_cast<int>(GetDpiForWindow()), 100, 96);
    const int left = origin.x + MulDiv(2, scale, 100);
    const int top = origin.y + MulDiv(28, scale, 100);
    const int width = frame.width() - MulDiv(10, scale, 100);
    const int height = frame.height() - MulDiv(30, scale, 100);
    for (CSettingsPage* page : pages_) {
        if (!page->CreatePage()) return false;
        page->SetWindowPos(nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    current_ = pages_.empty() ? nullptr : pages_.front();
    if (current_ != nullptr) current_->ShowWindow(SW_SHOW);
    return true;
}

void CTabbedSettingsDialog::OnTabChanging(NmHdr*, LResult* result) {
    if (current_ != nullptr) current_->ShowWindow(SW_HIDE);
    *result = 0;
}

void CTabbedSettingsDialog::OnTabChanged(NmHdr*, LResult* result) {
    const auto selected = static_cast<std::size_t>(GetDlgItem(IDC_SETTINGS_TAB)->SendMessage(TCM_GETCURSEL));
    if (selected < pages_.size()) {
        current_ = pages_[selected];
        current_->ShowWindow(SW_SHOW);
    }
    *result = 0;
}

}  // namespace Velmar::Center
