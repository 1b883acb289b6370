#include "universe/engine/input/device_control.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

// Its own namespace: the test program is built as one unit with its neighbours.
namespace device_control_test {
namespace {

using platform::DeviceManager;
using platform::DeviceNode;

DeviceNode device(std::string id, std::string class_name, std::string guid, std::vector<std::string> hardware,
                  std::vector<std::string> compatible = {}) {
    DeviceNode node;
    node.instance_id = std::move(id);
    node.class_name = std::move(class_name);
    node.class_guid = std::move(guid);
    node.hardware_ids = std::move(hardware);
    node.compatible_ids = std::move(compatible);
    node.enabled = false;
    return node;
}

class DeviceControlTest : public ::testing::Test {
protected:
    DeviceControlTest() {
        for (const auto& node : kDevices) EXPECT_TRUE(devices_.add(node));
    }
    // The instance ids of the enabled devices, in enumeration order.
    std::vector<std::string> enabled() const {
        std::vector<std::string> ids;
        for (const auto& node : devices_.present())
            if (node.enabled) ids.push_back(node.instance_id);
        return ids;
    }

    const std::vector<DeviceNode> kDevices{
        device("HID\\VID_046D&PID_C52B\\7&1", "Keyboard", "{4d36e96b-e325-11ce-bfc1-08002be10318}",
               {"HID\\VID_046D&PID_C52B&REV_1200", "HID\\VID_046D&PID_C52B"}, {"HID_DEVICE_SYSTEM_KEYBOARD"}),
        device("HID\\VID_046D&PID_C52C\\7&2", "Mouse", "{4d36e96f-e325-11ce-bfc1-08002be10318}",
               {"HID\\VID_046D&PID_C52C"}, {"HID_DEVICE_SYSTEM_MOUSE"}),
        device("USB\\VID_0A12&PID_0001\\5&3", "Bluetooth", "{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}",
               {"USB\\VID_0A12&PID_0001"}),
    };
    tests::TempDir temp_;
    DeviceManager devices_{platform::Root(temp_.path())};
};

TEST_F(DeviceControlTest, APatternChoosesItsDevices) {
    struct Case {
        const char* pattern;
        int result;
        std::vector<std::string> enabled;
    };
    const std::string keyboard = kDevices[0].instance_id, mouse = kDevices[1].instance_id, radio = kDevices[2].instance_id;
    const std::vector<Case> cases = {
        {"=Keyboard", 0, {keyboard}},
        {"=keyboard", 0, {keyboard}},
        {"=NoSuchClass", 0, {}},
        {"*", 0, {keyboard, mouse, radio}},
        {"@HID\\VID_046D&PID_C52B\\7&1", 0, {keyboard}},
        {"@hid\\vid_046d&pid_c52b\\7&1", 0, {keyboard}},
        {"@HID\\VID_046D&PID_C52B\\7&9", 2, {}},
        {"@HID\\VID_046D*", 0, {keyboard, mouse}},
        {"HID\\VID_046D&PID_C52B", 0, {keyboard}},
        {"HID\\VID_046D&PID_C5", 0, {}},
        {"hid\\vid_046d*", 0, {keyboard, mouse}},
        {"*SYSTEM_MOUSE", 0, {mouse}},
        {"*PID_C52*&REV*", 0, {keyboard}},
        {"'HID\\VID_046D*", 0, {}},
        {"'USB\\VID_0A12&PID_0001", 0, {radio}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        for (const auto& node : kDevices) ASSERT_TRUE(devices_.add(node));
        Velmar::Kvm::DeviceStateChange change;
        EXPECT_EQ(Velmar::Kvm::ForEachDevice(devices_, c.pattern, change), c.result);
        EXPECT_EQ(enabled(), c.enabled);
        EXPECT_EQ(change.changed, static_cast<int>(c.enabled.size()));
    }
}

TEST_F(DeviceControlTest, AnEnableThatNeedsARestartSaysSo) {
    auto needy = kDevices[1];
    needy.needs_restart = true;
    ASSERT_TRUE(devices_.add(needy));
    Velmar::Kvm::DeviceStateChange change;
    EXPECT_EQ(Velmar::Kvm::ForEachDevice(devices_, "=Keyboard", change), 0);
    EXPECT_FALSE(change.reboot_needed);
    EXPECT_EQ(Velmar::Kvm::ForEachDevice(devices_, "=Mouse", change), 0);
    EXPECT_TRUE(change.reboot_needed);
    EXPECT_EQ(change.changed, 2);
}

}  // namespace
}  // namespace device_control_test
