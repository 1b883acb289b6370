// The demo program on Xvfb: its dialog on the screen is the snapshot tool's picture, and a click
// of xdotool on its button reaches the model as the button's command.
#include "platform/ui/render/renderer.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};

std::optional<Box> parseDialogLine(const std::string& output) {
    const auto at = output.find("dialog ");
    if (at == std::string::npos || output.find('\n', at) == std::string::npos) return std::nullopt;
    Box box;
    if (std::sscanf(output.c_str() + at, "dialog %d %d %d %d", &box.left, &box.top, &box.right, &box.bottom) != 4) {
        return std::nullopt;
    }
    return box;
}

// Pixels of the screen's area at (left, top) that differ from the picture.
int differences(const tests::Picture& screen, const tests::Picture& picture, int left, int top) {
    if (left < 0 || top < 0 || left + picture.width > screen.width || top + picture.height > screen.height) {
        return picture.width * picture.height;
    }
    int count = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) count += screen.at(left + x, top + y) != picture.at(x, y);
    }
    return count;
}

TEST(UiHostDemo, DialogLooksLikeItsSnapshotAndAClickOnItsButtonReachesTheModel) {
    REQUIRE_X_SERVER();
    for (const char* tool : {"xdotool", "import"}) {
        if (findOnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
    }
    const auto& x = tests::XServer::shared();
    tests::TempDir dir;
    const auto pack = builtProgram("VelmarCenter.pack").string();
    {
        ChildProcess snapshot(builtProgram("velmar-snapshot"),
                              {"--pack", pack, "--dialog", "100", "--dpi", "96", "-o", (dir.path() / "snapshot.png").string()},
                              {}, dir.path() / "snapshot.txt");
        ASSERT_EQ(snapshot.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(dir.path() / "snapshot.txt");
    }
    const auto expected = tests::readPng(dir.path() / "snapshot.png");
    ASSERT_TRUE(expected);

    const auto demo_output = dir.path() / "demo.txt";
    ChildProcess demo(builtProgram("velmar-ui-host-demo"), {"--pack", pack, "--dialog", "100"}, {x.env()}, demo_output);
    // Until the dialog is shown, or the demo ended without showing it.
    std::optional<Box> box;
    tests::eventually(
        [&] {
            box = parseDialogLine(tests::readText(demo_output));
            return box || demo.waitFor(std::chrono::milliseconds(0));
        },
        tests::kBuiltProgramLimit);
    ASSERT_TRUE(box) << tests::readText(demo_output);
    ASSERT_EQ(box->right - box->left, expected->width);
    ASSERT_EQ(box->bottom - box->top, expected->height);

    // The window shows once the X server has mapped and exposed it: look until it does.
    int last_differences = -1;
    const bool drawn = tests::eventually(
        [&] {
            ChildProcess import(findOnPath("import"), {"-window", "root", (dir.path() / "screen.png").string()}, {x.env()},
                                dir.path() / "import.txt");
            if (import.waitFor(std::chrono::seconds(10)) != 0) return false;
            const auto screen = tests::readPng(dir.path() / "screen.png");
            last_differences = screen ? differences(*screen, *expected, box->left, box->top) : -1;
            return last_differences == 0;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(drawn) << last_differences << " pixels of the dialog differ from its snapshot";

    // The default button is the one framed in the accent colour; click its middle.
    int left = expected->width, top = expected->height, right = -1, bottom = -1;
    for (int y = 0; y < expected->height; ++y) {
        for (int x_pos = 0; x_pos < expected->width; ++x_pos) {
            if (expected->at(x_pos, y) != platform::ui::kColorDefaultButtonBorder) continue;
            left = std::min(left, x_pos);
            right = std::max(right, x_pos);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(right, left) << "no default button in the snapshot";
    const std::string click_x = std::to_string(box->left + (left + right) / 2);
    const std::string click_y = std::to_string(box->top + (top + bottom) / 2);
    ChildProcess click(findOnPath("xdotool"), {"mousemove", click_x, click_y, "click", "1"}, {x.env()},
                       dir.path() / "xdotool.txt");
    ASSERT_EQ(click.waitFor(std::chrono::seconds(10)), 0) << tests::readText(dir.path() / "xdotool.txt");

    // OK's BN_CLICKED is recorded, and it ends the demo.
    EXPECT_EQ(demo.waitFor(tests::kBuiltProgramLimit), 0);
    EXPECT_NE(tests::readText(demo_output).find("command 1 0\n"), std::string::npos) << tests::readText(demo_output);
}

}  // namespace
