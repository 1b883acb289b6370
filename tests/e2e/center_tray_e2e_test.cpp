// The real VelmarCenter on an X display beside the real VelmarUniverse: its tray icon shows as the
// preview window named after its tooltip, follows the radio, and a right click opens the server
// menu on the screen. The screen with the menu is kept with the build's snapshots.
#include "platform/event.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>


namespace {

using platform::Event;
using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;

class CenterTrayE2E : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        for (const char* tool : {"xdotool", "import"})
            ASSERT_FALSE(findOnPath(tool).empty()) << tool << " is not installed (scripts/deps.sh installs it)";
        tests::installBuiltCenter(platform::Root(temp_.path()));
        // Server mode with the radio 11:22:33:44:55:66 and no devices.
        const auto velmar = temp_.path() / "ProgramData" / "Dorvex" / "Velmar";
        std::filesystem::create_directories(velmar);
        std::vector<char> main(37, 0);
        const char radio[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        std::copy(radio, radio + 6, main.begin() + 1);
        main[7] = 1;
        main[8] = 1;
        main[10] = 0x30;
        main[11] = 0x75;
        std::ofstream(velmar / "Velmar.Cfg", std::ios::binary).write(main.data(), 37);
        ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0);
    }

    std::vector<std::string> env() const {
        return {"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info", tests::XServer::shared().env(), "NO_AT_BRIDGE=1"};
    }
    int run(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* output = nullptr) {
        const auto log = temp_.path() / "tool.log";
        ChildProcess tool(program, args, env(), log);
        const int code = tool.waitFor(std::chrono::seconds(10)).value_or(-100);
        if (output) *output = tests::readText(log);
        return code;
    }
    int sim(const std::vector<std::string>& args) { return run(builtProgram("velmar-sim"), args); }
    // The X window whose name matches the pattern (xdotool's regular expression), once there is one.
    std::string windowNamed(const std::string& pattern) {
        std::string found;
        tests::eventually(
            [&] {
                std::string output;
                if (run(findOnPath("xdotool"), {"search", "--name", pattern}, &output) != 0) return false;
                found = output.substr(0, output.find('\n'));
                return !found.empty();
            },
            tests::kBuiltProgramLimit);
        return found;
    }
    std::shared_ptr<Event> hold(const std::string& name) {
        return *Event::createNamed(temp_.path() / "run" / "events", name, Event::Reset::manual, false, Event::Access::owner);
    }

    tests::TempDir temp_;
};

TEST_F(CenterTrayE2E, TrayPreviewFollowsTheRadioAndOpensTheServerMenu) {
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    ChildProcess engine(builtProgram("VelmarUniverse"), {"-x", "E", "-c", "C-1", "-p", "hp"}, env(),
                        temp_.path() / "universe.log");
    ChildProcess center(builtProgram("VelmarCenter"), {}, env(), temp_.path() / "center.log");

    const auto tray = windowNamed("No Bluetooth Connection");
    ASSERT_FALSE(tray.empty()) << tests::readText(temp_.path() / "center.log");
    ASSERT_EQ(sim({"bt", "radio", "none"}), 0);
    EXPECT_EQ(windowNamed("^\\[Velmar Server Mode\\] Bluetooth Controller Off$"), tray);

    // The preview sits at the screen's bottom right: the menu opens above and left of the click.
    std::string geometry;
    ASSERT_EQ(run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", tray}, &geometry), 0);
    auto value = [&](const std::string& key) {
        const auto at = geometry.find(key + "=");
        return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + key.size() + 1));
    };
    const int click_x = value("X") + 8;
    const int click_y = value("Y") + 8;
    ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(click_x), std::to_string(click_y), "click", "3"}), 0);
    const auto screen = temp_.path() / "screen.png";
    auto menuShown = [&] {
        if (run(findOnPath("import"), {"-window", "root", screen.string()}) != 0) return false;
        const auto picture = tests::readPng(screen);
        return picture && picture->width > click_x && picture->at(click_x - 6, click_y - 6) == platform::ui::kColorMenu;
    };
    ASSERT_TRUE(tests::eventually(menuShown, tests::kBuiltProgramLimit)) << "no menu above and left of the click";
    std::filesystem::copy_file(screen, tests::snapshotPath("screen-tray-menu-server-en-100pct.png"),
                               std::filesystem::copy_options::overwrite_existing);

    // Escape closes it; a click on its last item, Exit, ends the program.
    ASSERT_EQ(run(findOnPath("xdotool"), {"key", "Escape"}), 0);
    EXPECT_TRUE(tests::eventually([&] { return !menuShown(); }, tests::kBuiltProgramLimit));
    ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(click_x), std::to_string(click_y), "click", "3"}), 0);
    ASSERT_TRUE(tests::eventually(menuShown, tests::kBuiltProgramLimit));
    ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(click_x - 40), std::to_string(click_y - 12), "click", "1"}), 0);
    EXPECT_EQ(center.waitFor(tests::kBuiltProgramLimit), 0);

    exit_event->set();
    EXPECT_EQ(engine.waitFor(std::chrono::seconds(10)), 0);
}

}  // namespace
