// The input away and back as the desktop program shows it. On a client PC linked to its server (two
// real VelmarUniverse programs) the client's VelmarCenter parks the X pointer under a 1 x 1 window
// with no cursor drawn while the server has the input back, and lets both go at the next entry. On
// a server PC with two devices connected, the server's VelmarCenter ends the mouse maker's
// pointing program while a device has the input and starts it again when the tray preview's click
// brings the input back; a program of that name outside the maker's folder is left alone.
#include "core/pipe_frame.hpp"
#include "platform/process_table.hpp"
#include "tests/e2e/linked_pcs_center.hpp"
#include "tests/e2e/placed_devices_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/recording_program.hpp"
#include "tests/support/universe_pc.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

namespace {

using tests::ChildProcess;
using tests::findOnPath;

constexpr std::uint8_t kThisPc = 255;

// What X itself tells of the pointer's shape and of a window, asked on a connection of this test.
class XProbe {
public:
    XProbe() : display_(XOpenDisplay(nullptr)) {
        // A window that is gone by the time it is asked about is an answer, not the end of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int event_base = 0, error_base = 0;
        fixes_ = display_ != nullptr && XFixesQueryExtension(display_, &event_base, &error_base);
    }
    ~XProbe() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool ready() const { return fixes_; }
    // Whether the pointer's current shape has no pixel that shows; nothing when X gives no shape.
    std::optional<bool> cursorBlank() const {
        XFixesCursorImage* image = XFixesGetCursorImage(display_);
        if (image == nullptr) return std::nullopt;
        bool blank = true;
        for (std::size_t i = 0; i < static_cast<std::size_t>(image->width) * image->height && blank; ++i)
            blank = ((image->pixels[i] >> 24) & 0xFF) == 0;
        XFree(image);
        return blank;
    }
    // The top-level window under the pointer, where X has one there; 0 over the bare screen.
    unsigned long windowUnderPointer() const {
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &mask);
        return child;
    }
    // Whether the window is shown at the point with a size of one pixel.
    bool isOnePixelAt(unsigned long window, int x, int y) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable &&
               attributes.x == x && attributes.y == y && attributes.width == 1 && attributes.height == 1;
    }
    bool viewable(unsigned long window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

private:
    Display* display_;
    bool fixes_ = false;
};

// The client's VelmarCenter on the X display; the test plays the server's desktop program.
class ClientParkedCursorE2E : public center_e2e::LinkedPcsWithCenterE2E {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LinkedPcsWithCenterE2E::SetUp());
        if (IsSkipped()) return;
        ASSERT_FALSE(findOnPath("xdotool").empty()) << "xdotool is not installed (scripts/deps.sh installs it)";
        startCenterOn(client_);
        // The engine program's hello answer names the input's place: the link is the program's.
        ASSERT_TRUE(centerLogged("input target: 255", 1));
    }

    // Whether the client's desktop program logged the line `count` times, in time.
    bool centerLogged(const std::string& line, int count) const {
        return tests::eventually(
            [&] {
                const auto log = tests::readText(centerLog());
                int seen = 0;
                for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++seen;
                return seen >= count;
            },
            tests::kBuiltProgramLimit);
    }
    // Whether xdotool finds the pointer at the point.
    bool pointerAt(int x, int y) {
        return runOnCenterPc(findOnPath("xdotool"), {"getmouselocation"}) == 0 &&
               output_.starts_with("x:" + std::to_string(x) + " y:" + std::to_string(y) + " ");
    }
};

TEST_F(ClientParkedCursorE2E, TheServersTakingTheInputBackParksTheCursorUnseenUntilTheNextEntry) {
    XProbe x;
    ASSERT_TRUE(x.ready()) << "no X display with the cursor extension";
    ASSERT_EQ(x.cursorBlank(), false) << "the display's own cursor shows before anything happens";

    server_.send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, seed_.position);
    ASSERT_TRUE(centerLogged("input target: " + std::to_string(seed_.position), 1));
    // The user leaves the client's cursor here; the server's hotkey takes the input back.
    constexpr int kParkedX = 600, kParkedY = 400;
    ASSERT_TRUE(client_.driver("desktop", "cursor " + std::to_string(kParkedX) + " " + std::to_string(kParkedY)));
    server_.send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, kThisPc);

    unsigned long parking = 0;
    EXPECT_TRUE(tests::eventually(
        [&] {
            if (!pointerAt(kParkedX, kParkedY)) return false;
            parking = x.windowUnderPointer();
            return parking != 0 && x.isOnePixelAt(parking, kParkedX, kParkedY) && x.cursorBlank() == true;
        },
        tests::kBuiltProgramLimit))
        << "pointer and window: " << output_ << "cursor blank: " << x.cursorBlank().value_or(false);
    ASSERT_NE(parking, 0u);

    // The input enters the client again: the window goes and the display's cursor shows.
    server_.send(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, seed_.position);
    EXPECT_TRUE(tests::eventually([&] { return !x.viewable(parking) && x.cursorBlank() == false; }, tests::kBuiltProgramLimit))
        << "window shown: " << x.viewable(parking) << ", cursor blank: " << x.cursorBlank().value_or(true);
}

// The server's VelmarCenter with its pointing program named for this test alone, so that no
// other test's program of that name is ended.
class PointingProgramE2E : public center_e2e::PlacedDevicesCenterE2E {
protected:
    void SetUp() override {
        extra_env_ = {"VELMAR_POINTING_PROGRAM=" + name_};
        PlacedDevicesCenterE2E::SetUp();
    }
    void TearDown() override {
        if (recording_) recording_->release();
        PlacedDevicesCenterE2E::TearDown();
    }

    // A copy of sleep under that path, running until it is ended; empty when the system does not
    // record the path for it in time.
    std::unique_ptr<ChildProcess> startSleeper(const std::filesystem::path& program) {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        auto sleeper = std::make_unique<ChildProcess>(program, std::vector<std::string>{"600"}, std::vector<std::string>{},
                                                      pc_.root().dir() / "sleeper.log");
        const int pid = sleeper->pid();
        if (!tests::eventually([&] { return platform::ProcessTable::executablePath(pid) == program.string(); })) return nullptr;
        return sleeper;
    }
    // The tray preview once its name is the tooltip and it is shown (a click on a window named
    // but not yet mapped reaches the screen behind it); its window id.
    std::string trayNamed(const std::string& tooltip) {
        std::string found;
        tests::eventually(
            [&] {
                if (run(findOnPath("xdotool"), {"search", "--onlyvisible", "--name", "^\\[Velmar Server Mode\\] " + tooltip + "$"}) != 0)
                    return false;
                found = tool_output_.substr(0, tool_output_.find('\n'));
                return !found.empty();
            },
            tests::kBuiltProgramLimit);
        return found;
    }
    // The hotkey and the left arrow give the input to the left device; the tray says so once the
    // desktop program has followed the target. Should the machine be too slow for the highlight
    // to come within the overlay's two seconds, the hotkey is pressed again.
    void sendInputLeft() {
        const auto switches = [&] {
            const auto log = pc_.log();
            int seen = 0;
            for (auto at = log.find("input to position 0"); at != std::string::npos; at = log.find("input to position 0", at + 1))
                ++seen;
            return seen;
        };
        const int before = switches();
        for (int attempt = 0; attempt < 5 && switches() == before; ++attempt) {
            ASSERT_TRUE(keyboardEvent("hotkey"));
            ASSERT_TRUE(arrowMaskIs("0x03")) << "left and right are the arrows the driver may take";
            ASSERT_TRUE(keyboardEvent("highlight-left"));
            ASSERT_TRUE(keyboardEvent("choose-left"));
            // The overlay is over either way: chosen, or timed out before the highlight came.
            ASSERT_TRUE(arrowMaskIs("0x00"));
        }
        ASSERT_GT(switches(), before) << "the left device never got the input";
        ASSERT_FALSE(trayNamed("Left Client Device has input focus").empty());
    }
    // A click on the tray preview brings the input back to this PC.
    void bringInputBack() {
        const auto tray = trayNamed("Left Client Device has input focus");
        ASSERT_FALSE(tray.empty());
        ASSERT_EQ(run(findOnPath("xdotool"), {"getwindowgeometry", "--shell", tray}), 0) << tool_output_;
        auto value = [&](const std::string& key) {
            const auto at = tool_output_.find(key + "=");
            return at == std::string::npos ? -1 : std::stoi(tool_output_.substr(at + key.size() + 1));
        };
        const int x = value("X") + 8, y = value("Y") + 8;
        ASSERT_EQ(run(findOnPath("xdotool"), {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0) << tool_output_;
        ASSERT_FALSE(trayNamed("Client Device\\(s\\) connected").empty()) << "the input did not come back";
    }

    const std::string name_ = "ipoint-" + std::to_string(::getpid()) + ".exe";
    std::unique_ptr<tests::RecordingProgram> recording_;
};

TEST_F(PointingProgramE2E, TheMakersProgramEndsWhileADeviceHasTheInputAndRunsAgainWhenItComesBack) {
    ASSERT_NO_FATAL_FAILURE(startWithTheLeftAndRightDevicesLinked());

    // A program of that name outside the maker's folder is none of the desktop program's business.
    {
        const auto elsewhere = startSleeper(pc_.root().dir() / "Tools" / name_);
        ASSERT_TRUE(elsewhere);
        ASSERT_NO_FATAL_FAILURE(sendInputLeft());
        EXPECT_FALSE(elsewhere->waitFor(std::chrono::milliseconds(0))) << "ended";
        ASSERT_NO_FATAL_FAILURE(bringInputBack());
        EXPECT_FALSE(elsewhere->waitFor(std::chrono::milliseconds(0))) << "ended";
    }

    const auto program = pc_.root().dir() / "Program Files" / "Microsoft IntelliPoint" / name_;
    const auto maker = startSleeper(program);
    ASSERT_TRUE(maker);
    ASSERT_NO_FATAL_FAILURE(sendInputLeft());
    EXPECT_EQ(maker->waitFor(tests::kBuiltProgramLimit), 128 + SIGKILL);

    // The same path now holds a program that tells how it was started.
    std::filesystem::remove(program);
    const auto records = pc_.root().dir() / "records";
    std::filesystem::create_directories(records);
    recording_ = std::make_unique<tests::RecordingProgram>(program, records);
    ASSERT_NO_FATAL_FAILURE(bringInputBack());
    const auto start = recording_->waitForStart();
    ASSERT_TRUE(start) << "not started again";
    EXPECT_TRUE(start->arguments.empty());
}

}  // namespace
