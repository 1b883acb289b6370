#pragma once

#include "platform/ui/dialog.hpp"

#include <memory>
#include <string>

namespace Velmar::Center {

// The program's version as the About dialog shows it (the version resource's file version).
inline constexpr const wchar_t* kProgramVersion = L"2.3.0.3";

// The version line: every "VELMARVERSIONVAL" of the text replaced by the version.
std::wstring FillVersionLine(std::wstring text, const std::wstring& version);

// The About dialog (resource 100), modal. Its icon and title font follow the dialog's DPI; the
// window layer has no icons or fonts yet, so their sizes are kept for the renderer and tests.
class CAboutDlg : public platform::ui::CDialogEx {
public:
    explicit CAboutDlg(platform::ui::CWnd* parent = nullptr);

    platform::ui::BOOL OnInitDialog() override;
    int iconSize() const { return icon_size_; }
    int titleFontHeight() const { return title_font_height_; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    platform::ui::LResult OnDpiChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void ApplyDpi(unsigned dpi);

    int icon_size_ = 0;
    int title_font_height_ = 0;
    bool initialised_ = false;
};

}  // namespace Velmar::Center
