#pragma once

#include "platform/ui/cmd_target.hpp"
#include "platform/ui/window_system.hpp"

#include <string>

namespace platform::ui {

class CDataExchange;

// A window object of the class layer. While attached, every message of its window goes through
// its message map first and then to the window's previous procedure (Default). It lives on the
// window's thread. After the last message (WM_NCDESTROY) it detaches and calls PostNcDestroy,
// where classes that own themselves (frames, views, modeless windows) delete the object.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    Hwnd m_hWnd;
    Hwnd GetSafeHwnd() const { return m_hWnd; }
    operator Hwnd() const { return m_hWnd; }

    // The object of a window created or subclassed through this layer, or null.
    static CWnd* FromHandlePermanent(Hwnd hwnd);
    // Like FromHandlePermanent, but wraps any other window in a temporary object that lives
    // until the thread's next idle time.
    static CWnd* FromHandle(Hwnd hwnd);

    virtual BOOL CreateEx(DWORD ex_style, const std::wstring& class_name, const std::wstring& title, DWORD style,
                          const Rect& rect, CWnd* parent, UINT id, void* param = nullptr);
    BOOL Create(const std::wstring& class_name, const std::wstring& title, DWORD style, const Rect& rect,
                CWnd* parent, UINT id) {
        return CreateEx(0, class_name, title, style, rect, parent, id);
    }
    virtual BOOL DestroyWindow();
    // Takes over an existing window: its messages go through this object's map from now on.
    BOOL SubclassWindow(Hwnd hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    Hwnd UnsubclassWindow();

    virtual LResult WindowProc(UINT message, WParam wparam, LParam lparam);
    virtual BOOL OnWndMsg(UINT message, WParam wparam, LParam lparam, LResult* result);
    virtual LResult DefWindowProc(UINT message, WParam wparam, LParam lparam);
    // The message being handled, passed on to the previous procedure.
    LResult Default();
    virtual BOOL PreTranslateMessage(Msg* msg);
    virtual BOOL OnCommand(WParam wparam, LParam lparam);
    virtual BOOL OnNotify(WParam wparam, LParam lparam, LResult* result);
    // A control's chance to handle the WM_COMMAND or WM_NOTIFY it sent its parent (reflection).
    virtual BOOL OnChildNotify(UINT message, WParam wparam, LParam lparam, LResult* result);
    virtual void PostNcDestroy() {}
    virtual void DoDataExchange(CDataExchange*) {}
    BOOL UpdateData(BOOL save_and_validate = 1);

    // The standard handlers the ON_WM_* entries call; each passes the message on.
    int OnCreate(CreateStruct*) { return static_cast<int>(Default()); }
    void OnDestroy() { Default(); }
    void OnClose() { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnSize(UINT, int, int) { Default(); }
    BOOL OnCopyData(CWnd*, CopyDataStruct*) { return static_cast<BOOL>(Default()); }
    BOOL OnQueryEndSession() { return static_cast<BOOL>(Default()); }
    void OnContextMenu(CWnd*, Point) { Default(); }

    LResult SendMessage(UINT message, WParam wparam = 0, LParam lparam = 0) const;
    BOOL PostMessage(UINT message, WParam wparam = 0, LParam lparam = 0) const;
    void SendMessageToDescendants(UINT message, WParam wparam = 0, LParam lparam = 0, BOOL deep = 1) const;
    BOOL ShowWindow(int command) const;
    BOOL EnableWindow(BOOL enable = 1) const;
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    CWnd* SetFocus() const;
    void SetWindowText(const std::wstring& text) const;
    std::wstring GetWindowText() const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    CWnd* GetOwner() const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add);
    BOOL ModifyStyleEx(DWORD remove, DWORD add);
    Rect GetClientRect() const;
    Rect GetWindowRect() const;
    void MoveWindow(const Rect& rect) const;
    BOOL SetWindowPos(const CWnd* insert_after, int x, int y, int cx, int cy, UINT flags) const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms) const;
    BOOL KillTimer(UINT_PTR id) const;
    BOOL SetLayeredWindowAttributes(ColorRef key, std::uint8_t alpha, DWORD flags) const;
    unsigned GetDpiForWindow() const;
    int MessageBox(const std::wstring& text, const std::wstring& caption = {}, UINT type = MB_OK) const;

protected:
    DECLARE_MESSAGE_MAP()

    void Attach(Hwnd hwnd);
    Hwnd Detach();
    // The window's last message has been handled: forget the window, then PostNcDestroy.
    virtual void OnNcDestroy();

    ::platform::ui::WindowProc m_pfnSuper = nullptr;

private:
    bool temporary_ = false;
    friend LResult AfxWndProc(Hwnd, UINT, WParam, LParam);
    friend void AfxDeleteTemporaryWindows();
};

// The window procedure of every window that has an object of this layer.
LResult AfxWndProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
// Deletes this thread's temporary window objects (called at idle time).
void AfxDeleteTemporaryWindows();
// Gives each window on the way from msg's window up to its top-level window the chance to take
// the message before it is dispatched.
BOOL AfxPreTranslateMessage(Msg* msg);
// The class of windows whose objects have no class of their own (frames, views, bars).
const wchar_t* AfxFrameOrViewClass();

}  // namespace platform::ui
