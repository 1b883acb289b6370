#pragma once

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tests {

// The directory of a program on PATH; empty when it is not installed.
inline std::filesystem::path findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The bound of a wait for a program of this build to show its window or to end. Under the
// sanitizers GTK alone spends seconds parsing its theme's style sheet (every string scan checks
// the whole rest of the sheet), many more on a loaded machine. Such a wait ends as soon as the
// program gets there, so the bound only catches one that hangs.
inline constexpr std::chrono::seconds kBuiltProgramLimit{120};

// An Xvfb of this test process on a display number it picks itself (-displayfd), so parallel
// test processes never meet. One per process for the process itself: GTK opens its display once.
class XServer {
public:
    static XServer& shared() {
        static XServer server;
        return server;
    }
    // The display of a second PC, for the programs a test starts there; the test process itself
    // never opens it.
    static XServer& secondPc() {
        static XServer server;
        return server;
    }
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    std::string env() const { return "DISPLAY=" + display_; }
    const std::string& failure() const { return failure_; }

    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    XServer() {
        const auto xvfb = findOnPath("Xvfb");
        if (xvfb.empty()) {
            failure_ = "Xvfb is not installed (scripts/deps.sh installs it)";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            failure_ = "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                    "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        // On a loaded machine Xvfb has taken over ten seconds to get ready; the bound only
        // catches one that hangs, so a slow start never turns into a skipped test.
        pollfd wait{fds[0], POLLIN, 0};
        while (::poll(&wait, 1, 60'000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (number.empty()) {
            failure_ = "Xvfb did not start";
            return;
        }
        display_ = ":" + number;
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string failure_;
};

// Skips the test when no X server can be started; otherwise points this process (and the
// programs it starts) at it. GTK's accessibility bridge stays off: it talks D-Bus, which no test
// needs, and its connection is never freed, which the leak checker would report. There is no
// session bus here, and the address says so: without one, libdbus (which SDL's video start asks
// for the bus) forks dbus-launch from a program of many threads, and under the sanitizers the
// child can hang for good in malloc on a lock another thread held at the fork.
#define REQUIRE_X_SERVER()                                                                    \
    do {                                                                                      \
        auto& x_server = ::tests::XServer::shared();                                          \
        if (!x_server.running()) GTEST_SKIP() << x_server.failure();                          \
        ::setenv("DISPLAY", x_server.display().c_str(), 1);                                   \
        ::setenv("NO_AT_BRIDGE", "1", 1);                                                     \
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmar-test-session-bus", 1); \
    } while (false)

// A picture read from a PNG file, 0xRRGGBB per pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

inline std::optional<Picture> readPng(const std::filesystem::path& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    Picture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(row[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(surface);
    return picture;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tests
