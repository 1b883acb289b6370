#include "center/ui/menu_edit.hpp"

#include "platform/ui/clipboard.hpp"
#include "platform/ui/controls/edit_control.hpp"
#include "tests/center/ui/controls_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace platform::ui;
using Velmar::Center::CMenuEdit;

constexpr UINT kSelectAll = 1;

class MenuEditTest : public center_ui_tests::ControlsFixture {
protected:
    MenuEditTest() {
        edit_hwnd_ = child(L"EDIT", 0, 10, 10, 200, 24, 1001);
        edit_.SubclassWindow(edit_hwnd_);
    }
    ~MenuEditTest() override {
        setKeyPressed(VK_SHIFT, false);
        edit_.UnsubclassWindow();
    }

    void setText(const std::wstring& text) { windows_->setWindowText(edit_hwnd_, text); }
    void select(int start, int end) { edit_.SendMessage(EM_SETSEL, static_cast<WParam>(start), end); }
    // A right click on the edit, the menu dismissed: what it offered.
    TrackedMenu rightClick(Point at = {20, 8}) {
        MenuChooser::queueChoice(0);
        edit_.SendMessage(WM_RBUTTONUP, 0, makeLParam(static_cast<std::uint16_t>(at.x), static_cast<std::uint16_t>(at.y)));
        const auto shown = MenuChooser::shown();
        EXPECT_EQ(shown.size(), 1u);
        MenuChooser::clear();
        return shown.empty() ? TrackedMenu{} : shown.back();
    }
    // The commands of the enabled items.
    static std::set<UINT> enabled(const TrackedMenu& menu) {
        std::set<UINT> ids;
        for (const auto& item : menu.items)
            if (!(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) ids.insert(item.id);
        return ids;
    }

    Hwnd edit_hwnd_;
    CMenuEdit edit_;
};

TEST_F(MenuEditTest, MenuHasTheStringTablesItemsInOrder) {
    const auto menu = rightClick();
    std::vector<std::wstring> texts;
    for (const auto& item : menu.items) texts.push_back(item.flags & MF_SEPARATOR ? L"-" : item.text);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"&Undo", L"-", L"Cu&t", L"&Copy", L"&Paste", L"&Delete", L"-", L"Select &All"}));
    EXPECT_EQ(windows_->getFocus(), edit_hwnd_) << "the edit takes the focus";
}

TEST_F(MenuEditTest, ItemsAreEnabledOnlyWhereTheyWouldDoSomething) {
    struct Case {
        const char* name;
        std::wstring text;
        int start;
        int end;
        bool read_only;
        bool clipboard_text;
        bool typed;  // the last change can be undone
        std::set<UINT> expected;
    };
    const Case cases[] = {
        {"empty", L"", 0, 0, false, false, false, {}},
        {"empty with text to paste", L"", 0, 0, false, true, false, {WM_PASTE}},
        {"text, caret only", L"abc", 1, 1, false, false, false, {kSelectAll}},
        {"part selected", L"abc", 0, 2, false, false, false, {WM_CUT, WM_COPY, WM_CLEAR, kSelectAll}},
        {"all selected", L"abc", 0, 3, false, false, false, {WM_CUT, WM_COPY, WM_CLEAR}},
        {"typed into", L"abc", 3, 3, false, true, true, {EM_UNDO, WM_PASTE, kSelectAll}},
        {"read-only, part selected", L"abc", 0, 2, true, true, true, {WM_COPY, kSelectAll}},
        {"read-only, nothing selected", L"abc", 1, 1, true, true, false, {kSelectAll}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clipboard::open(top_);
        Clipboard::empty();
        if (c.clipboard_text) Clipboard::setData(CF_UNICODETEXT, {'x', 0, 0, 0});
        Clipboard::close();
        edit_.SendMessage(EM_SETREADONLY, 0);
        setText(L"");
        edit_.SendMessage(EM_EMPTYUNDOBUFFER);
        if (c.typed) {
            for (wchar_t ch : c.text) edit_.SendMessage(WM_CHAR, static_cast<WParam>(ch));
        } else {
            setText(c.text);
        }
        select(c.start, c.end);
        edit_.SendMessage(EM_SETREADONLY, c.read_only ? 1 : 0);
        EXPECT_EQ(enabled(rightClick()), c.expected);
    }
}

TEST_F(MenuEditTest, EachChoiceDoesWhatItSays) {
    struct Case {
        const char* name;
        UINT choice;
        std::wstring text_after;
        std::optional<std::wstring> clipboard_after;
    };
    const Case cases[] = {
        {"undo (of the last character typed)", EM_UNDO, L"ab", L"zz"},
        {"cut", WM_CUT, L"ab", L"c"},
        {"copy", WM_COPY, L"abc", L"c"},
        {"paste", WM_PASTE, L"abzz", L"zz"},
        {"delete", WM_CLEAR, L"ab", L"zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clipboard::setText(L"zz");
        setText(L"");
        edit_.SendMessage(EM_EMPTYUNDOBUFFER);
        for (wchar_t ch : std::wstring(L"abc")) edit_.SendMessage(WM_CHAR, static_cast<WParam>(ch));
        select(2, 3);
        MenuChooser::queueChoice(c.choice);
        edit_.SendMessage(WM_RBUTTONUP, 0, makeLParam(20, 8));
        EXPECT_EQ(windows_->getWindowText(edit_hwnd_), c.text_after);
        EXPECT_EQ(Clipboard::text(), c.clipboard_after);
        MenuChooser::clear();
    }

    setText(L"hello");
    select(1, 2);
    MenuChooser::queueChoice(kSelectAll);
    edit_.SendMessage(WM_RBUTTONUP, 0, makeLParam(20, 8));
    DWORD start = 9;
    DWORD end = 9;
    edit_.SendMessage(EM_GETSEL, reinterpret_cast<WParam>(&start), reinterpret_cast<LParam>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u);
}

TEST_F(MenuEditTest, OpensAtTheClickOrForTheMenuKeyAtTheMiddleOfTheField) {
    const Point click = windows_->clientToScreen(edit_hwnd_, Point{30, 5});
    EXPECT_EQ(rightClick({30, 5}).at, click);

    const Rect client = windows_->getClientRect(edit_hwnd_);
    const Point middle = windows_->clientToScreen(edit_hwnd_, Point{client.right / 2, client.bottom / 2});
    struct Key {
        const char* name;
        UINT message;
        WParam key;
        bool shift;
    };
    const Key keys[] = {{"menu key", WM_KEYUP, VK_APPS, false}, {"Shift+F10", WM_SYSKEYDOWN, VK_F10, true}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        setKeyPressed(VK_SHIFT, key.shift);
        MenuChooser::queueChoice(0);
        edit_.SendMessage(key.message, key.key);
        const auto shown = MenuChooser::shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.front().at, middle);
        MenuChooser::clear();
    }
    setKeyPressed(VK_SHIFT, false);
    edit_.SendMessage(WM_SYSKEYDOWN, VK_F10);
    EXPECT_TRUE(MenuChooser::shown().empty()) << "F10 alone opens no context menu";
}

}  // namespace
