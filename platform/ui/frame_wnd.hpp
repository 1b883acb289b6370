#pragma once

#include "core/bytes.hpp"
#include "platform/ui/wnd.hpp"

#include <string>
#include <vector>

namespace platform::ui {

class CDocument;
class CDocTemplate;
class CView;
class CFrameWnd;

// The ids a frame gives its panes.
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
inline constexpr DWORD CBRS_TOP = 0x2000;
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
// The registered message a toolbar sends its frame for its context menu (lParam: the screen point).
inline constexpr const wchar_t* kToolbarPopupMenuMessage = L"TOOLBAR_POPUPMENU";

class CFrameWnd;

// The menu calls the frames and toolbars make. The menus live in the controls library above this
// one, which hands these over when the common controls are set up; without them frames have no
// menu bar and drop-downs open nothing.
struct FrameMenus {
    std::uintptr_t (*get)(Hwnd window) = nullptr;
    bool (*set)(Hwnd window, std::uintptr_t menu) = nullptr;
    bool (*destroy)(std::uintptr_t menu) = nullptr;
    // Every command item of the menu and its submenus asks the frame for its state.
    void (*update)(std::uintptr_t menu, CFrameWnd* target) = nullptr;
    // A popup below a drop-down button; its choice goes to the owner as WM_COMMAND.
    void (*track)(std::uintptr_t menu, int x, int y, Hwnd owner) = nullptr;
};
void setFrameMenus(const FrameMenus& menus);

// What a frame needs to make its view when it is created from a document template.
struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
};

// A bar docked at the top of its frame. At idle time it asks the frame for the state of its
// items (update-command-UI).
class CControlBar : public CWnd {
public:
    virtual Size CalcFixedLayout(BOOL stretch, BOOL horizontal) = 0;
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disable_if_no_handler) = 0;
    void SetBorders(int left, int top, int right, int bottom) { borders_ = Rect{left, top, right, bottom}; }

protected:
    DECLARE_MESSAGE_MAP()
    LResult OnIdleUpdateCmdUI(WParam disable_if_no_handler, LParam);
    void PostNcDestroy() override;

    Rect borders_;

private:
    CFrameWnd* frame_ = nullptr;
    friend class CFrameWnd;
};

struct ToolBarButton {
    UINT id = 0;  // 0 for a separator
    std::wstring text;
    bool enabled = true;
    bool checked = false;
    // The button's picture in the toolbar's image strip; -1 for none.
    int image = -1;
    // A drop-down button shows this popup below itself instead of sending a command.
    std::uintptr_t popup = 0;
};

// The toolbar: a row of command buttons. Their enabled and checked states come from the
// update-command-UI pass; a click sends the command to the frame.
class CMFCToolBar : public CControlBar {
public:
    using CControlBar::CreateEx;
    BOOL CreateEx(CWnd* parent, DWORD style, UINT id = AFX_IDW_TOOLBAR);
    void SetButtons(std::vector<ToolBarButton> buttons);
    const std::vector<ToolBarButton>& Buttons() const { return buttons_; }
    // Sizes in pixels at the toolbar's DPI (the caller scales them).
    void SetSizes(Size button, Size image);
    Size ButtonSize() const { return button_size_; }
    Size ImageSize() const { return image_size_; }
    void SetMenuImageSize(Size size) { menu_image_size_ = size; }
    Size MenuImageSize() const { return menu_image_size_; }
    // Sends the button's command to the frame, as a click does; nothing when it is disabled.
    BOOL ClickButton(std::size_t index);
    void SetButtonInfo(std::size_t index, const ToolBarButton& button);
    void RemoveButton(std::size_t index);

    // The switches every toolbar of the program follows: doubled buttons and images, and the
    // captions shown below the pictures (a toolbar's own caption lines make it taller).
    static void SetLargeIcons(BOOL on);
    static BOOL IsLargeIcons();
    void EnableTextLabels(BOOL on) { text_labels_ = on != 0; }
    BOOL AreTextLabels() const { return text_labels_ ? 1 : 0; }

    Size CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disable_if_no_handler) override;
    void OnContextMenu(CWnd* window, Point point);

    // The pictures: PNG strips of square images left to right, indexed by the buttons' image;
    // the large strip serves large icons when there is one.
    void SetImageStrips(core::Bytes normal, core::Bytes large);
    const core::Bytes& ImageStrip() const;
    // Where a button lies in the bar's client area, left to right after the borders: a separator
    // a third of a button wide, a button its size (doubled with large icons) or as wide as its
    // widest caption line with labels on, a drop-down button with its arrow strip after it.
    Rect GetItemRect(std::size_t index) const;
    // The button under a client point (separators included); -1 for none.
    int HitTest(Point client) const;
    // The button held down by the pointer now (drawn pressed); -1 for none.
    int PressedButton() const { return pressed_; }
    // The enabled button the pointer rests on (drawn highlighted); -1 for none.
    int HotButton() const { return hot_; }
    // The width of a drop-down button's arrow strip.
    virtual int DropDownArrowWidth() const;
    // The tooltip of a button: its command's string after the first line break (the status
    // line's text comes before it); empty when the command has none.
    std::wstring ToolTipText(std::size_t index) const;

protected:
    DECLARE_MESSAGE_MAP()
    LResult OnButtonDown(WParam wparam, LParam lparam);
    LResult OnButtonUp(WParam wparam, LParam lparam);
    LResult OnPointerMove(WParam wparam, LParam lparam);
    LResult OnPointerLeave(WParam wparam, LParam lparam);

private:
    std::vector<ToolBarButton> buttons_;
    core::Bytes strip_;
    core::Bytes large_strip_;
    int pressed_ = -1;
    int hot_ = -1;
    Size button_size_{23, 22};
    Size image_size_{16, 15};
    Size menu_image_size_{16, 15};
    bool text_labels_ = false;
};

// A top-level frame around one view, with bars docked at the top. It routes commands to the
// active view (and through it to the document) first, then to itself, then to the application.
// It deletes itself after its window is gone.
class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    virtual BOOL PreCreateWindow(CreateStruct& cs);
    // False when the frame was not made: the frame object has then deleted itself.
    virtual BOOL LoadFrame(UINT resource_id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* parent = nullptr, CCreateContext* context = nullptr);
    virtual BOOL OnCreateClient(CreateStruct* cs, CCreateContext* context);
    CView* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
    virtual void RecalcLayout();
    void InitialUpdateFrame(CDocument* document, BOOL make_visible);
    CView* GetActiveView() const { return active_view_; }
    void SetActiveView(CView* view) { active_view_ = view; }
    void AddControlBar(CControlBar* bar);
    void RemoveControlBar(CControlBar* bar);

    BOOL OnCmdMsg(UINT id, int code, void* extra, CmdHandlerInfo* info) override;
    int OnCreate(CreateStruct* cs);
    void OnSize(UINT type, int cx, int cy);

protected:
    DECLARE_MESSAGE_MAP()
    LResult OnIdleUpdateCmdUI(WParam, LParam);
    LResult OnInitMenuPopup(WParam menu, LParam);
    void PostNcDestroy() override;

    UINT m_nIDHelp = 0;
    CView* active_view_ = nullptr;
    std::vector<CControlBar*> bars_;
    CCreateContext* create_context_ = nullptr;
};

// The states of an extended frame's menu bar.
inline constexpr DWORD AFX_MBS_VISIBLE = 0x01;
inline constexpr DWORD AFX_MBS_HIDDEN = 0x02;

// The extended frame. Its menu bar is either always visible or hidden until Alt or F10 shows it
// for one use; the frame hears each change through its two hooks, which put the menu on the
// window and take it off again.
class CFrameWndEx : public CFrameWnd {
public:
    void SetMenuBarState(DWORD state);
    DWORD GetMenuBarState() const { return menu_bar_state_; }
    // Whether the menu bar shows now.
    bool MenuBarShown() const { return menu_bar_shown_; }
    BOOL PreTranslateMessage(Msg* msg) override;
    BOOL OnCommand(WParam wparam, LParam lparam) override;

protected:
    // Called after the menu bar became visible (the frame sets its menu) and after it became
    // hidden (the platform has taken the menu off the window and destroyed it).
    virtual void OnMenuBarShown() {}
    virtual void OnMenuBarHidden() {}

private:
    void ShowMenuBar(bool show);

    DWORD menu_bar_state_ = AFX_MBS_VISIBLE;
    bool menu_bar_shown_ = false;
    // Alt went down with no other key since: its release toggles the hidden menu bar.
    bool alt_alone_ = false;
};

}  // namespace platform::ui
