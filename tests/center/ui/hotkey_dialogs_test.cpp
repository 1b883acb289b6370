#include "center/ui/hotkey_dialogs.hpp"

#include "center/ui/resource.h"
#include "core/main_config_record.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Velmar::Center;
using center_ui_tests::Scripted;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;

constexpr std::uint8_t kCtrl = 0;
constexpr std::uint8_t kAlt = 1;
constexpr std::uint8_t kWindows = 2;
constexpr std::uint8_t kShift = 3;

// F = Ctrl and S = Alt and the mouse hotkey on in Velmar.Cfg.
class HotkeyDialogTest : public center_ui_tests::SettingsDialogFixture {
protected:
    void SetUp() override {
        patch(velmarDir() / "Velmar.Cfg", core::MainConfigRecord::kHotkeyOffset, {1, kCtrl, kAlt, 3, 0});
        startServer();
    }

    // The hotkey record sent, if any.
    std::optional<core::Bytes> sentHotkeys() {
        const auto frames = sent(core::PipeCommand::PIPE_CMD_HOTKEY_SETTINGS);
        EXPECT_LE(frames.size(), 1u) << "one record at most";
        if (frames.empty()) return std::nullopt;
        return frames.front().second;
    }
};

// The layout view as the dialogs see it: only its window matters to them.
class WindowOnlyLayoutView : public LayoutView {
public:
    explicit WindowOnlyLayoutView(platform::ui::Hwnd window) : window_(window) {}
    void Refresh(int) override {}
    void UnassignDevice(core::DeviceSlot) override {}
    void HighlightActivePosition(bool) override {}
    void RefreshDeviceSlot(core::DeviceSlot) override {}
    void UpdateBluetoothIndicator() override {}
    void UpdateDeviceButtons() override {}
    platform::ui::Hwnd ViewWindow() const override { return window_; }

private:
    platform::ui::Hwnd window_;
};

using KbdDialog = Scripted<CKbdHotkeyDlg>;
using MouDialog = Scripted<CMouHotkeyDlg>;

TEST_F(HotkeyDialogTest, KeyboardDialogShowsTheConfiguredPair) {
    KbdDialog dialog([](KbdDialog& d) {
        EXPECT_EQ(d.GetWindowText(), L"Keyboard Hotkey");
        EXPECT_EQ(d.entries(IDC_KBD_FIRST), (std::vector<std::wstring>{L"<Ctrl>-Key", L"<Alt>-Key", L"<Windows>-Key", L"<Shift>-Key"}));
        EXPECT_EQ(d.entries(IDC_KBD_SECOND), (std::vector<std::wstring>{L"<Alt>-Key", L"<Windows>-Key", L"<Shift>-Key"}));
        EXPECT_EQ(d.item(IDC_KBD_FIRST_TEXT)->GetWindowText(), L"<Ctrl>-Key");
        EXPECT_EQ(d.item(IDC_KBD_SECOND_TEXT)->GetWindowText(), L"<Alt>-Key");
        EXPECT_TRUE(d.item(IDOK)->IsWindowEnabled());
        EXPECT_FALSE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
        d.click(IDCANCEL);
    }, *engine_, nullptr);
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
        KbdDialog dialog([&](KbdDialog& d) {
            c.choose(d);
            EXPECT_EQ(d.entries(IDC_KBD_SECOND), c.second_entries);
            EXPECT_EQ(d.item(IDC_KBD_SECOND_TEXT)->GetWindowText(), c.second_text);
            EXPECT_TRUE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
            d.click(IDOK);
        }, *engine_, nullptr);
        EXPECT_EQ(dialog.DoModal(), 0);
        EXPECT_EQ(sentHotkeys(), c.sent);
        // The engine program's view comes back with the next reading of the files.
        engine_->configImage().first_modifier = kCtrl;
        engine_->configImage().second_modifier = kAlt;
    }
}

TEST_F(HotkeyDialogTest, ApplyTwiceSendsOnceAndReloadFollowsTheConfiguration) {
    KbdDialog dialog([&](KbdDialog& d) {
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
    }, *engine_, nullptr);
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(sentHotkeys(), (core::Bytes{1, kCtrl, kShift, 3, 0, 0, 0}));
}

TEST_F(HotkeyDialogTest, WithTheLinkDownOkAndApplyStayDisabledAndCancelSendsNothing) {
    loseLink();
    KbdDialog keyboard([](KbdDialog& d) {
        d.choose(IDC_KBD_FIRST, kShift);
        EXPECT_FALSE(d.item(IDOK)->IsWindowEnabled());
        EXPECT_FALSE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
        d.click(IDOK);  // a disabled button does nothing
        EXPECT_TRUE(d.IsWindowVisible() || d.m_hWnd);
        d.click(IDCANCEL);
    }, *engine_, nullptr);
    EXPECT_EQ(keyboard.DoModal(), -1);
    MouDialog mouse([](MouDialog& d) {
        d.click(IDC_MOU_ENABLED);
        EXPECT_FALSE(d.item(IDOK)->IsWindowEnabled());
        EXPECT_FALSE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
        d.click(IDCANCEL);
    }, *engine_, nullptr);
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
        MouDialog dialog([&](MouDialog& d) {
            EXPECT_EQ(d.item(IDC_MOU_ENABLED)->SendMessage(platform::ui::BM_GETCHECK), platform::ui::BST_CHECKED);
            for (int i = 0; i < c.clicks; ++i) d.click(IDC_MOU_ENABLED);
            EXPECT_TRUE(d.item(IDC_DIALOG_APPLY)->IsWindowEnabled());
            d.click(IDOK);
        }, *engine_, nullptr);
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
    WindowOnlyLayoutView layout(view.m_hWnd);
    engine_->setLayoutView(&layout);
    const auto library = engine_->resourceLibrary();
    ASSERT_TRUE(library);
    MouDialog dialog([&](MouDialog& d) {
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
    }, *engine_, nullptr);
    EXPECT_EQ(dialog.DoModal(), -1);
    engine_->setLayoutView(nullptr);
    view.DestroyWindow();
}

}  // namespace
