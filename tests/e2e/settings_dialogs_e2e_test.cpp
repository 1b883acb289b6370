// The settings dialogs of the desktop program on an X display beside the real VelmarUniverse: a
// folder dragged from another X program onto a client PC's shared-folder list and applied is
// written to CustomInfo.Ini and reaches the engine program, which links it below its share root;
// on a client PC, the adapter and options chosen for its server reach the engine program's record
// of that server.
#include "center/ui/desktop_setting_dlg.hpp"
#include "center/ui/network_setting_dlg.hpp"
#include "center/ui/resource.h"
#include "core/peer_config_file.hpp"
#include "platform/private_profile.hpp"
#include "platform/sim/fake_net_info.hpp"
#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/drag_drop.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/windows_path.hpp"
#include "tests/e2e/center_on_x_fixture.hpp"
#include "tests/support/peer_seed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace settings_dialogs_e2e {
namespace {

using namespace Velmar::Center;
using center_e2e::kStepLimit;
using platform::ui::CWnd;

constexpr core::DeviceSlot kPcSlot = 1;
const core::RadioAddress kPcAddress{0x26, 0x25, 0x24, 0x23, 0x22, 0x21};
// Where the other X program shows its window: clear of the dialogs, which open in the middle.
constexpr int kPeerX = 20, kPeerY = 20;

// A file URI of a native path, as a file manager puts it in its drag.
std::string fileUri(const std::string& path) {
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos)
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    return uri;
}

// Stands between the display's drags and the page's own drop target, to tell the test what the
// page answered: a drag is dropped only once the page has taken it, as a person waits to see.
class WatchedDropTarget : public platform::ui::DropTarget {
public:
    explicit WatchedDropTarget(std::shared_ptr<DropTarget> inner) : inner_(std::move(inner)) {}
    platform::ui::HResult dragEnter(const std::shared_ptr<platform::ui::DataObject>& data, platform::ui::DWORD keys,
                                    platform::ui::Point point, platform::ui::DWORD& effect) override {
        const auto result = inner_->dragEnter(data, keys, point, effect);
        last_effect = effect;
        return result;
    }
    platform::ui::HResult dragOver(platform::ui::DWORD keys, platform::ui::Point point, platform::ui::DWORD& effect) override {
        const auto result = inner_->dragOver(keys, point, effect);
        last_effect = effect;
        return result;
    }
    platform::ui::HResult dragLeave() override { return inner_->dragLeave(); }
    platform::ui::HResult drop(const std::shared_ptr<platform::ui::DataObject>& data, platform::ui::DWORD keys,
                               platform::ui::Point point, platform::ui::DWORD& effect) override {
        const auto result = inner_->drop(data, keys, point, effect);
        dropped_effect = effect;
        return result;
    }

    std::optional<platform::ui::DWORD> last_effect;
    std::optional<platform::ui::DWORD> dropped_effect;

private:
    std::shared_ptr<DropTarget> inner_;
};

class SettingsDialogsE2E : public center_e2e::CenterOnXFixture {
protected:
    // Shows a tab's page as a person does with the keyboard: the tab control, then Right.
    template <class Dialog>
    static void showTab(Dialog& dialog, int index) {
        CWnd* tab = dialog.GetDlgItem(IDC_SETTINGS_TAB);
        while (tab->SendMessage(platform::ui::TCM_GETCURSEL) < index) tab->SendMessage(platform::ui::WM_KEYDOWN, platform::ui::VK_RIGHT);
    }
    std::filesystem::path peerFile() const { return velmarDir() / "Velmar_11_22_33_44_55_66.Cfg"; }
};

TEST_F(SettingsDialogsE2E, AFolderDraggedOntoTheListAndAppliedIsSharedInWindowsForm) {
    setMode(core::kModeServer);
    addSlot(kPcSlot, 1, kPcAddress);
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << output_;
    // Paired with the radio, or the engine program's sweep empties the slot.
    ASSERT_EQ(sim({"bt", "pair", "212223242526", "Office PC"}), 0) << output_;
    const auto folder = temp_.path() / "Shared Music";
    std::filesystem::create_directories(folder);
    const std::string native = std::filesystem::canonical(folder).string();
    const auto windows = platform::windows_path::fromNative(native);
    ASSERT_TRUE(windows);
    ASSERT_TRUE(windows->starts_with("C:\\")) << *windows;
    startEngineProgram();
    ASSERT_NO_FATAL_FAILURE(showOnX());
    const auto& info = engine_->customInfo();
    const std::string expected =
        CustomInfo::joinSharedFolders(info.shared_folder_paths, info.shared_folder_access) + *windows + ";RO;";

    using Dialog = center_e2e::OnScreen<CDesktopSettingDlg>;
    Dialog dialog(
        [&](Dialog& d) {
            showTab(d, 2);
            ASSERT_TRUE(onScreen(d)) << "the dialog is not shown";
            // The page's own target answers; this one watches it.
            auto [window, page_target] = platform::ui::dropTargetFor(d.m_hWnd);
            ASSERT_TRUE(page_target);
            auto watched = std::make_shared<WatchedDropTarget>(page_target);
            ASSERT_EQ(platform::ui::revokeDragDrop(window), platform::ui::S_OK);
            ASSERT_EQ(platform::ui::registerDragDrop(window, watched), platform::ui::S_OK);

            const auto peer_output = temp_.path() / "peer.txt";
            tests::ChildProcess peer(tests::builtProgram("velmar_ui_x_drag_peer"),
                                     {"source", std::to_string(kPeerX), std::to_string(kPeerY), fileUri(native)},
                                     {tests::XServer::shared().env()}, peer_output);
            ASSERT_TRUE(pumpUntil([&] { return tests::readText(peer_output).find("mapped") != std::string::npos; }, kStepLimit))
                << tests::readText(peer_output);
            // Pressed on the other program's window and moved past its drag threshold, then over
            // the list: released once the page took the folder.
            const auto list = d.networkPage().GetDlgItem(IDC_SHARE_LIST)->GetWindowRect();
            const int x = (list.left + list.right) / 2, y = (list.top + list.bottom) / 2;
            ASSERT_EQ(xdotool({"mousemove", std::to_string(kPeerX + 50), std::to_string(kPeerY + 30), "mousedown", "1",
                               "mousemove", std::to_string(kPeerX + 70), std::to_string(kPeerY + 40), "mousemove",
                               std::to_string(kPeerX + 90), std::to_string(kPeerY + 50), "mousemove", std::to_string(x),
                               std::to_string(y)}),
                      0)
                << output_;
            ASSERT_TRUE(pumpUntil([&] { return watched->last_effect.has_value(); }, kStepLimit)) << tests::readText(peer_output);
            ASSERT_EQ(xdotool({"mousemove", std::to_string(x + 5), std::to_string(y + 5)}), 0) << output_;
            ASSERT_TRUE(pumpUntil([&] { return watched->last_effect == platform::ui::DROPEFFECT_LINK; }, kStepLimit));
            ASSERT_EQ(xdotool({"mouseup", "1"}), 0) << output_;
            ASSERT_TRUE(pumpUntil([&] { return watched->dropped_effect.has_value(); }, kStepLimit)) << tests::readText(peer_output);
            EXPECT_EQ(watched->dropped_effect, platform::ui::DROPEFFECT_LINK);
            EXPECT_TRUE(pumpUntil([&] { return peer.waitFor(std::chrono::milliseconds(0)).has_value(); }, kStepLimit));
            EXPECT_NE(tests::readText(peer_output).find("end link"), std::string::npos) << tests::readText(peer_output);
            const auto& listed = d.networkPage().folders().paths;
            EXPECT_NE(std::find(listed.begin(), listed.end(), platform::ui::widen(*windows)), listed.end());

            ASSERT_NO_FATAL_FAILURE(click(*d.item(IDC_DIALOG_APPLY)));
            EXPECT_TRUE(pumpUntil([&] { return platform::readProfileString(info.path, "Settings", "SharedFolders") == expected; },
                                  kStepLimit))
                << platform::readProfileString(info.path, "Settings", "SharedFolders").value_or("(none)");
            ASSERT_NO_FATAL_FAILURE(click(*d.item(platform::ui::IDCANCEL)));
        },
        *engine_, kPcSlot, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);

    // The engine program takes only absolute Windows paths: its link mirrors C:\... below the
    // share root and leads to the folder.
    auto link = velmarDir() / "Home" / "root" / "C";
    link += native;
    EXPECT_TRUE(tests::eventually([&] { return std::filesystem::is_symlink(link); }, kStepLimit)) << link;
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(link, error), native);
    EXPECT_EQ(tests::readText(engineLog()).find("command 178"), std::string::npos) << "the folder list was refused";
}

TEST_F(SettingsDialogsE2E, AClientsAdapterAndOptionsReachItsServerRecord) {
    // This PC is the client of a server it knows; its record of the server: no adapter, clipboard
    // data sync only, IPv6 preferred, and a bit of the engine program's own.
    tests::PeerSeed seed;
    seed.client_radio = center_tests::kRadio;
    seed.server_radio = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    seed.server_port = tests::freeLoopbackPort();
    seed.client_port = tests::freeLoopbackPort();
    const tests::TempDir server;
    const auto seeded = tests::seedPeers(platform::Root(server.path()), root_, seed);
    ASSERT_TRUE(seeded) << seeded.error().message();
    const std::size_t record = core::PeerConfigFile::knownServerRecordOffset(0);
    patch(peerFile(), record + kServerOptionOffset, {0x21});
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << output_;

    auto adapters = std::make_shared<platform::sim::FakeNetInfo>();
    platform::NetAdapter wired;
    wired.luid = platform::makeLuid(platform::IfType::ethernet, 2);
    wired.index = 2;
    wired.type = platform::IfType::ethernet;
    wired.description = "Intel Ethernet";
    wired.up = true;
    adapters->setAdapters({wired});
    net_info_ = adapters;
    startEngineProgram();
    ASSERT_NO_FATAL_FAILURE(showOnX());
    ASSERT_EQ(static_cast<int>(engine_->configImage().current_server_index), 0);

    using Dialog = center_e2e::OnScreen<CNetworkSettingDlg>;
    Dialog dialog(
        [&](Dialog& d) {
            ASSERT_TRUE(onScreen(d)) << "the dialog is not shown";
            CWnd* list = d.generalPage().GetDlgItem(IDC_NET_ADAPTERS);
            EXPECT_EQ(list->SendMessage(platform::ui::CB_GETCURSEL), 0) << "no adapter yet";
            list->SendMessage(platform::ui::CB_SHOWDROPDOWN, 1);
            platform::ui::comboBoxChoose(list->m_hWnd, 1);
            CWnd* prefer_ipv6 = d.generalPage().GetDlgItem(IDC_NET_PREFER_IPV6);
            ASSERT_NO_FATAL_FAILURE(click(*prefer_ipv6));
            EXPECT_TRUE(pumpUntil([&] { return prefer_ipv6->SendMessage(platform::ui::BM_GETCHECK) == platform::ui::BST_UNCHECKED; },
                                  kStepLimit));
            showTab(d, 1);
            ASSERT_NO_FATAL_FAILURE(click(*d.sharePage().GetDlgItem(IDC_SHARE_SYNC_DISABLED)));
            ASSERT_NO_FATAL_FAILURE(click(*d.item(platform::ui::IDOK)));
        },
        *engine_, nullptr);
    EXPECT_EQ(dialog.DoModal(), 0);

    core::Bytes luid(8);
    core::storeLe64(luid.data(), wired.luid);
    EXPECT_TRUE(tests::eventually([&] { return center_e2e::fileBytes(peerFile(), record + kServerAdapterOffset, 8) == luid; }, kStepLimit));
    // IPv6 not preferred (bit 4) and sync disabled (bits 0-1 = 2); the engine program's bit stays.
    EXPECT_TRUE(tests::eventually([&] { return center_e2e::fileBytes(peerFile(), record + kServerOptionOffset, 1) == core::Bytes{0x32}; },
                                  kStepLimit))
        << ::testing::PrintToString(center_e2e::fileBytes(peerFile(), record + kServerOptionOffset, 1));
}

}  // namespace
}  // namespace settings_dialogs_e2e
