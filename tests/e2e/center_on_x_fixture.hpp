#pragma once

#include "platform/event.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/host/host.hpp"
#include "tests/center/core/center_fixture.hpp"
#include "tests/platform/ui/host/e2e/x_server.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace center_e2e {

// The bound of one step that a person would see happen; a loaded machine under the sanitizers
// needs room, and the wait ends as soon as the step is there.
inline constexpr auto kStepLimit = std::chrono::seconds(60);

// Bytes of a file the engine program writes; empty while it is shorter.
inline core::Bytes fileBytes(const std::filesystem::path& file, std::size_t offset, std::size_t length) {
    std::ifstream in(file, std::ios::binary);
    core::Bytes bytes(length);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return in ? bytes : core::Bytes{};
}

// Runs a script on a modal dialog once its modal loop runs, so that the dialog is on the screen
// while the script waits for the display, for other programs and for the engine program.
template <class Dialog>
class OnScreen : public Dialog {
public:
    template <class... Args>
    explicit OnScreen(std::function<void(OnScreen&)> script, Args&&... args)
        : Dialog(std::forward<Args>(args)...), script_(std::move(script)) {}
    platform::ui::BOOL OnInitDialog() override {
        const auto result = Dialog::OnInitDialog();
        this->PostMessage(kRunScript);
        return result;
    }
    platform::ui::LResult WindowProc(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam) override {
        if (message == kRunScript) {
            script_(*this);
            // The script's last click may still be on its way through the display: the dialog is
            // given the step's time to end before the script counts as having stopped early.
            closing_deadline_ = std::chrono::steady_clock::now() + kStepLimit;
            if (stillOpen()) this->SetTimer(kClosingTimer, 20);
            return 0;
        }
        if (message == platform::ui::WM_TIMER && wparam == kClosingTimer) {
            if (!stillOpen()) return 0;
            if (std::chrono::steady_clock::now() < closing_deadline_) return 0;
            this->KillTimer(kClosingTimer);
            // A script that stopped early leaves the dialog open: it ends here instead of hanging.
            ADD_FAILURE() << "the dialog is still open after its script";
            this->EndDialog(kStillOpen);
            return 0;
        }
        return Dialog::WindowProc(message, wparam, lparam);
    }
    platform::ui::CWnd* item(int id) const { return this->GetDlgItem(id); }

    static constexpr int kStillOpen = -99;

private:
    bool stillOpen() const { return platform::ui::system().isWindow(this->m_hWnd) && !platform::ui::isDialogEnded(this->m_hWnd); }

    static constexpr platform::ui::UINT kRunScript = platform::ui::WM_APP + 0x3E1;
    static constexpr platform::ui::UINT_PTR kClosingTimer = 0x3E1;
    std::function<void(OnScreen&)> script_;
    std::chrono::steady_clock::time_point closing_deadline_;
};

// The desktop program's objects in the test process beside the real VelmarUniverse, started on
// the same root as its launcher starts it; velmar-sim plays the world outside. A test that shows
// the objects on an X display of its own asks for it first (REQUIRE_X_SERVER).
class EngineProgramFixture : public center_tests::CenterFixture {
protected:
    void TearDown() override {
        host_.reset();
        if (engine_program_) {
            exit_->set();
            EXPECT_EQ(engine_program_->waitFor(kStepLimit), 0);
        }
        if (HasFailure()) std::fprintf(stderr, "engine program:\n%s\n", tests::readText(engineLog()).c_str());
    }

    std::vector<std::string> env() const { return {"VELMAR_ROOT=" + temp_.path().string(), "VELMAR_LOG=info"}; }
    std::filesystem::path engineLog() const { return temp_.path() / "universe.log"; }

    std::shared_ptr<platform::Event> hold(const std::string& name) {
        return *platform::Event::createNamed(temp_.path() / "run" / "events", name, platform::Event::Reset::manual, false,
                                             platform::Event::Access::owner);
    }
    // Runs a program to its end while this thread's windows go on; its exit code (-100 when it
    // did not end in time), its output in output_.
    int run(const std::filesystem::path& program, const std::vector<std::string>& args) {
        const auto log = temp_.path() / "tool.log";
        // A child's output is added to its log: each run starts on an empty one.
        std::filesystem::remove(log);
        std::vector<std::string> variables = env();
        if (tests::XServer::shared().running()) variables.push_back(tests::XServer::shared().env());
        tests::ChildProcess tool(program, args, variables, log);
        std::optional<int> code;
        pumpUntil([&] { return (code = tool.waitFor(std::chrono::milliseconds(0))).has_value(); }, kStepLimit);
        output_ = tests::readText(log);
        return code.value_or(-100);
    }
    int sim(const std::vector<std::string>& args) { return run(tests::builtProgram("velmar-sim"), args); }

    // The engine program as its launcher starts it, holding the launcher's events.
    void startEngineProgram() {
        exit_ = hold("E");
        control_ = hold("C-1");
        twin_ = hold("C+1");
        engine_program_ = std::make_unique<tests::ChildProcess>(tests::builtProgram("VelmarUniverse"),
                                                                std::vector<std::string>{"-x", "E", "-c", "C-1", "-p", "hp"},
                                                                env(), engineLog());
    }
    // The hidden main window linked to the engine program, and the host that shows the model's
    // windows on the test's X display.
    void showOnX() {
        platform::ui::initCommonControls();
        createWindow();
        platform::ui::host::Host::Options options;
        options.display = tests::XServer::shared().display();
        auto host = platform::ui::host::Host::create(windows(), options);
        ASSERT_TRUE(host) << host.error().message();
        host_ = std::move(*host);
        ASSERT_TRUE(pumpUntil([&] { return engine_->linkConnected(); }, kStepLimit)) << "no link to the engine program";
    }

    std::unique_ptr<platform::ui::host::Host> host_;
    std::unique_ptr<tests::ChildProcess> engine_program_;
    std::shared_ptr<platform::Event> exit_, control_, twin_;
    std::string output_;
};

// The same on an X display, where what a person does is done with xdotool on the screen.
class CenterOnXFixture : public EngineProgramFixture {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        ASSERT_FALSE(tests::findOnPath("xdotool").empty()) << "xdotool is not installed (scripts/deps.sh installs it)";
    }

    int xdotool(const std::vector<std::string>& args) { return run(tests::findOnPath("xdotool"), args); }

    // Waits until the top-level window is on the screen where the model placed it.
    bool onScreen(const platform::ui::CWnd& top) {
        const auto rect = top.GetWindowRect();
        const std::string place = "X=" + std::to_string(rect.left) + "\nY=" + std::to_string(rect.top) + "\n";
        return pumpUntil(
            [&] {
                const auto window = host_->xWindowOf(top.m_hWnd);
                return window != 0 && xdotool({"getwindowgeometry", "--shell", std::to_string(window)}) == 0 &&
                       output_.find(place) != std::string::npos;
            },
            kStepLimit);
    }
    // A click with the first button in the middle of a control, on the screen.
    void click(const platform::ui::CWnd& control) {
        const auto rect = control.GetWindowRect();
        ASSERT_EQ(xdotool({"mousemove", std::to_string((rect.left + rect.right) / 2), std::to_string((rect.top + rect.bottom) / 2),
                           "click", "1"}),
                  0)
            << output_;
    }
};

}  // namespace center_e2e
