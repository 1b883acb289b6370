// The real VelmarCenter on an X display beside the real VelmarUniverse of a server PC with devices
// placed left, right and top, of which the left and right ones are connected over Bluetooth HID:
// the keyboard filter driver's hotkey brings up the arrow-key overlay in the middle of the screen,
// its highlight lights the left picture and its cancel takes both windows away. What is on the
// screen is read from screenshots; the one with the overlay is kept with the build's snapshots.
// The multimedia-key hotkey opens the multimedia-key window at the pointer, whose keys reach the
// device chosen by an arrow key as consumer reports, and which goes when another window takes
// the focus.
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "tests/e2e/placed_devices_center.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace {

using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;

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

class CenterArrowOverlayE2E : public center_e2e::PlacedDevicesCenterE2E {
protected:
    // The visible X windows smaller than the screen whose middle is the screen's middle.
    std::vector<Geometry> centredWindows(int screen_width, int screen_height) {
        std::vector<Geometry> found;
        if (run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", ".*"}) != 0) return found;
        std::istringstream ids(tool_output_);
        for (std::string id; std::getline(ids, id);) {
            const auto shown = id.empty() ? std::nullopt : geometryOf(id);
            if (!shown) continue;
            const Geometry& g = *shown;
            if (g.width > 1 && g.width < screen_width && std::abs(2 * g.x + g.width - screen_width) <= 1 && std::abs(2 * g.y + g.height - screen_height) <= 1)
                found.push_back(g);
        }
        return found;
    }
    // The place and size of an X window; nothing when X does not know it.
    std::optional<Geometry> geometryOf(const std::string& window) {
        if (run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", window}) != 0) return std::nullopt;
        auto value = [&](const std::string& key) {
            const auto at = tool_output_.find(key + "=");
            return at == std::string::npos ? -1 : std::stoi(tool_output_.substr(at + key.size() + 1));
        };
        return Geometry{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    }
    // The first mapped X window whose name matches xdotool's pattern, once there is one; empty
    // when none comes. A window is named before it is mapped: a click on it in between would
    // reach the screen behind it.
    std::string windowNamed(const std::string& pattern) {
        std::string found;
        tests::eventually(
            [&] {
                if (run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", pattern}) != 0) return false;
                found = tool_output_.substr(0, tool_output_.find('\n'));
                return !found.empty();
            },
            tests::kBuiltProgramLimit);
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

// The multimedia-key window is 170 x 77 dialog units at 96 DPI, in the units of the face the
// program draws in; "Mute" is the 36 x 20 unit button at (85, 26).
struct MultimediaKeysLayout {
    platform::ui::Size client;
    platform::ui::Point mute_centre;  // in the client area
};
MultimediaKeysLayout multimediaKeysLayout() {
    const auto base = platform::ui::measureDialogFont(L"MS Shell Dlg", 8, 96);
    const auto r = platform::ui::mapDialogRect(platform::ui::Rect{85 + 18, 26 + 10, 170, 77}, base);
    return {platform::ui::Size{r.right, r.bottom}, platform::ui::Point{r.left, r.top}};
}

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
    const std::string window = windowNamed("^Multimedia Keys$");
    ASSERT_FALSE(window.empty()) << "no multimedia-key window";
    const auto placed = geometryOf(window);
    ASSERT_TRUE(placed) << tool_output_;
    const Geometry shown = *placed;
    // Two targets: the window comes up with its target list under the pointer.
    EXPECT_LE(shown.x, pointer.x);
    EXPECT_GT(shown.x + shown.width, pointer.x);
    EXPECT_LE(shown.y, pointer.y);
    EXPECT_GT(shown.y + shown.height, pointer.y);

    // Under a window manager the window would have the focus at once; here it is given to it.
    ASSERT_EQ(run(findOnPath("xdotool"), {"windowfocus", "--sync", window}), 0) << tool_output_;
    ASSERT_EQ(run(findOnPath("xdotool"), {"key", "Left"}), 0) << tool_output_;
    const auto layout = multimediaKeysLayout();
    const int border = (shown.width - layout.client.cx) / 2;
    const int mute_x = shown.x + border + layout.mute_centre.x;
    const int mute_y = shown.y + shown.height - border - layout.client.cy + layout.mute_centre.y;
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

// The tray's "Multimedia-Key Input" opens the window in the bottom-right corner of the work area,
// which is the whole screen here (no panel takes a part of it).
TEST_F(CenterArrowOverlayE2E, TrayMultimediaKeyInputOpensTheWindowInTheWorkAreasCorner) {
    using namespace platform::ui;
    ASSERT_NO_FATAL_FAILURE(startWithTheLeftAndRightDevicesLinked());
    const std::string tray = windowNamed("Client Device\\(s\\) connected$");
    ASSERT_FALSE(tray.empty()) << "no tray preview of connected devices";
    const auto preview = geometryOf(tray);
    ASSERT_TRUE(preview) << tool_output_;
    const int click_x = preview->x + 8, click_y = preview->y + 8;

    // The server menu of a linked engine program with connected devices, as the tray shows it:
    // above and left of the click, at the screen's bottom right.
    auto loaded = ResourceModule::load(builtProgram("VelmarCenter.pack").string());
    ASSERT_TRUE(loaded);
    const auto& texts = **loaded;
    const HMenu operation = createPopupMenu();
    appendMenu(operation, MF_STRING, 32818, *texts.loadString(159));
    appendMenu(operation, MF_STRING, 32819, *texts.loadString(160));
    const HMenu menu = createPopupMenu();
    for (const auto& [id, text] : {std::pair{32777u, 155u}, std::pair{0u, 0u}, std::pair{1u, 158u}, std::pair{0u, 0u}, std::pair{32862u, 191u},
                                   std::pair{0u, 0u}, std::pair{32774u, 156u}, std::pair{0u, 0u}, std::pair{32775u, 157u}}) {
        if (id == 0)
            appendMenu(menu, MF_SEPARATOR, 0, {});
        else if (id == 1)
            appendMenu(menu, MF_POPUP, static_cast<std::uintptr_t>(operation), *texts.loadString(text));
        else
            appendMenu(menu, MF_STRING, id, *texts.loadString(text));
    }
    setMenuDefaultItem(menu, 32774, false);
    const Snapshot picture = renderPopupMenu(menu, 96);
    const Rect first = popupMenuItemRects(menu, 96).front();
    destroyMenu(menu);
    ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(click_x), std::to_string(click_y), "click", "3"}), 0);
    ASSERT_TRUE(tests::eventually(
        [&] {
            const auto screen = screenshot("menu.png");
            return screen && screen->at(click_x - 6, click_y - 6) == kColorMenu;
        },
        tests::kBuiltProgramLimit))
        << "no menu";
    const int left = click_x - picture.width, top = click_y - picture.height;
    ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(left + (first.left + first.right) / 2),
                                          std::to_string(top + (first.top + first.bottom) / 2), "click", "1"}),
              0);

    const std::string window = windowNamed("^Multimedia Keys$");
    ASSERT_FALSE(window.empty()) << "no multimedia-key window";
    const auto screen = screenshot("corner.png");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(tests::eventually(
        [&] {
            const auto placed = geometryOf(window);
            return placed && placed->x + placed->width == screen->width && placed->y + placed->height == screen->height;
        },
        tests::kBuiltProgramLimit))
        << tool_output_;
}

}  // namespace
