#include "center/ui/shared_folder_list.hpp"

#include "platform/ui/wide_text.hpp"
#include "platform/windows_path.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using Velmar::Center::SharedFolderList;

// Real folders below a temporary one, named in Windows form: T\Data, T\Data\Sub, T\Data2,
// T\Database, T\Music, and a file T\notes.txt.
class SharedFolderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"Data/Sub", "Data2", "Database", "Music"})
            std::filesystem::create_directories(dir_.path() / folder);
        std::ofstream(dir_.path() / "notes.txt") << "x";
        const auto windows = platform::windows_path::fromNative(std::filesystem::canonical(dir_.path()).string());
        ASSERT_TRUE(windows);
        t_ = platform::ui::widen(*windows);
    }
    std::wstring t(const wchar_t* name) const { return t_ + L"\\" + name; }

    tests::TempDir dir_;
    std::wstring t_;
};

TEST_F(SharedFolderListTest, AddsFoldersOnNameBoundaries) {
    struct Case {
        const char* name;
        std::vector<std::wstring> shared;
        std::vector<std::wstring> added;
        bool result;
        std::vector<std::wstring> after;  // the new entries come last, read only
    };
    const Case cases[] = {
        {"a folder inside a shared one adds nothing", {t(L"Data")}, {t(L"Data\\Sub")}, false, {t(L"Data")}},
        {"the same folder adds nothing", {t(L"Data")}, {t(L"Data\\")}, false, {t(L"Data")}},
        {"a shared folder's inner one gives way, a sibling with a longer name stays",
         {t(L"Data\\Sub"), t(L"Data2")},
         {t(L"Data")},
         true,
         {t(L"Data2"), t(L"Data")}},
        {"a sibling with a longer name is no inner folder", {t(L"Data")}, {t(L"Database")}, true, {t(L"Data"), t(L"Database")}},
        {"a trailing backslash is dropped", {}, {t(L"Music\\")}, true, {t(L"Music")}},
        {"the drive root keeps its backslash", {}, {L"C:\\"}, true, {L"C:\\"}},
        {"the drive root covers everything", {L"C:\\"}, {t(L"Music")}, false, {L"C:\\"}},
        {"a file is no folder", {}, {t(L"notes.txt")}, false, {}},
        {"a folder that does not exist is no folder", {}, {t(L"Missing")}, false, {}},
        {"another drive is no folder of this PC", {}, {L"D:\\Music"}, false, {}},
        {"a file and a folder add the folder", {}, {t(L"notes.txt"), t(L"Music")}, true, {t(L"Music")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedFolderList list{c.shared, std::vector<std::wstring>(c.shared.size(), L"RW")};
        EXPECT_EQ(list.add(c.added, true), c.result) << "probing";
        EXPECT_EQ(list.paths, c.shared) << "probing changes nothing";
        EXPECT_EQ(list.add(c.added, false), c.result);
        EXPECT_EQ(list.paths, c.after);
        ASSERT_EQ(list.access.size(), list.paths.size());
        for (std::size_t i = 0; i < list.paths.size(); ++i) {
            const bool kept = std::find(c.shared.begin(), c.shared.end(), list.paths[i]) != c.shared.end();
            EXPECT_EQ(list.access[i], kept ? L"RW" : L"RO") << "the kept entries keep their access";
        }
    }
}

TEST_F(SharedFolderListTest, RemovingAPathListedTwiceRemovesBoth) {
    SharedFolderList list{{t(L"Music"), t(L"Data"), t(L"Music")}, {L"RO", L"RW", L"RW"}};
    EXPECT_TRUE(list.remove(t(L"Music")));
    EXPECT_EQ(list.paths, std::vector<std::wstring>{t(L"Data")});
    EXPECT_EQ(list.access, std::vector<std::wstring>{L"RW"});
    EXPECT_FALSE(list.remove(t(L"Music\\"))) << "exact text only";
}

}  // namespace
