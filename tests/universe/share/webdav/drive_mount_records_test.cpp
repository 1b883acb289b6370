#include "universe/share/webdav/drive_mount_records.hpp"

#include "tests/support/temp_dir.hpp"
#include "universe/share/webdav/drive_links.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::DriveMountRecords;

TEST(DriveMountRecords, FindsTheHostOfAMountedLetter) {
    DriveMountRecords records(6);
    records.write(1, {4431, 'Y', {}, 1, "velmar0123456789ab01"});
    records.write(4, {4432, 'Z', {}, 2, ""});  // a mount that wrote no host name yet
    records.write(5, {4433, 'Z', {}, 3, "velmar0123456789ab03"});
    const struct {
        char letter;
        const char* host;
    } cases[] = {{'Y', "velmar0123456789ab01"}, {'Z', "velmar0123456789ab03"}, {'y', ""}, {'X', ""}, {'1', ""}, {0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(records.FindHostNameByDriveLetter(c.letter), c.host);
    }
    EXPECT_EQ(records.findHost("velmar0123456789ab03"), (std::pair<std::size_t, std::uint16_t>{5, 4433}));
    EXPECT_EQ(DriveMountRecords(1).size(), 1u);
}

TEST(DriveLinks, LinkOnlyPeerHostNamesIntoTheHomeFolder) {
    tests::TempDir dir;
    const auto drive = dir.path() / "drives" / "Z";
    std::filesystem::create_directories(drive);
    const char* const refused[] = {"", "..", "velmar0123456789AB01", "velmar0123456789ab0", "../velmar012345678901"};
    for (const char* host : refused) {
        SCOPED_TRACE(host);
        Velmar::Http::CreateDriveLink(dir.path(), host, drive);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // drives/ alone

    Velmar::Http::CreateDriveLink(dir.path(), "velmar0123456789ab01", drive);
    EXPECT_EQ(std::filesystem::read_symlink(dir.path() / "velmar0123456789ab01"), drive);
    Velmar::Http::RemoveDriveLink(dir.path(), "velmar0123456789ab01");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "velmar0123456789ab01"));
}

}  // namespace
