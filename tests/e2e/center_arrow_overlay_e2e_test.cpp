// The real VelmarCenter on an X display beside the real VelmarUniverse of a server PC with devices
// placed left, right and top, of which the left and right ones are connected over Bluetooth HID:
// the keyboard filter driver's hotkey brings up the arrow-key overlay in the middle of the screen,
// its highlight lights the left picture and its cancel takes both windows away. What is on the
// screen is read from screenshots; the one with the overlay is kept with the build's snapshots.
// The multimedia-key hotkey opens the multimedia-key window at the pointer, whose keys reach the
// device chosen by an arrow key as consumer reports, and which goes when another window takes
// the focus.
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
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;

constexpr std::uint8_t kHidLinkedState = 0x01;  // the device state bit of a Bluetooth HID link
constexpr std::uint8_t kSwitchHidEmulationOn = 1;  // the driver reinstall's "off, then on"
// The bound of one step; a loaded machine under the sanitizers needs room.
constexpr auto kStepLimit = std::chrono::seconds(30);

// The overlay's picture colours where its tests read them, 12 % into a picture and half way down.
constexpr std::uint32_t kHighlightedTile = 0x1F69C4;
constexpr std::uint32_t kNormalTile = 0x40444C;
constexpr std::uint32_t kUnavailableTile = 0x2E2E32;

// The overlay dialog is 162 x 114 dialog units; each picture a 48 x 44 unit static at its corner.
constexpr int kDialogWidthDlu = 162, kDialogHeightDlu = 114;
struct PictureCell {
    int left, top;
};
constexpr PictureCell kLeftCell{7, 59}, kRightCell{107, 59}, kTopCell{57, 11}, kBottomCell{57, 59};
constexpr int kCellWidthDlu = 48, kCellHeightDlu = 44;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class CenterArrowOverlayE2E : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        for (const char* tool : {"xdotool", "import"})
            ASSERT_FALSE(findOnPath(tool).empty()) << tool << " is not installed (scripts/deps.sh installs it)";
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

    std::vector<std::string> env() const {
        return {"VELMAR_ROOT=" + pc_.root().dir().string(), "VELMAR_LOG=info", tests::XServer::shared().env(), "NO_AT_BRIDGE=1",
                "VELMAR_RECEIVER_PORT=0"};
    }
    std::filesystem::path centerLog() const { return pc_.root().dir() / "center.log"; }
    int run(const std::filesystem::path& program, const std::vector<std::string>& args) {
        const auto log = pc_.root().dir() / "tool.log";
        // A child's output is added to its log: each run starts on an empty one.
        std::filesystem::remove(log);
        ChildProcess tool(program, args, env(), log);
        const int code = tool.waitFor(kStepLimit).value_or(-100);
        tool_output_ = tests::readText(log);
        return code;
    }
    int sim(const std::vector<std::string>& args) { return run(builtProgram("velmar-sim"), args); }
    // The keyboard filter's stand-in is asked from this process, not through velmar-sim: the
    // overlay gives up two seconds after the hotkey, less than a loaded machine may take to start
    // a sanitized velmar-sim twice.
    bool keyboardEvent(const std::string& name) { return pc_.driver(platform::sim::kKeyboardFilterName, "event " + name).has_value(); }
    bool arrowMaskIs(const std::string& mask) { return pc_.waitForDriverText(platform::sim::kKeyboardFilterName, "state", "arrow_mask=" + mask + "\n"); }

    // The visible X windows smaller than the screen whose middle is the screen's middle.
    std::vector<Geometry> centredWindows(int screen_width, int screen_height) {
        std::vector<Geometry> found;
        if (run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", ".*"}) != 0) return found;
        std::istringstream ids(tool_output_);
        for (std::string id; std::getline(ids, id);) {
            if (id.empty() || run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", id}) != 0) continue;
            auto value = [&](const std::string& key) {
                const auto at = tool_output_.find(key + "=");
                return at == std::string::npos ? -1 : std::stoi(tool_output_.substr(at + key.size() + 1));
            };
            const Geometry g{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
            if (g.width > 1 && g.width < screen_width && std::abs(2 * g.x + g.width - screen_width) <= 1 && std::abs(2 * g.y + g.height - screen_height) <= 1)
                found.push_back(g);
        }
        return found;
    }
    std::optional<tests::Picture> screenshot(const std::string& name) {
        const auto file = pc_.root().dir() / name;
        if (run(findOnPath("import"), {"-window", "root", file.string()}) != 0) return std::nullopt;
        return tests::readPng(file);
    }
    // The colour 12 % into a picture and half way down, as the overlay's tests read it.
    static std::uint32_t tile(const tests::Picture& screen, const Geometry& overlay, PictureCell cell) {
        const int x = overlay.x + (cell.left * 100 + kCellWidthDlu * 12) * overlay.width / (kDialogWidthDlu * 100);
        const int y = overlay.y + (2 * cell.top + kCellHeightDlu) * overlay.height / (2 * kDialogHeightDlu);
        return screen.at(x, y);
    }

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
        center_ = std::make_unique<ChildProcess>(builtProgram("VelmarCenter"), std::vector<std::string>{}, env(), centerLog());
        ASSERT_TRUE(tests::eventually([&] { return tests::readText(centerLog()).find("device state: slot 1 state 0x01") != std::string::npos; },
                                      tests::kBuiltProgramLimit));
    }

    tests::UniversePc pc_{"universe"};
    std::unique_ptr<ChildProcess> center_;
    std::string tool_output_;
};

TEST_F(CenterArrowOverlayE2E, HotkeyShowsTheOverlayHighlightLightsTheLeftPictureAndCancelHidesIt) {
    ASSERT_NO_FATAL_FAILURE(startWithTheLeftAndRightDevicesLinked());

    const auto before = screenshot("before.png");
    ASSERT_TRUE(before);
    EXPECT_TRUE(centredWindows(before->width, before->height).empty());

    // The hotkey, then, once the engine program has the arrows in hand, the left arrow: a highlight
    // keeps the overlay up until the choice instead of letting it time out. Should the machine be
    // too slow for the highlight to come within the overlay's two seconds, the arrows are given
    // back and the hotkey is pressed again.
    std::vector<Geometry> shown;
    std::optional<tests::Picture> screen;
    bool up = false;
    for (int attempt = 0; attempt < 5 && !up; ++attempt) {
        ASSERT_TRUE(keyboardEvent("hotkey"));
        ASSERT_TRUE(arrowMaskIs("0x03")) << "left and right are the arrows the driver may take";
        ASSERT_TRUE(keyboardEvent("highlight-left"));
        bool timed_out = false;
        up = tests::eventually(
                 [&] {
                     screen = screenshot("overlay.png");
                     if (screen) {
                         shown = centredWindows(screen->width, screen->height);
                         if (shown.size() == 2 && tile(*screen, shown.front(), kLeftCell) == kHighlightedTile) return true;
                     }
                     const auto state = pc_.driver(platform::sim::kKeyboardFilterName, "state");
                     timed_out = state && state->find("arrow_mask=0x00\n") != std::string::npos;
                     return timed_out;
                 },
                 tests::kBuiltProgramLimit) &&
             !timed_out;
    }
    ASSERT_TRUE(up) << shown.size() << " centred windows";
    std::filesystem::copy_file(pc_.root().dir() / "overlay.png", tests::snapshotPath("screen-arrow-overlay-en-100pct.png"),
                               std::filesystem::copy_options::overwrite_existing);
    // The backdrop and the pictures have one size; the pictures lie on top.
    EXPECT_EQ(shown[0].width, shown[1].width);
    EXPECT_EQ(shown[0].height, shown[1].height);
    const Geometry& overlay = shown.front();
    EXPECT_EQ(tile(*screen, overlay, kLeftCell), kHighlightedTile);
    EXPECT_EQ(tile(*screen, overlay, kRightCell), kNormalTile);
    EXPECT_EQ(tile(*screen, overlay, kTopCell), kUnavailableTile) << "placed, not connected";
    EXPECT_EQ(tile(*screen, overlay, kBottomCell), kUnavailableTile) << "nobody there";

    ASSERT_TRUE(keyboardEvent("cancel"));
    EXPECT_TRUE(arrowMaskIs("0x00"));
    EXPECT_TRUE(tests::eventually(
        [&] {
            const auto after = screenshot("after.png");
            return after && centredWindows(after->width, after->height).empty();
        },
        tests::kBuiltProgramLimit))
        << "both windows hidden";
}

// The multimedia-key window is 170 x 77 dialog units of 6 x 13 / 4 x 8 pixels at 96 DPI; "Mute"
// is the 36 x 20 unit button at (85, 26).
constexpr int kMMKeysClientWidth = 170 * 6 / 4, kMMKeysClientHeight = 77 * 13 / 8;
constexpr int kMuteCentreX = (85 + 18) * 6 / 4, kMuteCentreY = (26 + 10) * 13 / 8;

TEST_F(CenterArrowOverlayE2E, MultimediaKeyHotkeyOpensTheWindowWhoseKeysReachTheDeviceAnArrowChose) {
    ASSERT_NO_FATAL_FAILURE(startWithTheLeftAndRightDevicesLinked());
    // The HID profile member that carries the left device's channels.
    std::string left_member;
    for (int member = 0; member < 8 && left_member.empty(); ++member)
        if (sim({"hid", std::to_string(member), "state"}) == 0 && tool_output_.find("control_host=" + deviceText(0)) != std::string::npos)
            left_member = std::to_string(member);
    ASSERT_FALSE(left_member.empty());

    const struct {
        int x, y;
    } pointer{400, 300};
    ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(pointer.x), std::to_string(pointer.y)}), 0) << tool_output_;
    ASSERT_EQ(sim({"kbd", "event", "mm-keys"}), 0) << tool_output_;
    std::string window;
    ASSERT_TRUE(tests::eventually(
        [&] {
            if (run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", "^Multimedia Keys$"}) != 0) return false;
            window = tool_output_.substr(0, tool_output_.find('\n'));
            return !window.empty();
        },
        tests::kBuiltProgramLimit))
        << "no multimedia-key window";
    ASSERT_EQ(run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", window}), 0) << tool_output_;
    auto value = [&](const std::string& key) {
        const auto at = tool_output_.find(key + "=");
        return at == std::string::npos ? -1 : std::stoi(tool_output_.substr(at + key.size() + 1));
    };
    const Geometry shown{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    // Two targets: the window comes up with its target list under the pointer.
    EXPECT_LE(shown.x, pointer.x);
    EXPECT_GT(shown.x + shown.width, pointer.x);
    EXPECT_LE(shown.y, pointer.y);
    EXPECT_GT(shown.y + shown.height, pointer.y);

    // Under a window manager the window would have the focus at once; here it is given to it.
    ASSERT_EQ(run(findOnPath("xdotool"), {"windowfocus", "--sync", window}), 0) << tool_output_;
    ASSERT_EQ(run(findOnPath("xdotool"), {"key", "Left"}), 0) << tool_output_;
    const int border = (shown.width - kMMKeysClientWidth) / 2;
    const int mute_x = shown.x + border + kMuteCentreX;
    const int mute_y = shown.y + shown.height - border - kMMKeysClientHeight + kMuteCentreY;
    ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(mute_x), std::to_string(mute_y), "click", "1"}), 0) << tool_output_;
    // Mute is bit 5 of the consumer report's mask: one press and one release.
    const std::string press = "A103200000", release = "A103000000";
    EXPECT_TRUE(tests::eventually(
        [&] {
            return sim({"hid", left_member, "reports"}) == 0 && tool_output_.find(press + "\n" + release + "\n") != std::string::npos;
        },
        tests::kBuiltProgramLimit))
        << tool_output_;
    EXPECT_EQ(tool_output_.find(press), tool_output_.rfind(press)) << "one press";

    // Another program's window takes the focus: the multimedia-key window goes.
    const auto peer_output = pc_.root().dir() / "peer.txt";
    ChildProcess peer(builtProgram("velmar_ui_x_drag_peer"), {"target", "40", "40"}, {tests::XServer::shared().env()}, peer_output);
    ASSERT_TRUE(tests::eventually([&] { return tests::readText(peer_output).find("mapped") != std::string::npos; },
                                  tests::kBuiltProgramLimit));
    ASSERT_EQ(run(findOnPath("xdotool"), {"search", "--onlyvisible", "--classname", "velmar_ui_x_drag_peer"}), 0) << tool_output_;
    const std::string peer_window = tool_output_.substr(0, tool_output_.find('\n'));
    ASSERT_EQ(run(findOnPath("xdotool"), {"windowfocus", "--sync", peer_window}), 0) << tool_output_;
    EXPECT_TRUE(tests::eventually(
        [&] { return run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", "^Multimedia Keys$"}) != 0; },
        tests::kBuiltProgramLimit))
        << "the window stays";
    peer.signal(SIGTERM);
}

}  // namespace
