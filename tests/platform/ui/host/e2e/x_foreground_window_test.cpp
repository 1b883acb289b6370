#include "platform/ui/host/x_foreground_window.hpp"

#include "tests/platform/ui/host/e2e/x_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform::ui::Rect;
using platform::ui::host::XForegroundWindow;

// Plays the window manager's part on the test's own Xvfb: makes a window, says whose it is and
// what frame it has, and names it the active window on the root.
class XForegroundWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        auto query = XForegroundWindow::create();
        ASSERT_TRUE(query) << query.error().message();
        query_ = std::move(*query);
    }
    void TearDown() override {
        if (display_ == nullptr) return;
        setCardinals(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW, {});
        if (window_ != None) XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    void setCardinals(Window window, const char* name, Atom type, std::vector<unsigned long> values) {
        XChangeProperty(display_, window, atom(name), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
        XSync(display_, False);
    }
    void makeActiveWindow(int x, int y, unsigned width, unsigned height) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0);
        XMapWindow(display_, window_);
        setCardinals(window_, "_NET_WM_PID", XA_CARDINAL, {static_cast<unsigned long>(getpid())});
        setCardinals(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW, {window_});
    }

    Display* display_ = nullptr;
    Window window_ = None;
    std::unique_ptr<XForegroundWindow> query_;
};

TEST_F(XForegroundWindowTest, NoActiveWindowIsNoForegroundWindow) {
    EXPECT_FALSE(query_->foreground());
}

TEST_F(XForegroundWindowTest, TellsTheActiveWindowsPlaceFrameStateAndProgram) {
    makeActiveWindow(0, 0, 1280, 800);
    auto window = query_->foreground();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->rect, (Rect{0, 0, 1280, 800}));
    EXPECT_FALSE(window->minimised);
    EXPECT_FALSE(window->bordered);
    EXPECT_FALSE(window->desktop_or_shell);
    EXPECT_EQ(window->pid, getpid());
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_EQ(window->executable, std::filesystem::path(self).filename().string());

    // A frame drawn around it counts into its rectangle; full screen it has none.
    setCardinals(window_, "_NET_FRAME_EXTENTS", XA_CARDINAL, {4, 4, 24, 4});
    window = query_->foreground();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->bordered);
    EXPECT_EQ(window->rect, (Rect{-4, -24, 1284, 804}));
    setCardinals(window_, "_NET_WM_STATE", XA_ATOM, {atom("_NET_WM_STATE_FULLSCREEN")});
    EXPECT_FALSE(query_->foreground()->bordered);

    setCardinals(window_, "_NET_WM_STATE", XA_ATOM, {atom("_NET_WM_STATE_HIDDEN")});
    EXPECT_TRUE(query_->foreground()->minimised);
    setCardinals(window_, "_NET_WM_WINDOW_TYPE", XA_ATOM, {atom("_NET_WM_WINDOW_TYPE_DESKTOP")});
    EXPECT_TRUE(query_->foreground()->desktop_or_shell);
}

TEST_F(XForegroundWindowTest, AGoneActiveWindowIsNoForegroundWindowAndNoCrash) {
    makeActiveWindow(10, 10, 100, 100);
    XDestroyWindow(display_, window_);
    window_ = None;
    XSync(display_, False);
    EXPECT_FALSE(query_->foreground());
}

}  // namespace
