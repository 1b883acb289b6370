#include "center/core/custom_info.hpp"

#include "core/utf16.hpp"
#include "platform/private_profile.hpp"
#include "platform/windows_path.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

}  // namespace
