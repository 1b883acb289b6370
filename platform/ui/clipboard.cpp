#include "platform/ui/clipboard.hpp"

#include "core/log.hpp"
#include "core/utf16.hpp"
#include "platform/ui/remote_windows.hpp"
#include "platform/ui/shared_clipboard.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system_impl.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::ui {

struct ClipboardState {
    std::mutex mutex;
    std::optional<std::thread::id> open_thread;
    Hwnd opened_by;
    Hwnd owner;
    std::vector<std::pair<UINT, core::Bytes>> formats;  // in the order set
    DWORD sequence = 0;
    bool changed_while_open = false;
    std::vector<Hwnd> listeners;  // this process's
    // The session's clipboard of every process; null when this process keeps its own.
    std::unique_ptr<SharedClipboard> shared;
    // The socket name of a top-level window other processes reach; empty for any other window.
    std::function<std::string(Hwnd)> socket_name;
    // Posts a message to the window of another process behind a socket name.
    std::function<bool(const std::string&, UINT)> post_elsewhere;
};

ClipboardState& WindowSystem::clipboardState() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->clipboard) return *impl_->clipboard;
    auto state = std::make_shared<ClipboardState>();
    if (!impl_->options.clipboard_dir.empty()) {
        if (auto shared = SharedClipboard::create(impl_->options.clipboard_dir)) {
            state->shared = std::move(*shared);
        } else {
            core::log::warn("ui", "clipboard of this process only: {}", shared.error().message());
        }
    }
    std::weak_ptr<Impl> weak = impl_;
    state->socket_name = [weak](Hwnd hwnd) -> std::string {
        auto impl = weak.lock();
        if (!impl) return {};
        std::lock_guard lock(impl->mutex);
        const Window* window = impl->find(hwnd);
        if (!impl->remote || !window || window->parent || !window->remote_socket.empty()) return {};
        return RemoteWindows::socketName(hwnd);
    };
    state->post_elsewhere = [weak](const std::string& name, UINT message) {
        auto impl = weak.lock();
        if (!impl || !impl->remote) return false;
        return impl->remote->post(impl->remote->dir() / name, message, 0, 0);
    };
    impl_->clipboard = std::move(state);
    return *impl_->clipboard;
}

namespace {

ClipboardState& state() { return system().clipboardState(); }

bool openHere(const ClipboardState& s) { return s.open_thread == std::this_thread::get_id(); }

std::string processPrefix() { return std::to_string(::getpid()) + "-"; }

// Takes in the shared content when another process changed it; the mutex is held and no thread
// of this process has the clipboard open, whose changes are not stored yet.
void loadShared(ClipboardState& s) {
    if (!s.shared || s.shared->storedSequence() == s.sequence) return;
    SharedClipboardContent content = s.shared->read();
    s.formats.clear();
    for (auto& format : content.formats) {
        const UINT number =
            format.standard != 0 ? format.standard : Clipboard::registerFormat(widen(format.name));
        if (number != 0) s.formats.emplace_back(number, std::move(format.data));
    }
    s.sequence = content.sequence;
    const bool ours = content.owner_pid == static_cast<std::uint32_t>(::getpid());
    s.owner = ours ? Hwnd{content.owner_window} : Hwnd{};
}

void storeShared(ClipboardState& s) {
    SharedClipboardContent content;
    content.sequence = s.sequence;
    if (s.owner) {
        content.owner_pid = static_cast<std::uint32_t>(::getpid());
        content.owner_window = s.owner.value;
    }
    for (const auto& [number, block] : s.formats) {
        SharedClipboardFormat format;
        if (number >= 0xC000) {
            const auto name = Clipboard::formatName(number);
            if (!name) continue;
            format.name = narrow(*name);
        } else {
            format.standard = number;
        }
        format.data = block;
        content.formats.push_back(std::move(format));
    }
    if (auto written = s.shared->write(content); !written)
        core::log::error("ui", "clipboard not shared: {}", written.error().message());
}

// What the clipboard shows a thread that does not hold it open.
void refresh(ClipboardState& s) {
    if (!s.open_thread) loadShared(s);
}

}  // namespace

UINT Clipboard::registerFormat(const std::wstring& name) { return system().registerWindowMessage(name); }

std::optional<std::wstring> Clipboard::formatName(UINT format) { return system().registeredName(format); }

bool Clipboard::open(Hwnd owner) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Another thread holds it; a second open on the same thread only changes the opening window.
    if (s.open_thread && !openHere(s)) return false;
    if (!s.open_thread) {
        // Another process holds it.
        if (s.shared && !s.shared->tryLock()) return false;
        loadShared(s);
    }
    s.open_thread = std::this_thread::get_id();
    s.opened_by = owner;
    return true;
}

bool Clipboard::close() {
    auto& s = state();
    std::vector<Hwnd> notify;
    std::vector<std::string> notify_elsewhere;
    {
        std::lock_guard lock(s.mutex);
        if (!openHere(s)) return false;
        const bool changed = std::exchange(s.changed_while_open, false);
        if (changed && s.shared) storeShared(s);
        s.open_thread.reset();
        s.opened_by = {};
        if (s.shared) s.shared->unlock();
        if (changed) {
            notify = s.listeners;
            if (s.shared) notify_elsewhere = s.shared->listeners();
        }
    }
    // Posted, not sent: a listener that reads the clipboard in its handler must find it closed.
    auto& ui = system();
    for (Hwnd listener : notify) {
        if (!ui.postMessage(listener, WM_CLIPBOARDUPDATE, 0, 0)) removeListener(listener);
    }
    const std::string ours = processPrefix();
    for (const auto& name : notify_elsewhere) {
        if (name.starts_with(ours)) continue;  // this process's windows heard it above
        // A window whose process ended without taking its listener back is forgotten.
        if (!s.post_elsewhere(name, WM_CLIPBOARDUPDATE)) s.shared->removeListener(name);
    }
    return true;
}

bool Clipboard::isOpen() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.open_thread.has_value() || (s.shared && s.shared->locked());
}

Hwnd Clipboard::openWindow() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.open_thread ? s.opened_by : Hwnd{};
}

bool Clipboard::empty() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!openHere(s)) return false;
    s.formats.clear();
    s.owner = s.opened_by;
    ++s.sequence;
    s.changed_while_open = true;
    return true;
}

bool Clipboard::setData(UINT format, core::Bytes block) {
    if (format == 0) return false;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!openHere(s)) return false;
    auto it = std::find_if(s.formats.begin(), s.formats.end(), [&](const auto& f) { return f.first == format; });
    if (it != s.formats.end()) {
        it->second = std::move(block);
    } else {
        s.formats.emplace_back(format, std::move(block));
    }
    ++s.sequence;
    s.changed_while_open = true;
    return true;
}

std::optional<core::Bytes> Clipboard::data(UINT format) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!openHere(s)) return std::nullopt;
    for (const auto& [held, block] : s.formats) {
        if (held == format) return block;
    }
    return std::nullopt;
}

bool Clipboard::isFormatAvailable(UINT format) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return std::any_of(s.formats.begin(), s.formats.end(), [&](const auto& f) { return f.first == format; });
}

UINT Clipboard::enumFormats(UINT previous) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!openHere(s)) return 0;
    auto it = s.formats.begin();
    if (previous != 0) {
        it = std::find_if(s.formats.begin(), s.formats.end(), [&](const auto& f) { return f.first == previous; });
        if (it != s.formats.end()) ++it;
    }
    return it == s.formats.end() ? 0 : it->first;
}

int Clipboard::countFormats() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return static_cast<int>(s.formats.size());
}

DWORD Clipboard::sequenceNumber() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return s.sequence;
}

Hwnd Clipboard::owner() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    refresh(s);
    return s.owner;
}

bool Clipboard::addListener(Hwnd hwnd) {
    if (!system().isWindow(hwnd)) return false;
    auto& s = state();
    const std::string name = s.socket_name(hwnd);
    std::lock_guard lock(s.mutex);
    if (std::find(s.listeners.begin(), s.listeners.end(), hwnd) != s.listeners.end()) return false;
    s.listeners.push_back(hwnd);
    // Other processes reach a top-level window through its socket.
    if (s.shared && !name.empty()) s.shared->addListener(name);
    return true;
}

bool Clipboard::removeListener(Hwnd hwnd) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.shared) s.shared->removeListener(RemoteWindows::socketName(hwnd));
    return std::erase(s.listeners, hwnd) > 0;
}

bool Clipboard::setText(const std::wstring& text) {
    if (!open({})) return false;
    empty();
    setData(CF_UNICODETEXT, unicodeTextBlock(text));
    close();
    return true;
}

std::optional<std::wstring> Clipboard::text() {
    if (!open({})) return std::nullopt;
    auto block = data(CF_UNICODETEXT);
    close();
    if (!block) return std::nullopt;
    return unicodeTextOf(*block);
}

void Clipboard::clear() {
    if (!open({})) return;
    empty();
    close();
}

core::Bytes unicodeTextBlock(const std::wstring& text) {
    core::Bytes block = core::utf8ToUtf16Le(narrow(text));
    block.push_back(0);
    block.push_back(0);
    return block;
}

std::wstring unicodeTextOf(core::ByteView block) { return widen(core::utf16LeToUtf8(block)); }

}  // namespace platform::ui
