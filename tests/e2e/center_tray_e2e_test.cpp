// The real VelmarCenter on an X display beside the real VelmarUniverse: its tray icon shows as the
// preview window named after its tooltip, follows the radio, and a right click opens the server
// menu on the screen. The screen with the menu is kept with the build's snapshots.
#include "platform/event.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <utility>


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
        // A child's output is added to its log: each run starts on an empty one, or a window
        // looked up would be the first one any earlier run printed.
        std::filesystem::remove(log);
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
    // Right-clicks the preview 8 pixels inside its top left corner; the preview sits at the screen's
    // bottom right, so the menu opens above and left of that point. The point clicked.
    std::pair<int, int> rightClick(const std::string& tray) {
        std::string geometry;
        EXPECT_EQ(run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", tray}, &geometry), 0);
        auto value = [&](const std::string& key) {
            const auto at = geometry.find(key + "=");
            return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + key.size() + 1));
        };
        const int x = value("X") + 8;
        const int y = value("Y") + 8;
        EXPECT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(x), std::to_string(y), "click", "3"}), 0);
        return {x, y};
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

    const auto [click_x, click_y] = rightClick(tray);
    const auto screen = temp_.path() / "screen.png";
    auto menuShown = [&, click_x = click_x, click_y = click_y] {
        if (run(findOnPath("import"), {"-window", "root", screen.string()}) != 0) return false;
        const auto picture = tests::readPng(screen);
        return picture && picture->width > click_x && picture->at(click_x - 6, click_y - 6) == platform::ui::kColorMenu;
    };
    ASSERT_TRUE(tests::eventually(menuShown, tests::kBuiltProgramLimit))
        << "no menu above and left of the click\n" << tests::readText(temp_.path() / "center.log");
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

// The language library beside the program serves the tray: with VelmarCenterKO.pack there the
// tooltip and the server menu's items are Korean, without it English. The menu on the screen is
// the menu of the expected texts, pixel for pixel, as the renderer draws it.
TEST_F(CenterTrayE2E, TrayTooltipAndMenuSpeakTheLanguageOfTheLibraryBesideTheProgram) {
    using namespace platform::ui;
    // A program folder of its own, so the shared build folder keeps its English program.
    const auto bin = temp_.path() / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"VelmarCenter", "VelmarCenter.pack", "VelmarCenterRes.pack"})
        std::filesystem::create_hard_link(builtProgram(name), bin / name);
    tests::installBuiltCenter(platform::Root(temp_.path()), bin / "VelmarCenter");
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    ChildProcess engine(builtProgram("VelmarUniverse"), {"-x", "E", "-c", "C-1", "-p", "hp"}, env(),
                        temp_.path() / "universe.log");

    struct Case {
        const char* language;
        std::filesystem::path pack;  // the library beside the program, if any
        std::string tooltip_pattern;
    };
    const Case cases[] = {
        {"ko", tests::builtLanguagePack("VelmarCenterKO.pack"), "^\\[Velmar 서버 모드\\] 블루투스 연결 안됨$"},
        {"en", {}, "^\\[Velmar Server Mode\\] No Bluetooth Connection$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        std::filesystem::remove(bin / "VelmarCenterKO.pack");
        if (!c.pack.empty()) std::filesystem::create_hard_link(c.pack, bin / "VelmarCenterKO.pack");
        const auto log = temp_.path() / (std::string("center-") + c.language + ".log");
        ChildProcess center(bin / "VelmarCenter", {}, env(), log);

        // The tooltip, whole, as the preview window's name.
        const auto tray = windowNamed(c.tooltip_pattern);
        ASSERT_FALSE(tray.empty()) << tests::readText(log);

        // The server menu of a linked engine without devices: its items in the library's words.
        auto loaded = ResourceModule::load(c.pack.empty() ? builtProgram("VelmarCenter.pack").string() : c.pack.string());
        ASSERT_TRUE(loaded);
        const auto& texts = **loaded;
        const HMenu operation = createPopupMenu();
        appendMenu(operation, MF_STRING, 32818, *texts.loadString(159));
        appendMenu(operation, MF_STRING, 32819, *texts.loadString(160));
        const HMenu expected = createPopupMenu();
        appendMenu(expected, MF_GRAYED | MF_DISABLED, 32777, *texts.loadString(155));
        appendMenu(expected, MF_SEPARATOR, 0, {});
        appendMenu(expected, MF_POPUP, reinterpret_cast<std::uintptr_t>(operation), *texts.loadString(158));
        appendMenu(expected, MF_SEPARATOR, 0, {});
        appendMenu(expected, MF_STRING, 32862, *texts.loadString(191));
        appendMenu(expected, MF_SEPARATOR, 0, {});
        appendMenu(expected, MF_STRING, 32774, *texts.loadString(156));
        appendMenu(expected, MF_SEPARATOR, 0, {});
        appendMenu(expected, MF_STRING, 32775, *texts.loadString(157));
        setMenuDefaultItem(expected, 32774, false);  // opening the main window, drawn bold
        const Snapshot picture = renderPopupMenu(expected, 96);
        destroyMenu(expected);

        // The items' states follow the link: the click waits until the engine program's status has come.
        ASSERT_TRUE(tests::eventually([&] { return tests::readText(log).find("engine program status") != std::string::npos; },
                                      tests::kBuiltProgramLimit))
            << tests::readText(log);
        const auto [click_x, click_y] = rightClick(tray);
        const auto screen = temp_.path() / (std::string("screen-") + c.language + ".png");
        int differing = -1;
        auto shownMenuDiffers = [&, click_x = click_x, click_y = click_y] {
            if (run(findOnPath("import"), {"-window", "root", screen.string()}) != 0) return -1;
            const auto shot = tests::readPng(screen);
            const int left = click_x - picture.width, top = click_y - picture.height;
            if (!shot || left < 0 || top < 0) return -1;
            int count = 0;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) count += shot->at(left + x, top + y) != picture.at(x, y);
            return count;
        };
        EXPECT_TRUE(tests::eventually([&] { return (differing = shownMenuDiffers()) == 0; }, tests::kBuiltProgramLimit))
            << differing << " pixels differ from the menu of the expected texts\n" << tests::readText(log);
        // The English screen is kept by the test above.
        if (!c.pack.empty())
            std::filesystem::copy_file(screen, tests::snapshotPath(std::string("screen-tray-menu-server-") + c.language + "-100pct.png"),
                                       std::filesystem::copy_options::overwrite_existing);

        // Exit, the last item, ends the program.
        ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(click_x - 40), std::to_string(click_y - 12), "click", "1"}), 0);
        EXPECT_EQ(center.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(log);
    }

    exit_event->set();
    EXPECT_EQ(engine.waitFor(std::chrono::seconds(10)), 0);
}

}  // namespace
