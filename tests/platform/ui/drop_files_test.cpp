#include "platform/ui/drop_files.hpp"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

core::Bytes fromHex(std::string hex) {
    std::erase(hex, ' ');
    core::Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Fixtures written by hand from the DROPFILES layout of shlobj.h: offset 20, pt, fNC, fWide.
TEST(DropFiles, WritesAndReadsTheWideForm) {
    struct Case {
        const char* name;
        DropFiles files;
        std::string hex;
    };
    const Case cases[] = {
        {"two paths", DropFiles{Point{0, 7}, false, {L"C:\\a", L"b"}},
         "14000000 00000000 07000000 00000000 01000000 4300 3a00 5c00 6100 0000 6200 0000 0000"},
        {"no paths", DropFiles{Point{-1, 2}, true, {}},
         "14000000 ffffffff 02000000 01000000 01000000 0000 0000"},
        {"outside the basic plane", DropFiles{Point{}, false, {L"\U0001F600"}},
         "14000000 00000000 00000000 00000000 01000000 3dd8 00de 0000 0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Bytes bytes = fromHex(c.hex);
        EXPECT_EQ(writeDropFiles(c.files), bytes);
        auto read = readDropFiles(bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.files);
    }
}

TEST(DropFiles, ReadsTheAnsiFormAndAListFurtherOn) {
    // fWide 0, the list at offset 24 after four bytes the header does not describe.
    auto read = readDropFiles(fromHex("18000000 05000000 06000000 00000000 00000000 ffffffff 41 3a 00 7a 00 00"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pt, (Point{5, 6}));
    EXPECT_EQ(read->paths, (std::vector<std::wstring>{L"A:", L"z"}));
}

TEST(DropFiles, RefusesShortOrUnterminatedBlocks) {
    const std::pair<const char*, std::string> cases[] = {
        {"short header", "14000000 00000000 00000000 00000000 010000"},
        {"offset past the end", "20000000 00000000 00000000 00000000 01000000 0000"},
        {"offset inside the header", "10000000 00000000 00000000 00000000 01000000 0000"},
        {"no closing NUL", "14000000 00000000 00000000 00000000 01000000 4100 0000 4200"},
        {"odd last byte", "14000000 00000000 00000000 00000000 01000000 4100 00"},
    };
    for (const auto& [name, hex] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readDropFiles(fromHex(hex)));
    }
}

}  // namespace
}  // namespace platform::ui
