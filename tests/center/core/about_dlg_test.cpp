#include "center/core/about_dlg.hpp"

#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/child_process.hpp"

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
        auto* version = GetDlgItem(IDC_ABOUT_VERSION);
        version_line = version->GetWindowText();
        // The dialog as it is shown, and once more with the template's placeholder line.
        ShowWindow(SW_SHOW);
        shown = renderWindow(GetSafeHwnd());
        version->SetWindowText(L"Version VELMARVERSIONVAL");
        with_placeholder = renderWindow(GetSafeHwnd());
        version->SetWindowText(version_line);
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
    Snapshot shown, with_placeholder;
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

// The shown dialog at 100 % and 150 %, written beside the templates' snapshots: its version line is
// drawn filled in, not as the template's placeholder.
TEST(AboutDialog, SnapshotsShowTheFilledVersionLine) {
    const char* bin = std::getenv("VELMAR_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    auto pack = ResourceModule::load((std::filesystem::path(bin) / "VelmarCenter.pack").string());
    ASSERT_TRUE(pack);
    ResourceModule::setCurrent(*pack);
    for (const auto& [dpi, percent] : {std::pair{96u, 100}, std::pair{144u, 150}}) {
        SCOPED_TRACE(percent);
        WindowSystem::Options options;
        options.monitors = {MonitorInfo{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, dpi, true, L"\\\\.\\DISPLAY1"}};
        auto windows = WindowSystem::create(options).value();
        installMeasuredDialogFont();  // as the template snapshots are drawn
        initCommonControls();
        ShownAboutDlg dialog;
        ASSERT_EQ(dialog.DoModal(), IDOK);
        ASSERT_GT(dialog.shown.width, 0);
        ASSERT_EQ(dialog.shown.width, dialog.with_placeholder.width);
        EXPECT_NE(dialog.shown.pixels, dialog.with_placeholder.pixels) << "the version line is drawn as filled in";
        const auto out = tests::snapshotPath("shown-dialog-100-en-" + std::to_string(percent) + "pct.png");
        EXPECT_TRUE(writePng(dialog.shown, out.string()));
    }
    ResourceModule::setCurrent(nullptr);
}

}  // namespace
