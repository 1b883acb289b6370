#include "platform/ui/host/selection_formats.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/html_clipboard.hpp"
#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

namespace platform::ui::host {
namespace {

using namespace std::string_literals;

// The root's drive folder of the cases: Z: and the other drives but C: are its folders.
constexpr const char* kDrivesDir = "/r/drives";

TEST(SelectionFormats, FileListsBecomeUriListsOfTheirNativeFiles) {
    struct Case {
        const char* name;
        std::vector<std::wstring> paths;
        std::optional<std::string> uris;
    };
    const Case cases[] = {
        {"escaped characters", {L"C:\\tmp\\a b#.txt", L"c:\\\u00E4%"}, "file:///tmp/a%20b%23.txt\r\nfile:///%C3%A4%25\r\n"},
        {"another drive's files in its folder", {L"Z:\\Users\\x.txt", L"z:\\"},
         "file:///r/drives/Z/Users/x.txt\r\nfile:///r/drives/Z/\r\n"},
        // Nothing half carried: one path without a native file refuses the whole list.
        {"a native path", {L"C:\\ok", L"/y"}, std::nullopt},
        {"a relative path", {L"C:\\ok", L"rel\\x"}, std::nullopt},
        {"a name leaving the drive's folder", {L"Z:\\..\\..\\etc\\passwd"}, std::nullopt},
        {"an empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uriListFromDropFiles(writeDropFiles(DropFiles{{}, false, c.paths}), kDrivesDir), c.uris);
    }
    EXPECT_EQ(uriListFromDropFiles(core::Bytes{1, 2, 3}, kDrivesDir), std::nullopt) << "a malformed block";
    EXPECT_EQ(uriListFromDropFiles(writeDropFiles(DropFiles{{}, false, {L"Z:\\x"}}), ""), std::nullopt)
        << "no drive folder: only C: is carried";
}

TEST(SelectionFormats, UriListsBecomeFileListsOfTheirWindowsFormPaths) {
    struct Case {
        const char* name;
        std::string uris;
        std::optional<std::vector<std::wstring>> paths;
    };
    const Case cases[] = {
        {"comments and escapes", "# c\r\nfile:///tmp/a%20b\r\nfile:///%C3%A4\n",
         std::vector<std::wstring>{L"C:\\tmp\\a b", L"C:\\\u00E4"}},
        {"localhost is this machine", "file://localhost/srv/f\r\n", std::vector<std::wstring>{L"C:\\srv\\f"}},
        {"a drive's folder", "file:///r/drives/Z/Users/x%20y.txt\r\nfile:///r/drives/Z\r\nfile:///r/drives/table\r\n",
         std::vector<std::wstring>{L"Z:\\Users\\x y.txt", L"Z:\\", L"C:\\r\\drives\\table"}},
        {"a closing NUL", "file:///x\r\n\0"s, std::vector<std::wstring>{L"C:\\x"}},
        // One URI this machine's programs cannot open as a Windows path refuses the whole list.
        {"another host's file", "file:///ok\r\nfile://elsewhere/srv/f\r\n", std::nullopt},
        {"another scheme", "file:///ok\r\nhttps://example.com/x\r\n", std::nullopt},
        {"an escape that does not decode", "file:///ok\r\nfile:///a%zz\r\n", std::nullopt},
        {"an escaped separator", "file:///a%2Fb\r\n", std::nullopt},
        {"an escaped NUL", "file:///a%00b\r\n", std::nullopt},
        {"a NUL inside", "file:///a\0\r\nfile:///b\r\n"s, std::nullopt},
        {"a name that is no UTF-8", "file:///a%FF\r\n", std::nullopt},
        {"a backslash in a name", "file:///a%5Cb\r\n", std::nullopt},
        {"a name leaving the drive's folder", "file:///r/drives/Z/../../etc\r\n", std::nullopt},
        {"a relative file URI", "file:x\r\n", std::nullopt},
        {"no URI", "# only a comment\r\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = dropFilesFromUriList(c.uris, kDrivesDir);
        EXPECT_EQ(block.has_value(), c.paths.has_value());
        if (!block || !c.paths) continue;
        auto read = readDropFiles(*block);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->paths, *c.paths);
        EXPECT_TRUE(uriListFromDropFiles(*block, kDrivesDir)) << "and back";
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

TEST(SelectionFormats, RichTextTargetsCarryTheirFormatsTheHtmlOneWithoutItsHeader) {
    auto ui = WindowSystem::create({});
    ASSERT_TRUE(ui);
    const UINT html = formatOfTarget(kHtmlTarget);
    const UINT rtf = formatOfTarget(kRichTextTarget);
    EXPECT_EQ(targetOfFormat(html), "HTML Format");
    EXPECT_EQ(targetOfFormat(rtf), "Rich Text Format");
    const core::Bytes markup{'<', 'b', '>', 'x', '<', '/', 'b', '>', 0};
    const auto block = blockOfTargetBytes(kHtmlTarget, markup);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, htmlFormatBlock("<b>x</b>"));
    const auto document = targetBytesOfBlock(kHtmlTarget, html, *block);
    ASSERT_TRUE(document);
    EXPECT_EQ(std::string(document->begin(), document->end()), *htmlOfHtmlFormat(*block));
    // Under its own name the block goes as it is, and a block without its header not as HTML.
    EXPECT_EQ(targetBytesOfBlock("HTML Format", html, *block), *block);
    EXPECT_FALSE(targetBytesOfBlock(kHtmlTarget, html, markup));
    EXPECT_FALSE(targetBytesOfBlock(kHtmlTarget, rtf, *block));
    const core::Bytes rich{'{', '\\', 'r', 't', 'f', '1', '}'};
    EXPECT_EQ(blockOfTargetBytes(kRichTextTarget, rich), rich);
    EXPECT_EQ(targetBytesOfBlock(kRichTextTarget, rtf, rich), rich);
}

}  // namespace
}  // namespace platform::ui::host
