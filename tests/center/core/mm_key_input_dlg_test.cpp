#include "center/core/mm_key_input_dlg.hpp"

#include "center/ui/resource.h"
#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/center/core/center_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;
using namespace center_tests;
using platform::ui::Hwnd;
using platform::ui::MonitorInfo;
using platform::ui::Rect;

constexpr std::uint8_t kMMConnected = 1;
constexpr std::uint8_t kMMNetworkUp = 4;
constexpr platform::ui::LParam kMMRepeatBit = platform::ui::LParam{1} << 30;
constexpr int kMMKeyControls[] = {IDC_MM_VOL_DOWN, IDC_MM_VOL_UP, IDC_MM_MUTE, IDC_MM_POWER,
                         IDC_MM_PREV,     IDC_MM_PLAY,   IDC_MM_NEXT, IDC_MM_STOP};

struct MMKeyRecord {
    std::uint8_t slot;
    core::Bytes payload;
    bool operator==(const MMKeyRecord&) const = default;
};

// The server's main window, linked to a hand-driven engine end, with the real resource library,
// a primary monitor and a second one at 144 DPI, and three paired devices: slot 0 left, slot 1
// right, slot 2 top. None is linked until a test says so.
class MMKeyInputTest : public CenterFixture {
protected:
    void SetUp() override {
        platform::ui::initCommonControls();
        if (const char* bin = std::getenv("VELMAR_BIN_DIR"))
            std::filesystem::copy_file(std::filesystem::path(bin) / "VelmarCenterRes.pack", programDir() / "VelmarCenterRes.pack");
        windows().setMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, L"\\\\.\\DISPLAY1"},
                               MonitorInfo{{1920, 0, 4800, 1620}, {1920, 0, 4800, 1580}, 144, false, L"\\\\.\\DISPLAY2"}});
        windows().setCursorPos({500, 400});
        setMode(kServerModeByte);
        addSlot(0, kPosLeft, {1, 2, 3, 4, 5, 6});
        addSlot(1, kPosRight, {1, 2, 3, 4, 5, 7});
        addSlot(2, kPosTop, {1, 2, 3, 4, 5, 8});
        createWindow();
        acceptLink();
        answerHello(kServerModeByte);
        auto& devices = engine_->configImage().devices;
        devices[0].display_name = L"Left phone";
        devices[1].display_name = L"Right tablet";
        devices[2].display_name = L"Top phone";
    }

    void link(std::uint8_t slot, std::uint8_t state) { send(WM_VELMAR_DEVICE_STATE, slot, state); }
    void openFromHotkey() { send(WM_VELMAR_SHOW_MM_KEYS, 0, 0); }
    CMMKeyInputDlg* dialog() const { return window_->multimediaKeyInput(); }
    platform::ui::CWnd* item(int id) const { return dialog()->GetDlgItem(id); }
    std::vector<std::wstring> entries() const {
        std::vector<std::wstring> texts;
        if (const auto* state = platform::ui::comboBoxState(item(IDC_MM_TARGETS)->m_hWnd))
            for (const auto& entry : state->items) texts.push_back(entry.text);
        return texts;
    }
    int selection() const { return static_cast<int>(item(IDC_MM_TARGETS)->SendMessage(platform::ui::CB_GETCURSEL)); }
    bool keysEnabled() const {
        bool all = true;
        bool any = false;
        for (int key : kMMKeyControls) {
            const bool enabled = item(key)->IsWindowEnabled() != 0;
            all = all && enabled;
            any = any || enabled;
        }
        EXPECT_EQ(all, any) << "the keys are enabled together";
        return all;
    }
    void pressArrow(platform::ui::WParam key) {
        platform::ui::Msg msg{item(IDC_MM_TARGETS)->m_hWnd, platform::ui::WM_KEYDOWN, key, 1};
        EXPECT_TRUE(dialog()->PreTranslateMessage(&msg));
    }
    // The next multimedia-key record the engine end reads; other frames pass by.
    MMKeyRecord nextKeyRecord() {
        for (;;) {
            const auto frame = tests::readWholePipeFrame(*engine_end_);
            if (frame[2] == core::PipeCommand::PIPE_CMD_MULTIMEDIA_KEY) return {frame[3], core::Bytes(frame.begin() + 7, frame.end())};
        }
    }
    // A record the engine end can only read after everything the dialog sent before it.
    void sendMarker() { engine_->serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_MULTIMEDIA_KEY, 99, nullptr, 0); }
};

TEST_F(MMKeyInputTest, NoTargetOpensNothingAndLeavesNoWindow) {
    link(2, 2);  // a link state that is neither a connection nor the network link
    openFromHotkey();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(windows().findWindow(std::nullopt, L"Multimedia Keys"));
}

TEST_F(MMKeyInputTest, OneTargetIsChosenAtOnceWithItsListDisabled) {
    link(1, kMMNetworkUp);
    openFromHotkey();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->IsWindowVisible());
    EXPECT_EQ(dialog()->GetWindowText(), L"Multimedia Keys");
    EXPECT_EQ(entries(), std::vector<std::wstring>{L"Right tablet"});
    EXPECT_EQ(selection(), 0);
    EXPECT_FALSE(item(IDC_MM_TARGETS)->IsWindowEnabled());
    EXPECT_TRUE(keysEnabled());
    EXPECT_EQ(dialog()->targetSlot(), 1);
}

TEST_F(MMKeyInputTest, TwoTargetsWaitForTheListOrAnArrowKey) {
    link(0, kMMConnected);
    link(1, kMMConnected);
    struct Case {
        const char* name;
        std::function<void()> choose;
        std::uint8_t slot;
    };
    const Case cases[] = {
        {"list",
         [this] {
             item(IDC_MM_TARGETS)->SendMessage(platform::ui::CB_SHOWDROPDOWN, 1);
             platform::ui::comboBoxChoose(item(IDC_MM_TARGETS)->m_hWnd, 1);
         },
         1},
        {"left arrow", [this] { pressArrow(platform::ui::VK_LEFT); }, 0},
        {"right arrow", [this] { pressArrow(platform::ui::VK_RIGHT); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openFromHotkey();
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(entries(), (std::vector<std::wstring>{L"Left phone", L"Right tablet"}));
        EXPECT_TRUE(item(IDC_MM_TARGETS)->IsWindowEnabled());
        EXPECT_EQ(selection(), -1);
        EXPECT_FALSE(keysEnabled());
        // No device sits at the top among the targets: the arrow changes nothing.
        pressArrow(platform::ui::VK_UP);
        EXPECT_FALSE(keysEnabled());
        c.choose();
        EXPECT_TRUE(keysEnabled());
        EXPECT_EQ(dialog()->targetSlot(), c.slot);
        openFromHotkey();  // the hotkey again closes it
        EXPECT_EQ(dialog(), nullptr);
    }
}

TEST_F(MMKeyInputTest, PreselectedPositionIsChosenWhenATargetSitsThere) {
    link(0, kMMConnected);
    link(1, kMMConnected);
    window_->OpenMultimediaKeyInput(kPosRight, MMKeyPlacement::near_cursor);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(selection(), 1);
    EXPECT_TRUE(keysEnabled());
    window_->OpenMultimediaKeyInput(kPosLeft, MMKeyPlacement::near_cursor);
    EXPECT_EQ(dialog(), nullptr);
    window_->OpenMultimediaKeyInput(kPosTop, MMKeyPlacement::near_cursor);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(selection(), -1);
    EXPECT_FALSE(keysEnabled());
}

TEST_F(MMKeyInputTest, TargetsFollowTheLinksAndTheLastOneGoingClosesTheWindow) {
    link(0, kMMConnected);
    link(1, kMMConnected);
    openFromHotkey();
    ASSERT_NE(dialog(), nullptr);
    pressArrow(platform::ui::VK_RIGHT);
    link(2, kMMNetworkUp);
    EXPECT_EQ(entries(), (std::vector<std::wstring>{L"Left phone", L"Right tablet", L"Top phone"}));
    EXPECT_EQ(selection(), 1) << "the chosen device stays chosen";
    link(1, 0);
    EXPECT_EQ(entries(), (std::vector<std::wstring>{L"Left phone", L"Top phone"}));
    EXPECT_EQ(selection(), -1);
    EXPECT_FALSE(keysEnabled());
    // A slot reloaded as gone leaves the list even while its masks still say linked.
    patch(velmarDir() / ("Velmar_11_22_33_44_55_66.Cfg"), 2 * core::DeviceSlotRecord::kSize, {0});
    send(WM_VELMAR_SLOT_CHANGED, 2, 0);
    EXPECT_EQ(entries(), std::vector<std::wstring>{L"Left phone"});
    EXPECT_FALSE(item(IDC_MM_TARGETS)->IsWindowEnabled());
    EXPECT_TRUE(keysEnabled());
    EXPECT_EQ(dialog()->targetSlot(), 0);
    link(0, 0);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(windows().findWindow(std::nullopt, L"Multimedia Keys"));
}

TEST_F(MMKeyInputTest, KeysSendOnePressAndOneReleaseAndTheSpaceBarRepeatsThePress) {
    link(1, kMMConnected);
    openFromHotkey();
    ASSERT_NE(dialog(), nullptr);
    const Hwnd vol_up = item(IDC_MM_VOL_UP)->m_hWnd;
    windows().sendMessage(vol_up, platform::ui::WM_LBUTTONDOWN, platform::ui::MK_LBUTTON, 0);
    windows().sendMessage(vol_up, platform::ui::WM_LBUTTONUP, 0, 0);
    item(IDC_MM_VOL_UP)->SetFocus();
    windows().sendMessage(vol_up, platform::ui::WM_KEYDOWN, platform::ui::VK_SPACE, 1);
    windows().sendMessage(vol_up, platform::ui::WM_KEYDOWN, platform::ui::VK_SPACE, 1 | kMMRepeatBit);
    windows().sendMessage(vol_up, platform::ui::WM_KEYDOWN, platform::ui::VK_SPACE, 1 | kMMRepeatBit);
    windows().sendMessage(vol_up, platform::ui::WM_KEYUP, platform::ui::VK_SPACE, 1 | kMMRepeatBit | (platform::ui::LParam{1} << 31));
    sendMarker();
    const MMKeyRecord press{1, {115, 1}};
    const MMKeyRecord release{1, {115, 0}};
    const MMKeyRecord expected[] = {press, release, press, press, press, release};
    for (const auto& record : expected) EXPECT_EQ(nextKeyRecord(), record);
    EXPECT_EQ(nextKeyRecord().slot, 99) << "nothing more was sent";
}

TEST_F(MMKeyInputTest, ClosesOnDeactivationLinkLossAndInputLeavingThisPc) {
    link(0, kMMConnected);
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"another window activated", [this] { windows().setActiveWindow(hwnd_); }},
        {"link closing", [this] { send(WM_VELMAR_LINK_STATE, 1, 0); }},
        {"input to the left device", [this] { send(WM_VELMAR_TARGET_CHANGED, 0, kPosLeft | 0x80); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openFromHotkey();
        ASSERT_NE(dialog(), nullptr);
        c.act();
        EXPECT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
    }
    // Input coming back to this PC leaves it open.
    openFromHotkey();
    send(WM_VELMAR_TARGET_CHANGED, 0, 255);
    EXPECT_NE(dialog(), nullptr);
}

// The dark pixels of a window's rectangle in a snapshot of its top-level window.
int darkPixelsOf(const platform::ui::Snapshot& shot, const Rect& top_level, const Rect& window) {
    int dark = 0;
    for (int y = window.top; y < window.bottom; ++y) {
        for (int x = window.left; x < window.right; ++x) {
            const std::uint32_t p = shot.at(x - top_level.left, y - top_level.top);
            if (((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50) ++dark;
        }
    }
    return dark;
}

// Each key shows its icon (a dark tile) in place of its caption, at the window's DPI and again
// after a DPI change.
TEST_F(MMKeyInputTest, KeysShowTheirIconsForTheWindowsDpi) {
    link(0, kMMConnected);
    openFromHotkey();
    ASSERT_NE(dialog(), nullptr);
    for (const unsigned dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        if (dpi != dialog()->GetDpiForWindow()) dialog()->SendMessage(platform::ui::WM_DPICHANGED, dpi | (dpi << 16), 0);
        const auto shot = platform::ui::renderWindow(dialog()->m_hWnd);
        const int side = static_cast<int>(32 * dpi / 96);
        for (std::size_t key = 0; key < CMMKeyInputDlg::kKeyCount; ++key) {
            SCOPED_TRACE(key);
            const auto icon = dialog()->keyIcon(key);
            ASSERT_NE(icon, 0u);
            EXPECT_EQ(platform::ui::imageListData(icon)->cx, side);
            EXPECT_EQ(item(kMMKeyControls[key])->SendMessage(platform::ui::BM_GETIMAGE, platform::ui::IMAGE_ICON),
                      static_cast<platform::ui::LResult>(icon));
            // The tile, less its white sign; a caption alone inks far less.
            EXPECT_GT(darkPixelsOf(shot, dialog()->GetWindowRect(), item(kMMKeyControls[key])->GetWindowRect()), side * side / 2);
        }
    }
}

TEST_F(MMKeyInputTest, PlacedNearTheCursorOrInTheWorkAreasCorner) {
    link(0, kMMConnected);
    const platform::ui::Point cursor{2500, 700};  // on the 144 DPI monitor
    windows().setCursorPos(cursor);
    openFromHotkey();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->GetDpiForWindow(), 144u);
    const Rect next = item(IDC_MM_NEXT)->GetWindowRect();
    EXPECT_EQ(next.left, cursor.x + 1);
    EXPECT_EQ(next.top, cursor.y + 1);
    EXPECT_EQ(platform::ui::imageListData(dialog()->keyIcon(1))->cx, 48) << "icons at the 150 % size";
    dialog()->SendMessage(platform::ui::WM_DPICHANGED, 96 | (96 << 16), 0);
    EXPECT_EQ(platform::ui::imageListData(dialog()->keyIcon(1))->cx, 32) << "icons again for the new DPI";
    openFromHotkey();

    link(1, kMMConnected);
    openFromHotkey();
    ASSERT_NE(dialog(), nullptr);
    const Rect list = item(IDC_MM_TARGETS)->GetWindowRect();
    EXPECT_EQ(list.left + list.width() / 2, cursor.x);
    EXPECT_EQ(list.top + list.height() / 2, cursor.y);
    openFromHotkey();

    windows().setCursorPos({100, 100});
    send(platform::ui::WM_COMMAND, 32777, 0);  // the tray's command
    ASSERT_NE(dialog(), nullptr);
    const Rect corner = dialog()->GetWindowRect();
    EXPECT_EQ(corner.right, 1920);
    EXPECT_EQ(corner.bottom, 1040);
    EXPECT_EQ(platform::ui::imageListData(dialog()->keyIcon(7))->cx, 32);
}

}  // namespace
