#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/toolbar.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::ui {
namespace {

// What the owner heard, in order: WM_COMMAND ids and notification codes with their command.
struct Heard {
    UINT message = 0;
    UINT code = 0;
    int command = 0;
    bool operator==(const Heard&) const = default;
};
std::vector<Heard> g_heard;
UINT g_answer_true_to = 0;  // a notification the owner answers TRUE

LResult toolbarOwnerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_COMMAND) {
        g_heard.push_back({message, hiWord(wparam), loWord(wparam)});
        return 0;
    }
    if (message == WM_NOTIFY) {
        const auto* h = reinterpret_cast<const NmHdr*>(lparam);
        Heard heard{message, h->code, 0};
        if (h->code == NM_CLICK || h->code == NM_RCLICK) {
            heard.command = static_cast<int>(reinterpret_cast<const NmMouse*>(lparam)->dwItemSpec);
        } else if (h->code == TBN_DROPDOWN) {
            const auto* n = reinterpret_cast<const NmToolbar*>(lparam);
            heard.command = n->iItem;
            // The button shows pressed while its menu is open.
            EXPECT_TRUE(system().sendMessage(h->hwndFrom, TB_ISBUTTONPRESSED, static_cast<WParam>(n->iItem), 0) == 1);
        } else if (h->code == TBN_HOTITEMCHANGE) {
            heard.command = reinterpret_cast<const NmTbHotItem*>(lparam)->idNew;
        }
        if (h->code == NM_CUSTOMDRAW) return 0;
        g_heard.push_back(heard);
        return h->code == g_answer_true_to ? 1 : 0;
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

constexpr int kOperation = 32836;
constexpr int kKeyboard = 32794;
constexpr int kMouse = 32795;

class ToolbarTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openOwner(&toolbarOwnerProc, WS_POPUP | WS_VISIBLE, 600, 200));
        bar_ = ui_->createWindowEx(0, TOOLBARCLASSNAME, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT, 0, 0, 600, 40, owner_, 0xE800);
        // The frame's bar: the operation drop-down, a separator, two buttons, a separator and a
        // check group of two.
        const TbButton buttons[] = {
            {7, kOperation, TBSTATE_ENABLED, BTNS_DROPDOWN, 0, L"Velmar\r\nEnabled"},
            {0, 0, TBSTATE_ENABLED, BTNS_SEP, 0, nullptr},
            {2, kKeyboard, TBSTATE_ENABLED, BTNS_BUTTON, 0, L"Keyboard\r\nHotkey"},
            {3, kMouse, TBSTATE_ENABLED, BTNS_CHECK, 0, nullptr},
            {0, 0, TBSTATE_ENABLED, BTNS_SEP, 0, nullptr},
            {4, 1, TBSTATE_ENABLED | TBSTATE_CHECKED, BTNS_CHECKGROUP, 0, nullptr},
            {5, 2, TBSTATE_ENABLED, BTNS_CHECKGROUP, 0, nullptr},
        };
        send(bar_, TB_ADDBUTTONSW, std::size(buttons), reinterpret_cast<LParam>(buttons));
        send(bar_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
        g_heard.clear();
        g_answer_true_to = 0;
    }
    Rect rectOf(int index) {
        Rect r;
        send(bar_, TB_GETITEMRECT, static_cast<WParam>(index), reinterpret_cast<LParam>(&r));
        return r;
    }
    static LParam at(Point p) { return makeLParam(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y)); }
    static Point centre(const Rect& r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    void clickAt(Point p) {
        send(bar_, WM_LBUTTONDOWN, MK_LBUTTON, at(p));
        send(bar_, WM_LBUTTONUP, 0, at(p));
    }
    void click(int index) { clickAt(centre(rectOf(index))); }

    Hwnd bar_;
};

TEST_F(ToolbarTest, AClickNotifiesThenSendsTheCommandUnlessTheOwnerHandledIt) {
    click(2);
    EXPECT_EQ(g_heard, (std::vector<Heard>{{WM_NOTIFY, NM_CLICK, kKeyboard}, {WM_COMMAND, BN_CLICKED, kKeyboard}}));
    EXPECT_EQ(send(bar_, TB_ISBUTTONPRESSED, kKeyboard), 0) << "released after the click";

    g_heard.clear();
    g_answer_true_to = NM_CLICK;
    click(2);
    EXPECT_EQ(g_heard, (std::vector<Heard>{{WM_NOTIFY, NM_CLICK, kKeyboard}}));
}

TEST_F(ToolbarTest, PressAndReleaseMustMeetOnTheSameEnabledButton) {
    send(bar_, WM_LBUTTONDOWN, MK_LBUTTON, at(centre(rectOf(2))));
    EXPECT_EQ(send(bar_, TB_ISBUTTONPRESSED, kKeyboard), 1);
    EXPECT_EQ(ui_->getCapture(), bar_);
    send(bar_, WM_LBUTTONUP, 0, at(centre(rectOf(3))));  // released over another button
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(send(bar_, TB_ISBUTTONPRESSED, kKeyboard), 0);
    EXPECT_NE(ui_->getCapture(), bar_);

    // A window that takes the mouse mid-press ends the press without a click.
    send(bar_, WM_LBUTTONDOWN, MK_LBUTTON, at(centre(rectOf(2))));
    ui_->setCapture(owner_);
    EXPECT_EQ(send(bar_, TB_ISBUTTONPRESSED, kKeyboard), 0);
    send(bar_, WM_LBUTTONUP, 0, at(centre(rectOf(2))));
    EXPECT_TRUE(g_heard.empty());
    ui_->releaseCapture();

    EXPECT_EQ(send(bar_, TB_ENABLEBUTTON, kKeyboard, 0), 1);
    EXPECT_EQ(send(bar_, TB_ISBUTTONENABLED, kKeyboard), 0);
    click(2);
    click(1);  // a separator
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(send(bar_, TB_ISBUTTONENABLED, 4242), -1) << "no such command";
}

TEST_F(ToolbarTest, CheckButtonsToggleAndACheckGroupKeepsOneChecked) {
    struct Step {
        const char* what;
        int click_index;
        LResult mouse, first, second;
    };
    const Step steps[] = {
        {"check button on", 3, 1, 1, 0},
        {"check button off", 3, 0, 1, 0},
        {"group: the other one", 6, 0, 0, 1},
        {"group: the checked one again stays checked", 6, 0, 0, 1},
        {"group: back", 5, 0, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        click(step.click_index);
        EXPECT_EQ(send(bar_, TB_ISBUTTONCHECKED, kMouse), step.mouse);
        EXPECT_EQ(send(bar_, TB_ISBUTTONCHECKED, 1), step.first);
        EXPECT_EQ(send(bar_, TB_ISBUTTONCHECKED, 2), step.second);
    }
    // Checking by message keeps the group's rule too.
    send(bar_, TB_CHECKBUTTON, 2, 1);
    EXPECT_EQ(send(bar_, TB_ISBUTTONCHECKED, 1), 0);
    EXPECT_EQ(send(bar_, TB_ISBUTTONCHECKED, 2), 1);
}

TEST_F(ToolbarTest, DropDownArrowOpensTheMenuAndTheRestOfTheButtonClicks) {
    const Rect arrow = toolbarDropDownRect(bar_, 0);
    ASSERT_FALSE(arrow.isEmpty());
    EXPECT_EQ(arrow.right, rectOf(0).right);
    send(bar_, WM_LBUTTONDOWN, MK_LBUTTON, at(centre(arrow)));
    EXPECT_EQ(g_heard, (std::vector<Heard>{{WM_NOTIFY, TBN_DROPDOWN, kOperation}}));
    EXPECT_EQ(send(bar_, TB_ISBUTTONPRESSED, kOperation), 0) << "released when the menu closed";
    send(bar_, WM_LBUTTONUP, 0, at(centre(arrow)));
    EXPECT_EQ(g_heard.size(), 1u) << "the release after a drop-down is no click";

    g_heard.clear();
    clickAt(Point{rectOf(0).left + 2, centre(rectOf(0)).y});
    EXPECT_EQ(g_heard, (std::vector<Heard>{{WM_NOTIFY, NM_CLICK, kOperation}, {WM_COMMAND, BN_CLICKED, kOperation}}));

    // Without the drawn arrow the whole drop-down button opens the menu.
    send(bar_, TB_SETEXTENDEDSTYLE, 0, 0);
    EXPECT_TRUE(toolbarDropDownRect(bar_, 0).isEmpty());
    g_heard.clear();
    click(0);
    EXPECT_EQ(g_heard, (std::vector<Heard>{{WM_NOTIFY, TBN_DROPDOWN, kOperation}}));
}

TEST_F(ToolbarTest, RightClickAndHotTrackingNameTheCommandUnderThePointer) {
    send(bar_, WM_RBUTTONUP, 0, at(centre(rectOf(3))));
    send(bar_, WM_RBUTTONUP, 0, at(Point{590, 5}));  // beyond the last button
    send(bar_, WM_MOUSEMOVE, 0, at(centre(rectOf(2))));
    send(bar_, WM_MOUSEMOVE, 0, at(centre(rectOf(2))));  // the same button: no second notice
    EXPECT_EQ(send(bar_, TB_GETHOTITEM), 2);
    g_answer_true_to = TBN_HOTITEMCHANGE;  // the owner keeps the hot button
    send(bar_, WM_MOUSEMOVE, 0, at(centre(rectOf(3))));
    EXPECT_EQ(send(bar_, TB_GETHOTITEM), 2);
    g_answer_true_to = 0;
    send(bar_, WM_MOUSEMOVE, 0, at(Point{590, 5}));
    EXPECT_EQ(send(bar_, TB_GETHOTITEM), -1);
    const std::vector<Heard> expected{
        {WM_NOTIFY, NM_RCLICK, kMouse},          {WM_NOTIFY, NM_RCLICK, -1},
        {WM_NOTIFY, TBN_HOTITEMCHANGE, kKeyboard}, {WM_NOTIFY, TBN_HOTITEMCHANGE, kMouse},
        {WM_NOTIFY, TBN_HOTITEMCHANGE, 0},
    };
    EXPECT_EQ(g_heard, expected);
}

TEST_F(ToolbarTest, ButtonsAreFoundChangedAndRemovedByCommandOrIndex) {
    EXPECT_EQ(send(bar_, TB_BUTTONCOUNT), 7);
    EXPECT_EQ(send(bar_, TB_COMMANDTOINDEX, kMouse), 3);
    wchar_t text[32] = {};
    TbButtonInfo info{TBIF_TEXT | TBIF_IMAGE, 0, 0, 0, 0, 0, text, 32};
    EXPECT_EQ(send(bar_, TB_GETBUTTONINFOW, kKeyboard, reinterpret_cast<LParam>(&info)), 2);
    EXPECT_STREQ(text, L"Keyboard\r\nHotkey");
    EXPECT_EQ(info.iImage, 2);

    // The operation button changes its picture and caption in place, command and style kept.
    std::wstring caption = L"Velmar\r\nDisabled";
    TbButtonInfo change{TBIF_TEXT | TBIF_IMAGE | TBIF_BYINDEX, 0, 6, 0, 0, 0, caption.data(), 0};
    EXPECT_EQ(send(bar_, TB_SETBUTTONINFOW, 0, reinterpret_cast<LParam>(&change)), 1);
    TbButton b;
    ASSERT_EQ(send(bar_, TB_GETBUTTON, 0, reinterpret_cast<LParam>(&b)), 1);
    EXPECT_EQ(b.iBitmap, 6);
    EXPECT_EQ(b.idCommand, kOperation);
    EXPECT_EQ(b.fsStyle, BTNS_DROPDOWN);
    EXPECT_EQ(toolbarState(bar_)->buttons[0].text, caption);

    // Entries are removed by index, later ones first, as the frame drops entries 11 and 10.
    EXPECT_EQ(send(bar_, TB_DELETEBUTTON, 6), 1);
    EXPECT_EQ(send(bar_, TB_DELETEBUTTON, 5), 1);
    EXPECT_EQ(send(bar_, TB_DELETEBUTTON, 5), 0);
    EXPECT_EQ(send(bar_, TB_BUTTONCOUNT), 5);
    EXPECT_EQ(send(bar_, TB_COMMANDTOINDEX, 2), -1);

    // A hidden button takes no room and no clicks.
    const int right_before = rectOf(3).left;
    send(bar_, TB_HIDEBUTTON, kKeyboard, 1);
    EXPECT_TRUE(rectOf(2).isEmpty());
    EXPECT_LT(rectOf(3).left, right_before);
    Point inside = centre(rectOf(3));
    EXPECT_EQ(send(bar_, TB_HITTEST, 0, reinterpret_cast<LParam>(&inside)), 3);
}

TEST_F(ToolbarTest, AToolbarResourceGivesTheButtonsInOrder) {
    const ToolbarResource resource{16, 15, {32836, 0, 32794, 32795, 0, 32796, 0, 32791, 0, 32873}};
    ASSERT_TRUE(loadToolbarButtons(bar_, resource));
    ASSERT_EQ(send(bar_, TB_BUTTONCOUNT), 10);
    const int images[] = {0, -1, 1, 2, -1, 3, -1, 4, -1, 5};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        TbButton b;
        send(bar_, TB_GETBUTTON, static_cast<WParam>(i), reinterpret_cast<LParam>(&b));
        EXPECT_EQ(b.idCommand, static_cast<int>(resource.commands[static_cast<std::size_t>(i)]));
        EXPECT_EQ(b.fsStyle == BTNS_SEP, images[i] < 0);
        if (images[i] >= 0) {
            EXPECT_EQ(b.iBitmap, images[i]);
        }
    }
    // Buttons are the picture plus 7 pixels at 96 DPI; separators 8 pixels.
    EXPECT_EQ(rectOf(0), (Rect{0, 0, 23, 22}));
    EXPECT_EQ(rectOf(1), (Rect{23, 0, 31, 22}));
    EXPECT_EQ(send(bar_, TB_GETBUTTONSIZE), makeLParam(23, 22));
}

}  // namespace
}  // namespace platform::ui
