#pragma once

#include "platform/ui/wnd.hpp"

#include <string>
#include <vector>

namespace Velmar::Center {

class CComboListCtrl;

// The in-place drop-down list of one cell of a CComboListCtrl. It owns itself: when it loses the
// focus it reports its choice (none when cancelled with Escape) to the list while the list's
// window exists, closes and deletes itself once its window is gone.
class CComboItem : public platform::ui::CWnd {
public:
    CComboItem(CComboListCtrl& list, int row, int column, std::vector<std::wstring> choices);

    // The child window over the cell, with the list's font and the choices, the first selected,
    // holding the focus. False when no window could be made (the object is then the caller's).
    bool Create(const platform::ui::Rect& rect);
    bool cancelled() const { return cancelled_; }
    platform::ui::BOOL PreTranslateMessage(platform::ui::Msg* msg) override;

protected:
    DECLARE_MESSAGE_MAP()
    void PostNcDestroy() override { delete this; }

private:
    platform::ui::LResult OnKeyDown(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnChar(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnKillFocus(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnCloseUp();

    // The list, by its window only: the drop-down may outlive the list's object while windows go.
    platform::ui::Hwnd list_;
    int row_;
    int column_;
    std::vector<std::wstring> choices_;
    int selected_ = 0;
    bool cancelled_ = false;
    bool reported_ = false;
};

}  // namespace Velmar::Center
