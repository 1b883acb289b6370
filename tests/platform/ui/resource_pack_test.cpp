#include "platform/ui/resources/resource_pack.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::ui {
namespace {

core::Bytes fromHex(std::string hex) {
    core::Bytes out;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

ResourcePack smallPack() {
    ResourcePack pack;
    pack.language = 0x0409;
    DialogResource d;
    d.style = 0x80C80048;
    d.x = 0;
    d.y = 0;
    d.cx = 40;
    d.cy = 20;
    d.caption = "Hi";
    d.point_size = 8;
    d.font_face = "S";
    DialogControl c;
    c.id = 1;
    c.class_name = "B";
    c.text = "OK";
    c.x = 2;
    c.y = -1;
    c.cx = 30;
    c.cy = 14;
    c.style = 0x50010001;
    d.controls.push_back(c);
    pack.dialogs[100] = d;
    pack.strings[7] = "ab";
    return pack;
}

// The whole file of a small pack, field by field: header, two entries (dialog, then string),
// the dialog's fixed part, its three texts, its control and the string's bytes.
constexpr const char* kSmallPackHex =
    "56 52 50 4B  01 00  09 04  02 00 00 00  00 00 00 00"
    "05 00 00 00  64 00 00 00  30 00 00 00  50 00 00 00"
    "06 00 00 00  07 00 00 00  80 00 00 00  02 00 00 00"
    // dialog: style, exstyle, x, y, cx, cy, points, weight, italic, charset, count, menu, 0
    "48 00 C8 80  00 00 00 00  00 00 00 00  28 00 14 00  08 00 00 00  00 00  01 00"
    "00 00 00 00  00 00 00 00"
    "02 00 48 69  00 00  01 00 53"
    // control: id, style, exstyle, x, y, cx, cy, flags, 0, picture, help, class, text
    "01 00 00 00  01 00 01 50  00 00 00 00  02 00 FF FF  1E 00 0E 00  00 00 00 00"
    "00 00 00 00  00 00 00 00  01 00 42  02 00 4F 4B"
    "61 62";

TEST(ResourcePack, WritesTheFileFieldByField) {
    EXPECT_EQ(writeResourcePack(smallPack()), fromHex(kSmallPackHex));
}

TEST(ResourcePack, ReadsWhatItWrote) {
    auto pack = readResourcePack(fromHex(kSmallPackHex));
    ASSERT_TRUE(pack) << pack.error().message();
    EXPECT_EQ(*pack, smallPack());

    ResourcePack full = smallPack();
    full.dialogs[100].controls[0].picture_id = 393;
    full.menus[128].items = {MenuItem{kMenuPopup, 0, "&File", {MenuItem{0, 57665, "E&xit", {}}, MenuItem{kMenuSeparator, 0, "", {}}}}};
    full.icons[128].png = {0x89, 'P', 'N', 'G'};
    VersionResource v;
    v.file_version[0] = 2;
    v.file_version[3] = 3;
    v.language = 0x409;
    v.code_page = 1200;
    v.strings = {{"ProductName", "Velmar"}};
    full.version = v;
    auto again = readResourcePack(writeResourcePack(full));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, full);
}

// A pack of the kinds format 2 adds: a menu named "P", accelerator table 1 (Ctrl+C as a virtual
// key, then the control character ^C) and toolbar 365 (16 x 15 images: a button, a separator, a
// button). Written out by hand from the layout in resource_pack.hpp.
ResourcePack namedPack() {
    ResourcePack pack;
    pack.language = 0x0412;
    pack.named.menus["P"].items = {MenuItem{0, 42, "x", {}}};
    pack.accelerators[1].entries = {Accelerator{kAccelVirtKey | kAccelControl, 'C', 57634}, Accelerator{0, 3, 5}};
    pack.toolbars[365] = ToolbarResource{16, 15, {32836, 0, 32794}};
    return pack;
}

constexpr const char* kNamedPackHex =
    "56 52 50 4B  02 00  12 04  03 00 00 00  00 00 00 00"
    // entries: type, flags (1 = named), id, offset, size
    "04 00 01 00  00 00 00 00  40 00 00 00  10 00 00 00"
    "09 00 00 00  01 00 00 00  50 00 00 00  12 00 00 00"
    "F1 00 00 00  6D 01 00 00  62 00 00 00  12 00 00 00"
    // the menu: its name, one item (flags, 0, id, text)
    "01 00 50  01 00  00 00 00 00 2A 00 00 00  01 00 78"
    // the accelerators: count, then flags, key, command each
    "02 00  09 00 43 00 22 E1 00 00  00 00 03 00 05 00 00 00"
    // the toolbar: image width, height, count, commands
    "10 00 0F 00 03 00  44 80 00 00  00 00 00 00  1A 80 00 00";

TEST(ResourcePack, NamedEntriesAcceleratorsAndToolbarsUseTheSecondFormat) {
    EXPECT_EQ(writeResourcePack(namedPack()), fromHex(kNamedPackHex));
    auto pack = readResourcePack(fromHex(kNamedPackHex));
    ASSERT_TRUE(pack) << pack.error().message();
    EXPECT_EQ(*pack, namedPack());

    ResourcePack every = namedPack();
    every.named.dialogs["D"] = smallPack().dialogs.at(100);
    every.named.accelerators["A"].entries = {Accelerator{kAccelAlt, 'x', 9}};
    every.named.toolbars["T"] = ToolbarResource{24, 24, {1}};
    every.named.icons["I"].png = {1, 2};
    every.named.bitmaps["B"].png = {3};
    every.menus[128].items = {MenuItem{kMenuPopup, 7, "p", {MenuItem{kMenuRadioCheck | kMenuDefault, 8, "q", {}}}}};
    auto again = readResourcePack(writeResourcePack(every));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, every);
}

TEST(ResourcePack, RefusesTheSecondFormatsKindsInAFirstFormatFileAndDamagedNames) {
    const core::Bytes good = fromHex(kNamedPackHex);
    core::Bytes first_format = good;
    first_format[4] = 1;
    core::Bytes unknown_flag = good;
    unknown_flag[16 + 2] = 0x02;
    core::Bytes empty_name = good;
    empty_name[0x40] = 0;
    core::Bytes name_past_payload = good;
    name_past_payload[0x40] = 0x20;
    core::Bytes short_toolbar = good;
    short_toolbar[16 + 32 + 12] = 0x0E;  // one command fewer than its count
    core::Bytes twice = good;  // the toolbar's entry replaced by a second copy of the accelerators'
    std::copy(good.begin() + 16 + 16, good.begin() + 16 + 32, twice.begin() + 16 + 32);
    const std::pair<const char*, core::Bytes> cases[] = {
        {"named and new kinds in format 1", first_format},
        {"unknown entry flag", unknown_flag},
        {"empty name", empty_name},
        {"name longer than its payload", name_past_payload},
        {"toolbar cut short", short_toolbar},
        {"the same key twice", twice},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readResourcePack(bytes));
    }
}

// Bitmap 5 with its drawing for 150 %: the picture's entry, then the scaled entry (flag 2) whose
// payload starts with the percentage.
constexpr const char* kScaledPictureHex =
    "56 52 50 4B  02 00  00 00  02 00 00 00  00 00 00 00"
    "02 00 00 00  05 00 00 00  30 00 00 00  01 00 00 00"
    "02 00 02 00  05 00 00 00  31 00 00 00  04 00 00 00"
    "89  96 00 01 02";

TEST(ResourcePack, ScaledPicturesFollowTheirPictureAndAreChosenByDpi) {
    ResourcePack pack;
    pack.bitmaps[5] = PictureResource{{0x89}, {{150, {0x01, 0x02}}}};
    EXPECT_EQ(writeResourcePack(pack), fromHex(kScaledPictureHex));
    auto read = readResourcePack(fromHex(kScaledPictureHex));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, pack);

    ResourcePack named;
    named.named.icons["I"] = PictureResource{{1}, {{125, {2}}, {300, {3}}}};
    auto again = readResourcePack(writeResourcePack(named));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, named);

    const PictureResource& picture = pack.bitmaps.at(5);
    const std::pair<unsigned, core::Bytes> choices[] = {
        {96, {0x89}}, {144, {0x01, 0x02}}, {120, {0x89}} /* 125 %: no drawing of its own */, {264, {0x89}} /* 275 % */,
    };
    for (const auto& [dpi, png] : choices) {
        SCOPED_TRACE(dpi);
        EXPECT_EQ(pictureForDpi(picture, dpi), png);
    }

    const core::Bytes good = fromHex(kScaledPictureHex);
    core::Bytes odd_percent = good;
    odd_percent[0x31] = 0x97;  // 151 %
    core::Bytes scaled_first = good;  // the scaled drawing before its picture
    std::swap_ranges(scaled_first.begin() + 16, scaled_first.begin() + 32, scaled_first.begin() + 32);
    core::Bytes scaled_menu = good;
    scaled_menu[32] = 0x04;
    core::Bytes twice = good;  // the scaled entry given twice
    twice[8] = 3;
    twice.insert(twice.begin() + 48, good.begin() + 32, good.begin() + 48);
    for (std::size_t e = 0; e < 3; ++e) core::storeLe32(twice.data() + 16 + e * 16 + 8, core::loadLe32(twice.data() + 16 + e * 16 + 8) + 16);
    const std::pair<const char*, core::Bytes> cases[] = {
        {"percentage off the steps", odd_percent},
        {"scaled drawing first", scaled_first},
        {"scaled menu", scaled_menu},
        {"one percentage twice", twice},
        {"cut inside the percentage", core::Bytes(good.begin(), good.begin() + 0x32)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readResourcePack(bytes));
    }
}

TEST(ResourcePack, RefusesDamagedFiles) {
    const core::Bytes good = fromHex(kSmallPackHex);
    struct Case {
        const char* name;
        core::Bytes bytes;
    };
    core::Bytes bad_magic = good;
    bad_magic[0] = 'X';
    core::Bytes bad_version = good;
    bad_version[4] = 3;
    core::Bytes too_many_entries = good;
    too_many_entries[8] = 0xFF;
    core::Bytes past_end = good;
    past_end[16 + 12] = 0xFF;  // the dialog's size
    core::Bytes short_dialog = good;
    short_dialog[16 + 12] = 0x20;  // cuts the dialog inside its control
    core::Bytes unknown_type = good;
    unknown_type[16] = 0x63;
    const Case cases[] = {
        {"empty", {}},
        {"bad magic", bad_magic},
        {"unknown version", bad_version},
        {"entry table past the end", too_many_entries},
        {"payload past the end", past_end},
        {"dialog cut short", short_dialog},
        {"unknown type", unknown_type},
        {"truncated file", core::Bytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readResourcePack(c.bytes));
    }
}

TEST(ResourcePack, DamagedBytesNeverReadOutsideTheFile) {
    ResourcePack full = smallPack();
    full.menus[128].items = {MenuItem{kMenuPopup, 0, "&Mode", {MenuItem{0, 1, "x", {}}}}};
    VersionResource v;
    v.strings = {{"CompanyName", "Dorvex"}};
    full.version = v;
    const core::Bytes good = writeResourcePack(full);
    // Deterministic mutations: each flips one byte or cuts the file; the reader either refuses
    // or reads a pack, and (under the sanitizers) never touches a byte past the end.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        core::Bytes bytes = good;
        const std::size_t at = next() % bytes.size();
        if (round % 5 == 0) bytes.resize(at);
        else bytes[at] = static_cast<std::uint8_t>(next() >> 16);
        auto pack = readResourcePack(bytes);
        if (pack) {
            EXPECT_LE(pack->dialogs.size(), 1u);
        }
    }
}

TEST(ResourcePack, DamagedSecondFormatBytesNeverReadOutsideTheFile) {
    ResourcePack full = namedPack();
    full.named.bitmaps["B"] = PictureResource{{1, 2}, {{150, {3}}, {200, {4, 5}}}};
    full.bitmaps[7] = PictureResource{{6}, {{125, {7}}}};
    const core::Bytes good = writeResourcePack(full);
    std::uint32_t seed = 54321;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        core::Bytes bytes = good;
        const std::size_t at = next() % bytes.size();
        if (round % 5 == 0) bytes.resize(at);
        else bytes[at] = static_cast<std::uint8_t>(next() >> 16);
        auto pack = readResourcePack(bytes);
        if (pack) {
            EXPECT_LE(pack->named.bitmaps.size(), 1u);
        }
    }
}

TEST(ResourcePack, RefusesAMenuNestedBeyondReason) {
    MenuItem item{0, 1, "x", {}};
    for (int i = 0; i < 40; ++i) item = MenuItem{kMenuPopup, 0, "p", {item}};
    ResourcePack pack;
    pack.menus[1].items = {item};
    EXPECT_FALSE(readResourcePack(writeResourcePack(pack)));
}

}  // namespace
}  // namespace platform::ui
