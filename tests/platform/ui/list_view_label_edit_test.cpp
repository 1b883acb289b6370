#include "platform/ui/clock.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace platform::ui {
namespace {

// The parent's side of label editing: what it heard and what it answers.
struct EditNotice {
    UINT code = 0;
    int item = -1;
    std::optional<std::wstring> text;  // none: LVN_ENDLABELEDIT of a cancelled edit
    bool operator==(const EditNotice&) const = default;
};
std::vector<EditNotice> g_notices;
LResult g_begin_answer = 0;  // TRUE refuses the edit
LResult g_end_answer = 1;    // TRUE keeps the new text

LResult labelEditParentProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_NOTIFY) {
        const auto* h = reinterpret_cast<const NmHdr*>(lparam);
        if (h->code != LVN_BEGINLABELEDITW && h->code != LVN_ENDLABELEDITW) return 0;
        const auto* n = reinterpret_cast<const NmLvDispInfo*>(lparam);
        EditNotice notice{h->code, n->item.iItem, std::nullopt};
        if (n->item.pszText) notice.text = n->item.pszText;
        g_notices.push_back(notice);
        return h->code == LVN_BEGINLABELEDITW ? g_begin_answer : g_end_answer;
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

class LabelEditTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        clock_ = std::make_shared<ManualClock>();
        WindowSystem::Options options;
        options.clock = clock_;
        ASSERT_NO_FATAL_FAILURE(openOwner(&labelEditParentProc, WS_POPUP | WS_VISIBLE, 400, 300, options));
        list_ = ui_->createWindowEx(0, WC_LISTVIEW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_EDITLABELS, 0, 0, 300, 200, owner_, 1141);
        LvColumn column{0, 0, 150, L"Folder"};
        send(list_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LParam>(&column));
        for (int i = 0; i < 2; ++i) {
            std::wstring text = i == 0 ? L"Music" : L"Photos";
            LvItem item{LVIF_TEXT, i, 0, 0, 0, text.data(), 0, 0, 0};
            send(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));
        }
        g_notices.clear();
        g_begin_answer = 0;
        g_end_answer = 1;
    }
    Hwnd beginEdit(int item) { return Hwnd::fromLParam(send(list_, LVM_EDITLABELW, static_cast<WParam>(item))); }
    void type(Hwnd h, const std::wstring& text) {
        for (wchar_t c : text) send(h, WM_CHAR, static_cast<WParam>(c));
    }
    std::wstring itemText(int item) {
        wchar_t buffer[64] = {};
        LvItem get{LVIF_TEXT, item, 0, 0, 0, buffer, 64, 0, 0};
        send(list_, LVM_GETITEMW, 0, reinterpret_cast<LParam>(&get));
        return buffer;
    }
    void pumpTimers() {
        Msg msg;
        while (ui_->peekMessage(msg)) ui_->dispatchMessage(msg);
    }

    std::shared_ptr<ManualClock> clock_;
    Hwnd list_;
};

TEST_F(LabelEditTest, EnterCommitsEscapeCancelsAndTheParentDecidesWhatStays) {
    struct Case {
        const char* name;
        WParam key;
        LResult end_answer;
        std::optional<std::wstring> heard;
        std::wstring kept;
    };
    const Case cases[] = {
        {"enter, accepted", VK_RETURN, 1, L"Videos", L"Videos"},
        {"enter, refused by FALSE", VK_RETURN, 0, L"Videos", L"Music"},
        {"escape", VK_ESCAPE, 1, std::nullopt, L"Music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LvItem reset{LVIF_TEXT, 0, 0, 0, 0, const_cast<wchar_t*>(L"Music"), 0, 0, 0};
        send(list_, LVM_SETITEMW, 0, reinterpret_cast<LParam>(&reset));
        g_notices.clear();
        g_end_answer = c.end_answer;

        const Hwnd edit = beginEdit(0);
        ASSERT_TRUE(edit);
        EXPECT_EQ(Hwnd::fromLParam(send(list_, LVM_GETEDITCONTROL)), edit);
        EXPECT_EQ(ui_->getFocus(), edit);
        EXPECT_EQ(ui_->getWindowText(edit), L"Music");
        type(edit, L"Videos");  // replaces the text, which starts all selected
        type(edit, L"\r");      // the character of Enter types nothing
        EXPECT_EQ(ui_->getWindowText(edit), L"Videos");
        send(edit, WM_KEYDOWN, c.key);

        const std::vector<EditNotice> expected{{LVN_BEGINLABELEDITW, 0, L"Music"}, {LVN_ENDLABELEDITW, 0, c.heard}};
        EXPECT_EQ(g_notices, expected);
        EXPECT_EQ(itemText(0), c.kept);
        EXPECT_FALSE(ui_->isWindow(edit));
        EXPECT_FALSE(send(list_, LVM_GETEDITCONTROL));
        EXPECT_EQ(ui_->getFocus(), list_) << "the list has the focus back";
    }
}

TEST_F(LabelEditTest, TheParentMayRefuseToStartAndLosingTheFocusCommits) {
    g_begin_answer = 1;
    EXPECT_FALSE(beginEdit(1));
    EXPECT_FALSE(send(list_, LVM_GETEDITCONTROL));
    EXPECT_EQ(g_notices, (std::vector<EditNotice>{{LVN_BEGINLABELEDITW, 1, L"Photos"}}));

    g_begin_answer = 0;
    g_notices.clear();
    const Hwnd edit = beginEdit(1);
    ASSERT_TRUE(edit);
    type(edit, L"Pictures");
    ui_->setFocus(owner_);  // another window takes the focus
    EXPECT_EQ(g_notices.back(), (EditNotice{LVN_ENDLABELEDITW, 1, L"Pictures"}));
    EXPECT_EQ(itemText(1), L"Pictures");
    EXPECT_FALSE(ui_->isWindow(edit));
    EXPECT_EQ(ui_->getFocus(), owner_) << "the focus stays where it went";
    // Deleting the item under edit cancels the edit first.
    const Hwnd again = beginEdit(1);
    ASSERT_TRUE(again);
    send(list_, LVM_DELETEITEM, 1);
    EXPECT_EQ(g_notices.back(), (EditNotice{LVN_ENDLABELEDITW, 1, std::nullopt}));
    EXPECT_FALSE(ui_->isWindow(again));
}

TEST_F(LabelEditTest, DestroyingTheListWhileEditingTakesTheEditWithIt) {
    const Hwnd edit = beginEdit(0);
    ASSERT_TRUE(edit);
    type(edit, L"Videos");
    ui_->destroyWindow(list_);
    EXPECT_FALSE(ui_->isWindow(edit));
    EXPECT_FALSE(listViewState(list_));
}

TEST_F(LabelEditTest, AClickOnTheFocusedLabelEditsAfterTheDoubleClickTime) {
    const Rect label = listViewItemRect(list_, 0, LVIR_LABEL);
    const LParam on_label = makeLParam(static_cast<std::uint16_t>(label.left + 4), static_cast<std::uint16_t>(label.top + 3));
    auto click = [&] {
        send(list_, WM_LBUTTONDOWN, MK_LBUTTON, on_label);
        send(list_, WM_LBUTTONUP, 0, on_label);
    };
    click();  // selects and focuses the item: no edit
    clock_->advance(std::chrono::milliseconds(1000));
    pumpTimers();
    EXPECT_TRUE(g_notices.empty());

    click();  // a click on the focused item's label, then a second click in time: a double click
    send(list_, WM_LBUTTONDBLCLK, MK_LBUTTON, on_label);
    clock_->advance(std::chrono::milliseconds(1000));
    pumpTimers();
    EXPECT_TRUE(g_notices.empty());

    click();
    clock_->advance(std::chrono::milliseconds(499));
    pumpTimers();
    EXPECT_TRUE(g_notices.empty());
    clock_->advance(std::chrono::milliseconds(1));
    pumpTimers();
    EXPECT_EQ(g_notices, (std::vector<EditNotice>{{LVN_BEGINLABELEDITW, 0, L"Music"}}));
    EXPECT_TRUE(send(list_, LVM_GETEDITCONTROL));

    // Without LVS_EDITLABELS a click never starts an edit.
    send(Hwnd::fromLParam(send(list_, LVM_GETEDITCONTROL)), WM_KEYDOWN, VK_ESCAPE);
    ui_->setWindowLongPtr(list_, GWL_STYLE, static_cast<LParam>(ui_->style(list_) & ~LVS_EDITLABELS));
    g_notices.clear();
    click();
    clock_->advance(std::chrono::milliseconds(1000));
    pumpTimers();
    EXPECT_TRUE(g_notices.empty());
}

}  // namespace
}  // namespace platform::ui
