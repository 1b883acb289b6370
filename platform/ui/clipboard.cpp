#include "platform/ui/clipboard.hpp"

#include "core/utf16.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system_impl.hpp"

#include <algorithm>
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
    std::vector<Hwnd> listeners;
};

ClipboardState& WindowSystem::clipboardState() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->clipboard) impl_->clipboard = std::make_shared<ClipboardState>();
    return *impl_->clipboard;
}

namespace {

ClipboardState& state() { return system().clipboardState(); }

bool openHere(const ClipboardState& s) { return s.open_thread == std::this_thread::get_id(); }

}  // namespace

UINT Clipboard::registerFormat(const std::wstring& name) { return system().registerWindowMessage(name); }

std::optional<std::wstring> Clipboard::formatName(UINT format) { return system().registeredName(format); }

bool Clipboard::open(Hwnd owner) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Another thread holds it; a second open on the same thread only changes the opening window.
    if (s.open_thread && !openHere(s)) return false;
    s.open_thread = std::this_thread::get_id();
    s.opened_by = owner;
    return true;
}

bool Clipboard::close() {
    auto& s = state();
    std::vector<Hwnd> notify;
    {
        std::lock_guard lock(s.mutex);
        if (!openHere(s)) return false;
        s.open_thread.reset();
        s.opened_by = {};
        if (std::exchange(s.changed_while_open, false)) notify = s.listeners;
    }
    // Posted, not sent: a listener that reads the clipboard in its handler must find it closed.
    auto& ui = system();
    for (Hwnd listener : notify) {
        if (!ui.postMessage(listener, WM_CLIPBOARDUPDATE, 0, 0)) removeListener(listener);
    }
    return true;
}

bool Clipboard::isOpen() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.open_thread.has_value();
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
    return static_cast<int>(s.formats.size());
}

DWORD Clipboard::sequenceNumber() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.sequence;
}

Hwnd Clipboard::owner() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.owner;
}

bool Clipboard::addListener(Hwnd hwnd) {
    if (!system().isWindow(hwnd)) return false;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (std::find(s.listeners.begin(), s.listeners.end(), hwnd) != s.listeners.end()) return false;
    s.listeners.push_back(hwnd);
    return true;
}

bool Clipboard::removeListener(Hwnd hwnd) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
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
