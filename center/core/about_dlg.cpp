#include "center/core/about_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/resource.h"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const wchar_t* kVersionPlaceholder = L"VELMARVERSIONVAL";

}  // namespace

std::wstring FillVersionLine(std::wstring text, const std::wstring& version) {
    const std::wstring placeholder = kVersionPlaceholder;
    for (auto at = text.find(placeholder); at != std::wstring::npos; at = text.find(placeholder, at + version.size()))
        text.replace(at, placeholder.size(), version);
    return text;
}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
    ON_MESSAGE(WM_DPICHANGED, &CAboutDlg::OnDpiChanged)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CWnd* parent) : CDialogEx(static_cast<UINT>(IDD_ABOUTBOX), parent) {}

BOOL CAboutDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    if (m_pParentWnd != nullptr) {
        const Rect parent = m_pParentWnd->GetWindowRect();
        const Rect own = GetWindowRect();
        const int width = own.right - own.left;
        const int height = own.bottom - own.top;
        SetWindowPos(nullptr, (parent.left + parent.right - width) / 2, (parent.top + parent.bottom - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ModifyStyleEx(WS_EX_TOPMOST, 0);
    ApplyDpi(GetDpiForWindow());
    const auto module = ResourceModule::current();
    const std::wstring line = module ? module->loadString(IDS_VERSION_LINE).value_or(L"") : L"";
    if (CWnd* version = GetDlgItem(IDC_ABOUT_VERSION)) version->SetWindowText(FillVersionLine(line, kProgramVersion));
    if (CWnd* ok = GetDlgItem(IDOK)) ok->SetFocus();
    initialised_ = true;
    return 0;  // the focus is set
}

void CAboutDlg::ApplyDpi(unsigned dpi) {
    icon_size_ = MulDiv(64, MulDiv(static_cast<int>(dpi), 100, 96), 100);
    title_font_height_ = -MulDiv(12, static_cast<int>(dpi), 72);
}

LResult CAboutDlg::OnDpiChanged(WParam wparam, LParam) {
    const LResult result = Default();
    if (initialised_) ApplyDpi(loWord(static_cast<LParam>(wparam)));
    return result;
}

}  // namespace Velmar::Center
