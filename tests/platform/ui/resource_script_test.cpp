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
        {"named resource", "IDR_POPUP MENU\nBEGIN\nEND\n", "t.rc:1: named resource IDR_POPUP: resources are numbered here"},
        {"string twice", "STRINGTABLE { 1 \"a\"\n 1 \"b\" }\n", "t.rc:2: string 1 defined twice"},
        {"else without if", "\n#else\n", "t.rc:2: #else without #if"},
        {"if without endif", "#ifdef X\n", "t.rc:1: #if without #endif"},
        {"unknown type", "1 ACCELERATORS\n", "t.rc:1: unsupported resource type ACCELERATORS"},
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

}  // namespace
}  // namespace platform::ui
