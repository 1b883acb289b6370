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

LResult recordingProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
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

}  // namespace
}  // namespace platform::ui
