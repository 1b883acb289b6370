#include "center/ui/tab_network_setting.hpp"

#include "center/ui/resource.h"
#include "core/utf16.hpp"
#include "platform/private_profile.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/drag_drop.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/windows_path.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace Velmar::Center;
using platform::ui::BST_CHECKED;
using platform::ui::DROPEFFECT_LINK;
using platform::ui::DROPEFFECT_NONE;

// The server's main window and its engine link; real folders below a temporary one, named in
// Windows form (T\Data\Sub, T\Data2, T\Music, T\Café, the file T\notes.txt); a top-level window
// that owns the page, as the settings dialogs do.
class SharedFolderPageTest : public center_ui_tests::SettingsDialogFixture {
protected:
    void SetUp() override {
        startServer();
        for (const char* folder : {"Data/Sub", "Data2", "Music", "Caf\xC3\xA9"}) std::filesystem::create_directories(folders_.path() / folder);
        std::ofstream(folders_.path() / "notes.txt") << "x";
        t_ = platform::ui::widen(platform::windows_path::fromNative(std::filesystem::canonical(folders_.path()).string()).value());
        owner_hwnd_ = platform::ui::system().createWindowEx(0, L"#32770", L"owner", platform::ui::WS_POPUP | platform::ui::WS_VISIBLE,
                                                            100, 100, 600, 500, {}, 0);
        owner_.SubclassWindow(owner_hwnd_);
    }
    void TearDown() override {
        page_.reset();
        owner_.UnsubclassWindow();
        platform::ui::system().destroyWindow(owner_hwnd_);
    }

    std::wstring t(const wchar_t* name) const { return t_ + L"\\" + name; }
    void share(std::vector<std::pair<std::wstring, const char*>> folders) {
        auto& info = engine_->customInfo();
        info.shared_folder_paths.clear();
        info.shared_folder_access.clear();
        for (const auto& [path, access] : folders) {
            info.shared_folder_paths.push_back(platform::ui::narrow(path));
            info.shared_folder_access.emplace_back(access);
        }
    }
    // The server's page, made and initialised; `policy` is the device's byte 14.
    CTabNetworkSetting& open(std::uint8_t policy = 0) {
        policy_ = policy;
        page_ = std::make_unique<CSrvTabNetworkSetting>(*engine_, &owner_, &picker_open_, &policy_, [this] { ++changes_; });
        EXPECT_TRUE(page_->CreatePage());
        page_->ShowWindow(platform::ui::SW_SHOW);  // as its owner shows it
        return *page_;
    }
    platform::ui::CWnd* item(int id) const { return page_->GetDlgItem(id); }
    std::vector<std::wstring> rows() const {
        std::vector<std::wstring> texts;
        const auto list = item(IDC_SHARE_LIST);
        const int count = static_cast<int>(list->SendMessage(platform::ui::LVM_GETITEMCOUNT));
        for (int row = 0; row < count; ++row) {
            for (int column = 0; column < 2; ++column) {
                wchar_t buffer[512] = {};
                platform::ui::LvItem text{platform::ui::LVIF_TEXT, row, column, 0, 0, buffer, 512, 0, 0};
                list->SendMessage(platform::ui::LVM_GETITEMTEXTW, static_cast<platform::ui::WParam>(row),
                                  reinterpret_cast<platform::ui::LParam>(&text));
                texts.emplace_back(buffer);
            }
        }
        return texts;
    }
    void selectRow(int row) {
        platform::ui::LvItem state{platform::ui::LVIF_STATE, row, 0, platform::ui::LVIS_SELECTED | platform::ui::LVIS_FOCUSED,
                                   platform::ui::LVIS_SELECTED | platform::ui::LVIS_FOCUSED, nullptr, 0, 0, 0};
        item(IDC_SHARE_LIST)->SendMessage(platform::ui::LVM_SETITEMSTATE, static_cast<platform::ui::WParam>(row),
                                          reinterpret_cast<platform::ui::LParam>(&state));
    }
    platform::ui::Point listCentre() const {
        const auto r = item(IDC_SHARE_LIST)->GetWindowRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // A drag of a CF_HDROP block over a point of the screen: the effect the page answers to
    // enter, and to the drop when `drop`.
    platform::ui::DWORD dragOver(const core::Bytes& hdrop, platform::ui::Point at, bool drop) {
        auto data = std::make_shared<platform::ui::DataSource>();
        data->cacheData(platform::ui::CF_HDROP, hdrop);
        auto [window, target] = platform::ui::dropTargetFor(owner_.m_hWnd);
        EXPECT_TRUE(target) << "the page's drop target sits on its owner";
        if (!target) return DROPEFFECT_NONE;
        platform::ui::DWORD effect = DROPEFFECT_LINK | platform::ui::DROPEFFECT_COPY;
        target->dragEnter(data, 0, at, effect);
        if (!drop) {
            target->dragLeave();
            return effect;
        }
        effect = DROPEFFECT_LINK | platform::ui::DROPEFFECT_COPY;
        target->drop(data, 0, at, effect);
        return effect;
    }
    static core::Bytes wideDrop(std::vector<std::wstring> paths) { return platform::ui::writeDropFiles({{}, false, std::move(paths)}); }

    tests::TempDir folders_;
    std::wstring t_;
    platform::ui::Hwnd owner_hwnd_;
    platform::ui::CWnd owner_;
    bool picker_open_ = false;
    std::uint8_t policy_ = 0;
    int changes_ = 0;
    std::unique_ptr<CTabNetworkSetting> page_;
};

TEST_F(SharedFolderPageTest, DroppedFoldersJoinTheListAndApplySavesAndSendsThemOnce) {
    share({{t(L"Data\\Sub"), "RW"}, {t(L"Data2"), "RW"}});
    sent(core::PipeCommand::PIPE_CMD_SHARED_FOLDERS);  // the list the engine program got with its hello
    auto& page = open();
    EXPECT_EQ(rows(), (std::vector<std::wstring>{t(L"Data\\Sub"), L"Read & Write", t(L"Data2"), L"Read & Write"}));

    struct Drag {
        const char* name;
        std::vector<std::wstring> paths;
        bool over_list;
        platform::ui::DWORD effect;
    };
    const Drag refused[] = {
        {"files only", {t(L"notes.txt")}, true, DROPEFFECT_NONE},
        {"a folder already covered", {t(L"Data2")}, true, DROPEFFECT_NONE},
        {"beside the list", {t(L"Music")}, false, DROPEFFECT_NONE},
        {"a folder over the list", {t(L"Music")}, true, DROPEFFECT_LINK},
    };
    for (const Drag& drag : refused) {
        SCOPED_TRACE(drag.name);
        const auto owner = owner_.GetWindowRect();
        const auto at = drag.over_list ? listCentre() : platform::ui::Point{owner.left + 1, owner.top + 1};
        EXPECT_EQ(dragOver(wideDrop(drag.paths), at, false), drag.effect);
    }
    EXPECT_FALSE(page.modified()) << "dragging over changes nothing";
    EXPECT_EQ(changes_, 0);

    EXPECT_EQ(dragOver(wideDrop({t(L"notes.txt"), t(L"Data")}), listCentre(), true), DROPEFFECT_LINK);
    EXPECT_EQ(rows(), (std::vector<std::wstring>{t(L"Data2"), L"Read & Write", t(L"Data"), L"Read Only"}))
        << "the file is left out, the inner folder gives way";
    EXPECT_TRUE(page.modified());
    EXPECT_EQ(changes_, 1);
    EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_SHARED_FOLDERS).empty()) << "nothing before Apply";

    page.ApplyFolders();
    const std::string value = platform::ui::narrow(t(L"Data2")) + ";RW;" + platform::ui::narrow(t(L"Data")) + ";RO;";
    auto payload = core::utf8ToUtf16Le(value);
    payload.insert(payload.end(), {0, 0});
    EXPECT_EQ(sent(core::PipeCommand::PIPE_CMD_SHARED_FOLDERS), (std::vector<std::pair<std::uint8_t, core::Bytes>>{{0, payload}}));
    EXPECT_EQ(platform::readProfileString(engine_->customInfo().path, "Settings", "SharedFolders"), value);
    EXPECT_FALSE(page.modified());
    page.ApplyFolders();
    EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_SHARED_FOLDERS).empty()) << "unchanged lists are not sent again";
}

// 8-bit names are taken byte for byte as characters: 0xE9 is "é", not a character of the
// U+FF80-U+FFFF block that sign extension would make of it.
TEST_F(SharedFolderPageTest, EightBitDroppedNamesAreWidenedWithoutSignExtension) {
    share({});
    open();
    core::Bytes block(platform::ui::kDropFilesHeaderSize, 0);
    block[platform::ui::kDropFilesOffsetOffset] = static_cast<std::uint8_t>(platform::ui::kDropFilesHeaderSize);
    const std::string name = platform::ui::narrow(t_) + "\\Caf";
    block.insert(block.end(), name.begin(), name.end());
    block.insert(block.end(), {0xE9, 0, 0});
    EXPECT_EQ(dragOver(block, listCentre(), true), DROPEFFECT_LINK);
    EXPECT_EQ(page_->folders().paths, std::vector<std::wstring>{t(L"Caf\u00E9")});
}

TEST_F(SharedFolderPageTest, RemoveTakesEveryEntryOfTheSelectedPath) {
    share({{t(L"Music"), "RO"}, {t(L"Data"), "RW"}, {t(L"Music"), "RW"}});
    auto& page = open();
    EXPECT_FALSE(item(IDC_SHARE_REMOVE)->IsWindowEnabled()) << "nothing selected";
    selectRow(2);
    EXPECT_TRUE(item(IDC_SHARE_REMOVE)->IsWindowEnabled());
    page.SendMessage(platform::ui::WM_COMMAND, platform::ui::makeWParam(IDC_SHARE_REMOVE, platform::ui::BN_CLICKED));
    EXPECT_EQ(rows(), (std::vector<std::wstring>{t(L"Data"), L"Read & Write"}));
    EXPECT_EQ(page.folders().access, std::vector<std::wstring>{L"RW"});
    EXPECT_TRUE(page.modified());
    EXPECT_EQ(changes_, 1);
    EXPECT_TRUE(item(IDC_SHARE_REMOVE)->IsWindowEnabled()) << "the row now at that place (the last) is selected";
}

TEST_F(SharedFolderPageTest, AddTakesThePickersFoldersInWindowsForm) {
    share({});
    auto& page = open();
    std::wstring title_seen;
    bool open_while_picking = false;
    std::vector<std::string> choice{(folders_.path() / "Music").string(), "relative/path"};
    page.SetFolderPicker([&](platform::ui::CWnd* owner, const std::wstring& title) {
        EXPECT_EQ(owner, &owner_);
        title_seen = title;
        open_while_picking = picker_open_;
        return choice;
    });
    page.SendMessage(platform::ui::WM_COMMAND, platform::ui::makeWParam(IDC_SHARE_ADD, platform::ui::BN_CLICKED));
    EXPECT_EQ(title_seen, L"Select Folder... (Velmar Center)");
    EXPECT_TRUE(open_while_picking);
    EXPECT_FALSE(picker_open_);
    EXPECT_EQ(page.folders().paths, std::vector<std::wstring>{t(L"Music")});
    EXPECT_EQ(changes_, 1);

    choice.clear();  // cancelled
    page.SendMessage(platform::ui::WM_COMMAND, platform::ui::makeWParam(IDC_SHARE_ADD, platform::ui::BN_CLICKED));
    EXPECT_EQ(changes_, 1);
}

TEST_F(SharedFolderPageTest, SyncChoiceAndAllowOthersFollowThePolicyByte) {
    struct Case {
        std::uint8_t policy;
        int choice;
        bool allow;
    };
    for (const Case c : {Case{0x00, 0, false}, Case{0x01, 1, false}, Case{0x06, 2, true}, Case{0x07, 0, true}}) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        auto& page = open(c.policy);
        EXPECT_EQ(page.SyncChoice(), c.choice);
        EXPECT_EQ(static_cast<CSrvTabNetworkSetting&>(page).AllowsOthers(), c.allow);
        EXPECT_TRUE(item(IDC_SHARE_ALLOW_OTHERS)->IsWindowVisible());
        page_.reset();
    }
    std::uint8_t option = 0x02;
    CCliTabNetworkSetting client(*engine_, &owner_, &picker_open_, &option, nullptr);
    ASSERT_TRUE(client.CreatePage());
    client.ShowWindow(platform::ui::SW_SHOW);
    EXPECT_EQ(client.SyncChoice(), 2);
    EXPECT_FALSE(client.GetDlgItem(IDC_SHARE_ALLOW_OTHERS)->IsWindowVisible()) << "a client PC offers no access for others";
    EXPECT_FALSE(client.GetDlgItem(IDC_SHARE_STAR)->IsWindowVisible());
    EXPECT_EQ(client.GetDlgItem(IDC_SHARE_SYNC_FILECOPY)->GetWindowText(), L"Filecopy && Clipboard Data Sync");
}

// The Spanish library (the English texts stand in for it): the long label of the first sync
// choice becomes the short one, with the long one as its tip.
class SpanishSharedFolderPageTest : public SharedFolderPageTest {
protected:
    void SetUp() override {
        if (const char* bin = std::getenv("VELMAR_BIN_DIR"))
            std::filesystem::copy_file(std::filesystem::path(bin) / "VelmarCenter.pack", programDir() / "VelmarCenterES.pack");
        SharedFolderPageTest::SetUp();
    }
};

TEST_F(SpanishSharedFolderPageTest, FirstSyncChoiceIsShortWithTheLongOneAsItsTip) {
    ASSERT_EQ(engine_->languageCode(), "es");
    share({});
    auto& page = open();
    const auto button = item(IDC_SHARE_SYNC_FILECOPY);
    EXPECT_EQ(button->GetWindowText(), L"Filecopy && Data Sync");
    EXPECT_EQ(platform::ui::tooltipText(page.tooltipWindow(), button->m_hWnd.toWParam()), L"Filecopy && Clipboard Data Sync");
}

}  // namespace
