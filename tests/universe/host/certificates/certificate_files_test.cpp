#include "universe/host/certificates/certificate_files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

using namespace Velmar::Host;

unsigned fileModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(CertificateNamesTest, NamesFollowTheRadioAddressMostSignificantByteFirst) {
    const core::RadioAddress address{0xef, 0xcd, 0xab, 0x89, 0x67, 0x45};
    EXPECT_EQ(addressText(address), "456789abcdef");
    EXPECT_EQ(deviceText(address, 10), "456789abcdef0a");
    EXPECT_EQ(deviceText(address, 3), "456789abcdef03");
    EXPECT_EQ(caCommonName(address), "com.dorvex.velmar.456789abcdef");
}

TEST(CertificateNamesTest, FoldersLieBelowProgramData) {
    tests::TempDir dir;
    auto folders = certificateFolders(platform::Root(dir.path()));
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->cert, dir.path() / "ProgramData" / "Dorvex" / "Velmar" / "Cert");
    EXPECT_EQ(folders->ca, folders->cert / "CA");
}

TEST(CertificateNamesTest, SerialTextHasAnEvenNumberOfDigits) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "00"},
        {7, "07"},
        {42, "42"},
        {123, "0123"},
        {1234, "1234"},
        {18446744073709551615ull, "18446744073709551615"},  // 20 digits stay as they are
        {1844674407370955161ull, "01844674407370955161"},   // 19 digits get a leading zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serialText(c.value), c.text);
    }
    const std::string random = MakeRandomSerial(99);
    EXPECT_EQ(random.size() % 2, 0u);
    EXPECT_EQ(random.find_first_not_of("0123456789"), std::string::npos);
}

TEST(CertificateNamesTest, SerialComesFromEightRandomBytesOrTheFallback) {
    const auto counting = [](std::span<std::uint8_t> out) -> core::Result<void> {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
        return core::ok();
    };
    const auto failing = [](std::span<std::uint8_t>) -> core::Result<void> {
        return core::makeError(std::errc::function_not_supported, "getrandom");
    };
    EXPECT_EQ(MakeRandomSerial(99, counting), "578437695752307201");  // 0x0807060504030201
    EXPECT_EQ(MakeRandomSerial(123, failing), "0123");
}

TEST(CertificateNamesTest, PeerIdsAreExactlyTwelveHexDigits) {
    const struct {
        std::string_view text;
        bool accepted;
    } cases[] = {
        {"0a1b2c3d4e5f", true}, {"0A1B2C3D4E5F", true}, {"0a1b2c3d4e5", false}, {"0a1b2c3d4e5f0", false},
        {"../../etc/x", false}, {"0a1b2c3d4e5g", false}, {"0a1b2c3d4e5\0", false}, {"", false},
        {"0a:1b:2c:3d", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parsePeerId(c.text).has_value(), c.accepted);
    }
    EXPECT_EQ(parsePeerId("0A1b2C3d4E5f"), (core::RadioAddress{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a}));

    EXPECT_TRUE(isHexSerial("0A"));
    EXPECT_TRUE(isHexSerial(std::string(32, 'f')));
    EXPECT_FALSE(isHexSerial(std::string(33, 'f')));
    EXPECT_FALSE(isHexSerial(""));
    EXPECT_FALSE(isHexSerial("12 34"));
    EXPECT_FALSE(isHexSerial("-1"));
}

TEST(CertificateFilesTest, PrivateFolderReplacesWhatStandsInItsPlaceAndIsNarrowed) {
    tests::TempDir dir;
    const auto target = dir.path() / "nested" / "Cert";
    ASSERT_TRUE(ensurePrivateFolder(target));
    EXPECT_EQ(fileModeOf(target), 0700u);

    ::chmod(target.c_str(), 0755);
    ASSERT_TRUE(ensurePrivateFolder(target));
    EXPECT_EQ(fileModeOf(target), 0700u);

    const auto file_in_way = dir.path() / "file";
    std::ofstream(file_in_way) << "x";
    ASSERT_TRUE(ensurePrivateFolder(file_in_way));
    EXPECT_TRUE(std::filesystem::is_directory(file_in_way));

    // A link in its place is removed, not followed.
    const auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const auto link = dir.path() / "link";
    std::filesystem::create_directory_symlink(elsewhere, link);
    ASSERT_TRUE(ensurePrivateFolder(link));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_directory(elsewhere));
}

TEST(CertificateFilesTest, PrivateFilesAreWholeAndOwnerOnly) {
    tests::TempDir dir;
    const auto path = dir.path() / "key.pem";
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0644);
    const core::Bytes bytes{'n', 'e', 'w'};
    ASSERT_TRUE(writePrivateFile(path, bytes));
    EXPECT_EQ(ReadWholeFile(path), bytes);
    EXPECT_EQ(fileModeOf(path), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    EXPECT_FALSE(writePrivateFile(dir.path() / "missing" / "key.pem", bytes));
    EXPECT_TRUE(ReadWholeFile(dir.path() / "missing" / "key.pem").empty());
}

TEST(CertificateFilesTest, MoveNeverReplaces) {
    tests::TempDir dir;
    std::ofstream(dir.path() / "a") << "a";
    std::ofstream(dir.path() / "b") << "b";
    EXPECT_FALSE(moveNoReplace(dir.path() / "a", dir.path() / "b"));
    EXPECT_EQ(ReadWholeFile(dir.path() / "b"), (core::Bytes{'b'}));
    EXPECT_TRUE(moveNoReplace(dir.path() / "a", dir.path() / "c"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
}

TEST(CertificateFilesTest, WorkFolderIsPrivateFreshAndRemovedWithItsContents) {
    tests::TempDir dir;
    std::filesystem::path first_path;
    {
        auto first = WorkFolder::create(dir.path());
        ASSERT_TRUE(first);
        auto second = WorkFolder::create(dir.path());
        ASSERT_TRUE(second);
        EXPECT_NE(first->path(), second->path());
        EXPECT_EQ(fileModeOf(first->path()), 0700u);
        std::ofstream(first->path() / "tmp.key") << "secret";
        first_path = first->path();
        auto moved = std::move(*first);
        EXPECT_TRUE(std::filesystem::exists(first_path / "tmp.key"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
