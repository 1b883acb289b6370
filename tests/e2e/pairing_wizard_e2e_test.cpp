// The Bluetooth pairing wizard and the unpair question of the desktop program on an X display,
// beside the real VelmarUniverse of a server PC: velmar-sim plays a phone that asks for a numeric
// comparison, is answered through the passkey dialog, opens its HID channels and becomes the
// device of a slot, whose icon and name the success page sets; a cancel while advertising stops
// the engine program's step and leaves the radio as it was; "Yes" to the question removes the
// pairing from the slot and from the Bluetooth stack.
#include "center/core/service_link.hpp"
#include "center/ui/bth_auth_dlg.hpp"
#include "center/ui/hid_pairing_dlg.hpp"
#include "center/ui/resource.h"
#include "center/ui/unpair_confirm_dlg.hpp"
#include "core/peer_config_file.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "tests/e2e/center_on_x_fixture.hpp"

#include <gtest/gtest.h>

namespace pairing_wizard_e2e {
namespace {

using namespace Velmar::Center;
using center_e2e::kStepLimit;
using State = CHidPairingDlg::State;

// The phone, as the world and the engine program's files know it, and as velmar-sim names it.
const core::RadioAddress kPhone{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};
constexpr char kPhoneText[] = "A10203040506";
constexpr int kTabletPc1Icon = 4;
constexpr std::uint8_t kPairingCancelled = 3;
constexpr std::uint8_t kHidEmulationSwitchedOn = 1;  // the driver reinstall's "off, then on"

class PairingE2E : public center_e2e::CenterOnXFixture {
protected:
    // A server PC whose radio is in the world, its engine program linked to the desktop program's
    // objects shown on the display.
    void startServer() {
        setMode(core::kModeServer);
        ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << output_;
        startEngineProgram();
        ASSERT_NO_FATAL_FAILURE(showOnX());
        // HID emulation on, as a server has it: the pairing member of the HID profile driver is
        // there and configured.
        engine_->serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER, kHidEmulationSwitchedOn, nullptr, 0);
        ASSERT_TRUE(pumpUntil([&] { return sim({"hid", "0", "state"}) == 0 && output_.find("configured=1") != std::string::npos; },
                              kStepLimit))
            << output_;
    }
    std::filesystem::path peerFile() const { return velmarDir() / "Velmar_11_22_33_44_55_66.Cfg"; }
    // What velmar-sim lists of the world.
    std::string worldList() {
        EXPECT_EQ(sim({"bt", "list"}), 0) << output_;
        return output_;
    }
    bool radioDiscoverable() { return worldList().find(" discoverable=1 ") != std::string::npos; }
    bool phoneInTheWorld() { return worldList().find("device " + std::string(kPhoneText) + " ") != std::string::npos; }
    static bool shown(const platform::ui::CWnd& control) { return (control.GetStyle() & platform::ui::WS_VISIBLE) != 0; }
};

using Wizard = center_e2e::OnScreen<CHidPairingDlg>;

TEST_F(PairingE2E, APhoneAnsweredThroughThePasskeyDialogTakesASlotWithTheChosenIconAndName) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const auto phone_log = temp_.path() / "phone.txt";
    std::unique_ptr<tests::ChildProcess> phone;
    Wizard wizard(
        [&](Wizard& d) {
            ASSERT_TRUE(pumpUntil([&] { return d.state() == State::advertising; }, kStepLimit)) << d.GetWindowText();
            ASSERT_TRUE(onScreen(d)) << "the wizard is not shown";
            EXPECT_TRUE(radioDiscoverable()) << output_;

            // The phone asks, and waits for the answer.
            phone = std::make_unique<tests::ChildProcess>(tests::builtProgram("velmar-sim"),
                                                          std::vector<std::string>{"bt", "ask", kPhoneText, "Mina's phone", "3", "123456"},
                                                          env(), phone_log);
            ASSERT_TRUE(pumpUntil([&] { return d.passkeyDialog() != nullptr; }, kStepLimit)) << tests::readText(phone_log);
            CBthAuthDlg& passkey = *d.passkeyDialog();
            EXPECT_EQ(passkey.GetDlgItem(IDC_AUTH_NUMBER)->GetWindowText(), L"123456");
            EXPECT_EQ(passkey.GetDlgItem(platform::ui::IDOK)->GetWindowText(), L"Yes");
            ASSERT_TRUE(onScreen(passkey)) << "the passkey dialog is not shown";
            ASSERT_NO_FATAL_FAILURE(click(*passkey.GetDlgItem(platform::ui::IDOK)));
            std::optional<int> answered;
            ASSERT_TRUE(pumpUntil([&] { return (answered = phone->waitFor(std::chrono::milliseconds(0))).has_value(); }, kStepLimit));
            EXPECT_EQ(answered, 0) << tests::readText(phone_log);
            EXPECT_NE(tests::readText(phone_log).find("answer method=3 negative=0"), std::string::npos) << tests::readText(phone_log);
            EXPECT_TRUE(phoneInTheWorld()) << output_;

            // The phone opens its HID channels to the listening pairing member.
            ASSERT_TRUE(pumpUntil([&] { return sim({"hid", "0", "connect", kPhoneText}) == 0; }, kStepLimit)) << output_;
            ASSERT_TRUE(pumpUntil([&] { return d.state() == State::result; }, kStepLimit)) << d.GetWindowText();
            EXPECT_EQ(d.GetWindowText(), L"Pairing successfully completed");
            platform::ui::CWnd& icons = *d.item(IDC_PAIR_ICON_LIST);
            ASSERT_TRUE(shown(icons)) << "no success page";
            ASSERT_GE(d.newSlot(), 0);

            // TabletPC1, clicked on the screen, and a new name.
            platform::ui::Rect item{};
            item.left = platform::ui::LVIR_BOUNDS;
            ASSERT_TRUE(icons.SendMessage(platform::ui::LVM_GETITEMRECT, kTabletPc1Icon, reinterpret_cast<platform::ui::LParam>(&item)));
            const auto at = platform::ui::system().clientToScreen(icons.m_hWnd, {(item.left + item.right) / 2, (item.top + item.bottom) / 2});
            ASSERT_EQ(xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}), 0) << output_;
            EXPECT_TRUE(pumpUntil(
                [&] {
                    return icons.SendMessage(platform::ui::LVM_GETNEXTITEM, static_cast<platform::ui::WParam>(-1), platform::ui::LVNI_SELECTED) ==
                           kTabletPc1Icon;
                },
                kStepLimit));
            d.item(IDC_PAIR_NAME)->SetWindowText(L"Mina's tablet");
            EXPECT_EQ(d.item(platform::ui::IDOK)->GetWindowText(), L"Done");
            ASSERT_NO_FATAL_FAILURE(click(*d.item(platform::ui::IDOK)));
        },
        *engine_, nullptr);
    const auto slot = wizard.DoModal();
    ASSERT_TRUE(core::validSlot(static_cast<int>(slot))) << slot;

    // The slot's record holds the phone and the icon (byte 26); the engine program keeps the name.
    const auto record = core::PeerConfigFile::slotOffset(static_cast<core::DeviceSlot>(slot));
    EXPECT_TRUE(tests::eventually([&] { return center_e2e::fileBytes(peerFile(), record + 1, 6) == core::Bytes(kPhone.begin(), kPhone.end()); }, kStepLimit));
    EXPECT_TRUE(tests::eventually([&] { return center_e2e::fileBytes(peerFile(), record + 26, 1) == core::Bytes{kTabletPc1Icon}; }, kStepLimit))
        << ::testing::PrintToString(center_e2e::fileBytes(peerFile(), record, core::DeviceSlotRecord::kSize));
    const std::string name = "Mina's tablet";
    core::Bytes expected(name.begin(), name.end());
    expected.push_back(0);
    const platform::Registry registry(root_.registryDir());
    EXPECT_TRUE(tests::eventually(
        [&] {
            auto key = registry.open(platform::Registry::Hive::localMachine,
                                     "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\a10203040506");
            return key && key->getBinary("Name") == expected;
        },
        kStepLimit));
}

TEST_F(PairingE2E, CancelWhileAdvertisingStopsTheStepAndLeavesTheRadioAsItWas) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    platform::sim::SimulatedBluetooth world(root_);
    for (const bool discoverable_before : {false, true}) {
        SCOPED_TRACE(discoverable_before ? "discoverable before" : "hidden before");
        ASSERT_TRUE(world.enableDiscovery(discoverable_before));
        Wizard wizard(
            [&](Wizard& d) {
                ASSERT_TRUE(pumpUntil([&] { return d.state() == State::advertising; }, kStepLimit)) << d.GetWindowText();
                ASSERT_TRUE(onScreen(d)) << "the wizard is not shown";
                EXPECT_TRUE(radioDiscoverable()) << output_;
                ASSERT_NO_FATAL_FAILURE(click(*d.item(platform::ui::IDCANCEL)));
                // The engine program ends its step with the stop's code, which names the page.
                ASSERT_TRUE(pumpUntil([&] { return d.state() == State::result; }, kStepLimit)) << d.GetWindowText();
                EXPECT_EQ(d.GetWindowText(), L"Pairing cancelled by user request");
                ASSERT_NO_FATAL_FAILURE(click(*d.item(platform::ui::IDOK)));
            },
            *engine_, nullptr);
        EXPECT_EQ(wizard.DoModal(), -1);
        EXPECT_EQ(radioDiscoverable(), discoverable_before) << output_;
    }
    // Each step ended with the code of the wizard's stop.
    const auto log = tests::readText(engineLog());
    const std::string ended = "pairing step ends with result " + std::to_string(kPairingCancelled);
    std::size_t count = 0;
    for (auto at = log.find(ended); at != std::string::npos; at = log.find(ended, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << log;
}

TEST_F(PairingE2E, YesToTheQuestionRemovesThePairingFromTheSlotAndTheStack) {
    constexpr core::DeviceSlot kSlot = 2;
    addSlot(kSlot, 0, kPhone);
    // The stack's service runs, as on a PC with Bluetooth: the engine program then empties the
    // slot of a device that is no longer paired.
    ASSERT_TRUE(platform::Services(root_).install(
        "bthserv", {platform::Services::State::running, platform::Services::StartType::automatic}));
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << output_;
    ASSERT_EQ(sim({"bt", "pair", kPhoneText, "Mina's phone"}), 0) << output_;
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(engine_->configImage().devices[kSlot].present);

    using Question = center_e2e::OnScreen<CUnpairConfirmDlg>;
    Question question(
        [&](Question& d) {
            ASSERT_TRUE(onScreen(d)) << "the question is not shown";
            EXPECT_EQ(d.item(platform::ui::IDOK)->GetWindowText(), L"Yes");
            ASSERT_NO_FATAL_FAILURE(click(*d.item(platform::ui::IDOK)));
        },
        *engine_, nullptr, platform::ui::HImageList{0}, kSlot);
    ASSERT_EQ(question.DoModal(), 1);
    // The slot's record with byte 0 cleared: the engine program unpairs the device in the stack.
    ASSERT_TRUE(RemovePairedDevice(*engine_, kSlot));
    EXPECT_TRUE(pumpUntil([&] { return !phoneInTheWorld(); }, kStepLimit)) << output_;
    // Its pairing keys gone, the slot is emptied, and the desktop program hears of it.
    const auto record = core::PeerConfigFile::slotOffset(kSlot);
    EXPECT_TRUE(tests::eventually([&] { return center_e2e::fileBytes(peerFile(), record, 1) == core::Bytes{0}; }, kStepLimit));
    EXPECT_TRUE(pumpUntil([&] { return !engine_->configImage().devices[kSlot].present; }, kStepLimit));
}

}  // namespace
}  // namespace pairing_wizard_e2e
