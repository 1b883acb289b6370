#include "platform/ui/window_system.hpp"

#include "core/log.hpp"
#include "platform/ui/key_state.hpp"
#include "platform/ui/remote_windows.hpp"
#include "platform/ui/system_classes.hpp"
#include "platform/ui/window_system_impl.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

namespace platform::ui {

namespace {

std::mutex g_current_mutex;
WindowSystem* g_current = nullptr;

// The queue of this thread; it outlives a WindowSystem only as a dead husk and is replaced when
// the thread first uses the next one.
struct ThreadSlot {
    std::weak_ptr<WindowSystem::Impl> impl;
    std::shared_ptr<Queue> queue;
    std::function<void(Hwnd)> creation_hook;

    ~ThreadSlot() {
        if (auto live = impl.lock()) live->threadExit(queue);
    }
};
thread_local ThreadSlot t_slot;

constexpr std::uint32_t kMaxSlots = 0xFFF0;

// The widths of the non-client frame on each side, from the styles, at a DPI.
Rect frameInsets(DWORD style, DWORD ex_style, unsigned dpi) {
    Rect insets;
    auto grow = [&](int by) {
        insets.left += by;
        insets.top += by;
        insets.right += by;
        insets.bottom += by;
    };
    if ((style & WS_CAPTION) == WS_CAPTION) insets.top += systemMetricForDpi(SM_CYCAPTION, dpi);
    if (style & WS_THICKFRAME) {
        grow(systemMetricForDpi(SM_CXFRAME, dpi) + systemMetricForDpi(SM_CXPADDEDBORDER, dpi));
    } else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) {
        grow(systemMetricForDpi(SM_CXDLGFRAME, dpi));
    } else if (style & WS_BORDER) {
        grow(systemMetricForDpi(SM_CXBORDER, dpi));
    }
    if (ex_style & WS_EX_CLIENTEDGE) grow(systemMetricForDpi(SM_CXEDGE, dpi));
    if (ex_style & WS_EX_STATICEDGE) grow(systemMetricForDpi(SM_CXBORDER, dpi));
    return insets;
}

}  // namespace

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.isEmpty()) return Rect{};
    return r;
}

int mulDiv(int value, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::wstring lowerCase(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

std::string toUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3;
        }
        std::size_t j = 1;
        for (; j <= extra && i + j < text.size(); ++j) {
            const auto next = static_cast<unsigned char>(text[i + j]);
            if ((next & 0xC0) != 0x80) break;
            c = (c << 6) | (next & 0x3F);
        }
        if (j != extra + 1) c = 0xFFFD;
        out += static_cast<wchar_t>(c);
        i += j;
    }
    return out;
}

// ---- Impl helpers -------------------------------------------------------------------------

WindowSystem::Impl::Impl(Options opts) : options(std::move(opts)) {}
WindowSystem::Impl::~Impl() = default;


Window* WindowSystem::Impl::find(Hwnd hwnd) const {
    const std::uint32_t index = hwnd.value & 0xFFFF;
    const std::uint32_t generation = hwnd.value >> 16;
    if (index == 0 || index >= slots.size() || !slots[index]) return nullptr;
    if (generations[index] != generation) return nullptr;
    return slots[index].get();
}

Window& WindowSystem::Impl::get(Hwnd hwnd) const { return *find(hwnd); }

Hwnd WindowSystem::Impl::allocate(std::unique_ptr<Window> window) {
    std::uint32_t index = 1;
    while (index < slots.size() && slots[index]) ++index;
    if (index >= kMaxSlots) return {};
    if (index == slots.size()) {
        slots.emplace_back();
        generations.push_back(1);
    }
    window->handle = Hwnd{(static_cast<std::uint32_t>(generations[index]) << 16) | index};
    const Hwnd hwnd = window->handle;
    slots[index] = std::move(window);
    return hwnd;
}

Queue* WindowSystem::Impl::queueOf(Hwnd hwnd) const {
    const Window* window = find(hwnd);
    return window ? window->queue.get() : nullptr;
}

std::shared_ptr<Queue> WindowSystem::Impl::queueForThisThread() {
    if (t_slot.impl.lock().get() != this || !t_slot.queue) {
        t_slot.impl = weak_from_this();
        t_slot.queue = std::make_shared<Queue>();
        t_slot.queue->thread = std::this_thread::get_id();
        t_slot.creation_hook = nullptr;
        queues.push_back(t_slot.queue);
    }
    return t_slot.queue;
}

Queue* WindowSystem::Impl::existingQueueForThisThread() const {
    if (t_slot.impl.lock().get() != this) return nullptr;
    return t_slot.queue.get();
}

const WindowClass* WindowSystem::Impl::findClass(const std::wstring& name) const {
    const auto key = lowerCase(name);
    if (auto it = local_classes.find(key); it != local_classes.end()) return &it->second;
    if (auto it = system_classes.find(key); it != system_classes.end()) return &it->second;
    return nullptr;
}

Hwnd WindowSystem::Impl::rootOf(Hwnd hwnd) const {
    const Window* window = find(hwnd);
    while (window && window->parent) window = find(window->parent);
    return window ? window->handle : Hwnd{};
}

Rect WindowSystem::Impl::nonClientInsets(const Window& window) const {
    const Window* root = find(rootOf(window.handle));
    const unsigned dpi = root ? root->dpi : system_dpi;
    Rect insets = frameInsets(window.style, window.ex_style, dpi);
    if (window.has_menu_bar && !window.parent) insets.top += systemMetricForDpi(SM_CYMENU, dpi);
    return insets;
}

Point WindowSystem::Impl::clientOrigin(const Window& window) const {
    const Rect screen = screenRect(window);
    const Rect insets = nonClientInsets(window);
    return Point{screen.left + insets.left, screen.top + insets.top};
}

Rect WindowSystem::Impl::screenRect(const Window& window) const {
    Rect r = window.rect;
    if (window.parent) {
        if (const Window* parent = find(window.parent)) {
            const Point origin = clientOrigin(*parent);
            r.offset(origin.x, origin.y);
        }
    }
    return r;
}

std::vector<Hwnd>& WindowSystem::Impl::siblings(const Window& window) {
    if (window.parent) return get(window.parent).children;
    return top_level;
}

void WindowSystem::Impl::removeFromSiblings(const Window& window) {
    auto& list = siblings(window);
    std::erase(list, window.handle);
}

void WindowSystem::Impl::insertInZOrder(Window& window, Hwnd insert_after) {
    removeFromSiblings(window);
    auto& list = siblings(window);
    if (!window.parent) {
        if (insert_after == HWND_TOPMOST) window.ex_style |= WS_EX_TOPMOST;
        if (insert_after == HWND_NOTOPMOST) window.ex_style &= ~WS_EX_TOPMOST;
    }
    const bool topmost = !window.parent && (window.ex_style & WS_EX_TOPMOST);
    // The band of the window: topmost windows stay in front of all others.
    auto band_begin = list.begin();
    auto band_end = list.end();
    if (!window.parent) {
        auto first_normal = std::find_if(list.begin(), list.end(), [&](Hwnd h) {
            const Window* w = find(h);
            return !w || !(w->ex_style & WS_EX_TOPMOST);
        });
        if (topmost) band_end = first_normal;
        else band_begin = first_normal;
    }
    auto pos = band_begin;
    if (insert_after == HWND_BOTTOM) {
        pos = band_end;
    } else if (insert_after != HWND_TOP && insert_after != HWND_TOPMOST && insert_after != HWND_NOTOPMOST) {
        auto it = std::find(band_begin, band_end, insert_after);
        if (it != band_end) pos = it + 1;
    }
    list.insert(pos, window.handle);
}

void WindowSystem::Impl::wake(Queue& queue) { queue.wake.notify_all(); }

void WindowSystem::Impl::wakeAll() {
    for (auto& queue : queues) queue->wake.notify_all();
}

void WindowSystem::Impl::erase(Hwnd hwnd) {
    Window* window = find(hwnd);
    if (!window) return;
    if (window->parent) {
        if (Window* parent = find(window->parent)) std::erase(parent->children, hwnd);
    } else {
        std::erase(top_level, hwnd);
    }
    std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    std::erase_if(mouse_tracks, [&](const MouseTrack& t) { return t.hwnd == hwnd; });
    if (pointer_window == hwnd) pointer_window = {};
    if (window->queue) {
        Queue& queue = *window->queue;
        if (queue.focus == hwnd) queue.focus = {};
        if (queue.active == hwnd) queue.active = {};
        if (queue.capture == hwnd) queue.capture = {};
    }
    if (foreground == hwnd) foreground = {};
    if (remote && window->remote_socket.empty() && !window->parent) remote->unlisten(hwnd);
    const std::uint32_t index = hwnd.value & 0xFFFF;
    slots[index].reset();
    generations[index] = static_cast<std::uint16_t>(generations[index] == 0xFFFF ? 1 : generations[index] + 1);
}

void WindowSystem::Impl::threadExit(const std::shared_ptr<Queue>& queue) {
    std::unique_lock lock(mutex);
    queue->dead = true;
    // A thread that ends takes its windows with it, without messages, as in Windows.
    std::vector<Hwnd> owned;
    for (std::size_t i = 1; i < slots.size(); ++i) {
        if (slots[i] && slots[i]->queue == queue) owned.push_back(slots[i]->handle);
    }
    for (Hwnd hwnd : owned) {
        if (Window* window = find(hwnd)) {
            for (Hwnd child : window->children) {
                if (Window* c = find(child)) c->parent = {};  // erased below in the same sweep
            }
            window->children.clear();
            erase(hwnd);
        }
    }
    while (!queue->incoming.empty()) {
        auto sent = queue->incoming.front();
        queue->incoming.pop_front();
        completeSent(lock, sent, 0);
    }
    std::erase(queues, queue);
}

LResult WindowSystem::Impl::callOnThisThread(std::unique_lock<std::mutex>& lock, Hwnd hwnd, UINT message,
                                             WParam wparam, LParam lparam) {
    Window* window = find(hwnd);
    if (!window || !window->proc) return 0;
    const WindowProc proc = window->proc;
    lock.unlock();
    const LResult result = proc(hwnd, message, wparam, lparam);
    lock.lock();
    return result;
}

// ---- Construction -------------------------------------------------------------------------

WindowSystem::Options WindowSystem::optionsFor(const Root& root) {
    Options options;
    options.windows_dir = root.runDir() / "windows";
    options.clipboard_dir = root.runDir() / "clipboard";
    return options;
}

core::Result<std::unique_ptr<WindowSystem>> WindowSystem::create(Options options) {
    {
        std::lock_guard lock(g_current_mutex);
        if (g_current) return core::makeError(std::errc::device_or_resource_busy, "a window system exists");
    }
    auto impl = std::make_shared<Impl>(std::move(options));
    impl->clock = impl->options.clock ? impl->options.clock : std::make_shared<SteadyClock>();
    impl->monitors = impl->options.monitors;
    if (impl->monitors.empty()) {
        impl->monitors.push_back(MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 96, true, L"DISPLAY1"});
    }
    for (const auto& m : impl->monitors) {
        if (m.primary) impl->system_dpi = m.dpi;
    }
    impl->self = PeerCredentials{getpid(), getuid(), getgid()};
    impl->slots.resize(1);
    impl->generations.resize(1);
    for (const auto& window_class : systemClasses()) impl->system_classes[lowerCase(window_class.name)] = window_class;

    std::weak_ptr<Impl> weak = impl;
    impl->clock_listener = impl->clock->addListener([weak] {
        if (auto live = weak.lock()) {
            std::lock_guard lock(live->mutex);
            live->wakeAll();
        }
    });
    if (!impl->options.windows_dir.empty()) {
        auto remote = RemoteWindows::create(*impl, impl->options.windows_dir, impl->options.query_timeout);
        if (!remote) {
            impl->clock->removeListener(impl->clock_listener);
            return remote.error();
        }
        impl->remote = std::move(remote.value());
    }
    std::unique_ptr<WindowSystem> system(new WindowSystem(impl));
    std::lock_guard lock(g_current_mutex);
    g_current = system.get();
    return system;
}

WindowSystem::WindowSystem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowSystem::~WindowSystem() {
    impl_->clock->removeListener(impl_->clock_listener);
    if (impl_->remote) impl_->remote->stop();
    {
        std::unique_lock lock(impl_->mutex);
        for (auto& queue : impl_->queues) {
            queue->dead = true;
            while (!queue->incoming.empty()) {
                auto sent = queue->incoming.front();
                queue->incoming.pop_front();
                impl_->completeSent(lock, sent, 0);
            }
        }
        impl_->remote.reset();
        impl_->slots.clear();
        impl_->generations.clear();
        impl_->top_level.clear();
        impl_->timers.clear();
        impl_->queues.clear();
    }
    std::lock_guard lock(g_current_mutex);
    if (g_current == this) g_current = nullptr;
}

WindowSystem& WindowSystem::current() {
    std::lock_guard lock(g_current_mutex);
    if (!g_current) {
        core::log::error("ui", "no window system exists");
        std::abort();
    }
    return *g_current;
}

bool WindowSystem::exists() {
    std::lock_guard lock(g_current_mutex);
    return g_current != nullptr;
}

Clock& WindowSystem::clock() { return *impl_->clock; }
MessageBoxRecorder& WindowSystem::messageBoxes() { return impl_->message_boxes; }

int WindowSystem::messageBox(Hwnd owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    MessageBoxDisplay display;
    {
        std::lock_guard lock(impl_->mutex);
        display = impl_->message_box_display;
    }
    if (display && !impl_->message_boxes.hasQueuedAnswer()) {
        if (const auto answer = display(owner, text, caption, type)) {
            impl_->message_boxes.record(owner, text, caption, type, *answer);
            return *answer;
        }
    }
    return impl_->message_boxes.show(owner, text, caption, type);
}

void WindowSystem::setMessageBoxDisplay(MessageBoxDisplay display) {
    std::lock_guard lock(impl_->mutex);
    impl_->message_box_display = std::move(display);
}

// ---- Classes and registered messages ------------------------------------------------------

bool WindowSystem::registerClass(const WindowClass& window_class) {
    if (window_class.name.empty() || !window_class.proc) return false;
    std::lock_guard lock(impl_->mutex);
    return impl_->local_classes.emplace(lowerCase(window_class.name), window_class).second;
}

bool WindowSystem::unregisterClass(const std::wstring& name) {
    std::lock_guard lock(impl_->mutex);
    const auto key = lowerCase(name);
    for (std::size_t i = 1; i < impl_->slots.size(); ++i) {
        const auto& window = impl_->slots[i];
        if (window && window->remote_socket.empty() && lowerCase(window->class_name) == key &&
            impl_->local_classes.count(key)) {
            return false;  // Windows refuses while a window of the class exists
        }
    }
    return impl_->local_classes.erase(key) == 1;
}

bool WindowSystem::classExists(const std::wstring& name) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->findClass(name) != nullptr;
}

UINT WindowSystem::registerWindowMessage(const std::wstring& name) {
    if (name.empty()) return 0;
    std::lock_guard lock(impl_->mutex);
    const auto key = lowerCase(name);
    if (auto it = impl_->registered_messages.find(key); it != impl_->registered_messages.end()) return it->second;
    const UINT number = kFirstRegisteredMessage + static_cast<UINT>(impl_->registered_names.size());
    if (number > kLastRegisteredMessage) return 0;
    impl_->registered_messages.emplace(key, number);
    impl_->registered_names.push_back(name);
    return number;
}

std::optional<std::wstring> WindowSystem::registeredName(UINT number) const {
    std::lock_guard lock(impl_->mutex);
    if (number < kFirstRegisteredMessage || number - kFirstRegisteredMessage >= impl_->registered_names.size()) {
        return std::nullopt;
    }
    return impl_->registered_names[number - kFirstRegisteredMessage];
}

UINT WindowSystem::findRegisteredMessage(const std::wstring& name) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->registered_messages.find(lowerCase(name));
    return it == impl_->registered_messages.end() ? 0 : it->second;
}

// ---- Windows ------------------------------------------------------------------------------

void WindowSystem::hookNextCreation(std::function<void(Hwnd)> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->queueForThisThread();
    t_slot.creation_hook = std::move(hook);
}

Hwnd WindowSystem::createWindowEx(DWORD ex_style, const std::wstring& class_name, const std::wstring& title,
                                  DWORD style, int x, int y, int cx, int cy, Hwnd parent, std::intptr_t menu_or_id,
                                  void* create_param) {
    std::unique_lock lock(impl_->mutex);
    auto hook = std::move(t_slot.creation_hook);
    t_slot.creation_hook = nullptr;
    const WindowClass* window_class = impl_->findClass(class_name);
    if (!window_class) return {};
    auto window = std::make_unique<Window>();
    if (style & WS_CHILD) {
        const Window* p = impl_->find(parent);
        if (!p || !p->remote_socket.empty()) return {};
        window->parent = parent;
        window->id = menu_or_id;
    } else if (parent) {
        const Hwnd root = impl_->rootOf(parent);
        if (!root) return {};
        window->owner = root;
    }
    window->queue = impl_->queueForThisThread();
    window->proc = window_class->proc;
    window->class_name = window_class->name;
    window->text = title;
    const bool visible = style & WS_VISIBLE;
    window->style = style & ~WS_VISIBLE;
    window->ex_style = ex_style;
    const bool child = style & WS_CHILD;
    const MonitorInfo& primary = *std::find_if(impl_->monitors.begin(), impl_->monitors.end(),
                                               [](const MonitorInfo& m) { return m.primary; });
    if (x == CW_USEDEFAULT) {
        x = child ? 0 : primary.work.left;
        y = child ? 0 : primary.work.top;
    }
    if (cx == CW_USEDEFAULT) {
        cx = child ? 0 : primary.work.width() / 2;
        cy = child ? 0 : primary.work.height() / 2;
    }
    window->rect = Rect{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    if (child) {
        window->dpi = impl_->get(impl_->rootOf(parent)).dpi;
    } else {
        window->dpi = impl_->monitors[impl_->monitorIndexForRect(window->rect)].dpi;
    }
    Window& stored = *window;
    const Hwnd hwnd = impl_->allocate(std::move(window));
    if (!hwnd) return {};
    impl_->insertInZOrder(stored, HWND_TOP);

    CreateStruct cs;
    cs.lpCreateParams = create_param;
    cs.hwndParent = parent;
    cs.hMenu = menu_or_id;
    cs.x = x;
    cs.y = y;
    cs.cx = cx;
    cs.cy = cy;
    cs.style = style;
    cs.lpszName = title;
    cs.lpszClass = class_name;
    cs.dwExStyle = ex_style;
    if (hook) {
        lock.unlock();
        hook(hwnd);
        lock.lock();
    }
    if (impl_->callOnThisThread(lock, hwnd, WM_NCCREATE, 0, reinterpret_cast<LParam>(&cs)) == 0) {
        impl_->callOnThisThread(lock, hwnd, WM_NCDESTROY, 0, 0);
        impl_->erase(hwnd);
        return {};
    }
    if (!impl_->find(hwnd)) return {};
    if (impl_->callOnThisThread(lock, hwnd, WM_CREATE, 0, reinterpret_cast<LParam>(&cs)) == -1) {
        lock.unlock();
        destroyWindow(hwnd);
        return {};
    }
    if (!impl_->find(hwnd)) return {};
    const Rect client = [&] {
        lock.unlock();
        Rect r = getClientRect(hwnd);
        lock.lock();
        return r;
    }();
    impl_->callOnThisThread(lock, hwnd, WM_SIZE, SIZE_RESTORED,
                            makeLParam(static_cast<std::uint16_t>(client.width()),
                                       static_cast<std::uint16_t>(client.height())));
    if (!child && impl_->remote && impl_->find(hwnd)) impl_->remote->listen(hwnd);
    lock.unlock();
    if (visible && isWindow(hwnd)) showWindow(hwnd, SW_SHOW);
    return isWindow(hwnd) ? hwnd : Hwnd{};
}

bool WindowSystem::destroyWindow(Hwnd hwnd) {
    std::unique_lock lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty() || window->destroying) return false;
    if (window->queue->thread != std::this_thread::get_id()) return false;

    std::vector<Hwnd> owned;
    for (Hwnd h : impl_->top_level) {
        const Window* w = impl_->find(h);
        if (w && w->owner == hwnd && w->queue == window->queue) owned.push_back(h);
    }
    lock.unlock();
    for (Hwnd h : owned) destroyWindow(h);
    lock.lock();
    window = impl_->find(hwnd);
    if (!window || window->destroying) return false;

    std::vector<Hwnd> subtree;
    std::function<void(Hwnd)> collect = [&](Hwnd h) {
        Window* w = impl_->find(h);
        if (!w) return;
        w->destroying = true;
        subtree.push_back(h);
        for (Hwnd c : w->children) collect(c);
    };
    collect(hwnd);
    Queue& queue = *window->queue;
    const bool was_active = queue.active == hwnd;
    const Hwnd owner = window->owner;
    window->style &= ~WS_VISIBLE;
    auto in_subtree = [&](Hwnd h) { return std::find(subtree.begin(), subtree.end(), h) != subtree.end(); };
    if (queue.capture && in_subtree(queue.capture)) {
        const Hwnd old = queue.capture;
        queue.capture = {};
        impl_->callOnThisThread(lock, old, WM_CAPTURECHANGED, 0, 0);
    }
    if (queue.focus && in_subtree(queue.focus)) {
        const Hwnd old = queue.focus;
        queue.focus = {};
        impl_->callOnThisThread(lock, old, WM_KILLFOCUS, 0, 0);
    }
    if (was_active) {
        queue.active = {};
        if (impl_->foreground == hwnd) impl_->foreground = {};
        impl_->callOnThisThread(lock, hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    }

    std::function<void(Hwnd)> send_destroy = [&](Hwnd h) {
        if (!impl_->find(h)) return;
        impl_->callOnThisThread(lock, h, WM_DESTROY, 0, 0);
        const Window* w = impl_->find(h);
        if (!w) return;
        const auto kids = w->children;
        for (Hwnd c : kids) send_destroy(c);
    };
    send_destroy(hwnd);
    std::function<void(Hwnd)> send_nc_destroy = [&](Hwnd h) {
        const Window* w = impl_->find(h);
        if (!w) return;
        const auto kids = w->children;
        for (Hwnd c : kids) send_nc_destroy(c);
        impl_->callOnThisThread(lock, h, WM_NCDESTROY, 0, 0);
        impl_->erase(h);
    };
    send_nc_destroy(hwnd);

    if (was_active && owner) {
        const Window* o = impl_->find(owner);
        if (o && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED) && o->queue.get() == &queue) {
            lock.unlock();
            setActiveWindow(owner);
        }
    }
    return true;
}

bool WindowSystem::isWindow(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return false;
    // A foreign window lives as long as its socket does.
    return window->remote_socket.empty() || std::filesystem::exists(window->remote_socket);
}

bool WindowSystem::isRemoteWindow(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window && !window->remote_socket.empty();
}

bool WindowSystem::isOwnThread(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window && window->queue && window->queue->thread == std::this_thread::get_id();
}

std::wstring WindowSystem::className(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window ? window->class_name : std::wstring{};
}

WindowProc WindowSystem::windowProc(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window ? window->proc : nullptr;
}

WindowProc WindowSystem::setWindowProc(Hwnd hwnd, WindowProc proc) {
    std::lock_guard lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty() || !proc) return nullptr;
    return std::exchange(window->proc, proc);
}

LResult WindowSystem::callWindowProc(WindowProc proc, Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    return proc ? proc(hwnd, message, wparam, lparam) : 0;
}

LParam WindowSystem::getWindowLongPtr(Hwnd hwnd, int index) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return 0;
    switch (index) {
        case GWL_STYLE: return static_cast<LParam>(window->style);
        case GWL_EXSTYLE: return static_cast<LParam>(window->ex_style);
        case GWLP_ID: return window->id;
        case GWLP_USERDATA: return window->user_data;
        case DWLP_MSGRESULT: return window->msg_result;
        default: return 0;
    }
}

LParam WindowSystem::setWindowLongPtr(Hwnd hwnd, int index, LParam value) {
    std::lock_guard lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return 0;
    switch (index) {
        case GWL_STYLE: return static_cast<LParam>(std::exchange(window->style, static_cast<DWORD>(value)));
        case GWL_EXSTYLE: return static_cast<LParam>(std::exchange(window->ex_style, static_cast<DWORD>(value)));
        case GWLP_ID: return std::exchange(window->id, value);
        case GWLP_USERDATA: return std::exchange(window->user_data, value);
        case DWLP_MSGRESULT: return std::exchange(window->msg_result, value);
        default: return 0;
    }
}

bool WindowSystem::setWindowText(Hwnd hwnd, const std::wstring& text) {
    return sendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LParam>(text.c_str())) != 0;
}

std::wstring WindowSystem::getWindowText(Hwnd hwnd) {
    {
        std::lock_guard lock(impl_->mutex);
        const Window* window = impl_->find(hwnd);
        if (!window) return {};
        // Another process's title is what it answered when it was found, as Windows reads a
        // foreign window's title without asking the window.
        if (!window->remote_socket.empty()) return window->text;
    }
    const auto length = static_cast<std::size_t>(sendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::wstring buffer(length + 1, L'\0');
    const auto copied = static_cast<std::size_t>(
        sendMessage(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LParam>(buffer.data())));
    buffer.resize(std::min(copied, length));
    return buffer;
}

LResult WindowSystem::defaultProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    return current().defWindowProc(hwnd, message, wparam, lparam);
}

core::Bytes copyOfCopyData(LParam lparam) {
    const auto* data = reinterpret_cast<const CopyDataStruct*>(lparam);
    if (!data || !data->lpData || data->cbData == 0) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
    return core::Bytes(bytes, bytes + data->cbData);
}

LResult WindowSystem::defWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    switch (message) {
        case WM_NCCREATE: return 1;
        case WM_SETTEXT: {
            std::lock_guard lock(impl_->mutex);
            Window* window = impl_->find(hwnd);
            if (!window) return 0;
            window->text = lparam ? reinterpret_cast<const wchar_t*>(lparam) : L"";
            return 1;
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard lock(impl_->mutex);
            const Window* window = impl_->find(hwnd);
            return window ? static_cast<LResult>(window->text.size()) : 0;
        }
        case WM_GETTEXT: {
            if (wparam == 0 || lparam == 0) return 0;
            std::lock_guard lock(impl_->mutex);
            const Window* window = impl_->find(hwnd);
            auto* out = reinterpret_cast<wchar_t*>(lparam);
            if (!window) {
                out[0] = L'\0';
                return 0;
            }
            const std::size_t count = std::min<std::size_t>(window->text.size(), wparam - 1);
            std::copy_n(window->text.begin(), count, out);
            out[count] = L'\0';
            return static_cast<LResult>(count);
        }
        // Every control of the model keeps its font here; the renderer asks with WM_GETFONT.
        case WM_SETFONT: {
            std::lock_guard lock(impl_->mutex);
            if (Window* window = impl_->find(hwnd)) window->font = wparam;
            return 0;
        }
        case WM_GETFONT: {
            std::lock_guard lock(impl_->mutex);
            const Window* window = impl_->find(hwnd);
            return window ? static_cast<LResult>(window->font) : 0;
        }
        case WM_CLOSE: destroyWindow(hwnd); return 0;
        case WM_QUERYENDSESSION: return 1;
        case WM_WINDOWPOSCHANGED: {
            const auto* pos = reinterpret_cast<const WindowPos*>(lparam);
            Rect window_rect;
            Point origin;
            {
                std::lock_guard lock(impl_->mutex);
                const Window* window = impl_->find(hwnd);
                if (!window) return 0;
                window_rect = window->rect;
                const Rect insets = impl_->nonClientInsets(*window);
                origin = Point{window_rect.left + insets.left, window_rect.top + insets.top};
            }
            if (!(pos->flags & SWP_NOMOVE)) {
                sendMessage(hwnd, WM_MOVE, 0,
                            makeLParam(static_cast<std::uint16_t>(origin.x), static_cast<std::uint16_t>(origin.y)));
            }
            if (!(pos->flags & SWP_NOSIZE)) {
                const Rect client = getClientRect(hwnd);
                const DWORD s = style(hwnd);
                const WParam kind = (s & WS_MAXIMIZE) ? SIZE_MAXIMIZED : (s & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED;
                sendMessage(hwnd, WM_SIZE, kind,
                            makeLParam(static_cast<std::uint16_t>(client.width()),
                                       static_cast<std::uint16_t>(client.height())));
            }
            return 0;
        }
        case WM_ACTIVATE:
            if (loWord(wparam) != WA_INACTIVE && !(style(hwnd) & WS_MINIMIZE)) {
                const Hwnd focus = getFocus();
                if (!focus || (focus != hwnd && !isChild(hwnd, focus))) setFocus(hwnd);
            }
            return 0;
        case WM_RBUTTONUP: {
            // A right click asks for the context menu at the screen point it happened at.
            const Point client{static_cast<std::int16_t>(loWord(static_cast<WParam>(lparam))),
                               static_cast<std::int16_t>(hiWord(static_cast<WParam>(lparam)))};
            const Point screen = clientToScreen(hwnd, client);
            sendMessage(hwnd, WM_CONTEXTMENU, hwnd.toWParam(),
                        makeLParam(static_cast<std::uint16_t>(screen.x), static_cast<std::uint16_t>(screen.y)));
            return 0;
        }
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
            // The menu key (on its release) and Shift+F10 ask for it at no point: (-1, -1).
            if ((message == WM_KEYUP && wparam == VK_APPS) ||
                (message == WM_SYSKEYDOWN && wparam == VK_F10 && isKeyPressed(VK_SHIFT)))
                sendMessage(hwnd, WM_CONTEXTMENU, hwnd.toWParam(), makeLParam(0xFFFF, 0xFFFF));
            return 0;
        case WM_CONTEXTMENU: {
            // A child passes an unhandled context-menu request up to its parent.
            if (style(hwnd) & WS_CHILD) {
                const Hwnd parent = getParent(hwnd);
                if (parent) return sendMessage(parent, message, wparam, lparam);
            }
            return 0;
        }
        default: return 0;
    }
}

// ---- Relations ----------------------------------------------------------------------------

Hwnd WindowSystem::getParent(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return {};
    return window->parent ? window->parent : window->owner;
}

Hwnd WindowSystem::setParent(Hwnd hwnd, Hwnd new_parent) {
    std::lock_guard lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return {};
    if (new_parent && (!impl_->find(new_parent) || new_parent == hwnd || impl_->rootOf(new_parent) == hwnd)) return {};
    const Hwnd old = window->parent;
    impl_->removeFromSiblings(*window);
    if (new_parent) {
        window->parent = new_parent;
        window->owner = {};
        window->style = (window->style & ~WS_POPUP) | WS_CHILD;
    } else {
        window->parent = {};
        window->style &= ~WS_CHILD;
    }
    impl_->insertInZOrder(*window, HWND_TOP);
    return old;
}

Hwnd WindowSystem::getWindow(Hwnd hwnd, UINT relation) const {
    std::lock_guard lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window) return {};
    if (relation == GW_OWNER) return window->owner;
    if (relation == GW_CHILD) return window->children.empty() ? Hwnd{} : window->children.front();
    auto& list = const_cast<Impl&>(*impl_).siblings(*window);
    auto it = std::find(list.begin(), list.end(), hwnd);
    switch (relation) {
        case GW_HWNDFIRST: return list.front();
        case GW_HWNDLAST: return list.back();
        case GW_HWNDNEXT: return (it == list.end() || it + 1 == list.end()) ? Hwnd{} : *(it + 1);
        case GW_HWNDPREV: return (it == list.begin() || it == list.end()) ? Hwnd{} : *(it - 1);
        default: return {};
    }
}

Hwnd WindowSystem::getAncestor(Hwnd hwnd, UINT flags) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return {};
    switch (flags) {
        case GA_PARENT: return window->parent;
        case GA_ROOT: return impl_->rootOf(hwnd);
        case GA_ROOTOWNER: {
            Hwnd h = impl_->rootOf(hwnd);
            while (const Window* w = impl_->find(h)) {
                if (!w->owner) break;
                h = w->owner;
            }
            return h;
        }
        default: return {};
    }
}

bool WindowSystem::isChild(Hwnd parent, Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    while (window && window->parent) {
        if (window->parent == parent) return true;
        window = impl_->find(window->parent);
    }
    return false;
}

std::vector<Hwnd> WindowSystem::children(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window ? window->children : std::vector<Hwnd>{};
}

std::vector<Hwnd> WindowSystem::topLevelWindows() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->top_level;
}

Hwnd WindowSystem::getDlgItem(Hwnd dialog, int id) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(dialog);
    if (!window) return {};
    for (Hwnd child : window->children) {
        const Window* c = impl_->find(child);
        if (c && c->id == id) return child;
    }
    return {};
}

int WindowSystem::getDlgCtrlID(Hwnd hwnd) const { return static_cast<int>(getWindowLongPtr(hwnd, GWLP_ID)); }

// ---- Geometry -----------------------------------------------------------------------------

Rect WindowSystem::getWindowRect(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window ? impl_->screenRect(*window) : Rect{};
}

Rect WindowSystem::getClientRect(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return {};
    const Rect insets = impl_->nonClientInsets(*window);
    return Rect{0, 0, std::max(0, window->rect.width() - insets.left - insets.right),
                std::max(0, window->rect.height() - insets.top - insets.bottom)};
}

Point WindowSystem::clientToScreen(Hwnd hwnd, Point point) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return point;
    const Point origin = impl_->clientOrigin(*window);
    return Point{point.x + origin.x, point.y + origin.y};
}

Point WindowSystem::screenToClient(Hwnd hwnd, Point point) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return point;
    const Point origin = impl_->clientOrigin(*window);
    return Point{point.x - origin.x, point.y - origin.y};
}

Rect WindowSystem::adjustWindowRectExForDpi(Rect client, DWORD style_bits, bool menu, DWORD ex_style,
                                            unsigned dpi) const {
    Rect insets = frameInsets(style_bits, ex_style, dpi);
    if (menu) insets.top += systemMetricForDpi(SM_CYMENU, dpi);
    return Rect{client.left - insets.left, client.top - insets.top, client.right + insets.right,
                client.bottom + insets.bottom};
}

bool WindowSystem::setWindowPos(Hwnd hwnd, Hwnd insert_after, int x, int y, int cx, int cy, UINT flags) {
    std::unique_lock lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return false;
    WindowPos pos{hwnd, insert_after, x, y, std::max(cx, 0), std::max(cy, 0), flags};
    if (flags & SWP_NOMOVE) {
        pos.x = window->rect.left;
        pos.y = window->rect.top;
    }
    if (flags & SWP_NOSIZE) {
        pos.cx = window->rect.width();
        pos.cy = window->rect.height();
    }
    impl_->sendLocked(lock, hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LParam>(&pos));
    window = impl_->find(hwnd);
    if (!window) return false;
    const Rect old = window->rect;
    window->rect = Rect{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    if (!(pos.flags & SWP_NOMOVE) && old.left == window->rect.left && old.top == window->rect.top) pos.flags |= SWP_NOMOVE;
    if (!(pos.flags & SWP_NOSIZE) && old.width() == window->rect.width() && old.height() == window->rect.height()) {
        pos.flags |= SWP_NOSIZE;
    }
    if (!(pos.flags & SWP_NOZORDER)) impl_->insertInZOrder(*window, pos.hwndInsertAfter);
    if (pos.flags & SWP_SHOWWINDOW) window->style |= WS_VISIBLE;
    if (pos.flags & SWP_HIDEWINDOW) window->style &= ~WS_VISIBLE;
    const bool activate = !(pos.flags & SWP_NOACTIVATE) && !window->parent && (window->style & WS_VISIBLE) &&
                          !(window->ex_style & WS_EX_NOACTIVATE) && window->queue->thread == std::this_thread::get_id();
    impl_->sendLocked(lock, hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LParam>(&pos));
    window = impl_->find(hwnd);
    if (!window) return true;
    if (!window->parent && !((pos.flags & SWP_NOMOVE) && (pos.flags & SWP_NOSIZE))) impl_->checkDpi(lock, hwnd);
    lock.unlock();
    if (activate) setActiveWindow(hwnd);
    return true;
}

bool WindowSystem::moveWindow(Hwnd hwnd, int x, int y, int cx, int cy) {
    return setWindowPos(hwnd, {}, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Visibility, enabling, focus, activation, capture -------------------------------------

bool WindowSystem::showWindow(Hwnd hwnd, int command) {
    std::unique_lock lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return false;
    const bool was_visible = window->style & WS_VISIBLE;
    if (command == SW_HIDE) {
        if (!was_visible) return false;
        window->style &= ~WS_VISIBLE;
        impl_->sendLocked(lock, hwnd, WM_SHOWWINDOW, 0, 0);
        window = impl_->find(hwnd);
        if (window && window->queue->active == hwnd && window->owner) {
            const Hwnd owner = window->owner;
            lock.unlock();
            setActiveWindow(owner);
        }
        return true;
    }
    const Rect old = window->rect;
    if (command == SW_SHOWMAXIMIZED && !window->parent) {
        if (!(window->style & WS_MAXIMIZE)) window->normal_rect = window->rect;
        window->style = (window->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        window->rect = impl_->monitors[impl_->monitorIndexForRect(window->rect)].work;
    } else if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE) {
        window->style |= WS_MINIMIZE;
    } else if (command == SW_RESTORE || command == SW_SHOWNORMAL) {
        if ((window->style & WS_MAXIMIZE) && window->normal_rect) window->rect = *window->normal_rect;
        window->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
    }
    window->style |= WS_VISIBLE;
    if (!was_visible) impl_->sendLocked(lock, hwnd, WM_SHOWWINDOW, 1, 0);
    window = impl_->find(hwnd);
    if (!window) return was_visible;
    if (window->rect != old) {
        WindowPos pos{hwnd, {}, window->rect.left, window->rect.top, window->rect.width(), window->rect.height(),
                      SWP_NOZORDER | SWP_NOACTIVATE};
        impl_->sendLocked(lock, hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LParam>(&pos));
        if (impl_->find(hwnd)) impl_->checkDpi(lock, hwnd);
        window = impl_->find(hwnd);
        if (!window) return was_visible;
    }
    const bool activate = !window->parent && !(window->ex_style & WS_EX_NOACTIVATE) &&
                          command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_MINIMIZE &&
                          window->queue->thread == std::this_thread::get_id();
    lock.unlock();
    if (activate) setActiveWindow(hwnd);
    return was_visible;
}

bool WindowSystem::isWindowVisible(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window) return false;
    while (window) {
        if (!(window->style & WS_VISIBLE)) return false;
        window = window->parent ? impl_->find(window->parent) : nullptr;
    }
    return true;
}

bool WindowSystem::enableWindow(Hwnd hwnd, bool enable) {
    std::unique_lock lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return false;
    const bool was_disabled = window->style & WS_DISABLED;
    if (was_disabled == !enable) return was_disabled;
    if (enable) window->style &= ~WS_DISABLED;
    else window->style |= WS_DISABLED;
    impl_->sendLocked(lock, hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    return was_disabled;
}

bool WindowSystem::isWindowEnabled(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window && !(window->style & WS_DISABLED);
}

Hwnd WindowSystem::setFocus(Hwnd hwnd) {
    std::unique_lock lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    if (hwnd) {
        const Window* window = impl_->find(hwnd);
        if (!window || window->queue != queue) return {};
        const Hwnd root = impl_->rootOf(hwnd);
        if (queue->active != root) {
            lock.unlock();
            setActiveWindow(root);
            lock.lock();
            if (!impl_->find(hwnd)) return {};
        }
    }
    const Hwnd old = queue->focus;
    if (old == hwnd) return old;
    queue->focus = hwnd;
    if (old && impl_->find(old)) impl_->sendLocked(lock, old, WM_KILLFOCUS, hwnd.toWParam(), 0);
    if (hwnd && impl_->find(hwnd) && queue->focus == hwnd) impl_->sendLocked(lock, hwnd, WM_SETFOCUS, old.toWParam(), 0);
    return old;
}

Hwnd WindowSystem::getFocus() const {
    std::lock_guard lock(impl_->mutex);
    const Queue* queue = impl_->existingQueueForThisThread();
    return queue ? queue->focus : Hwnd{};
}

Hwnd WindowSystem::setActiveWindow(Hwnd hwnd) {
    std::unique_lock lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    if (hwnd) {
        const Window* window = impl_->find(hwnd);
        if (!window || window->queue != queue || window->parent) return {};
    }
    const Hwnd old = queue->active;
    if (old == hwnd) return old;
    queue->active = hwnd;
    if (hwnd) impl_->foreground = hwnd;
    if (old && impl_->find(old)) impl_->sendLocked(lock, old, WM_ACTIVATE, WA_INACTIVE, hwnd.toLParam());
    if (hwnd && impl_->find(hwnd) && queue->active == hwnd) {
        impl_->sendLocked(lock, hwnd, WM_ACTIVATE, WA_ACTIVE, old.toLParam());
    }
    return old;
}

Hwnd WindowSystem::getActiveWindow() const {
    std::lock_guard lock(impl_->mutex);
    const Queue* queue = impl_->existingQueueForThisThread();
    return queue ? queue->active : Hwnd{};
}

bool WindowSystem::setForegroundWindow(Hwnd hwnd) {
    std::unique_lock lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return false;
    const Hwnd root = impl_->rootOf(hwnd);
    impl_->foreground = root;
    if (impl_->get(root).queue->thread == std::this_thread::get_id()) {
        lock.unlock();
        setActiveWindow(root);
    } else {
        impl_->get(root).queue->active = root;
    }
    return true;
}

Hwnd WindowSystem::getForegroundWindow() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->foreground;
}

Hwnd WindowSystem::setCapture(Hwnd hwnd) {
    std::unique_lock lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    const Window* window = impl_->find(hwnd);
    if (!window || window->queue != queue) return {};
    const Hwnd old = queue->capture;
    queue->capture = hwnd;
    if (old && old != hwnd && impl_->find(old)) impl_->sendLocked(lock, old, WM_CAPTURECHANGED, 0, hwnd.toLParam());
    return old;
}

bool WindowSystem::releaseCapture() {
    std::unique_lock lock(impl_->mutex);
    auto queue = impl_->queueForThisThread();
    const Hwnd old = queue->capture;
    queue->capture = {};
    if (old && impl_->find(old)) impl_->sendLocked(lock, old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

Hwnd WindowSystem::getCapture() const {
    std::lock_guard lock(impl_->mutex);
    const Queue* queue = impl_->existingQueueForThisThread();
    return queue ? queue->capture : Hwnd{};
}

// ---- Layered attributes and regions -------------------------------------------------------

bool WindowSystem::setLayeredWindowAttributes(Hwnd hwnd, ColorRef key, std::uint8_t alpha, DWORD flags) {
    std::lock_guard lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    // Windows refuses a window without the layered extended style.
    if (!window || !window->remote_socket.empty() || !(window->ex_style & WS_EX_LAYERED)) return false;
    window->layered = LayeredAttributes{key, alpha, flags};
    return true;
}

std::optional<LayeredAttributes> WindowSystem::getLayeredWindowAttributes(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    if (!window || !(window->ex_style & WS_EX_LAYERED)) return std::nullopt;
    return window->layered;
}

bool WindowSystem::setMenuBarPresent(Hwnd hwnd, bool present) {
    std::unique_lock lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty() || window->parent) return false;
    if (window->has_menu_bar == present) return true;
    window->has_menu_bar = present;
    const Rect rect = window->rect;
    lock.unlock();
    // The client area changed under an unchanged window rectangle, as SetMenu does it.
    setWindowPos(hwnd, Hwnd{}, rect.left, rect.top, rect.width(), rect.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return true;
}

bool WindowSystem::setWindowRgn(Hwnd hwnd, std::optional<std::vector<Rect>> region) {
    std::lock_guard lock(impl_->mutex);
    Window* window = impl_->find(hwnd);
    if (!window || !window->remote_socket.empty()) return false;
    window->region = std::move(region);
    return true;
}

std::optional<std::vector<Rect>> WindowSystem::getWindowRgn(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* window = impl_->find(hwnd);
    return window ? window->region : std::nullopt;
}

}  // namespace platform::ui
