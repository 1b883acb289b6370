#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/root.hpp"
#include "platform/ui/clock.hpp"
#include "platform/ui/message_box_recorder.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/monitor.hpp"
#include "platform/ui/types.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct ClipboardState;  // clipboard.cpp
struct DragDropState;   // drag_drop.cpp

using WindowProc = LResult (*)(Hwnd, UINT, WParam, LParam);

struct WindowClass {
    std::wstring name;
    WindowProc proc = nullptr;
    UINT style = 0;
    int background = 0;  // COLOR_* + 1, kept for the renderer
};

// Who sent the message being handled: the process at the other end of a window socket, or this
// process for a message from one of its own threads. Lets a window refuse senders it does not trust.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

struct LayeredAttributes {
    ColorRef color_key = 0;
    std::uint8_t alpha = 255;
    DWORD flags = 0;
    friend bool operator==(const LayeredAttributes&, const LayeredAttributes&) = default;
};

// The model of the Windows window manager of one process: the window table, window classes,
// one message queue per thread, timers, monitors and DPI, and the delivery of messages to windows
// of other processes through one AF_UNIX socket per top-level window.
//
// Threads: every call may be made from any thread. A window belongs to the thread that created
// it; its procedure only ever runs on that thread. send() to a window of another thread waits
// until that thread handles it, which it does whenever it asks for a message (GetMessage,
// PeekMessage, a nested modal loop) or itself waits in send(); the waiting sender handles the
// messages sent to its own thread in the meantime, so two threads that send to each other do not
// deadlock. Procedures are called without any lock held.
//
// One instance per process at a time, reachable through current() (the window procedures of
// Windows are free functions too); tests make one per test.
class WindowSystem {
public:
    struct Options {
        std::shared_ptr<Clock> clock;  // the steady clock when empty
        // Folder of the window sockets (root.runDir() / "windows"); empty: no other process
        // reaches this process's windows and findWindow looks at this process only.
        std::filesystem::path windows_dir;
        // Folder of the session's clipboard, shared with the other processes of the root
        // (root.runDir() / "clipboard"); empty: this process keeps a clipboard of its own.
        std::filesystem::path clipboard_dir;
        std::vector<MonitorInfo> monitors;  // one 1920 x 1080 monitor at 96 DPI when empty
        // How long findWindow waits for each other process to say which windows it has.
        std::chrono::milliseconds query_timeout{2000};
    };

    // The options of a program: window sockets in root.runDir() / "windows", the clipboard in
    // root.runDir() / "clipboard".
    static Options optionsFor(const Root& root);
    static core::Result<std::unique_ptr<WindowSystem>> create(Options options);
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    static WindowSystem& current();
    static bool exists();

    Clock& clock();
    MessageBoxRecorder& messageBoxes();

    // Classes and registered messages. A class registered here is found before a system class
    // of the same name ("STATIC", "BUTTON", "EDIT", "#32770"), as an application-local class is.
    bool registerClass(const WindowClass& window_class);
    bool unregisterClass(const std::wstring& name);
    bool classExists(const std::wstring& name) const;
    // Same name (case-insensitive), same number within this process; 0xC000-0xFFFF. Clipboard
    // formats are registered in the same table, so a name gives the same number as either.
    UINT registerWindowMessage(const std::wstring& name);
    // The spelling a number was first registered with; nullopt for a number never registered.
    std::optional<std::wstring> registeredName(UINT number) const;
    // The number of a registered name, without registering it; 0 when it was never registered.
    UINT findRegisteredMessage(const std::wstring& name) const;

    // Windows.
    Hwnd createWindowEx(DWORD ex_style, const std::wstring& class_name, const std::wstring& title, DWORD style,
                        int x, int y, int cx, int cy, Hwnd parent, std::intptr_t menu_or_id,
                        void* create_param = nullptr);
    // Only on the window's own thread; owned windows and children go first, as in Windows.
    bool destroyWindow(Hwnd hwnd);
    // Called once, on this thread, by the next createWindowEx of this thread right after the
    // handle exists and before WM_NCCREATE, so a class library can attach its object and
    // subclass the window before its first message (the computer-based-training hook's use).
    void hookNextCreation(std::function<void(Hwnd)> hook);
    bool isWindow(Hwnd hwnd) const;
    // True for a handle of a window of another process (found by findWindow).
    bool isRemoteWindow(Hwnd hwnd) const;
    std::wstring className(Hwnd hwnd) const;
    LResult defWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
    // DefWindowProc as a procedure, for classes registered with the default procedure.
    static LResult defaultProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
    LResult callWindowProc(WindowProc proc, Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
    WindowProc windowProc(Hwnd hwnd) const;
    // Replaces the procedure (subclassing) and returns the previous one.
    WindowProc setWindowProc(Hwnd hwnd, WindowProc proc);
    LParam getWindowLongPtr(Hwnd hwnd, int index) const;
    LParam setWindowLongPtr(Hwnd hwnd, int index, LParam value);
    DWORD style(Hwnd hwnd) const { return static_cast<DWORD>(getWindowLongPtr(hwnd, GWL_STYLE)); }
    DWORD exStyle(Hwnd hwnd) const { return static_cast<DWORD>(getWindowLongPtr(hwnd, GWL_EXSTYLE)); }
    bool setWindowText(Hwnd hwnd, const std::wstring& text);
    std::wstring getWindowText(Hwnd hwnd);
    // True when the calling thread is the window's own thread.
    bool isOwnThread(Hwnd hwnd) const;

    // Relations. getParent answers the parent of a child and the owner of a top-level window.
    Hwnd getParent(Hwnd hwnd) const;
    Hwnd setParent(Hwnd hwnd, Hwnd new_parent);
    Hwnd getWindow(Hwnd hwnd, UINT relation) const;
    Hwnd getAncestor(Hwnd hwnd, UINT flags) const;
    bool isChild(Hwnd parent, Hwnd hwnd) const;
    std::vector<Hwnd> children(Hwnd hwnd) const;  // direct children, front of the z-order first
    std::vector<Hwnd> topLevelWindows() const;    // front first, topmost ones before the rest
    Hwnd getDlgItem(Hwnd dialog, int id) const;
    int getDlgCtrlID(Hwnd hwnd) const;

    // Geometry: the window rectangle in screen coordinates and the client rectangle (origin 0,0);
    // the non-client frame comes from the styles at the window's DPI.
    Rect getWindowRect(Hwnd hwnd) const;
    Rect getClientRect(Hwnd hwnd) const;
    Point clientToScreen(Hwnd hwnd, Point point) const;
    Point screenToClient(Hwnd hwnd, Point point) const;
    bool setWindowPos(Hwnd hwnd, Hwnd insert_after, int x, int y, int cx, int cy, UINT flags);
    bool moveWindow(Hwnd hwnd, int x, int y, int cx, int cy);
    Rect adjustWindowRectExForDpi(Rect client, DWORD style, bool menu, DWORD ex_style, unsigned dpi) const;

    // Visibility, enabling, focus, activation, capture.
    bool showWindow(Hwnd hwnd, int command);
    bool isWindowVisible(Hwnd hwnd) const;
    bool enableWindow(Hwnd hwnd, bool enable);  // true when it was disabled before
    bool isWindowEnabled(Hwnd hwnd) const;
    Hwnd setFocus(Hwnd hwnd);
    Hwnd getFocus() const;
    Hwnd setActiveWindow(Hwnd hwnd);
    Hwnd getActiveWindow() const;
    bool setForegroundWindow(Hwnd hwnd);
    Hwnd getForegroundWindow() const;
    Hwnd setCapture(Hwnd hwnd);
    bool releaseCapture();
    Hwnd getCapture() const;

    // Layered attributes and regions: kept for the renderer and the host.
    bool setLayeredWindowAttributes(Hwnd hwnd, ColorRef key, std::uint8_t alpha, DWORD flags);
    std::optional<LayeredAttributes> getLayeredWindowAttributes(Hwnd hwnd) const;
    // Whether a top-level window shows a menu bar, which moves its client area down by SM_CYMENU
    // (set by setMenu; the window rectangle stays, its client area gets WM_SIZE).
    bool setMenuBarPresent(Hwnd hwnd, bool present);
    // A region as a union of rectangles in window coordinates; nullopt removes it.
    bool setWindowRgn(Hwnd hwnd, std::optional<std::vector<Rect>> region);
    std::optional<std::vector<Rect>> getWindowRgn(Hwnd hwnd) const;

    // Messages.
    LResult sendMessage(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
    bool postMessage(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
    // To the calling thread's queue; the next GetMessage after the queue is empty returns 0.
    void postQuitMessage(int exit_code);
    // 1 with a message, 0 with WM_QUIT. Handles sent messages while it waits.
    int getMessage(Msg& msg, Hwnd filter = {}, UINT min = 0, UINT max = 0);
    bool peekMessage(Msg& msg, Hwnd filter = {}, UINT min = 0, UINT max = 0, UINT remove = PM_REMOVE);
    LResult dispatchMessage(const Msg& msg);
    // Waits until the calling thread's queue has a message (posted, sent, timer or quit).
    void waitMessage();
    // A nested message loop (modal dialog, popup menu, drag loop): gets and dispatches messages
    // until done() holds; `filter` may take a message first (IsDialogMessage) and return true
    // when it did. A WM_QUIT ends the loop and is posted again for the outer loop. Returns false
    // when it ended through WM_QUIT.
    bool runNestedLoop(const std::function<bool()>& done, const std::function<bool(Msg&)>& filter = {});
    // The sender of the message being handled on this thread.
    PeerCredentials messageSender() const;

    // Timers on the clock; WM_TIMER is generated when the queue has nothing else, at most one
    // per timer and pass, the earliest due first.
    std::uintptr_t setTimer(Hwnd hwnd, std::uintptr_t id, unsigned elapse_ms);
    bool killTimer(Hwnd hwnd, std::uintptr_t id);

    // Finds a top-level window by class and title (either may be absent: any), case-insensitive,
    // among this process's windows first and then among the windows of other processes.
    Hwnd findWindow(const std::optional<std::wstring>& class_name, const std::optional<std::wstring>& title);

    // Monitors and DPI.
    std::vector<MonitorInfo> monitors() const;
    // Replaces the monitor list (a display change): windows whose DPI changes get WM_DPICHANGED.
    void setMonitors(std::vector<MonitorInfo> monitors);
    HMonitor monitorFromWindow(Hwnd hwnd, DWORD flags) const;
    HMonitor monitorFromPoint(Point point, DWORD flags) const;
    HMonitor monitorFromRect(const Rect& rect, DWORD flags) const;
    std::optional<MonitorInfo> getMonitorInfo(HMonitor monitor) const;
    unsigned getDpiForWindow(Hwnd hwnd) const;
    unsigned getDpiForSystem() const;
    int getSystemMetrics(int index) const;
    int getSystemMetricsForDpi(int index, unsigned dpi) const;
    unsigned getDoubleClickTime() const;
    void setDoubleClickTime(unsigned ms);
    // GetCursorPos: on the host's thread the display's pointer is read first, so a program that
    // asks right after the pointer moved learns where it is, not where the host's last pump saw it.
    Point getCursorPos() const;
    // The host's reading of the display's pointer for getCursorPos, on the calling thread only;
    // an empty function withdraws it.
    void setPointerSync(std::function<void()> sync);
    // What the model shows reaches the display now rather than at the host's next pump: for a
    // program that has another program click on a window right after showing it, as a window
    // shown on Windows is there at once. Nothing without a display, or off the host's thread.
    void flushToDisplay();
    // The host's flush for flushToDisplay, on the calling thread only; an empty function
    // withdraws it.
    void setDisplayFlush(std::function<void()> flush);
    // SetCursorPos: inside the clip rectangle while one is set; the host moves the display's
    // pointer there too.
    void setCursorPos(Point point);
    // The host tells where the display's pointer is: the cursor follows (inside the clip
    // rectangle) without counting as a placement of a program.
    void followPointer(Point point);
    // How many times a program placed the cursor (setCursorPos), for the host to move the
    // display's pointer after each.
    std::uint64_t cursorPlacements() const;
    // ClipCursor: the cursor stays inside the rectangle (right and bottom exclusive) until
    // nothing releases it; the host keeps the display's pointer inside it too.
    void clipCursor(std::optional<Rect> rect);
    std::optional<Rect> getClipCursor() const;
    // SetCursor: the pointer's shape from now on, the previous one answered; kNoCursor hides the
    // pointer (the host draws none over this program's windows) until a shape is set again.
    HCursor setCursor(HCursor cursor);
    HCursor getCursor() const;
    // TrackMouseEvent for a window of this process: TME_HOVER asks for one WM_MOUSEHOVER once the
    // pointer has been over the window for `hover_ms`, TME_LEAVE for one WM_MOUSELEAVE when it
    // leaves the window (at once when it is not over it); TME_CANCEL withdraws what the flags
    // name. False for a window that is not one of this process.
    bool trackMouseEvent(Hwnd hwnd, DWORD flags, unsigned hover_ms);
    // The input side tells which window the pointer is over (none: no window of this process);
    // a window it left that tracks the leave gets WM_MOUSELEAVE.
    void setPointerWindow(Hwnd hwnd);

    // MessageBox: shown to a person by the installed display when it can show it and no answer
    // is queued, else answered by the recorder; kept by the recorder either way.
    int messageBox(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT type);
    // Shows a message box on the display and answers the button pressed; nullopt when it cannot
    // show it (another thread's box). The host installs one; an empty one removes it.
    using MessageBoxDisplay =
        std::function<std::optional<int>(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT type)>;
    void setMessageBoxDisplay(MessageBoxDisplay display);

    // The desktop-wide state behind the clipboard (clipboard.hpp) and the drop-target registry
    // (drag_drop.hpp): one per window system, so each test starts with its own.
    ClipboardState& clipboardState();
    DragDropState& dragDropState();

    struct Impl;

private:
    explicit WindowSystem(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// WindowSystem::current(), for window procedures.
inline WindowSystem& system() { return WindowSystem::current(); }

// The receiver's own copy of a WM_COPYDATA record (lParam), to keep beyond the call.
core::Bytes copyOfCopyData(LParam lparam);

}  // namespace platform::ui
