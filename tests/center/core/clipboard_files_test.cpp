#include "center/core/clipboard_files.hpp"

#include "platform/ui/drop_files.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;

// An ANSI DROPFILES block: the list right after the header, as the bytes are given.
core::Bytes ansiDropBlock(const std::string& list) {
    core::Bytes block(platform::ui::kDropFilesHeaderSize, 0);
    core::storeLe32(block.data(), static_cast<std::uint32_t>(platform::ui::kDropFilesHeaderSize));
    block.insert(block.end(), list.begin(), list.end());
    return block;
}

TEST(FirstDropFilePath, TakesTheFirstPathOfWideAndAnsiListsAndNothingOfBrokenOnes) {
    const auto wide = platform::ui::writeDropFiles({{}, false, {L"T:\\Data\\a.txt", L"C:\\b"}});
    auto unterminated = wide;
    unterminated.resize(unterminated.size() - 2);
    struct Case {
        const char* name;
        core::Bytes block;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {"wide", wide, L"T:\\Data\\a.txt"},
        {"ANSI, bytes widened one by one", ansiDropBlock(std::string("T:\\Caf\xe9\0C:\\b\0\0", 14)), L"T:\\Caf\u00e9"},
        {"wide without the closing NUL", unterminated, std::nullopt},
        {"ANSI without the closing NUL", ansiDropBlock(std::string("T:\\a\0", 5)), std::nullopt},
        {"empty list", ansiDropBlock(std::string("\0\0", 2)), std::nullopt},
        {"header only", core::Bytes(platform::ui::kDropFilesHeaderSize - 1, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstDropFilePath(c.block), c.expected);
    }
}

TEST(FileListPlace, SharedFoldersMatchWholeFolderNamesAndDrivesOnlyWhenTheyArePeers) {
    const std::vector<std::string> shared{"T:\\Data", "U:\\Music\\"};
    const auto peer_drive = [](wchar_t letter) { return letter == L'P'; };
    struct Case {
        const wchar_t* path;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {L"T:\\Data\\report.txt", kFilesInSharedFolder},  // configured without its backslash
        {L"U:\\Music\\song.mp3", kFilesInSharedFolder},
        {L"T:\\Database\\x.db", std::nullopt},  // a sibling that only shares the name's start
        {L"T:\\Data", std::nullopt},             // the folder itself is no file in it
        {L"t:\\data\\report.txt", std::nullopt},  // compared exactly
        {L"P:\\notes.txt", kFilesOnPeerDrive},
        {L"Q:\\notes.txt", std::nullopt},
        {L"\\\\host\\share\\x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(FileListPlace(c.path, shared, peer_drive), c.expected);
    }
}

TEST(PeerShareHost, NamesThePeerByItsAddressMostSignificantByteFirstInAnyCase) {
    const core::RadioAddress address{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    const std::string prefix = PeerShareHostPrefix(address);
    EXPECT_EQ(prefix, "\\\\velmar112233445566");
    EXPECT_TRUE(IsShareOfPeer(prefix + "0a@SSL@7000\\DavWWWRoot", address));
    EXPECT_TRUE(IsShareOfPeer("\\\\VELMAR" + prefix.substr(8) + "03@SSL@1\\DavWWWRoot", address));
    EXPECT_FALSE(IsShareOfPeer(PeerShareHostPrefix({0x67, 0x55, 0x44, 0x33, 0x22, 0x11}) + "0a", address));
    EXPECT_FALSE(IsShareOfPeer(prefix.substr(0, 19), address));
}

}  // namespace
