// The message side of WindowSystem: queues, send and post, the fetch loop, timers.

#include "platform/ui/remote_windows.hpp"
#include "platform/ui/window_system_impl.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

// The sender of the message being handled on this thread; empty for this process.
thread_local std::optional<PeerCredentials> t_sender;

class SenderScope {
public:
    explicit SenderScope(std::optional<PeerCredentials> sender) : saved_(std::exchange(t_sender, sender)) {}
    ~SenderScope() { t_sender = saved_; }
    SenderScope(const SenderScope&) = delete;
    SenderScope& operator=(const SenderScope&) = delete;

private:
    std::optional<PeerCredentials> saved_;
};

bool inRange(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

}  // namespace

LResult WindowSystem::Impl::sendLocked(std::unique_lock<std::mutex>& lock, Hwnd hwnd, UINT message, WParam wparam,
                                       LParam lparam) {
    Window* window = find(hwnd);
    if (!window) return 0;
    if (!window->remote_socket.empty() && !remote) return 0;
    if (window->queue && window->queue->thread == std::this_thread::get_id()) {
        SenderScope scope(std::nullopt);
        return callOnThisThread(lock, hwnd, message, wparam, lparam);
    }
    if (window->queue && window->queue->dead) return 0;
    auto mine = queueForThisThread();
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wparam = wparam;
    sent->lparam = lparam;
    sent->sender = self;
    sent->waiter = mine;
    std::thread io;
    if (!window->remote_socket.empty()) {
        // The socket exchange blocks, so a helper thread does it while this thread keeps
        // answering its own sent messages: the other process may send back to us meanwhile.
        io = std::thread([this, sent, socket = window->remote_socket] {
            const LResult result = remote->send(socket, sent->message, sent->wparam, sent->lparam);
            std::unique_lock io_lock(mutex);
            completeSent(io_lock, sent, result);
        });
    } else {
        window->queue->incoming.push_back(sent);
        wake(*window->queue);
    }
    // While waiting, this thread still answers what other threads send to it: that is what keeps
    // two threads that send to each other from deadlocking.
    while (!sent->done) {
        if (serviceIncoming(lock, *mine)) continue;
        if (!sent->done) mine->wake.wait(lock);
    }
    if (io.joinable()) {
        lock.unlock();
        io.join();
        lock.lock();
    }
    return sent->result;
}

void WindowSystem::Impl::completeSent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<SentMessage>& sent,
                                      LResult result) {
    sent->result = result;
    sent->done = true;
    if (sent->waiter) wake(*sent->waiter);
    if (sent->on_done) {
        auto on_done = std::move(sent->on_done);
        lock.unlock();
        on_done(result);
        lock.lock();
    }
}

bool WindowSystem::Impl::serviceIncoming(std::unique_lock<std::mutex>& lock, Queue& queue) {
    bool any = false;
    while (!queue.incoming.empty()) {
        auto sent = queue.incoming.front();
        queue.incoming.pop_front();
        any = true;
        LResult result = 0;
        const Window* window = find(sent->hwnd);
        if (window && window->queue.get() == &queue) {
            const bool from_self = sent->sender == self;
            SenderScope scope(from_self ? std::nullopt : std::optional<PeerCredentials>(sent->sender));
            result = callOnThisThread(lock, sent->hwnd, sent->message, sent->wparam, sent->lparam);
        }
        completeSent(lock, sent, result);
    }
    return any;
}

bool WindowSystem::Impl::fetch(std::unique_lock<std::mutex>& lock, Queue& queue, Msg& msg, Hwnd filter, UINT min,
                               UINT max, bool remove, bool wait) {
    auto matches = [&](Hwnd hwnd) {
        if (!filter) return true;
        if (hwnd == filter) return true;
        const Window* w = find(hwnd);
        while (w && w->parent) {
            if (w->parent == filter) return true;
            w = find(w->parent);
        }
        return false;
    };
    for (;;) {
        serviceIncoming(lock, queue);
        const auto now = clock->now();
        const auto stamp = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (!matches(it->msg.hwnd) || !inRange(it->msg.message, min, max)) continue;
            msg = it->msg;
            if (remove) {
                t_sender = it->sender == self ? std::nullopt : std::optional<PeerCredentials>(it->sender);
                queue.posted.erase(it);
            }
            return true;
        }
        if (queue.quit) {
            msg = Msg{Hwnd{}, WM_QUIT, static_cast<WParam>(queue.quit_code), 0, stamp, cursor};
            if (remove) queue.quit = false;
            return true;
        }
        Timer* due = nullptr;
        std::optional<Clock::TimePoint> next_due;
        for (auto& timer : timers) {
            if (queueOf(timer.hwnd) != &queue || !matches(timer.hwnd) || !inRange(WM_TIMER, min, max)) continue;
            if (!next_due || timer.due < *next_due) next_due = timer.due;
            if (timer.due > now) continue;
            if (!due || timer.due < due->due || (timer.due == due->due && timer.order < due->order)) due = &timer;
        }
        if (due) {
            msg = Msg{due->hwnd, WM_TIMER, due->id, 0, stamp, cursor};
            // Windows keeps one pending WM_TIMER per timer: missed periods are not made up. Its
            // timer runs on from when it expired, not from when the message was read, so a loop
            // busy for a while keeps the timer's pace (a picture refresh must not slow down).
            if (remove) due->due += due->period * ((now - due->due) / due->period + 1);
            return true;
        }
        for (auto it = mouse_tracks.begin(); it != mouse_tracks.end(); ++it) {
            if (!it->hover_due || queueOf(it->hwnd) != &queue || !matches(it->hwnd) || !inRange(WM_MOUSEHOVER, min, max))
                continue;
            if (*it->hover_due > now) {
                if (!next_due || *it->hover_due < *next_due) next_due = *it->hover_due;
                continue;
            }
            const Point origin = clientOrigin(get(it->hwnd));
            msg = Msg{it->hwnd, WM_MOUSEHOVER, 0,
                      makeLParam(static_cast<std::uint16_t>(cursor.x - origin.x), static_cast<std::uint16_t>(cursor.y - origin.y)),
                      stamp, cursor};
            // One hover per request.
            if (remove) {
                it->hover_due.reset();
                if (!it->leave) mouse_tracks.erase(it);
            }
            return true;
        }
        if (!wait || queue.dead) return false;
        if (next_due && clock->passesByItself()) {
            queue.wake.wait_until(lock, *next_due);
        } else {
            queue.wake.wait(lock);
        }
    }
}

LResult WindowSystem::sendMessage(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    std::unique_lock lock(impl_->mutex);
    return impl_->sendLocked(lock, hwnd, message, wparam, lparam);
}

bool WindowSystem::postMessage(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    // WM_COPYDATA's data lives only during a send; Windows refuses to post it.
    if (message == WM_COPYDATA) return false;
    std::unique_lock lock(impl_->mutex);
    if (hwnd == HWND_BROADCAST) {
        for (Hwnd top : impl_->top_level) {
            Window* window = impl_->find(top);
            if (!window || !window->queue || window->queue->dead) continue;
            window->queue->posted.push_back(
                QueuedMessage{Msg{top, message, wparam, lparam, 0, impl_->cursor}, impl_->self});
            impl_->wake(*window->queue);
        }
        return true;
    }
    std::shared_ptr<Queue> queue;
    if (!hwnd) {
        queue = impl_->queueForThisThread();
    } else {
        Window* window = impl_->find(hwnd);
        if (!window) return false;
        if (!window->remote_socket.empty()) {
            const auto socket = window->remote_socket;
            lock.unlock();
            return impl_->remote && impl_->remote->post(socket, message, wparam, lparam);
        }
        queue = window->queue;
    }
    if (queue->dead) return false;
    const auto now = impl_->clock->now();
    const auto stamp = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    queue->posted.push_back(QueuedMessage{Msg{hwnd, message, wparam, lparam, stamp, impl_->cursor}, impl_->self});
    impl_->wake(*queue);
    return true;
}

bool WindowSystem::Impl::postFromPeer(Hwnd hwnd, UINT message, WParam wparam, LParam lparam,
                                      const PeerCredentials& sender) {
    std::lock_guard lock(mutex);
    Window* window = find(hwnd);
    if (!window || !window->queue || window->queue->dead) return false;
    window->queue->posted.push_back(QueuedMessage{Msg{hwnd, message, wparam, lparam, 0, cursor}, sender});
    wake(*window->queue);
    return true;
}

bool WindowSystem::Impl::sendFromPeer(const std::shared_ptr<SentMessage>& sent) {
    std::lock_guard lock(mutex);
    Window* window = find(sent->hwnd);
    if (!window || !window->queue || window->queue->dead) return false;
    window->queue->incoming.push_back(sent);
    wake(*window->queue);
    return true;
}

void WindowSystem::postQuitMessage(int exit_code) {
    std::lock_guard lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    queue->quit = true;
    queue->quit_code = exit_code;
    impl_->wake(*queue);
}

int WindowSystem::getMessage(Msg& msg, Hwnd filter, UINT min, UINT max) {
    std::unique_lock lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    if (!impl_->fetch(lock, *queue, msg, filter, min, max, true, true)) {
        msg = Msg{Hwnd{}, WM_QUIT, 0, 0, 0, {}};
        return 0;
    }
    return msg.message == WM_QUIT ? 0 : 1;
}

bool WindowSystem::peekMessage(Msg& msg, Hwnd filter, UINT min, UINT max, UINT remove) {
    std::unique_lock lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    return impl_->fetch(lock, *queue, msg, filter, min, max, (remove & PM_REMOVE) != 0, false);
}

void WindowSystem::waitMessage() {
    std::unique_lock lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    Msg ignored;
    impl_->fetch(lock, *queue, ignored, {}, 0, 0, false, true);
}

LResult WindowSystem::dispatchMessage(const Msg& msg) {
    if (!msg.hwnd) return 0;
    std::unique_lock lock(impl_->mutex);
    const Window* window = impl_->find(msg.hwnd);
    if (!window || !window->proc || window->queue->thread != std::this_thread::get_id()) return 0;
    return impl_->callOnThisThread(lock, msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool WindowSystem::runNestedLoop(const std::function<bool()>& done, const std::function<bool(Msg&)>& filter) {
    while (!done()) {
        Msg msg;
        if (getMessage(msg) == 0) {
            // The outer loop must see the quit too.
            postQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (filter && filter(msg)) continue;
        dispatchMessage(msg);
    }
    return true;
}

PeerCredentials WindowSystem::messageSender() const { return t_sender ? *t_sender : impl_->self; }

std::uintptr_t WindowSystem::setTimer(Hwnd hwnd, std::uintptr_t id, unsigned elapse_ms) {
    std::lock_guard lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return 0;
    // Windows raises periods below 10 ms (USER_TIMER_MINIMUM) to 10 ms.
    const std::chrono::milliseconds period(std::max(elapse_ms, 10u));
    const auto due = impl_->clock->now() + period;
    auto it = std::find_if(impl_->timers.begin(), impl_->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != impl_->timers.end()) {
        it->period = period;
        it->due = due;
    } else {
        impl_->timers.push_back(Timer{hwnd, id, period, due, impl_->timer_order++});
    }
    impl_->wake(*window->queue);
    return id == 0 ? 1 : id;
}

bool WindowSystem::trackMouseEvent(Hwnd hwnd, DWORD flags, unsigned hover_ms) {
    std::unique_lock lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return false;
    auto& tracks = impl_->mouse_tracks;
    auto it = std::find_if(tracks.begin(), tracks.end(), [&](const MouseTrack& t) { return t.hwnd == hwnd; });
    if (flags & TME_CANCEL) {
        if (it == tracks.end()) return true;
        if (flags & TME_HOVER) it->hover_due.reset();
        if (flags & TME_LEAVE) it->leave = false;
        if (!it->hover_due && !it->leave) tracks.erase(it);
        return true;
    }
    if (impl_->pointer_window != hwnd) {
        // Not over the window: it has already left, and no hover can come.
        lock.unlock();
        if (flags & TME_LEAVE) postMessage(hwnd, WM_MOUSELEAVE, 0, 0);
        return true;
    }
    if (it == tracks.end()) it = tracks.insert(tracks.end(), MouseTrack{hwnd});
    if (flags & TME_HOVER) it->hover_due = impl_->clock->now() + std::chrono::milliseconds(hover_ms);
    if (flags & TME_LEAVE) it->leave = true;
    // A loop waiting for its next timer must see the earlier hover.
    impl_->wake(*window->queue);
    return true;
}

void WindowSystem::setPointerWindow(Hwnd hwnd) {
    std::vector<Hwnd> left;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->pointer_window == hwnd) return;
        impl_->pointer_window = hwnd;
        std::erase_if(impl_->mouse_tracks, [&](const MouseTrack& t) {
            if (t.hwnd == hwnd) return false;
            if (t.leave) left.push_back(t.hwnd);
            return true;
        });
    }
    for (Hwnd window : left) postMessage(window, WM_MOUSELEAVE, 0, 0);
}

bool WindowSystem::killTimer(Hwnd hwnd, std::uintptr_t id) {
    std::lock_guard lock(impl_->mutex);
    return std::erase_if(impl_->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

Hwnd WindowSystem::findWindow(const std::optional<std::wstring>& class_name, const std::optional<std::wstring>& title) {
    const auto want_class = class_name ? std::optional(lowerCase(*class_name)) : std::nullopt;
    const auto want_title = title ? std::optional(lowerCase(*title)) : std::nullopt;
    {
        std::lock_guard lock(impl_->mutex);
        for (Hwnd hwnd : impl_->top_level) {
            const Window* window = impl_->find(hwnd);
            if (!window || !window->remote_socket.empty() || window->destroying) continue;
            if (want_class && lowerCase(window->class_name) != *want_class) continue;
            if (want_title && lowerCase(window->text) != *want_title) continue;
            return hwnd;
        }
    }
    if (!impl_->remote) return {};
    const auto found = impl_->remote->find(want_class, want_title);
    if (!found) return {};
    std::lock_guard lock(impl_->mutex);
    // One handle per foreign window, however often it is looked up.
    for (std::size_t i = 1; i < impl_->slots.size(); ++i) {
        const auto& window = impl_->slots[i];
        if (window && window->remote_socket == found->socket) {
            window->text = fromUtf8(found->identity.title);
            return window->handle;
        }
    }
    auto window = std::make_unique<Window>();
    window->class_name = fromUtf8(found->identity.class_name);
    window->text = fromUtf8(found->identity.title);
    window->remote_socket = found->socket;
    const Hwnd hwnd = impl_->allocate(std::move(window));
    return hwnd;
}

}  // namespace platform::ui
