#include "center/ui/hotkey_dialogs.hpp"

#include "center/ui/resource.h"
#include "core/main_config_record.hpp"
#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "tests/center/core/center_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Velmar::Center;
using center_tests::CenterFixture;
using platform::ui::MonitorInfo;

constexpr std::uint8_t kHotkeyServerMode = 1;
constexpr std::uint8_t kCtrl = 0;
constexpr std::uint8_t kAlt = 1;
constexpr std::uint8_t kWindows = 2;
constexpr std::uint8_t kShift = 3;
// A command the engine end reads only after everything sent before it.
constexpr std::uint8_t kMarkerCommand = core::PipeCommand::PIPE_CMD_MULTIMEDIA_KEY;

// Runs a script on a dialog once it is initialised, inside its modal loop.
template <class Dialog>
class Scripted : public Dialog {
public:
    Scripted(CoreEngine& engine, std::function<void(Scripted&)> script) : Dialog(engine, nullptr), script_(std::move(script)) {}
    platform::ui::BOOL OnInitDialog() override {
        const auto result = Dialog::OnInitDialog();
        script_(*this);
        return result;
    }
    platform::ui::CWnd* item(int id) const { return this->GetDlgItem(id); }
    void click(int id) { item(id)->SendMessage(platform::ui::BM_CLICK); }
    std::vector<std::wstring> entries(int id) const {
        std::vector<std::wstring> texts;
        for (const auto& entry : platform::ui::comboBoxState(item(id)->m_hWnd)->items) texts.push_back(entry.text);
        return texts;
    }
    void choose(int id, int index) {
        item(id)->SendMessage(platform::ui::CB_SHOWDROPDOWN, 1);
        platform::ui::comboBoxChoose(item(id)->m_hWnd, index);
    }

private:
    std::function<void(Scripted&)> script_;
};

// The server's main window linked to a hand-driven engine end, with F = Ctrl and S = Alt and the
// mouse hotkey on in Velmar.Cfg, and a monitor at 144 DPI beside the primary one.
class HotkeyDialogTest : public CenterFixture {
protected:
    void SetUp() override {
        platform::ui::initCommonControls();
        if (const char* bin = std::getenv("VELMAR_BIN_DIR"))
            std::filesystem::copy_file(std::filesystem::path(bin) / "VelmarCenterRes.pack", programDir() / "VelmarCenterRes.pack");
        windows().setMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, L"\\\\.\\DISPLAY1"},
                               MonitorInfo{{1920, 0, 4800, 1620}, {1920, 0, 4800, 1580}, 144, false, L"\\\\.\\DISPLAY2"}});
        setMode(kHotkeyServerMode);
        patch(velmarDir() / "Velmar.Cfg", core::MainConfigRecord::kHotkeyOffset, {1, kCtrl, kAlt, 3, 0});
        createWindow();
        acceptLink();
        answerHello(kHotkeyServerMode);
    }

    // The hotkey record sent before the marker, if any.
    std::optional<core::Bytes> sentHotkeys() {
        engine_->serviceLink().SendPipeCommand(kMarkerCommand, 99, nullptr, 0);
        std::optional<core::Bytes> record;
        for (;;) {
            const auto frame = tests::readWholePipeFrame(*engine_end_);
            if (frame[2] == kMarkerCommand && frame[3] == 99) return record;
            if (frame[2] == core::PipeCommand::PIPE_CMD_HOTKEY_SETTINGS) {
                EXPECT_FALSE(record) << "one record at most";
                record = core::Bytes(frame.begin() + 7, frame.end());
            }
        }
    }
    void loseLink() {
        send(WM_VELMAR_LINK_STATE, 1, 0);
        ASSERT_FALSE(engine_->linkConnected());
    }
};

using KbdDialog = Scripted<CKbdHotkeyDlg>;
using MouDialog = Scripted<CMouHotkeyDlg>;

TEST_F(HotkeyDialogTest, KeyboardDialogShowsTheConfiguredPair) {
    KbdDialog dialog(*engine_, [](KbdDialog& d) {
        EXPECT_EQ(d.GetWindowText(), L"Keyboard Hotkey");
        EXPECT_EQ(d.entries(IDC_KBD_FIRST), (std::vector<std::wstring>{L"<Ctrl>-Key", L"<Alt>-Key", L"<Windows>-Key", L"<Shift>-Key"}));
        EXPECT_EQ(d.entries(IDC_KBD_SECOND), (std::vector<std::wstring>{L"<Alt>-Key", L"<Windows>-Key", L"<Shift>-Key"}));
        EXPECT_EQ(d.item(IDC_KBD_FIRST_TEXT)->GetWindowText(), L"<Ctrl>-Key");
        EXPECT_EQ(d.item(IDC_KBD_SECOND_TEXT)->GetWindowText(), L"<Alt>-Key");
        EXPECT_TRUE(d.item(IDOK)->IsWindowEnabled());
        EXPECT_FALSE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
        d.click(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_FALSE(sentHotkeys());
    EXPECT_FALSE(engine_->settingsWindow()) << "the dialog is no longer registered";
}

TEST_F(HotkeyDialogTest, KeyboardChoicesSendOnlyWhatDiffersFromTheConfiguration) {
    struct Case {
        const char* name;
        std::function<void(KbdDialog&)> choose;
        std::vector<std::wstring> second_entries;
        std::wstring second_text;
        std::optional<core::Bytes> sent;  // mouse, F, S, auto-lock, pacing, reserved
    };
    const Case cases[] = {
        {"Alt for F takes S's place: S becomes the first left, Ctrl",
         [](KbdDialog& d) { d.choose(IDC_KBD_FIRST, kAlt); },
         {L"<Ctrl>-Key", L"<Windows>-Key", L"<Shift>-Key"},
         L"<Ctrl>-Key",
         core::Bytes{1, kAlt, kCtrl, 3, 0, 0, 0}},
        {"Shift for F keeps S",
         [](KbdDialog& d) { d.choose(IDC_KBD_FIRST, kShift); },
         {L"<Ctrl>-Key", L"<Alt>-Key", L"<Windows>-Key"},
         L"<Alt>-Key",
         core::Bytes{1, kShift, kAlt, 3, 0, 0, 0}},
        {"Windows for S",
         [](KbdDialog& d) { d.choose(IDC_KBD_SECOND, 1); },
         {L"<Alt>-Key", L"<Windows>-Key", L"<Shift>-Key"},
         L"<Windows>-Key",
         core::Bytes{1, kCtrl, kWindows, 3, 0, 0, 0}},
        {"F away and back: the configured pair",
         [](KbdDialog& d) {
             d.choose(IDC_KBD_FIRST, kWindows);
             d.choose(IDC_KBD_FIRST, kCtrl);
         },
         {L"<Alt>-Key", L"<Windows>-Key", L"<Shift>-Key"},
         L"<Alt>-Key",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KbdDialog dialog(*engine_, [&](KbdDialog& d) {
            c.choose(d);
            EXPECT_EQ(d.entries(IDC_KBD_SECOND), c.second_entries);
            EXPECT_EQ(d.item(IDC_KBD_SECOND_TEXT)->GetWindowText(), c.second_text);
            EXPECT_TRUE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
            d.click(IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), 0);
        EXPECT_EQ(sentHotkeys(), c.sent);
        // The engine program's view comes back with the next reading of the files.
        engine_->configImage().first_modifier = kCtrl;
        engine_->configImage().second_modifier = kAlt;
    }
}

TEST_F(HotkeyDialogTest, ApplyTwiceSendsOnceAndReloadFollowsTheConfiguration) {
    KbdDialog dialog(*engine_, [&](KbdDialog& d) {
        d.choose(IDC_KBD_SECOND, 2);  // Shift
        d.click(IDC_DIALOG_APPLY);
        EXPECT_FALSE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
        d.click(IDC_DIALOG_APPLY);
        engine_->configImage().first_modifier = kWindows;
        engine_->configImage().second_modifier = kCtrl;
        d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
        EXPECT_EQ(d.item(IDC_KBD_FIRST_TEXT)->GetWindowText(), L"<Windows>-Key");
        EXPECT_EQ(d.item(IDC_KBD_SECOND_TEXT)->GetWindowText(), L"<Ctrl>-Key");
        d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 0);
        EXPECT_FALSE(d.item(IDOK)->IsWindowEnabled());
        d.click(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(sentHotkeys(), (core::Bytes{1, kCtrl, kShift, 3, 0, 0, 0}));
}

TEST_F(HotkeyDialogTest, WithTheLinkDownOkAndApplyStayDisabledAndCancelSendsNothing) {
    loseLink();
    KbdDialog keyboard(*engine_, [](KbdDialog& d) {
        d.choose(IDC_KBD_FIRST, kShift);
        EXPECT_FALSE(d.item(IDOK)->IsWindowEnabled());
        EXPECT_FALSE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
        d.click(IDOK);  // a disabled button does nothing
        EXPECT_TRUE(d.IsWindowVisible() || d.m_hWnd);
        d.click(IDCANCEL);
    });
    EXPECT_EQ(keyboard.DoModal(), -1);
    MouDialog mouse(*engine_, [](MouDialog& d) {
        d.click(IDC_MOU_ENABLED);
        EXPECT_FALSE(d.item(IDOK)->IsWindowEnabled());
        EXPECT_FALSE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
        d.click(IDCANCEL);
    });
    EXPECT_EQ(mouse.DoModal(), -1);
    EXPECT_TRUE(engine_->configImage().mouse_hotkey_enabled);
    EXPECT_EQ(engine_->configImage().first_modifier, kCtrl);
}

TEST_F(HotkeyDialogTest, MouseDialogSendsTheBoxOnlyWhenItDiffers) {
    struct Case {
        const char* name;
        int clicks;
        std::optional<core::Bytes> sent;
    };
    const Case cases[] = {
        {"unticked", 1, core::Bytes{0, kCtrl, kAlt, 3, 0, 0, 0}},
        {"unticked and ticked again", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MouDialog dialog(*engine_, [&](MouDialog& d) {
            EXPECT_EQ(d.item(IDC_MOU_ENABLED)->SendMessage(platform::ui::BM_GETCHECK), platform::ui::BST_CHECKED);
            for (int i = 0; i < c.clicks; ++i) d.click(IDC_MOU_ENABLED);
            EXPECT_TRUE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
            d.click(IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), 0);
        EXPECT_EQ(sentHotkeys(), c.sent);
        engine_->configImage().mouse_hotkey_enabled = true;
    }
}

TEST(MouseHotkeyPicture, EachListedScaleHasItsPictureAndOthersTake331) {
    const std::pair<int, std::uint32_t> cases[] = {{100, 331}, {110, 331}, {125, 441}, {150, 440}, {175, 439},
                                                   {200, 524}, {225, 525}, {250, 526}, {275, 527}, {300, 528},
                                                   {325, 331}, {0, 331}};
    for (const auto& [scale, picture] : cases) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(MouseHotkeyPicture(scale), picture);
    }
}

TEST_F(HotkeyDialogTest, MouseDialogShowsThePictureOfItsDpiOverTheLayoutView) {
    // A window standing in for the layout view, on the 144 DPI monitor.
    platform::ui::CWnd view;
    ASSERT_TRUE(view.CreateEx(0, L"Static", L"view", platform::ui::WS_POPUP, platform::ui::Rect{2000, 100, 3400, 1000}, nullptr, 0));
    engine_->setLayoutViewWindow(view.m_hWnd);
    const auto library = engine_->resourceLibrary();
    ASSERT_TRUE(library);
    MouDialog dialog(*engine_, [&](MouDialog& d) {
        const platform::ui::Rect rect = d.GetWindowRect();
        EXPECT_EQ(rect.top, 100);
        EXPECT_EQ(rect.left + rect.width() / 2, 2700);
        EXPECT_EQ(d.GetDpiForWindow(), 144u);
        const auto shown = static_cast<platform::ui::HBitmap>(
            d.item(IDC_MOU_PICTURE)->SendMessage(platform::ui::STM_GETIMAGE, platform::ui::IMAGE_BITMAP));
        EXPECT_EQ(shown, d.picture());
        EXPECT_EQ(platform::ui::bitmapPng(shown), library->bitmap(440)->png);
        // Moved to a monitor of 96 DPI: the 100 % picture.
        d.SendMessage(platform::ui::WM_DPICHANGED, 96 | (96 << 16), 0);
        EXPECT_EQ(platform::ui::bitmapPng(d.picture()), library->bitmap(331)->png);
        d.click(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), -1);
    view.DestroyWindow();
}

}  // namespace
