#include "center/core/about_dlg.hpp"

#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace Velmar::Center;
using namespace platform::ui;

TEST(FillVersionLine, ReplacesEveryPlaceholder) {
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"Version VELMARVERSIONVAL", L"Version 2.3.0.3"},
        {L"VELMARVERSIONVAL (VELMARVERSIONVAL)", L"2.3.0.3 (2.3.0.3)"},
        {L"No placeholder", L"No placeholder"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ui::narrow(c.text));
        EXPECT_EQ(FillVersionLine(c.text, L"2.3.0.3"), c.expected);
    }
}

// Records what the dialog shows once it is initialised, then closes it.
class ShownAboutDlg : public CAboutDlg {
public:
    BOOL OnInitDialog() override {
        CAboutDlg::OnInitDialog();
        version_line = GetDlgItem(IDC_ABOUT_VERSION)->GetWindowText();
        icon_at_start = iconSize();
        font_at_start = titleFontHeight();
        topmost = (GetExStyle() & WS_EX_TOPMOST) != 0;
        // Moved to a monitor of 96 DPI: the icon and the font follow.
        SendMessage(WM_DPICHANGED, 96 | (96 << 16), 0);
        icon_after_move = iconSize();
        font_after_move = titleFontHeight();
        EndDialog(IDOK);
        return 0;
    }
    std::wstring version_line;
    int icon_at_start = 0, font_at_start = 0, icon_after_move = 0, font_after_move = 0;
    bool topmost = true;
};

TEST(AboutDialog, ShowsTheVersionAndSizesItsPicturesForTheDpi) {
    const char* bin = std::getenv("VELMAR_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    auto pack = ResourceModule::load((std::filesystem::path(bin) / "VelmarCenter.pack").string());
    ASSERT_TRUE(pack);
    ResourceModule::setCurrent(*pack);
    WindowSystem::Options options;
    options.monitors = {MonitorInfo{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, 144, true, L"\\\\.\\DISPLAY1"}};
    auto windows = WindowSystem::create(options).value();
    initCommonControls();

    ShownAboutDlg dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.version_line, L"Version 2.3.0.3");
    EXPECT_EQ(dialog.icon_at_start, 96);
    EXPECT_EQ(dialog.font_at_start, -24);
    EXPECT_EQ(dialog.icon_after_move, 64);
    EXPECT_EQ(dialog.font_after_move, -16);
    EXPECT_FALSE(dialog.topmost);
    ResourceModule::setCurrent(nullptr);
}

}  // namespace
