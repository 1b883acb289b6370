#include "center/ui/combo_list_ctrl.hpp"

#include "center/ui/combo_item.hpp"
#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/controls/header_control.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/render/renderer.hpp"
#include "tests/center/ui/controls_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform::ui;
using Velmar::Center::CComboListCtrl;
using Velmar::Center::kComboItemId;

// The owner's side: counts the change notifications.
struct RecordingOwner : Velmar::Center::ModeListOwner {
    int changes = 0;
    void OnModeChanged() override { ++changes; }
};

// A shared-folder list as its page fills it: name, mode, path; the page's window is a CWnd so
// that the list's notifications come back to it reflected.
class ComboListTest : public center_ui_tests::ControlsFixture {
protected:
    ComboListTest() {
        page_.SubclassWindow(top_);
        list_hwnd_ = child(WC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL, 10, 10, 400, 200, 1005);
        list_.SubclassWindow(list_hwnd_);
        const wchar_t* names[] = {L"Name", L"Mode", L"Path"};
        const int widths[] = {120, 100, 150};
        for (int c = 0; c < 3; ++c) {
            LvColumn column{0x6, 0, widths[c], names[c]};
            list_.SendMessage(LVM_INSERTCOLUMNW, static_cast<WParam>(c), reinterpret_cast<LParam>(&column));
        }
        addRow(0, L"Music", L"Read Only");
        addRow(1, L"Photos", L"Read & Write");
        list_.SetOwner(&owner_, &modes_, &changed_);
        list_.SetComboColumn(1);
    }
    ~ComboListTest() override {
        list_.UnsubclassWindow();
        page_.UnsubclassWindow();
    }

    void addRow(int row, std::wstring name, std::wstring mode) {
        LvItem item{LVIF_TEXT, row, 0, 0, 0, name.data(), 0, 0, 0};
        list_.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));
        LvItem sub{LVIF_TEXT, row, 1, 0, 0, mode.data(), 0, 0, 0};
        list_.SendMessage(LVM_SETITEMTEXTW, static_cast<WParam>(row), reinterpret_cast<LParam>(&sub));
    }
    std::wstring cell(int row, int column) {
        wchar_t buffer[64] = {};
        LvItem item{LVIF_TEXT, row, column, 0, 0, buffer, 64, 0, 0};
        list_.SendMessage(LVM_GETITEMTEXTW, static_cast<WParam>(row), reinterpret_cast<LParam>(&item));
        return buffer;
    }
    // A click of the left button at a point of the list's client area.
    void click(int x, int y) {
        const LParam at = makeLParam(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
        list_.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
        list_.SendMessage(WM_LBUTTONUP, 0, at);
    }
    // The middle of a row's cell in a column.
    Point cellPoint(int row, int column) {
        const Rect bounds = listViewItemRect(list_hwnd_, row, LVIR_BOUNDS);
        int left = bounds.left;
        for (int c = 0; c < column; ++c) left += static_cast<int>(list_.SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WParam>(c)));
        return {left + 20, (bounds.top + bounds.bottom) / 2};
    }
    Hwnd dropDown() { return windows_->getDlgItem(list_hwnd_, static_cast<int>(kComboItemId)); }
    void pump() {
        Msg msg;
        while (windows_->peekMessage(msg)) windows_->dispatchMessage(msg);
    }
    // Opens the drop-down on a row's mode cell the way a person does: a click that focuses the
    // row, then a click on its mode cell.
    Hwnd openOnRow(int row) {
        const Point name = cellPoint(row, 0);
        click(name.x, name.y);
        const Point mode = cellPoint(row, 1);
        click(mode.x, mode.y);
        return dropDown();
    }

    CWnd page_;
    Hwnd list_hwnd_;
    CComboListCtrl list_;
    RecordingOwner owner_;
    std::vector<std::wstring> modes_{L"RO", L"RW"};
    bool changed_ = false;
};

TEST_F(ComboListTest, ClickOnTheFocusedRowsModeCellOpensTheDropDownOverIt) {
    const Hwnd combo = openOnRow(0);
    ASSERT_TRUE(combo);
    EXPECT_TRUE(windows_->isWindowVisible(combo));
    EXPECT_EQ(windows_->getFocus(), combo);
    EXPECT_EQ(cell(0, 1), L"") << "the cell is empty while the drop-down is over it";
    const ComboBoxState* state = comboBoxState(combo);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->items.size(), 2u);
    EXPECT_EQ(state->items[0].text, L"Read Only");
    EXPECT_EQ(state->items[1].text, L"Read & Write");
    EXPECT_EQ(state->selected, 0) << "the cell's mode is selected";
    EXPECT_TRUE(state->dropped);
    // Over the cell: from its left edge plus 4, 3 pixels short of its right edge.
    const Rect cell_rect = windows_->getWindowRect(combo);
    const Point origin = windows_->clientToScreen(list_hwnd_, Point{0, 0});
    EXPECT_EQ(cell_rect.left - origin.x, listViewItemRect(list_hwnd_, 0, LVIR_BOUNDS).left + 120 + 4);
    EXPECT_EQ(cell_rect.width(), 100 - 3);
}

TEST_F(ComboListTest, ClicksElsewhereSelectTheRowAndOpenNothing) {
    struct Case {
        const char* name;
        int row;
        int column;
    };
    const Case cases[] = {{"name cell of an unfocused row", 1, 0}, {"mode cell of an unfocused row", 1, 1}, {"path cell", 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Point first = cellPoint(0, 0);
        click(first.x, first.y);
        const Point at = cellPoint(c.row, c.column);
        if (c.row == 1) {
            // Only the notification: the click's press would focus the row first.
            LvItem none{};
            none.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
            list_.SendMessage(LVM_SETITEMSTATE, static_cast<WParam>(-1), reinterpret_cast<LParam>(&none));
            LvItem focus{};
            focus.state = focus.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
            list_.SendMessage(LVM_SETITEMSTATE, 0, reinterpret_cast<LParam>(&focus));
            NmItemActivate notice;
            notice.hdr = NmHdr{list_hwnd_, 1005, NM_CLICK};
            notice.iItem = c.row;
            notice.ptAction = at;
            page_.SendMessage(WM_NOTIFY, 1005, reinterpret_cast<LParam>(&notice));
        } else {
            click(at.x, at.y);
        }
        EXPECT_FALSE(dropDown());
        EXPECT_EQ(list_.SendMessage(LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_FOCUSED), c.row);
        EXPECT_NE(list_.SendMessage(LVM_GETITEMSTATE, static_cast<WParam>(c.row), LVIS_SELECTED), 0);
    }
}

TEST_F(ComboListTest, EndingTheDropDownSetsTheModeOnlyWhenItChanged) {
    // Down moves to the other mode; then the key (its key-down, then its character) ends the choice.
    auto otherModeThen = [](WParam key) {
        return [key](Hwnd combo) {
            system().sendMessage(combo, WM_KEYDOWN, VK_DOWN, 0);
            system().sendMessage(combo, WM_KEYDOWN, key, 0);
            system().sendMessage(combo, WM_CHAR, key, 0);
        };
    };
    struct Case {
        const char* name;
        std::function<void(Hwnd)> end;
        std::wstring cell;
        std::wstring mode;
        int changes;
    };
    const Case cases[] = {
        {"the other mode chosen", [](Hwnd combo) { comboBoxChoose(combo, 1); }, L"Read & Write", L"RW", 1},
        {"the same mode chosen", [](Hwnd combo) { comboBoxChoose(combo, 0); }, L"Read Only", L"RO", 0},
        {"the other mode, then Escape", otherModeThen(VK_ESCAPE), L"", L"RO", 0},
        {"the other mode, then Enter", otherModeThen(VK_RETURN), L"Read & Write", L"RW", 1},
        {"the list scrolled", [this](Hwnd) { list_.SendMessage(WM_VSCROLL, 0, 0); }, L"Read Only", L"RO", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addRow(0, L"Music", L"Read Only");
        list_.SendMessage(LVM_DELETEITEM, 1);
        modes_ = {L"RO", L"RW"};
        changed_ = false;
        owner_.changes = 0;
        const Hwnd combo = openOnRow(0);
        ASSERT_TRUE(combo);
        c.end(combo);
        pump();
        EXPECT_FALSE(windows_->isWindow(combo)) << "the drop-down closes itself";
        EXPECT_EQ(windows_->getFocus(), list_hwnd_);
        EXPECT_EQ(cell(0, 1), c.cell);
        EXPECT_EQ(modes_[0], c.mode);
        EXPECT_EQ(modes_[1], L"RW") << "other rows keep theirs";
        EXPECT_EQ(owner_.changes, c.changes);
        EXPECT_EQ(changed_, c.changes > 0);
    }
}

TEST_F(ComboListTest, SpaceOpensTheDropDownOnTheSelectedRow) {
    Msg space{list_hwnd_, WM_KEYDOWN, VK_SPACE, 0};
    list_.SetFocus();
    EXPECT_FALSE(list_.PreTranslateMessage(&space)) << "no row selected";
    EXPECT_FALSE(dropDown());

    const Point row = cellPoint(1, 0);
    click(row.x, row.y);
    list_.SetComboColumn(-1);
    EXPECT_TRUE(list_.PreTranslateMessage(&space));
    EXPECT_EQ(list_.comboColumn(), 1);
    const Hwnd combo = dropDown();
    ASSERT_TRUE(combo);
    EXPECT_EQ(comboBoxState(combo)->selected, 1) << "row 1 is read and write";
}

TEST_F(ComboListTest, ModeColumnCannotBeResizedByTheUser) {
    const Hwnd header = windows_->getWindow(list_hwnd_, GW_CHILD);
    ASSERT_TRUE(header);
    struct Case {
        UINT code;
        int item;
        LResult expected;
    };
    const Case cases[] = {
        {HDN_BEGINTRACKW, 1, 1},        {HDN_DIVIDERDBLCLICKW, 1, 1},       {static_cast<UINT>(-306), 1, 1},
        {static_cast<UINT>(-305), 1, 1}, {HDN_BEGINTRACKW, 0, 0},            {HDN_DIVIDERDBLCLICKW, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(c.code) << " item " << c.item);
        NmHeader notice;
        notice.hdr = NmHdr{header, 0, c.code};
        notice.iItem = c.item;
        EXPECT_EQ(list_.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LParam>(&notice)), c.expected);
    }
}

TEST_F(ComboListTest, ModeCellIsHighlightedOnlyWhileTheListHasTheFocus) {
    list_.SetGlyphFont(LogFont{L"Marlett", -15});
    const Point row = cellPoint(0, 0);
    click(row.x, row.y);
    const Rect bounds = listViewItemRect(list_hwnd_, 0, LVIR_BOUNDS);
    const Point list_origin = windows_->clientToScreen(list_hwnd_, Point{0, 0});
    const Rect top = windows_->getWindowRect(top_);
    // A pixel of the mode cell's background, away from its text, and one of its arrow.
    const int x = list_origin.x - top.left + bounds.left + 120 + 60;
    const int y = list_origin.y - top.top + bounds.top + 1;
    const int arrow_x = list_origin.x - top.left + bounds.left + 220 - 2 - 8;
    const int arrow_y = list_origin.y - top.top + (bounds.top + bounds.bottom) / 2;

    ASSERT_EQ(windows_->getFocus(), list_hwnd_);
    Snapshot focused = renderWindow(top_);
    EXPECT_EQ(focused.at(x, y) & 0xFFFFFF, 0x0078D7u) << "the highlight colour";
    EXPECT_EQ(focused.at(arrow_x, arrow_y) & 0xFFFFFF, 0xFFFFFFu) << "the arrow in the highlight's text colour";

    windows_->setFocus(top_);
    Snapshot unfocused = renderWindow(top_);
    EXPECT_EQ(unfocused.at(x, y) & 0xFFFFFF, 0xF0F0F0u) << "the button face";
    EXPECT_EQ(unfocused.at(arrow_x, arrow_y) & 0xFFFFFF, 0x000000u) << "the arrow in the window text colour";
}

}  // namespace
