#include "platform/ui/host/selection_formats.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

namespace platform::ui::host {
namespace {

TEST(SelectionFormats, FileListsBecomeUriListsOfTheirAbsolutePaths) {
    struct Case {
        const char* name;
        std::vector<std::wstring> paths;
        std::optional<std::string> uris;
    };
    const Case cases[] = {
        {"escaped characters", {L"/tmp/a b#.txt", L"/\u00E4"}, "file:///tmp/a%20b%23.txt\r\nfile:///%C3%A4\r\n"},
        {"relative paths left out", {L"rel/x", L"/y"}, "file:///y\r\n"},
        {"nothing absolute", {L"C:\\x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uriListFromDropFiles(writeDropFiles(DropFiles{{}, false, c.paths})), c.uris);
    }
    EXPECT_EQ(uriListFromDropFiles(core::Bytes{1, 2, 3}), std::nullopt) << "a malformed block";
}

TEST(SelectionFormats, UriListsBecomeFileListsOfTheirLocalFiles) {
    struct Case {
        const char* name;
        std::string uris;
        std::optional<std::vector<std::wstring>> paths;
    };
    const Case cases[] = {
        {"comments and other schemes", "# c\r\nfile:///tmp/a%20b\r\nhttps://example.com/x\r\nfile:///%C3%A4\n",
         std::vector<std::wstring>{L"/tmp/a b", L"/\u00E4"}},
        {"localhost is this machine", "file://localhost/srv/f\r\n", std::vector<std::wstring>{L"/srv/f"}},
        {"another host's file", "file://elsewhere/srv/f\r\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = dropFilesFromUriList(c.uris);
        ASSERT_EQ(block.has_value(), c.paths.has_value());
        if (!block) continue;
        auto read = readDropFiles(*block);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->paths, *c.paths);
    }
}

TEST(SelectionFormats, RegisteredFormatsAreTargetsOfTheirNameAndUnknownTargetsAreNotFetched) {
    auto ui = WindowSystem::create({});
    ASSERT_TRUE(ui);
    const UINT own = Clipboard::registerFormat(L"VelmarDropFiles");
    EXPECT_EQ(targetOfFormat(own), "VelmarDropFiles");
    EXPECT_EQ(formatOfTarget("VelmarDropFiles"), own);
    EXPECT_EQ(targetOfFormat(CF_UNICODETEXT), "");
    EXPECT_EQ(formatOfTarget("application/x-unknown"), 0u);
    EXPECT_EQ(formatOfTarget(""), 0u);
}

}  // namespace
}  // namespace platform::ui::host
