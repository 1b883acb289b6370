#include "center/core/custom_info.hpp"

#include "core/utf16.hpp"
#include "platform/private_profile.hpp"
#include "platform/windows_path.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>

namespace {

using Velmar::Center::CustomInfo;
using Velmar::Center::LoadCustomInfo;

core::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CustomInfo, FirstStartWritesTheDefaultsAsUtf16AndTheSecondReadsThemBack) {
    tests::TempDir temp;
    const platform::Root root(temp.path());
    const auto first = LoadCustomInfo(root);
    ASSERT_FALSE(first.path.empty());
    // In Windows form, as every reader of the list (the engine program's shares, the folder page)
    // takes it.
    const auto profile = platform::windows_path::fromNative(root.userProfile()->string());
    const auto pub = platform::windows_path::fromNative(root.publicFolder()->string());
    ASSERT_TRUE(profile && pub);
    EXPECT_TRUE(profile->starts_with("C:\\"));
    EXPECT_EQ(first.shared_folder_paths, (std::vector<std::string>{*profile, *pub}));

    const std::string text = "[Settings]\r\nUserPreference=0\r\nSharedFolders=" + *profile + ";RO;" + *pub + ";RO;\r\n";
    core::Bytes expected{0xFF, 0xFE};
    const auto wide = core::utf8ToUtf16Le(text);
    expected.insert(expected.end(), wide.begin(), wide.end());
    const auto bytes = readFile(first.path);
    EXPECT_EQ(bytes, expected);

    const auto second = LoadCustomInfo(root);
    EXPECT_EQ(second.user_preference, 0);
    EXPECT_EQ(second.shared_folder_paths, first.shared_folder_paths);
    EXPECT_EQ(second.shared_folder_access, (std::vector<std::string>{"RO", "RO"}));
    EXPECT_EQ(readFile(first.path), bytes);  // reading changes nothing

    // Writing a value back as it is keeps the file byte for byte.
    ASSERT_TRUE(platform::writeProfileString(first.path, "settings", "userpreference", "0"));
    EXPECT_NE(readFile(first.path), bytes);  // the key is written as given...
    ASSERT_TRUE(platform::writeProfileString(first.path, "Settings", "UserPreference", "0"));
    EXPECT_EQ(readFile(first.path), bytes);  // ...and found case-insensitively
}

TEST(CustomInfo, SharedFolderListsFollowTheSemicolons) {
    struct Case {
        std::string value;
        std::vector<std::string> paths, access;
    };
    const Case cases[] = {
        {"C:\\A;RW;D:\\B;RO;", {"C:\\A", "D:\\B"}, {"RW", "RO"}},
        {"C:\\A;RW;D:\\B;RO", {"C:\\A", "D:\\B"}, {"RW"}},  // the text after the last ";" is dropped
        {"", {}, {}},
        {"C:\\A;", {"C:\\A"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CustomInfo info;
        info.splitSharedFolders(c.value);
        EXPECT_EQ(info.shared_folder_paths, c.paths);
        EXPECT_EQ(info.shared_folder_access, c.access);
    }
    EXPECT_EQ(CustomInfo::joinSharedFolders({"a", "b"}, {"RW"}), "a;RW;");  // the shorter list decides
}

// A CustomInfo.Ini that cannot be read as a profile stands for a missing one: the defaults, and
// what lies there stays as it is. A regular file beside the refused ones is the control.
TEST(CustomInfo, AFileThatIsNoProfileGivesTheDefaultsAndIsLeftAlone) {
    const std::string regular = "[Settings]\r\nUserPreference=4\r\nSharedFolders=D:\\Music;RW;\r\n";
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        bool read;
    } cases[] = {
        {"a regular file", [&](const auto& path) { std::ofstream(path, std::ios::binary) << regular; }, true},
        {"a link to a regular file",
         [&](const auto& path) {
             std::ofstream(path.parent_path() / "elsewhere.ini", std::ios::binary) << regular;
             std::filesystem::create_symlink(path.parent_path() / "elsewhere.ini", path);
         },
         true},
        {"a link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }, false},
        {"a link to /dev/urandom", [](const auto& path) { std::filesystem::create_symlink("/dev/urandom", path); }, false},
        {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
        {"a file of many megabytes",
         [&](const auto& path) { std::ofstream(path, std::ios::binary) << regular << std::string(8 << 20, ';'); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tests::TempDir temp;
        const platform::Root root(temp.path());
        const auto path = *root.roamingAppData() / "Dorvex" / "Velmar" / "CustomInfo.Ini";
        std::filesystem::create_directories(path.parent_path());
        c.make(path);
        const auto before = std::filesystem::symlink_status(path).type();
        const auto info = LoadCustomInfo(root);
        EXPECT_EQ(info.path, path);
        if (c.read) {
            EXPECT_EQ(info.user_preference, 4);
            EXPECT_EQ(info.shared_folder_paths, (std::vector<std::string>{"D:\\Music"}));
        } else {
            EXPECT_EQ(info.user_preference, 0);
            EXPECT_EQ(info.shared_folder_paths,
                      (std::vector<std::string>{*platform::windows_path::fromNative(root.userProfile()->string()),
                                                *platform::windows_path::fromNative(root.publicFolder()->string())}));
            EXPECT_EQ(info.shared_folder_access, (std::vector<std::string>{"RO", "RO"}));
        }
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
    }
}

}  // namespace
