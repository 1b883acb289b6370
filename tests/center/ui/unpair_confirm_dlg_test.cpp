#include "center/ui/unpair_confirm_dlg.hpp"

#include "center/core/messages.hpp"
#include "center/ui/resource.h"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/support/child_process.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;
using center_ui_tests::Scripted;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;

using UnpairDialog = Scripted<CUnpairConfirmDlg>;

constexpr core::DeviceSlot kTabletSlot = 3;

class UnpairConfirmTest : public center_ui_tests::SettingsDialogFixture {
protected:
    void SetUp() override {
        addSlot(kTabletSlot, 0, {1, 2, 3, 4, 5, 6});
        startServer();
        tablet().display_name = L"Tablet";
        tablet().icon_index = 4;
    }
    DeviceRecord& tablet() { return engine_->configImage().devices[kTabletSlot]; }
    int run(std::function<void(UnpairDialog&)> script, int slot = kTabletSlot) {
        UnpairDialog dialog(
            [&](UnpairDialog& d) {
                script(d);
                if (platform::ui::system().isWindow(d.m_hWnd) && !platform::ui::isDialogEnded(d.m_hWnd)) {
                    ADD_FAILURE() << "the question is still open";
                    d.EndDialog(-99);
                }
            },
            *engine_, nullptr, platform::ui::HImageList{0}, slot);
        return static_cast<int>(dialog.DoModal());
    }
};

TEST_F(UnpairConfirmTest, YesRemovesTheDeviceByItsRecordWithByteZeroCleared) {
    const int result = run([](UnpairDialog& d) {
        EXPECT_EQ(d.GetWindowText(), L"Remove Bluetooth Pairing");
        EXPECT_EQ(d.item(IDC_UNPAIR_QUESTION)->GetWindowText(), L"Are you sure you want to remove [Tablet]?");
        EXPECT_EQ(d.item(IDOK)->GetWindowText(), L"Yes");
        EXPECT_EQ(d.item(IDCANCEL)->GetWindowText(), L"No");
        const auto font = platform::ui::fontLogFont(d.questionFont());
        ASSERT_TRUE(font);
        EXPECT_EQ(font->height, -12) << "9 points at 96 DPI";
        EXPECT_EQ(font->weight, platform::ui::FW_MEDIUM);
        d.ShowWindow(platform::ui::SW_SHOW);
        EXPECT_TRUE(platform::ui::writePng(platform::ui::renderWindow(d.m_hWnd),
                                           tests::snapshotPath("shown-dialog-312-en-100pct.png").string()));
        d.click(IDOK);
    });
    ASSERT_EQ(result, 1);
    ASSERT_TRUE(RemovePairedDevice(*engine_, kTabletSlot));
    const auto records = sent(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, kTabletSlot);
    ASSERT_EQ(records[0].second.size(), core::DeviceSettingsRecord::kSize);
    EXPECT_EQ(records[0].second[0], 0);
    EXPECT_EQ(records[0].second[7], 4) << "the rest of the record is the slot's";
}

TEST_F(UnpairConfirmTest, NoTheCloseBoxAndAVanishedDeviceOrRadioAnswerMinusOne) {
    struct Case {
        const char* name;
        std::function<void(UnpairDialog&)> act;
    };
    const Case cases[] = {
        {"No", [](UnpairDialog& d) { d.click(IDCANCEL); }},
        {"close box", [](UnpairDialog& d) { d.SendMessage(platform::ui::WM_CLOSE); }},
        {"device gone", [this](UnpairDialog& d) {
             tablet().present = false;
             d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
             tablet().present = true;
         }},
        {"radio changed", [this](UnpairDialog& d) {
             engine_->configImage().radio[0] ^= 0xFF;
             d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
             engine_->configImage().radio[0] ^= 0xFF;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.act), -1);
    }
    EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS).empty());
}

TEST_F(UnpairConfirmTest, ALostLinkDisablesBothAnswersUntilItIsBack) {
    const int result = run([](UnpairDialog& d) {
        d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 0);
        EXPECT_FALSE(d.enabled(IDOK));
        EXPECT_FALSE(d.enabled(IDCANCEL));
        // Enter does not confirm what the disabled button would not.
        d.SendMessage(platform::ui::WM_COMMAND, IDOK);
        d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
        EXPECT_TRUE(d.enabled(IDOK));
        EXPECT_TRUE(d.enabled(IDCANCEL));
        d.click(IDOK);
    });
    EXPECT_EQ(result, 1);
}

TEST_F(UnpairConfirmTest, OpensWithBothAnswersEnabledWithoutALinkAndRefusesABadSlot) {
    loseLink();
    EXPECT_EQ(run([](UnpairDialog& d) {
        EXPECT_TRUE(d.enabled(IDOK));
        EXPECT_TRUE(d.enabled(IDCANCEL));
        d.click(IDCANCEL);
    }), -1);
    EXPECT_EQ(run([](UnpairDialog&) {}, 6), 0);
    const auto boxes = windows().messageBoxes().records();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Invalid device index");
    EXPECT_EQ(boxes[0].caption, L"Velmar Error");
    EXPECT_EQ(boxes[0].type & 0xF0, platform::ui::MB_ICONERROR);
}

}  // namespace
