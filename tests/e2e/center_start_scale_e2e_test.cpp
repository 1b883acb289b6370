// The real VelmarCenter started on an X display whose Xft.dpi gives it a scale: the program
// starts at the display's scale, not at 100 %, before any window of its own exists.
#include "tests/e2e/installed_center.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>

namespace {

using tests::builtProgram;
using tests::ChildProcess;
using tests::findOnPath;

class CenterStartScaleE2E : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        ASSERT_FALSE(findOnPath("xprop").empty()) << "xprop is not installed (scripts/deps.sh installs it)";
        tests::installBuiltCenter(platform::Root(temp_.path()));
    }
    void TearDown() override {
        // The display this process's later tests share: back to its own scale.
        if (tests::XServer::shared().running()) setDisplayDpi(96);
    }

    std::vector<std::string> env() const {
        return {"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info", tests::XServer::shared().env(), "NO_AT_BRIDGE=1",
                "VELMAR_RECEIVER_PORT=0"};
    }
    // The Xft.dpi resource that GTK reads as a program opens the display; 96 removes it.
    void setDisplayDpi(unsigned dpi) {
        const std::vector<std::string> args =
            dpi == 96 ? std::vector<std::string>{"-root", "-remove", "RESOURCE_MANAGER"}
                      : std::vector<std::string>{"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", fmt::format("Xft.dpi:\t{}\n", dpi)};
        ChildProcess xprop(findOnPath("xprop"), args, env(), temp_.path() / "xprop.log");
        ASSERT_EQ(xprop.waitFor(std::chrono::seconds(10)), 0) << tests::readText(temp_.path() / "xprop.log");
    }

    tests::TempDir temp_;
};

// The core engine takes its scale from the system DPI as it starts; the display's scale must be
// that DPI already. The 100 % display is the control: there the program stays at 100 %.
TEST_F(CenterStartScaleE2E, TheProgramStartsAtTheScaleOfTheDisplay) {
    struct Case {
        unsigned dpi;
        int scale;
    };
    const Case cases[] = {{144, 150}, {120, 125}, {96, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("Xft.dpi {}", c.dpi));
        ASSERT_NO_FATAL_FAILURE(setDisplayDpi(c.dpi));
        const auto log = temp_.path() / fmt::format("center-{}.log", c.dpi);
        ChildProcess center(builtProgram("VelmarCenter"), {}, env(), log);
        const std::string said = fmt::format("display scale {} %", c.scale);
        // The scale is said once, at the start: the words of any other scale are a wrong start.
        std::string text;
        EXPECT_TRUE(tests::eventually([&] { return (text = tests::readText(log)).find("display scale ") != std::string::npos; },
                                      tests::kBuiltProgramLimit))
            << text;
        EXPECT_NE(text.find(said), std::string::npos) << text;
        // A stop signal ends the program through its main window, once that window is there.
        EXPECT_TRUE(tests::eventually([&] { return tests::readText(log).find("[app] started") != std::string::npos; },
                                      tests::kBuiltProgramLimit));
        center.signal(SIGTERM);
        EXPECT_EQ(center.waitFor(tests::kBuiltProgramLimit), 0) << tests::readText(log);
    }
}

}  // namespace
