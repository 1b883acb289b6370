#include "universe/share/clipboard/clipboard_text.hpp"

#include "core/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Velmar::Clipboard {
namespace {

core::Bytes textBytes(const std::string& text) { return core::Bytes(text.begin(), text.end()); }

// A CF_UNICODETEXT block of the UTF-8 text, with or without its terminator.
core::Bytes unicode(const std::string& utf8, bool terminated = true) {
    core::Bytes block = core::utf8ToUtf16Le(utf8);
    if (terminated) block.insert(block.end(), {0, 0});
    return block;
}

TEST(ClipboardTextTest, PeersGetUtf8WithoutCarriageReturns) {
    const struct {
        const char* name;
        core::Bytes block;
        std::string expected;
    } cases[] = {
        {"line break", unicode("a\r\nb"), "a\nb"},
        {"no terminator: every unit", unicode("ab\xC3\xA9", false), "ab\xC3\xA9"},
        {"terminated: up to the first 0", unicode(std::string("ab\0cd", 5)), "ab"},
        {"empty", unicode(""), ""},
        {"pair", unicode("x\xF0\x9F\x98\x80"), "x\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peerTextFromUnicode(c.block), textBytes(c.expected));
    }
    EXPECT_EQ(peerTextFromAnsi(textBytes(std::string("a\r\nb\0junk\0", 10))), textBytes("a\nb"));
    EXPECT_EQ(peerTextFromAnsi(textBytes("no end")), textBytes("no end"));
}

TEST(ClipboardTextTest, TheKeptCopyHoldsAtMost1023UnitsAndNeverHalfAPair) {
    const std::string smile = "\xF0\x9F\x98\x80";  // two code units
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"2000 letters", std::string(2000, 'x'), std::string(1023, 'x')},
        {"returns are not counted", std::string(1022, 'x') + "\r\r\ny", std::string(1022, 'x') + "\n"},
        {"a pair across the limit is left out", std::string(1022, 'x') + smile, std::string(1022, 'x')},
        {"a pair that fits stays", std::string(1021, 'x') + smile + "z", std::string(1021, 'x') + smile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keptTextFromUnicode(unicode(c.text)), textBytes(c.expected));
    }
    EXPECT_EQ(keptTextFromAnsi(textBytes(std::string(1030, 'y') + '\0')), textBytes(std::string(1023, 'y')));
}

TEST(ClipboardTextTest, PeerTextGetsACarriageReturnBeforeEachBareLineFeed) {
    const struct {
        std::string received;
        std::string clipboard;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"x\r\ny", "x\r\ny"},
        {"\n\n", "\r\n\r\n"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // exactly the bytes received
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(unicodeBlockFromPeerText(textBytes(c.received)), unicode(c.clipboard));
    }
}

}  // namespace
}  // namespace Velmar::Clipboard
