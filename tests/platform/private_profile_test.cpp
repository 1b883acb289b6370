#include "platform/private_profile.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PrivateProfile, KeepsOtherSectionsAndAddsMissingOnes) {
    tests::TempDir temp;
    const auto file = temp.path() / "x.ini";
    std::ofstream(file, std::ios::binary) << "[Other]\r\nKey=1\r\n[Settings]\r\nA=old\r\n";
    ASSERT_TRUE(platform::writeProfileString(file, "Settings", "A", "new"));
    ASSERT_TRUE(platform::writeProfileString(file, "Other", "B", "2"));
    ASSERT_TRUE(platform::writeProfileString(file, "Third", "C", "3"));
    EXPECT_EQ(readText(file),
              "[Other]\r\nKey=1\r\nB=2\r\n[Settings]\r\nA=new\r\n[Third]\r\nC=3\r\n");
    EXPECT_EQ(platform::readProfileString(file, "other", "key"), "1");
    EXPECT_FALSE(platform::readProfileString(file, "Settings", "Key"));
    EXPECT_FALSE(platform::readProfileString(temp.path() / "missing.ini", "Settings", "A"));
}

TEST(PrivateProfile, AFileThatIsNotARegularOneOrTooLargeIsNeitherReadNorReplaced) {
    tests::TempDir temp;
    const auto dir = temp.path();
    const std::string kept = "[Settings]\r\nA=1\r\n";
    std::ofstream(dir / "regular.ini", std::ios::binary) << kept;
    std::filesystem::create_symlink(dir / "regular.ini", dir / "link to regular.ini");
    std::ofstream(dir / "large.ini", std::ios::binary) << kept << std::string(platform::kMaxProfileSize, ';');
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
    const struct {
        const char* name;
        bool used;
    } cases[] = {
        {"regular.ini", true}, {"link to regular.ini", true}, {"large.ini", false}, {"fifo.ini", false}, {"zero.ini", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        EXPECT_EQ(static_cast<bool>(platform::checkProfileFile(file)), c.used);
        EXPECT_EQ(platform::readProfileString(file, "Settings", "A"), c.used ? std::optional<std::string>("1") : std::nullopt);
        EXPECT_EQ(static_cast<bool>(platform::writeProfileString(file, "Settings", "B", "2")), c.used);
    }
    EXPECT_EQ(readText(dir / "regular.ini"), kept + "B=2\r\n");  // both writes went to the one file
    EXPECT_EQ(std::filesystem::file_size(dir / "large.ini"), kept.size() + platform::kMaxProfileSize);
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "zero.ini"));
    EXPECT_TRUE(platform::checkProfileFile(dir / "missing.ini"));  // a missing file is an empty one
}

}  // namespace
