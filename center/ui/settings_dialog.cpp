#include "center/ui/settings_dialog.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/ui/resource.h"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {

using namespace platform::ui;

BEGIN_MESSAGE_MAP(CSettingsDialog, CDialogEx)
    ON_MESSAGE(WM_VELMAR_SETTINGS_CHANGED, &CSettingsDialog::OnSettingsChanged)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSettingsDialog::CSettingsDialog(UINT id, CoreEngine& engine, CWnd* parent) : CDialogEx(id, parent), engine_(engine) {}

void CSettingsDialog::RegisterWithEngine() { engine_.setSettingsWindow(m_hWnd); }

void CSettingsDialog::OnDestroy() {
    if (engine_.settingsWindow() == m_hWnd) engine_.setSettingsWindow({});
    CDialogEx::OnDestroy();
}

void CSettingsDialog::ResetButtons(bool linked) const {
    if (CWnd* apply = GetDlgItem(IDC_DIALOG_APPLY)) apply->EnableWindow(0);
    if (CWnd* ok = GetDlgItem(IDOK)) {
        ok->EnableWindow(linked ? 1 : 0);
        ok->SetFocus();
    }
}

void CSettingsDialog::EnableApply() const {
    if (!engine_.linkConnected()) return;
    if (CWnd* apply = GetDlgItem(IDC_DIALOG_APPLY)) apply->EnableWindow(1);
}

void CSettingsDialog::ApplyDone() const {
    if (CWnd* apply = GetDlgItem(IDC_DIALOG_APPLY)) apply->EnableWindow(0);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->SetFocus();
}

LResult CSettingsDialog::OnSettingsChanged(WParam, LParam lparam) {
    if (lparam == 1 && !ReloadSettings()) return 0;
    ResetButtons(lparam == 1);
    return 0;
}

void CSettingsDialog::PlaceOverLayoutView() const {
    const LayoutView* layout = engine_.layoutView();
    const Hwnd view = layout != nullptr ? layout->ViewWindow() : Hwnd{};
    if (!view || !system().isWindow(view)) return;
    const Rect over = system().getWindowRect(view);
    // A move onto a monitor of another DPI resizes the dialog: it is centred again at its new size.
    for (int pass = 0; pass < 2; ++pass) {
        const Rect own = GetWindowRect();
        SetWindowPos(nullptr, over.left + (over.width() - own.width()) / 2, over.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CSettingsDialog::SetItemText(int control, std::uint32_t string_id) const {
    if (CWnd* item = GetDlgItem(control)) item->SetWindowText(LoadText(string_id));
}

std::wstring CSettingsDialog::LoadText(std::uint32_t string_id) {
    const auto module = ResourceModule::current();
    return module ? module->loadString(string_id).value_or(L"") : L"";
}

}  // namespace Velmar::Center
