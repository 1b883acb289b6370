#include "center/ui/resource.h"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resources/resource_pack.hpp"
#include "platform/ui/wide_text.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// The program finds everything by id whichever library serves it: the Korean dialogs have the
// English dialogs' controls, classes and styles, and its menus and strings the English ids. A
// Korean dialog may carry controls of its own that are hidden and disabled (the pairing wizard's
// second row of buttons): nothing can reach them.
TEST(KoreanResources, CarriesTheEnglishIdsControlsAndStyles) {
    using platform::ui::WS_DISABLED;
    using platform::ui::WS_VISIBLE;
    const auto& ko = koreanPack();
    const auto& en = englishPack();
    for (const auto& [id, english] : en.dialogs) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(ko.dialogs.count(id));
        const auto& korean = ko.dialogs.at(id);
        EXPECT_EQ(korean.style, english.style);
        EXPECT_EQ(korean.ex_style, english.ex_style);
        auto controls = korean.controls;
        std::erase_if(controls, [&, &english = english](const auto& control) {
            const bool english_has_it = std::any_of(english.controls.begin(), english.controls.end(),
                                                    [&](const auto& other) { return other.id == control.id; });
            return !english_has_it && (control.style & WS_DISABLED) && !(control.style & WS_VISIBLE);
        });
        ASSERT_EQ(controls.size(), english.controls.size());
        for (std::size_t i = 0; i < english.controls.size(); ++i) {
            SCOPED_TRACE(english.controls[i].id);
            EXPECT_EQ(controls[i].id, english.controls[i].id);
            EXPECT_EQ(controls[i].class_name, english.controls[i].class_name);
            EXPECT_EQ(controls[i].style, english.controls[i].style);
            EXPECT_EQ(controls[i].picture_id, english.controls[i].picture_id);
        }
    }
    for (const auto& [id, menu] : en.menus) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(ko.menus.count(id));
    }
    for (const auto& [id, text] : en.strings) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(ko.strings.count(id));
    }
    EXPECT_TRUE(ko.named.menus.count("IDR_POPUP_TOOLBAR"));
}

TEST(KoreanResources, TellingRowsKeepTheirKoreanTextsAndPlaceholders) {
    const auto& strings = koreanPack().strings;
    const std::pair<std::uint32_t, const char*> rows[] = {
        {126, "Velmar Center"},
        {149, "Velmar 오류"},
        {158, "Velmar 동작(&P)"},
        {186, "[Velmar 서버 모드] 클라이언트 장치(들) 연결됨"},
        {196, "아이콘 파일(.ico)을 [ICONPATH]로 복사하여\n자신의 아이콘을 사용할 수 있습니다."},
        {229, "남은 알림 시간: MMM분 SSS초"},
        {243, "버전 VELMARVERSIONVAL"},
        {1040, "정말로 [CLIENTDEVICE]를 제거하시겠습니까?"},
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

// Every Korean text shows: the dialog font's faces have a glyph for each character.
TEST(KoreanResources, EveryTextIsCoveredByTheInstalledFaces) {
    const auto& pack = koreanPack();
    for (const auto& [id, text] : pack.strings) {
        SCOPED_TRACE(id);
        EXPECT_EQ(platform::ui::missingGlyphs(platform::ui::widen(text)), 0);
    }
    for (const auto& [id, dialog] : pack.dialogs) {
        for (const auto& control : dialog.controls) {
            SCOPED_TRACE(control.text);
            EXPECT_EQ(platform::ui::missingGlyphs(platform::ui::widen(control.text)), 0);
        }
    }
}

}  // namespace
