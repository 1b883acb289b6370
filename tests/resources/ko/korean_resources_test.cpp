#include "center/ui/resource.h"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/data_exchange.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/library_texts.hpp"
#include "platform/ui/render/caption_fit.hpp"
#include "platform/ui/render/dialog_snapshot.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/resources/resource_pack.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "platform/ui/wnd.hpp"
#include "tests/platform/ui/text_fit.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <set>
#include <string>

namespace {

using platform::ui::ResourcePack;

ResourcePack loadPack(const std::filesystem::path& path) {
    auto loaded = platform::ui::loadResourcePackFile(path.string());
    if (!loaded) throw std::runtime_error(loaded.error().message());
    return *loaded;
}

const ResourcePack& koreanPack() {
    static const ResourcePack pack = loadPack(tests::builtLanguagePack("VelmarCenterKO.pack"));
    return pack;
}

const ResourcePack& englishPack() {
    static const ResourcePack pack = loadPack(tests::builtProgram("VelmarCenter.pack"));
    return pack;
}

TEST(KoreanResources, IsTheKoreanLibraryWithItsVersionBlock) {
    const auto& pack = koreanPack();
    EXPECT_EQ(pack.language, 0x0012) << "LANG_KOREAN with the neutral sub-language";
    ASSERT_TRUE(pack.version);
    const auto& v = *pack.version;
    EXPECT_EQ((std::vector<int>{v.file_version[0], v.file_version[1], v.file_version[2], v.file_version[3]}),
              (std::vector<int>{2, 2, 2, 1}));
    EXPECT_EQ(v.file_type, 2u) << "a library";
    EXPECT_EQ(v.language, 0x412);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"CompanyName", "Dorvex"},
        {"FileDescription", "Velmar Center Korean Language"},
        {"FileVersion", "2.2.2.1"},
        {"InternalName", "VelmarCenterKO.dll"},
        {"OriginalFilename", "VelmarCenterKO.dll"},
        {"ProductName", "Velmar"},
        {"ProductVersion", "2.2.2.1"},
    };
    EXPECT_EQ(v.strings, expected);
    EXPECT_FALSE(pack.icons.at(IDR_MAINFRAME).png.empty());
}

// Ranges of ids, first to last.
std::set<std::uint32_t> idsOf(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    std::set<std::uint32_t> ids;
    for (const auto& [first, last] : ranges)
        for (auto id = first; id <= last; ++id) ids.insert(id);
    return ids;
}

// The program's own string ids lie below the class library's range.
constexpr std::uint32_t kLibraryStrings = 61440;

std::set<std::uint32_t> programStringIds(const ResourcePack& pack) {
    std::set<std::uint32_t> ids;
    for (const auto& [id, text] : pack.strings)
        if (id < kLibraryStrings) ids.insert(id);
    return ids;
}

template <typename Map>
std::set<typename Map::key_type> keysOf(const Map& map) {
    std::set<typename Map::key_type> keys;
    for (const auto& entry : map) keys.insert(entry.first);
    return keys;
}

// Both string tables hold the program's strings, every one and nothing more.
TEST(KoreanResources, BothStringTablesHoldExactlyTheProgramsStrings) {
    const auto expected = idsOf({{125, 130}, {132, 145}, {147, 147}, {149, 151}, {155, 171}, {173, 234}, {240, 241},
                                 {243, 251}, {253, 260}, {263, 266}, {307, 307}, {1014, 1014}, {1016, 1035},
                                 {1038, 1062}, {1065, 1065}, {1067, 1067}, {1185, 1190}, {1237, 1274},
                                 {1276, 1277}, {32791, 32791}, {32794, 32796}, {32845, 32845}, {32873, 32873}});
    ASSERT_EQ(expected.size(), 227u);
    EXPECT_EQ(programStringIds(englishPack()), expected);
    EXPECT_EQ(programStringIds(koreanPack()), expected);
}

// The program finds everything by id whichever library serves it: the same dialogs, menus and
// strings both ways, each dialog with the English controls by id, class and style, in the same
// order but in the pairing wizard (320) and the network page (494). The wizard's Korean template
// carries two buttons of its own, hidden and disabled, and the mouse hotkey dialog (322) is
// larger for its Korean texts.
TEST(KoreanResources, CarriesTheEnglishIdsControlsAndStyles) {
    using platform::ui::IDCANCEL;
    using platform::ui::WS_DISABLED;
    using platform::ui::WS_VISIBLE;
    const auto& ko = koreanPack();
    const auto& en = englishPack();
    EXPECT_EQ(keysOf(ko.dialogs), keysOf(en.dialogs));
    EXPECT_EQ(keysOf(ko.menus), keysOf(en.menus));
    EXPECT_EQ(keysOf(ko.named.menus), keysOf(en.named.menus));
    EXPECT_EQ(keysOf(ko.named.dialogs), keysOf(en.named.dialogs));
    EXPECT_TRUE(ko.named.menus.count("IDR_POPUP_TOOLBAR"));
    for (const std::uint32_t menu : {119u, 128u, 324u}) EXPECT_TRUE(en.menus.count(menu)) << menu;

    const std::set<std::uint32_t> reordered{IDD_HID_PAIRING, IDD_TAB_NETWORK_GENERAL};
    for (const auto& [id, english] : en.dialogs) {
        SCOPED_TRACE(id);
        if (!ko.dialogs.count(id)) continue;
        const auto& korean = ko.dialogs.at(id);
        EXPECT_EQ(korean.style, english.style);
        EXPECT_EQ(korean.ex_style, english.ex_style);
        if (id == IDD_MOU_HOTKEY) {
            using Size = std::pair<int, int>;
            EXPECT_EQ(Size(english.cx, english.cy), Size(264, 124));
            EXPECT_EQ(Size(korean.cx, korean.cy), Size(273, 125));
        }
        auto controls = korean.controls;
        if (id == IDD_HID_PAIRING) {
            // Its own buttons "Next" and "Cancel", created hidden and disabled; its Cancel reads "Close".
            for (const auto& [extra, text] : {std::pair{std::uint32_t{IDC_PAIR_NEXT}, "다음"}, std::pair{std::uint32_t{IDC_PAIR_SECOND_CANCEL}, "취소"}}) {
                SCOPED_TRACE(extra);
                const auto it = std::find_if(controls.begin(), controls.end(), [&, extra = extra](const auto& c) { return c.id == extra; });
                ASSERT_NE(it, controls.end());
                EXPECT_EQ(it->class_name, "Button");
                EXPECT_EQ(it->text, text);
                EXPECT_EQ(it->style & (WS_VISIBLE | WS_DISABLED), WS_DISABLED);
                controls.erase(it);
            }
            const auto close = std::find_if(controls.begin(), controls.end(), [](const auto& c) { return c.id == static_cast<std::uint32_t>(IDCANCEL); });
            ASSERT_NE(close, controls.end());
            EXPECT_EQ(close->text, "닫기");
        }
        const auto inOrder = [&, id = id](std::vector<platform::ui::DialogControl> list) {
            if (reordered.count(id))
                std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
            return list;
        };
        const auto korean_controls = inOrder(controls);
        const auto english_controls = inOrder(english.controls);
        ASSERT_EQ(korean_controls.size(), english_controls.size());
        for (std::size_t i = 0; i < english_controls.size(); ++i) {
            SCOPED_TRACE(english_controls[i].id);
            EXPECT_EQ(korean_controls[i].id, english_controls[i].id);
            EXPECT_EQ(korean_controls[i].class_name, english_controls[i].class_name);
            EXPECT_EQ(korean_controls[i].style, english_controls[i].style);
            EXPECT_EQ(korean_controls[i].picture_id, english_controls[i].picture_id);
        }
    }
}

// A menu's twin has the same items with the same commands and flags, popups alike, in order.
void expectSameShape(const std::vector<platform::ui::MenuItem>& korean, const std::vector<platform::ui::MenuItem>& english) {
    ASSERT_EQ(korean.size(), english.size());
    for (std::size_t i = 0; i < english.size(); ++i) {
        SCOPED_TRACE(english[i].text);
        EXPECT_EQ(korean[i].id, english[i].id);
        EXPECT_EQ(korean[i].flags, english[i].flags);
        EXPECT_EQ(korean[i].text.empty(), english[i].text.empty());
        expectSameShape(korean[i].children, english[i].children);
    }
}

TEST(KoreanResources, MenusHaveTheEnglishCommandsInTheEnglishOrder) {
    const auto& ko = koreanPack();
    const auto& en = englishPack();
    for (const auto& [id, menu] : en.menus) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(ko.menus.count(id));
        expectSameShape(ko.menus.at(id).items, menu.items);
    }
    for (const auto& [name, menu] : en.named.menus) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ko.named.menus.count(name));
        expectSameShape(ko.named.menus.at(name).items, menu.items);
    }
}

// Toolbars and accelerator tables hold no text: the Korean library carries the English ones as
// they are, numbered or named, so the frame has the same buttons and keys in either language.
TEST(KoreanResources, ToolbarsAndAcceleratorsAreTheEnglishOnes) {
    const auto& ko = koreanPack();
    const auto& en = englishPack();
    EXPECT_EQ(ko.toolbars, en.toolbars);
    EXPECT_EQ(ko.named.toolbars, en.named.toolbars);
    EXPECT_EQ(ko.accelerators, en.accelerators);
    EXPECT_EQ(ko.named.accelerators, en.named.accelerators);
}

// The rows whose Korean wording is fixed, byte for byte: placeholders stay in Latin letters, and
// the toolbar's "Info" keeps its menu prompt and tooltip apart with "\n".
TEST(KoreanResources, TellingRowsKeepTheirKoreanTextsAndPlaceholders) {
    const auto& strings = koreanPack().strings;
    const std::pair<std::uint32_t, const char*> rows[] = {
        {126, "Velmar Center"},
        {149, "Velmar 오류"},
        {150, "Velmar 경고"},
        {151, "Velmar 정보"},
        {155, "멀티미디어-키 입력(&M)"},
        {156, "Velmar Center 열기(&O)"},
        {157, "종료(&X)"},
        {158, "Velmar 동작(&P)"},
        {159, "활성화(&E)"},
        {160, "비활성화(&D)"},
        {178, "[Velmar 서버 모드] 동작 비활성화됨"},
        {184, "[Velmar 서버 모드] 블루투스 콘트롤러 꺼짐"},
        {185, "[Velmar 서버 모드] 블루투스 연결 안됨"},
        {186, "[Velmar 서버 모드] 클라이언트 장치(들) 연결됨"},
        {187, "[Velmar 서버 모드] 왼쪽 장치에 키보드/마우스 입력 중"},
        {188, "[Velmar 서버 모드] 오른쪽 장치에 키보드/마우스 입력 중"},
        {189, "[Velmar 서버 모드] 위쪽 장치에 키보드/마우스 입력 중"},
        {190, "[Velmar 서버 모드] 아래쪽 장치에 키보드/마우스 입력 중"},
        {191, "클라이언트 모드로 전환(&S)"},
        {192, "서버 모드로 전환(&S)"},
        {193, "[Velmar 클라이언트 모드] 블루투스 연결 안됨"},
        {194, "[Velmar 클라이언트 모드] 블루투스 연결됨"},
        {195, "[Velmar 클라이언트 모드] 블루투스 콘트롤러 꺼짐"},
        {196, "아이콘 파일(.ico)을 [ICONPATH]로 복사하여\n자신의 아이콘을 사용할 수 있습니다."},
        {218, "CLIENTDEVICE는 이미 페어링되어 있습니다."},
        {220, "남은 알림 시간: SSS초"},
        {221, "남은 알림 시간: MMM분"},
        {229, "남은 알림 시간: MMM분 SSS초"},
        {243, "버전 VELMARVERSIONVAL"},
        {247, "Velmar 서버 선택(&E)"},
        {248, "서버 없음"},
        {249, "Velmar 서버 추가(&D)"},
        {250, "블루투스 장치 보기(&B)"},
        {254, "[Velmar 클라이언트 모드] 동작 비활성화됨"},
        {257, "Velmar 자동실행"},
        {258, "Velmar 자동실행을 유지하겠습니까?"},
        {1040, "정말로 [CLIENTDEVICE]를 제거하시겠습니까?"},
        {1243, "활성화(&E)"},
        {1244, "비활성화(&D)"},
        {1245, "종료 시 확인(&C)"},
        {1246, "자동 시작...(&A)"},
        {1247, "네트워크 설정(&N)"},
        {32873, "도벡스 Velmar 정보\nVelmar 정보"},
    };
    for (const auto& [id, text] : rows) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(strings.count(id));
        EXPECT_EQ(strings.at(id), text);
    }
    EXPECT_EQ(koreanPack().dialogs.at(IDD_ABOUTBOX).controls.back().text, "확인");
}

// The window layer's own texts: the Korean pack has every one, with the English placeholders,
// and nothing else in the class library's range; the English program keeps them built in.
TEST(KoreanResources, CarriesEveryTextOfTheWindowLayer) {
    const auto& strings = koreanPack().strings;
    std::set<std::uint32_t> expected;
    for (const auto& [id, english] : platform::ui::libraryTexts()) {
        const auto number = static_cast<std::uint32_t>(id);
        SCOPED_TRACE(number);
        expected.insert(number);
        ASSERT_TRUE(strings.count(number));
        const std::wstring korean = platform::ui::widen(strings.at(number));
        for (const wchar_t* placeholder : {L"%1", L"%2"})
            EXPECT_EQ(korean.find(placeholder) != std::wstring::npos, std::wstring(english).find(placeholder) != std::wstring::npos);
    }
    std::set<std::uint32_t> library;
    for (const auto& [id, text] : strings)
        if (id >= kLibraryStrings) library.insert(id);
    EXPECT_EQ(library, expected);
    for (const auto& [id, text] : englishPack().strings) EXPECT_LT(id, kLibraryStrings) << id;
}

// With the Korean library as the resource module, a data-exchange failure speaks Korean with the
// numbers in their places; without it, English.
TEST(KoreanResources, TheWindowLayerSpeaksTheLanguageOfTheModule) {
    using namespace platform::ui;
    auto created = WindowSystem::create({});
    ASSERT_TRUE(created) << created.error().message();
    auto ui = std::move(created.value());
    struct Case {
        std::shared_ptr<ResourceModule> module;
        std::wstring range;
        std::wstring too_long;
    };
    const Case cases[] = {
        {nullptr, L"Enter an integer between 1 and 65535.", L"Please enter no more than 15 characters."},
        {std::make_shared<ResourceModule>(koreanPack()), L"1에서 65535 사이의 정수를 입력하십시오.", L"15자 이하로 입력하십시오."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module ? "Korean" : "English");
        ResourceModule::setCurrent(c.module);
        ui->messageBoxes().clear();
        CWnd window;
        CDataExchange range(&window, 1);
        DDV_MinMaxInt(&range, 70000, 1, 65535);
        EXPECT_TRUE(range.Failed());
        CDataExchange length(&window, 1);
        DDV_MaxChars(&length, std::wstring(16, L'x'), 15);
        const auto boxes = ui->messageBoxes().records();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, c.range);
        EXPECT_EQ(boxes[1].text, c.too_long);
    }
    ResourceModule::setCurrent(nullptr);
}

// No one-line text (caption, push button, check box, radio button, group box, static of one line)
// of a dialog of the English or the Korean library is cut, at 100 % and at 150 %, in the font
// the renderer draws it in. Every captioned control is either looked at or a static of two lines
// or more, whose text wraps.
TEST(KoreanResources, OneLineTextsOfEveryDialogShowWholeInEitherLanguage) {
    using namespace platform::ui;
    installMeasuredDialogFont();  // as the program and the snapshots lay dialogs out
    struct Language {
        const char* name;
        const ResourcePack& pack;
    };
    for (const Language language : {Language{"en", englishPack()}, Language{"ko", koreanPack()}}) {
        for (const unsigned dpi : {96u, 144u}) {
            SCOPED_TRACE(fmt::format("{} at {} DPI", language.name, dpi));
            WindowSystem::Options options;
            options.monitors = {MonitorInfo{Rect{0, 0, 3840, 2160}, Rect{0, 0, 3840, 2120}, dpi, true, L"DISPLAY1"}};
            auto created = WindowSystem::create(std::move(options));
            ASSERT_TRUE(created) << created.error().message();
            auto ui = std::move(created.value());
            const int line = measureDialogFont(L"MS Shell Dlg", 8, dpi).cy;
            std::size_t checked = 0;
            for (const auto& [id, dialog] : language.pack.dialogs) {
                const Hwnd shown = showPackDialog(std::make_shared<ResourceModule>(language.pack), id);
                ASSERT_TRUE(shown) << id;
                checked += tests::expectWholeTexts(windowTextFits(shown), fmt::format("dialog {}", id));
                for (const Hwnd control : ui->children(shown)) {
                    std::wstring cls = ui->className(control);
                    for (auto& c : cls) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
                    const bool captioned = (cls == L"static" && (ui->style(control) & SS_TYPEMASK) <= 2) || cls == L"button";
                    if (!captioned || ui->getWindowText(control).empty() || captionFit(control)) continue;
                    EXPECT_TRUE(cls == L"static" && ui->getWindowRect(control).height() >= 2 * line)
                        << "dialog " << id << " control " << ui->getDlgCtrlID(control) << " is not looked at: "
                        << narrow(ui->getWindowText(control));
                }
                ui->destroyWindow(shown);
            }
            EXPECT_GT(checked, language.pack.dialogs.size()) << "texts looked at";
            ::testing::Test::RecordProperty(fmt::format("texts_checked_{}_{}dpi", language.name, dpi), static_cast<int>(checked));
        }
        ResourceModule::setCurrent(nullptr);
    }
    setDialogFontMeasure({});
}

// Every Korean text shows: the dialog font's faces have a glyph for each character, in the
// strings, the dialogs (captions and controls) and the menus.
void expectGlyphsFor(const std::vector<platform::ui::MenuItem>& items) {
    for (const auto& item : items) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(platform::ui::missingGlyphs(platform::ui::widen(item.text)), 0);
        expectGlyphsFor(item.children);
    }
}

TEST(KoreanResources, EveryTextIsCoveredByTheInstalledFaces) {
    const auto& pack = koreanPack();
    for (const auto& [id, text] : pack.strings) {
        SCOPED_TRACE(id);
        EXPECT_EQ(platform::ui::missingGlyphs(platform::ui::widen(text)), 0);
    }
    for (const auto& [id, dialog] : pack.dialogs) {
        SCOPED_TRACE(dialog.caption);
        EXPECT_EQ(platform::ui::missingGlyphs(platform::ui::widen(dialog.caption)), 0);
        for (const auto& control : dialog.controls) {
            SCOPED_TRACE(control.text);
            EXPECT_EQ(platform::ui::missingGlyphs(platform::ui::widen(control.text)), 0);
        }
    }
    for (const auto& [id, menu] : pack.menus) expectGlyphsFor(menu.items);
    for (const auto& [name, menu] : pack.named.menus) expectGlyphsFor(menu.items);
}

}  // namespace
