#include "core/filter_driver_codes.hpp"
#include "platform/device_manager.hpp"
#include "platform/sim/driver_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

const std::string kKeyboardClass = "{4d36e96b-e325-11ce-bfc1-08002be10318}";

platform::DeviceNode keyboard() {
    platform::DeviceNode node;
    node.instance_id = "HID\\VID_046D&PID_C52B&MI_00\\7&2A1B&0&0000";
    node.class_name = "Keyboard";
    node.class_guid = kKeyboardClass;
    node.hardware_ids = {"HID\\VID_046D&PID_C52B&MI_00", "HID\\VID_046D&PID_C52B"};
    node.compatible_ids = {"HID_DEVICE_SYSTEM_KEYBOARD"};
    return node;
}

TEST(DeviceManager, ListsPresentDevicesByClassAndChangesTheirState) {
    tests::TempDir temp;
    platform::DeviceManager devices{platform::Root(temp.path())};
    auto mouse = keyboard();
    mouse.instance_id = "HID\\VID_046D&PID_C52B&MI_01\\7&2A1B&0&0000";
    mouse.class_name = "Mouse";
    mouse.class_guid = "{4d36e96f-e325-11ce-bfc1-08002be10318}";
    mouse.needs_restart = true;
    ASSERT_TRUE(devices.add(keyboard()));
    ASSERT_TRUE(devices.add(mouse));

    EXPECT_EQ(devices.present().size(), 2u);
    EXPECT_EQ(devices.present("{4D36E96B-E325-11CE-BFC1-08002BE10318}"), std::vector{keyboard()});
    EXPECT_EQ(devices.classGuidsFromName("mouse"), std::vector<std::string>{mouse.class_guid});
    EXPECT_TRUE(devices.classGuidsFromName("Battery").empty());

    auto reboot = devices.changeState(keyboard().instance_id, platform::DeviceManager::StateChange::disable,
                                      platform::DeviceManager::Scope::configSpecific);
    ASSERT_TRUE(reboot);
    EXPECT_FALSE(*reboot);
    EXPECT_FALSE(devices.present(kKeyboardClass)[0].enabled) << "a disabled device is still present";
    reboot = devices.changeState(mouse.instance_id, platform::DeviceManager::StateChange::enable,
                                 platform::DeviceManager::Scope::global);
    ASSERT_TRUE(reboot);
    EXPECT_TRUE(*reboot);

    auto missing = devices.changeState("USB\\NOTHING\\1", platform::DeviceManager::StateChange::enable,
                                       platform::DeviceManager::Scope::global);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_device);
}

TEST(DeviceManager, InterfacesAreThoseOfTheInstalledDrivers) {
    tests::TempDir temp;
    platform::DeviceManager devices{platform::Root(temp.path())};
    const std::string hid_profile(core::kHidProfileInterfaceClass);
    EXPECT_TRUE(devices.interfaces(hid_profile).empty());
    {
        platform::sim::DriverBackend backend;
        const auto paths = devices.interfaces("{315a81fb-eb9a-4a23-8e72-82716aa423d8}");
        ASSERT_EQ(paths.size(), 5u);
        EXPECT_EQ(paths[1], platform::sim::HidProfileSimulator::devicePath(1));
    }
    EXPECT_TRUE(devices.interfaces(hid_profile).empty());
}

}  // namespace
