#include "universe/share/webdav/shared_folders.hpp"

#include "core/utf16.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace {

using Velmar::Http::FolderAccess;
using Velmar::Http::ShareCheck;
using Velmar::Http::SharedFolders;

// The Windows form of a native folder.
std::string windowsForm(const std::filesystem::path& native) {
    std::string text = "C:" + native.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The command's payload: the text in UTF-16LE and its NUL.
core::Bytes payload(const std::string& text) {
    core::Bytes bytes = core::utf8ToUtf16Le(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

TEST(ParseSharedFolderList, KeepsPairsOfAbsoluteFoldersAndTheirAccess) {
    const struct {
        const char* text;
        Velmar::Http::SharedFolderMap folders;
    } cases[] = {
        {"C:\\Data;RO;C:\\Pub;RW;", {{"C:\\Data", FolderAccess::read}, {"C:\\Pub", FolderAccess::readWrite}}},
        {"C:\\Data;RO;C:\\Data;RW;", {{"C:\\Data", FolderAccess::readWrite}}},  // the later pair wins
        {"C:\\Data;RX;C:\\Pub;WO;", {{"C:\\Data", FolderAccess::read}, {"C:\\Pub", FolderAccess::none}}},
        {"C:\\Data;RO;C:\\Pub", {{"C:\\Data", FolderAccess::read}}},  // a path without its access
        {"C:\\Data;RO;C:\\Pub;RW", {{"C:\\Data", FolderAccess::read}}},
        // Left out: their links would land outside the share root or nowhere.
        {"Data;RO;\\Data;RO;C:Data;RO;C:\\a\\..\\..\\etc;RO;C:\\.;RO;C:\\a/b;RO;", {}},
        {"C:\\;RO;", {{"C:\\", FolderAccess::read}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Velmar::Http::ParseSharedFolderList(c.text), c.folders);
    }
}

TEST(SplitSharePath, MirrorsTheDriveLetterAndEachName) {
    EXPECT_EQ(Velmar::Http::SplitSharePath("C:\\Users\\\\Me\\"), (std::vector<std::string>{"C", "Users", "Me"}));
    EXPECT_EQ(Velmar::Http::SplitSharePath("C:\\"), (std::vector<std::string>{"C"}));
}

class SharedFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(data_ / "sub");
        std::filesystem::create_directories(pub_);
        std::filesystem::create_directories(outside_);
        std::ofstream(data_ / "a.txt") << "a";
        std::ofstream(outside_ / "secret.txt") << "s";
        std::filesystem::create_directory_symlink(outside_, data_ / "escape");
    }

    bool rebuild(const std::string& text) { return folders_.Rebuild(payload(text)); }
    std::string list(const char* data_access, const char* pub_access = nullptr) const {
        std::string text = windowsForm(data_) + ";" + data_access + ";";
        if (pub_access) text += windowsForm(pub_) + ";" + pub_access + ";";
        return text;
    }
    // The link of a native folder below the share root.
    std::filesystem::path linkOf(const std::filesystem::path& native) const {
        return folders_.shareRoot() / "C" / native.relative_path();
    }

    tests::TempDir dir_;
    std::filesystem::path home_ = dir_.path() / "Home";
    std::filesystem::path data_ = dir_.path() / "Data";
    std::filesystem::path pub_ = dir_.path() / "Pub";
    std::filesystem::path outside_ = dir_.path() / "Outside";
    SharedFolders folders_{home_};
};

TEST_F(SharedFoldersTest, LinksEachFolderAndRemovesLinksAndEmptiedLevels) {
    ASSERT_TRUE(rebuild(list("RO", "RW")));
    EXPECT_TRUE(std::filesystem::is_symlink(linkOf(data_)));
    EXPECT_EQ(std::filesystem::read_symlink(linkOf(data_)), data_);
    EXPECT_TRUE(std::filesystem::exists(linkOf(data_) / "a.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(folders_.shareRoot() / "C"));

    // Data leaves: its link goes, the levels still holding Pub's stay.
    ASSERT_TRUE(rebuild(list("RW").replace(0, windowsForm(data_).size(), windowsForm(pub_))));
    EXPECT_FALSE(std::filesystem::exists(linkOf(data_)));
    EXPECT_TRUE(std::filesystem::is_symlink(linkOf(pub_)));

    ASSERT_TRUE(folders_.Rebuild(core::Bytes{0, 0}));
    EXPECT_FALSE(std::filesystem::exists(folders_.shareRoot()));
    EXPECT_TRUE(std::filesystem::exists(data_ / "a.txt"));
}

TEST_F(SharedFoldersTest, IgnoresListsThatDoNotEndWithSemicolonAndNul) {
    ASSERT_TRUE(rebuild(list("RW")));
    const struct {
        const char* name;
        core::Bytes bytes;
    } cases[] = {
        {"no final semicolon", payload(list("RW").substr(0, list("RW").size() - 1))},
        {"no NUL", core::utf8ToUtf16Le(list("RO"))},
        {"shorter than 7 units", payload("C:\\;")},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(folders_.Rebuild(c.bytes));
        EXPECT_TRUE(std::filesystem::is_symlink(linkOf(data_)));
        EXPECT_EQ(folders_.CanWrite((linkOf(data_) / "new.txt").string()), ShareCheck::allowed);
    }
}

TEST_F(SharedFoldersTest, AppliesAccessRules) {
    ASSERT_TRUE(rebuild(list("RO", "RW")));
    const std::string data = linkOf(data_).string(), pub = linkOf(pub_).string();
    const std::string share_root = folders_.shareRoot().string();
    const struct {
        std::string path;
        ShareCheck read, write;
    } cases[] = {
        {data + "/a.txt", ShareCheck::allowed, ShareCheck::refused},
        {data + "/sub/", ShareCheck::allowed, ShareCheck::refused},
        {data, ShareCheck::allowed, ShareCheck::refused},
        {share_root + "/C", ShareCheck::allowed, ShareCheck::refused},  // on the way to a folder
        {pub + "/new.txt", ShareCheck::allowed, ShareCheck::allowed},
        {pub, ShareCheck::allowed, ShareCheck::refused},  // the folder itself is not writable
        {share_root + "/D/x", ShareCheck::refused, ShareCheck::refused},
        {data + "x/a.txt", ShareCheck::refused, ShareCheck::refused},  // a sibling sharing the name's start
        {data + "/escape/secret.txt", ShareCheck::refused, ShareCheck::refused},
        {pub + "/../Data/a.txt", ShareCheck::refused, ShareCheck::refused},
        {home_.string() + "/index.htm", ShareCheck::outside, ShareCheck::outside},
        {share_root, ShareCheck::outside, ShareCheck::outside},
        {"", ShareCheck::refused, ShareCheck::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folders_.CanRead(c.path), c.read);
        EXPECT_EQ(folders_.CanWrite(c.path), c.write);
    }
}

TEST_F(SharedFoldersTest, ChangesAccessAtOnceWithoutRelinking) {
    ASSERT_TRUE(rebuild(list("RO")));
    const auto file = (linkOf(data_) / "a.txt").string();
    EXPECT_EQ(folders_.CanWrite(file), ShareCheck::refused);
    const auto linkInode = [&] {
        struct stat info {};
        return ::lstat(linkOf(data_).c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto before = linkInode();

    ASSERT_TRUE(rebuild(list("RW")));
    EXPECT_EQ(folders_.CanWrite(file), ShareCheck::allowed);
    EXPECT_EQ(linkInode(), before);
}

TEST_F(SharedFoldersTest, LinksNoFolderThatIsMissingOrInsideAnother) {
    const auto inner = data_ / "sub";
    ASSERT_TRUE(rebuild(list("RO") + windowsForm(inner) + ";RO;" + windowsForm(dir_.path() / "Missing") + ";RW;"));
    EXPECT_TRUE(std::filesystem::is_symlink(linkOf(data_)));
    EXPECT_FALSE(std::filesystem::is_symlink(linkOf(inner)));
    EXPECT_FALSE(std::filesystem::exists(linkOf(dir_.path() / "Missing")));
}

TEST_F(SharedFoldersTest, NamesOnlyThisPcsFilesInsideAFolderItShares) {
    ASSERT_TRUE(rebuild(list("RO", "NO")));
    const std::string data = windowsForm(data_);
    const struct {
        std::string path;
        bool shared;
    } cases[] = {
        {data + "\\a.txt", true},
        {data + "\\sub", true},
        {data, true},  // the folder itself may be copied whole
        {windowsForm(dir_.path()), false},  // a level on the way to it may not
        {data + "x\\a.txt", false},  // a sibling sharing the name's start
        {data + "\\..\\Outside\\secret.txt", false},
        {data + "\\escape\\secret.txt", false},  // a link inside that leads out
        {windowsForm(pub_) + "\\new.txt", false},  // a folder listed without access
        {"D" + data.substr(1) + "\\a.txt", false},  // another drive
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folders_.SharesWindowsPath(c.path), c.shared);
    }
}

}  // namespace
