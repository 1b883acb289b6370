#include "platform/ui/shared_clipboard.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace platform::ui {
namespace {

// Written by hand from the layout: header (magic "VCB1", sequence 7, pid 0x1234, window
// 0x00010002, two formats), then CF_UNICODETEXT "a" with its NUL and "HTML Format" <b>.
const char* const kTwoFormats =
    "56 43 42 31  07 00 00 00  34 12 00 00  02 00 01 00  02 00 00 00"
    "0D 00 00 00  00 00  04 00 00 00  61 00 00 00"
    "00 00 00 00  0B 00  03 00 00 00  48 54 4D 4C 20 46 6F 72 6D 61 74  3C 62 3E";

SharedClipboardContent twoFormats() {
    SharedClipboardContent content;
    content.sequence = 7;
    content.owner_pid = 0x1234;
    content.owner_window = 0x00010002;
    content.formats.push_back({CF_UNICODETEXT, "", {0x61, 0, 0, 0}});
    content.formats.push_back({0, "HTML Format", {0x3C, 0x62, 0x3E}});
    return content;
}

TEST(SharedClipboardFileTest, WritesAndReadsTheFileFieldByField) {
    EXPECT_EQ(writeSharedClipboard(twoFormats()), tests::hex(kTwoFormats));
    const auto read = readSharedClipboard(tests::hex(kTwoFormats));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, twoFormats());
}

TEST(SharedClipboardFileTest, RefusesCutOrForeignFiles) {
    const core::Bytes whole = tests::hex(kTwoFormats);
    for (const std::size_t size : {std::size_t{0}, std::size_t{19}, std::size_t{29}, std::size_t{33}, whole.size() - 1}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(readSharedClipboard(core::ByteView(whole).first(size)));
    }
    core::Bytes foreign = whole;
    foreign[3] = 0x32;
    EXPECT_FALSE(readSharedClipboard(foreign));
}

// Two stores on one folder stand for two processes: each holds its own lock.
class SharedClipboardTest : public ::testing::Test {
protected:
    std::filesystem::path dir() const { return temp_.path() / "run" / "clipboard"; }
    std::unique_ptr<WindowSystem> makeWindows() {
        WindowSystem::Options options;
        options.clipboard_dir = dir();
        options.windows_dir = temp_.path() / "run" / "windows";
        return std::move(WindowSystem::create(options).value());
    }

    tests::TempDir temp_;
};

TEST_F(SharedClipboardTest, OneOpenerAtATimeAcrossProcesses) {
    auto first = std::move(SharedClipboard::create(dir()).value());
    auto second = std::move(SharedClipboard::create(dir()).value());
    EXPECT_FALSE(second->locked());
    ASSERT_TRUE(first->tryLock());
    EXPECT_FALSE(second->tryLock());
    EXPECT_TRUE(second->locked());
    first->unlock();
    EXPECT_TRUE(second->tryLock());
    second->unlock();
}

TEST_F(SharedClipboardTest, AnotherProcessHoldingItKeepsThisOneOut) {
    auto windows = makeWindows();
    auto elsewhere = std::move(SharedClipboard::create(dir()).value());
    ASSERT_TRUE(elsewhere->tryLock());
    EXPECT_TRUE(Clipboard::isOpen());
    EXPECT_FALSE(Clipboard::open({}));
    EXPECT_EQ(Clipboard::text(), std::nullopt);
    elsewhere->unlock();
    EXPECT_FALSE(Clipboard::isOpen());
    EXPECT_TRUE(Clipboard::setText(L"x"));
}

TEST_F(SharedClipboardTest, ContentReachesTheNextProcessWithRegisteredFormatsByName) {
    DWORD sequence = 0;
    {
        auto windows = makeWindows();
        Clipboard::registerFormat(L"Some Other Format");
        const UINT html = Clipboard::registerFormat(L"HTML Format");
        ASSERT_TRUE(Clipboard::open({}));
        Clipboard::empty();
        Clipboard::setData(CF_UNICODETEXT, unicodeTextBlock(L"a\r\nb"));
        Clipboard::setData(html, core::Bytes{1, 2, 3});
        ASSERT_TRUE(Clipboard::close());
        sequence = Clipboard::sequenceNumber();
    }
    auto windows = makeWindows();
    // This process numbers the name differently.
    const UINT html = Clipboard::registerFormat(L"HTML Format");
    EXPECT_EQ(Clipboard::sequenceNumber(), sequence);
    EXPECT_EQ(Clipboard::countFormats(), 2);
    EXPECT_TRUE(Clipboard::isFormatAvailable(html));
    EXPECT_EQ(Clipboard::text(), L"a\r\nb");
    ASSERT_TRUE(Clipboard::open({}));
    EXPECT_EQ(Clipboard::data(html), (core::Bytes{1, 2, 3}));
    EXPECT_EQ(Clipboard::enumFormats(0), CF_UNICODETEXT);
    Clipboard::close();
}

TEST_F(SharedClipboardTest, ForgetsTheListenerOfAProcessThatEnded) {
    auto windows = makeWindows();
    std::ofstream(dir() / "listeners" / "999999-00010001");
    ASSERT_TRUE(Clipboard::setText(L"x"));
    auto store = std::move(SharedClipboard::create(dir()).value());
    EXPECT_TRUE(store->listeners().empty());
}

}  // namespace
}  // namespace platform::ui
