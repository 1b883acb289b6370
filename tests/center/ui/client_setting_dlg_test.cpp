#include "center/ui/client_setting_dlg.hpp"

#include "center/core/tray_state.hpp"
#include "center/ui/client_icon_dlg.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/wide_text.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;
using center_ui_tests::Scripted;
using platform::ui::BST_CHECKED;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;

using SettingsDialog = Scripted<CClientSettingDlg>;
using IconDialog = Scripted<CClientIconDlg>;

constexpr core::DeviceSlot kPhoneSlot = 2;

// A phone in slot 2 in absolute mouse mode: 1080 x 2340 portrait, speed 9, icon 2, dragging and
// clipboard sync off; the device-type names as the layout view fills them.
class ClientSettingTest : public center_ui_tests::SettingsDialogFixture {
protected:
    void SetUp() override {
        addSlot(kPhoneSlot, 1, {1, 2, 3, 4, 5, 6});
        startServer();
        auto& device = phone();
        device.display_name = L"Phone";
        device.screen_width = 1080;
        device.screen_height = 2340;
        device.portrait = true;
        device.mouse_mode = 1;
        device.pointer_speed = 9;
        device.icon_index = 2;
        device.mouse_dragging = false;
        device.clipboard_text_sync = false;
        engine_->deviceTypeNames() = {L"Desktop", L"Laptop", L"Smartphone1", L"Smartphone2", L"TabletPC1", L"TabletPC2", L"This PC"};
    }
    DeviceRecord& phone() { return engine_->configImage().devices[kPhoneSlot]; }
    // The settings records sent for the phone.
    std::vector<core::Bytes> sentSettings() {
        std::vector<core::Bytes> records;
        for (auto& [slot, payload] : sent(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS)) {
            EXPECT_EQ(slot, kPhoneSlot);
            records.push_back(payload);
        }
        return records;
    }
    // The phone's record as sent: keep, 0, width, height, portrait, icon, dragging, mode, speed,
    // clipboard, then the PC-client bytes and 0.
    static core::Bytes record(std::uint8_t mode, std::uint8_t icon = 2, std::uint8_t dragging = 0) {
        return {1, 0, 0x38, 0x04, 0x24, 0x09, 1, icon, dragging, mode, 9, 0, 0, 0, 0, 0};
    }
};

TEST_F(ClientSettingTest, RelativeModeShowsPlaceholdersAndApplyingKeepsTheAbsoluteValues) {
    SettingsDialog dialog(
        [](SettingsDialog& d) {
            EXPECT_EQ(d.item(IDC_CLIENT_WIDTH)->GetWindowText(), L"1080");
            EXPECT_EQ(d.item(IDC_CLIENT_HEIGHT)->GetWindowText(), L"2340");
            EXPECT_EQ(d.item(IDC_CLIENT_ORIENTATION)->SendMessage(platform::ui::CB_GETCURSEL), 0);
            EXPECT_EQ(d.item(IDC_CLIENT_SPEED)->SendMessage(platform::ui::TBM_GETPOS), 9);
            d.click(IDC_CLIENT_RELATIVE);
            EXPECT_TRUE(d.enabled(IDC_DIALOG_APPLY));
            EXPECT_EQ(d.item(IDC_CLIENT_SPEED)->SendMessage(platform::ui::TBM_GETPOS), 6);
            for (int control : {IDC_CLIENT_SPEED, IDC_CLIENT_WIDTH, IDC_CLIENT_HEIGHT, IDC_CLIENT_ORIENTATION,
                                IDC_CLIENT_SPEED_LABEL, IDC_CLIENT_SIZE_LABEL}) {
                SCOPED_TRACE(control);
                EXPECT_FALSE(d.enabled(control));
            }
            EXPECT_EQ(d.item(IDC_CLIENT_WIDTH)->GetWindowText(), L"");
            EXPECT_EQ(d.item(IDC_CLIENT_ORIENTATION)->SendMessage(platform::ui::CB_GETCURSEL), -1);
            d.click(IDOK);
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), kChangedMouseMode);
    EXPECT_EQ(sentSettings(), std::vector<core::Bytes>{record(0)});
}

TEST_F(ClientSettingTest, AReportedScreenSizeStaysDisabledInTheAbsoluteModes) {
    struct Case {
        bool reported;
        int mode_button;
    };
    const Case cases[] = {{false, IDC_CLIENT_ABSOLUTE}, {false, IDC_CLIENT_TOUCH}, {true, IDC_CLIENT_ABSOLUTE}, {true, IDC_CLIENT_TOUCH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reported << " " << c.mode_button);
        phone().size_reported = c.reported;
        phone().mouse_mode = 0;
        SettingsDialog dialog(
            [&](SettingsDialog& d) {
                d.click(c.mode_button);
                for (int control : {IDC_CLIENT_WIDTH, IDC_CLIENT_HEIGHT, IDC_CLIENT_ORIENTATION})
                    EXPECT_EQ(d.enabled(control), !c.reported);
                EXPECT_TRUE(d.enabled(IDC_CLIENT_SPEED));
                EXPECT_TRUE(d.enabled(IDC_CLIENT_SIZE_LABEL));
                EXPECT_EQ(d.item(IDC_CLIENT_WIDTH)->GetWindowText(), L"1080");
                d.click(IDCANCEL);
            },
            *engine_, kPhoneSlot, nullptr);
        EXPECT_EQ(dialog.DoModal(), 0);
    }
}

TEST_F(ClientSettingTest, NamesEmptyOrRefusedPutTheStoredOneBackAndSendNothing) {
    // The simulated stack lists no device at this address, so it refuses the rename.
    for (const std::wstring typed : {L"", L"My phone"}) {
        SCOPED_TRACE(platform::ui::narrow(typed));
        SettingsDialog dialog(
            [&](SettingsDialog& d) {
                EXPECT_EQ(d.item(IDC_CLIENT_NAME)->GetWindowText(), L"Phone");
                d.item(IDC_CLIENT_NAME)->SetWindowText(typed);
                EXPECT_TRUE(d.enabled(IDC_DIALOG_APPLY));
                d.click(IDC_DIALOG_APPLY);
                EXPECT_EQ(d.item(IDC_CLIENT_NAME)->GetWindowText(), L"Phone");
                d.click(IDCANCEL);
            },
            *engine_, kPhoneSlot, nullptr);
        EXPECT_EQ(dialog.DoModal(), 0);
        EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_RENAME_DEVICE).empty());
        EXPECT_TRUE(sentSettings().empty());
    }
}

TEST_F(ClientSettingTest, ApplyTwiceSendsOnceAndCancelStillReportsIt) {
    SettingsDialog dialog(
        [](SettingsDialog& d) {
            d.click(IDC_CLIENT_DRAG);
            d.click(IDC_CLIENT_TOUCH);
            d.click(IDC_DIALOG_APPLY);
            EXPECT_FALSE(d.enabled(IDC_DIALOG_APPLY));
            d.click(IDC_DIALOG_APPLY);
            d.click(IDCANCEL);
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), kChangedMouseDragging | kChangedMouseMode);
    EXPECT_EQ(sentSettings(), std::vector<core::Bytes>{record(2, 2, 1)});
}

TEST_F(ClientSettingTest, SpeedReleaseEnablesApplyAndTheNewSpeedIsSent) {
    SettingsDialog dialog(
        [](SettingsDialog& d) {
            const platform::ui::Hwnd speed = d.item(IDC_CLIENT_SPEED)->m_hWnd;
            const int width = d.item(IDC_CLIENT_SPEED)->GetClientRect().width();
            platform::ui::system().sendMessage(speed, platform::ui::WM_LBUTTONDOWN, platform::ui::MK_LBUTTON, 0);
            EXPECT_FALSE(d.enabled(IDC_DIALOG_APPLY)) << "not while the thumb is held";
            platform::ui::system().sendMessage(speed, platform::ui::WM_LBUTTONUP, 0,
                                               platform::ui::makeLParam(static_cast<std::uint16_t>(width), 0));
            EXPECT_TRUE(d.enabled(IDC_DIALOG_APPLY));
            d.click(IDOK);
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);
    auto expected = record(1);
    expected[10] = 1;  // the thumb was let go at the slow end
    EXPECT_EQ(sentSettings(), std::vector<core::Bytes>{expected});
}

TEST_F(ClientSettingTest, DpiChangeReloadsTheIconAndTheNoteFont) {
    SettingsDialog dialog(
        [](SettingsDialog& d) {
            EXPECT_EQ(d.noteFontHeight(), 0) << "the template's font at 96 DPI";
            EXPECT_EQ(platform::ui::imageListData(d.iconShown())->cx, 32);
            d.SendMessage(platform::ui::WM_DPICHANGED, 144 | (144 << 16), 0);
            EXPECT_EQ(d.noteFontHeight(), -14) << "7 points at 144 DPI";
            EXPECT_EQ(platform::ui::imageListData(d.iconShown())->cx, 48);
            const platform::ui::HFont at_144 = d.noteFont();
            for (const int note : {IDC_CLIENT_DRAG_NOTE, IDC_CLIENT_CLIPBOARD_NOTE}) {
                SCOPED_TRACE(note);
                EXPECT_EQ(d.item(note)->SendMessage(platform::ui::WM_GETFONT), static_cast<platform::ui::LResult>(at_144));
            }
            EXPECT_EQ(platform::ui::fontLogFont(at_144)->weight, platform::ui::FW_NORMAL);
            EXPECT_EQ(platform::ui::fontLogFont(at_144)->face, L"MS Shell Dlg") << "the dialog font's face";
            d.SendMessage(platform::ui::WM_DPICHANGED, 96 | (96 << 16), 0);
            EXPECT_EQ(d.noteFontHeight(), -11) << "8 points at 96 DPI";
            EXPECT_FALSE(platform::ui::fontLogFont(at_144)) << "the replaced font is deleted";
            EXPECT_EQ(d.item(IDC_CLIENT_CLIPBOARD_NOTE)->SendMessage(platform::ui::WM_GETFONT),
                      static_cast<platform::ui::LResult>(d.noteFont()));
            d.click(IDCANCEL);
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);
}

TEST(DeviceIconResource, EachIndexHasItsIconAndSixOrMoreShowThisPc) {
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {{0, 407}, {1, 411}, {2, 410}, {3, 421}, {4, 409},
                                                            {5, 408}, {6, 412}, {7, 412}, {255, 412}};
    for (const auto& [index, icon] : cases) {
        SCOPED_TRACE(index);
        EXPECT_EQ(DeviceIconResource(index), icon);
    }
}

TEST_F(ClientSettingTest, ChooserOffersSixIconsAndTheChoiceIsApplied) {
    SettingsDialog dialog(
        [this](SettingsDialog& d) {
            EXPECT_EQ(d.item(IDC_CLIENT_ICON_NAME)->GetWindowText(), L"Smartphone1");
            EXPECT_NE(d.iconShown(), 0u);
            // The chooser runs inside the dialog: choose the fourth icon there.
            IconDialog chooser(
                [](IconDialog& c) {
                    const platform::ui::Hwnd list = c.item(IDC_CLIENT_ICON_LIST)->m_hWnd;
                    const auto* state = platform::ui::listViewState(list);
                    ASSERT_EQ(state->items.size(), 6u);
                    for (int i = 0; i < 6; ++i) EXPECT_EQ(state->items[static_cast<std::size_t>(i)].data, i);
                    EXPECT_EQ(state->items[5].text, L"TabletPC2");
                    EXPECT_EQ(platform::ui::imageListData(state->normal_images)->images.size(), 7u);
                    platform::ui::LvItem select{platform::ui::LVIF_STATE, 3, 0, platform::ui::LVIS_SELECTED, platform::ui::LVIS_SELECTED};
                    c.item(IDC_CLIENT_ICON_LIST)->SendMessage(platform::ui::LVM_SETITEMSTATE, 3, reinterpret_cast<platform::ui::LParam>(&select));
                    c.click(IDOK);
                },
                *engine_, &d);
            EXPECT_EQ(chooser.DoModal(), 3);
            d.click(IDCANCEL);
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);

    phone().icon_index = 6;
    SettingsDialog this_pc(
        [this](SettingsDialog& d) {
            EXPECT_EQ(d.item(IDC_CLIENT_ICON_NAME)->GetWindowText(), L"This PC");
            const auto shown = platform::ui::imageListData(d.iconShown());
            const auto this_pc_icon = LoadIconWithScaleDown(*engine_->resourceLibrary(), 412, 32, 32);
            const auto expected = platform::ui::imageListData(this_pc_icon);
            platform::ui::imageListDestroy(this_pc_icon);
            ASSERT_TRUE(shown && expected);
            EXPECT_EQ(shown->images.front().pixels, expected->images.front().pixels);
            d.click(IDCANCEL);
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(this_pc.DoModal(), 0);
}

TEST_F(ClientSettingTest, DeviceGoneWhileTheChooserIsOpenClosesBoth) {
    SettingsDialog dialog(
        [this](SettingsDialog& d) {
            phone().present = false;
            // Handled inside the chooser's own loop, as the main window's message would be.
            d.PostMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
            d.click(IDC_CLIENT_CHANGE_ICON);
            EXPECT_TRUE(platform::ui::isDialogEnded(d.m_hWnd));
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);
    EXPECT_FALSE(windows().findWindow(std::nullopt, L"Change Client Device Icon"));
}

TEST_F(ClientSettingTest, ConfigurationChangesReloadOrEndTheDialog) {
    struct Case {
        const char* name;
        std::function<void()> change;
        int result;
    };
    const Case cases[] = {
        {"reloaded as it is", [] {}, 0},
        {"device gone", [this] { phone().present = false; }, 0},
        {"another radio", [this] { engine_->configImage().radio[0] ^= 1; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool still_open = false;
        SettingsDialog dialog(
            [&](SettingsDialog& d) {
                d.click(IDC_CLIENT_DRAG);
                c.change();
                d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
                still_open = !platform::ui::isDialogEnded(d.m_hWnd);
                if (still_open) {
                    EXPECT_NE(d.item(IDC_CLIENT_DRAG)->SendMessage(platform::ui::BM_GETCHECK), BST_CHECKED) << "shown again";
                    EXPECT_FALSE(d.enabled(IDC_DIALOG_APPLY));
                    d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 0);
                    EXPECT_FALSE(d.enabled(IDOK));
                    d.click(IDCANCEL);
                }
            },
            *engine_, kPhoneSlot, nullptr);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(still_open, std::string(c.name) == "reloaded as it is");
        phone().present = true;
        engine_->configImage().radio = center_tests::kRadio;
    }
}

// The Russian library: its long touch label becomes a short one with the long text as its tip.
class RussianClientSettingTest : public ClientSettingTest {
protected:
    void SetUp() override {
        if (const char* bin = std::getenv("VELMAR_BIN_DIR"))
            std::filesystem::copy_file(std::filesystem::path(bin) / "VelmarCenter.pack", programDir() / "VelmarCenterRU.pack");
        ClientSettingTest::SetUp();
    }
};

TEST_F(RussianClientSettingTest, TouchLabelIsShortWithTheLongOneAsItsTip) {
    ASSERT_EQ(engine_->languageCode(), "ru");
    SettingsDialog dialog(
        [](SettingsDialog& d) {
            const platform::ui::Hwnd touch = d.item(IDC_CLIENT_TOUCH)->m_hWnd;
            EXPECT_EQ(d.item(IDC_CLIENT_TOUCH)->GetWindowText(), L"Absolute Touch");
            EXPECT_EQ(platform::ui::tooltipText(d.tooltipWindow(), touch.toWParam()), L"Absolute Coordinate Touch Device");
            d.click(IDCANCEL);
        },
        *engine_, kPhoneSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);
}

}  // namespace
