// The desktop program's drag source on an X display: files dragged on a peer arrive from the
// engine end of the service pipe, the 1 x 1 window stands at the strip point, the engine
// program's press there (xdotool's, here) starts an X drag, and another X program (the GTK peer)
// takes the drop: it receives the files as paths on the peer's drive, and the engine end hears
// the drop effect 1.
#include "center/core/drag_source_wnd.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/drag_report.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/drop_files.hpp"
#include "tests/e2e/center_on_x_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {
// Names of their own: a unity batch puts other tests' helpers beside these.
namespace drag_source_e2e {

using center_e2e::kStepLimit;
using namespace platform::ui;

constexpr std::uint8_t kSlot = 0;
constexpr std::uint8_t kOwnLink = 6;
constexpr std::uint8_t kNetworkLink = 0x04;
constexpr int kStripX = 400, kStripY = 300;

// The user's mouse once the drag runs on X: over the other program, and the release once that
// program takes the files. Played from a timer of the GUI thread, which the press's handler holds
// in the drag's loop meanwhile.
struct User {
    static constexpr UINT_PTR kTimer = 0x5D;
    static constexpr int kGiveUpTicks = 3000;  // 20 ms each: a drag that never gets there ends

    void step() {
        const auto ran = [&] { return tool && tool->waitFor(std::chrono::milliseconds(0)).has_value(); };
        if (++ticks > kGiveUpTicks && stage < kDone) {
            run({"key", "Escape", "mouseup", "1"});
            stage = kDone;
        } else if (stage == 0 && x_host->dragEffect()) {
            run({"mousemove", "740", "330", "mousemove", "750", "340"});
            stage = 1;
        } else if (stage == 1 && ran() && x_host->dragEffect() == DROPEFFECT_COPY) {
            run({"mouseup", "1"});
            stage = 2;
        } else if (stage == 2 && ran()) {
            stage = kDone;
            released = true;
        }
    }
    void run(const std::vector<std::string>& args) {
        tool = std::make_unique<tests::ChildProcess>(tests::findOnPath("xdotool"), args,
                                                     std::vector<std::string>{tests::XServer::shared().env()},
                                                     dir / ("user" + std::to_string(++runs) + ".txt"));
    }

    static constexpr int kDone = 3;
    host::Host* x_host = nullptr;
    std::filesystem::path dir;
    std::unique_ptr<tests::ChildProcess> tool;
    int stage = 0;
    int ticks = 0;
    int runs = 0;
    bool released = false;
};
User* g_user = nullptr;

LResult userWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_TIMER && wparam == User::kTimer && g_user) g_user->step();
    return platform::ui::system().defWindowProc(hwnd, message, wparam, lparam);
}

using Command = tests::PipeCommandFrame;

class CenterDragSourceE2E : public center_e2e::CenterOnXFixture {
protected:
    void SetUp() override {
        CenterOnXFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The press comes when xdotool gets there on a loaded machine; the window's own wait is
        // the headless tests' matter.
        tune_engine_ = [](Velmar::Center::CoreEngine::Options& options) { options.drag_press_wait = kStepLimit; };
        initCommonControls();
        createWindow();
        host::Host::Options options;
        options.display = tests::XServer::shared().display();
        options.drives_dir = root_.drivesDir();
        auto made = host::Host::create(windows(), options);
        ASSERT_TRUE(made) << made.error().message();
        host_ = std::move(*made);
        acceptLink();
        answerHello(0);
    }
    void TearDown() override {
        g_user = nullptr;
        CenterOnXFixture::TearDown();
    }

    // The next drag command the engine end reads (PIPE_CMD_DRAG_POSITION to PIPE_CMD_DROP_EFFECT).
    Command nextDragCommand() {
        return tests::readPipeCommandIn(*engine_end_, core::PipeCommand::PIPE_CMD_DRAG_POSITION, core::PipeCommand::PIPE_CMD_DROP_EFFECT);
    }
    static core::Bytes joined(const core::DragReport& report, core::ByteView data = {}) {
        const auto bytes = core::serialize(report);
        core::Bytes record(bytes.begin(), bytes.end());
        record.insert(record.end(), data.begin(), data.end());
        return record;
    }
    static Command position(const core::DragReport& report) { return {core::PipeCommand::PIPE_CMD_DRAG_POSITION, 0, joined(report)}; }
};

TEST_F(CenterDragSourceE2E, ThePressAtTheStripPointStartsAnXDragThatAnotherProgramDrops) {
    send(Velmar::Center::WM_VELMAR_DEVICE_STATE, kOwnLink, kNetworkLink);
    Velmar::Center::CDragSourceWnd* source = window_->dragSource();
    ASSERT_NE(source, nullptr);
    const auto peer_output = temp_.path() / "peer.txt";
    tests::ChildProcess peer(tests::builtProgram("velmar_ui_x_drag_peer"), {"target", "700", "300"},
                             {tests::XServer::shared().env()}, peer_output);
    ASSERT_TRUE(pumpUntil([&] { return tests::readText(peer_output).find("mapped") != std::string::npos; },
                          tests::kBuiltProgramLimit))
        << tests::readText(peer_output);

    // The files of the peer's drag 5 on this PC's drive of the peer's share, then the report that
    // brings the drag to this screen.
    core::DragReport report;
    report.edge = 1;
    report.slot = kSlot;
    report.drag_number = 5;
    report.cursor = {kStripX, kStripY};
    report.strip_point = {kStripX, kStripY};
    report.monitor_corner = {1279, 799};
    auto with_files = report;
    with_files.flags = core::DragReport::kTranslatePaths;
    const auto files = writeDropFiles({{}, false, {L"Z:\\root\\C\\shared\\one.txt", L"Z:\\root\\C\\shared\\two words.txt"}});
    sendEvent(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, joined(with_files, files));
    sendEvent(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, joined(report));
    ASSERT_TRUE(pumpUntil([&] { return source->state() == Velmar::Center::CDragSourceWnd::State::armed; }, kStepLimit));
    auto armed = report;
    armed.flags = core::DragReport::kPressAtStripPoint;
    EXPECT_EQ(nextDragCommand(), position(armed));

    User user;
    user.x_host = host_.get();
    user.dir = temp_.path();
    g_user = &user;
    windows().registerClass(WindowClass{L"DragSourceE2EUser", &userWindowProc, 0, 0});
    const Hwnd timer_window = windows().createWindowEx(0, L"DragSourceE2EUser", L"", WS_POPUP, 0, 0, 0, 0, {}, 0);
    windows().setTimer(timer_window, User::kTimer, 20);
    // The engine program's press at the strip point, where the window stands on the display.
    ASSERT_EQ(xdotool({"mousemove", std::to_string(kStripX), std::to_string(kStripY), "mousedown", "1"}), 0) << output_;
    ASSERT_TRUE(pumpUntil([&] { return user.stage == User::kDone; }, kStepLimit));
    ASSERT_TRUE(user.released) << "stage " << user.stage;

    auto started = armed;
    started.flags = core::DragReport::kPressAtStripPoint | core::DragReport::kDrop;
    EXPECT_EQ(nextDragCommand(), position(started));
    EXPECT_EQ(nextDragCommand(), (Command{core::PipeCommand::PIPE_CMD_DROP_EFFECT, kSlot, core::Bytes{1}}));
    EXPECT_TRUE(pumpUntil([&] { return peer.waitFor(std::chrono::milliseconds(0)).has_value(); }, tests::kBuiltProgramLimit));
    const std::string drive = "file://" + (root_.drivesDir() / "Z" / "root" / "C" / "shared").string();
    EXPECT_NE(tests::readText(peer_output).find("drop " + drive + "/one.txt  " + drive + "/two%20words.txt"), std::string::npos)
        << tests::readText(peer_output);
    EXPECT_TRUE(pumpUntil([&] { return source->state() == Velmar::Center::CDragSourceWnd::State::idle; }, kStepLimit));
    windows().destroyWindow(timer_window);
}

}  // namespace drag_source_e2e
}  // namespace
