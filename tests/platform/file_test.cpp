#include "platform/file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using platform::File;

TEST(File, ShareModesFollowWindowsRules) {
    tests::TempDir temp;
    const auto path = temp.path() / "f.bin";
    struct Case {
        const char* name;
        File::Access first_access;
        File::Share first_share;
        File::Access second_access;
        File::Share second_share;
        bool second_opens;
    };
    using A = File::Access;
    using S = File::Share;
    const Case cases[] = {
        {"reader next to a writer that denies writers", A::readWrite, S::read, A::read, S::readWrite, true},
        {"second writer while writers are denied", A::readWrite, S::read, A::readWrite, S::readWrite, false},
        {"deny-writers while a writer holds it", A::readWrite, S::readWrite, A::read, S::read, false},
        {"two sharing writers", A::readWrite, S::readWrite, A::readWrite, S::readWrite, true},
        {"two readers that deny writers", A::read, S::read, A::read, S::read, true},
    };
    ASSERT_TRUE(File::open(path, File::Access::readWrite, File::Share::readWrite, File::Disposition::createAlways));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = File::open(path, c.first_access, c.first_share, File::Disposition::openExisting);
        ASSERT_TRUE(first);
        auto second = File::open(path, c.second_access, c.second_share, File::Disposition::openExisting);
        EXPECT_EQ(second.hasValue(), c.second_opens);
        first->close();
        if (!c.second_opens) {
            EXPECT_TRUE(File::open(path, c.second_access, c.second_share, File::Disposition::openExisting));
        }
    }
}

TEST(File, SeekWriteReadAndCommit) {
    tests::TempDir temp;
    auto file = File::open(temp.path() / "g.bin", File::Access::readWrite, File::Share::read,
                           File::Disposition::createAlways);
    ASSERT_TRUE(file);
    const std::uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(*file->seek(5), 5u);
    ASSERT_EQ(*file->write(data), 3u);
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(*file->size(), 8u);
    ASSERT_EQ(*file->seek(4), 4u);
    std::uint8_t back[8] = {};
    EXPECT_EQ(*file->read(back), 4u);  // short only at the end of the file
    EXPECT_EQ(back[1], 1);
    EXPECT_FALSE(File::open(temp.path() / "missing", File::Access::read, File::Share::readWrite,
                            File::Disposition::openExisting));
}

}  // namespace
