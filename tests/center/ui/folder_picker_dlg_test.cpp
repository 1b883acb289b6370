#include "center/ui/folder_picker_dlg.hpp"

#include "center/ui/resource.h"
#include "center/ui/tab_network_setting.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "platform/windows_path.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace Velmar::Center;
using PickerDialog = center_ui_tests::Scripted<CFolderPickerDlg>;

// Real folders below a temporary one T: Data (with Sub), Data2, a hidden .cache, a folder whose
// name holds a backslash (Windows could not name it) and the file notes.txt.
class FolderPickerTest : public center_ui_tests::SettingsDialogFixture {
protected:
    void SetUp() override {
        startServer();
        root_ = std::filesystem::canonical(folders_.path());
        for (const char* folder : {"Data/Sub", "Data2", ".cache", "back\\slash"}) std::filesystem::create_directories(root_ / folder);
        std::ofstream(root_ / "notes.txt") << "x";
    }

    static std::vector<std::wstring> rows(PickerDialog& d) {
        std::vector<std::wstring> texts;
        const auto list = d.item(IDC_FOLDER_PICKER_LIST);
        const int count = static_cast<int>(list->SendMessage(platform::ui::LVM_GETITEMCOUNT));
        for (int row = 0; row < count; ++row) {
            wchar_t buffer[512] = {};
            platform::ui::LvItem text{platform::ui::LVIF_TEXT, row, 0, 0, 0, buffer, 512, 0, 0};
            list->SendMessage(platform::ui::LVM_GETITEMTEXTW, static_cast<platform::ui::WParam>(row), reinterpret_cast<platform::ui::LParam>(&text));
            texts.emplace_back(buffer);
        }
        return texts;
    }
    static int image(PickerDialog& d, int row) {
        platform::ui::LvItem item{platform::ui::LVIF_IMAGE, row, 0, 0, 0, nullptr, 0, -1, 0};
        d.item(IDC_FOLDER_PICKER_LIST)->SendMessage(platform::ui::LVM_GETITEMW, 0, reinterpret_cast<platform::ui::LParam>(&item));
        return item.iImage;
    }
    static void select(PickerDialog& d, const std::vector<int>& selected) {
        const auto list = d.item(IDC_FOLDER_PICKER_LIST);
        for (const int row : selected) {
            platform::ui::LvItem state{platform::ui::LVIF_STATE, row, 0, platform::ui::LVIS_SELECTED | platform::ui::LVIS_FOCUSED,
                                       platform::ui::LVIS_SELECTED | platform::ui::LVIS_FOCUSED, nullptr, 0, 0, 0};
            list->SendMessage(platform::ui::LVM_SETITEMSTATE, static_cast<platform::ui::WParam>(row), reinterpret_cast<platform::ui::LParam>(&state));
        }
    }
    // Enter on a row, as the user opens it from the keyboard.
    static void open(PickerDialog& d, int row) {
        select(d, {row});
        d.item(IDC_FOLDER_PICKER_LIST)->SendMessage(platform::ui::WM_KEYDOWN, platform::ui::VK_RETURN);
    }
    std::wstring windowsForm(const std::filesystem::path& native) const {
        return platform::ui::widen(platform::windows_path::fromNative(native.string()).value());
    }

    tests::TempDir folders_;
    std::filesystem::path root_;
};

TEST_F(FolderPickerTest, WalksDownAndUpThroughFoldersWindowsCanName) {
    std::vector<std::wstring> seen_rows;
    PickerDialog dialog(
        [&](PickerDialog& d) {
            EXPECT_EQ(d.GetWindowText(), L"Select Folder... (Velmar Center)");
            EXPECT_EQ(rows(d), (std::vector<std::wstring>{L"..", L"Data", L"Data2"}));
            EXPECT_EQ(d.item(IDC_FOLDER_PICKER_PATH)->GetWindowText(), windowsForm(root_));
            open(d, 1);
            EXPECT_EQ(d.folder(), root_ / "Data");
            EXPECT_EQ(rows(d), (std::vector<std::wstring>{L"..", L"Sub"}));
            EXPECT_EQ(d.item(IDC_FOLDER_PICKER_PATH)->GetWindowText(), windowsForm(root_ / "Data"));
            open(d, 0);
            EXPECT_EQ(d.folder(), root_);
            seen_rows = rows(d);
            d.click(platform::ui::IDCANCEL);
        },
        *engine_, nullptr, L"Select Folder... (Velmar Center)", root_ / "Data" / "..");
    EXPECT_EQ(dialog.DoModal(), platform::ui::IDCANCEL);
    EXPECT_EQ(seen_rows, (std::vector<std::wstring>{L"..", L"Data", L"Data2"}));
    EXPECT_TRUE(dialog.chosen().empty());
}

TEST_F(FolderPickerTest, OkAnswersTheChosenFoldersOrTheOpenOne) {
    struct Case {
        const char* name;
        std::vector<int> selected;
        std::vector<std::string> chosen;  // below T
    };
    const std::vector<Case> cases{
        {"nothing chosen: the open folder", {}, {""}},
        {"several at once", {1, 2}, {"Data", "Data2"}},
        {"the way up is no choice", {0, 2}, {"Data2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickerDialog dialog(
            [&](PickerDialog& d) {
                select(d, c.selected);
                d.click(platform::ui::IDOK);
            },
            *engine_, nullptr, L"title", root_);
        EXPECT_EQ(dialog.DoModal(), platform::ui::IDOK);
        std::vector<std::string> expected;
        for (const auto& name : c.chosen) expected.push_back(name.empty() ? root_.string() : (root_ / name).string());
        EXPECT_EQ(dialog.chosen(), expected);
    }
}

TEST_F(FolderPickerTest, TheRootHasNoWayUpAndShowsTheRootPicture) {
    PickerDialog dialog(
        [&](PickerDialog& d) {
            d.OpenFolder("/");
            EXPECT_EQ(d.item(IDC_FOLDER_PICKER_PATH)->GetWindowText(), L"C:\\");
            const auto top = rows(d);
            EXPECT_TRUE(std::find(top.begin(), top.end(), L"..") == top.end());
            d.OpenFolder(root_.root_path() / *std::next(root_.begin()));
            ASSERT_EQ(rows(d).front(), L"..");
            EXPECT_EQ(image(d, 0), 1) << "the way up to the root";
            d.OpenFolder(root_);
            EXPECT_EQ(image(d, 0), 0) << "the way up to a folder";
            EXPECT_EQ(image(d, 1), 0);
            d.click(platform::ui::IDCANCEL);
        },
        *engine_, nullptr, L"title", root_);
    dialog.DoModal();

    struct Case {
        const wchar_t* path;
        int image;
    };
    for (const Case c : {Case{L"C:\\", 1}, Case{L"D:\\", 1}, Case{L"C:\\Data", 0}, Case{L"C:\\Data\\", 0}}) {
        SCOPED_TRACE(platform::ui::narrow(c.path));
        EXPECT_EQ(ShellImageIndex(c.path), c.image);
    }
}

// The settings dialogs close the picker they opened by its title (string 266) with WM_CLOSE.
TEST_F(FolderPickerTest, ClosingByTitleCancels) {
    bool picker_open = true;
    std::uint8_t policy = 0;
    CSrvTabNetworkSetting page(*engine_, nullptr, &picker_open, &policy, nullptr);
    PickerDialog dialog([&](PickerDialog&) { page.ClosePicker(); }, *engine_, nullptr, L"Select Folder... (Velmar Center)", root_);
    EXPECT_EQ(dialog.DoModal(), platform::ui::IDCANCEL);
    EXPECT_TRUE(dialog.chosen().empty());
}

// Pictures of the chooser at 100 % and 150 %: the folder pictures are drawn in the list.
TEST_F(FolderPickerTest, SnapshotsShowTheFolderPictures) {
    platform::ui::installMeasuredDialogFont();
    for (const auto& [dpi, percent] : {std::pair{96u, 100}, std::pair{144u, 150}}) {
        SCOPED_TRACE(percent);
        windows().setMonitors({platform::ui::MonitorInfo{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, dpi, true, L"\\\\.\\DISPLAY1"}});
        PickerDialog dialog(
            [&, percent = percent](PickerDialog& d) {
                d.ShowWindow(platform::ui::SW_SHOW);
                const auto shot = platform::ui::renderWindow(d.m_hWnd);
                ASSERT_GT(shot.width, 0);
                const auto whole = d.GetWindowRect();
                const auto list = d.item(IDC_FOLDER_PICKER_LIST)->GetWindowRect();
                int yellow = 0;
                for (int y = list.top - whole.top; y < list.bottom - whole.top; ++y) {
                    for (int x = list.left - whole.left; x < list.right - whole.left; ++x) {
                        const std::uint32_t pixel = shot.at(x, y);
                        const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
                        if (r > 200 && g > 150 && g < 210 && b < 100) ++yellow;
                    }
                }
                EXPECT_GT(yellow, 20) << "the folders' pictures";
                EXPECT_TRUE(platform::ui::writePng(shot, tests::snapshotPath("shown-dialog-266-en-" + std::to_string(percent) + "pct.png").string()));
                d.click(platform::ui::IDCANCEL);
            },
            *engine_, nullptr, L"Select Folder... (Velmar Center)", root_);
        dialog.DoModal();
    }
}

}  // namespace
