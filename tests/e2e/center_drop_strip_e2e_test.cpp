// The desktop program's drop strip on an X display: the engine program's drag report lays the
// strip over the left edge, another X program's file drag (the GTK peer, moved by xdotool) enters
// it, and the engine end of the service pipe receives the files with their drag number.
#include "center/core/clipboard_files.hpp"
#include "center/core/drop_target_wnd.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/drag_report.hpp"
#include "core/pipe_frame.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/windows_path.hpp"
#include "tests/e2e/center_on_x_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {
// Names of their own: a unity batch puts other tests' helpers beside these.
namespace drop_strip_e2e {

using center_e2e::kStepLimit;
using platform::ui::Point;

constexpr std::uint8_t kClientPc = 0;
constexpr std::uint8_t kOwnLink = 6;
constexpr std::uint8_t kNetworkLink = 0x04;

class CenterDropStripE2E : public center_e2e::CenterOnXFixture {
protected:
    void SetUp() override {
        CenterOnXFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The strip waits for the X drag as long as a loaded machine needs; the strip's own life
        // is the headless tests' matter.
        tune_engine_ = [](Velmar::Center::CoreEngine::Options& options) {
            options.drop_strip_life = kStepLimit;
            options.drop_entry_life = kStepLimit;
        };
        platform::ui::initCommonControls();
        createWindow();
        platform::ui::host::Host::Options options;
        options.display = tests::XServer::shared().display();
        options.drives_dir = root_.drivesDir();
        auto host = platform::ui::host::Host::create(windows(), options);
        ASSERT_TRUE(host) << host.error().message();
        host_ = std::move(*host);
        acceptLink();
        answerHello(kClientPc);
    }

    // Every PIPE_CMD_DROP_FILES payload the engine end has received so far: a marker command
    // sent now comes after all of them.
    std::vector<core::Bytes> dropFilesSoFar() {
        const std::uint8_t marker[2] = {0xAB, 0xCD};
        EXPECT_TRUE(engine_->serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_KEY_EVENT, 0, marker, 2));
        std::vector<core::Bytes> out;
        for (;;) {
            const auto frame = tests::readWholePipeFrame(*engine_end_);
            if (frame[2] == core::PipeCommand::PIPE_CMD_KEY_EVENT) return out;
            if (frame[2] == core::PipeCommand::PIPE_CMD_DROP_FILES) out.emplace_back(frame.begin() + 7, frame.end());
        }
    }
};

TEST_F(CenterDropStripE2E, FilesDraggedFromAnotherXProgramIntoTheStripGoToTheEngineProgram) {
    const auto shared = temp_.path() / "shared";
    std::filesystem::create_directories(shared);
    std::ofstream(shared / "one.txt") << "1";
    std::ofstream(shared / "two words.txt") << "2";
    const auto shared_windows = platform::windows_path::fromNative(shared.string());
    ASSERT_TRUE(shared_windows);
    engine_->customInfo().shared_folder_paths = {*shared_windows};
    // This client PC's network link to its server: the drag windows are made.
    send(Velmar::Center::WM_VELMAR_DEVICE_STATE, kOwnLink, kNetworkLink);
    Velmar::Center::CDropTargetWnd* strip = window_->dropStrip();
    ASSERT_NE(strip, nullptr);

    const auto peer_output = temp_.path() / "peer.txt";
    const std::string uris = "file://" + (shared / "one.txt").string() + "\r\nfile://" + (shared / "two%20words.txt").string();
    tests::ChildProcess peer(tests::builtProgram("velmar_ui_x_drag_peer"), {"source", "200", "200", uris},
                             {tests::XServer::shared().env()}, peer_output);
    ASSERT_TRUE(pumpUntil([&] { return tests::readText(peer_output).find("mapped") != std::string::npos; },
                          tests::kBuiltProgramLimit))
        << tests::readText(peer_output);
    // The user's drag: a press on the peer's window, past the drag threshold, on to the edge.
    ASSERT_EQ(xdotool({"mousemove", "250", "230", "mousedown", "1", "mousemove", "270", "240", "mousemove", "290",
                       "250", "mousemove", "40", "400"}),
              0)
        << output_;

    // The engine program saw the drag reach the left edge and confined the cursor to its strip.
    core::DragReport report;
    report.edge = 0;
    report.channel = 1;
    report.flags = core::DragReport::kActive;
    report.coordinate = 0x3FFF;
    report.strip_length = 800;
    report.cursor = {0, 400};
    report.strip_point = {0, 0};
    report.monitor_corner = {1279, 799};
    const auto report_bytes = core::serialize(report);
    sendEvent(core::PipeEvent::PIPE_EVT_DRAG_REPORT, 0, core::Bytes(report_bytes.begin(), report_bytes.end()));
    ASSERT_TRUE(pumpUntil([&] { return strip->shown(); }, kStepLimit));
    ASSERT_TRUE(onScreen(*strip));

    ASSERT_EQ(xdotool({"mousemove", "0", "401", "mousemove", "0", "400"}), 0) << output_;
    // The files went: the hidden main window waits at the monitor's corner.
    ASSERT_TRUE(pumpUntil(
        [&] { return windows().getWindowRect(hwnd_) == platform::ui::Rect{1279, 799, 1280, 800}; }, kStepLimit))
        << tests::readText(peer_output);

    auto expected = report;
    expected.flags = core::DragReport::kActive | core::DragReport::kTranslatePaths;
    expected.drag_number = 1;
    const auto expected_report = core::serialize(expected);
    core::Bytes full_form(expected_report.begin(), expected_report.end());
    const auto files = platform::ui::writeDropFiles(
        {Point{Velmar::Center::kFilesInSharedFolder, 0}, false,
         {platform::ui::widen(*shared_windows + "\\one.txt"), platform::ui::widen(*shared_windows + "\\two words.txt")}});
    full_form.insert(full_form.end(), files.begin(), files.end());
    EXPECT_EQ(dropFilesSoFar(), (std::vector<core::Bytes>{full_form}));

    // The engine program ends the drag; the user lets go.
    sendEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
    ASSERT_TRUE(pumpUntil([&] { return !strip->shown(); }, kStepLimit));
    ASSERT_EQ(xdotool({"mousemove", "600", "600", "mouseup", "1"}), 0) << output_;
    EXPECT_TRUE(pumpUntil([&] { return peer.waitFor(std::chrono::milliseconds(0)).has_value(); }, tests::kBuiltProgramLimit))
        << tests::readText(peer_output);
}

}  // namespace drop_strip_e2e
}  // namespace
