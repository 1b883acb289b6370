#pragma once

#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/center/core/center_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <ostream>
#include <utility>
#include <vector>

namespace center_ui_tests {

// Runs a script on a modal dialog once it is initialised, inside its modal loop.
template <class Dialog>
class Scripted : public Dialog {
public:
    template <class... Args>
    explicit Scripted(std::function<void(Scripted&)> script, Args&&... args)
        : Dialog(std::forward<Args>(args)...), script_(std::move(script)) {}
    platform::ui::BOOL OnInitDialog() override {
        const auto result = Dialog::OnInitDialog();
        script_(*this);
        return result;
    }
    platform::ui::CWnd* item(int id) const { return this->GetDlgItem(id); }
    void click(int id) { item(id)->SendMessage(platform::ui::BM_CLICK); }
    bool enabled(int id) const { return item(id)->IsWindowEnabled() != 0; }
    std::vector<std::wstring> entries(int id) const {
        std::vector<std::wstring> texts;
        for (const auto& entry : platform::ui::comboBoxState(item(id)->m_hWnd)->items) texts.push_back(entry.text);
        return texts;
    }
    void choose(int id, int index) {
        item(id)->SendMessage(platform::ui::CB_SHOWDROPDOWN, 1);
        platform::ui::comboBoxChoose(item(id)->m_hWnd, index);
    }

private:
    std::function<void(Scripted&)> script_;
};

// The server's main window linked to a hand-driven engine end, with the real resource library
// and a monitor at 144 DPI beside the primary one.
class SettingsDialogFixture : public center_tests::CenterFixture {
protected:
    static constexpr std::uint8_t kServerMode = 1;

    void startServer() { startIn(kServerMode); }
    void startIn(std::uint8_t mode) {
        platform::ui::initCommonControls();
        if (const char* bin = std::getenv("VELMAR_BIN_DIR"))
            std::filesystem::copy_file(std::filesystem::path(bin) / "VelmarCenterRes.pack", programDir() / "VelmarCenterRes.pack");
        windows().setMonitors({platform::ui::MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, L"\\\\.\\DISPLAY1"},
                               platform::ui::MonitorInfo{{1920, 0, 4800, 1620}, {1920, 0, 4800, 1580}, 144, false, L"\\\\.\\DISPLAY2"}});
        setMode(mode);
        createWindow();
        acceptLink();
        answerHello(mode);
    }

    struct SentFrame {
        std::uint8_t command;
        std::uint8_t parameter;
        core::Bytes payload;
        bool operator==(const SentFrame&) const = default;
        friend void PrintTo(const SentFrame& frame, std::ostream* out) {
            *out << "command " << int(frame.command) << " parameter " << int(frame.parameter) << " payload";
            for (const auto byte : frame.payload) *out << ' ' << int(byte);
        }
    };
    // Every frame the dialogs sent before a marker the engine end reads after them, in order.
    std::vector<SentFrame> sentFrames() {
        constexpr std::uint8_t kMarker = core::PipeCommand::PIPE_CMD_MULTIMEDIA_KEY;
        engine_->serviceLink().SendPipeCommand(kMarker, 99, nullptr, 0);
        std::vector<SentFrame> frames;
        for (;;) {
            const auto frame = tests::readWholePipeFrame(*engine_end_);
            if (frame[2] == kMarker && frame[3] == 99) return frames;
            frames.push_back({frame[2], frame[3], core::Bytes(frame.begin() + 7, frame.end())});
        }
    }
    // The frames of one command among them: their parameters and payloads.
    std::vector<std::pair<std::uint8_t, core::Bytes>> sent(std::uint8_t command) {
        std::vector<std::pair<std::uint8_t, core::Bytes>> frames;
        for (auto& frame : sentFrames()) {
            if (frame.command == command) frames.emplace_back(frame.parameter, std::move(frame.payload));
        }
        return frames;
    }
    void loseLink() {
        send(Velmar::Center::WM_VELMAR_LINK_STATE, 1, 0);
        ASSERT_FALSE(engine_->linkConnected());
    }
};

// Pictures of a tabbed settings dialog's pages as shown, one after the other (the tab control's
// right-arrow key moves on): each page is the only one shown, placed in the tab control's page
// area for the DPI, and drawn there: its area changes when it is hidden, and no other page shows
// the same.
// Written to the snapshots as shown-dialog-<id>-<page>-<language>-<percent>pct.png.
inline void snapshotPages(platform::ui::CWnd& dialog, const std::vector<std::pair<const char*, platform::ui::CWnd*>>& pages,
                          const std::string& prefix, const std::string& suffix) {
    dialog.ShowWindow(platform::ui::SW_SHOW);  // as the modal loop shows it
    platform::ui::CWnd* tab = dialog.GetDlgItem(1124);
    const auto frame = tab->GetWindowRect();
    const int scale = platform::ui::mulDiv(static_cast<int>(dialog.GetDpiForWindow()), 100, 96);
    std::vector<std::vector<std::uint32_t>> shown_pages;
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        for (const auto& [other_name, other] : pages)
            EXPECT_EQ((other->GetStyle() & platform::ui::WS_VISIBLE) != 0, other == page) << other_name;
        const auto r = page->GetWindowRect();
        EXPECT_EQ(r.left - frame.left, platform::ui::mulDiv(2, scale, 100));
        EXPECT_EQ(r.top - frame.top, platform::ui::mulDiv(28, scale, 100));
        EXPECT_EQ(frame.width() - r.width(), platform::ui::mulDiv(10, scale, 100));
        EXPECT_EQ(frame.height() - r.height(), platform::ui::mulDiv(30, scale, 100));
        const auto whole = dialog.GetWindowRect();
        // The page's area of the dialog as drawn now.
        auto area = [&](const platform::ui::Snapshot& shot) {
            std::vector<std::uint32_t> pixels;
            for (int y = r.top - whole.top; y < r.bottom - whole.top; ++y)
                for (int x = r.left - whole.left; x < r.right - whole.left; ++x) pixels.push_back(shot.at(x, y));
            return pixels;
        };
        page->ShowWindow(platform::ui::SW_HIDE);
        const auto without_page = area(platform::ui::renderWindow(dialog.m_hWnd));
        page->ShowWindow(platform::ui::SW_SHOW);
        const auto shot = platform::ui::renderWindow(dialog.m_hWnd);
        ASSERT_GT(shot.width, 0);
        auto shown = area(shot);
        EXPECT_FALSE(shown == without_page) << "the page draws nothing in its place";
        for (std::size_t other = 0; other < shown_pages.size(); ++other)
            EXPECT_FALSE(shown == shown_pages[other]) << "shows the same as " << pages[other].first;
        shown_pages.push_back(std::move(shown));
        EXPECT_TRUE(platform::ui::writePng(shot, tests::snapshotPath(prefix + name + suffix).string()));
        tab->SendMessage(platform::ui::WM_KEYDOWN, platform::ui::VK_RIGHT);
    }
}

}  // namespace center_ui_tests
