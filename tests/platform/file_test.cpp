#include "platform/file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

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

// What may stand in a file's place: only a regular file, reached directly or through a link, is
// opened; a device or a FIFO would be read forever or keep the opener waiting for its other end.
TEST(File, OpensOnlyRegularFilesAfterFollowingLinks) {
    tests::TempDir temp;
    const auto dir = temp.path();
    std::ofstream(dir / "regular") << "x";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "regular", dir / "link to regular");
    std::filesystem::create_symlink("/dev/zero", dir / "link to dev zero");
    std::filesystem::create_symlink("/dev/urandom", dir / "link to dev urandom");
    std::filesystem::create_symlink(dir / "fifo", dir / "link to fifo");
    const struct {
        const char* name;
        bool opens;
    } cases[] = {
        {"regular", true},          {"link to regular", true},       {"fifo", false},   {"link to fifo", false},
        {"link to dev zero", false}, {"link to dev urandom", false}, {"folder", false},
    };
    const struct {
        const char* what;
        File::Access access;
        File::Disposition disposition;
    } ways[] = {
        {"read", File::Access::read, File::Disposition::openExisting},
        {"read and write", File::Access::readWrite, File::Disposition::openExisting},
        {"create", File::Access::readWrite, File::Disposition::createAlways},
    };
    for (const auto& way : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.what) + " " + c.name);
            auto file = File::open(dir / c.name, way.access, File::Share::readWrite, way.disposition);
            EXPECT_EQ(file.hasValue(), c.opens);
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
    EXPECT_EQ(std::filesystem::file_size(dir / "regular"), 0u);  // created anew through its link too
}

TEST(File, ReadsASmallFileWholeUpToItsLimit) {
    tests::TempDir temp;
    const auto dir = temp.path();
    const core::Bytes limit_bytes(5000, 0x41);  // more than one read's chunk
    std::ofstream(dir / "at the limit", std::ios::binary).write(reinterpret_cast<const char*>(limit_bytes.data()), 5000);
    std::ofstream(dir / "over the limit", std::ios::binary) << std::string(5001, 'A');
    std::ofstream(dir / "empty", std::ios::binary);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "link to dev zero");
    const struct {
        const char* name;
        std::optional<std::size_t> size;  // nothing: refused
        std::errc refusal;
    } cases[] = {
        {"at the limit", 5000, {}},
        {"empty", 0, {}},
        {"over the limit", std::nullopt, std::errc::file_too_large},
        {"link to dev zero", std::nullopt, std::errc::invalid_argument},
        {"fifo", std::nullopt, std::errc::invalid_argument},
        {"missing", std::nullopt, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = platform::readSmallFile(dir / c.name, 5000);
        ASSERT_EQ(bytes.hasValue(), c.size.has_value());
        if (c.size) EXPECT_EQ(bytes->size(), *c.size);
        else EXPECT_EQ(bytes.error().code, c.refusal);
    }
    EXPECT_EQ(*platform::readSmallFile(dir / "at the limit", 5000), limit_bytes);
}

}  // namespace
