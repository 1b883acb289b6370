#include "platform/ui/html_clipboard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::ui {
namespace {

std::string text(const core::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
core::Bytes bytes(const std::string& text) { return core::Bytes(text.begin(), text.end()); }

TEST(HtmlClipboard, TheBlockCarriesTheMarkupAsItsFragmentAtTheOffsetsItsHeaderNames) {
    const std::string block = text(htmlFormatBlock("<b>x</b>"));
    EXPECT_EQ(block,
              "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000181\r\nStartFragment:0000000139\r\n"
              "EndFragment:0000000147\r\n<html><body>\r\n<!--StartFragment--><b>x</b><!--EndFragment-->\r\n"
              "</body></html>");
    EXPECT_EQ(block.substr(139, 8), "<b>x</b>");
    EXPECT_EQ(block.size(), 181u);
    EXPECT_EQ(htmlOfHtmlFormat(bytes(block)), block.substr(105));
}

TEST(HtmlClipboard, OnlyAHeaderWithOffsetsInsideTheBlockGivesTheDocument) {
    struct Case {
        const char* name;
        std::string block;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // Another program's block: other line ends, other order, shorter numbers, a NUL after it.
        {"another writer", std::string("Version:1.0\nEndHTML:58\nStartHTML:48\nSourceURL:x\n<p>one</p>\0", 59), "<p>one</p>"},
        {"no EndHTML", "Version:0.9\r\nStartHTML:24\r\n<p>x</p>", std::nullopt},
        {"EndHTML past the block", "Version:0.9\r\nStartHTML:39\r\nEndHTML:99\r\n<p>x</p>", std::nullopt},
        {"start after the end", "Version:0.9\r\nStartHTML:40\r\nEndHTML:39\r\n<p>x</p>", std::nullopt},
        {"start inside the header", "Version:0.9\r\nStartHTML:0\r\nEndHTML:10\r\n<p>x</p>", std::nullopt},
        {"not a number", "Version:0.9\r\nStartHTML:-1\r\nEndHTML:39\r\n<p>x</p>", std::nullopt},
        {"no header", "<p>x</p>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htmlOfHtmlFormat(bytes(c.block)), c.expected);
    }
}

}  // namespace
}  // namespace platform::ui
