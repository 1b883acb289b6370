#pragma once

// The state behind WindowSystem, shared by its source files; not part of the interface.

#include "core/bytes.hpp"
#include "platform/ui/window_system.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform::ui {

class RemoteWindows;

struct SentMessage {
    Hwnd hwnd;
    UINT message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    PeerCredentials sender;
    LResult result = 0;
    bool done = false;
    // Woken when done; empty for a message from another process, which completes through on_done.
    std::shared_ptr<struct Queue> waiter;
    std::function<void(LResult)> on_done;
    // A WM_COPYDATA from another process: the receiver's buffer, valid during the call.
    core::Bytes data;
    CopyDataStruct copy_data;
};

struct QueuedMessage {
    Msg msg;
    PeerCredentials sender;
};

// The message queue of one thread, and the per-thread input state Windows keeps with it.
struct Queue {
    std::thread::id thread;
    std::condition_variable wake;
    std::deque<QueuedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    bool quit = false;
    int quit_code = 0;
    bool dead = false;
    Hwnd focus;
    Hwnd active;
    Hwnd capture;
};

struct Timer {
    Hwnd hwnd;
    std::uintptr_t id = 0;
    std::chrono::milliseconds period{0};
    Clock::TimePoint due;
    std::uint64_t order = 0;
};

// A window's TrackMouseEvent request.
struct MouseTrack {
    Hwnd hwnd;
    std::optional<Clock::TimePoint> hover_due;
    bool leave = false;
};

struct Window {
    Hwnd handle;
    std::shared_ptr<Queue> queue;
    WindowProc proc = nullptr;
    std::wstring class_name;
    std::wstring text;
    WParam font = 0;  // WM_SETFONT's handle; 0: the system's (dialog) font
    DWORD style = 0;
    DWORD ex_style = 0;
    std::intptr_t id = 0;
    LParam user_data = 0;
    LParam msg_result = 0;
    Hwnd parent;  // the parent of a child window
    Hwnd owner;   // the owner of a top-level window
    std::vector<Hwnd> children;  // front of the z-order first
    Rect rect;  // in the parent's client coordinates; screen coordinates for a top-level window
    unsigned dpi = 96;
    bool destroying = false;
    bool in_dpi_change = false;
    std::optional<Rect> normal_rect;  // the rectangle to restore after maximizing
    std::optional<LayeredAttributes> layered;
    std::optional<std::vector<Rect>> region;
    // A menu bar takes the top of the non-client area (SetMenu).
    bool has_menu_bar = false;
    // A window of another process: where to reach it. Such a handle has no queue and no procedure.
    std::filesystem::path remote_socket;
};

struct WindowSystem::Impl : std::enable_shared_from_this<WindowSystem::Impl> {
    explicit Impl(Options opts);
    ~Impl();

    Options options;
    std::shared_ptr<Clock> clock;
    int clock_listener = 0;
    MessageBoxRecorder message_boxes;
    WindowSystem::MessageBoxDisplay message_box_display;  // under mutex
    PeerCredentials self;

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Queue>> queues;
    std::map<std::wstring, WindowClass> local_classes;   // keys lower-cased
    std::map<std::wstring, WindowClass> system_classes;  // keys lower-cased
    std::map<std::wstring, UINT> registered_messages;     // keys lower-cased
    std::vector<std::wstring> registered_names;           // as first spelt, from 0xC000 on
    std::shared_ptr<ClipboardState> clipboard;            // made on first use
    std::shared_ptr<DragDropState> drag_drop;             // made on first use
    std::vector<std::unique_ptr<Window>> slots;           // index = handle & 0xFFFF, slot 0 unused
    std::vector<std::uint16_t> generations;
    std::vector<Hwnd> top_level;  // front first
    std::vector<Timer> timers;
    std::uint64_t timer_order = 0;
    std::vector<MonitorInfo> monitors;
    Hwnd foreground;
    unsigned double_click_ms = 500;
    Point cursor;
    std::optional<Rect> cursor_clip;
    HCursor cursor_shape = IDC_ARROW;
    std::uint64_t cursor_placements = 0;
    std::function<void()> pointer_sync;
    std::thread::id pointer_sync_thread;
    std::function<void()> display_flush;
    std::thread::id display_flush_thread;
    // The window the pointer is over, as the input side last said.
    Hwnd pointer_window;
    std::vector<MouseTrack> mouse_tracks;
    std::unique_ptr<RemoteWindows> remote;
    unsigned system_dpi = 96;

    // All of these expect the mutex to be held.
    Window* find(Hwnd hwnd) const;
    Window& get(Hwnd hwnd) const;  // the caller has checked the handle
    std::shared_ptr<Queue> queueForThisThread();
    Queue* existingQueueForThisThread() const;
    const WindowClass* findClass(const std::wstring& name) const;
    Point clientOrigin(const Window& window) const;  // of the window's client area, on screen
    Rect screenRect(const Window& window) const;
    Rect nonClientInsets(const Window& window) const;  // left, top, right, bottom widths
    std::vector<Hwnd>& siblings(const Window& window);
    void removeFromSiblings(const Window& window);
    void insertInZOrder(Window& window, Hwnd insert_after);
    Hwnd rootOf(Hwnd hwnd) const;
    std::size_t monitorIndexForRect(const Rect& rect) const;  // nearest; the list is never empty
    void wakeAll();
    void wake(Queue& queue);

    // Sends without the mutex held (it is released and taken again).
    LResult sendLocked(std::unique_lock<std::mutex>& lock, Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
    void completeSent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<SentMessage>& sent, LResult result);
    // Runs every message sent to this thread's queue; true when it ran any.
    bool serviceIncoming(std::unique_lock<std::mutex>& lock, Queue& queue);
    bool fetch(std::unique_lock<std::mutex>& lock, Queue& queue, Msg& msg, Hwnd filter, UINT min, UINT max,
               bool remove, bool wait);
    void threadExit(const std::shared_ptr<Queue>& queue);
    // Entry points of messages from other processes (they take the mutex themselves).
    bool postFromPeer(Hwnd hwnd, UINT message, WParam wparam, LParam lparam, const PeerCredentials& sender);
    bool sendFromPeer(const std::shared_ptr<SentMessage>& sent);
    // Puts a window into a free slot of the table and gives it its handle; null when full.
    Hwnd allocate(std::unique_ptr<Window> window);
    // Takes a destroyed window out of every table.
    void erase(Hwnd hwnd);
    Queue* queueOf(Hwnd hwnd) const;
    // A window procedure called on this thread with the mutex released.
    LResult callOnThisThread(std::unique_lock<std::mutex>& lock, Hwnd hwnd, UINT message, WParam wparam,
                             LParam lparam);
    // Sends WM_GETDPISCALEDSIZE and WM_DPICHANGED when the window's monitor has another DPI.
    void checkDpi(std::unique_lock<std::mutex>& lock, Hwnd hwnd);
};

std::wstring lowerCase(const std::wstring& text);
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

}  // namespace platform::ui
