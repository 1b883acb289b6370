#include "center/ui/velmar_center_view.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/messages.hpp"
#include "center/ui/client_setting_dlg.hpp"
#include "center/ui/desktop_setting_dlg.hpp"
#include "center/ui/resource.h"
#include "center/ui/unpair_confirm_dlg.hpp"
#include "platform/ui/controls/bitmap.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/render/caption_fit.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/platform/ui/text_fit.hpp"
#include "tests/center/ui/pairing_fixture.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>

namespace center_ui_tests {
namespace {

using namespace platform::ui;
using Velmar::Center::CVelmarCenterDoc;
using Velmar::Center::CVelmarCenterView;

constexpr std::uint8_t kNone = 255;

Velmar::Center::CoreEngine* g_view_engine = nullptr;

// The view as the document template makes it, on the test's core engine.
class TestView : public CVelmarCenterView {
public:
    TestView() : CVelmarCenterView(*g_view_engine) {}
};

// Runs the test's steps from the thread's queue, so that they run inside a modal loop.
class ScriptWindow : public CWnd {
public:
    ScriptWindow() { CreateEx(0, L"Static", L"script", WS_POPUP, Rect{}, nullptr, 0); }
    ~ScriptWindow() override { DestroyWindow(); }
    void later(std::function<void()> step) {
        steps_.push_back(std::move(step));
        PostMessage(kRun);
    }

protected:
    DECLARE_MESSAGE_MAP()

private:
    static constexpr UINT kRun = WM_APP + 1;
    LResult OnRun(WParam, LParam) {
        auto step = std::move(steps_.front());
        steps_.pop_front();
        step();
        return 0;
    }
    std::deque<std::function<void()>> steps_;
};

BEGIN_MESSAGE_MAP(ScriptWindow, CWnd)
    ON_MESSAGE(WM_APP + 1, &ScriptWindow::OnRun)
END_MESSAGE_MAP()

std::vector<LParam> itemData(const CWnd& list) {
    std::vector<LParam> data;
    for (const auto& item : listViewState(list.m_hWnd)->items) data.push_back(item.data);
    return data;
}

LParam pointParam(Point at) { return makeLParam(static_cast<std::uint16_t>(at.x), static_cast<std::uint16_t>(at.y)); }

Point itemCentre(const CWnd& list, int index) {
    const Rect r = listViewItemRect(list.m_hWnd, index, LVIR_ICON);
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A press and a release on a list's item.
void clickItem(const CWnd& list, int index) {
    const LParam where = pointParam(itemCentre(list, index));
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, where);
    list.SendMessage(WM_LBUTTONUP, 0, where);
}

Point centreOf(const CWnd& window) {
    const Rect r = window.GetWindowRect();
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The server with paired devices (by default slot 1 on the right, connected, and slots 0 and 2
// in the pool) and the view in a frame made by the single-document template.
class LayoutViewTest : public PairingFixture {
protected:
    void SetUp() override {}
    void TearDown() override {
        if (frame_ != nullptr && frame_->m_hWnd) frame_->DestroyWindow();
        g_view_engine = nullptr;
    }

    // On one monitor of `dpi` when given.
    void start(const std::vector<std::uint8_t>& positions = {kNone, 1, kNone}, unsigned dpi = 0) {
        ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{center_tests::kRadio, "DESK", 0x1C010C}));
        for (core::DeviceSlot slot = 0; slot < positions.size(); ++slot)
            addSlot(slot, positions[slot], core::RadioAddress{static_cast<std::uint8_t>(0x10 + slot), 0, 0, 0, 0, 0xA0});
        startServer();
        engine_->configImage().operation_enabled = true;
        if (positions.size() > 1 && positions[1] != kNone) setLinks(1, 0x01);
        if (dpi != 0) windows().setMonitors({MonitorInfo{{0, 0, 3840, 2160}, {0, 0, 3840, 2100}, dpi, true, L"\\\\.\\DISPLAY1"}});
        openView();
    }
    void openView() {
        g_view_engine = engine_.get();
        template_ = std::make_unique<CSingleDocTemplate>(IDR_MAINFRAME, RUNTIME_CLASS(CVelmarCenterDoc), RUNTIME_CLASS(CFrameWnd),
                                                         RUNTIME_CLASS(TestView));
        ASSERT_NE(template_->OpenDocumentFile(nullptr), nullptr);
        view_ = dynamic_cast<CVelmarCenterView*>(engine_->layoutView());
        ASSERT_NE(view_, nullptr);
        frame_ = view_->GetParent();
        frame_->SetWindowPos(nullptr, 20, 20, 1200, 1000, SWP_NOZORDER);
        frame_->ShowWindow(SW_SHOW);
    }
    void setLinks(core::DeviceSlot slot, std::uint8_t state) { send(Velmar::Center::WM_VELMAR_DEVICE_STATE, slot, state); }
    CWnd& item(int id) { return *view_->GetDlgItem(id); }
    bool enabled(int id) { return item(id).IsWindowEnabled() != 0; }
    std::array<std::uint8_t, 6> applied() const {
        std::array<std::uint8_t, 6> positions{};
        for (core::DeviceSlot slot = 0; slot < 6; ++slot) positions[slot] = engine_->slotPosition(slot);
        return positions;
    }
    // A press on the list's item, a move past the drag rectangle, then the pointer at the target
    // point (screen) with the button held; answers the cursor shown there.
    HCursor dragTo(CWnd& list, int index, Point screen) {
        const Point at = itemCentre(list, index);
        list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, pointParam(at));
        list.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, pointParam(Point{at.x + 20, at.y + 20}));
        EXPECT_EQ(windows().getCapture(), view_->m_hWnd) << "the drag runs";
        view_->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, pointParam(windows().screenToClient(view_->m_hWnd, screen)));
        return system().getCursor();
    }
    void drop(Point screen) { view_->SendMessage(WM_LBUTTONUP, 0, pointParam(windows().screenToClient(view_->m_hWnd, screen))); }
    int poolIndexOf(LParam slot) {
        const auto data = itemData(view_->pool());
        return static_cast<int>(std::find(data.begin(), data.end(), slot) - data.begin());
    }
    // Slot 0 from the pool onto the left list.
    void placeSlot0Left() {
        dragTo(view_->pool(), poolIndexOf(0), centreOf(view_->positionList(0)));
        drop(centreOf(view_->positionList(0)));
    }

    std::unique_ptr<CSingleDocTemplate> template_;
    CVelmarCenterView* view_ = nullptr;
    CWnd* frame_ = nullptr;
};

TEST(LayoutViewGeometry, PositionListsSurroundTheCentreOverlappingItByOnePixel) {
    const Rect centre{300, 100, 376, 171};
    const std::pair<int, Rect> cases[] = {
        {0, {225, 100, 301, 171}},  // x = 2·left − right + 1
        {1, {375, 100, 451, 171}},  // x = right − 1
        {2, {300, 30, 376, 101}},   // y = 2·top − bottom + 1
        {3, {300, 170, 376, 241}},  // y = bottom − 1
    };
    for (const auto& [position, expected] : cases) {
        SCOPED_TRACE(position);
        EXPECT_EQ(Velmar::Center::PositionListRect(centre, position), expected);
    }
}

TEST(LayoutViewGeometry, PoolSpacingAndWatermarksFollowTheScale) {
    const Size pool{360, 240};
    const std::pair<int, std::optional<Size>> spacings[] = {
        {100, Size{116, 120}}, {125, Size{117, 120}}, {175, Size{117, 120}},
        {275, Size{117, 120}}, {150, std::nullopt},   {200, std::nullopt},
    };
    for (const auto& [percent, spacing] : spacings) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(Velmar::Center::PoolIconSpacing(percent, pool), spacing);
    }
    const std::pair<int, std::array<std::uint32_t, 4>> watermarks[] = {
        {100, {328, 329, 330, 327}}, {150, {437, 431, 428, 434}}, {275, {516, 517, 518, 519}},
        {300, {520, 521, 522, 523}}, {110, {328, 329, 330, 327}},  // no row: the 100 % one
    };
    for (const auto& [percent, ids] : watermarks) {
        SCOPED_TRACE(percent);
        for (int position = 0; position < 4; ++position) EXPECT_EQ(Velmar::Center::WatermarkBitmap(percent, position), ids[position]);
    }
}

TEST_F(LayoutViewTest, FillsThePoolHigherSlotsFirstAndTheListsAroundThisPc) {
    start();
    EXPECT_EQ(itemData(view_->pool()), (std::vector<LParam>{2, 0}));
    EXPECT_TRUE(listViewState(view_->pool().m_hWnd)->items[0].state & LVIS_SELECTED);
    const auto* right = listViewState(view_->positionList(1).m_hWnd);
    ASSERT_EQ(right->items.size(), 1u);
    EXPECT_EQ(right->items[0].data, 1);
    EXPECT_EQ(right->items[0].state & (LVIS_SELECTED | LVIS_CUT), LVIS_SELECTED) << "connected: not dimmed";
    EXPECT_EQ(right->watermark, 0u);
    const auto* centre = listViewState(item(IDC_LIST_CENTER).m_hWnd);
    ASSERT_EQ(centre->items.size(), 1u);
    EXPECT_EQ(centre->items[0].image, 6);
    EXPECT_EQ(centre->items[0].text, L"This PC");

    const auto library = engine_->resourceLibrary();
    ASSERT_TRUE(library);
    for (const auto& [position, bitmap] : {std::pair{0, 328u}, {2, 330u}, {3, 327u}}) {
        const auto mark = listViewState(view_->positionList(position).m_hWnd)->watermark;
        ASSERT_NE(mark, 0u) << position;
        EXPECT_EQ(bitmapPng(mark), library->bitmap(bitmap)->png) << position;
    }
    const Rect c = item(IDC_LIST_CENTER).GetWindowRect();
    for (int position = 0; position < 4; ++position)
        EXPECT_EQ(view_->positionList(position).GetWindowRect(), Velmar::Center::PositionListRect(c, position)) << position;
    const Rect pool = view_->pool().GetWindowRect();
    EXPECT_EQ(listViewState(view_->pool().m_hWnd)->icon_spacing, (Size{pool.width() / 3 - pool.width() / 90, pool.height() / 2}));
    EXPECT_EQ(engine_->deviceTypeNames().size(), 7u);
    EXPECT_EQ(view_->selectedSlot(), -1);
    EXPECT_FALSE(enabled(IDC_SETTINGS));
    EXPECT_FALSE(enabled(IDC_APPLY));
    EXPECT_FALSE(enabled(IDC_REVERT));
    EXPECT_TRUE(enabled(IDC_ADD));
    EXPECT_EQ(item(IDC_BT_TEXT).GetWindowText(), L"ON");
}

TEST_F(LayoutViewTest, DragsTakeOnlyEmptyListsAndThePool) {
    start();
    CWnd& pool = view_->pool();
    // Onto the occupied right list: refused.
    EXPECT_EQ(dragTo(pool, 1, centreOf(view_->positionList(1))), loadCursor(IDC_NO));
    drop(centreOf(view_->positionList(1)));
    EXPECT_EQ(itemData(pool), (std::vector<LParam>{2, 0}));
    EXPECT_EQ(itemData(view_->positionList(1)), (std::vector<LParam>{1}));
    EXPECT_FALSE(view_->dirty());
    EXPECT_FALSE(imageListDragState().has_value()) << "the drag image is gone";

    // Onto the empty left list: taken, dimmed while not connected, the watermark gone.
    EXPECT_EQ(dragTo(pool, 1, centreOf(view_->positionList(0))), loadCursor(IDC_ARROW));
    drop(centreOf(view_->positionList(0)));
    EXPECT_EQ(itemData(pool), (std::vector<LParam>{2}));
    const auto* left = listViewState(view_->positionList(0).m_hWnd);
    ASSERT_EQ(left->items.size(), 1u);
    EXPECT_EQ(left->items[0].state & (LVIS_SELECTED | LVIS_CUT), LVIS_SELECTED | LVIS_CUT);
    EXPECT_EQ(left->watermark, 0u);
    EXPECT_TRUE(view_->dirty());
    EXPECT_EQ(view_->workingPositions()[0], 0);
    EXPECT_TRUE(enabled(IDC_REVERT));
    EXPECT_TRUE(enabled(IDC_APPLY));
    EXPECT_EQ(view_->selectedSlot(), 0);

    // Out of the frame: nothing happens.
    EXPECT_EQ(dragTo(view_->positionList(1), 0, Point{5000, 5000}), loadCursor(IDC_NO));
    drop(Point{5000, 5000});
    EXPECT_EQ(itemData(view_->positionList(1)), (std::vector<LParam>{1}));

    // The right list's device back into the pool: at its end.
    EXPECT_EQ(dragTo(view_->positionList(1), 0, centreOf(pool)), loadCursor(IDC_ARROW));
    drop(centreOf(pool));
    EXPECT_EQ(itemData(pool), (std::vector<LParam>{2, 1}));
    EXPECT_NE(listViewState(view_->positionList(1).m_hWnd)->watermark, 0u);
    EXPECT_EQ(view_->workingPositions()[1], kNone);

    // Revert: the applied layout again.
    item(IDC_REVERT).SendMessage(BM_CLICK);
    EXPECT_EQ(itemData(pool), (std::vector<LParam>{2, 0}));
    EXPECT_EQ(itemData(view_->positionList(1)), (std::vector<LParam>{1}));
    EXPECT_FALSE(view_->dirty());
}

TEST_F(LayoutViewTest, ApplySendsTheWorkingPositionsOnlyWhenTheyDiffer) {
    start({kNone, kNone, kNone});
    placeSlot0Left();
    item(IDC_APPLY).SendMessage(BM_CLICK);
    const auto frames = sent(core::PipeCommand::PIPE_CMD_LAYOUT);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 0);
    EXPECT_EQ(frames[0].second, (core::Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(applied(), (std::array<std::uint8_t, 6>{0, kNone, kNone, kNone, kNone, kNone}));
    EXPECT_EQ(engine_->configImage().devices[0].position, 0);
    EXPECT_EQ(item(IDC_VALUE_POSITION).GetWindowText(), L"Left-side of this PC");
    EXPECT_FALSE(view_->dirty());
    EXPECT_FALSE(enabled(IDC_APPLY));
    EXPECT_FALSE(enabled(IDC_REVERT));

    // Moved away by the menu and back: nothing to send.
    MenuChooser::queueChoice(ID_UNASSIGN_LEFT);
    view_->ShowDeviceMenu(0);
    EXPECT_TRUE(pumpUntil([&] { return view_->dirty(); })) << "the chosen command reaches the view";
    EXPECT_EQ(itemData(view_->pool()), (std::vector<LParam>{2, 1, 0}));
    view_->MoveDevice(kNone, 0);
    view_->OnApply();
    EXPECT_TRUE(sent(core::PipeCommand::PIPE_CMD_LAYOUT).empty());
    EXPECT_FALSE(view_->dirty());
    EXPECT_FALSE(enabled(IDC_APPLY));
    EXPECT_FALSE(enabled(IDC_REVERT));
    MenuChooser::clear();
}

TEST_F(LayoutViewTest, TheDeviceMenusGreyWhatCannotBeDone) {
    start();
    clickItem(view_->pool(), 1);  // slot 0
    MenuChooser::clear();
    view_->ShowDeviceMenu(kNone);
    clickItem(view_->positionList(1), 0);  // slot 1, applied on the right and connected by HID
    view_->ShowDeviceMenu(1);
    const auto shown = MenuChooser::shown();
    ASSERT_EQ(shown.size(), 2u);
    const auto state = [](const TrackedMenu& menu, UINT id) {
        for (const auto& entry : menu.items) {
            if (entry.id == id) return (entry.flags & MF_GRAYED) ? "grey" : "on";
        }
        return "missing";
    };
    ASSERT_FALSE(shown[0].items.empty());
    EXPECT_TRUE(shown[0].items[0].flags & MF_POPUP) << "the places are a submenu";
    EXPECT_STREQ(state(shown[0], ID_DEVICE_SETTINGS), "on");
    EXPECT_STREQ(state(shown[0], ID_DEVICE_REMOVE), "on");
    EXPECT_STREQ(state(shown[1], ID_UNASSIGN_RIGHT), "on");
    EXPECT_STREQ(state(shown[1], ID_CONNECT_BLUETOOTH), "grey") << "it has its Bluetooth link";
    EXPECT_STREQ(state(shown[1], ID_DEVICE_MULTIMEDIA_KEYS), "on");
    MenuChooser::clear();
}

TEST_F(LayoutViewTest, ATargetChangeShowsTheAppliedLayoutAndMarksTheActiveList) {
    start();
    placeSlot0Left();
    ASSERT_TRUE(view_->dirty());
    // A hotkey switch to the right device reports 0x81: the right list is the active one.
    send(Velmar::Center::WM_VELMAR_TARGET_CHANGED, 0, 0x81);
    EXPECT_FALSE(view_->dirty());
    EXPECT_EQ(itemData(view_->pool()), (std::vector<LParam>{2, 0}));
    EXPECT_TRUE(listViewState(view_->positionList(0).m_hWnd)->items.empty());
    const std::pair<std::uint8_t, int> cases[] = {{0x81, 1}, {0x01, 1}, {0x02, 2}, {kNone, -1}};
    for (const auto& [target, active] : cases) {
        SCOPED_TRACE(int(target));
        send(Velmar::Center::WM_VELMAR_TARGET_CHANGED, 0, target);
        for (int position = 0; position < 4; ++position) {
            EXPECT_EQ(view_->positionList(position).frame(), position == active) << position;
            EXPECT_EQ((view_->positionList(position).GetExStyle() & WS_EX_STATICEDGE) != 0, position == active) << position;
        }
        EXPECT_EQ((item(IDC_LIST_CENTER).GetExStyle() & WS_EX_STATICEDGE) != 0, active < 0);
    }
    EXPECT_EQ(engine_->configImage().active_position, kNone);
}

TEST_F(LayoutViewTest, ARefusedApplyStaysAnEditUntilTheNextFullRefresh) {
    start({kNone, kNone, kNone});
    placeSlot0Left();
    std::error_code ignored;
    engine_end_->close(ignored);
    // The link's teardown has finished (its traces are gone) before it comes back.
    ASSERT_TRUE(pumpUntil([&] { return !engine_->linkConnected() && window_->htmlEventName().empty(); }));
    view_->OnApply();
    EXPECT_TRUE(view_->dirty());
    EXPECT_TRUE(enabled(IDC_REVERT));
    EXPECT_FALSE(enabled(IDC_APPLY)) << "no link, no Apply";
    EXPECT_EQ(applied()[0], kNone);
    EXPECT_EQ(view_->workingPositions()[0], 0);

    // The link comes back: its hello reloads the applied layout.
    acceptLink();
    answerHello(kServerMode);
    EXPECT_FALSE(view_->dirty());
    EXPECT_EQ(view_->workingPositions()[0], kNone);
    EXPECT_TRUE(listViewState(view_->positionList(0).m_hWnd)->items.empty());
    EXPECT_FALSE(enabled(IDC_REVERT));
}

TEST_F(LayoutViewTest, ThePropertiesPanelShowsTheSelectedDevice) {
    start();
    auto& device = engine_->configImage().devices[0];
    device.mouse_dragging = true;
    device.clipboard_text_sync = false;
    const std::pair<std::uint8_t, const wchar_t*> modes[] = {{1, L"Absolute Coordinate Mouse"},
                                                             {2, L"Absolute Coordinate Touch Device"},
                                                             {3, L"Relative Coordinate Mouse"},
                                                             {0, L"Relative Coordinate Mouse"}};
    for (const auto& [mode, text] : modes) {
        SCOPED_TRACE(int(mode));
        device.mouse_mode = mode;
        clickItem(view_->pool(), 0);  // slot 2 first, so that slot 0 is shown afresh
        clickItem(view_->pool(), 1);
        ASSERT_EQ(view_->selectedSlot(), 0);
        EXPECT_EQ(item(IDC_VALUE_MOUSE_MODE).GetWindowText(), text);
        EXPECT_EQ(item(IDC_VALUE_POSITION).GetWindowText(), L"Not assigned");
        EXPECT_EQ(item(IDC_VALUE_DRAG_SWITCH).GetWindowText(), L"Enabled");
        EXPECT_EQ(item(IDC_VALUE_CLIPBOARD).GetWindowText(), L"Disabled");
        EXPECT_TRUE(enabled(IDC_SETTINGS));
        EXPECT_TRUE(enabled(IDC_REMOVE));
        EXPECT_TRUE(item(IDC_DEVICE_ICON).IsWindowVisible());
        EXPECT_TRUE(item(IDC_LINK_BT_HID).IsWindowVisible());
        EXPECT_FALSE(enabled(IDC_LINK_BT_HID));
    }
    // The device's HID link comes up: its label is enabled.
    setLinks(0, 0x01);
    EXPECT_TRUE(enabled(IDC_LINK_BT_HID));
    EXPECT_FALSE(enabled(IDC_LINK_BT_RFCOMM));
}

TEST_F(LayoutViewTest, AClickOnAnAppliedDeviceWithoutBluetoothLinkConnectsIt) {
    start();
    CWnd& right = view_->positionList(1);
    clickItem(right, 0);  // connected by HID: nothing
    EXPECT_EQ(view_->selectedSlot(), 1);
    setLinks(1, 0x00);
    EXPECT_TRUE(listViewState(right.m_hWnd)->items[0].state & LVIS_CUT) << "dimmed once the link is gone";
    clickItem(right, 0);
    setLinks(1, 0x02);  // an RFCOMM link is a Bluetooth link too
    clickItem(right, 0);
    placeSlot0Left();  // placed, not applied
    clickItem(view_->positionList(0), 0);
    const auto frames = sent(core::PipeCommand::PIPE_CMD_CONNECT_DEVICE);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 1);
}

TEST_F(LayoutViewTest, AVanishedSelectedDeviceClosesItsDialogAndClearsThePanel) {
    start();
    clickItem(view_->pool(), 1);
    ASSERT_EQ(view_->selectedSlot(), 0);
    ScriptWindow script;
    bool ran = false;
    script.later([&] {
        ran = true;
        EXPECT_NE(dynamic_cast<Velmar::Center::CClientSettingDlg*>(view_->openDialog()), nullptr);
        // The engine program dropped the pairing and reports the slot changed.
        Velmar::Host::ServerConfig files;
        ASSERT_EQ(engine_files_.ReadServerConfig(files), 0);
        ASSERT_EQ(Velmar::Host::WriteDeviceSlotRecord(files.peer_file, 0, core::DeviceSlotRecord{}), 0);
        send(Velmar::Center::WM_VELMAR_SLOT_CHANGED, 0, 0);
    });
    item(IDC_SETTINGS).SendMessage(BM_CLICK);
    EXPECT_TRUE(ran);
    EXPECT_EQ(view_->openDialog(), nullptr);
    EXPECT_EQ(view_->selectedSlot(), -1);
    EXPECT_EQ(item(IDC_VALUE_NAME).GetWindowText(), L"");
    EXPECT_FALSE(item(IDC_DEVICE_ICON).IsWindowVisible());
    EXPECT_FALSE(enabled(IDC_SETTINGS));
    EXPECT_EQ(itemData(view_->pool()), (std::vector<LParam>{2}));
}

TEST_F(LayoutViewTest, TheOpenersRunTheirDialogsWithTheBusyBits) {
    start();
    // Slot 2 is a PC client.
    sendRecord(Velmar::Center::COPYDATA_DEVICE_INFO, core::Bytes{0x80, 0x07, 0x38, 0x04, 0, 0x80, 2, 0});
    ScriptWindow script;
    std::vector<std::string> seen;
    const auto closeOpen = [&](const char* name) {
        script.later([&, name] {
            std::string line = name + std::string(" busy ") + std::to_string(engine_->dialogBusy());
            CWnd* dialog = view_->openDialog();
            if (dialog == nullptr && engine_->pairingWindow()) dialog = CWnd::FromHandle(engine_->pairingWindow());
            ASSERT_NE(dialog, nullptr) << name;
            if (dynamic_cast<Velmar::Center::CClientSettingDlg*>(dialog)) line += " 316";
            if (dynamic_cast<Velmar::Center::CDesktopSettingDlg*>(dialog)) line += " 489";
            if (dynamic_cast<Velmar::Center::CUnpairConfirmDlg*>(dialog)) line += " 312";
            seen.push_back(line);
            endDialog(dialog->m_hWnd, -1);
        });
    };
    const auto doubleClick = [&](int index) {
        clickItem(view_->pool(), index);
        view_->pool().SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, pointParam(itemCentre(view_->pool(), index)));
    };
    closeOpen("phone");
    doubleClick(1);  // slot 0
    closeOpen("pc");
    doubleClick(0);  // slot 2
    closeOpen("remove");
    item(IDC_REMOVE).SendMessage(BM_CLICK);
    closeOpen("add");
    item(IDC_ADD).SendMessage(BM_CLICK);
    EXPECT_EQ(seen, (std::vector<std::string>{"phone busy 1 316", "pc busy 1 489", "remove busy 1 312", "add busy 3"}));
    EXPECT_EQ(engine_->dialogBusy(), 0);
}

TEST_F(LayoutViewTest, SixDevicesDisableAdd) {
    start(std::vector<std::uint8_t>(6, kNone));
    EXPECT_EQ(view_->pool().SendMessage(LVM_GETITEMCOUNT), 6);
    EXPECT_FALSE(enabled(IDC_ADD));
    view_->OnAdd();  // returns at once: no wizard runs
    EXPECT_EQ(engine_->dialogBusy(), 0);
}

TEST_F(LayoutViewTest, TheRadioStateDrivesTheIndicatorAndTheButtons) {
    start();
    const auto tip = [&](int id) { return tooltipText(view_->tooltipWindow(), item(id).m_hWnd.toWParam()); };
    EXPECT_EQ(tip(IDC_BT_ICON), L"");
    ASSERT_TRUE(world_.setRadio(std::nullopt));
    ASSERT_TRUE(pumpUntil([&] { return item(IDC_BT_TEXT).GetWindowText() == L"OFF"; }));
    EXPECT_FALSE(enabled(IDC_ADD));
    EXPECT_NE(tip(IDC_BT_ICON), L"");
    EXPECT_EQ(tip(IDC_LIST_LEFT), L"Left-side of this PC") << "an empty list names its place";
    EXPECT_EQ(tip(IDC_LIST_RIGHT), L"") << "an occupied one does not";
    EXPECT_NE(tip(IDC_HINT_POOL), L"");
}

// The language code decides whether the two long labels carry their text as a tip. The library's
// name is a string, not a pointer: the parameter's printed form is part of the test's id.
class LayoutViewLanguageTest : public LayoutViewTest, public ::testing::WithParamInterface<std::pair<std::string, bool>> {};

TEST_P(LayoutViewLanguageTest, LongLabelsHaveTooltipsOnlyInLanguagesThatCutThem) {
    const auto& [name, tips] = GetParam();
    if (!name.empty()) {
        const auto source = name == "VelmarCenterKO" ? tests::builtLanguagePack("VelmarCenterKO.pack")
                                                     : std::filesystem::path(std::getenv("VELMAR_BIN_DIR")) / "VelmarCenter.pack";
        std::filesystem::copy_file(source, programDir() / (name + ".pack"));
    }
    start();
    for (const int label : {IDC_LABEL_DRAG_SWITCH, IDC_LABEL_CLIPBOARD}) {
        const auto text = tooltipText(view_->tooltipWindow(), item(label).m_hWnd.toWParam());
        EXPECT_EQ(!text.empty(), tips) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, LayoutViewLanguageTest,
                         ::testing::Values(std::pair<std::string, bool>{"", false}, std::pair<std::string, bool>{"VelmarCenterDE", true},
                                           std::pair<std::string, bool>{"VelmarCenterKO", false}));

TEST_F(LayoutViewTest, At275PercentTheViewTakesThatRowAndTheOddSpacing) {
    start({kNone}, 264);
    EXPECT_EQ(view_->dpiPercent(), 275);
    const auto library = engine_->resourceLibrary();
    ASSERT_TRUE(library);
    for (const auto& [position, bitmap] : {std::pair{0, 516u}, {1, 517u}, {2, 518u}, {3, 519u}})
        EXPECT_EQ(bitmapPng(listViewState(view_->positionList(position).m_hWnd)->watermark), library->bitmap(bitmap)->png) << position;
    const Rect pool = view_->pool().GetWindowRect();
    EXPECT_EQ(listViewState(view_->pool().m_hWnd)->icon_spacing, (Size{pool.width() / 3 - pool.width() / 120, pool.height() / 2}));
    const auto images = imageListData(view_->imageList());
    ASSERT_TRUE(images);
    EXPECT_EQ(images->cx, 88);
    EXPECT_EQ(images->images.size(), 7u);
}

// A PNG file's picture, premultiplied 0xAARRGGBB per pixel.
std::optional<Snapshot> decodePng(const core::Bytes& png) {
    struct Reading {
        const core::Bytes& bytes;
        std::size_t at = 0;
    } reading{png};
    const auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto& r = *static_cast<Reading*>(closure);
        if (r.bytes.size() - r.at < length) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r.bytes.begin() + static_cast<std::ptrdiff_t>(r.at), length, data);
        r.at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reading);
    std::optional<Snapshot> picture;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        picture.emplace();
        picture->width = cairo_image_surface_get_width(surface);
        picture->height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x)
                picture->pixels.push_back(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x]);
    }
    cairo_surface_destroy(surface);
    return picture;
}

// Pictures of the view as shown, filled from the sample layout (three devices, one placed, one
// connected), in English and Korean at 100 % and 150 %, none of its one-line texts cut.
// Dialog units from the drawn face while it lives, as the program lays its windows out.
struct MeasuredDialogFont {
    MeasuredDialogFont() { installMeasuredDialogFont(); }
    ~MeasuredDialogFont() { setDialogFontMeasure({}); }
    MeasuredDialogFont(const MeasuredDialogFont&) = delete;
    MeasuredDialogFont& operator=(const MeasuredDialogFont&) = delete;
};

class LayoutViewSnapshotTest : public LayoutViewTest, public ::testing::WithParamInterface<std::pair<std::string, unsigned>> {};

TEST_P(LayoutViewSnapshotTest, TheViewAsShown) {
    const std::string language = GetParam().first;
    const unsigned dpi = GetParam().second;
    if (language == "ko") std::filesystem::copy_file(tests::builtLanguagePack("VelmarCenterKO.pack"), programDir() / "VelmarCenterKO.pack");
    const MeasuredDialogFont measured;
    start({kNone, 1, kNone}, dpi);
    EXPECT_EQ(engine_->languageCode(), language);
    EXPECT_EQ(view_->GetDpiForWindow(), dpi);
    // Every one-line text of the frame and the view as initialised, the ones set at run time too.
    tests::expectWholeTexts(windowTextFits(frame_->m_hWnd), "the frame with the layout view");
    const auto shot = renderWindow(view_->m_hWnd);
    ASSERT_GT(shot.width, 0);
    const std::string name = "shown-view-324-" + language + "-" + std::to_string(dpi * 100 / 96) + "pct.png";
    EXPECT_TRUE(writePng(shot, tests::snapshotPath(name).string()));
    const Rect whole = view_->GetWindowRect();
    // The pixels of `picture`, put with its top left at the list's client point over the list's
    // white, that the shot shows otherwise (by more than the rounding of the blend); those within
    // `beside` (client coordinates) are not looked at.
    const auto differing = [&](Hwnd list, Point at, const Snapshot& picture, Rect beside = {}) {
        const Point corner = system().clientToScreen(list, at);
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                if (beside.contains(Point{at.x + x, at.y + y})) continue;
                const std::uint32_t premultiplied = picture.at(x, y);
                const std::uint32_t shown = shot.at(corner.x - whole.left + x, corner.y - whole.top + y);
                const int alpha = static_cast<int>(premultiplied >> 24);
                for (const int shift : {0, 8, 16}) {
                    const int expected = static_cast<int>(premultiplied >> shift & 0xFF) + 255 - alpha;
                    if (std::abs(static_cast<int>(shown >> shift & 0xFF) - expected) > 2) {
                        ++count;
                        break;
                    }
                }
            }
        return count;
    };
    const auto library = engine_->resourceLibrary();
    ASSERT_TRUE(library);
    // Each empty place shows its picture in the bottom-right corner of its list, pixel for pixel;
    // the right one, where the device stands, shows no picture of the place: beside the device's
    // item that corner is the list's white.
    const std::array<std::uint32_t, 4> places = dpi == 96 ? std::array<std::uint32_t, 4>{328, 329, 330, 327}
                                                          : std::array<std::uint32_t, 4>{437, 431, 428, 434};
    for (int position = 0; position < 4; ++position) {
        SCOPED_TRACE(position);
        const auto place = decodePng(library->bitmap(places[static_cast<std::size_t>(position)])->png);
        ASSERT_TRUE(place);
        const Hwnd list = view_->positionList(position).m_hWnd;
        const Rect client = system().getClientRect(list);
        const Point corner{client.right - place->width, client.bottom - place->height};
        if (position != 1) {
            EXPECT_EQ(differing(list, corner, *place), 0);
            continue;
        }
        const Rect item = listViewItemRect(list, 0, LVIR_BOUNDS);
        const Snapshot blank{place->width, place->height, std::vector<std::uint32_t>(place->pixels.size(), 0)};
        EXPECT_EQ(differing(list, corner, blank, item), 0);
    }
    // The devices of the pool and the placed one on the right stand at their items' icons: their
    // images as they are, over the list's white.
    const auto images = imageListData(view_->imageList());
    ASSERT_TRUE(images);
    for (const auto& [list, count] : {std::pair{view_->pool().m_hWnd, 2u}, std::pair{view_->positionList(1).m_hWnd, 1u}}) {
        const ListViewState* state = listViewState(list);
        ASSERT_TRUE(state);
        ASSERT_EQ(state->items.size(), count);
        for (std::size_t item = 0; item < count; ++item) {
            SCOPED_TRACE(item);
            const Image& image = images->images.at(static_cast<std::size_t>(state->items[item].image));
            const Rect icon = listViewItemRect(list, static_cast<int>(item), LVIR_ICON);
            ASSERT_EQ(icon.width(), image.width);
            const Snapshot pixels{image.width, image.height, image.pixels};
            EXPECT_EQ(differing(list, Point{icon.left, icon.top}, pixels), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndScales, LayoutViewSnapshotTest,
                         ::testing::Values(std::pair<std::string, unsigned>{"en", 96u}, std::pair<std::string, unsigned>{"en", 144u},
                                           std::pair<std::string, unsigned>{"ko", 96u}, std::pair<std::string, unsigned>{"ko", 144u}));

}  // namespace
}  // namespace center_ui_tests
