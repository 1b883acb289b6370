#include "platform/ui/controls/bitmap.hpp"
#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/edit_control.hpp"
#include "platform/ui/controls/header_control.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace platform::ui {
namespace {

// What the parent heard: WM_COMMAND codes and WM_NOTIFY records.
struct HeardNotice {
    UINT message = 0;
    UINT code = 0;
    int id = 0;
    int item = -1;
    Point point{};
    std::wstring url{};
    WParam scroll = 0;
};
std::vector<HeardNotice> g_heardNotices;
UINT g_refuse = 0;  // a notification code the parent answers TRUE to

LResult parentProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_COMMAND) {
        g_heardNotices.push_back({message, hiWord(wparam), loWord(wparam)});
        return 0;
    }
    if (message == WM_HSCROLL) {
        g_heardNotices.push_back({message, 0, 0, -1, {}, {}, wparam});
        return 0;
    }
    if (message == WM_NOTIFY) {
        const auto* h = reinterpret_cast<const NmHdr*>(lparam);
        HeardNotice heard{message, h->code, static_cast<int>(h->idFrom)};
        if (h->code == LVN_ITEMCHANGED || h->code == LVN_ITEMCHANGING || h->code == LVN_BEGINDRAG) {
            const auto* n = reinterpret_cast<const NmListView*>(lparam);
            heard.item = n->iItem;
            heard.point = n->ptAction;
        } else if (h->code == NM_CLICK && system().className(h->hwndFrom) == WC_LISTVIEW) {
            const auto* n = reinterpret_cast<const NmItemActivate*>(lparam);
            heard.item = n->iItem;
            heard.point = n->ptAction;
        } else if ((h->code == NM_CLICK || h->code == NM_RETURN) && system().className(h->hwndFrom) == WC_LINK) {
            heard.url = reinterpret_cast<const NmLink*>(lparam)->szUrl;
        }
        g_heardNotices.push_back(heard);
        return h->code == g_refuse ? 1 : 0;
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

std::vector<UINT> codes(UINT message) {
    std::vector<UINT> out;
    for (const auto& h : g_heardNotices) {
        if (h.message == message) out.push_back(h.code);
    }
    return out;
}

class ControlsTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openOwner(&parentProc, WS_POPUP | WS_VISIBLE, 600, 400));
        g_heardNotices.clear();
        g_refuse = 0;
        Clipboard::clear();
        setKeyPressed(VK_SHIFT, false);
    }
    Hwnd make(const wchar_t* cls, DWORD style, int id, int cx = 200, int cy = 100, const wchar_t* text = L"") {
        return ui_->createWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, cx, cy, owner_, id);
    }
    void type(Hwnd h, const std::wstring& text) {
        for (wchar_t c : text) send(h, WM_CHAR, static_cast<WParam>(c));
    }
    std::pair<int, int> selection(Hwnd h) {
        DWORD start = 0, end = 0;
        send(h, EM_GETSEL, reinterpret_cast<WParam>(&start), reinterpret_cast<LParam>(&end));
        return {static_cast<int>(start), static_cast<int>(end)};
    }
};

TEST_F(ControlsTest, EditSelectionUndoAndClipboard) {
    const Hwnd edit = make(WC_EDIT, 0, 1000);
    type(edit, L"hello world");
    EXPECT_EQ(ui_->getWindowText(edit), L"hello world");
    EXPECT_EQ(codes(WM_COMMAND).size(), 22u) << "EN_UPDATE and EN_CHANGE for each character";

    // Shift+Home selects back to the start; the caret stays at the left end of the selection.
    setKeyPressed(VK_SHIFT, true);
    for (int i = 0; i < 5; ++i) send(edit, WM_KEYDOWN, VK_LEFT);
    setKeyPressed(VK_SHIFT, false);
    EXPECT_EQ(selection(edit), (std::pair{6, 11}));
    send(edit, WM_COPY);
    EXPECT_EQ(Clipboard::text(), L"world");
    send(edit, WM_CUT);
    EXPECT_EQ(ui_->getWindowText(edit), L"hello ");
    send(edit, WM_KEYDOWN, VK_HOME);
    send(edit, WM_PASTE);
    EXPECT_EQ(ui_->getWindowText(edit), L"worldhello ");
    EXPECT_EQ(selection(edit), (std::pair{5, 5}));

    // One level of undo; undoing the undo redoes.
    EXPECT_EQ(send(edit, EM_CANUNDO), 1);
    send(edit, EM_UNDO);
    EXPECT_EQ(ui_->getWindowText(edit), L"hello ");
    send(edit, EM_UNDO);
    EXPECT_EQ(ui_->getWindowText(edit), L"worldhello ");

    // Select all, replace by typing, backspace, delete.
    send(edit, EM_SETSEL, 0, -1);
    EXPECT_EQ(selection(edit), (std::pair{0, 11}));
    type(edit, L"ab");
    send(edit, WM_KEYDOWN, VK_HOME);
    send(edit, WM_KEYDOWN, VK_DELETE);
    EXPECT_EQ(ui_->getWindowText(edit), L"b");
    send(edit, WM_KEYDOWN, VK_END);
    type(edit, L"\b");
    EXPECT_EQ(ui_->getWindowText(edit), L"");

    // WM_SETTEXT forgets the undo state.
    ui_->setWindowText(edit, L"new");
    EXPECT_EQ(send(edit, EM_CANUNDO), 0);
}

TEST_F(ControlsTest, ReadOnlyNumberOnlyAndLimitedEdits) {
    const Hwnd read_only = make(WC_EDIT, ES_READONLY, 1, 200, 20, L"fixed");
    send(read_only, EM_SETSEL, 0, -1);
    type(read_only, L"x");
    send(read_only, WM_CUT);
    send(read_only, WM_CLEAR);
    EXPECT_EQ(ui_->getWindowText(read_only), L"fixed");
    send(read_only, WM_COPY);
    EXPECT_EQ(Clipboard::text(), L"fixed") << "a read-only edit still copies";
    send(read_only, WM_PASTE);
    EXPECT_EQ(ui_->getWindowText(read_only), L"fixed");

    const Hwnd number = make(WC_EDIT, ES_NUMBER, 2);
    type(number, L"2a0-1x9");
    EXPECT_EQ(ui_->getWindowText(number), L"2019");

    const Hwnd limited = make(WC_EDIT, 0, 3);
    send(limited, EM_LIMITTEXT, 4);
    Clipboard::setText(L"123456\r\nsecond line");
    g_heardNotices.clear();
    send(limited, WM_PASTE);
    EXPECT_EQ(ui_->getWindowText(limited), L"1234");
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<UINT>{EN_UPDATE, EN_CHANGE, EN_MAXTEXT}));
    g_heardNotices.clear();
    type(limited, L"5");
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<UINT>{EN_MAXTEXT}));
}

TEST_F(ControlsTest, ComboSelectionNotifiesOnlyForTheUsersChoices) {
    const Hwnd combo = make(WC_COMBOBOX, CBS_DROPDOWNLIST, 1200);
    for (const wchar_t* text : {L"Read Only", L"Read & Write", L"None"}) send(combo, CB_ADDSTRING, 0, reinterpret_cast<LParam>(text));
    send(combo, CB_SETITEMDATA, 1, 77);
    EXPECT_EQ(send(combo, CB_SETCURSEL, 0), 0);
    EXPECT_TRUE(codes(WM_COMMAND).empty()) << "a program's selection is not notified";
    EXPECT_EQ(ui_->getWindowText(combo), L"Read Only");
    EXPECT_EQ(send(combo, CB_FINDSTRINGEXACT, static_cast<WParam>(-1), reinterpret_cast<LParam>(L"read & write")), 1);
    EXPECT_EQ(send(combo, CB_GETITEMDATA, 1), 77);

    send(combo, WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(send(combo, CB_GETCURSEL), 1);
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<UINT>{CBN_SELCHANGE}));

    // The open list: moving notifies, Escape restores the selection at the drop.
    g_heardNotices.clear();
    send(combo, CB_SHOWDROPDOWN, 1);
    send(combo, WM_KEYDOWN, VK_DOWN);
    send(combo, WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(send(combo, CB_GETCURSEL), 1);
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDCANCEL, CBN_CLOSEUP}));

    // A click on a row takes it.
    g_heardNotices.clear();
    send(combo, WM_LBUTTONDOWN);
    EXPECT_EQ(comboBoxChoose(combo, 0), 0);
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
    EXPECT_EQ(send(combo, CB_GETDROPPEDSTATE), 0);

    // At the first row Up changes nothing and says nothing.
    g_heardNotices.clear();
    send(combo, WM_KEYDOWN, VK_UP);
    EXPECT_TRUE(codes(WM_COMMAND).empty());

    send(combo, CB_DELETESTRING, 0);
    EXPECT_EQ(send(combo, CB_GETCURSEL), -1);
    EXPECT_EQ(send(combo, CB_GETCOUNT), 2);
}

class ListViewTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        images_ = imageListCreate(32, 32);
        for (std::uint32_t colour : {0xFF0000FFu, 0xFF00FF00u}) {
            imageListAdd(images_, Image{32, 32, std::vector<std::uint32_t>(32 * 32, colour)});
        }
        // 240 x 150 pixels with 80 x 70 cells: three items side by side.
        list_ = make(WC_LISTVIEW, LVS_SINGLESEL | WS_TABSTOP, 1005, 240, 150);
        send(list_, LVM_SETIMAGELIST, LVSIL_NORMAL, static_cast<LParam>(images_));
        send(list_, LVM_SETICONSPACING, 0, makeLParam(80, 70));
        for (int i = 0; i < 3; ++i) {
            std::wstring text = L"device " + std::to_wstring(i);
            LvItem item{LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, i, 0, 0, 0, text.data(), 0, i % 2, 10 + i};
            send(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));
        }
        g_heardNotices.clear();
    }
    void TearDown() override {
        imageListDestroy(images_);
        ControlsTest::TearDown();
    }
    int selected() { return static_cast<int>(send(list_, LVM_GETNEXTITEM, static_cast<WParam>(-1), LVNI_SELECTED)); }
    LParam at(int x, int y) { return makeLParam(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)); }

    HImageList images_ = 0;
    Hwnd list_;
};

TEST_F(ListViewTest, HitTestsFindIconsLabelsAndTheOutside) {
    struct Case {
        Point pt;
        int item;
        UINT flags;
    };
    // Item 1's cell is x 80..160; its icon 24..56 across the cell (104..136), 2..34 down; its label below.
    const Case cases[] = {
        {{110, 10}, 1, LVHT_ONITEMICON},  {{90, 40}, 1, LVHT_ONITEMLABEL}, {{5, 10}, -1, LVHT_NOWHERE},
        {{200, 120}, -1, LVHT_NOWHERE},   {{-1, 10}, -1, LVHT_TOLEFT},     {{10, -1}, -1, LVHT_ABOVE},
        {{10, 150}, -1, LVHT_BELOW},      {{240, 10}, -1, LVHT_TORIGHT},   {{190, 20}, 2, LVHT_ONITEMICON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pt.x << "," << c.pt.y);
        LvHitTestInfo info;
        info.pt = c.pt;
        EXPECT_EQ(send(list_, LVM_HITTEST, 0, reinterpret_cast<LParam>(&info)), c.item);
        EXPECT_EQ(info.flags, c.flags);
    }
    Rect icon{LVIR_ICON, 0, 0, 0};
    ASSERT_EQ(send(list_, LVM_GETITEMRECT, 1, reinterpret_cast<LParam>(&icon)), 1);
    EXPECT_EQ(icon, (Rect{104, 2, 136, 34}));
}

TEST_F(ListViewTest, ClickSelectsOneItemAndTheParentMayRefuse) {
    send(list_, WM_LBUTTONDOWN, MK_LBUTTON, at(110, 10));
    send(list_, WM_LBUTTONUP, 0, at(110, 10));
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(ui_->getFocus(), list_);
    ASSERT_FALSE(g_heardNotices.empty());
    EXPECT_EQ(g_heardNotices.back().code, NM_CLICK);
    EXPECT_EQ(g_heardNotices.back().item, 1);

    send(list_, WM_LBUTTONDOWN, MK_LBUTTON, at(190, 20));
    send(list_, WM_LBUTTONUP, 0, at(190, 20));
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(send(list_, LVM_GETITEMSTATE, 1, LVIS_SELECTED), 0) << "single selection";

    // Clicking empty space clears the selection; a parent refusing the change keeps it.
    g_refuse = LVN_ITEMCHANGING;
    send(list_, WM_LBUTTONDOWN, MK_LBUTTON, at(200, 120));
    EXPECT_EQ(selected(), 2);
    g_refuse = 0;
    send(list_, WM_LBUTTONDOWN, MK_LBUTTON, at(200, 120));
    EXPECT_EQ(selected(), -1);

    // Keys move the selection in the grid.
    send(list_, WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(selected(), 0);
    send(list_, WM_KEYDOWN, VK_RIGHT);
    send(list_, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(selected(), 2);
    LvFindInfo find{LVFI_PARAM, nullptr, 11};
    EXPECT_EQ(send(list_, LVM_FINDITEMW, static_cast<WParam>(-1), reinterpret_cast<LParam>(&find)), 1);
}

TEST_F(ListViewTest, DragStartsBeyondTheDragRectangleWithADragImage) {
    send(list_, WM_LBUTTONDOWN, MK_LBUTTON, at(110, 10));
    send(list_, WM_MOUSEMOVE, MK_LBUTTON, at(111, 11));  // inside the drag rectangle: still a press
    const auto pressed = codes(WM_NOTIFY);
    EXPECT_EQ(std::count(pressed.begin(), pressed.end(), LVN_BEGINDRAG), 0);
    send(list_, WM_MOUSEMOVE, MK_LBUTTON, at(120, 20));
    ASSERT_EQ(g_heardNotices.back().code, LVN_BEGINDRAG);
    EXPECT_EQ(g_heardNotices.back().item, 1);
    EXPECT_EQ(g_heardNotices.back().point, (Point{110, 10})) << "the drag starts where the button went down";
    g_heardNotices.clear();
    send(list_, WM_LBUTTONUP, 0, at(120, 20));
    EXPECT_TRUE(codes(WM_NOTIFY).empty()) << "a drag is not a click";

    Point upper_left;
    const auto drag = static_cast<HImageList>(send(list_, LVM_CREATEDRAGIMAGE, 1, reinterpret_cast<LParam>(&upper_left)));
    ASSERT_NE(drag, 0u);
    Rect bounds{LVIR_BOUNDS, 0, 0, 0};
    send(list_, LVM_GETITEMRECT, 1, reinterpret_cast<LParam>(&bounds));
    EXPECT_EQ(upper_left, (Point{bounds.left, bounds.top}));
    const auto data = imageListData(drag);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->images.size(), 1u);
    EXPECT_EQ(data->cx, bounds.width());
    EXPECT_EQ(data->cy, bounds.height());
    // Item 1 shows picture 1 (green): its pixels sit where the icon sits in the bounds.
    Rect icon{LVIR_ICON, 0, 0, 0};
    send(list_, LVM_GETITEMRECT, 1, reinterpret_cast<LParam>(&icon));
    const auto& image = data->images[0];
    EXPECT_EQ(image.pixels[static_cast<std::size_t>((icon.top - bounds.top) * image.width + (icon.left - bounds.left))], 0xFF00FF00u);
    EXPECT_EQ(image.pixels[0], 0u);

    ASSERT_TRUE(imageListBeginDrag(drag, 0, 110 - upper_left.x, 10 - upper_left.y));
    EXPECT_FALSE(imageListBeginDrag(drag, 0, 0, 0)) << "one drag at a time";
    imageListDragEnter(owner_, 120, 30);
    imageListDragMove(130, 40);
    auto state = imageListDragState();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->shown);
    EXPECT_EQ(state->position, (Point{130, 40}));
    EXPECT_EQ(state->hotspot, (Point{110 - upper_left.x, 10 - upper_left.y}));
    imageListEndDrag();
    EXPECT_FALSE(imageListDragState());
    imageListDestroy(drag);
}

TEST_F(ListViewTest, TheWatermarkBelongsToTheList) {
    const HBitmap first = createBitmapFromPng({0x89, 'P', 'N', 'G'});
    const HBitmap second = createBitmapFromPng({0x89, 'P', 'N', 'G'});
    LvBkImage on{LVBKIF_TYPE_WATERMARK | LVBKIF_FLAG_ALPHABLEND, first};
    EXPECT_EQ(send(list_, LVM_SETBKIMAGEW, 0, reinterpret_cast<LParam>(&on)), 1);
    LvBkImage bogus{LVBKIF_TYPE_WATERMARK, 0xBAD};
    EXPECT_EQ(send(list_, LVM_SETBKIMAGEW, 0, reinterpret_cast<LParam>(&bogus)), 0) << "no bitmap: refused";
    EXPECT_EQ(listViewState(list_)->watermark, first);
    LvBkImage off{LVBKIF_TYPE_WATERMARK, 0};
    EXPECT_EQ(send(list_, LVM_SETBKIMAGEW, 0, reinterpret_cast<LParam>(&off)), 1);
    EXPECT_FALSE(isBitmap(first)) << "the list deletes the watermark it replaces";
    LvBkImage again{LVBKIF_TYPE_WATERMARK, second};
    send(list_, LVM_SETBKIMAGEW, 0, reinterpret_cast<LParam>(&again));
    ui_->destroyWindow(list_);
    EXPECT_FALSE(isBitmap(second)) << "and the one it has when it goes";
}

TEST_F(ListViewTest, DeletingItemsNotifiesTheParent) {
    send(list_, LVM_DELETEITEM, 0);
    EXPECT_EQ(send(list_, LVM_GETITEMCOUNT), 2);
    EXPECT_EQ(codes(WM_NOTIFY), (std::vector<UINT>{LVN_DELETEITEM}));
    g_heardNotices.clear();
    send(list_, LVM_DELETEALLITEMS);
    EXPECT_EQ(codes(WM_NOTIFY), (std::vector<UINT>{LVN_DELETEALLITEMS, LVN_DELETEITEM, LVN_DELETEITEM}));
    EXPECT_EQ(send(list_, LVM_GETITEMCOUNT), 0);
}

// A list that keeps its column 1 from being resized, as the shared-folder list does: it sees its
// header's notifications before the list view does.
WindowProc g_list_proc = nullptr;
LResult fixedModeColumnProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_NOTIFY) {
        const auto* n = reinterpret_cast<const NmHeader*>(lparam);
        if ((n->hdr.code == HDN_BEGINTRACKW || n->hdr.code == HDN_DIVIDERDBLCLICKW) && n->iItem == 1) return 1;
    }
    return system().callWindowProc(g_list_proc, hwnd, message, wparam, lparam);
}

TEST_F(ControlsTest, ReportListColumnsFollowTheirHeader) {
    const Hwnd list = make(WC_LISTVIEW, LVS_REPORT, 1150, 300, 120);
    Hwnd header;
    for (Hwnd child : ui_->children(list)) {
        if (ui_->className(child) == WC_HEADER) header = child;
    }
    ASSERT_TRUE(header);
    for (auto [text, width] : {std::pair{L"Folder", 200}, std::pair{L"Mode", 90}}) {
        LvColumn column{0, 0, width, text};
        send(list, LVM_INSERTCOLUMNW, 9, reinterpret_cast<LParam>(&column));
    }
    EXPECT_EQ(send(header, HDM_GETITEMCOUNT), 2);
    g_list_proc = ui_->setWindowProc(list, &fixedModeColumnProc);

    // Dragging column 0's divider (x 200) by 20 pixels widens the list's column 0.
    send(header, WM_LBUTTONDOWN, MK_LBUTTON, makeLParam(200, 5));
    send(header, WM_MOUSEMOVE, MK_LBUTTON, makeLParam(220, 5));
    send(header, WM_LBUTTONUP, 0, makeLParam(220, 5));
    EXPECT_EQ(send(list, LVM_GETCOLUMNWIDTH, 0), 220);
    // Column 1's divider (x 310) does not move.
    send(header, WM_LBUTTONDOWN, MK_LBUTTON, makeLParam(310, 5));
    send(header, WM_MOUSEMOVE, MK_LBUTTON, makeLParam(250, 5));
    send(header, WM_LBUTTONUP, 0, makeLParam(250, 5));
    EXPECT_EQ(send(list, LVM_GETCOLUMNWIDTH, 1), 90);
    // The program's own width reaches the header.
    send(list, LVM_SETCOLUMNWIDTH, 0, 150);
    EXPECT_EQ(headerState(header)->columns[0].width, 150);
}

TEST_F(ControlsTest, TrackBarThumbFollowsTheHeldPointerAndTheReleaseIsTold) {
    // 201 pixels wide over 1..11: one step every 20 pixels.
    const Hwnd track = make(TRACKBAR_CLASS, 0, 1303, 201, 30);
    send(track, TBM_SETRANGE, 1, makeLParam(1, 11));
    send(track, TBM_SETPOS, 1, 6);
    g_heardNotices.clear();
    send(track, WM_MOUSEMOVE, 0, makeLParam(200, 5));
    EXPECT_EQ(send(track, TBM_GETPOS), 6) << "a pointer passing by moves nothing";
    send(track, WM_LBUTTONDOWN, MK_LBUTTON, makeLParam(41, 5));
    EXPECT_EQ(ui_->getCapture(), track);
    EXPECT_EQ(send(track, TBM_GETPOS), 3);
    send(track, WM_MOUSEMOVE, MK_LBUTTON, makeLParam(500, 5));
    EXPECT_EQ(send(track, TBM_GETPOS), 11) << "held beyond the end, the thumb stays at the end";
    EXPECT_TRUE(codes(WM_NOTIFY).empty()) << "nothing is released while the button is held";
    send(track, WM_LBUTTONUP, 0, makeLParam(500, 5));
    EXPECT_FALSE(ui_->getCapture());
    EXPECT_EQ(codes(WM_NOTIFY), std::vector<UINT>{NM_RELEASEDCAPTURE});
    ASSERT_EQ(g_heardNotices.size(), 5u);
    EXPECT_EQ(loWord(g_heardNotices[0].scroll), TB_THUMBTRACK);
    EXPECT_EQ(loWord(g_heardNotices[2].scroll), TB_THUMBPOSITION);
    EXPECT_EQ(hiWord(g_heardNotices[2].scroll), 11);
    EXPECT_EQ(loWord(g_heardNotices[3].scroll), TB_ENDTRACK);
}

TEST_F(ControlsTest, TrackBarProgressLinkAndTab) {
    const Hwnd track = make(TRACKBAR_CLASS, 0, 1300);
    send(track, TBM_SETRANGE, 1, makeLParam(0, 10));
    send(track, TBM_SETPOS, 1, 9);
    send(track, WM_KEYDOWN, VK_RIGHT);
    send(track, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(send(track, TBM_GETPOS), 10);
    ASSERT_EQ(g_heardNotices.size(), 4u);
    EXPECT_EQ(loWord(g_heardNotices[0].scroll), TB_LINEDOWN);
    EXPECT_EQ(loWord(g_heardNotices[1].scroll), TB_ENDTRACK);

    const Hwnd progress = make(PROGRESS_CLASS, PBS_MARQUEE, 1301);
    EXPECT_EQ(send(progress, PBM_SETMARQUEE, 1, 30), 1);
    send(progress, WM_TIMER, kMarqueeTimer);
    send(progress, WM_TIMER, kMarqueeTimer);
    EXPECT_EQ(progressState(progress)->marquee_offset, 2);
    const Hwnd bar = make(PROGRESS_CLASS, 0, 1302);
    send(bar, PBM_SETRANGE32, 0, 100);
    send(bar, PBM_SETSTEP, 40);
    send(bar, PBM_STEPIT);
    send(bar, PBM_STEPIT);
    send(bar, PBM_STEPIT);
    EXPECT_EQ(send(bar, PBM_GETPOS), 20) << "stepping past the end wraps";

    g_heardNotices.clear();
    const Hwnd link = make(WC_LINK, 0, 1085, 200, 20, L"Visit <a href=\"https://www.dorvex.com\">www.dorvex.com</a> now");
    ASSERT_EQ(linkState(link)->parts.size(), 3u);
    EXPECT_EQ(linkState(link)->parts[1].text, L"www.dorvex.com");
    send(link, WM_KEYDOWN, VK_RETURN);
    ASSERT_EQ(g_heardNotices.size(), 1u);
    EXPECT_EQ(g_heardNotices[0].code, NM_RETURN);
    EXPECT_EQ(g_heardNotices[0].url, L"https://www.dorvex.com");

    const Hwnd tab = make(WC_TABCONTROL, 0, 1400);
    for (const wchar_t* text : {L"General", L"Shared Folders"}) {
        TcItem item{1, text};
        send(tab, TCM_INSERTITEMW, 9, reinterpret_cast<LParam>(&item));
    }
    EXPECT_EQ(send(tab, TCM_GETCURSEL), 0);
    g_refuse = TCN_SELCHANGING;
    send(tab, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(send(tab, TCM_GETCURSEL), 0);
    g_refuse = 0;
    g_heardNotices.clear();
    send(tab, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(send(tab, TCM_GETCURSEL), 1);
    EXPECT_EQ(codes(WM_NOTIFY), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
}

// A press on a tab where the layout puts it chooses that tab, as the keys do; a press on the
// chosen tab or beside the tabs chooses nothing.
TEST_F(ControlsTest, APressOnATabChoosesIt) {
    std::vector<unsigned> dpis;
    setTabRectsMeasure([&](const TabState& tabs, unsigned dpi) {
        dpis.push_back(dpi);
        EXPECT_EQ(tabs.items.size(), 2u);
        return std::vector<Rect>{{2, 0, 60, 20}, {60, 2, 150, 20}};
    });
    struct Case {
        const char* name;
        Point at;
        UINT refused;
        int chosen;
        std::vector<UINT> told;
    };
    const Case cases[] = {
        {"the second tab", {100, 10}, 0, 1, {TCN_SELCHANGING, TCN_SELCHANGE}},
        {"its first pixel", {60, 2}, 0, 1, {TCN_SELCHANGING, TCN_SELCHANGE}},
        {"the chosen tab", {30, 10}, 0, 0, {}},
        {"beside the tabs", {170, 10}, 0, 0, {}},
        {"below the tabs", {100, 40}, 0, 0, {}},
        {"the second tab, the parent keeping the page", {100, 10}, TCN_SELCHANGING, 0, {TCN_SELCHANGING}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hwnd tab = make(WC_TABCONTROL, 0, 1400);
        for (const wchar_t* text : {L"General", L"Shared Folders"}) {
            TcItem item{1, text};
            send(tab, TCM_INSERTITEMW, 9, reinterpret_cast<LParam>(&item));
        }
        g_refuse = c.refused;
        g_heardNotices.clear();
        send(tab, WM_LBUTTONDOWN, MK_LBUTTON, makeLParam(static_cast<std::uint16_t>(c.at.x), static_cast<std::uint16_t>(c.at.y)));
        EXPECT_EQ(send(tab, TCM_GETCURSEL), c.chosen);
        EXPECT_EQ(codes(WM_NOTIFY), c.told);
        ui_->destroyWindow(tab);
    }
    EXPECT_EQ(dpis, std::vector<unsigned>(std::size(cases), 96u)) << "the layout at the control's DPI";
    setTabRectsMeasure({});
}

}  // namespace
}  // namespace platform::ui
