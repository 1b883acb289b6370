// The desktop program's core engine renames a paired device beside the real VelmarUniverse: the
// engine program keeps the new name in its registry value, and that name wins every later lookup
// even when the Bluetooth stack lists the device under another one again. The hotkey and client
// device dialogs, shown on an X display, change what the engine program stores.
#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/hotkey_dialogs.hpp"
#include "center/ui/resource.h"
#include "core/main_config_record.hpp"
#include "platform/event.hpp"
#include "platform/ui/host/host.hpp"
#include "tests/center/core/center_fixture.hpp"
#include "tests/center/ui/settings_dialog_fixture.hpp"
#include "tests/e2e/center_on_x_fixture.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace Velmar::Center;

using RenameDeviceE2E = center_e2e::EngineProgramFixture;

TEST_F(RenameDeviceE2E, RenamedNameReachesTheEngineProgramsKeyAndWinsLaterLookups) {
    const core::RadioAddress tablet{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};
    const core::RadioAddress nowhere{0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
    setMode(1);
    addSlot(0, 1, tablet);
    addSlot(1, 0, nowhere);
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0);
    ASSERT_EQ(sim({"bt", "pair", "A10203040506", "Tablet"}), 0);

    startEngineProgram();
    createWindow();
    ASSERT_TRUE(pumpUntil([&] { return engine_->linkConnected(); }));
    EXPECT_EQ(engine_->configImage().devices[0].display_name, L"Tablet");
    EXPECT_EQ(engine_->configImage().devices[1].display_name, L"00:1a:7d:da:71:13");

    ASSERT_TRUE(engine_->RenameClientDevice(0, L"Caf\u00E9 tablet"));
    const std::string utf8 = "Caf\xC3\xA9 tablet";
    core::Bytes expected(utf8.begin(), utf8.end());
    expected.push_back(0);
    const platform::Registry registry(root_.registryDir());
    EXPECT_TRUE(tests::eventually([&] {
        auto key = registry.open(platform::Registry::Hive::localMachine,
                                 "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\a10203040506");
        return key && key->getBinary("Name") == expected;
    }));

    ASSERT_EQ(sim({"bt", "pair", "A10203040506", "Tablet again"}), 0);
    EXPECT_EQ(engine_->GetClientDeviceName(tablet), L"Caf\u00E9 tablet");
}

TEST_F(RenameDeviceE2E, DialogsChangeWhatTheEngineProgramStores) {
    REQUIRE_X_SERVER();
    const core::RadioAddress tablet{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};
    setMode(1);
    addSlot(0, 1, tablet);
    ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0);
    ASSERT_EQ(sim({"bt", "pair", "A10203040506", "Tablet"}), 0);
    startEngineProgram();
    ASSERT_NO_FATAL_FAILURE(showOnX());
    // Bytes of a file the engine program writes, empty while it is shorter.
    auto file = [&](const std::string& name, std::size_t offset, std::size_t length) {
        return center_e2e::fileBytes(velmarDir() / name, offset, length);
    };
    constexpr std::size_t kHotkeys = core::MainConfigRecord::kHotkeyOffset;
    ASSERT_EQ(file("Velmar.Cfg", kHotkeys, 3), (core::Bytes{1, 0, 3})) << "the mouse hotkey on, Ctrl and Shift";

    using KbdDialog = center_ui_tests::Scripted<CKbdHotkeyDlg>;
    KbdDialog keyboard(
        [](KbdDialog& d) {
            d.choose(IDC_KBD_FIRST, 1);  // Alt
            d.click(platform::ui::IDOK);
        },
        *engine_, nullptr);
    EXPECT_EQ(keyboard.DoModal(), 0);
    EXPECT_TRUE(pumpUntil([&] { return file("Velmar.Cfg", kHotkeys + 1, 2) == core::Bytes{1, 3}; }));

    using MouDialog = center_ui_tests::Scripted<CMouHotkeyDlg>;
    MouDialog mouse(
        [](MouDialog& d) {
            d.click(IDC_MOU_ENABLED);
            d.click(platform::ui::IDOK);
        },
        *engine_, nullptr);
    EXPECT_EQ(mouse.DoModal(), 0);
    EXPECT_TRUE(pumpUntil([&] { return file("Velmar.Cfg", kHotkeys, 1) == core::Bytes{0}; }));

    using ClientDialog = center_ui_tests::Scripted<CClientSettingDlg>;
    ClientDialog settings(
        [](ClientDialog& d) {
            d.item(IDC_CLIENT_NAME)->SetWindowText(L"Desk tablet");
            d.click(IDC_CLIENT_ABSOLUTE);
            d.item(IDC_CLIENT_WIDTH)->SetWindowText(L"1920");
            d.item(IDC_CLIENT_HEIGHT)->SetWindowText(L"1080");
            d.click(platform::ui::IDOK);
        },
        *engine_, core::DeviceSlot{0}, nullptr);
    EXPECT_EQ(settings.DoModal(), kChangedName | kChangedMouseMode);
    // Slot 0's record: width and height at bytes 8-11, the mouse mode at byte 29.
    const std::string peer_file = "Velmar_11_22_33_44_55_66.Cfg";
    EXPECT_TRUE(pumpUntil([&] { return file(peer_file, 8, 4) == core::Bytes{0x80, 0x07, 0x38, 0x04} && file(peer_file, 29, 1) == core::Bytes{1}; }));
    const std::string name = "Desk tablet";
    core::Bytes expected(name.begin(), name.end());
    expected.push_back(0);
    const platform::Registry registry(root_.registryDir());
    EXPECT_TRUE(pumpUntil([&] {
        auto key = registry.open(platform::Registry::Hive::localMachine,
                                 "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\a10203040506");
        return key && key->getBinary("Name") == expected;
    }));
}

}  // namespace
