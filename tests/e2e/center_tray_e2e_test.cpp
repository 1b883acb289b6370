// The real VelmarCenter on an X display beside the real VelmarUniverse: its tray icon shows as the
// preview window named after its tooltip, follows the radio, and a right click opens the server
// menu on the screen. The screen with the menu is kept with the build's snapshots. Its double
// click and the engine program's request open the main frame, whose menu bar, toolbar and close
// box work on the screen, whose toolbar buttons light under the pointer and whose tools show their
// tips; in client mode its menu opens the network dialog and starts the system's Bluetooth
// programs.
#include "center/ui/resource.h"
#include "center/ui/velmar_tool_bar.hpp"
#include "core/desktop_window.hpp"
#include "core/main_config_record.hpp"
#include "platform/event.hpp"
#include "platform/registry.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/render/caption_fit.hpp"
#include "platform/ui/render/message_box_dialog.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"
#include "tests/e2e/installed_center.hpp"
#include "universe/engine/input/class_filters.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/recording_program.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/platform/ui/text_fit.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <utility>


namespace {

using platform::Event;
using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;

// xdotool's pattern of the windows whose name starts with the text's first line.
std::string windowNamePattern(const std::wstring& text) {
    const std::string name = platform::ui::narrow(text);
    std::string pattern = "^";
    for (const char c : name.substr(0, name.find_first_of("\r\n"))) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Where a control of the dialog template lies in its dialog's client area, in the base units given.
std::optional<platform::ui::Rect> templateItemRect(const platform::ui::DialogTemplate& dialog, int id, platform::ui::Size units) {
    for (const platform::ui::DialogItemTemplate& item : dialog.items)
        if (item.id == id) return platform::ui::mapDialogRect(platform::ui::Rect{item.x, item.y, item.x + item.cx, item.y + item.cy}, units);
    ADD_FAILURE() << "dialog \"" << platform::ui::narrow(dialog.title) << "\" has no control " << id;
    return std::nullopt;
}

// The server menu of a linked engine without devices, its items in the words of `texts`.
platform::ui::HMenu serverMenu(const platform::ui::ResourceModule& texts) {
    using namespace platform::ui;
    const HMenu operation = createPopupMenu();
    appendMenu(operation, MF_STRING, 32818, *texts.loadString(159));
    appendMenu(operation, MF_STRING, 32819, *texts.loadString(160));
    const HMenu menu = createPopupMenu();
    appendMenu(menu, MF_GRAYED | MF_DISABLED, 32777, *texts.loadString(155));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_POPUP, reinterpret_cast<std::uintptr_t>(operation), *texts.loadString(158));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32862, *texts.loadString(191));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32774, *texts.loadString(156));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32775, *texts.loadString(157));
    setMenuDefaultItem(menu, 32774, false);  // opening the main window, drawn bold
    return menu;
}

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

    // The mirroring receiver on a free port: its fixed one is shared by every program of the
    // machine, where another test's program may hold it.
    std::vector<std::string> env() const {
        return {"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info", tests::XServer::shared().env(), "NO_AT_BRIDGE=1",
                "VELMAR_RECEIVER_PORT=0"};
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
    // The shown X window whose name matches the pattern (xdotool's regular expression), once
    // there is one. A window is named before it is mapped: a click on it in between would reach
    // the screen behind it.
    std::string windowNamed(const std::string& pattern) {
        std::string found;
        tests::eventually(
            [&] {
                std::string output;
                if (run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", pattern}, &output) != 0) return false;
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
        EXPECT_EQ(run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", tray}, &geometry), 0) << geometry;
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
    // A program folder of the test's own, installed on the root, so that a language library put
    // beside the program there leaves the shared build folder's program English.
    std::filesystem::path ownProgramFolder() {
        const auto bin = temp_.path() / "bin";
        std::filesystem::create_directories(bin);
        for (const char* name : {"VelmarCenter", "VelmarCenter.pack", "VelmarCenterRes.pack"})
            std::filesystem::create_hard_link(builtProgram(name), bin / name);
        tests::installBuiltCenter(platform::Root(temp_.path()), bin / "VelmarCenter");
        return bin;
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

    // The server menu, pixel for pixel as the renderer draws it, with its corner at the click.
    auto texts = platform::ui::ResourceModule::load(builtProgram("VelmarCenter.pack").string());
    ASSERT_TRUE(texts);
    const platform::ui::HMenu expected = serverMenu(**texts);
    const platform::ui::Snapshot picture = platform::ui::renderPopupMenu(expected, 96);
    platform::ui::destroyMenu(expected);
    // The items' states follow the link: the click waits until the engine program's status has come.
    ASSERT_TRUE(tests::eventually(
        [&] { return tests::readText(temp_.path() / "center.log").find("engine program status") != std::string::npos; },
        tests::kBuiltProgramLimit));
    const auto [click_x, click_y] = rightClick(tray);
    const auto screen = temp_.path() / "screen.png";
    auto menuShown = [&, left = click_x - picture.width, top = click_y - picture.height] {
        if (left < 0 || top < 0 || run(findOnPath("import"), {"-window", "root", screen.string()}) != 0) return false;
        const auto shot = tests::readPng(screen);
        if (!shot) return false;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (shot->at(left + x, top + y) != picture.at(x, y)) return false;
        return true;
    };
    ASSERT_TRUE(tests::eventually(menuShown, tests::kBuiltProgramLimit))
        << "no server menu above and left of the click\n" << tests::readText(temp_.path() / "center.log");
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
    EXPECT_EQ(engine.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(temp_.path() / "universe.log");
}

// The language library beside the program serves the tray: with VelmarCenterKO.pack there the
// tooltip and the server menu's items are Korean, without it English. The menu on the screen is
// the menu of the expected texts, pixel for pixel, as the renderer draws it, each text whole.
TEST_F(CenterTrayE2E, TrayTooltipAndMenuSpeakTheLanguageOfTheLibraryBesideTheProgram) {
    using namespace platform::ui;
    const auto bin = ownProgramFolder();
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
        const HMenu expected = serverMenu(texts);
        // The same renderer draws the screen's menu and this one: equal pixels alone would not
        // tell a cut text, so each item's whole text must fit its row as laid out.
        tests::expectWholeTexts(popupMenuTextFits(expected, 96), "the tray menu");
        const Snapshot picture = renderPopupMenu(expected, 96);
        destroyMenu(expected);

        // The items' states follow the link: the click waits until the engine program's status has come.
        ASSERT_TRUE(tests::eventually([&] { return tests::readText(log).find("engine program status") != std::string::npos; },
                                      tests::kBuiltProgramLimit))
            << tests::readText(log);
        const auto [click_x, click_y] = rightClick(tray);
        const auto screen = temp_.path() / (std::string("screen-") + c.language + ".png");
        int differing = -1;
        // Where the last screen differed, for a failure's message: the box of the differing
        // pixels and the first of them, as shown and as expected.
        std::string difference;
        auto shownMenuDiffers = [&, click_x = click_x, click_y = click_y] {
            const int code = run(findOnPath("import"), {"-window", "root", screen.string()});
            difference = fmt::format("import ended with {}", code);
            if (code != 0) return -1;
            const auto shot = tests::readPng(screen);
            const int left = click_x - picture.width, top = click_y - picture.height;
            if (!shot || left < 0 || top < 0) return -1;
            int count = 0;
            int first_x = -1, first_y = -1, last_x = -1, last_y = -1;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    if (shot->at(left + x, top + y) == picture.at(x, y)) continue;
                    if (count++ == 0) {
                        first_x = last_x = x;
                        first_y = y;
                        difference = fmt::format("first at ({}, {}) of the menu: {:06X} shown, {:06X} expected", x, y,
                                                 shot->at(left + x, top + y), picture.at(x, y));
                    }
                    first_x = std::min(first_x, x);
                    last_x = std::max(last_x, x);
                    last_y = y;
                }
            if (count > 0)
                difference += fmt::format("; within x {}..{}, y {}..{} of the {}x{} menu at ({}, {})", first_x, last_x, first_y,
                                          last_y, picture.width, picture.height, left, top);
            return count;
        };
        const bool shown_as_expected =
            tests::eventually([&] { return (differing = shownMenuDiffers()) == 0; }, tests::kBuiltProgramLimit);
        if (!shown_as_expected && std::filesystem::exists(screen)) {
            const auto kept = tests::snapshotPath(std::string("failed-tray-menu-") + c.language + ".png");
            std::filesystem::copy_file(screen, kept, std::filesystem::copy_options::overwrite_existing);
            difference += "; the screen is kept as " + kept.string();
        }
        EXPECT_TRUE(shown_as_expected) << differing << " pixels differ from the menu of the expected texts (" << difference
                                       << "), clicked at (" << click_x << ", " << click_y << ")\n"
                                       << tests::readText(log);
        // The English screen is kept by the test above.
        if (!c.pack.empty())
            std::filesystem::copy_file(screen, tests::snapshotPath(std::string("screen-tray-menu-server-") + c.language + "-100pct.png"),
                                       std::filesystem::copy_options::overwrite_existing);

        // Exit, the last item, ends the program.
        ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(click_x - 40), std::to_string(click_y - 12), "click", "1"}), 0);
        EXPECT_EQ(center.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(log);
    }

    exit_event->set();
    EXPECT_EQ(engine.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(temp_.path() / "universe.log");
}

// The program names its windows alike in any locale it is started in: the Korean tooltip is the
// preview window's name in the C locale of a bare environment and in the user's Korean locale.
TEST_F(CenterTrayE2E, KoreanTooltipNamesThePreviewInEveryLocale) {
    const auto bin = ownProgramFolder();
    std::filesystem::create_hard_link(tests::builtLanguagePack("VelmarCenterKO.pack"), bin / "VelmarCenterKO.pack");
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    ChildProcess engine(builtProgram("VelmarUniverse"), {"-x", "E", "-c", "C-1", "-p", "hp"}, env(),
                        temp_.path() / "universe.log");
    for (const char* locale : {"C", "ko_KR.UTF-8", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        auto variables = env();
        variables.push_back(std::string("LC_ALL=") + locale);
        const auto log = temp_.path() / (std::string("center-") + locale + ".log");
        ChildProcess center(bin / "VelmarCenter", {}, variables, log);
        EXPECT_FALSE(windowNamed("^\\[Velmar 서버 모드\\] 블루투스 연결 안됨$").empty()) << tests::readText(log);
        center.signal(SIGTERM);
        EXPECT_EQ(center.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(log);
    }
    exit_event->set();
    EXPECT_EQ(engine.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(temp_.path() / "universe.log");
}

// ---- Message boxes on the screen --------------------------------------------------------------

// Exit from the tray menu with the link up and autostart set to ask: the box asks on the screen,
// in the program's language; Yes leaves the Run entry, No has the engine program remove it.
TEST_F(CenterTrayE2E, ExitAsksOnTheScreenWhetherToKeepAutostartAndNoHasTheRunEntryRemoved) {
    using namespace platform::ui;
    const auto korean_bin = ownProgramFolder();
    std::filesystem::create_hard_link(tests::builtLanguagePack("VelmarCenterKO.pack"), korean_bin / "VelmarCenterKO.pack");
    const auto config = temp_.path() / "ProgramData" / "Dorvex" / "Velmar" / "Velmar.Cfg";
    std::string bytes = tests::readText(config);
    ASSERT_EQ(bytes.size(), 37u);
    bytes[core::GeneralSettingsBlock::kAutostartOffset] = 2;  // ask at exit
    std::ofstream(config, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const platform::Root root(temp_.path());
    const platform::Registry registry(root.registryDir());
    const char* run_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    auto runEntry = [&] {
        auto key = registry.open(platform::Registry::Hive::localMachine, run_key);
        return key && key->getString("Velmar Center").has_value();
    };

    auto created = WindowSystem::create({});
    ASSERT_TRUE(created);
    auto ui = std::move(created.value());
    installMeasuredDialogFont();
    const Size base = measureDialogFont(L"MS Shell Dlg", 8, 96);
    auto exit_event = hold("E");
    auto control = hold("C-1");
    auto twin = hold("C+1");
    ChildProcess engine(builtProgram("VelmarUniverse"), {"-x", "E", "-c", "C-1", "-p", "hp"}, env(), temp_.path() / "universe.log");
    struct Case {
        const char* answer;
        bool run_entry_kept;
        const char* language;
        std::filesystem::path texts;  // the program's language library
    };
    const Case cases[] = {{"yes", true, "en", builtProgram("VelmarCenter.pack")},
                          {"no", false, "ko", tests::builtLanguagePack("VelmarCenterKO.pack")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const bool in_korean = std::string(c.language) == "ko";
        const auto program = in_korean ? korean_bin / "VelmarCenter" : builtProgram("VelmarCenter");
        tests::installBuiltCenter(root, program);
        ASSERT_TRUE(runEntry()) << "the installed program starts with the session";
        // Where the box's No button is on the screen, from the box's place: its layout as the
        // program makes it, in the units of the face it draws.
        auto pack = ResourceModule::load(c.texts.string());
        ASSERT_TRUE(pack);
        const DialogTemplate box =
            messageBoxTemplate(*(*pack)->loadString(258), *(*pack)->loadString(257), MB_ICONINFORMATION | MB_YESNO, 96);
        const Rect insets = ui->adjustWindowRectExForDpi(Rect{}, box.style, false, box.ex_style, 96);
        const auto no_rect = templateItemRect(box, IDNO, base);
        ASSERT_TRUE(no_rect);

        const auto log = temp_.path() / (std::string("center-") + c.answer + ".log");
        ChildProcess center(program, {}, env(), log);
        const auto tray = windowNamed("\\] ");
        ASSERT_FALSE(tray.empty()) << tests::readText(log);
        ASSERT_TRUE(tests::eventually([&] { return tests::readText(log).find("engine program status") != std::string::npos; },
                                      tests::kBuiltProgramLimit))
            << tests::readText(log);
        const auto [click_x, click_y] = rightClick(tray);
        const auto screen = temp_.path() / "menu.png";
        ASSERT_TRUE(tests::eventually(
            [&, click_x = click_x, click_y = click_y] {
                if (run(findOnPath("import"), {"-window", "root", screen.string()}) != 0) return false;
                const auto picture = tests::readPng(screen);
                return picture && picture->width > click_x && picture->at(click_x - 6, click_y - 6) == kColorMenu;
            },
            tests::kBuiltProgramLimit));
        ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(click_x - 40), std::to_string(click_y - 12), "click", "1"}), 0);

        const auto shown = windowNamed(windowNamePattern(box.title));
        ASSERT_FALSE(shown.empty()) << "no question on the screen\n" << tests::readText(log);
        EXPECT_FALSE(center.waitFor(std::chrono::milliseconds(300))) << "the program waits for the answer";
        const auto picture = tests::snapshotPath(fmt::format("screen-message-box-257-{}-100pct.png", c.language));
        EXPECT_EQ(run(findOnPath("import"), {"-window", "root", picture.string()}), 0);
        if (c.run_entry_kept) {
            // Yes is the default button: Enter answers it.
            ASSERT_EQ(run(findOnPath("xdotool"), {"windowfocus", "--sync", shown, "key", "Return"}), 0);
        } else {
            std::string geometry;
            ASSERT_EQ(run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", shown}, &geometry), 0) << geometry;
            auto value = [&](const std::string& key) { return std::stoi(geometry.substr(geometry.find(key + "=") + key.size() + 1)); };
            const int x = value("X") - insets.left + (no_rect->left + no_rect->right) / 2;
            const int y = value("Y") - insets.top + (no_rect->top + no_rect->bottom) / 2;
            ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
        }
        EXPECT_EQ(center.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(log);
        if (c.run_entry_kept) {
            EXPECT_TRUE(runEntry());
        } else {
            EXPECT_TRUE(tests::eventually([&] { return !runEntry(); }, tests::kBuiltProgramLimit)) << "the engine program removes it";
        }
    }
    setDialogFontMeasure({});
    exit_event->set();
    EXPECT_EQ(engine.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(temp_.path() / "universe.log");
}

// An install problem the engine program finds reaches the user as an error box on the screen,
// its text chosen by the event's parameter and in the program's language. The state of the
// drivers is set before the engine program starts, so the one report it sends after the hello
// is the only event: an image removed while it runs would also have the folder's and the class
// key's checks report.
TEST_F(CenterTrayE2E, AnInstallProblemShowsItsErrorBoxInTheProgramsLanguage) {
    using namespace platform::ui;
    const platform::Root root(temp_.path());
    const platform::Registry registry(root.registryDir());
    const auto drivers = root.system32Dir() / "drivers";
    const auto korean_bin = ownProgramFolder();
    std::filesystem::create_hard_link(tests::builtLanguagePack("VelmarCenterKO.pack"), korean_bin / "VelmarCenterKO.pack");
    auto created = WindowSystem::create({});
    ASSERT_TRUE(created);
    auto ui = std::move(created.value());
    installMeasuredDialogFont();
    const Size base = measureDialogFont(L"MS Shell Dlg", 8, 96);
    auto english = ResourceModule::load(builtProgram("VelmarCenter.pack").string());
    auto korean = ResourceModule::load(tests::builtLanguagePack("VelmarCenterKO.pack").string());
    ASSERT_TRUE(english && korean);
    struct Case {
        const char* language;
        std::uint8_t parameter;  // 1 an image missing, 0 a service not installed
        std::uint32_t text;
        const char* caption;  // the window's name, as xdotool matches it
    };
    const Case cases[] = {
        {"en", 0, 255, "^Velmar Error$"},
        {"en", 1, 256, "^Velmar Error$"},
        {"ko", 0, 255, "^Velmar 오류$"},
        {"ko", 1, 256, "^Velmar 오류$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} parameter {}", c.language, c.parameter));
        const bool in_korean = std::string(c.language) == "ko";
        const auto program = in_korean ? korean_bin / "VelmarCenter" : builtProgram("VelmarCenter");
        tests::installBuiltCenter(root, program);
        // Every filter in place, first in its class list, its service installed; then the case's fault.
        std::filesystem::create_directories(drivers);
        for (const auto& filter : Velmar::Kvm::kClassFilters) {
            std::ofstream(drivers / (std::string(filter.service) + ".sys")) << "image";
            ASSERT_TRUE(platform::Services(root).install(filter.service, {platform::Services::State::running,
                                                                          platform::Services::StartType::automatic}));
            auto key = registry.create(platform::Registry::Hive::localMachine, Velmar::Kvm::ClassKeyPath(filter));
            ASSERT_TRUE(key && key->setMultiString("UpperFilters", {filter.service, filter.class_driver ? filter.class_driver : "usbhub"}));
        }
        const auto& faulty = Velmar::Kvm::kClassFilters[1];
        if (c.parameter == 1) {
            std::filesystem::remove(drivers / (std::string(faulty.service) + ".sys"));
        } else {
            ASSERT_TRUE(platform::Services(root).remove(faulty.service));
        }

        auto exit_event = hold("E");
        exit_event->reset();
        auto control = hold("C-1");
        auto twin = hold("C+1");
        const auto suffix = fmt::format("{}-{}", c.language, c.parameter);
        ChildProcess engine(builtProgram("VelmarUniverse"), {"-x", "E", "-c", "C-1", "-p", "hp"}, env(),
                            temp_.path() / ("universe-" + suffix + ".log"));
        if (c.parameter == 1) {
            // The folder's check takes the filter out of its list; its report and the class key's
            // follow-up go out before any desktop program is there to hear them.
            ASSERT_TRUE(tests::eventually(
                [&] {
                    auto key = registry.open(platform::Registry::Hive::localMachine, Velmar::Kvm::ClassKeyPath(faulty));
                    return key && key->getMultiString("UpperFilters") == std::vector<std::string>{faulty.class_driver};
                },
                tests::kBuiltProgramLimit));
        }
        const auto log = temp_.path() / ("center-" + suffix + ".log");
        ChildProcess center(program, {}, env(), log);
        const auto shown = windowNamed(c.caption);
        ASSERT_FALSE(shown.empty()) << "no error box on the screen\n" << tests::readText(log);

        // The box is as large as the program lays it out for the parameter's text, not the other's.
        ResourceModule& texts = in_korean ? **korean : **english;
        auto boxSize = [&](std::uint32_t id) {
            const DialogTemplate box = messageBoxTemplate(*texts.loadString(id), *texts.loadString(149), MB_ICONERROR, 96);
            const Rect inner = mapDialogRect(Rect{0, 0, box.cx, box.cy}, base);
            const Rect outer = ui->adjustWindowRectExForDpi(inner, box.style, false, box.ex_style, 96);
            return std::pair{outer.right - outer.left, outer.bottom - outer.top};
        };
        std::string geometry;
        ASSERT_EQ(run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", shown}, &geometry), 0) << geometry;
        auto value = [&](const std::string& key) { return std::stoi(geometry.substr(geometry.find(key + "=") + key.size() + 1)); };
        const std::pair on_screen{value("WIDTH"), value("HEIGHT")};
        ASSERT_NE(boxSize(255), boxSize(256)) << "the two texts lay out alike: the size would not tell them apart";
        EXPECT_EQ(on_screen, boxSize(c.text));

        const auto picture = tests::snapshotPath(fmt::format("screen-message-box-{}-{}-100pct.png", c.text, c.language));
        EXPECT_EQ(run(findOnPath("import"), {"-window", "root", picture.string()}), 0);
        ASSERT_EQ(run(findOnPath("xdotool"), {"windowfocus", "--sync", shown, "key", "Return"}), 0);
        center.signal(SIGTERM);
        EXPECT_EQ(center.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(log);
        exit_event->set();
        EXPECT_EQ(engine.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(temp_.path() / ("universe-" + suffix + ".log"));
    }
    setDialogFontMeasure({});
}

// ---- The main frame, opened from the tray ----------------------------------------------------

// The frame that the tray opens, and where its parts lie on the screen at 96 DPI: the menu bar
// below the caption, the toolbar below it, its entries as the program lays them out.
class CenterMainFrameE2E : public CenterTrayE2E {
protected:
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Geometry&) const = default;
    };

    void SetUp() override {
        CenterTrayE2E::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A window system of the root's, to reach the program's windows by their class and title.
        windows_ = std::move(platform::ui::WindowSystem::create(platform::ui::WindowSystem::optionsFor(platform::Root(temp_.path()))).value());
        // The program takes its dialog units, and the toolbar its caption widths, from the face it draws.
        platform::ui::installMeasuredDialogFont();
        // The frame draws its bars, menus and tips in the font set of its DPI from its creation on.
        Velmar::Center::UpdatePlatformFonts(100);
        auto pack = platform::ui::ResourceModule::load(builtProgram("VelmarCenter.pack").string());
        ASSERT_TRUE(pack);
        texts_ = *pack;
        const auto insets = windows_->adjustWindowRectExForDpi(platform::ui::Rect{}, platform::ui::WS_CAPTION | platform::ui::WS_SYSMENU,
                                                               false, 0, 96);
        caption_ = -insets.top;
        left_ = -insets.left;
        menu_height_ = windows_->getSystemMetricsForDpi(platform::ui::SM_CYMENU, 96);
    }
    void TearDown() override {
        // The display this process's later tests share: back to its own scale.
        if (display_scaled_) run(findOnPath("xprop"), {"-root", "-remove", "RESOURCE_MANAGER"});
        platform::ui::CMFCToolBar::SetLargeIcons(0);
        platform::ui::setDialogFontMeasure({});
        CenterTrayE2E::TearDown();
    }

    // Both programs on the root, the tray shown with the engine program's status come.
    void start(const std::string& tray_pattern = "No Bluetooth Connection", const std::filesystem::path& center = builtProgram("VelmarCenter")) {
        exit_event_ = hold("E");
        exit_event_->reset();  // set by the stop of an earlier start
        control_ = hold("C-1");
        twin_ = hold("C+1");
        engine_ = std::make_unique<ChildProcess>(builtProgram("VelmarUniverse"), std::vector<std::string>{"-x", "E", "-c", "C-1", "-p", "hp"},
                                                 env(), temp_.path() / "universe.log");
        center_ = std::make_unique<ChildProcess>(center, std::vector<std::string>{}, env(), centerLog());
        tray_ = windowNamed(tray_pattern);
        ASSERT_FALSE(tray_.empty()) << centerText();
        ASSERT_TRUE(tests::eventually([&] { return centerText().find("engine program status") != std::string::npos; },
                                      tests::kBuiltProgramLimit))
            << centerText();
    }
    // The tray's Exit, sent by another program: with the frame made, the program ends after
    // the frame, its main window, is gone.
    void stop() {
        const auto main = windows_->findWindow(std::wstring(core::kMainWindowClass), std::wstring(core::kMainWindowTitle));
        ASSERT_TRUE(main);
        ASSERT_TRUE(windows_->postMessage(main, platform::ui::WM_COMMAND, 32775, 0));
        EXPECT_EQ(center_->waitFor(tests::kBuiltProgramLimit), 0) << centerText();
        exit_event_->set();
        EXPECT_EQ(engine_->waitFor(std::chrono::seconds(30)), 0);
    }
    std::filesystem::path centerLog() const { return temp_.path() / "center.log"; }
    std::string centerText() const { return tests::readText(centerLog()); }
    std::filesystem::path cfg() const { return temp_.path() / "ProgramData" / "Dorvex" / "Velmar" / "Velmar.Cfg"; }
    int cfgByte(std::size_t offset) const {
        std::ifstream in(cfg(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        const int byte = in.get();
        return in ? byte : -1;
    }

    std::optional<Geometry> geometry(const std::string& window) {
        std::string shell;
        if (run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", window}, &shell) != 0) return std::nullopt;
        auto value = [&](const std::string& key) {
            const auto at = shell.find(key + "=");
            return at == std::string::npos ? -1 : std::stoi(shell.substr(at + key.size() + 1));
        };
        return Geometry{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    }
    // The window's place and size once they stay put: the frame fits itself to its view when it
    // is first drawn, which takes the host a pump or two after the window shows.
    std::optional<Geometry> settledGeometry(const std::string& window) {
        std::optional<Geometry> last;
        int same = 0;
        tests::eventually(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                const auto now = geometry(window);
                same = now && now == last ? same + 1 : 0;
                last = now;
                return same >= 2;
            },
            tests::kBuiltProgramLimit);
        return same >= 2 ? last : std::nullopt;
    }
    // Whether a window of the name is mapped now.
    bool shown(const std::string& pattern) {
        std::string output;
        return run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", pattern}, &output) == 0 &&
               output.find_first_not_of(" \n") != std::string::npos;
    }
    void clickAt(platform::ui::Point at, int times = 1) {
        std::vector<std::string> args{"mousemove", std::to_string(at.x), std::to_string(at.y), "click"};
        if (times > 1) args.insert(args.end(), {"--repeat", std::to_string(times), "--delay", "60"});
        args.push_back("1");
        ASSERT_EQ(run(findOnPath("xdotool"), args), 0);
    }
    std::optional<tests::Picture> screen() {
        const auto file = temp_.path() / "screen.png";
        if (run(findOnPath("import"), {"-window", "root", file.string()}) != 0) return std::nullopt;
        return tests::readPng(file);
    }
    // A popup menu shows with its top-left corner at the point.
    bool menuAt(platform::ui::Point corner) {
        const auto picture = screen();
        return picture && corner.x + 2 < picture->width && corner.y + 2 < picture->height &&
               picture->at(corner.x + 2, corner.y + 2) == platform::ui::kColorMenu;
    }
    // The close box at the right end of a captioned window's caption (dialogs and the frame
    // have one caption height at 96 DPI); the window then goes from the screen.
    platform::ui::Point closeBox(const Geometry& window) const {
        return platform::ui::Point{window.x + window.width - 1 - caption_ / 2, window.y + caption_ / 2};
    }
    void closeByItsBox(const std::string& pattern) {
        std::string output;
        ASSERT_EQ(run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", pattern}, &output), 0);
        const auto window = geometry(output.substr(0, output.find('\n')));
        ASSERT_TRUE(window);
        ASSERT_NO_FATAL_FAILURE(clickAt(closeBox(*window)));
        ASSERT_TRUE(tests::eventually([&] { return !shown(pattern); }, tests::kBuiltProgramLimit)) << pattern << " stays";
    }
    platform::ui::Point centre(const platform::ui::Rect& r, platform::ui::Point origin) const {
        return platform::ui::Point{origin.x + (r.left + r.right) / 2, origin.y + (r.top + r.bottom) / 2};
    }

    // Opens the menu bar's item, waits for its popup and clicks its item of the command.
    void chooseFromMenuBar(const Geometry& frame, int item, platform::ui::UINT command) {
        using namespace platform::ui;
        const HMenu bar = loadMenu(*texts_->menu(128));
        const Rect title = menuBarItemRects(bar, 96).at(static_cast<std::size_t>(item));
        const Point bar_origin{frame.x + left_, frame.y + caption_};
        ASSERT_NO_FATAL_FAILURE(clickAt(centre(title, bar_origin)));
        const HMenu popup = getSubMenu(bar, item);
        const Point corner{bar_origin.x + title.left, bar_origin.y + title.bottom};
        ASSERT_TRUE(tests::eventually([&] { return menuAt(corner); }, tests::kBuiltProgramLimit)) << "no menu below the item";
        const auto items = *menuItems(popup);
        const auto rects = popupMenuItemRects(popup, 96);
        std::size_t index = 0;
        while (index < items.size() && items[index].id != command) ++index;
        ASSERT_LT(index, items.size());
        ASSERT_NO_FATAL_FAILURE(clickAt(centre(rects[index], corner)));
        destroyMenu(bar);
        ASSERT_TRUE(tests::eventually([&] { return !menuAt(corner); }, tests::kBuiltProgramLimit));
    }

    // The toolbar's entries as the program builds them at 100 % with large icons and labels; the
    // operation button's caption tells the state.
    void layOutToolBar(Velmar::Center::VelmarToolBar& bar, bool operation_on) {
        using namespace platform::ui;
        auto text = [&](std::uint32_t id) { return texts_->loadString(id).value_or(L""); };
        bar.SetPercent(100);
        ToolBarButton operation;
        operation.popup = 1;
        operation.text = text(operation_on ? 164 : 165);
        std::vector<ToolBarButton> buttons{operation, {}, {32794, text(166)}, {32795, text(167)}, {}, {32796, text(168)}, {},
                                           {32791, text(307)}, {}, {32873, text(169)}};
        bar.SetButtons(std::move(buttons));
        bar.SetSizes(Size{23, 23}, Size{16, 16});
        bar.SetBorders(1, 1, 1, 1);
        bar.EnableTextLabels(1);
        CMFCToolBar::SetLargeIcons(1);
    }
    platform::ui::Rect toolBarEntry(std::size_t index, bool operation_on) {
        Velmar::Center::VelmarToolBar bar;
        layOutToolBar(bar, operation_on);
        return bar.GetItemRect(index);
    }
    int toolBarHeight() {
        Velmar::Center::VelmarToolBar bar;
        layOutToolBar(bar, true);
        return bar.CalcFixedLayout(1, 1).cy;
    }
    platform::ui::Point toolBarOrigin(const Geometry& frame, bool menu_bar) const {
        return platform::ui::Point{frame.x + left_, frame.y + caption_ + (menu_bar ? menu_height_ : 0)};
    }

    // Opens the frame with a double click on the tray; its settled place.
    std::optional<Geometry> openFrame() {
        const auto tray = geometry(tray_);
        if (!tray) return std::nullopt;
        clickAt(platform::ui::Point{tray->x + 8, tray->y + 8}, 2);
        const auto frame_window = windowNamed("^Velmar Center$");
        if (frame_window.empty()) return std::nullopt;
        return settledGeometry(frame_window);
    }
    // The tip the program must show for a text: a tooltip control of this process made to show
    // it, as the renderer draws it, in the font set of the frame's 100 %.
    platform::ui::Snapshot expectedTip(const std::wstring& text) {
        using namespace platform::ui;
        initCommonControls();
        const Hwnd owner = windows_->createWindowEx(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, {}, 0);
        const Hwnd tool = windows_->createWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, owner, 1);
        const Hwnd tip = windows_->createWindowEx(0, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, owner, 0);
        windows_->sendMessage(tip, TTM_SETMAXTIPWIDTH, 0, 200);
        ToolInfo info{TTF_IDISHWND, owner, tool.toWParam(), {}, text.c_str()};
        windows_->sendMessage(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LParam>(&info));
        windows_->setCursorPos(Point{5, 5});
        Msg move{tool, WM_MOUSEMOVE, 0, (5 << 16) | 5, 0, Point{5, 5}};
        windows_->sendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LParam>(&move));
        tests::eventually([&] {
            Msg msg;
            while (windows_->peekMessage(msg)) windows_->dispatchMessage(msg);
            return windows_->isWindowVisible(tip);
        });
        Snapshot picture = renderWindow(tip);
        windows_->destroyWindow(owner);
        return picture;
    }
    // The shown tip named after its text as shown (the owner's text unless its "&" marks change
    // it), and the screen shows at its place what the expected tip draws, pixel for pixel. The
    // screen is kept as the snapshot, if one is named.
    void expectTipOnScreen(const std::wstring& text, const std::string& snapshot = {}, const std::wstring& shown = {}) {
        const std::wstring& shown_text = shown.empty() ? text : shown;
        const std::string name = platform::ui::narrow(shown_text);
        const auto tip_window = windowNamed(windowNamePattern(shown_text));
        ASSERT_FALSE(tip_window.empty()) << centerText();
        std::string shown_name;
        ASSERT_EQ(run(findOnPath("xdotool"), {"getwindowname", tip_window}, &shown_name), 0);
        EXPECT_EQ(shown_name, name + "\n");
        const auto place = geometry(tip_window);
        ASSERT_TRUE(place);
        const auto expected = expectedTip(text);
        EXPECT_EQ(place->width, expected.width);
        EXPECT_EQ(place->height, expected.height);
        const auto picture = screen();
        ASSERT_TRUE(picture);
        int differing = 0;
        for (int y = 0; y < std::min(place->height, expected.height); ++y)
            for (int x = 0; x < std::min(place->width, expected.width); ++x)
                differing += picture->at(place->x + x, place->y + y) != expected.at(x, y);
        EXPECT_EQ(differing, 0) << "pixels of the tip differ from the expected tip";
        if (!snapshot.empty())
            std::filesystem::copy_file(temp_.path() / "screen.png", tests::snapshotPath(snapshot), std::filesystem::copy_options::overwrite_existing);
    }
    void moveTo(platform::ui::Point at) {
        ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(at.x), std::to_string(at.y)}), 0);
    }
    // A place of the frame where no tool lies: the bottom of the properties group.
    static platform::ui::Point noTool(const Geometry& frame) {
        return platform::ui::Point{frame.x + frame.width / 2, frame.y + frame.height - 20};
    }
    // The centre of a control of the layout view's form 324 on the screen at the DPI, the form in
    // the words of `texts`. The frame fits itself to the view's size marker, which ends a sizing
    // frame's height above the frame's bottom, whatever the bars above the view.
    platform::ui::Point formControl(const Geometry& frame, int id, const platform::ui::ResourceModule& texts, unsigned dpi = 96) {
        using namespace platform::ui;
        const auto form = texts.dialogTemplate(324);
        if (!form) {
            ADD_FAILURE() << "no form 324";
            return {};
        }
        const Size units = dialogBaseUnits(*form, dpi);
        const auto marker = templateItemRect(*form, IDC_SIZE_MARKER, units), control = templateItemRect(*form, id, units);
        if (!marker || !control) return {};
        const Rect insets = windows_->adjustWindowRectExForDpi(Rect{}, WS_CAPTION | WS_SYSMENU, false, 0, dpi);
        const int marker_top = frame.y + frame.height - 2 * windows_->getSystemMetricsForDpi(SM_CYFRAME, dpi);
        return centre(*control, Point{frame.x - insets.left, marker_top - marker->top});
    }
    // A toolbar button's look on the screen: the colour just inside its corner and the one on its left edge.
    std::pair<std::uint32_t, std::uint32_t> buttonLook(const tests::Picture& picture, const Geometry& frame, std::size_t entry) {
        const platform::ui::Rect r = toolBarEntry(entry, true);
        const platform::ui::Point origin = toolBarOrigin(frame, true);
        return std::pair{picture.at(origin.x + r.left + 2, origin.y + r.top + 2), picture.at(origin.x + r.left, origin.y + (r.top + r.bottom) / 2)};
    }
    bool buttonLit(const Geometry& frame, std::size_t entry) {
        const auto picture = screen();
        return picture && buttonLook(*picture, frame, entry) == std::pair{platform::ui::kColorToolbarHot, platform::ui::kColorToolbarEdge};
    }
    // The display's scale for the programs started from now on (the Xft.dpi resource GTK reads
    // when it opens the display) and this process's window system and the frame's font set at that
    // DPI, so that it draws what they draw.
    void scaleDisplay(unsigned dpi) {
        using namespace platform::ui;
        const std::vector<std::string> resources =
            dpi == USER_DEFAULT_SCREEN_DPI
                ? std::vector<std::string>{"-root", "-remove", "RESOURCE_MANAGER"}
                : std::vector<std::string>{"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", fmt::format("Xft.dpi:\t{}\n", dpi)};
        ASSERT_EQ(run(findOnPath("xprop"), resources), 0);
        auto options = WindowSystem::optionsFor(platform::Root(temp_.path()));
        options.monitors = {MonitorInfo{Rect{0, 0, 1280, 800}, Rect{0, 0, 1280, 800}, dpi, true, L"DISPLAY1"}};
        windows_.reset();
        auto created = WindowSystem::create(std::move(options));
        ASSERT_TRUE(created);
        windows_ = std::move(created.value());
        display_scaled_ = dpi != USER_DEFAULT_SCREEN_DPI;
        Velmar::Center::UpdatePlatformFonts(mulDiv(static_cast<int>(dpi), 100, 96));
    }
    // Whether resting on the point shows a tip of the text, told without waiting a fixed time. The
    // toolbar's Keyboard Hotkey button lights under the pointer and goes plain once the program has
    // taken the pointer's move on to the point. Back on the button, its tip starts its hover delay
    // after the point's, and the program's timers run in the order they fall due: once the
    // button's tip shows, the point's delay is over. A tip shown meanwhile has hidden again, its
    // tool left, but its window keeps the text as its name.
    bool tipShownWhileResting(const Geometry& frame, platform::ui::Point at, const std::wstring& text) {
        const platform::ui::Point button = centre(toolBarEntry(2, true), toolBarOrigin(frame, true));
        const std::string button_tip = "^Keyboard Hotkey$";
        moveTo(button);
        EXPECT_TRUE(tests::eventually([&] { return buttonLit(frame, 2); }, tests::kBuiltProgramLimit)) << "the button stays plain";
        moveTo(at);
        EXPECT_TRUE(tests::eventually([&] { return !buttonLit(frame, 2) && !shown(button_tip); }, tests::kBuiltProgramLimit))
            << "the button stays lit";
        moveTo(button);
        EXPECT_TRUE(tests::eventually([&] { return shown(button_tip); }, tests::kBuiltProgramLimit)) << "no tip of the button";
        std::string output;
        const bool named = run(findOnPath("xdotool"), {"search", "--name", windowNamePattern(text)}, &output) == 0 &&
                           output.find_first_not_of(" \n") != std::string::npos;
        moveTo(noTool(frame));
        EXPECT_TRUE(tests::eventually([&] { return !shown(button_tip); }, tests::kBuiltProgramLimit));
        return named;
    }

    std::unique_ptr<platform::ui::WindowSystem> windows_;
    bool display_scaled_ = false;
    std::shared_ptr<platform::ui::ResourceModule> texts_;
    int caption_ = 0, left_ = 0, menu_height_ = 0;
    std::shared_ptr<Event> exit_event_, control_, twin_;
    std::unique_ptr<ChildProcess> engine_, center_;
    std::string tray_;
};

TEST_F(CenterMainFrameE2E, DoubleClickOnTheTrayOpensTheFrameWhoseMenuAndToolbarChangeTheSettings) {
    using namespace platform::ui;
    ASSERT_NO_FATAL_FAILURE(start());
    const auto tray = geometry(tray_);
    ASSERT_TRUE(tray);
    const Point on_tray{tray->x + 8, tray->y + 8};
    ASSERT_NO_FATAL_FAILURE(clickAt(on_tray, 2));
    const auto frame_window = windowNamed("^Velmar Center$");
    ASSERT_FALSE(frame_window.empty()) << centerText();
    ASSERT_TRUE(tests::eventually([&] { return shown("^Velmar Center$"); }, tests::kBuiltProgramLimit));
    // The double click's first click waits its double-click time for a second one before the
    // menu opens: once that time is surely over, no menu is there.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(menuAt(Point{on_tray.x - 6, on_tray.y - 6})) << "a menu opened at the tray";
    const auto frame = settledGeometry(frame_window);
    ASSERT_TRUE(frame);
    {
        const auto picture = screen();
        ASSERT_TRUE(picture);
        // The toolbar's empty end shows the bar colour of the frame's look.
        const Point bar_end{frame->x + frame->width - left_ - 4, toolBarOrigin(*frame, true).y + 6};
        EXPECT_EQ(picture->at(bar_end.x, bar_end.y), Velmar::Center::BarBackground(0xFFFFFF, 0xF0F0F0));
        std::filesystem::copy_file(temp_.path() / "screen.png", tests::snapshotPath("screen-main-frame-en-100pct.png"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Configuration, then "Resample Bluetooth reports": the engine program keeps the flag flipped.
    const auto resample = core::MainConfigRecord::kHotkeyOffset + core::HotkeySettingsBlock::kPaceReportsOffset;
    const int before = cfgByte(resample);
    ASSERT_GE(before, 0);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(*frame, 1, 32939));
    EXPECT_TRUE(tests::eventually([&] { return cfgByte(resample) == (before ? 0 : 1); }, tests::kBuiltProgramLimit))
        << tests::readText(temp_.path() / "universe.log");

    // The operation drop-down, then Disabled: the engine program stores it and the tray shows it.
    const Point bar_origin = toolBarOrigin(*frame, true);
    const Rect operation = toolBarEntry(0, true);
    ASSERT_NO_FATAL_FAILURE(clickAt(centre(operation, bar_origin)));
    const Point corner{bar_origin.x + operation.left, bar_origin.y + operation.bottom};
    ASSERT_TRUE(tests::eventually([&] { return menuAt(corner); }, tests::kBuiltProgramLimit)) << "no drop-down";
    const HMenu popup = createPopupMenu();
    appendMenu(popup, MF_STRING, 32934, *texts_->loadString(170));
    appendMenu(popup, MF_STRING, 32935, *texts_->loadString(171));
    const Rect disabled = popupMenuItemRects(popup, 96).at(1);
    destroyMenu(popup);
    ASSERT_NO_FATAL_FAILURE(clickAt(centre(disabled, corner)));
    EXPECT_TRUE(tests::eventually([&] { return cfgByte(core::GeneralSettingsBlock::kOperationOffset) == 0; }, tests::kBuiltProgramLimit));
    EXPECT_EQ(windowNamed("^\\[Velmar Server Mode\\] Operation Disabled$"), tray_);

    // The Keyboard Hotkey button opens its dialog; its close box closes it.
    ASSERT_NO_FATAL_FAILURE(clickAt(centre(toolBarEntry(2, false), bar_origin)));
    ASSERT_TRUE(tests::eventually([&] { return shown("^Keyboard Hotkey$"); }, tests::kBuiltProgramLimit)) << centerText();
    ASSERT_NO_FATAL_FAILURE(closeByItsBox("^Keyboard Hotkey$"));

    // Commands without an item, sent by another program: reinstalling the Bluetooth emulation
    // registers it again, removing it leaves it off.
    const Hwnd remote = windows_->findWindow(std::wstring(AfxFrameOrViewClass()), std::wstring(L"Velmar Center"));
    ASSERT_TRUE(remote);
    const auto emulation = core::MainConfigRecord::kHidEmulationFileOffset;
    for (const auto& [command, registered] : {std::pair{32869u, 0}, std::pair{32868u, 1}, std::pair{32869u, 0}}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(windows_->postMessage(remote, WM_COMMAND, command, 0));
        EXPECT_TRUE(tests::eventually([&, registered = registered] { return cfgByte(emulation) == registered; }, tests::kBuiltProgramLimit));
    }
    stop();
}

// Resting on the layout view's first hint mark shows its tip below the pointer; moving away hides
// it. In English the two property labels carry no tip: their texts fit.
TEST_F(CenterMainFrameE2E, RestingOnTheHintMarkShowsItsTipUntilThePointerLeaves) {
    using namespace platform::ui;
    ASSERT_NO_FATAL_FAILURE(start());
    const auto frame = openFrame();
    ASSERT_TRUE(frame) << centerText();
    const Point hint = formControl(*frame, IDC_HINT_POOL, *texts_);
    const std::wstring text = *texts_->loadString(IDS_HINT_LAYOUT);
    const std::string pattern = windowNamePattern(text);
    EXPECT_FALSE(shown(pattern)) << "a tip before the pointer rests on the mark";
    ASSERT_NO_FATAL_FAILURE(moveTo(hint));
    ASSERT_NO_FATAL_FAILURE(expectTipOnScreen(text, "screen-tip-1000-en-100pct.png"));
    const auto tip = geometry(windowNamed(pattern));
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->x, hint.x);
    EXPECT_GT(tip->y, hint.y) << "below the pointer";
    ASSERT_NO_FATAL_FAILURE(moveTo(noTool(*frame)));
    EXPECT_TRUE(tests::eventually([&] { return !shown(pattern); }, tests::kBuiltProgramLimit)) << "the tip stays after the pointer left";

    struct Case {
        int control;
        std::uint32_t text;
        bool tip;
    };
    // The hint mark below the pool tells that the way the labels are asked works.
    for (const Case c : {Case{IDC_HINT_LAYOUT, IDS_HINT_SELECT_DEVICE, true}, Case{IDC_LABEL_DRAG_SWITCH, IDS_TIP_DRAG_SWITCH, false},
                         Case{IDC_LABEL_CLIPBOARD, IDS_TIP_CLIPBOARD, false}}) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(tipShownWhileResting(*frame, formControl(*frame, c.control, *texts_), *texts_->loadString(c.text)), c.tip);
    }
    stop();
}

// Every other tool of the layout view shows its own tip under the pointer and hides it once the
// pointer leaves: the hint marks, the pool's caption, the empty position lists, and, in a language
// whose label texts can be cut ("de", here the English texts under the German library's name), the
// two property labels. The radio indicator has one only while it shows OFF.
TEST_F(CenterMainFrameE2E, EveryToolOfTheLayoutViewShowsItsTip) {
    using namespace platform::ui;
    const auto bin = ownProgramFolder();
    std::filesystem::create_hard_link(builtProgram("VelmarCenter.pack"), bin / "VelmarCenterDE.pack");
    ASSERT_NO_FATAL_FAILURE(start("No Bluetooth Connection", bin / "VelmarCenter"));
    const auto frame = openFrame();
    ASSERT_TRUE(frame) << centerText();
    struct Case {
        int control;
        std::uint32_t text;
    };
    const Case cases[] = {
        {IDC_HINT_LAYOUT, IDS_HINT_SELECT_DEVICE}, {IDC_HINT_POSITIONS, IDS_HINT_CONNECT},  {IDC_POOL_CAPTION, IDS_HINT_PAIRING_LIMIT},
        {IDC_LIST_LEFT, IDS_POSITION_LEFT},        {IDC_LIST_RIGHT, IDS_POSITION_RIGHT},   {IDC_LIST_TOP, IDS_POSITION_TOP},
        {IDC_LIST_BOTTOM, IDS_POSITION_BOTTOM},    {IDC_LABEL_DRAG_SWITCH, IDS_TIP_DRAG_SWITCH}, {IDC_LABEL_CLIPBOARD, IDS_TIP_CLIPBOARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const std::wstring text = *texts_->loadString(c.text);
        ASSERT_NO_FATAL_FAILURE(moveTo(formControl(*frame, c.control, *texts_)));
        ASSERT_NO_FATAL_FAILURE(expectTipOnScreen(text));
        ASSERT_NO_FATAL_FAILURE(moveTo(noTool(*frame)));
        EXPECT_TRUE(tests::eventually([&] { return !shown(windowNamePattern(text)); }, tests::kBuiltProgramLimit)) << "the tip stays";
    }

    // The indicator: no tip while the radio is there, its text once the radio is gone.
    const Point indicator = formControl(*frame, IDC_BT_ICON, *texts_);
    const std::wstring no_radio = *texts_->loadString(IDS_NO_BLUETOOTH_CONTROLLER);
    EXPECT_FALSE(tipShownWhileResting(*frame, indicator, no_radio));
    ASSERT_EQ(sim({"bt", "radio", "none"}), 0);
    EXPECT_EQ(windowNamed("^\\[Velmar Server Mode\\] Bluetooth Controller Off$"), tray_);
    EXPECT_TRUE(tipShownWhileResting(*frame, indicator, no_radio));
    ASSERT_NO_FATAL_FAILURE(moveTo(indicator));
    ASSERT_NO_FATAL_FAILURE(expectTipOnScreen(no_radio));
    stop();
}

// The first hint mark's tip speaks the program's language and grows with the display's scale:
// in Korean, from the language library beside the program, and at 150 % in the tooltip font of
// that scale, each as this process draws the tip of that text at that DPI.
TEST_F(CenterMainFrameE2E, TheHintMarksTipSpeaksTheProgramsLanguageAtTheDisplaysScale) {
    using namespace platform::ui;
    const auto korean_bin = ownProgramFolder();
    std::filesystem::create_hard_link(tests::builtLanguagePack("VelmarCenterKO.pack"), korean_bin / "VelmarCenterKO.pack");
    struct Case {
        const char* language;
        unsigned dpi;
        std::filesystem::path program;
        std::filesystem::path texts;  // the program's language library
        const char* tray;
    };
    const Case cases[] = {
        {"ko", 96, korean_bin / "VelmarCenter", tests::builtLanguagePack("VelmarCenterKO.pack"), "블루투스 연결 안됨$"},
        {"en", 144, builtProgram("VelmarCenter"), builtProgram("VelmarCenter.pack"), "No Bluetooth Connection$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        tests::installBuiltCenter(platform::Root(temp_.path()), c.program);
        auto pack = ResourceModule::load(c.texts.string());
        ASSERT_TRUE(pack);
        const std::wstring text = *(*pack)->loadString(IDS_HINT_LAYOUT);
        ASSERT_NO_FATAL_FAILURE(scaleDisplay(c.dpi));
        ASSERT_NO_FATAL_FAILURE(start(c.tray, c.program));
        const auto frame = openFrame();
        ASSERT_TRUE(frame) << centerText();
        ASSERT_NO_FATAL_FAILURE(moveTo(formControl(*frame, IDC_HINT_POOL, **pack, c.dpi)));
        ASSERT_NO_FATAL_FAILURE(expectTipOnScreen(text, fmt::format("screen-tip-1000-{}-{}pct.png", c.language, mulDiv(static_cast<int>(c.dpi), 100, 96))));
        stop();
    }
}

// Resting on the toolbar's Keyboard Hotkey button lights it, alone, and shows its command's tip;
// the light follows the pointer to the next button and goes when the pointer leaves the bar.
TEST_F(CenterMainFrameE2E, RestingOnAToolbarButtonLightsItAndShowsItsCommandsTip) {
    using namespace platform::ui;
    ASSERT_NO_FATAL_FAILURE(start());
    const auto frame = openFrame();
    ASSERT_TRUE(frame) << centerText();
    const std::wstring text = L"Keyboard Hotkey";
    EXPECT_FALSE(shown("^Keyboard Hotkey$")) << "a tip before the pointer rests on the button";
    // Each step's screen: which of the Keyboard and Mouse Hotkey buttons are lit.
    auto lit = [&](bool keyboard, bool mouse) {
        const auto picture = screen();
        if (!picture) return false;
        const std::pair hot{kColorToolbarHot, kColorToolbarEdge};
        return (buttonLook(*picture, *frame, 2) == hot) == keyboard && (buttonLook(*picture, *frame, 3) == hot) == mouse;
    };
    EXPECT_TRUE(lit(false, false));
    ASSERT_NO_FATAL_FAILURE(moveTo(centre(toolBarEntry(2, true), toolBarOrigin(*frame, true))));
    EXPECT_TRUE(tests::eventually([&] { return lit(true, false); }, tests::kBuiltProgramLimit));
    ASSERT_NO_FATAL_FAILURE(expectTipOnScreen(text, "screen-tip-toolbar-32794-en-100pct.png"));
    ASSERT_NO_FATAL_FAILURE(moveTo(centre(toolBarEntry(3, true), toolBarOrigin(*frame, true))));
    EXPECT_TRUE(tests::eventually([&] { return lit(false, true); }, tests::kBuiltProgramLimit));
    ASSERT_NO_FATAL_FAILURE(moveTo(noTool(*frame)));
    EXPECT_TRUE(tests::eventually([&] { return lit(false, false); }, tests::kBuiltProgramLimit));
    stop();
}

TEST_F(CenterMainFrameE2E, ClosedFrameComesBackAsItWasAndItsHiddenMenuBarShowsWithAlt) {
    using namespace platform::ui;
    ASSERT_NO_FATAL_FAILURE(start());
    const auto tray = geometry(tray_);
    ASSERT_TRUE(tray);
    // The engine program asks for the main window, as its keyboard shortcut does.
    ASSERT_EQ(sim({"kbd", "event", "main-window"}), 0);
    const auto frame_window = windowNamed("^Velmar Center$");
    ASSERT_FALSE(frame_window.empty()) << centerText();
    ASSERT_TRUE(tests::eventually([&] { return shown("^Velmar Center$"); }, tests::kBuiltProgramLimit));
    const auto first = settledGeometry(frame_window);
    ASSERT_TRUE(first);

    // The close box hides the frame; the tray's double click and the engine program's request
    // show the same one again, at the same place and size.
    const Point close_box = closeBox(*first);
    for (const bool from_tray : {true, false}) {
        SCOPED_TRACE(from_tray ? "tray" : "engine program");
        ASSERT_NO_FATAL_FAILURE(clickAt(close_box));
        ASSERT_TRUE(tests::eventually([&] { return !shown("^Velmar Center$"); }, tests::kBuiltProgramLimit)) << "not hidden";
        if (from_tray) {
            ASSERT_NO_FATAL_FAILURE(clickAt(Point{tray->x + 8, tray->y + 8}, 2));
        } else {
            ASSERT_EQ(sim({"kbd", "event", "main-window"}), 0);
        }
        ASSERT_TRUE(tests::eventually([&] { return shown("^Velmar Center$"); }, tests::kBuiltProgramLimit)) << "not shown again";
        EXPECT_EQ(windowNamed("^Velmar Center$"), frame_window);
        EXPECT_EQ(settledGeometry(frame_window), first);
    }

    // Menu auto-hide: the frame loses the menu bar's height; Alt shows the bar and the frame grows
    // by it again.
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(*first, 1, 32903));
    EXPECT_TRUE(tests::eventually([&] { auto g = geometry(frame_window); return g && g->height == first->height - menu_height_; },
                                  tests::kBuiltProgramLimit));
    // Under a window manager the frame would have the focus at once; here it is given to it.
    ASSERT_EQ(run(findOnPath("xdotool"), {"windowfocus", "--sync", frame_window}), 0);
    ASSERT_EQ(run(findOnPath("xdotool"), {"key", "alt"}), 0);
    EXPECT_TRUE(tests::eventually([&] { auto g = geometry(frame_window); return g && g->height == first->height; },
                                  tests::kBuiltProgramLimit));
    stop();
}

// In client mode with a known server: the tray's click opens the client menu, whose "Network
// Settings" opens its dialog and whose Bluetooth items start the system's programs, the device
// list with "bthprops.cpl" and the pairing wizard with no argument. The program speaks French
// (the English texts under the French library's name), whose clipboard choice of the dialog's
// shared-folder page is too long to show whole: the choice's tip shows it.
TEST_F(CenterMainFrameE2E, ClientMenuOpensTheNetworkDialogAndStartsTheBluetoothPrograms) {
    using namespace platform::ui;
    tests::PeerSeed seed;
    tests::TempDir server_root;
    const platform::Root root(temp_.path());
    ASSERT_TRUE(tests::seedPeers(platform::Root(server_root.path()), root, seed));
    ASSERT_EQ(sim({"bt", "radio", "0A1B2C3D4E5F"}), 0);
    std::filesystem::create_directories(root.system32Dir());
    const auto records = temp_.path() / "records";
    std::filesystem::create_directories(records / "control");
    std::filesystem::create_directories(records / "wizard");
    tests::RecordingProgram control(root.system32Dir() / "control.exe", records / "control");
    tests::RecordingProgram wizard(root.system32Dir() / "DevicePairingWizard.exe", records / "wizard");
    const auto bin = ownProgramFolder();
    std::filesystem::create_hard_link(builtProgram("VelmarCenter.pack"), bin / "VelmarCenterFR.pack");
    ASSERT_NO_FATAL_FAILURE(start("^\\[Velmar Client Mode\\] ", bin / "VelmarCenter"));
    const auto tray = geometry(tray_);
    ASSERT_TRUE(tray);
    const Point click{tray->x + 8, tray->y + 8};

    // The client menu's items as the tray builds them; it opens above and left of the click.
    auto text = [&](std::uint32_t id) { return texts_->loadString(id).value_or(L""); };
    const HMenu menu = createPopupMenu();
    const HMenu popups[] = {createPopupMenu(), createPopupMenu(), createPopupMenu()};
    appendMenu(menu, MF_STRING, 32875, text(246));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_POPUP, popups[0], text(158));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32901, text(249));
    appendMenu(menu, MF_POPUP, popups[1], text(247));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32931, text(1247));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32902, text(250));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_POPUP, popups[2], text(1246));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32864, text(192));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 32775, text(157));
    const Snapshot picture = renderPopupMenu(menu, 96);
    const auto rects = popupMenuItemRects(menu, 96);
    destroyMenu(menu);
    const Point corner{click.x - picture.width, click.y - picture.height};
    auto choose = [&](std::size_t item) {
        ASSERT_NO_FATAL_FAILURE(clickAt(click));
        ASSERT_TRUE(tests::eventually([&] { return menuAt(corner); }, tests::kBuiltProgramLimit)) << "no client menu";
        ASSERT_NO_FATAL_FAILURE(clickAt(centre(rects[item], corner)));
    };

    ASSERT_NO_FATAL_FAILURE(choose(7));
    // Its title names the server.
    ASSERT_TRUE(tests::eventually([&] { return shown("^Network Settings "); }, tests::kBuiltProgramLimit)) << centerText();
    {
        // The page is the second tab: on the screen, the first plain tab after the selected one.
        const auto dialog = settledGeometry(windowNamed("^Network Settings "));
        const auto form = texts_->dialogTemplate(IDD_NETWORK_SETTINGS);
        const auto page = texts_->dialogTemplate(IDD_TAB_NETWORK_SHARE);
        ASSERT_TRUE(dialog && form && page);
        const Rect insets = windows_->adjustWindowRectExForDpi(Rect{}, form->style, false, form->ex_style, 96);
        const Point client{dialog->x - insets.left, dialog->y - insets.top};
        const auto tab = templateItemRect(*form, IDC_SETTINGS_TAB, dialogBaseUnits(*form, 96));
        const auto choice = templateItemRect(*page, IDC_SHARE_SYNC_FILECOPY, dialogBaseUnits(*page, 96));
        ASSERT_TRUE(tab && choice);
        const auto picture = screen();
        ASSERT_TRUE(picture);
        const int row = client.y + tab->top + 4;
        int x = client.x + tab->left;
        while (x < client.x + tab->right && picture->at(x, row) != kColorWindow) ++x;
        while (x < client.x + tab->right && picture->at(x, row) != kColorBtnFace) ++x;
        ASSERT_LT(x, client.x + tab->right) << "no second tab";
        ASSERT_NO_FATAL_FAILURE(clickAt(Point{x + 4, row}));
        // The page fills the tab control but its frame and its row of tabs.
        ASSERT_NO_FATAL_FAILURE(moveTo(centre(*choice, Point{client.x + tab->left + 2, client.y + tab->top + 28})));
        // No frame has set the program's own fonts in client mode: the tip is in the system's.
        GlobalFontSet fonts = globalFonts();
        fonts.tooltip = nonClientMenuFont(USER_DEFAULT_SCREEN_DPI);
        setGlobalFonts(fonts);
        const std::wstring text = *texts_->loadString(IDS_SYNC_FILECOPY);
        ASSERT_EQ(text, L"Filecopy && Clipboard Data Sync");
        ASSERT_NO_FATAL_FAILURE(expectTipOnScreen(text, "screen-tip-492-1138-fr-100pct.png", L"Filecopy & Clipboard Data Sync"));
    }
    ASSERT_NO_FATAL_FAILURE(closeByItsBox("^Network Settings "));

    ASSERT_NO_FATAL_FAILURE(choose(9));
    const auto list = control.waitForStart();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->arguments, std::vector<std::string>{"bthprops.cpl"});
    EXPECT_TRUE(control.release());

    ASSERT_NO_FATAL_FAILURE(choose(4));
    const auto pairing = wizard.waitForStart();
    ASSERT_TRUE(pairing);
    EXPECT_TRUE(pairing->arguments.empty());
    EXPECT_TRUE(wizard.release());
    stop();
}

}  // namespace
