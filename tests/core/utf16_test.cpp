#include "core/utf16.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf16, ConvertsBothWaysIncludingSurrogatePairs) {
    struct Case {
        std::string utf8;
        core::Bytes utf16;
    };
    // Code units worked out by hand from the UTF-16 encoding rules.
    const Case cases[] = {
        {"A", {0x41, 0x00}},
        {"\xC3\xA9", {0xE9, 0x00}},                       // é
        {"\xEC\x95\x88", {0x48, 0xC5}},                   // 안 U+C548
        {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}},   // U+1F600
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(core::utf8ToUtf16Le(c.utf8), c.utf16);
        EXPECT_EQ(core::utf16LeToUtf8(c.utf16), c.utf8);
    }
}

TEST(Utf16, BadInputBecomesReplacementCharacters) {
    EXPECT_EQ(core::utf8ToUtf16Le("\xFF"), (core::Bytes{0xFD, 0xFF}));
    EXPECT_EQ(core::utf8ToUtf16Le("\xE2\x82"), (core::Bytes{0xFD, 0xFF, 0xFD, 0xFF}));  // truncated sequence
    EXPECT_EQ(core::utf16LeToUtf8(core::Bytes{0x00, 0xD8, 0x41, 0x00}), "\xEF\xBF\xBD" "A");  // lone surrogate
    EXPECT_EQ(core::utf16LeToUtf8(core::Bytes{0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), "A");      // stops at NUL
}

}  // namespace
