#include "platform/ui/resources/resource_script.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace platform::ui {
namespace {

core::Result<ResourcePack> compile(const std::string& text) { return compileResourceScriptText(text, "t.rc", "."); }

TEST(ResourceScript, ShortFormsTakeTheirDefaultStylesAndNotClearsThem) {
    auto pack = compile(R"rc(
#define IDD_X 7
#define IDC_A (1000 + 1)
IDD_X DIALOGEX 0, 0, 100, 50
STYLE DS_SETFONT | WS_CHILD
FONT 9, "MS Shell Dlg", 600, 1, 0x81
BEGIN
    LTEXT "a", IDC_A, 1, 2, 3, 4
    PUSHBUTTON "b", 1002, 5, 6, 7, 8, NOT WS_TABSTOP | WS_DISABLED
    EDITTEXT 1003, 0, 0, 10, 10, ES_NUMBER | NOT WS_BORDER, WS_EX_CLIENTEDGE
    CONTROL "", 1004, "SysListView32", LVS_REPORT | NOT WS_VISIBLE, -3, 0, 10, 10
    ICON 128, 1005, 7, 11, 20, 20
    CONTROL 393, 1006, STATIC, SS_BITMAP, 0, 0, 1, 1
END
)rc");
    ASSERT_TRUE(pack) << pack.error().context;
    const auto& d = pack->dialogs.at(7);
    EXPECT_EQ(d.style, 0x40000040u);
    EXPECT_EQ(d.point_size, 9);
    EXPECT_EQ(d.weight, 600);
    EXPECT_EQ(d.italic, 1);
    EXPECT_EQ(d.charset, 0x81);
    ASSERT_EQ(d.controls.size(), 6u);
    struct Expect {
        std::uint32_t id;
        const char* class_name;
        std::uint32_t style;
        std::uint32_t ex_style;
    };
    const Expect expected[] = {
        {1001, "Static", 0x50020000, 0},            // child, visible, group, SS_LEFT
        {1002, "Button", 0x58000000, 0},            // the tab stop cleared, disabled added
        {1003, "Edit", 0x50012000, 0x200},          // number-only, no border
        {1004, "SysListView32", 0x40000001, 0},     // not visible
        {1005, "Static", 0x50000003, 0},            // SS_ICON
        {1006, "Static", 0x5000000E, 0},            // SS_BITMAP
    };
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(d.controls[i].id, expected[i].id);
        EXPECT_EQ(d.controls[i].class_name, expected[i].class_name);
        EXPECT_EQ(d.controls[i].style, expected[i].style);
        EXPECT_EQ(d.controls[i].ex_style, expected[i].ex_style);
    }
    EXPECT_EQ(d.controls[3].x, -3);
    EXPECT_EQ(d.controls[4].picture_id, 128u);
    EXPECT_EQ(d.controls[5].picture_id, 393u);
    EXPECT_EQ(d.controls[0].text, "a");
}

TEST(ResourceScript, StringsMenusAndVersion) {
    auto pack = compile(R"rc(
LANGUAGE LANG_KOREAN, SUBLANG_DEFAULT
STRINGTABLE
BEGIN
    126, "Velmar ""Center"""
    127 "a\r\nb\tc\\"
    155 "멀티미디어-키 입력(&M)"
END
1 MENU
BEGIN
    POPUP "&Mode"
    BEGIN
        MENUITEM "&One", 32865, CHECKED GRAYED
        MENUITEM SEPARATOR
        POPUP "&Sub", HELP
        BEGIN
            MENUITEM "x", 3
        END
    END
END
VS_VERSION_INFO VERSIONINFO
 FILEVERSION 2,2,2,1
 PRODUCTVERSION 2,2,2,1
 FILETYPE VFT_DLL
BEGIN
    BLOCK "StringFileInfo" { BLOCK "041204b0" { VALUE "ProductName", "Velmar" } }
    BLOCK "VarFileInfo" { VALUE "Translation", 0x412, 1200 }
END
)rc");
    ASSERT_TRUE(pack) << pack.error().context;
    EXPECT_EQ(pack->language, 0x0412);
    EXPECT_EQ(pack->strings.at(126), "Velmar \"Center\"");
    EXPECT_EQ(pack->strings.at(127), "a\r\nb\tc\\");
    EXPECT_EQ(pack->strings.at(155), "멀티미디어-키 입력(&M)");
    const auto& mode = pack->menus.at(1).items.at(0);
    EXPECT_EQ(mode.flags, kMenuPopup);
    ASSERT_EQ(mode.children.size(), 3u);
    EXPECT_EQ(mode.children[0].id, 32865u);
    EXPECT_EQ(mode.children[0].flags, kMenuChecked | kMenuGrayed);
    EXPECT_EQ(mode.children[1].flags, kMenuSeparator);
    EXPECT_EQ(mode.children[2].flags, kMenuPopup | kMenuHelp);
    EXPECT_EQ(mode.children[2].children.at(0).text, "x");
    ASSERT_TRUE(pack->version);
    EXPECT_EQ(pack->version->file_version[3], 1);
    EXPECT_EQ(pack->version->file_type, 2u);
    EXPECT_EQ(pack->version->language, 0x412);
    EXPECT_EQ(pack->version->strings.at(0).second, "Velmar");
}

TEST(ResourceScript, ConditionalSectionsAndHeadersOnlyGiveDefinitions) {
    tests::TempDir dir;
    std::ofstream(dir.path() / "ids.h") << "#pragma once\n#define IDS_A 5\nint not_a_resource;\n#ifdef NOPE\n#define IDS_A 6\n#endif\n";
    auto pack = compileResourceScriptText(R"rc(#include "ids.h"
#include "winres.h"
#ifdef APSTUDIO_INVOKED
this is not read
#else
STRINGTABLE { IDS_A "five" }
#endif
)rc",
                                          "t.rc", dir.path());
    ASSERT_TRUE(pack) << pack.error().context;
    EXPECT_EQ(pack->strings.at(5), "five");
}

TEST(ResourceScript, ErrorsNameFileAndLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"unknown name", "STRINGTABLE\nBEGIN\n IDS_NOPE \"x\"\nEND\n", "t.rc:3: unknown name IDS_NOPE"},
        {"unclosed string", "STRINGTABLE\nBEGIN\n 1 \"x\nEND\n", "t.rc:3: string not closed on its line"},
        {"named menu of a dialog", "1 DIALOGEX 0,0,1,1\nMENU IDR_NOPE\nBEGIN\nEND\n", "t.rc:2: named resource IDR_NOPE: resources are numbered here"},
        {"string twice", "STRINGTABLE { 1 \"a\"\n 1 \"b\" }\n", "t.rc:2: string 1 defined twice"},
        {"else without if", "\n#else\n", "t.rc:2: #else without #if"},
        {"if without endif", "#ifdef X\n", "t.rc:1: #if without #endif"},
        {"unknown type", "1 RCDATA\n", "t.rc:1: unsupported resource type RCDATA"},
        {"self-referring define", "#define A A\nSTRINGTABLE { A \"x\" }\n", "t.rc:2: definition of A refers to itself"},
        {"missing include", "#include \"nowhere.h\"\n", "t.rc:1: cannot find the included file nowhere.h"},
        {"unknown control", "1 DIALOGEX 0,0,1,1\nBEGIN\n SLIDER 1, 0,0,1,1\nEND\n", "t.rc:3: unknown control statement SLIDER"},
        {"picture not png", "1 ICON \"t.rc\"\n", "t.rc:1: "},
        {"coordinate too large", "1 DIALOGEX 0,0,40000,1\nBEGIN\nEND\n", "t.rc:1: coordinate out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pack = compile(c.text);
        ASSERT_FALSE(pack);
        EXPECT_EQ(pack.error().context.rfind(c.message, 0), 0u) << pack.error().context;
    }
}

// One script of every form the second pack format carries, compiled and carried through a pack.
TEST(ResourceScript, MenuExAcceleratorsToolbarsAndNamedResourcesRoundTripThroughThePack) {
    auto pack = compile(R"rc(
#define ID_ON 32934
#define IDR_TB 365
IDR_POPUP_TOOLBAR MENUEX
BEGIN
    POPUP "Toolbar", 100
    BEGIN
        MENUITEM "&Enabled", ID_ON, MFT_RADIOCHECK, MFS_CHECKED | MFS_DEFAULT
        MENUITEM "", 0, MFT_SEPARATOR
        MENUITEM SEPARATOR
        MENUITEM "&Disabled", 32935,, MFS_GRAYED
        MENUITEM "Plain"
    END
END
"Keys" ACCELERATORS
BEGIN
    "C", 57634, VIRTKEY, CONTROL, NOINVERT
    "^z", 57643
    "a", 1
    VK_F1, 2, VIRTKEY, SHIFT, ALT
    65, 3, ASCII, ALT
END
IDR_TB TOOLBAR 16, 15
BEGIN
    BUTTON 32836
    SEPARATOR
    BUTTON 32794
END
popup_two MENU { MENUITEM "x", 1 }
)rc");
    ASSERT_TRUE(pack) << pack.error().context;

    const auto& menu = pack->named.menus.at("IDR_POPUP_TOOLBAR").items;
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].flags, kMenuPopup);
    EXPECT_EQ(menu[0].id, 100u);
    const std::vector<MenuItem> expected_items = {
        {kMenuRadioCheck | kMenuChecked | kMenuDefault, 32934, "&Enabled", {}},
        {kMenuSeparator, 0, "", {}},
        {kMenuSeparator, 0, "", {}},
        {kMenuGrayed | kMenuInactive, 32935, "&Disabled", {}},
        {0, 0, "Plain", {}},
    };
    EXPECT_EQ(menu[0].children, expected_items);
    EXPECT_TRUE(pack->named.menus.count("POPUP_TWO")) << "names are kept upper-cased";

    const std::vector<Accelerator> expected_keys = {
        {kAccelVirtKey | kAccelControl | kAccelNoInvert, 'C', 57634},
        {0, 0x1A, 57643},
        {0, 'a', 1},
        {kAccelVirtKey | kAccelShift | kAccelAlt, 0x70, 2},
        {kAccelAlt, 65, 3},
    };
    EXPECT_EQ(pack->named.accelerators.at("KEYS").entries, expected_keys);
    EXPECT_EQ(pack->toolbars.at(365), (ToolbarResource{16, 15, {32836, 0, 32794}}));

    auto again = readResourcePack(writeResourcePack(*pack));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *pack);
    const std::string listing = describeResourcePack(*again);
    EXPECT_NE(listing.find("menu \"IDR_POPUP_TOOLBAR\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("accelerators \"KEYS\"\n  Ctrl+key 0x43 command 57634"), std::string::npos) << listing;
    EXPECT_NE(listing.find("toolbar 365 images 16 x 15\n  button 32836\n  separator\n  button 32794"), std::string::npos) << listing;
}

TEST(ResourceScript, APicturesDrawingsForHigherDpiSitBesideIt) {
    tests::TempDir dir;
    std::filesystem::create_directories(dir.path() / "res");
    auto write = [&](const std::string& name, const std::string& tail) {
        std::ofstream(dir.path() / "res" / name, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << tail;
    };
    write("arrow.png", "a");
    write("arrow@150.png", "b");
    write("arrow@200.png", "c");
    write("arrow@133.png", "x");  // no DPI step: not taken
    auto pack = compileResourceScriptText("393 BITMAP \"res/arrow.png\"\n", "t.rc", dir.path());
    ASSERT_TRUE(pack) << pack.error().context;
    const auto& picture = pack->bitmaps.at(393);
    EXPECT_EQ(picture.png.back(), 'a');
    ASSERT_EQ(picture.scaled.size(), 2u);
    EXPECT_EQ(picture.scaled.at(150).back(), 'b');
    EXPECT_EQ(picture.scaled.at(200).back(), 'c');

    write("arrow@250.png", "");
    std::ofstream(dir.path() / "res" / "arrow@250.png") << "not a picture";
    pack = compileResourceScriptText("\n393 BITMAP \"res/arrow.png\"\n", "t.rc", dir.path());
    ASSERT_FALSE(pack);
    EXPECT_EQ(pack.error().context, "t.rc:2: arrow@250.png is not a PNG file");
}

TEST(ResourceScript, NewFormsReportMalformedInputWithFileAndLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"name defined twice", "P MENU {}\n\"p\" MENU {}\n", "t.rc:2: menu P defined twice"},
        {"number defined twice", "1 TOOLBAR 16,15 {}\n1 TOOLBAR 16,15 {}\n", "t.rc:2: toolbar 1 defined twice"},
        {"empty name", "\"\" MENU {}\n", "t.rc:1: a resource name cannot be empty"},
        {"named version", "V VERSIONINFO\nBEGIN\nEND\n", "t.rc:1: version information is numbered"},
        {"menuex bitmap item", "1 MENUEX\nBEGIN\n MENUITEM \"x\", 1, MFT_BITMAP\nEND\n", "t.rc:3: menu item type 0x4 is not supported"},
        {"menuex hilite", "1 MENUEX\nBEGIN\n\n POPUP \"x\", 1, 0, MFS_HILITE {}\nEND\n", "t.rc:4: menu item state 0x80 is not supported"},
        {"menuex stray word", "1 MENUEX\nBEGIN\n ITEM \"x\"\nEND\n", "t.rc:3: expected POPUP or MENUITEM"},
        {"shift without virtkey", "1 ACCELERATORS\nBEGIN\n \"a\", 1, SHIFT\nEND\n", "t.rc:3: SHIFT and CONTROL need VIRTKEY"},
        {"ascii and virtkey", "1 ACCELERATORS\nBEGIN\n 65, 1, ASCII, VIRTKEY\nEND\n", "t.rc:3: an accelerator is ASCII or VIRTKEY, not both"},
        {"long key text", "1 ACCELERATORS\nBEGIN\n\n \"ab\", 1\nEND\n", "t.rc:4: an accelerator key is one character or ^ and a letter"},
        {"caret digit", "1 ACCELERATORS\nBEGIN\n \"^1\", 1\nEND\n", "t.rc:3: ^ takes a letter and no VIRTKEY"},
        {"lower-case virtkey", "1 ACCELERATORS\nBEGIN\n \"c\", 1, VIRTKEY\nEND\n", "t.rc:3: a VIRTKEY letter is written in upper case"},
        {"unknown option", "1 ACCELERATORS\nBEGIN\n \"c\", 1, META\nEND\n", "t.rc:3: unknown accelerator option META"},
        {"key too large", "1 ACCELERATORS\nBEGIN\n 70000, 1\nEND\n", "t.rc:3: accelerator key out of range"},
        {"toolbar size", "1 TOOLBAR 0, 15\nBEGIN\nEND\n", "t.rc:1: toolbar image size out of range"},
        {"toolbar button 0", "1 TOOLBAR 16, 15\nBEGIN\n BUTTON 0\nEND\n", "t.rc:3: a toolbar button needs a command other than 0"},
        {"toolbar stray word", "1 TOOLBAR 16, 15\nBEGIN\n\n ICON 5\nEND\n", "t.rc:4: expected BUTTON or SEPARATOR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pack = compile(c.text);
        ASSERT_FALSE(pack);
        EXPECT_EQ(pack.error().context.rfind(c.message, 0), 0u) << pack.error().context;
    }
}

}  // namespace
}  // namespace platform::ui
