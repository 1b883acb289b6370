#include "center/ui/network_setting_dlg.hpp"

#include "center/core/service_link.hpp"
#include "center/ui/resource.h"
#include "core/bytes.hpp"
#include "platform/sim/fake_net_info.hpp"
#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/wide_text.hpp"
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

using NetworkDialog = Scripted<CNetworkSettingDlg>;

constexpr std::uint64_t kServer = 0x060504030201;
constexpr std::uint8_t kServerIndex = 1;
constexpr std::uint16_t kPort = 17200;
// Clipboard data sync only (bits 0-1 = 1), IPv6 preferred (bit 4 clear), and a bit of the
// engine program's own that the dialog keeps.
constexpr std::uint8_t kOption = 0x21;

using center_ui_tests::scriptedAdapter;

const platform::NetAdapter kWired = scriptedAdapter(IfType::ethernet, 2, "Intel Ethernet", true);
const platform::NetAdapter kWifiDown = scriptedAdapter(IfType::ieee80211, 4, "Wireless LAN", false);
const platform::NetAdapter kBluetooth = scriptedAdapter(IfType::ethernet, 3, "Bluetooth Device (Personal Area Network)", true);
const platform::NetAdapter kLowerCase = scriptedAdapter(IfType::ieee80211, 5, "usb bluetooth-free Wi-Fi", true);

// A client PC linked to its engine end, working with server 01:02:..:06 (the second known one)
// over the wired adapter, on port 17200, with a scripted adapter table.
class NetworkSettingTest : public center_ui_tests::SettingsDialogFixture {
protected:
    void SetUp() override {
        net_info_ = net_;
        net_->setAdapters({kWired, kWifiDown, kBluetooth, kLowerCase});
        startIn(core::kModeClient);
        auto& image = engine_->configImage();
        image.current_server = kServer;
        image.current_server_index = kServerIndex;
        image.tcp_port = kPort;
        image.current_server_record = {};
        useAdapter(kWired.luid);
        image.current_server_record[kServerOptionOffset] = kOption;
        sentFrames();  // what the hello brought
    }
    void useAdapter(std::uint64_t luid) { core::storeLe64(engine_->configImage().current_server_record.data() + kServerAdapterOffset, luid); }

    static platform::ui::CWnd* general(NetworkDialog& d, int id) { return d.generalPage().GetDlgItem(id); }
    static platform::ui::CWnd* share(NetworkDialog& d, int id) { return d.sharePage().GetDlgItem(id); }
    static std::vector<std::wstring> adapterEntries(NetworkDialog& d) {
        std::vector<std::wstring> texts;
        for (const auto& entry : platform::ui::comboBoxState(general(d, IDC_NET_ADAPTERS)->m_hWnd)->items) texts.push_back(entry.text);
        return texts;
    }
    static int selectedAdapter(NetworkDialog& d) {
        return static_cast<int>(general(d, IDC_NET_ADAPTERS)->SendMessage(platform::ui::CB_GETCURSEL));
    }
    static void chooseAdapter(NetworkDialog& d, int index) {
        general(d, IDC_NET_ADAPTERS)->SendMessage(platform::ui::CB_SHOWDROPDOWN, 1);
        platform::ui::comboBoxChoose(general(d, IDC_NET_ADAPTERS)->m_hWnd, index);
    }
    // Shown within the dialog (which itself shows only once it is initialised).
    static bool shown(const platform::ui::CWnd& page) { return (page.GetStyle() & platform::ui::WS_VISIBLE) != 0; }
    static void typePort(NetworkDialog& d, const std::wstring& text) { general(d, IDC_NET_PORT)->SetWindowText(text); }

    std::shared_ptr<platform::sim::FakeNetInfo> net_ = std::make_shared<platform::sim::FakeNetInfo>();
};

TEST_F(NetworkSettingTest, AdapterListShowsTheLinkAdaptersWithTheConfiguredOneSelected) {
    struct Case {
        const char* name;
        std::uint64_t configured;
        bool listing_fails;
        std::vector<std::wstring> entries;
        int selected;
    };
    const Case cases[] = {
        {"the configured adapter is down", kWifiDown.luid, false,
         {L"Don't use network", L"Intel Ethernet", L"Wireless LAN", L"usb bluetooth-free Wi-Fi"}, 2},
        {"the configured adapter is up", kWired.luid, false, {L"Don't use network", L"Intel Ethernet", L"usb bluetooth-free Wi-Fi"}, 1},
        {"no adapter configured", 0, false, {L"Don't use network", L"Intel Ethernet", L"usb bluetooth-free Wi-Fi"}, 0},
        {"the configured adapter has gone", platform::makeLuid(IfType::ethernet, 9), false,
         {L"Don't use network", L"Intel Ethernet", L"usb bluetooth-free Wi-Fi"}, 0},
        {"the adapters cannot be listed", kWired.luid, true, {L"Don't use network"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useAdapter(c.configured);
        net_->failListing(c.listing_fails);
        NetworkDialog dialog(
            [&](NetworkDialog& d) {
                EXPECT_EQ(adapterEntries(d), c.entries);
                EXPECT_EQ(selectedAdapter(d), c.selected);
                d.click(IDCANCEL);
            },
            *engine_);
        EXPECT_EQ(dialog.DoModal(), 0);
    }
    net_->failListing(false);
}

TEST_F(NetworkSettingTest, ApplySendsTheNewAdapterAndOneOptionByte) {
    NetworkDialog dialog(
        [&](NetworkDialog& d) {
            EXPECT_FALSE(d.enabled(IDC_DIALOG_APPLY));
            EXPECT_TRUE(d.enabled(IDOK));
            EXPECT_EQ(general(d, IDC_NET_PREFER_IPV6)->SendMessage(platform::ui::BM_GETCHECK), BST_CHECKED);
            EXPECT_EQ(d.sharePage().SyncChoice(), 1);
            EXPECT_EQ(general(d, IDC_NET_PORT)->GetWindowText(), L"17200");
            chooseAdapter(d, 0);
            EXPECT_TRUE(d.enabled(IDC_DIALOG_APPLY));
            general(d, IDC_NET_PREFER_IPV6)->SendMessage(platform::ui::BM_CLICK);
            share(d, IDC_SHARE_SYNC_DISABLED)->SendMessage(platform::ui::BM_CLICK);
            d.click(IDC_DIALOG_APPLY);
            EXPECT_FALSE(d.enabled(IDC_DIALOG_APPLY));
            d.click(IDOK);  // nothing changed since Apply
        },
        *engine_);
    EXPECT_EQ(dialog.DoModal(), 0);
    const std::uint8_t option = (kOption & 0xEC) | 0x12;
    // The port did not change: no general settings.
    EXPECT_EQ(sentFrames(), (std::vector<SentFrame>{{core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, kServerIndex, core::Bytes(8, 0)},
                                                   {core::PipeCommand::PIPE_CMD_NETWORK_OPTION, kServerIndex, {option}}}));
    const auto& record = engine_->configImage().current_server_record;
    EXPECT_EQ(core::loadLe64(record.data() + kServerAdapterOffset), 0u);
    EXPECT_EQ(record[kServerOptionOffset], option);
}

TEST_F(NetworkSettingTest, UnchangedValuesSendNothing) {
    NetworkDialog dialog(
        [&](NetworkDialog& d) {
            chooseAdapter(d, 1);  // the configured one again
            typePort(d, L"17200");
            d.click(IDOK);
        },
        *engine_);
    EXPECT_EQ(dialog.DoModal(), 0);
    EXPECT_TRUE(sentFrames().empty());
}

TEST_F(NetworkSettingTest, PortOutsideTheRangeShowsTheMessageAndComesBackAsConfigured) {
    for (const std::wstring typed : {L"0", L"65536", L"99999999999"}) {
        SCOPED_TRACE(platform::ui::narrow(typed));
        windows().messageBoxes().clear();
        NetworkDialog dialog(
            [&](NetworkDialog& d) {
                typePort(d, typed);
                EXPECT_EQ(general(d, IDC_NET_PORT)->GetWindowText(), L"17200");
                typePort(d, L"");  // an emptied field waits for more typing
                EXPECT_EQ(general(d, IDC_NET_PORT)->GetWindowText(), L"");
                d.click(IDOK);  // and is the configured port again at Apply
                EXPECT_EQ(general(d, IDC_NET_PORT)->GetWindowText(), L"17200");
            },
            *engine_);
        EXPECT_EQ(dialog.DoModal(), 0);
        const auto boxes = windows().messageBoxes().records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, typed == L"99999999999" ? L"Please enter an integer." : L"Enter an integer between 1 and 65535.");
        EXPECT_TRUE(sentFrames().empty()) << "the port did not change";
    }
}

TEST_F(NetworkSettingTest, NewPortGoesOutInTheGeneralSettings) {
    auto& image = engine_->configImage();
    image.mode = core::kModeClient;
    image.operation_enabled = true;
    image.autostart = 2;
    NetworkDialog dialog(
        [&](NetworkDialog& d) {
            typePort(d, L"18000");
            EXPECT_TRUE(d.enabled(IDC_DIALOG_APPLY));
            d.click(IDOK);
        },
        *engine_);
    EXPECT_EQ(dialog.DoModal(), 0);
    // The adapter did not change: only the general settings go out.
    const auto record = core::serialize(core::GeneralSettingsRecord{core::kModeClient, 1, 18000, 2, 0});
    EXPECT_EQ(sentFrames(), (std::vector<SentFrame>{{core::PipeCommand::PIPE_CMD_GENERAL_SETTINGS, 0, core::Bytes(record.begin(), record.end())}}));
    EXPECT_EQ(image.tcp_port, 18000);
}

TEST_F(NetworkSettingTest, TitleNamesTheServerAndTheTabsShowTheirPages) {
    NetworkDialog dialog(
        [&](NetworkDialog& d) {
            EXPECT_EQ(d.GetWindowText(), L"Network Settings for Velmar Server") << "no device name is known for the server";
            const auto* tabs = platform::ui::tabState(d.item(IDC_SETTINGS_TAB)->m_hWnd);
            ASSERT_NE(tabs, nullptr);
            EXPECT_EQ(tabs->items, (std::vector<std::wstring>{L"General", L"Clipboard Sync"}));
            EXPECT_TRUE(shown(d.generalPage()));
            EXPECT_FALSE(shown(d.sharePage()));
            // Both pages lie inside the tab control, below its row of tabs.
            const auto frame = d.item(IDC_SETTINGS_TAB)->GetWindowRect();
            for (platform::ui::CWnd* page : {static_cast<platform::ui::CWnd*>(&d.generalPage()), static_cast<platform::ui::CWnd*>(&d.sharePage())}) {
                const auto r = page->GetWindowRect();
                EXPECT_EQ(r.left, frame.left + 2);
                EXPECT_EQ(r.top, frame.top + 28);
                EXPECT_EQ(r.width(), frame.width() - 10);
                EXPECT_EQ(r.height(), frame.height() - 30);
            }
            d.item(IDC_SETTINGS_TAB)->SendMessage(platform::ui::WM_KEYDOWN, platform::ui::VK_RIGHT);
            EXPECT_FALSE(shown(d.generalPage()));
            EXPECT_TRUE(shown(d.sharePage()));
            EXPECT_EQ(d.item(IDOK)->GetWindowText(), L"OK");
            EXPECT_EQ(d.item(IDC_DIALOG_APPLY)->GetWindowText(), L"Apply");
            EXPECT_FALSE(d.GetExStyle() & platform::ui::WS_EX_TOPMOST);
            d.click(IDCANCEL);
        },
        *engine_);
    EXPECT_EQ(dialog.DoModal(), 0);
}

TEST_F(NetworkSettingTest, ReloadShowsTheEngineProgramsValuesAndTheLinkDecidesOk) {
    NetworkDialog dialog(
        [&](NetworkDialog& d) {
            chooseAdapter(d, 0);
            ASSERT_TRUE(d.enabled(IDC_DIALOG_APPLY));
            auto& image = engine_->configImage();
            useAdapter(kLowerCase.luid);
            image.current_server_record[kServerOptionOffset] = 0x12;
            image.tcp_port = 17300;
            d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
            EXPECT_EQ(selectedAdapter(d), 2);
            EXPECT_NE(general(d, IDC_NET_PREFER_IPV6)->SendMessage(platform::ui::BM_GETCHECK), BST_CHECKED);
            EXPECT_EQ(general(d, IDC_NET_PORT)->GetWindowText(), L"17300");
            EXPECT_EQ(d.sharePage().SyncChoice(), 2);
            EXPECT_FALSE(d.enabled(IDC_DIALOG_APPLY));
            EXPECT_TRUE(d.enabled(IDOK));
            d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 0);
            EXPECT_FALSE(d.enabled(IDOK)) << "the link went down";
            // The network changed: a new adapter shows up, the selection stays.
            net_->setAdapters({kWired, kWifiDown, kLowerCase, scriptedAdapter(IfType::ethernet, 1, "Docking Station", true)});
            d.SendMessage(WM_VELMAR_NETWORK_CHANGED);
            EXPECT_EQ(adapterEntries(d), (std::vector<std::wstring>{L"Don't use network", L"Docking Station", L"Intel Ethernet",
                                                                     L"usb bluetooth-free Wi-Fi"}));
            EXPECT_EQ(selectedAdapter(d), 3);
            d.click(IDCANCEL);
        },
        *engine_);
    EXPECT_EQ(dialog.DoModal(), 0);
    EXPECT_TRUE(sentFrames().empty()) << "Cancel sends nothing";
}

// The engine program makes another server current while the folder picker is open: the picker's
// window is closed and the dialog ends without sending anything.
TEST_F(NetworkSettingTest, ANewCurrentServerClosesTheFolderPickerAndEndsTheDialog) {
    struct Case {
        const char* name;
        bool new_server;
        bool new_radio;
    };
    for (const Case c : {Case{"another server", true, false}, Case{"another radio", false, true}}) {
        SCOPED_TRACE(c.name);
        platform::ui::Hwnd picker_window;
        bool picker_closed = false;
        NetworkDialog dialog(
            [&](NetworkDialog& d) {
                chooseAdapter(d, 0);
                d.sharePage().SetFolderPicker([&](platform::ui::CWnd*, const std::wstring& title) {
                    picker_window = platform::ui::system().createWindowEx(0, L"STATIC", title, platform::ui::WS_POPUP, 0, 0, 10, 10, {}, 0);
                    auto& image = engine_->configImage();
                    if (c.new_server) image.current_server = 0xA6A5A4A3A2A1;
                    if (c.new_radio) image.radio[0] ^= 0xFF;
                    d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
                    picker_closed = !platform::ui::system().isWindow(picker_window);
                    return std::vector<std::string>{};
                });
                share(d, IDC_SHARE_ADD)->SendMessage(platform::ui::BM_CLICK);
            },
            *engine_);
        EXPECT_EQ(dialog.DoModal(), 0);
        EXPECT_TRUE(picker_closed);
        EXPECT_TRUE(sentFrames().empty());
        engine_->configImage().current_server = kServer;
        engine_->configImage().radio = center_tests::kRadio;
    }
}

// The hidden main window remembers the dialog: a server list that names another current server
// closes it; one that keeps the server does not.
TEST_F(NetworkSettingTest, MainWindowClosesTheDialogWhenAnotherServerBecomesCurrent) {
    const core::Bytes ours{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const core::Bytes other{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    const auto list = [&](const core::Bytes& current) {
        core::Bytes entries = current;
        for (const auto& entry : {other, ours}) entries.insert(entries.end(), entry.begin(), entry.end());
        return ServiceLink::BuildServerListRecord(entries, 0);
    };
    sendRecord(COPYDATA_SERVER_LIST, list(ours));
    ASSERT_EQ(engine_->configImage().current_server, kServer);
    struct Case {
        const char* name;
        core::Bytes current;
        bool closes;
    };
    for (const Case& c : {Case{"the same server", ours, false}, Case{"another server", other, true}}) {
        SCOPED_TRACE(c.name);
        NetworkDialog dialog(
            [&](NetworkDialog& d) {
                EXPECT_TRUE(window_->networkSettingsOpen());
                general(d, IDC_NET_PREFER_IPV6)->SendMessage(platform::ui::BM_CLICK);
                sendRecord(COPYDATA_SERVER_LIST, list(c.current));
                // Behind a close the list may have posted, OK applies the change.
                d.PostMessage(platform::ui::WM_COMMAND, platform::ui::makeWParam(IDOK, platform::ui::BN_CLICKED));
            },
            *engine_);
        EXPECT_EQ(dialog.DoModal(), 0);
        EXPECT_FALSE(window_->networkSettingsOpen());
        EXPECT_EQ(sent(core::PipeCommand::PIPE_CMD_NETWORK_OPTION).size(), c.closes ? 0u : 1u);
        sendRecord(COPYDATA_SERVER_LIST, list(ours));
        engine_->configImage().current_server_record[kServerOptionOffset] = kOption;
    }
}

// Pictures of both pages as shown, in English and Korean at 100 % and 150 %: each page fills the
// tab control's page area and only the selected one is drawn.
TEST_F(NetworkSettingTest, SnapshotsShowBothPagesInBothLanguages) {
    auto english = platform::ui::ResourceModule::current();
    auto korean = platform::ui::ResourceModule::load(tests::builtLanguagePack("VelmarCenterKO.pack").string());
    ASSERT_TRUE(korean);
    platform::ui::installMeasuredDialogFont();
    for (const auto& [language, pack] : {std::pair{"en", english}, std::pair{"ko", *korean}}) {
        for (const auto& [dpi, percent] : {std::pair{96u, 100}, std::pair{144u, 150}}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(percent));
            platform::ui::ResourceModule::setCurrent(pack);
            windows().setMonitors({platform::ui::MonitorInfo{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, dpi, true, L"\\\\.\\DISPLAY1"}});
            NetworkDialog dialog(
                [&, language = language, percent = percent](NetworkDialog& d) {
                    center_ui_tests::snapshotPages(d, {{"general", &d.generalPage()}, {"share", &d.sharePage()}}, "shown-dialog-493-",
                                                   std::string("-") + language + "-" + std::to_string(percent) + "pct.png");
                    d.click(IDCANCEL);
                },
                *engine_);
            EXPECT_EQ(dialog.DoModal(), 0);
        }
    }
    platform::ui::ResourceModule::setCurrent(english);
}

}  // namespace
