#include "platform/private_profile.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

}  // namespace
