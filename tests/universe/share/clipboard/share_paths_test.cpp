#include "universe/share/clipboard/share_paths.hpp"

#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Velmar::Clipboard;

using Paths = std::vector<std::string>;

// The NUL-separated list with its closing NUL, as it travels.
core::Bytes shareList(const Paths& paths) {
    core::Bytes bytes;
    for (const auto& path : paths) {
        bytes.insert(bytes.end(), path.begin(), path.end());
        bytes.push_back(0);
    }
    bytes.push_back(0);
    return bytes;
}

// The desktop program's wide block: pt.x the on-peer-drive flag, pt.y the server index.
core::Bytes wideBlock(const Paths& paths, std::int32_t on_peer_drive = 0, std::int32_t server_index = 0) {
    platform::ui::DropFiles files;
    files.pt = {on_peer_drive, server_index};
    for (const auto& path : paths) files.paths.push_back(platform::ui::widen(path));
    return platform::ui::writeDropFiles(files);
}

// A client's folder on the server's share, and that client's own host name.
constexpr const char* kClientHost = "velmar00112233445501";
constexpr const char* kOtherClientHost = "velmar0123456789ab02";
constexpr const char* kServerHost = "velmar0a1b2c3d4e5f0a";

TEST(ShareFileListBlock, ReadsWideAndEightBitListsAndRefusesWhatIsNoList) {
    core::Bytes narrow = wideBlock({}, 0, 0);
    narrow.resize(20);
    core::storeLe32(narrow.data() + platform::ui::kDropFilesWideOffset, 0);
    for (const std::uint8_t c : std::string("C:\\caf\xE9.txt")) narrow.push_back(c);
    narrow.insert(narrow.end(), {0, 'D', ':', '\\', 'x', 0, 0});
    core::Bytes unclosed = wideBlock({"C:\\a.txt"});
    unclosed[unclosed.size() - 3] = 'x';

    const struct Case {
        const char* name;
        core::Bytes block;
        std::optional<FileListBlock> expected;
    } cases[] = {
        {"two wide paths, flag and index", wideBlock({"C:\\Users\\Me\\a.txt", "C:\\Users\\Me\\b.txt"}, 1, 3),
         FileListBlock{true, 3, {"C:\\Users\\Me\\a.txt", "C:\\Users\\Me\\b.txt"}}},
        {"8-bit bytes widen one by one", narrow, FileListBlock{false, 0, {"C:\\caf\u00E9.txt", "D:\\x"}}},
        {"the desktop program's 'no files'", core::Bytes{'X'}, std::nullopt},
        {"an empty first path: an empty list", wideBlock({}), FileListBlock{}},
        {"22 bytes: no room for a list", core::Bytes(22, 0), std::nullopt},
        {"the last two characters not NUL", unclosed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadFileListBlock(c.block);
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read) continue;
        EXPECT_EQ(read->on_peer_drive, c.expected->on_peer_drive);
        EXPECT_EQ(read->server_index, c.expected->server_index);
        EXPECT_EQ(read->paths, c.expected->paths);
    }
}

TEST(ShareFileListBlock, AListOddlyPlacedInItsBlockEndsAtItsClosingNuls) {
    // A wide list one byte out of step with its closing NULs: the scan stops at them, inside the
    // block (ASan tells a read past it).
    core::Bytes block = wideBlock({"C:\\a"});
    block.insert(block.begin() + 20, 'x');
    block.push_back(0);
    const auto read = ReadFileListBlock(block);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->paths.size(), 1u);
}

TEST(SharePaths, LocalPathsBecomeSharePathsByTheSendersRule) {
    const ShareSender server{true, {}, [](char letter) { return letter == 'Y' ? std::string(kClientHost) : std::string(); }};
    const ShareSender client{false, kClientHost, {}};
    const struct Case {
        const char* name;
        const ShareSender& sender;
        bool on_peer_drive;
        Paths paths;
        std::optional<Paths> expected;
    } cases[] = {
        {"server's own files", server, false, {"C:\\Users\\Me\\a.txt", "C:\\Users\\Me\\b.txt"},
         Paths{"/velmarfs/SERVERNAME/root/C/Users/Me/a.txt", "/velmarfs/SERVERNAME/root/C/Users/Me/b.txt"}},
        {"client's own file", client, false, {"D:\\x.txt"}, Paths{"/velmarfs/velmar00112233445501/root/D/x.txt"}},
        {"server, a client's drive", server, true, {"Y:\\root\\C\\x.txt"}, Paths{"/velmarfs/velmar00112233445501/root/C/x.txt"}},
        {"server, the letter in lower case", server, true, {"y:\\root\\C\\x.txt"},
         Paths{"/velmarfs/velmar00112233445501/root/C/x.txt"}},
        {"server, a drive no share is mounted on", server, true, {"X:\\root\\C\\x.txt"}, std::nullopt},
        {"server, a later path off the drive's root", server, true, {"Y:\\root\\C\\x.txt", "Y:\\other\\y"}, std::nullopt},
        {"server, a drive path without its root", server, true, {"Y:\\ro"}, std::nullopt},
        {"client, the server's folders", client, true, {"Z:\\root\\C\\x"}, Paths{"/velmarfs/SERVERNAME/root/C/x"}},
        {"client, another client's folder", client, true, {"Z:\\velmar0123456789ab02\\root\\D\\y"},
         Paths{"/velmarfs/velmar0123456789ab02/root/D/y"}},
        {"client, a later path in another client's folder", client, true,
         {"Z:\\velmar0123456789ab02\\root\\D\\y", "Z:\\velmar0123456789ab03\\root\\D\\y"}, std::nullopt},
        {"client, a later path on another drive", client, true, {"Z:\\root\\C\\x", "W:\\root\\C\\x"}, std::nullopt},
        {"client, a drive that is no share", client, true, {"Z:\\Music\\x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileListBlock block;
        block.on_peer_drive = c.on_peer_drive;
        block.paths = c.paths;
        const auto list = ToSharePathList(block, c.sender);
        ASSERT_EQ(list.has_value(), c.expected.has_value());
        if (list) { EXPECT_EQ(*list, shareList(*c.expected)); }
    }
}

TEST(SharePaths, AnEmptyListSendsNothing) {
    EXPECT_FALSE(ToSharePathList(FileListBlock{}, ShareSender{true, {}, {}}).has_value());
}

// Whether a path lies in one of the folders, as the shared folders answer it.
std::function<bool(const std::string&)> sharing(Paths folders) {
    return [folders = std::move(folders)](const std::string& path) {
        for (const auto& folder : folders)
            if (path.starts_with(folder)) return true;
        return false;
    };
}

TEST(SharePaths, SharePathsBecomeLocalPathsOfTheReceiver) {
    // The server mounted the client 00:11:22:33:44:55 (index 1) in slot 1 as Y; two clients
    // mounted the server's share as Z: that one and another.
    const ShareReceiver server{true, {{0, ""}, {'Y', kClientHost}}, {}, sharing({"C:\\Users\\Me\\"})};
    const ShareReceiver other_client{false, {{'Z', kServerHost}}, kOtherClientHost, sharing({"E:\\"})};
    const ShareReceiver the_client{false, {{'Z', kServerHost}}, kClientHost, sharing({"D:\\"})};
    const ShareReceiver unmounted{false, {{0, ""}}, kClientHost, sharing({"D:\\"})};
    const struct Case {
        const char* name;
        const ShareReceiver& receiver;
        Paths list;
        std::optional<Paths> expected;
    } cases[] = {
        {"server, its own files", server,
         {"/velmarfs/SERVERNAME/root/C/Users/Me/a.txt", "/velmarfs/SERVERNAME/root/C/Users/Me/b.txt"},
         Paths{"C:\\Users\\Me\\a.txt", "C:\\Users\\Me\\b.txt"}},
        {"server, a client's file", server, {"/velmarfs/velmar00112233445501/root/D/x.txt"}, Paths{"Y:\\root\\D\\x.txt"}},
        {"another client, a client's file", other_client, {"/velmarfs/velmar00112233445501/root/D/x.txt"},
         Paths{"Z:\\velmar00112233445501\\root\\D\\x.txt"}},
        {"the client, its own file back", the_client, {"/velmarfs/velmar00112233445501/root/D/x.txt"}, Paths{"D:\\x.txt"}},
        {"a client, the server's file", other_client, {"/velmarfs/SERVERNAME/root/C/x"}, Paths{"Z:\\root\\C\\x"}},
        {"server, a client it has not mounted", server, {"/velmarfs/velmar0123456789ab02/root/D/y"}, std::nullopt},
        {"a client without its server's share", unmounted, {"/velmarfs/SERVERNAME/root/C/x"}, std::nullopt},
        {"not a share path", other_client, {"C:\\Windows\\x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto local = FromSharePathList(shareList(c.list), c.receiver);
        ASSERT_EQ(local.has_value(), c.expected.has_value());
        if (local) { EXPECT_EQ(*local, *c.expected); }
    }
}

TEST(SharePaths, HostileListsAreRefusedWhole) {
    const ShareReceiver server{true, {{'Y', kClientHost}}, {}, sharing({"C:\\Users\\Me\\"})};
    const ShareReceiver client{false, {{'Z', kServerHost}}, kClientHost, sharing({"D:\\Shared\\"})};
    const std::string own = "/velmarfs/SERVERNAME/root/C/Users/Me/a.txt";
    const struct Case {
        const char* name;
        const ShareReceiver& receiver;
        core::Bytes list;
    } cases[] = {
        {"own file outside the shared folders", server, shareList({"/velmarfs/SERVERNAME/root/C/Windows/win.ini"})},
        {"own file through '..'", server, shareList({"/velmarfs/SERVERNAME/root/C/Users/Me/../../Windows/win.ini"})},
        {"a later own file outside the shared folders", server, shareList({own, "/velmarfs/SERVERNAME/root/D/x"})},
        {"client's own file outside its folders", client, shareList({"/velmarfs/velmar00112233445501/root/D/x"})},
        {"'..' leaves the mounted drive", server, shareList({"/velmarfs/velmar00112233445501/root/../../x"})},
        {"'.' as a name", client, shareList({"/velmarfs/SERVERNAME/root/./x"})},
        {"a name Windows shortens to '..'", server, shareList({"/velmarfs/velmar00112233445501/root/.. ./x"})},
        {"an empty name", server, shareList({"/velmarfs/velmar00112233445501/root//x"})},
        {"a drive within a name", server, shareList({"/velmarfs/velmar00112233445501/root/C:/x"})},
        {"the drive's root itself", server, shareList({"/velmarfs/velmar00112233445501/"})},
        {"an own path without a drive", server, shareList({"/velmarfs/SERVERNAME/root/C"})},
        {"a later path shorter than the prefix", server, shareList({own, "/velmarfs/SERV"})},
        {"a later path without the first one's prefix", server,
         shareList({"/velmarfs/velmar00112233445501/root/D/x.txt", own})},
        {"a later path of another client's folder", client,
         shareList({"/velmarfs/velmar0123456789ab02/root/D/y", "/velmarfs/velmar0123456789ab03/root/D/y"})},
        {"another client's folder named '..'", client, shareList({"/velmarfs/../x"})},
        {"another client's folder with no name", client, shareList({"/velmarfs//x"})},
        {"no closing NULs", server, core::Bytes{'/', 'v', 0}},
        {"an empty first path", server, core::Bytes{0, 0}},
        {"a single byte", server, core::Bytes{0}},
        {"nothing", server, core::Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FromSharePathList(c.list, c.receiver).has_value());
    }
}

TEST(SharePaths, ReceivedListBecomesAWideRecordWithinItsBound) {
    const auto record = LocalFileListRecord({"Y:\\a", "\u00E9"}, 1024);
    ASSERT_TRUE(record.has_value());
    // Header: pFiles 20, pt (0, 0), fNC 0, fWide 1; then the paths and the closing NUL.
    const core::Bytes expected = {20,  0, 0,   0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                  'Y', 0, ':', 0, '\\', 0, 'a', 0, 0, 0, 0xE9, 0, 0, 0, 0, 0};
    EXPECT_EQ(*record, expected);
    EXPECT_EQ(record->size(), 22u + 2 * (5 + 2));
    EXPECT_TRUE(LocalFileListRecord({"Y:\\a"}, 22 + 2 * 5).has_value());
    EXPECT_FALSE(LocalFileListRecord({"Y:\\a"}, 22 + 2 * 5 - 1).has_value());
}

}  // namespace
