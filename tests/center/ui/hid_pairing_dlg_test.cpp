#include "center/ui/hid_pairing_dlg.hpp"

#include "center/core/messages.hpp"
#include "center/ui/bth_auth_dlg.hpp"
#include "center/ui/resource.h"
#include "platform/registry.hpp"
#include "platform/ui/clock.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/wide_text.hpp"
#include "tests/center/ui/pairing_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;
using center_ui_tests::kPairingPhone;
using center_ui_tests::Scripted;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;
using State = CHidPairingDlg::State;
using Wizard = Scripted<CHidPairingDlg>;

constexpr core::DeviceSlot kNewSlot = 3;
constexpr const char* kAgentKey = "Software\\Microsoft\\BluetoothAuthenticationAgent";
constexpr auto kUser = platform::Registry::Hive::currentUser;
constexpr int kInformation = 0;
constexpr int kError = 2;
constexpr int kStillOpen = -99;

// The wizard over the server's main window, its time in the test's hand, with the phone's slot 3
// ready to be reported as reloaded.
class HidPairingTest : public center_ui_tests::PairingFixture {
protected:
    HidPairingTest() {
        windows_.reset();
        platform::ui::WindowSystem::Options options;
        options.clock = clock_;
        windows_ = platform::ui::WindowSystem::create(std::move(options)).value();
    }
    void SetUp() override {
        addSlot(kNewSlot, 0, kPairingPhone);
        PairingFixture::SetUp();
        engine_->configImage().devices[kNewSlot].display_name = L"Tablet";
        engine_->deviceTypeNames() = {L"Desktop", L"Laptop", L"Smartphone1", L"Smartphone2", L"TabletPC1", L"TabletPC2", L"This PC"};
    }

    int run(std::function<void(Wizard&)> script) {
        Wizard wizard(
            [&](Wizard& d) {
                script(d);
                if (platform::ui::system().isWindow(d.m_hWnd) && !platform::ui::isDialogEnded(d.m_hWnd)) {
                    ADD_FAILURE() << "the wizard is still open";
                    d.EndDialog(kStillOpen);
                }
            },
            *engine_, nullptr);
        return static_cast<int>(wizard.DoModal());
    }
    static void advertise(Wizard& d) {
        d.SendMessage(WM_VELMAR_PAIRING_STARTED, 0, 0);
        ASSERT_EQ(d.state(), State::advertising);
    }
    static std::wstring text(Wizard& d, int id) { return d.item(id)->GetWindowText(); }
    // The page's own flag: the wizard itself is not on screen while the script runs.
    static bool shown(Wizard& d, int id) { return (d.item(id)->GetStyle() & platform::ui::WS_VISIBLE) != 0; }
    std::vector<std::uint8_t> stops() {
        std::vector<std::uint8_t> parameters;
        for (const auto& [parameter, payload] : sent(core::PipeCommand::PIPE_CMD_PAIRING_STOP)) parameters.push_back(parameter);
        return parameters;
    }
    std::optional<std::uint32_t> acceptRequests() const {
        auto key = platform::Registry(root_.registryDir()).open(kUser, kAgentKey);
        return key ? key->getDword("AcceptIncomingRequests") : std::nullopt;
    }
    // A result page: its caption, step text and icon kind.
    static void expectPage(Wizard& d, const wchar_t* caption, const wchar_t* step, int icon) {
        EXPECT_EQ(d.state(), State::result);
        EXPECT_EQ(d.GetWindowText(), caption);
        if (step != nullptr) { EXPECT_EQ(text(d, IDC_PAIR_STEP_TEXT), step); }
        EXPECT_EQ(d.iconKind(), icon);
        EXPECT_TRUE(shown(d, IDOK));
        EXPECT_EQ(text(d, IDOK), L"Done");
        EXPECT_FALSE(shown(d, IDCANCEL));
    }

    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
};

// Whether the control's rectangle in the window's picture holds a pixel of the colour.
bool ShowsColour(const platform::ui::Snapshot& shot, platform::ui::Hwnd window, platform::ui::CWnd* control, std::uint32_t colour) {
    const auto outer = platform::ui::system().getWindowRect(window);
    const auto rect = platform::ui::system().getWindowRect(control->m_hWnd);
    for (int y = rect.top - outer.top; y < rect.bottom - outer.top && y < shot.height; ++y)
        for (int x = rect.left - outer.left; x < rect.right - outer.left && x < shot.width; ++x)
            if (x >= 0 && y >= 0 && shot.at(x, y) == colour) return true;
    return false;
}

// The message icons' tiles, as the build draws them.
constexpr std::uint32_t kInformationBlue = 0x0066CC;
constexpr std::uint32_t kWarningAmber = 0xE6A000;
constexpr std::uint32_t kErrorRed = 0xCC2020;

TEST(RemainingAdvertisingText, MinutesAndSecondsOfTheTicks) {
    struct Case {
        int ticks;
        const wchar_t* shown;
    };
    const Case cases[] = {{480, L"Remaining Advertising Time: 1 Min"},
                          {479, L"Remaining Advertising Time: 59 Sec"},
                          {1120, L"Remaining Advertising Time: 2 Min 20 Sec"},
                          {7, L"Remaining Advertising Time: 0 Sec"}};
    auto pack = platform::ui::ResourceModule::load((std::filesystem::path(std::getenv("VELMAR_BIN_DIR")) / "VelmarCenter.pack").string());
    ASSERT_TRUE(pack);
    platform::ui::ResourceModule::setCurrent(*pack);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(RemainingAdvertisingText(c.ticks), c.shown);
    }
    platform::ui::ResourceModule::setCurrent(nullptr);
}

TEST_F(HidPairingTest, StartResultsOpenTheAdvertisingPageOrTheFailurePage) {
    for (const int start : {0, 5, 6, 7}) {
        SCOPED_TRACE(start);
        const int result = run([&](Wizard& d) {
            EXPECT_EQ(d.state(), State::starting);
            EXPECT_EQ(d.GetWindowText(), L"Starting the pairing process");
            EXPECT_EQ(text(d, IDC_PAIR_STEP_TEXT), L"Preparing the pairing process. Please wait.");
            EXPECT_EQ(sent(core::PipeCommand::PIPE_CMD_PAIRING_START).size(), 1u);
            EXPECT_TRUE(world_.discoverable());
            EXPECT_TRUE(world_.connectable());
            d.SendMessage(WM_VELMAR_PAIRING_STARTED, 0, start);
            if (start != 0) {
                expectPage(d, L"Failed to initiate pairing process",
                           (L"Failed to initiate pairing process. Please check the Bluetooth controller in your computer.\r\nError Code: " +
                            std::to_wstring(start)).c_str(),
                           kError);
                EXPECT_FALSE(world_.discoverable()) << "the radio is restored";
                d.click(IDOK);
                return;
            }
            EXPECT_EQ(d.GetWindowText(), L"Advertising this computer as a keyboard");
            EXPECT_FALSE(shown(d, IDC_PAIR_STEP_TEXT));
            EXPECT_EQ(d.iconKind(), -1);
            for (const int control : {IDC_PAIR_INSTRUCTION, IDC_PAIR_WARNING_ICON, IDC_PAIR_WARNING_TEXT,
                                      IDC_PAIR_REMAINING_BAR, IDC_PAIR_REMAINING_TEXT, IDC_PAIR_EXTEND, IDC_PAIR_OLD_DEVICE}) {
                SCOPED_TRACE(control);
                EXPECT_TRUE(shown(d, control));
            }
            EXPECT_EQ(text(d, IDC_PAIR_REMAINING_TEXT), L"Remaining Advertising Time: 1 Min");
            EXPECT_EQ(platform::ui::progressState(d.item(IDC_PAIR_REMAINING_BAR)->m_hWnd)->max, 480);
            d.SendMessage(platform::ui::WM_TIMER, 1);
            EXPECT_EQ(text(d, IDC_PAIR_REMAINING_TEXT), L"Remaining Advertising Time: 59 Sec");
            EXPECT_EQ(platform::ui::progressState(d.item(IDC_PAIR_REMAINING_BAR)->m_hWnd)->pos, 479);
            d.click(IDCANCEL);
            EXPECT_EQ(d.state(), State::ending);
            EXPECT_EQ(d.GetWindowText(), L"Cancelling pairing process");
            EXPECT_FALSE(d.enabled(IDCANCEL));
            EXPECT_FALSE(world_.discoverable());
            EXPECT_EQ(stops(), std::vector<std::uint8_t>{3});
            d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 3);
            d.click(IDOK);
        });
        EXPECT_EQ(result, -1);
    }
}

TEST_F(HidPairingTest, FinalResultsShowTheirPages) {
    struct Case {
        int final_result;
        const wchar_t* caption;
        const wchar_t* step;
        int icon;
    };
    const Case cases[] = {
        {3, L"Pairing cancelled by user request", L"Pairing process has been cancelled by user request.", kInformation},
        {4, L"Pairing cancelled by timeout", L"Pairing process has been cancelled by timeout.", kInformation},
        {0x83, L"Already paired device", L"Tablet has been already paired.", kInformation},
        {0x86, L"Pairing failed due to error", L"Pairing process has been cancelled by an error.\r\nError Code: 134", kError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.final_result);
        EXPECT_EQ(run([&](Wizard& d) {
            advertise(d);
            d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, c.final_result);
            expectPage(d, c.caption, c.step, c.icon);
            EXPECT_TRUE(shown(d, IDC_PAIR_STEP_TEXT));
            EXPECT_FALSE(shown(d, IDC_PAIR_ICON_LIST));
            // Escape with Cancel gone acts as Done.
            d.SendMessage(platform::ui::WM_COMMAND, IDCANCEL);
        }), -1);
    }
}

TEST_F(HidPairingTest, APairedDeviceGetsItsIconAndNameOnDone) {
    ASSERT_TRUE(world_.pair(platform::BluetoothDeviceInfo{kPairingPhone, "Tablet", 0x5A020C, true, {}}));
    const int result = run([&](Wizard& d) {
        advertise(d);
        d.SendMessage(WM_VELMAR_SLOT_RELOADED, 0, kNewSlot);
        EXPECT_EQ(d.state(), State::paired);
        EXPECT_FALSE(world_.discoverable()) << "advertising ended";
        d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 0);
        EXPECT_EQ(d.GetWindowText(), L"Pairing successfully completed");
        for (const int control : {IDC_PAIR_ICON_LIST, IDC_PAIR_NAME, IDC_PAIR_NAME_LABEL, IDC_PAIR_SUCCESS_TEXT}) {
            SCOPED_TRACE(control);
            EXPECT_TRUE(shown(d, control));
        }
        EXPECT_FALSE(shown(d, IDC_PAIR_STEP_TEXT));
        EXPECT_EQ(text(d, IDC_PAIR_NAME), L"Tablet");
        CWnd* list = d.item(IDC_PAIR_ICON_LIST);
        EXPECT_EQ(list->SendMessage(platform::ui::LVM_GETITEMCOUNT), 6);
        EXPECT_EQ(list->SendMessage(platform::ui::LVM_GETNEXTITEM, static_cast<platform::ui::WParam>(-1), platform::ui::LVNI_SELECTED), 0);
        // Escape on the success page does not take the choice for the user.
        d.SendMessage(platform::ui::WM_COMMAND, IDCANCEL);
        platform::ui::LvItem none{platform::ui::LVIF_STATE, 0, 0, 0, platform::ui::LVIS_SELECTED};
        list->SendMessage(platform::ui::LVM_SETITEMSTATE, static_cast<platform::ui::WParam>(-1), reinterpret_cast<platform::ui::LParam>(&none));
        platform::ui::LvItem tablet{platform::ui::LVIF_STATE, 0, 0, platform::ui::LVIS_SELECTED, platform::ui::LVIS_SELECTED};
        list->SendMessage(platform::ui::LVM_SETITEMSTATE, 4, reinterpret_cast<platform::ui::LParam>(&tablet));
        d.item(IDC_PAIR_NAME)->SetWindowText(L"Mina's tablet");
        d.click(IDOK);
    });
    EXPECT_EQ(result, kNewSlot);
    const auto settings = sent(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].first, kNewSlot);
    EXPECT_EQ(settings[0].second[7], 4) << "TabletPC1";
    // Renamed in the stack and for the program (the engine program's command goes out with it).
    EXPECT_EQ(world_.deviceInfo(kPairingPhone)->name, "Mina's tablet");
    EXPECT_EQ(engine_->configImage().devices[kNewSlot].display_name, L"Mina's tablet");
}

TEST_F(HidPairingTest, ASuccessWithoutASlotShowsTheCaptionOnlyAndEndsWithMinusOne) {
    EXPECT_EQ(run([&](Wizard& d) {
        advertise(d);
        d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 0);
        EXPECT_EQ(d.GetWindowText(), L"Pairing successfully completed");
        EXPECT_FALSE(shown(d, IDC_PAIR_ICON_LIST));
        EXPECT_FALSE(shown(d, IDC_PAIR_NAME));
        d.click(IDOK);
    }), -1);
    EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_DEVICE_SETTINGS).empty());
}

TEST_F(HidPairingTest, ASlotReportedAfterTheAdvertisingEndedIsStillTheDevices) {
    EXPECT_EQ(run([&](Wizard& d) {
        advertise(d);
        d.click(IDCANCEL);
        d.SendMessage(WM_VELMAR_SLOT_RELOADED, 0, kNewSlot);
        EXPECT_EQ(d.state(), State::ending);
        d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 0);
        EXPECT_TRUE(shown(d, IDC_PAIR_ICON_LIST));
        d.click(IDOK);
    }), kNewSlot);
}

TEST_F(HidPairingTest, LosingTheLinkInEachStateShowsItsPage) {
    struct Case {
        const char* name;
        std::function<void(Wizard&)> reach;
        const wchar_t* caption;
        int icon;
        int result;
    };
    const wchar_t* kStartFailed = L"Failed to initiate pairing process";
    const wchar_t* kFailed = L"Pairing failed due to error";
    const Case cases[] = {
        {"starting", [](Wizard&) {}, kStartFailed, kError, -1},
        {"advertising", [](Wizard& d) { advertise(d); }, kFailed, kError, -1},
        {"paired", [](Wizard& d) {
             advertise(d);
             d.SendMessage(WM_VELMAR_SLOT_RELOADED, 0, kNewSlot);
         }, L"Pairing successfully completed", -1, kNewSlot},
        {"ending", [](Wizard& d) {
             advertise(d);
             d.click(IDCANCEL);
         }, kFailed, kError, -1},
        {"result", [](Wizard& d) {
             advertise(d);
             d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 4);
         }, L"Pairing cancelled by timeout", kInformation, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run([&](Wizard& d) {
            c.reach(d);
            d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 0);
            EXPECT_EQ(d.state(), State::result);
            EXPECT_EQ(d.GetWindowText(), c.caption);
            EXPECT_EQ(d.iconKind(), c.icon);
            if (c.icon == kError) { EXPECT_NE(text(d, IDC_PAIR_STEP_TEXT).find(L"Error Code: 1"), std::wstring::npos); }
            EXPECT_FALSE(world_.discoverable());
            d.click(IDOK);
        }), c.result);
    }
}

TEST_F(HidPairingTest, WithoutALinkTheWizardOpensOnTheFailurePageAndSendsNothing) {
    loseLink();
    EXPECT_EQ(run([&](Wizard& d) {
        expectPage(d, L"Failed to initiate pairing process", nullptr, kError);
        EXPECT_NE(text(d, IDC_PAIR_STEP_TEXT).find(L"Error Code: 1"), std::wstring::npos);
        EXPECT_FALSE(world_.discoverable());
        d.click(IDOK);
    }), -1);
    EXPECT_FALSE(acceptRequests());
}

TEST_F(HidPairingTest, SixExtensionsGiveThreeMinutesAtMostAndTheTimeOutStopsTheStep) {
    EXPECT_EQ(run([&](Wizard& d) {
        advertise(d);
        for (int extension = 1; extension <= CHidPairingDlg::kMaxExtensions; ++extension) {
            SCOPED_TRACE(extension);
            EXPECT_TRUE(d.enabled(IDC_PAIR_EXTEND));
            d.click(IDC_PAIR_EXTEND);
        }
        EXPECT_FALSE(d.enabled(IDC_PAIR_EXTEND));
        d.SendMessage(platform::ui::WM_COMMAND, IDC_PAIR_EXTEND);
        EXPECT_EQ(d.remainingTicks(), 1440) << "180 s";
        EXPECT_EQ(platform::ui::progressState(d.item(IDC_PAIR_REMAINING_BAR)->m_hWnd)->max, 1440);
        EXPECT_EQ(text(d, IDC_PAIR_REMAINING_TEXT), L"Remaining Advertising Time: 3 Min");
        for (int tick = 0; tick <= 1440; ++tick) d.SendMessage(platform::ui::WM_TIMER, 1);
        EXPECT_EQ(d.state(), State::advertising) << "the last tick still counts";
        d.SendMessage(platform::ui::WM_TIMER, 1);
        EXPECT_EQ(d.state(), State::ending);
        EXPECT_EQ(stops(), std::vector<std::uint8_t>{4});
        d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 4);
        d.click(IDOK);
    }), -1);
}

TEST_F(HidPairingTest, RadioAndAgentAreRestoredOnceOnEveryWayOut) {
    struct Registry {
        const char* name;
        bool key;
        std::optional<std::uint32_t> before;
        std::optional<std::uint32_t> while_advertising;
        std::optional<std::uint32_t> after;
    };
    const Registry registries[] = {{"no key", false, std::nullopt, 0, 1},
                                   {"accepting", true, 5, 0, 5},
                                   {"not accepting", true, 0, 0, 0},
                                   {"no value", true, std::nullopt, std::nullopt, std::nullopt}};
    struct Ending {
        const char* name;
        std::function<void(Wizard&)> end;
    };
    const Ending endings[] = {
        {"final page", [](Wizard& d) {
             d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 9);
             d.click(IDOK);
         }},
        {"radio changed", [this](Wizard& d) {
             engine_->configImage().radio[0] ^= 0xFF;
             d.SendMessage(WM_VELMAR_SETTINGS_CHANGED, 0, 1);
             engine_->configImage().radio[0] ^= 0xFF;
         }},
        {"window destroyed", [](Wizard& d) { d.DestroyWindow(); }},
    };
    const platform::Registry registry(root_.registryDir());
    for (const bool was_on : {false, true}) {
        for (const auto& r : registries) {
            for (const auto& e : endings) {
                SCOPED_TRACE(testing::Message() << r.name << ", " << e.name << ", radio on " << was_on);
                ASSERT_TRUE(world_.enableDiscovery(was_on));
                ASSERT_TRUE(world_.enableIncomingConnections(was_on));
                (void)registry.deleteTree(kUser, kAgentKey);
                if (r.key) {
                    auto key = registry.create(kUser, kAgentKey);
                    ASSERT_TRUE(key);
                    if (r.before) { ASSERT_TRUE(key->setDword("AcceptIncomingRequests", *r.before)); }
                }
                run([&](Wizard& d) {
                    advertise(d);
                    EXPECT_EQ(acceptRequests(), r.while_advertising);
                    EXPECT_TRUE(world_.discoverable());
                    EXPECT_TRUE(world_.connectable());
                    e.end(d);
                });
                EXPECT_EQ(acceptRequests(), r.after);
                EXPECT_EQ(world_.discoverable(), was_on);
                EXPECT_EQ(world_.connectable(), was_on);
            }
        }
    }
}

TEST_F(HidPairingTest, ARadioOfAnotherAddressFailsWithCodeTwoAndChangesNothing) {
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{{1, 2, 3, 4, 5, 6}, "OTHER", 0}));
    EXPECT_EQ(run([&](Wizard& d) {
        expectPage(d, L"Failed to initiate pairing process", nullptr, kError);
        EXPECT_NE(text(d, IDC_PAIR_STEP_TEXT).find(L"Error Code: 2"), std::wstring::npos);
        d.click(IDOK);
    }), -1);
    EXPECT_FALSE(platform::Registry(root_.registryDir()).open(kUser, kAgentKey));
    EXPECT_FALSE(world_.discoverable());
    EXPECT_FALSE(world_.connectable());
    EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_PAIRING_START).empty());
}

// A radio that cannot be made discoverable fails the start with code 2 after telling the user to
// start the program again; a radio of another address fails alike without that box.
TEST_F(HidPairingTest, DiscoveryRefusedAsksToRerunTheProgramBeforeTheFailurePage) {
    struct Case {
        const char* name;
        bool refused;       // else the radio is another one
        std::size_t boxes;  // error boxes shown
    };
    for (const Case c : {Case{"discovery refused", true, 1}, Case{"another radio", false, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.refused) ASSERT_TRUE(world_.refuseDiscovery(true));
        else ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{{1, 2, 3, 4, 5, 6}, "OTHER", 0}));
        windows().messageBoxes().clear();
        EXPECT_EQ(run([&](Wizard& d) {
            expectPage(d, L"Failed to initiate pairing process", nullptr, kError);
            EXPECT_NE(text(d, IDC_PAIR_STEP_TEXT).find(L"Error Code: 2"), std::wstring::npos);
            d.click(IDOK);
        }), -1);
        const auto boxes = windows().messageBoxes().records();
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.refused) {
            EXPECT_EQ(boxes[0].text, L"Please rerun VelmarCenter.exe.");
            EXPECT_EQ(boxes[0].caption, L"Velmar Bluetooth Error");
            EXPECT_EQ(boxes[0].type & 0xF0u, MB_ICONERROR);
            EXPECT_FALSE(world_.connectable()) << "the radio is restored";
        }
        EXPECT_FALSE(world_.discoverable());
        EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_PAIRING_START).empty());
        ASSERT_TRUE(world_.refuseDiscovery(false));
    }
}

TEST_F(HidPairingTest, CancelWhileStartingAsksToStopAndWaits) {
    EXPECT_EQ(run([&](Wizard& d) {
        d.click(IDCANCEL);
        EXPECT_EQ(d.state(), State::starting);
        EXPECT_EQ(stops(), std::vector<std::uint8_t>{3});
        clock_->advance(std::chrono::milliseconds(3000));
        ASSERT_TRUE(pumpUntil([&] { return d.iconKind() == kInformation; }, std::chrono::seconds(30)));
        EXPECT_EQ(text(d, IDC_PAIR_STEP_TEXT),
                  L"The preparation time of the pairing process is becoming abnormally long. Please wait.");
        EXPECT_TRUE(shown(d, IDC_PAIR_BUSY_BAR));
        d.SendMessage(WM_VELMAR_PAIRING_STARTED, 0, 3);
        expectPage(d, L"Failed to initiate pairing process", nullptr, kError);
        EXPECT_FALSE(shown(d, IDC_PAIR_BUSY_BAR));
        d.click(IDOK);
    }), -1);
}

TEST_F(HidPairingTest, APhonesComparisonIsAnsweredThroughThePasskeyDialog) {
    EXPECT_EQ(run([&](Wizard& d) {
        advertise(d);
        auto phone = phoneAsks(3, 123456);
        ASSERT_TRUE(pumpUntil([&] { return d.passkeyDialog() != nullptr; }, std::chrono::seconds(30)));
        EXPECT_EQ(d.passkeyDialog()->GetDlgItem(IDC_AUTH_NUMBER)->GetWindowText(), L"123456");
        d.passkeyDialog()->GetDlgItem(IDOK)->SendMessage(platform::ui::BM_CLICK);
        EXPECT_EQ(d.passkeyDialog(), nullptr);
        const auto bytes = bytesOf(phone);
        ASSERT_TRUE(bytes);
        EXPECT_EQ((*bytes)[44], 0);
        EXPECT_TRUE(world_.deviceInfo(kPairingPhone)) << "paired in the world";
        // Out-of-band data there is none: refused at once, no dialog.
        auto out_of_band = phoneAsks(2, 0);
        const auto refused = bytesOf(out_of_band);
        ASSERT_TRUE(refused);
        EXPECT_EQ((*refused)[44], 1);
        EXPECT_EQ(d.passkeyDialog(), nullptr);
        d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 3);
        d.click(IDOK);
    }), -1);
}

TEST_F(HidPairingTest, TickingTheOldDeviceBoxTwiceOpensOneConnection) {
    center_ui_tests::OldDeviceChannel channel(root_);
    EXPECT_EQ(run([&](Wizard& d) {
        advertise(d);
        auto phone = phoneAsks(5, 0);
        ASSERT_TRUE(pumpUntil([&] { return d.passkeyDialog() != nullptr; }, std::chrono::seconds(30)));
        for (int click = 0; click < 3; ++click) d.click(IDC_PAIR_OLD_DEVICE);  // ticked, cleared, ticked
        drainDialogJobs();
        ASSERT_TRUE(channel.connected());
        d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 3);
        EXPECT_EQ(d.passkeyDialog(), nullptr) << "the final page closes it";
        d.click(IDOK);
        drainDialogJobs();
        EXPECT_EQ(channel.count(), 1);
        // The closed dialog answered nothing: the phone still waits for the test's answer.
        platform::BluetoothAuthResponse marker;
        marker.address = kPairingPhone;
        marker.method = 5;
        ASSERT_TRUE(engine_->bluetooth()->sendAuthenticationResponse(marker));
        EXPECT_TRUE(bytesOf(phone));
    }), -1);
}

// The pages as they are shown, kept beside the templates' snapshots; each shows its own icon.
TEST_F(HidPairingTest, PagesAsShownCarryTheirIcons) {
    struct Page {
        const char* name;
        std::function<void(Wizard&)> reach;
        int icon_control;
        std::uint32_t colour;
    };
    const Page pages[] = {
        {"preparing", [this](Wizard& d) {
             clock_->advance(std::chrono::milliseconds(3000));
             ASSERT_TRUE(pumpUntil([&] { return d.iconKind() == kInformation; }, std::chrono::seconds(30)));
         }, IDC_PAIR_STEP_ICON, kInformationBlue},
        {"advertising", [](Wizard& d) { advertise(d); }, IDC_PAIR_WARNING_ICON, kWarningAmber},
        {"success", [](Wizard& d) {
             advertise(d);
             d.SendMessage(WM_VELMAR_SLOT_RELOADED, 0, kNewSlot);
             d.SendMessage(WM_VELMAR_PAIRING_DONE, 0, 0);
         }, 0, 0},
        {"failure", [](Wizard& d) { d.SendMessage(WM_VELMAR_PAIRING_STARTED, 0, 7); }, IDC_PAIR_STEP_ICON, kErrorRed},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        run([&](Wizard& d) {
            page.reach(d);
            d.ShowWindow(platform::ui::SW_SHOW);
            const auto shot = platform::ui::renderWindow(d.m_hWnd);
            ASSERT_GT(shot.width, 0);
            if (page.icon_control != 0) { EXPECT_TRUE(ShowsColour(shot, d.m_hWnd, d.item(page.icon_control), page.colour)); }
            EXPECT_TRUE(platform::ui::writePng(shot, tests::snapshotPath(std::string("shown-dialog-320-en-100pct-") + page.name + ".png").string()));
            d.EndDialog(-1);
        });
    }
    // The passkey dialog of a comparison, over the wizard.
    platform::BluetoothAuthResponse pending;
    pending.address = kPairingPhone;
    pending.method = 3;
    pending.setNumber(123456);
    auto* passkey = CBthAuthDlg::Open(*engine_, L"Mina's phone", pending, false, nullptr, nullptr);
    ASSERT_NE(passkey, nullptr);
    const auto shot = platform::ui::renderWindow(passkey->m_hWnd);
    EXPECT_TRUE(ShowsColour(shot, passkey->m_hWnd, passkey->GetDlgItem(IDC_AUTH_ICON), kInformationBlue));
    EXPECT_TRUE(platform::ui::writePng(shot, tests::snapshotPath("shown-dialog-497-en-100pct.png").string()));
    passkey->DestroyWindow();
}

}  // namespace
