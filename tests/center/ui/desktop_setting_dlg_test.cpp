#include "center/ui/desktop_setting_dlg.hpp"

#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/resource.h"
#include "core/bytes.hpp"
#include "platform/sim/fake_net_info.hpp"
#include "platform/ui/controls/combo_box.hpp"
#include "tests/center/ui/scripted_adapter.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;
using center_ui_tests::Scripted;
using platform::IfType;
using platform::ui::BST_CHECKED;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;

using DesktopDialog = Scripted<CDesktopSettingDlg>;

constexpr core::DeviceSlot kPcSlot = 1;
constexpr std::uint16_t kPcPort = 17200;

platform::NetAdapter wiredAdapter() { return center_ui_tests::scriptedAdapter(IfType::ethernet, 2, "Intel Ethernet", true); }

// A server with a client PC in slot 1 ("Office PC", a laptop icon, reached over the wired
// adapter, Bluetooth preferred, dragging on, relative mouse, clipboard text sync off, sharing
// policy 0x25: clipboard data sync only, others allowed, and a bit of the engine program's own).
class DesktopSettingTest : public center_ui_tests::SettingsDialogFixture {
protected:
    void SetUp() override {
        net_->setAdapters({wiredAdapter()});
        net_info_ = net_;
        addSlot(kPcSlot, 0, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26});
        startServer();
        auto& image = engine_->configImage();
        image.tcp_port = kPcPort;
        image.mode = kServerMode;
        core::storeLe64(image.device_data[kPcSlot].data(), wiredAdapter().luid);
        auto& pc = image.devices[kPcSlot];
        pc.display_name = L"Office PC";
        pc.bytes13to17[1] = 0x81;
        pc.icon_index = 1;
        pc.mouse_dragging = true;
        pc.mouse_mode = 0;
        pc.input_channel_network = false;
        pc.policy = 0x25;
        engine_->customInfo().shared_folder_paths.clear();
        engine_->customInfo().shared_folder_access.clear();
        engine_->deviceTypeNames() = {L"Desktop", L"Laptop", L"Smartphone1", L"Smartphone2", L"TabletPC1", L"TabletPC2", L"This PC"};
        // What the hello brought, up to the receiver's state that a server sends once its receiver started.
        while (readFrame().first != core::PipeCommand::PIPE_CMD_RECEIVER_STATE) {
        }
    }
    DeviceRecord& pc() { return engine_->configImage().devices[kPcSlot]; }
    static platform::ui::CWnd* general(DesktopDialog& d, int id) { return d.generalPage().GetDlgItem(id); }
    static platform::ui::CWnd* network(DesktopDialog& d, int id) { return d.networkPage().GetDlgItem(id); }
    static bool checked(platform::ui::CWnd* box) { return box->SendMessage(platform::ui::BM_GETCHECK) == BST_CHECKED; }
    // The PC's record as sent: what the slot holds, with the bytes a test changes.
    core::Bytes record(std::uint8_t channel, std::uint8_t policy) {
        auto settings = DeviceSettingsOf(pc());
        settings.prefer_network = channel;
        settings.sharing_policy = policy;
        const auto bytes = core::serialize(settings);
        return core::Bytes(bytes.begin(), bytes.end());
    }

    std::shared_ptr<platform::sim::FakeNetInfo> net_ = std::make_shared<platform::sim::FakeNetInfo>();
};

TEST_F(DesktopSettingTest, ApplySendsOnlyWhatChangedInItsOrder) {
    struct Case {
        const char* name;
        std::function<void(DesktopDialog&)> edit;
        std::vector<SentFrame> frames;
        int result;
    };
    const auto& image = engine_->configImage();
    const auto general_record = core::serialize(
        core::GeneralSettingsRecord{kServerMode, static_cast<std::uint8_t>(image.operation_enabled), 18000, image.autostart, 0});
    const Case cases[] = {
        {"nothing changed", [](DesktopDialog&) {}, {}, 0},
        {"only the port",
         [](DesktopDialog& d) { general(d, IDC_NET_PORT)->SetWindowText(L"18000"); },
         {{core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, core::Bytes(general_record.begin(), general_record.end())}},
         0},
        {"no network adapter, then the channel",
         [](DesktopDialog& d) {
             general(d, IDC_NET_ADAPTERS)->SendMessage(platform::ui::CB_SHOWDROPDOWN, 1);
             platform::ui::comboBoxChoose(general(d, IDC_NET_ADAPTERS)->m_hWnd, 0);
             general(d, IDC_NET_CHANNEL_NETWORK)->SendMessage(platform::ui::BM_CLICK);
         },
         {{core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, kPcSlot, core::Bytes(8, 0)},
          {core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS, kPcSlot, record(1, 0x25)}},
         kChangedInputChannel},
        {"the sync choice and no access for others",
         [](DesktopDialog& d) {
             network(d, IDC_SHARE_SYNC_DISABLED)->SendMessage(platform::ui::BM_CLICK);
             network(d, IDC_SHARE_ALLOW_OTHERS)->SendMessage(platform::ui::BM_CLICK);
         },
         {{core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS, kPcSlot, record(0, 0x22)}},
         0},
        {"no sync choice shown: bits 0-1 stay",
         [](DesktopDialog& d) {
             for (int button : {IDC_SHARE_SYNC_FILECOPY, IDC_SHARE_SYNC_CLIPBOARD, IDC_SHARE_SYNC_DISABLED})
                 network(d, button)->SendMessage(platform::ui::BM_SETCHECK, platform::ui::BST_UNCHECKED);
             network(d, IDC_SHARE_ALLOW_OTHERS)->SendMessage(platform::ui::BM_CLICK);
         },
         {{core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS, kPcSlot, record(0, 0x21)}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopDialog dialog(
            [&](DesktopDialog& d) {
                EXPECT_EQ(general(d, IDC_CLIENT_NAME)->GetWindowText(), L"Office PC");
                EXPECT_EQ(general(d, IDC_NET_ADAPTERS)->SendMessage(platform::ui::CB_GETCURSEL), 1);
                EXPECT_EQ(general(d, IDC_NET_PORT)->GetWindowText(), L"17200");
                EXPECT_TRUE(checked(general(d, IDC_NET_CHANNEL_BLUETOOTH)));
                EXPECT_EQ(d.networkPage().SyncChoice(), 1);
                EXPECT_TRUE(d.networkPage().AllowsOthers());
                c.edit(d);
                d.click(IDOK);
            },
            *engine_, kPcSlot, nullptr);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(sentFrames(), c.frames);
        // The next case starts from the same PC.
        engine_->configImage().tcp_port = kPcPort;
        core::storeLe64(engine_->configImage().device_data[kPcSlot].data(), wiredAdapter().luid);
        pc().input_channel_network = false;
        pc().policy = 0x25;
    }
}

TEST_F(DesktopSettingTest, SwapKeysIsOfferedToDevicesOfType0xC1Only) {
    struct Case {
        std::uint8_t type;
        bool swap_stored;
        bool shown;
        std::uint8_t sent_swap;
    };
    for (const Case c : {Case{0xC1, true, true, 1}, Case{0x81, true, false, 0}, Case{0x80, false, false, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        pc().bytes13to17[1] = c.type;
        pc().swap_ctrl_windows = c.swap_stored;
        DesktopDialog dialog(
            [&](DesktopDialog& d) {
                auto* swap = general(d, IDC_NET_SWAP_KEYS);
                EXPECT_EQ((swap->GetStyle() & platform::ui::WS_VISIBLE) != 0, c.shown);
                EXPECT_EQ(swap->IsWindowEnabled() != 0, c.shown);
                general(d, IDC_CLIENT_DRAG)->SendMessage(platform::ui::BM_CLICK);  // a change, so the record goes out
                d.click(IDOK);
            },
            *engine_, kPcSlot, nullptr);
        EXPECT_EQ(dialog.DoModal(), kChangedMouseDragging);
        const auto frames = sent(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].second[core::DeviceSettingsRecord::kWinCtrlSwapOffset], c.sent_swap);
        pc().mouse_dragging = true;
    }
}

// A port typed outside 1 to 65535 is met by the range message and gives way to the configured
// port; a port inside the range stays without a message.
TEST_F(DesktopSettingTest, APortOutsideTheRangeShowsTheRangeMessageAndTheConfiguredPortReturns) {
    struct Case {
        const wchar_t* typed;
        const wchar_t* kept;
        const wchar_t* message;  // nullptr: no box
    };
    const Case cases[] = {
        {L"0", L"17200", L"Enter an integer between 1 and 65535."},
        {L"65536", L"17200", L"Enter an integer between 1 and 65535."},
        {L"65535", L"65535", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ui::narrow(c.typed));
        windows().messageBoxes().clear();
        DesktopDialog dialog(
            [&](DesktopDialog& d) {
                general(d, IDC_NET_PORT)->SetWindowText(c.typed);
                EXPECT_EQ(general(d, IDC_NET_PORT)->GetWindowText(), c.kept);
                d.click(IDCANCEL);
            },
            *engine_, kPcSlot, nullptr);
        (void)dialog.DoModal();
        const auto boxes = windows().messageBoxes().records();
        ASSERT_EQ(boxes.size(), c.message ? 1u : 0u);
        if (c.message) EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_TRUE(sentFrames().empty());
    }
}

// The engine program reports the device gone while the folder picker is open: the picker's
// window is closed and the dialog ends with 0, sending nothing.
TEST_F(DesktopSettingTest, AGoneDeviceClosesTheFolderPickerAndEndsTheDialog) {
    bool picker_closed = false;
    DesktopDialog dialog(
        [&](DesktopDialog& d) {
            general(d, IDC_CLIENT_DRAG)->SendMessage(platform::ui::BM_CLICK);
            d.networkPage().SetFolderPicker([&](platform::ui::CWnd*, const std::wstring& title) {
                const auto picker = platform::ui::system().createWindowEx(0, L"STATIC", title, platform::ui::WS_POPUP, 0, 0, 10, 10, {}, 0);
                pc().present = false;
                d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
                picker_closed = !platform::ui::system().isWindow(picker);
                return std::vector<std::string>{};
            });
            network(d, IDC_SHARE_ADD)->SendMessage(platform::ui::BM_CLICK);
        },
        *engine_, kPcSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);
    EXPECT_TRUE(picker_closed);
    EXPECT_TRUE(sentFrames().empty());
}

// Pictures of the three pages as shown at 100 % and 150 %.
TEST_F(DesktopSettingTest, SnapshotsShowEachPage) {
    platform::ui::installMeasuredDialogFont();
    for (const auto& [dpi, percent] : {std::pair{96u, 100}, std::pair{144u, 150}}) {
        SCOPED_TRACE(percent);
        windows().setMonitors({platform::ui::MonitorInfo{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, dpi, true, L"\\\\.\\DISPLAY1"}});
        DesktopDialog dialog(
            [&, percent = percent](DesktopDialog& d) {
                center_ui_tests::snapshotPages(d, {{"general", &d.generalPage()}, {"bluetooth", &d.bluetoothPage()}, {"network", &d.networkPage()}},
                                               "shown-dialog-489-", "-en-" + std::to_string(percent) + "pct.png");
                d.click(IDCANCEL);
            },
            *engine_, kPcSlot, nullptr);
        EXPECT_EQ(dialog.DoModal(), 0);
    }
}

}  // namespace
