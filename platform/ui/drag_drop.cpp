#include "platform/ui/drag_drop.hpp"

#include "platform/ui/window_system_impl.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::ui {

struct DragDropState {
    std::mutex mutex;
    std::map<Hwnd, std::shared_ptr<DropTarget>> targets;
    DragDisplay* display = nullptr;
};

DragDropState& WindowSystem::dragDropState() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->drag_drop) impl_->drag_drop = std::make_shared<DragDropState>();
    return *impl_->drag_drop;
}

void DataSource::cacheData(UINT format, core::Bytes block) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.first == format; });
    if (it != blocks_.end()) {
        it->second = std::move(block);
    } else {
        blocks_.emplace_back(format, std::move(block));
    }
}

void DataSource::empty() { blocks_.clear(); }

HResult DataSource::getData(UINT format, core::Bytes& block) {
    for (const auto& [held, bytes] : blocks_) {
        if (held == format) {
            block = bytes;
            return S_OK;
        }
    }
    return DV_E_FORMATETC;
}

HResult DataSource::queryGetData(UINT format) {
    return std::any_of(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.first == format; }) ? S_OK
                                                                                                         : DV_E_FORMATETC;
}

HResult DataSource::setData(UINT format, core::Bytes block) {
    if (queryGetData(format) != S_OK) return DV_E_FORMATETC;
    cacheData(format, std::move(block));
    return S_OK;
}

std::vector<UINT> DataSource::formats() {
    std::vector<UINT> out;
    for (const auto& b : blocks_) out.push_back(b.first);
    return out;
}

HResult registerDragDrop(Hwnd hwnd, std::shared_ptr<DropTarget> target) {
    auto& ui = system();
    if (!ui.isWindow(hwnd) || ui.isRemoteWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
    if (!target) return E_INVALIDARG;
    auto& s = ui.dragDropState();
    std::lock_guard lock(s.mutex);
    auto [it, added] = s.targets.try_emplace(hwnd, std::move(target));
    return added ? S_OK : DRAGDROP_E_ALREADYREGISTERED;
}

HResult revokeDragDrop(Hwnd hwnd) {
    auto& s = system().dragDropState();
    std::lock_guard lock(s.mutex);
    return s.targets.erase(hwnd) == 1 ? S_OK : DRAGDROP_E_NOTREGISTERED;
}

void setDragDisplay(DragDisplay* display) {
    auto& s = system().dragDropState();
    std::lock_guard lock(s.mutex);
    s.display = display;
}

std::pair<Hwnd, std::shared_ptr<DropTarget>> dropTargetFor(Hwnd hwnd) {
    auto& ui = system();
    auto& s = ui.dragDropState();
    std::lock_guard lock(s.mutex);
    // Registrations of destroyed windows go here; their handles never come back.
    std::erase_if(s.targets, [&](const auto& entry) { return !ui.isWindow(entry.first); });
    for (Hwnd w = hwnd; w; w = (ui.style(w) & WS_CHILD) ? ui.getParent(w) : Hwnd{}) {
        if (auto it = s.targets.find(w); it != s.targets.end()) return *it;
    }
    return {};
}

namespace {

constexpr const wchar_t* kTrackerClass = L"VelmarDragTracker";
constexpr WParam kKeyStateMask = MK_LBUTTON | MK_RBUTTON | MK_SHIFT | MK_CONTROL | MK_MBUTTON;
constexpr UINT kFirstMouseMessage = WM_MOUSEMOVE;
constexpr UINT kLastMouseMessage = 0x0209;  // WM_MBUTTONDBLCLK; the wheel does not move a drag

// The deepest visible window of this thread under a screen point, front windows first.
Hwnd windowAt(WindowSystem& ui, Point point, Hwnd skip) {
    for (Hwnd top : ui.topLevelWindows()) {
        if (top == skip || ui.isRemoteWindow(top) || !ui.isOwnThread(top) || !ui.isWindowVisible(top)) continue;
        if (!ui.getWindowRect(top).contains(point)) continue;
        Hwnd found = top;
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (Hwnd child : ui.children(found)) {
                if (ui.isWindowVisible(child) && ui.getWindowRect(child).contains(point)) {
                    found = child;
                    deeper = true;
                    break;
                }
            }
        }
        return found;
    }
    return {};
}

// One DoDragDrop: the target under the pointer and what it answered last.
class DragLoop {
public:
    DragLoop(WindowSystem& ui, std::shared_ptr<DataObject> data, DropSource& source, DWORD ok_effects, Hwnd tracker)
        : ui_(ui), data_(std::move(data)), source_(source), ok_(ok_effects), tracker_(tracker), point_(ui.getCursorPos()) {}

    bool done() const { return done_; }
    HResult result() const { return result_; }
    DWORD effect() const { return effect_; }

    void start() { moveTo(point_); }

    // Takes the thread's input while the drag runs; anything else is dispatched as usual.
    bool take(const Msg& msg) {
        if (msg.message >= kFirstMouseMessage && msg.message <= kLastMouseMessage) {
            key_state_ = static_cast<DWORD>(msg.wParam & kKeyStateMask);
            const Point client{static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(msg.lParam))),
                               static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(msg.lParam)))};
            point_ = ui_.isWindow(msg.hwnd) ? ui_.clientToScreen(msg.hwnd, client) : client;
            stateChanged(false);
            return true;
        }
        if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN) {
            stateChanged(msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE);
            return true;
        }
        return false;
    }

    void cancel() { finish(DRAGDROP_S_CANCEL); }

private:
    void stateChanged(bool escape) {
        const HResult answer = source_.queryContinueDrag(escape, key_state_);
        if (answer == S_OK) {
            moveTo(point_);
        } else if (answer == DRAGDROP_S_DROP && target_ && effect_ != DROPEFFECT_NONE) {
            DWORD effect = ok_;
            auto target = std::exchange(target_, nullptr);
            const HResult dropped = target->drop(data_, key_state_, point_, effect);
            effect_ = dropped == S_OK ? (effect & ok_) : DROPEFFECT_NONE;
            done_ = true;
            result_ = DRAGDROP_S_DROP;
        } else {
            finish(DRAGDROP_S_CANCEL);
        }
    }

    void moveTo(Point point) {
        const auto [window, target] = dropTargetFor(windowAt(ui_, point, tracker_));
        DWORD effect = ok_;
        if (target != target_) {
            if (target_) target_->dragLeave();
            target_ = target;
            if (target_ && target_->dragEnter(data_, key_state_, point, effect) != S_OK) effect = DROPEFFECT_NONE;
        } else if (target_ && target_->dragOver(key_state_, point, effect) != S_OK) {
            effect = DROPEFFECT_NONE;
        }
        effect_ = target_ ? (effect & ok_) : DROPEFFECT_NONE;
        source_.giveFeedback(effect_);
    }

    void finish(HResult result) {
        if (auto target = std::exchange(target_, nullptr)) target->dragLeave();
        effect_ = DROPEFFECT_NONE;
        result_ = result;
        done_ = true;
    }

    WindowSystem& ui_;
    std::shared_ptr<DataObject> data_;
    DropSource& source_;
    DWORD ok_;
    Hwnd tracker_;
    Point point_;
    DWORD key_state_ = MK_LBUTTON;
    std::shared_ptr<DropTarget> target_;
    DWORD effect_ = DROPEFFECT_NONE;
    bool done_ = false;
    HResult result_ = DRAGDROP_S_CANCEL;
};

}  // namespace

HResult doDragDrop(std::shared_ptr<DataObject> data, DropSource& source, DWORD ok_effects, DWORD& effect) {
    effect = DROPEFFECT_NONE;
    if (!data) return E_INVALIDARG;
    auto& ui = system();
    DragDisplay* display = nullptr;
    {
        auto& s = ui.dragDropState();
        std::lock_guard lock(s.mutex);
        display = s.display;
    }
    if (display && display->beginDrag(data, source, ok_effects)) {
        // The display holds the pointer now; input that still reaches the thread is not the drag's.
        auto isInput = [](const Msg& msg) {
            return (msg.message >= kFirstMouseMessage && msg.message <= kLastMouseMessage) || msg.message == WM_KEYDOWN ||
                   msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN;
        };
        if (!ui.runNestedLoop([&] { return display->dragResult().has_value(); }, isInput)) display->cancelDrag();
        const auto [result, final_effect] = display->dragResult().value_or(std::make_pair(DRAGDROP_S_CANCEL, DROPEFFECT_NONE));
        effect = final_effect;
        return result;
    }
    if (!ui.classExists(kTrackerClass)) ui.registerClass(WindowClass{kTrackerClass, &WindowSystem::defaultProc, 0, 0});
    const Hwnd tracker = ui.createWindowEx(0, kTrackerClass, L"", WS_POPUP, 0, 0, 0, 0, {}, 0);
    if (!tracker) return E_UNEXPECTED;
    DragLoop loop(ui, std::move(data), source, ok_effects, tracker);
    // With the capture here, the pointer's messages come to this thread wherever the pointer is.
    ui.setCapture(tracker);
    loop.start();
    const bool ended_by_loop = ui.runNestedLoop([&] { return loop.done(); }, [&](Msg& msg) { return loop.take(msg); });
    if (!ended_by_loop && !loop.done()) loop.cancel();
    if (ui.getCapture() == tracker) ui.releaseCapture();
    ui.destroyWindow(tracker);
    effect = loop.effect();
    return loop.result();
}

}  // namespace platform::ui
