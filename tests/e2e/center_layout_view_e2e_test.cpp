// The device-layout view on an X display beside the real VelmarUniverse of a server PC with three
// paired devices, shown in the window layer's frame by a single-document template as the tray's
// open command makes it: a device dragged with the mouse from the pool onto the left place and
// applied is stored there and switched to at the left edge; a click on it connects its HID
// channel, which the view then shows; its own openers run the settings, unpair and pairing
// dialogs with the core engine's dialog-busy bits set.
#include "center/core/core_engine.hpp"
#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/desktop_setting_dlg.hpp"
#include "center/ui/hid_pairing_dlg.hpp"
#include "center/ui/resource.h"
#include "center/ui/unpair_confirm_dlg.hpp"
#include "center/ui/velmar_center_view.hpp"
#include "core/peer_config_file.hpp"
#include "platform/sim/sim_control_server.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/document.hpp"
#include "tests/e2e/center_on_x_fixture.hpp"
#include "tests/platform/ui/host/e2e/x_cursor.hpp"

#include <gtest/gtest.h>

namespace center_layout_view_e2e {
namespace {

using namespace Velmar::Center;
using center_e2e::kStepLimit;
using platform::ui::CWnd;
using platform::ui::Point;

constexpr std::uint8_t kNone = 255;
constexpr std::uint8_t kPcClientType = 0x80;
constexpr core::DeviceSlot kPcSlot = 2;
const std::string kMouseFilter = "DrqVelmarMouFilter";

// The devices of slots 0 to 2 (slot 2 a PC client), as the world and velmar-sim know them.
core::RadioAddress device(int slot) { return {static_cast<std::uint8_t>(slot), 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}; }
std::string deviceText(int slot) { return "AABBCCDDEE0" + std::to_string(slot); }

CoreEngine* g_engine = nullptr;

// The view as the document template makes it, on the test's core engine.
class TestView : public CVelmarCenterView {
public:
    TestView() : CVelmarCenterView(*g_engine) {}
};

// Watches from a timer, which the view's modal loops run too, for the dialog the view opened:
// notes its template and the busy bits while it runs, then cancels it.
class DialogWatch : public CWnd {
public:
    DialogWatch(CoreEngine& engine, CVelmarCenterView& view) : engine_(engine), view_(view) {
        CreateEx(0, L"Static", L"watch", platform::ui::WS_POPUP, platform::ui::Rect{}, nullptr, 0);
        SetTimer(kTimer, 20);
    }
    ~DialogWatch() override { DestroyWindow(); }

    std::vector<std::string> seen;

protected:
    platform::ui::LResult WindowProc(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam) override {
        if (message == platform::ui::WM_TIMER && wparam == kTimer) {
            check();
            return 0;
        }
        return CWnd::WindowProc(message, wparam, lparam);
    }

private:
    static constexpr std::uintptr_t kTimer = 7;
    void check() {
        CWnd* dialog = view_.openDialog();
        std::string name;
        if (dynamic_cast<CClientSettingDlg*>(dialog)) name = "316";
        if (dynamic_cast<CDesktopSettingDlg*>(dialog)) name = "489";
        if (dynamic_cast<CUnpairConfirmDlg*>(dialog)) name = "312";
        if (!dialog && engine_.pairingWindow()) {
            dialog = CWnd::FromHandle(engine_.pairingWindow());
            name = "wizard";
        }
        if (dialog == nullptr || !dialog->m_hWnd || !dialog->IsWindowVisible()) return;
        if (dialog->m_hWnd != handled_) {
            handled_ = dialog->m_hWnd;
            ticks_ = 0;
            seen.push_back(name + " busy " + std::to_string(engine_.dialogBusy()));
        }
        // Again now and then: the wizard takes a cancel only once its first step has begun.
        if (ticks_++ % 25 == 0) dialog->PostMessage(platform::ui::WM_COMMAND, platform::ui::IDCANCEL);
    }
    platform::ui::Hwnd handled_;
    int ticks_ = 0;
    CoreEngine& engine_;
    CVelmarCenterView& view_;
};

class LayoutViewE2E : public center_e2e::CenterOnXFixture {
protected:
    void TearDown() override {
        if (frame_ != nullptr && frame_->m_hWnd) frame_->DestroyWindow();
        g_engine = nullptr;
        CenterOnXFixture::TearDown();
    }

    // Three paired devices in the pool, the third a PC client, on a server whose radio is in the
    // world; the view shown on the display.
    void startWithThreePairedDevices() {
        setMode(core::kModeServer);
        for (core::DeviceSlot slot = 0; slot < 3; ++slot) addSlot(slot, kNone, device(slot));
        patch(peerFile(), core::PeerConfigFile::slotOffset(kPcSlot) + core::DeviceSlotRecord::kDeviceTypeOffset, {kPcClientType});
        ASSERT_EQ(sim({"bt", "radio", "112233445566"}), 0) << output_;
        // Paired with the radio, or the engine program's sweep empties their slots.
        for (int slot = 0; slot < 3; ++slot)
            ASSERT_EQ(sim({"bt", "pair", deviceText(slot), "Device " + std::to_string(slot)}), 0) << output_;
        startEngineProgram();
        ASSERT_NO_FATAL_FAILURE(showOnX());
        ASSERT_TRUE(pumpUntil([&] { return engine_->radioPresent() && engine_->configImage().present_count == 3; }, kStepLimit));

        g_engine = engine_.get();
        template_ = std::make_unique<platform::ui::CSingleDocTemplate>(IDR_MAINFRAME, RUNTIME_CLASS(CVelmarCenterDoc),
                                                                       RUNTIME_CLASS(platform::ui::CFrameWnd), RUNTIME_CLASS(TestView));
        ASSERT_NE(template_->OpenDocumentFile(nullptr), nullptr);
        view_ = dynamic_cast<CVelmarCenterView*>(engine_->layoutView());
        ASSERT_NE(view_, nullptr);
        frame_ = view_->GetParent();
        frame_->SetWindowPos(nullptr, 40, 40, 900, 760, platform::ui::SWP_NOZORDER);
        frame_->ShowWindow(platform::ui::SW_SHOW);
        ASSERT_TRUE(onScreen(*frame_)) << "the view's frame is not shown";
        ASSERT_TRUE(pumpUntil([&] { return view_->GetDlgItem(IDC_ADD)->IsWindowEnabled(); }, kStepLimit)) << "the radio is not shown ON";
    }
    std::filesystem::path peerFile() const { return velmarDir() / "Velmar_11_22_33_44_55_66.Cfg"; }

    // The centre of a list's item, on the screen.
    Point itemOnScreen(const CWnd& list, int index) {
        const auto r = platform::ui::listViewItemRect(list.m_hWnd, index, platform::ui::LVIR_ICON);
        return windows().clientToScreen(list.m_hWnd, Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    static Point centreOf(const CWnd& window) {
        const auto r = window.GetWindowRect();
        return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    int pointerTo(Point at) { return xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}); }
    // The pointer over the frame's own X window: a dialog just closed may still be on the screen
    // until the host's next pump takes its window away, and a click would land on it.
    void pointerOnTheFrame(Point at) {
        ASSERT_EQ(pointerTo(at), 0) << output_;
        const unsigned long frame = host_->xWindowOf(frame_->m_hWnd);
        ASSERT_TRUE(pumpUntil([&] { return tests::topWindowUnderPointer() == frame; }, kStepLimit))
            << "under the pointer: " << tests::topWindowUnderPointer() << ", the frame: " << frame;
    }
    void clickOnTheFrame(const CWnd& control) {
        ASSERT_NO_FATAL_FAILURE(pointerOnTheFrame(centreOf(control)));
        ASSERT_EQ(xdotool({"click", "1"}), 0) << output_;
    }
    int poolIndexOf(core::DeviceSlot slot) {
        const auto& items = platform::ui::listViewState(view_->pool().m_hWnd)->items;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].data == slot) return static_cast<int>(i);
        return -1;
    }
    std::uint8_t linkSets(std::size_t mask) { return engine_->configImage().slot_state_sets[mask]; }
    std::string engineLogText() const { return tests::readText(engineLog()); }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    bool simulatedDriver(const std::string& name, const std::string& line) {
        const auto reply = platform::sim::sendSimControl(platform::sim::simControlPath(root_, name), line);
        return reply && reply->starts_with("ok\n");
    }

    std::unique_ptr<platform::ui::CSingleDocTemplate> template_;
    CVelmarCenterView* view_ = nullptr;
    CWnd* frame_ = nullptr;
};

TEST_F(LayoutViewE2E, ADeviceDraggedLeftAndAppliedIsStoredSwitchedToAndConnectedByAClick) {
    ASSERT_NO_FATAL_FAILURE(startWithThreePairedDevices());
    // Nothing here opens a dialog; one that opened all the same is closed and seen.
    DialogWatch watch(*engine_, *view_);
    CWnd& pool = view_->pool();
    CWnd& left = view_->positionList(0);
    const int index = poolIndexOf(0);
    ASSERT_GE(index, 0);

    // Pressed on slot 0's icon and moved past the drag rectangle: the view runs the drag.
    const Point from = itemOnScreen(pool, index);
    ASSERT_EQ(pointerTo(from), 0) << output_;
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0) << output_;
    ASSERT_EQ(pointerTo(Point{from.x + 12, from.y + 12}), 0) << output_;
    ASSERT_TRUE(pumpUntil([&] { return windows().getCapture() == view_->m_hWnd; }, kStepLimit)) << "no drag";
    // This PC's place takes nothing: X shows the refusing pointer; the empty left place the arrow.
    ASSERT_EQ(pointerTo(centreOf(*view_->GetDlgItem(IDC_LIST_CENTER))), 0) << output_;
    std::string shown;
    EXPECT_TRUE(pumpUntil([&] { return (shown = tests::shownCursorName()) == "crossed_circle"; }, kStepLimit)) << shown;
    ASSERT_EQ(pointerTo(centreOf(left)), 0) << output_;
    EXPECT_TRUE(pumpUntil([&] { return (shown = tests::shownCursorName()) == "left_ptr"; }, kStepLimit)) << shown;
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0) << output_;
    ASSERT_TRUE(pumpUntil([&] { return left.SendMessage(platform::ui::LVM_GETITEMCOUNT) == 1; }, kStepLimit)) << "not dropped";
    EXPECT_EQ(poolIndexOf(0), -1);
    EXPECT_TRUE(view_->GetDlgItem(IDC_APPLY)->IsWindowEnabled());

    // Applied: the engine program stores the left place (byte 27 of the slot's record).
    ASSERT_NO_FATAL_FAILURE(clickOnTheFrame(*view_->GetDlgItem(IDC_APPLY)));
    const std::size_t position_byte = core::PeerConfigFile::slotOffset(0) + core::DeviceSlotRecord::kPositionOffset;
    EXPECT_TRUE(pumpUntil([&] { return center_e2e::fileBytes(peerFile(), position_byte, 1) == core::Bytes{0}; }, kStepLimit))
        << ::testing::PrintToString(center_e2e::fileBytes(peerFile(), position_byte, 1));
    EXPECT_TRUE(pumpUntil([&] { return !view_->GetDlgItem(IDC_APPLY)->IsWindowEnabled(); }, kStepLimit));
    EXPECT_EQ(engine_->slotPosition(0), 0);

    // Neither link: a click on the device asks for its connection, which opens its HID channel.
    ASSERT_EQ(linkSets(0) & 1, 0);
    ASSERT_EQ(linkSets(1) & 1, 0);
    CWnd& hid_label = *view_->GetDlgItem(IDC_LINK_BT_HID);
    ASSERT_EQ(pointerTo(itemOnScreen(left, 0)), 0) << output_;
    ASSERT_EQ(xdotool({"click", "1"}), 0) << output_;
    EXPECT_TRUE(pumpUntil([&] { return (linkSets(0) & 1) != 0; }, kStepLimit)) << "slot 0 never linked";
    EXPECT_TRUE(pumpUntil([&] { return hid_label.IsWindowEnabled() != 0; }, kStepLimit)) << "BT-HID still greyed";
    EXPECT_EQ(view_->selectedSlot(), 0);
    EXPECT_FALSE(platform::ui::listViewState(left.m_hWnd)->items[0].state & platform::ui::LVIS_CUT) << "still dimmed";
    const std::string connected = "connected to the device of slot 0";
    EXPECT_EQ(count(engineLogText(), connected), 1u) << engineLogText();

    // Linked: another click asks for nothing, and the channel stays as it is. It comes after the
    // double-click time, or it would open the device's settings.
    pumpUntil([] { return false; }, std::chrono::milliseconds(windows().getDoubleClickTime() + 300));
    ASSERT_EQ(xdotool({"click", "1"}), 0) << output_;
    pumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(count(engineLogText(), connected), 1u);
    EXPECT_EQ(count(engineLogText(), "to the device of slot 0 closes"), 0u);
    EXPECT_TRUE(hid_label.IsWindowEnabled());

    // The engine program's switching has the device at the left: the mouse pushed over the left
    // edge gives it the input, and the view marks the left place active.
    ASSERT_TRUE(simulatedDriver("desktop", "cursor 2 500"));
    ASSERT_TRUE(simulatedDriver(kMouseFilter, "feed -5 0"));
    EXPECT_TRUE(pumpUntil([&] { return (engine_->configImage().active_position & 0x7F) == 0; }, kStepLimit))
        << static_cast<int>(engine_->configImage().active_position);
    EXPECT_TRUE(pumpUntil([&] { return (left.GetExStyle() & platform::ui::WS_EX_STATICEDGE) != 0; }, kStepLimit));
    EXPECT_TRUE(watch.seen.empty()) << watch.seen.front();
}

TEST_F(LayoutViewE2E, TheViewsOpenersRunTheirDialogsWithTheBusyBits) {
    ASSERT_NO_FATAL_FAILURE(startWithThreePairedDevices());
    DialogWatch watch(*engine_, *view_);
    CWnd& pool = view_->pool();
    const auto doubleClick = [&](core::DeviceSlot slot) {
        ASSERT_NO_FATAL_FAILURE(pointerOnTheFrame(itemOnScreen(pool, poolIndexOf(slot))));
        ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0) << output_;
    };
    const auto seenSoFar = [&](std::size_t n) { return pumpUntil([&] { return watch.seen.size() >= n; }, kStepLimit); };

    ASSERT_NO_FATAL_FAILURE(doubleClick(1));
    ASSERT_TRUE(seenSoFar(1)) << "no settings for the phone";
    ASSERT_NO_FATAL_FAILURE(doubleClick(kPcSlot));
    ASSERT_TRUE(seenSoFar(2)) << "no settings for the PC client";
    ASSERT_NO_FATAL_FAILURE(clickOnTheFrame(*view_->GetDlgItem(IDC_REMOVE)));
    ASSERT_TRUE(seenSoFar(3)) << "no unpair question";
    ASSERT_NO_FATAL_FAILURE(clickOnTheFrame(*view_->GetDlgItem(IDC_ADD)));
    ASSERT_TRUE(seenSoFar(4)) << "no pairing wizard";
    EXPECT_EQ(watch.seen, (std::vector<std::string>{"316 busy 1", "489 busy 1", "312 busy 1", "wizard busy 3"}));
    EXPECT_TRUE(pumpUntil([&] { return engine_->dialogBusy() == 0; }, kStepLimit));
    // Cancelled, the unpair question removed nothing.
    EXPECT_EQ(engine_->configImage().present_count, 3u);
}

}  // namespace
}  // namespace center_layout_view_e2e
