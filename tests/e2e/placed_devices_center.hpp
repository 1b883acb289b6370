#pragma once

#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "core/pipe_frame.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace center_e2e {

// The real VelmarCenter on an X display beside the real VelmarUniverse of a server PC with devices
// placed left, right and top, of which the left and right ones are connected over Bluetooth HID.
class PlacedDevicesCenterE2E : public ::testing::Test {
protected:
    static constexpr std::uint8_t kHidLinkedState = 0x01;        // the device state bit of a Bluetooth HID link
    static constexpr std::uint8_t kSwitchHidEmulationOn = 1;     // the driver reinstall's "off, then on"
    // The bound of one step; a loaded machine under the sanitizers needs room.
    static constexpr auto kStepLimit = std::chrono::seconds(30);

    void SetUp() override {
        REQUIRE_X_SERVER();
        for (const char* tool : {"xdotool", "import"})
            ASSERT_FALSE(tests::findOnPath(tool).empty()) << tool << " is not installed (scripts/deps.sh installs it)";
        tests::installBuiltCenter(pc_.root());
        seedServerWithPlacedDevices();
        ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0);
        // The placed devices are paired with the radio, or the engine program's sweep empties their slots.
        for (int slot = 0; slot < 3; ++slot)
            ASSERT_EQ(sim({"bt", "pair", deviceText(slot), "Device " + std::to_string(slot)}), 0) << tool_output_;
    }
    void TearDown() override {
        if (center_) {
            center_->signal(SIGTERM);
            EXPECT_EQ(center_->waitFor(kStepLimit), 0);
        }
        EXPECT_EQ(pc_.stop(), 0);
        if (HasFailure()) std::fprintf(stderr, "engine:\n%s\ncenter:\n%s\n", pc_.log().c_str(), tests::readText(centerLog()).c_str());
    }

    // The device of a slot: aa:bb:cc:dd:ee:0<slot>.
    static core::RadioAddress device(int slot) { return {static_cast<std::uint8_t>(slot), 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}; }
    static std::string deviceText(int slot) { return "AABBCCDDEE0" + std::to_string(slot); }

    // Server mode with the operation switch on and the radio 11:22:33:44:55:66; slot 0 at the left
    // place, slot 1 at the right, slot 2 at the top, nobody at the bottom.
    void seedServerWithPlacedDevices() {
        const auto dir = pc_.root().programData().value() / "Dorvex" / "Velmar";
        std::filesystem::create_directories(dir);
        core::MainConfigRecord main;
        main.general.radio = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        main.general.mode = 1;
        main.general.operation = 1;
        main.general.port = tests::freeLoopbackPort();
        // As an installation leaves it: the emulation's records are registered, so the engine
        // program's listen waits for the driver reinstall below, which comes after the top
        // device was made unreachable.
        main.hotkeys.hid_emulation_registered = 1;
        write(dir / "Velmar.Cfg", core::serialize(main));
        core::Bytes peer(core::PeerConfigFile::kSize, 0);
        for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) {
            core::DeviceSlotRecord record;
            if (slot < 3) {
                record.present = 1;
                record.address = device(slot);
                record.position = static_cast<std::uint8_t>(slot);
            }
            const auto bytes = core::serialize(record);
            std::copy(bytes.begin(), bytes.end(), peer.begin() + static_cast<std::ptrdiff_t>(core::PeerConfigFile::slotOffset(slot)));
        }
        write(dir / "Velmar_11_22_33_44_55_66.Cfg", peer);
    }
    template <class Bytes>
    static void write(const std::filesystem::path& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The environment of the programs the test starts; `extra_env_` adds to it.
    std::vector<std::string> env() const {
        std::vector<std::string> variables{"VELMAR_ROOT=" + pc_.root().dir().string(), "VELMAR_LOG=info",
                                           tests::XServer::shared().env(), "NO_AT_BRIDGE=1", "VELMAR_RECEIVER_PORT=0"};
        variables.insert(variables.end(), extra_env_.begin(), extra_env_.end());
        return variables;
    }
    std::filesystem::path centerLog() const { return pc_.root().dir() / "center.log"; }
    int run(const std::filesystem::path& program, const std::vector<std::string>& args) {
        const auto log = pc_.root().dir() / "tool.log";
        // A child's output is added to its log: each run starts on an empty one.
        std::filesystem::remove(log);
        tests::ChildProcess tool(program, args, env(), log);
        const int code = tool.waitFor(kStepLimit).value_or(-100);
        tool_output_ = tests::readText(log);
        return code;
    }
    int sim(const std::vector<std::string>& args) { return run(tests::builtProgram("velmar-sim"), args); }
    // The keyboard filter's stand-in is asked from this process, not through velmar-sim: the
    // overlay gives up two seconds after the hotkey, less than a loaded machine may take to start
    // a sanitized velmar-sim twice.
    bool keyboardEvent(const std::string& name) { return pc_.driver(platform::sim::kKeyboardFilterName, "event " + name).has_value(); }
    bool arrowMaskIs(const std::string& mask) { return pc_.waitForDriverText(platform::sim::kKeyboardFilterName, "state", "arrow_mask=" + mask + "\n"); }

    // Before the desktop program takes the pipe the test does there what an installation and the
    // layout view do: the driver reinstall switches the radio's HID emulation records on (without
    // them no HID profile device is present), and a click on a device asks for its connection, here
    // for the left and right ones, which the engine program's listener may have linked already.
    void startWithTheLeftAndRightDevicesLinked() {
        ASSERT_TRUE(pc_.start());
        // The top device does not answer, so the links the engine program opens with its RFCOMM
        // listener leave it out.
        ASSERT_TRUE(pc_.setHidHostReachable(device(2), false));
        pc_.send(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER, kSwitchHidEmulationOn);
        pc_.send(core::PipeCommand::PIPE_CMD_CONNECT_DEVICE, 0);
        pc_.send(core::PipeCommand::PIPE_CMD_CONNECT_DEVICE, 1);
        ASSERT_TRUE(pc_.waitForDeviceState(0, kHidLinkedState));
        ASSERT_TRUE(pc_.waitForDeviceState(1, kHidLinkedState));
        pc_.dropPipe();
        center_ = std::make_unique<tests::ChildProcess>(tests::builtProgram("VelmarCenter"), std::vector<std::string>{}, env(),
                                                        centerLog());
        ASSERT_TRUE(tests::eventually([&] { return tests::readText(centerLog()).find("device state: slot 1 state 0x01") != std::string::npos; },
                                      tests::kBuiltProgramLimit));
    }

    tests::UniversePc pc_{"universe"};
    std::unique_ptr<tests::ChildProcess> center_;
    std::vector<std::string> extra_env_;
    std::string tool_output_;
};

}  // namespace center_e2e
