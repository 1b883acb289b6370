#include "platform/ui/window_system.hpp"

#include "platform/ui/dialog_manager.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace platform::ui {
namespace {

struct Record {
    Hwnd hwnd;
    UINT message;
    WParam wparam;
    LParam lparam;
    friend bool operator==(const Record&, const Record&) = default;
};

// What the recording procedure saw, in order, from every thread.
std::mutex g_mutex;
std::vector<Record> g_records;
std::vector<UINT> g_watched;  // only these messages are recorded

void record(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    std::lock_guard lock(g_mutex);
    if (std::find(g_watched.begin(), g_watched.end(), message) != g_watched.end()) {
        g_records.push_back(Record{hwnd, message, wparam, lparam});
    }
}

std::vector<Record> records() {
    std::lock_guard lock(g_mutex);
    return g_records;
}

Rect g_last_suggested;

LResult recordingProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_DPICHANGED) g_last_suggested = *reinterpret_cast<const Rect*>(lparam);
    record(hwnd, message, wparam, lparam);
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

constexpr UINT WM_ANSWER = WM_APP + 7;

// Answers WM_ANSWER with wParam + 1, from the thread it runs on, and WM_APP + 8 by sending
// WM_ANSWER to the window in lParam (a send back across threads).
LResult answeringProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    record(hwnd, message, wparam, lparam);
    if (message == WM_ANSWER) return static_cast<LResult>(wparam + 1);
    if (message == WM_APP + 8) return system().sendMessage(Hwnd::fromLParam(lparam), WM_ANSWER, wparam * 10, 0);
    if (message == WM_APP + 9) system().postQuitMessage(0);
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

class WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(g_mutex);
            g_records.clear();
            g_watched.clear();
        }
        clock_ = std::make_shared<ManualClock>();
        WindowSystem::Options options;
        options.clock = clock_;
        options.monitors = {
            MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 96, true, L"DISPLAY1"},
            MonitorInfo{Rect{1920, 0, 3840, 1080}, Rect{1920, 0, 3840, 1040}, 144, false, L"DISPLAY2"},
        };
        auto created = WindowSystem::create(std::move(options));
        ASSERT_TRUE(created) << created.error().message();
        ui_ = std::move(created.value());
        ASSERT_TRUE(ui_->registerClass(WindowClass{L"Recorder", &recordingProc}));
        ASSERT_TRUE(ui_->registerClass(WindowClass{L"Answerer", &answeringProc}));
    }

    void watch(std::vector<UINT> messages) {
        std::lock_guard lock(g_mutex);
        g_watched = std::move(messages);
        g_records.clear();
    }

    Hwnd topLevel(const wchar_t* title, DWORD ex_style = 0, Rect r = Rect{100, 100, 500, 400}) {
        return ui_->createWindowEx(ex_style, L"Recorder", title, WS_OVERLAPPEDWINDOW, r.left, r.top, r.width(),
                                   r.height(), {}, 0);
    }

    std::vector<Msg> drain() {
        std::vector<Msg> out;
        Msg msg;
        while (ui_->peekMessage(msg)) out.push_back(msg);
        return out;
    }

    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<WindowSystem> ui_;
};

TEST_F(WindowSystemTest, CreationAndDestructionSendTheirMessagesInWindowsOrder) {
    watch({WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY});
    const Hwnd parent = topLevel(L"parent");
    const Hwnd child = ui_->createWindowEx(0, L"Recorder", L"child", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, 5);
    ASSERT_TRUE(parent && child);
    EXPECT_EQ(ui_->getDlgItem(parent, 5), child);
    EXPECT_TRUE(ui_->destroyWindow(parent));
    const auto seen = records();
    std::vector<std::pair<Hwnd, UINT>> order;
    for (const auto& r : seen) order.emplace_back(r.hwnd, r.message);
    const std::vector<std::pair<Hwnd, UINT>> expected{
        {parent, WM_NCCREATE}, {parent, WM_CREATE},  {child, WM_NCCREATE},   {child, WM_CREATE},
        {parent, WM_DESTROY},  {child, WM_DESTROY},  {child, WM_NCDESTROY},  {parent, WM_NCDESTROY},
    };
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(ui_->isWindow(parent));
    EXPECT_FALSE(ui_->isWindow(child));
    // The slot is used again, but the stale handle never reaches the new window.
    const Hwnd next = topLevel(L"next");
    EXPECT_NE(next, parent);
    EXPECT_NE(next, child);
    EXPECT_FALSE(ui_->isWindow(parent));
    EXPECT_EQ(ui_->sendMessage(parent, WM_ANSWER, 1, 0), 0);
}

LResult refusingProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    const auto* cs = reinterpret_cast<const CreateStruct*>(lparam);
    if (message == WM_NCCREATE && cs->lpszName == L"no-nc") return 0;
    if (message == WM_CREATE && cs->lpszName == L"no-create") return -1;
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(WindowSystemTest, CreationFailsWhenNcCreateOrCreateRefuses) {
    ASSERT_TRUE(ui_->registerClass(WindowClass{L"Refuser", &refusingProc}));
    EXPECT_FALSE(ui_->createWindowEx(0, L"Refuser", L"no-nc", 0, 0, 0, 1, 1, {}, 0));
    EXPECT_FALSE(ui_->createWindowEx(0, L"Refuser", L"no-create", 0, 0, 0, 1, 1, {}, 0));
    EXPECT_TRUE(ui_->createWindowEx(0, L"Refuser", L"fine", 0, 0, 0, 1, 1, {}, 0));
    EXPECT_TRUE(ui_->topLevelWindows().size() == 1);
    EXPECT_FALSE(ui_->createWindowEx(0, L"NoSuchClass", L"x", 0, 0, 0, 1, 1, {}, 0));
}

LResult localStaticProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_ANSWER) return 99;
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(WindowSystemTest, ApplicationClassIsFoundBeforeTheSystemClassOfTheSameName) {
    const Hwnd system_static = ui_->createWindowEx(0, L"STATIC", L"", 0, 0, 0, 0, 0, {}, 0);
    EXPECT_EQ(ui_->sendMessage(system_static, WM_ANSWER, 0, 0), 0);
    ASSERT_TRUE(ui_->registerClass(WindowClass{L"STATIC", &localStaticProc}));
    EXPECT_FALSE(ui_->registerClass(WindowClass{L"static", &localStaticProc}));
    const Hwnd own_static = ui_->createWindowEx(0, L"Static", L"", 0, 0, 0, 0, 0, {}, 0);
    EXPECT_EQ(ui_->sendMessage(own_static, WM_ANSWER, 0, 0), 99);
}

TEST_F(WindowSystemTest, SendOnTheWindowsOwnThreadRunsInline) {
    const Hwnd a = ui_->createWindowEx(0, L"Answerer", L"a", 0, 0, 0, 1, 1, {}, 0);
    EXPECT_EQ(ui_->sendMessage(a, WM_ANSWER, 41, 0), 42);
    // Nothing went through the queue.
    EXPECT_TRUE(drain().empty());
}

TEST_F(WindowSystemTest, SendFromAnotherThreadRunsOnTheWindowsThreadWhileItWaitsInAModalDialog) {
    watch({WM_ANSWER});
    const Hwnd owner = ui_->createWindowEx(0, L"Answerer", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, {}, 0);
    std::promise<void> idle;
    auto idle_future = idle.get_future();
    std::thread sender([&] {
        idle_future.wait();
        const LResult answer = ui_->sendMessage(owner, WM_ANSWER, 6, 0);
        EXPECT_EQ(answer, 7);
        // Then close the dialog from here, through the window under the owner.
        const Hwnd dialog = ui_->getWindow(owner, GW_HWNDFIRST);
        ui_->sendMessage(dialog, WM_CLOSE, 0, 0);
    });
    static std::promise<void>* s_idle = nullptr;
    s_idle = &idle;
    DialogTemplate dialog;
    dialog.title = L"modal";
    dialog.cx = 100;
    dialog.cy = 50;
    const auto proc = [](Hwnd hwnd, UINT message, WParam wparam, LParam) -> LResult {
        if (message == WM_INITDIALOG && s_idle) {
            s_idle->set_value();
            s_idle = nullptr;
        }
        if (message == WM_COMMAND && loWord(wparam) == IDCANCEL) {
            endDialog(hwnd, IDCANCEL);
            return 1;
        }
        return 0;
    };
    const LResult result = dialogBoxIndirect(dialog, owner, proc, 0);
    sender.join();
    EXPECT_EQ(result, IDCANCEL);
    const auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Record{owner, WM_ANSWER, 6, 0}));
    EXPECT_TRUE(ui_->isWindowEnabled(owner));
    EXPECT_EQ(ui_->topLevelWindows(), std::vector<Hwnd>{owner});
}

TEST_F(WindowSystemTest, SendIsServicedWhileTheWindowsThreadRunsANestedLoop) {
    watch({WM_ANSWER, WM_APP + 20});
    const Hwnd owner = ui_->createWindowEx(0, L"Answerer", L"owner", 0, 0, 0, 1, 1, {}, 0);
    std::promise<void> in_loop;
    std::thread sender([&] {
        in_loop.get_future().wait();
        EXPECT_EQ(ui_->sendMessage(owner, WM_ANSWER, 20, 0), 21);
        ui_->postMessage(owner, WM_APP + 20, 0, 0);  // what ends the drag or menu loop
    });
    // A drag or menu loop: runs until its own ending message has been dispatched.
    bool ended = false;
    ui_->postMessage(owner, WM_APP + 19, 0, 0);
    const bool finished = ui_->runNestedLoop([&] { return ended; }, [&](Msg& msg) {
        if (msg.message == WM_APP + 19) in_loop.set_value();
        if (msg.message == WM_APP + 20) ended = true;
        return false;
    });
    sender.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(records(), (std::vector<Record>{{owner, WM_ANSWER, 20, 0}, {owner, WM_APP + 20, 0, 0}}));
}

TEST_F(WindowSystemTest, TwoThreadsThatSendToEachOtherDoNotDeadlock) {
    const Hwnd here = ui_->createWindowEx(0, L"Answerer", L"here", 0, 0, 0, 1, 1, {}, 0);
    std::promise<Hwnd> there_promise;
    std::thread other([&] {
        const Hwnd there = ui_->createWindowEx(0, L"Answerer", L"there", 0, 0, 0, 1, 1, {}, 0);
        there_promise.set_value(there);
        Msg msg;
        while (ui_->getMessage(msg)) ui_->dispatchMessage(msg);
    });
    const Hwnd there = there_promise.get_future().get();
    // "there" answers by sending back to "here", whose thread is waiting in this send.
    EXPECT_EQ(ui_->sendMessage(there, WM_APP + 8, 3, here.toLParam()), 31);
    ui_->postMessage(there, WM_APP + 9, 0, 0);
    other.join();
    // The thread took its window with it.
    EXPECT_FALSE(ui_->isWindow(there));
    EXPECT_EQ(ui_->sendMessage(there, WM_ANSWER, 1, 0), 0);
}


TEST_F(WindowSystemTest, PostedMessagesComeInOrderBeforeQuitAndCopyDataCannotBePosted) {
    const Hwnd a = topLevel(L"a");
    const Hwnd b = topLevel(L"b");
    EXPECT_TRUE(ui_->postMessage(a, WM_APP + 1, 1, 0));
    EXPECT_TRUE(ui_->postMessage(b, WM_APP + 2, 2, 0));
    EXPECT_TRUE(ui_->postMessage(a, WM_APP + 3, 3, 0));
    ui_->postQuitMessage(4);
    CopyDataStruct data{1, 0, nullptr};
    EXPECT_FALSE(ui_->postMessage(a, WM_COPYDATA, 0, reinterpret_cast<LParam>(&data)));
    EXPECT_FALSE(ui_->postMessage(Hwnd{0x00050005}, WM_APP, 0, 0));

    Msg msg;
    // A filter takes the first matching message and leaves the rest in order.
    ASSERT_TRUE(ui_->peekMessage(msg, b));
    EXPECT_EQ(msg.message, WM_APP + 2u);
    ASSERT_TRUE(ui_->peekMessage(msg, {}, WM_APP + 3, WM_APP + 3, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_EQ(ui_->getMessage(msg), 1);
    EXPECT_EQ(msg.message, WM_APP + 1u);
    ASSERT_EQ(ui_->getMessage(msg), 1);
    EXPECT_EQ(msg.message, WM_APP + 3u);
    EXPECT_EQ(ui_->getMessage(msg), 0);
    EXPECT_EQ(msg.wParam, 4u);
    EXPECT_FALSE(ui_->peekMessage(msg));
}

TEST_F(WindowSystemTest, NestedLoopEndsOnQuitAndLeavesTheQuitForTheOuterLoop) {
    ui_->postQuitMessage(9);
    EXPECT_FALSE(ui_->runNestedLoop([] { return false; }));
    Msg msg;
    EXPECT_EQ(ui_->getMessage(msg), 0);
    EXPECT_EQ(msg.wParam, 9u);
}

TEST_F(WindowSystemTest, TimersFireOnTheManualClockEarliestFirstWithoutCatchingUp) {
    const Hwnd a = topLevel(L"a");
    const Hwnd b = topLevel(L"b");
    ui_->setTimer(a, 1, 100);
    ui_->setTimer(b, 2, 30);
    ui_->setTimer(a, 3, 60);
    ui_->setTimer(b, 4, 60);  // due with 3, set later: comes after it
    EXPECT_TRUE(drain().empty());
    clock_->advance(std::chrono::milliseconds(29));
    EXPECT_TRUE(drain().empty());
    clock_->advance(std::chrono::milliseconds(71));  // t = 100: every timer is due, 2 three times over
    std::vector<std::pair<Hwnd, WParam>> fired;
    for (const auto& msg : drain()) {
        ASSERT_EQ(msg.message, WM_TIMER);
        fired.emplace_back(msg.hwnd, msg.wParam);
    }
    const std::vector<std::pair<Hwnd, WParam>> expected{{b, 2}, {a, 3}, {b, 4}, {a, 1}};
    EXPECT_EQ(fired, expected);
    EXPECT_TRUE(ui_->killTimer(a, 3));
    EXPECT_FALSE(ui_->killTimer(a, 3));
    clock_->advance(std::chrono::milliseconds(60));  // t = 160: 2 (due 130) and 4 (due 160)
    fired.clear();
    for (const auto& msg : drain()) fired.emplace_back(msg.hwnd, msg.wParam);
    EXPECT_EQ(fired, (std::vector<std::pair<Hwnd, WParam>>{{b, 2}, {b, 4}}));
    // A destroyed window's timers go with it.
    ui_->destroyWindow(b);
    clock_->advance(std::chrono::milliseconds(1000));
    fired.clear();
    for (const auto& msg : drain()) fired.emplace_back(msg.hwnd, msg.wParam);
    EXPECT_EQ(fired, (std::vector<std::pair<Hwnd, WParam>>{{a, 1}}));
}

// A timer whose message is read late keeps the pace it was set to: the next one is due a period
// after the last was due, not after it was read; periods missed meanwhile give no message.
TEST_F(WindowSystemTest, ATimerReadLateKeepsItsPace) {
    const Hwnd w = topLevel(L"paced");
    drain();
    ui_->setTimer(w, 1, 16);
    const auto timersAfter = [&](int ms) {
        clock_->advance(std::chrono::milliseconds(ms));
        const auto messages = drain();
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), [](const Msg& m) { return m.message == WM_TIMER; }));
    };
    struct Step {
        const char* name;
        int advance_ms;
        int timers;
    };
    const Step steps[] = {
        {"t = 15: not yet due", 15, 0},
        {"t = 20: due at 16, read 4 ms late", 5, 1},
        {"t = 31: the next is due at 32, not 36", 11, 0},
        {"t = 32: due", 1, 1},
        {"t = 90: three periods passed, one message", 58, 1},
        {"t = 95: the next is due at 96", 5, 0},
        {"t = 96: due", 1, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(timersAfter(step.advance_ms), step.timers);
    }
}

TEST_F(WindowSystemTest, MouseTrackingPostsOneHoverAfterItsTimeAndOneLeave) {
    const Hwnd w = topLevel(L"tracked");
    const Hwnd other = topLevel(L"other");
    drain();
    ui_->setCursorPos(ui_->clientToScreen(w, Point{7, 9}));
    ui_->setPointerWindow(w);
    ASSERT_TRUE(ui_->trackMouseEvent(w, TME_HOVER | TME_LEAVE, 5));
    clock_->advance(std::chrono::milliseconds(4));
    EXPECT_TRUE(drain().empty());
    clock_->advance(std::chrono::milliseconds(1));
    auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].hwnd, w);
    EXPECT_EQ(seen[0].message, WM_MOUSEHOVER);
    EXPECT_EQ(seen[0].lParam, makeLParam(7, 9));
    clock_->advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(drain().empty());

    SCOPED_TRACE("the pointer moves to another window: one leave");
    ui_->setPointerWindow(other);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].hwnd, w);
    EXPECT_EQ(seen[0].message, WM_MOUSELEAVE);
    ui_->setPointerWindow({});
    EXPECT_TRUE(drain().empty());

    SCOPED_TRACE("asked while the pointer is elsewhere: the leave at once, no hover");
    ASSERT_TRUE(ui_->trackMouseEvent(w, TME_HOVER | TME_LEAVE, 1));
    clock_->advance(std::chrono::milliseconds(10));
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_MOUSELEAVE);

    SCOPED_TRACE("cancelled: nothing");
    ui_->setPointerWindow(w);
    ASSERT_TRUE(ui_->trackMouseEvent(w, TME_HOVER | TME_LEAVE, 1));
    ASSERT_TRUE(ui_->trackMouseEvent(w, TME_CANCEL | TME_HOVER | TME_LEAVE, 0));
    clock_->advance(std::chrono::milliseconds(10));
    ui_->setPointerWindow(other);
    EXPECT_TRUE(drain().empty());

    SCOPED_TRACE("a destroyed window is tracked no more");
    ui_->setPointerWindow(w);
    ASSERT_TRUE(ui_->trackMouseEvent(w, TME_LEAVE, 0));
    ui_->destroyWindow(w);
    ui_->setPointerWindow(other);
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(ui_->trackMouseEvent(w, TME_LEAVE, 0));
}

TEST_F(WindowSystemTest, ClippedCursorStaysInsideTheRectangleUntilReleased) {
    ui_->setCursorPos({500, 500});
    ui_->clipCursor(Rect{10, 20, 110, 220});
    EXPECT_EQ(ui_->getClipCursor(), (Rect{10, 20, 110, 220}));
    EXPECT_EQ(ui_->getCursorPos(), (Point{109, 219}));  // right and bottom are outside
    ui_->setCursorPos({0, 0});
    EXPECT_EQ(ui_->getCursorPos(), (Point{10, 20}));
    ui_->setCursorPos({50, 60});
    EXPECT_EQ(ui_->getCursorPos(), (Point{50, 60}));
    ui_->clipCursor(std::nullopt);
    EXPECT_EQ(ui_->getClipCursor(), std::nullopt);
    ui_->setCursorPos({0, 0});
    EXPECT_EQ(ui_->getCursorPos(), (Point{0, 0}));
}

TEST_F(WindowSystemTest, AdvancingTheClockWakesAThreadWaitingForItsTimer) {
    std::promise<Hwnd> created;
    std::promise<WParam> fired;
    std::thread loop([&] {
        const Hwnd w = ui_->createWindowEx(0, L"Recorder", L"timer", 0, 0, 0, 1, 1, {}, 0);
        ui_->setTimer(w, 50, 100);
        created.set_value(w);
        Msg msg;
        ui_->getMessage(msg);
        fired.set_value(msg.message == WM_TIMER ? msg.wParam : 0);
    });
    created.get_future().wait();
    clock_->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(fired.get_future().get(), 50u);
    loop.join();
}

TEST_F(WindowSystemTest, RegisteredMessagesAreStablePerNameInTheirRangeAndCanBeBroadcast) {
    const UINT taskbar = ui_->registerWindowMessage(L"TaskbarCreated");
    EXPECT_GE(taskbar, kFirstRegisteredMessage);
    EXPECT_LE(taskbar, kLastRegisteredMessage);
    EXPECT_EQ(ui_->registerWindowMessage(L"taskbarcreated"), taskbar);
    // The shell's restart reaches every top-level window.
    const Hwnd a = topLevel(L"a");
    const Hwnd b = topLevel(L"b");
    const Hwnd child = ui_->createWindowEx(0, L"Recorder", L"", WS_CHILD, 0, 0, 1, 1, a, 1);
    ASSERT_TRUE(child);
    EXPECT_TRUE(ui_->postMessage(HWND_BROADCAST, taskbar, 0, 0));
    std::vector<Hwnd> reached;
    for (const auto& msg : drain()) {
        if (msg.message == taskbar) reached.push_back(msg.hwnd);
    }
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, (std::vector<Hwnd>{a, b}));
    const UINT other = ui_->registerWindowMessage(L"TOOLBAR_POPUPMENU");
    EXPECT_NE(other, taskbar);
    EXPECT_GE(other, kFirstRegisteredMessage);
    EXPECT_EQ(ui_->registerWindowMessage(L""), 0u);
}

TEST_F(WindowSystemTest, ZOrderKeepsTopmostWindowsInFront) {
    const Hwnd a = topLevel(L"a");
    const Hwnd top = topLevel(L"top", WS_EX_TOPMOST);
    const Hwnd b = topLevel(L"b");
    EXPECT_EQ(ui_->topLevelWindows(), (std::vector<Hwnd>{top, b, a}));
    ui_->setWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(ui_->topLevelWindows(), (std::vector<Hwnd>{top, a, b}));
    ui_->setWindowPos(b, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(ui_->topLevelWindows(), (std::vector<Hwnd>{b, top, a}));
    EXPECT_TRUE(ui_->exStyle(b) & WS_EX_TOPMOST);
    ui_->setWindowPos(top, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(ui_->topLevelWindows(), (std::vector<Hwnd>{b, top, a}));
    ui_->setWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(ui_->topLevelWindows(), (std::vector<Hwnd>{b, a, top}));
    EXPECT_EQ(ui_->getWindow(a, GW_HWNDNEXT), top);
    EXPECT_EQ(ui_->getWindow(a, GW_HWNDPREV), b);
}

TEST_F(WindowSystemTest, FocusActivationAndCaptureTellBothWindows) {
    watch({WM_SETFOCUS, WM_KILLFOCUS, WM_ACTIVATE, WM_CAPTURECHANGED});
    const Hwnd frame = topLevel(L"frame");
    const Hwnd one = ui_->createWindowEx(0, L"Recorder", L"", WS_CHILD, 0, 0, 5, 5, frame, 1);
    const Hwnd two = ui_->createWindowEx(0, L"Recorder", L"", WS_CHILD, 0, 0, 5, 5, frame, 2);
    ui_->setFocus(one);
    EXPECT_EQ(ui_->getActiveWindow(), frame);
    EXPECT_EQ(ui_->getForegroundWindow(), frame);
    EXPECT_EQ(ui_->setFocus(two), one);
    // Activation gives the frame the focus first (the default procedure's WM_ACTIVATE).
    EXPECT_EQ(records(), (std::vector<Record>{{frame, WM_ACTIVATE, WA_ACTIVE, 0},
                                              {frame, WM_SETFOCUS, 0, 0},
                                              {frame, WM_KILLFOCUS, one.toWParam(), 0},
                                              {one, WM_SETFOCUS, frame.toWParam(), 0},
                                              {one, WM_KILLFOCUS, two.toWParam(), 0},
                                              {two, WM_SETFOCUS, one.toWParam(), 0}}));
    watch({WM_SETFOCUS, WM_KILLFOCUS, WM_ACTIVATE, WM_CAPTURECHANGED});
    ui_->setCapture(one);
    ui_->setCapture(two);
    EXPECT_EQ(ui_->getCapture(), two);
    ui_->destroyWindow(two);
    EXPECT_FALSE(ui_->getFocus());
    EXPECT_FALSE(ui_->getCapture());
    EXPECT_EQ(records(), (std::vector<Record>{{one, WM_CAPTURECHANGED, 0, two.toLParam()},
                                              {two, WM_CAPTURECHANGED, 0, 0},
                                              {two, WM_KILLFOCUS, 0, 0}}));
}

TEST_F(WindowSystemTest, ShowAndEnableReportThePreviousStateAndVisibilityFollowsTheParent) {
    watch({WM_SHOWWINDOW, WM_ENABLE});
    const Hwnd frame = topLevel(L"frame", WS_EX_NOACTIVATE);
    const Hwnd child = ui_->createWindowEx(0, L"Recorder", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, frame, 1);
    EXPECT_FALSE(ui_->isWindowVisible(child));
    EXPECT_FALSE(ui_->showWindow(frame, SW_SHOW));
    EXPECT_TRUE(ui_->isWindowVisible(child));
    EXPECT_FALSE(ui_->getActiveWindow());  // a no-activate window stays inactive
    EXPECT_TRUE(ui_->showWindow(frame, SW_HIDE));
    EXPECT_FALSE(ui_->isWindowVisible(child));
    EXPECT_FALSE(ui_->enableWindow(frame, false));
    EXPECT_TRUE(ui_->enableWindow(frame, false));
    EXPECT_TRUE(ui_->enableWindow(frame, true));
    EXPECT_EQ(records(), (std::vector<Record>{{child, WM_SHOWWINDOW, 1, 0},
                                              {frame, WM_SHOWWINDOW, 1, 0},
                                              {frame, WM_SHOWWINDOW, 0, 0},
                                              {frame, WM_ENABLE, 0, 0},
                                              {frame, WM_ENABLE, 1, 0}}));
}

TEST_F(WindowSystemTest, LayeredAttributesNeedTheLayeredStyleAndRegionsAreKept) {
    const Hwnd plain = topLevel(L"plain");
    const Hwnd layered = topLevel(L"layered", WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_ACCEPTFILES);
    EXPECT_FALSE(ui_->setLayeredWindowAttributes(plain, 0, 1, LWA_ALPHA));
    EXPECT_TRUE(ui_->setLayeredWindowAttributes(layered, 0, 1, LWA_ALPHA));
    EXPECT_EQ(ui_->getLayeredWindowAttributes(layered), (LayeredAttributes{0, 1, LWA_ALPHA}));
    EXPECT_EQ(ui_->exStyle(layered), 0x08080018u);
    EXPECT_FALSE(ui_->getWindowRgn(plain));
    ui_->setWindowRgn(plain, std::vector<Rect>{{0, 0, 10, 10}, {20, 0, 30, 10}});
    EXPECT_EQ(ui_->getWindowRgn(plain)->size(), 2u);
    ui_->setWindowRgn(plain, std::nullopt);
    EXPECT_FALSE(ui_->getWindowRgn(plain));
}

TEST_F(WindowSystemTest, TextAndGeometryFollowTheFrameStyles) {
    const Hwnd frame = topLevel(L"Velmar Center");
    EXPECT_EQ(ui_->getWindowText(frame), L"Velmar Center");
    EXPECT_TRUE(ui_->setWindowText(frame, L"renamed"));
    EXPECT_EQ(ui_->getWindowText(frame), L"renamed");
    // WS_OVERLAPPEDWINDOW at 96 DPI: caption 23, sizing frame 4 + padded border 4.
    EXPECT_EQ(ui_->getWindowRect(frame), (Rect{100, 100, 500, 400}));
    EXPECT_EQ(ui_->getClientRect(frame), (Rect{0, 0, 400 - 16, 300 - 23 - 16}));
    const Hwnd child = ui_->createWindowEx(0, L"Recorder", L"", WS_CHILD, 10, 20, 30, 40, frame, 3);
    EXPECT_EQ(ui_->getWindowRect(child), (Rect{118, 151, 148, 191}));
    EXPECT_EQ(ui_->clientToScreen(child, Point{1, 1}), (Point{119, 152}));
    EXPECT_EQ(ui_->screenToClient(frame, Point{108, 131}), (Point{0, 0}));
    EXPECT_EQ(ui_->adjustWindowRectExForDpi(Rect{0, 0, 100, 100}, WS_CAPTION | WS_SYSMENU, true, 0, 144),
              (Rect{-5, -35 - 30 - 5, 105, 105}));
}

TEST_F(WindowSystemTest, MovingToAMonitorOfAnotherDpiProposesAScaledSizeAndSendsDpiChanged) {
    watch({WM_GETDPISCALEDSIZE, WM_DPICHANGED, WM_DPICHANGED_BEFOREPARENT, WM_DPICHANGED_AFTERPARENT});
    const Hwnd frame = topLevel(L"frame", 0, Rect{100, 100, 500, 400});
    const Hwnd child = ui_->createWindowEx(0, L"Recorder", L"", WS_CHILD, 0, 0, 10, 10, frame, 1);
    EXPECT_EQ(ui_->getDpiForWindow(frame), 96u);
    ui_->setWindowPos(frame, {}, 2000, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(ui_->getDpiForWindow(frame), 144u);
    EXPECT_EQ(ui_->getDpiForWindow(child), 144u);
    const auto seen = records();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].message, WM_GETDPISCALEDSIZE);
    EXPECT_EQ(seen[0].wparam, 144u);
    EXPECT_EQ(seen[1], (Record{child, WM_DPICHANGED_BEFOREPARENT, 0, 0}));
    EXPECT_EQ(seen[2].message, WM_DPICHANGED);
    EXPECT_EQ(seen[2].wparam, makeWParam(144, 144));
    // 400 x 300 at 96 DPI becomes 600 x 450 at 144 DPI, where the window now is.
    EXPECT_EQ(g_last_suggested, (Rect{2000, 100, 2600, 550}));
    EXPECT_EQ(seen[3], (Record{child, WM_DPICHANGED_AFTERPARENT, 0, 0}));
    // The default procedure does not move the window: that is the handler's job.
    EXPECT_EQ(ui_->getWindowRect(frame), (Rect{2000, 100, 2400, 400}));
}

// Proposes its own size for 150 % and follows the suggestion, as a frame does.
Rect g_suggested;
LResult dpiAwareProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_GETDPISCALEDSIZE && wparam == 144) {
        *reinterpret_cast<Size*>(lparam) = Size{786, 835};
        return 1;
    }
    if (message == WM_DPICHANGED) {
        g_suggested = *reinterpret_cast<const Rect*>(lparam);
        EXPECT_EQ(ui.getDpiForWindow(hwnd), loWord(wparam));
        ui.setWindowPos(hwnd, {}, g_suggested.left, g_suggested.top, g_suggested.width(), g_suggested.height(),
                        SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    return ui.defWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(WindowSystemTest, DpiChangeOfTheMonitorUsesTheWindowsOwnProposedSize) {
    ASSERT_TRUE(ui_->registerClass(WindowClass{L"DpiAware", &dpiAwareProc}));
    const Hwnd frame = ui_->createWindowEx(0, L"DpiAware", L"", WS_CAPTION | WS_SYSMENU, 10, 20, 526, 600, {}, 0);
    auto monitors = ui_->monitors();
    monitors[0].dpi = 144;
    ui_->setMonitors(monitors);
    EXPECT_EQ(g_suggested, (Rect{10, 20, 796, 855}));
    EXPECT_EQ(ui_->getWindowRect(frame), g_suggested);
    EXPECT_EQ(ui_->getDpiForWindow(frame), 144u);
    // Display changes reach top-level windows as WM_DISPLAYCHANGE too.
    Msg msg;
    ASSERT_TRUE(ui_->peekMessage(msg));
    EXPECT_EQ(msg.message, WM_DISPLAYCHANGE);
    // Without a proposal of its own the window gets its size scaled by the DPI ratio.
    monitors[0].dpi = 96;
    ui_->setMonitors(monitors);
    EXPECT_EQ(g_suggested, (Rect{10, 20, 10 + 524, 20 + 557}));
}

// The system DPI is the primary monitor's among those the window system starts on (the display's
// as the program starts); a display change later moves the windows to the new DPI but leaves the
// system DPI, and the metrics and fonts taken at it, as they were.
TEST_F(WindowSystemTest, TheSystemDpiIsThePrimaryMonitorsAtStartAndStaysThroughDisplayChanges) {
    struct Case {
        const char* name;
        unsigned start_dpi;  // the primary monitor's as the window system starts
        unsigned later_dpi;  // the primary monitor's after a display change
    };
    const Case cases[] = {
        {"a 150 % display that goes to 100 %", 144, 96},
        {"a 100 % display that goes to 150 %", 96, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.reset();
        WindowSystem::Options options;
        options.clock = clock_;
        // The primary monitor listed second, as a display may list it.
        options.monitors = {
            MonitorInfo{Rect{-1280, 0, 0, 800}, Rect{-1280, 0, 0, 800}, 120, false, L"DISPLAY1"},
            MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, c.start_dpi, true, L"DISPLAY2"},
        };
        auto created = WindowSystem::create(options);
        ASSERT_TRUE(created) << created.error().message();
        ui_ = std::move(created.value());
        ASSERT_TRUE(ui_->registerClass(WindowClass{L"Recorder", &recordingProc}));
        const Hwnd frame = topLevel(L"frame");
        EXPECT_EQ(ui_->getDpiForSystem(), c.start_dpi);
        EXPECT_EQ(ui_->getSystemMetrics(SM_CYMENU), ui_->getSystemMetricsForDpi(SM_CYMENU, c.start_dpi));

        auto changed = options.monitors;
        changed[1].dpi = c.later_dpi;
        ui_->setMonitors(changed);
        EXPECT_EQ(ui_->getDpiForWindow(frame), c.later_dpi);
        EXPECT_EQ(ui_->getDpiForSystem(), c.start_dpi);
        EXPECT_EQ(ui_->getSystemMetrics(SM_CYMENU), ui_->getSystemMetricsForDpi(SM_CYMENU, c.start_dpi));
        ui_->destroyWindow(frame);
    }
}

TEST_F(WindowSystemTest, SystemMetricsScaleWithDpi) {
    struct Case {
        int index;
        unsigned dpi;
        int expected;
    };
    const Case cases[] = {
        {SM_CYMENU, 96, 20},    {SM_CYMENU, 144, 30},  {SM_CXFRAME, 120, 5},   {SM_CXSMICON, 192, 32},
        {SM_CXBORDER, 192, 1},  {SM_CYCAPTION, 144, 35}, {SM_CXICON, 96, 32},  {SM_CXPADDEDBORDER, 144, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " dpi " << c.dpi);
        EXPECT_EQ(ui_->getSystemMetricsForDpi(c.index, c.dpi), c.expected);
    }
    EXPECT_EQ(ui_->getSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(ui_->getSystemMetrics(SM_CXVIRTUALSCREEN), 3840);
    EXPECT_EQ(ui_->getSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(ui_->getMonitorInfo(ui_->monitorFromPoint(Point{5000, 10}, MONITOR_DEFAULTTONEAREST))->device, L"DISPLAY2");
    EXPECT_FALSE(ui_->monitorFromPoint(Point{5000, 10}, MONITOR_DEFAULTTONULL));
    EXPECT_EQ(ui_->getMonitorInfo(ui_->monitorFromPoint(Point{5000, 10}, MONITOR_DEFAULTTOPRIMARY))->device, L"DISPLAY1");
}

TEST_F(WindowSystemTest, MessageBoxesAreRecordedAndAnsweredWithTheDefaultButtonOrAQueuedAnswer) {
    struct Case {
        UINT type;
        int answer;
    };
    const Case defaults[] = {{MB_OK | MB_ICONERROR, IDOK},          {MB_YESNO | MB_ICONINFORMATION, IDYES},
                             {MB_YESNO | MB_DEFBUTTON2, IDNO},       {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                             {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_RETRYCANCEL, IDRETRY}};
    for (const auto& c : defaults) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ui_->messageBox({}, L"text", L"caption", c.type), c.answer);
    }
    ui_->messageBoxes().queueAnswer(IDNO);
    EXPECT_EQ(ui_->messageBox({}, L"Do you want to keep autostart of Velmar enabled?", L"Velmar Autostart",
                              MB_YESNO | MB_ICONINFORMATION),
              IDNO);
    const auto shown = ui_->messageBoxes().records();
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown.back().caption, L"Velmar Autostart");
    EXPECT_EQ(shown.back().answer, IDNO);
}

TEST_F(WindowSystemTest, OnlyOneWindowSystemExistsAtATime) {
    EXPECT_FALSE(WindowSystem::create(WindowSystem::Options{}));
    EXPECT_EQ(&WindowSystem::current(), ui_.get());
}

// The shape of a hidden engine window: an application-local "STATIC" class, the owner object
// handed over at WM_NCCREATE, its own thread and loop, WM_CLOSE ending it.
struct EngineState {
    int copies = 0;
    std::size_t last_size = 99;
};

LResult engineWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CreateStruct*>(lparam);
        ui.setWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LParam>(cs->lpCreateParams));
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    auto* engine = reinterpret_cast<EngineState*>(ui.getWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!engine) return ui.defWindowProc(hwnd, message, wparam, lparam);
    switch (message) {
        case WM_COPYDATA:
            ++engine->copies;
            engine->last_size = reinterpret_cast<const CopyDataStruct*>(lparam)->cbData;
            return 1;
        case WM_DESTROY: ui.postQuitMessage(0); return 0;
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

TEST_F(WindowSystemTest, HiddenWindowOnItsOwnThreadTakesCopyDataAndEndsOnClose) {
    ASSERT_TRUE(ui_->registerClass(WindowClass{L"STATIC", &engineWindowProc}));
    EngineState engine;
    std::promise<Hwnd> ready;
    std::thread window_thread([&] {
        const Hwnd hwnd = ui_->createWindowEx(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, {}, 0, &engine);
        ready.set_value(hwnd);
        Msg msg;
        while (ui_->getMessage(msg)) ui_->dispatchMessage(msg);
    });
    const Hwnd hwnd = ready.get_future().get();
    ASSERT_TRUE(hwnd);
    const CopyDataStruct empty{0x8002, 0, nullptr};
    EXPECT_EQ(ui_->sendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LParam>(&empty)), 1);
    EXPECT_FALSE(ui_->destroyWindow(hwnd));  // only its own thread may destroy it
    EXPECT_TRUE(ui_->postMessage(hwnd, WM_CLOSE, 0, 0));
    window_thread.join();
    EXPECT_EQ(engine.copies, 1);
    EXPECT_EQ(engine.last_size, 0u);
    EXPECT_FALSE(ui_->isWindow(hwnd));
}

}  // namespace
}  // namespace platform::ui
