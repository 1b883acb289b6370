#include "universe/engine/engine_window.hpp"

#include "core/log.hpp"
#include "universe/engine/client_engine.hpp"
#include "universe/engine/server_engine.hpp"

#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Kvm {

using namespace platform::ui;

bool RegisterEngineWindowClass() {
    if (!WindowSystem::exists()) return false;
    return system().registerClass(WindowClass{L"STATIC", EngineWindowProc});
}

LResult EngineWindowProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& windows = system();
    Engine* engine = nullptr;
    if (message == WM_NCCREATE) {
        engine = static_cast<Engine*>(reinterpret_cast<CreateStruct*>(lparam)->lpCreateParams);
        windows.setWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LParam>(engine));
    } else {
        engine = reinterpret_cast<Engine*>(windows.getWindowLongPtr(hwnd, GWLP_USERDATA));
    }
    if (engine == nullptr) return windows.defWindowProc(hwnd, message, wparam, lparam);

    auto& clipboard = engine->clipboard();
    switch (message) {
        case WM_CREATE: clipboard.onCreate(hwnd); break;
        case WM_DESTROY: clipboard.onDestroy(hwnd); break;
        case WM_COPYDATA: {
            // The sender's record lives only during the call.
            const auto* record = reinterpret_cast<const CopyDataStruct*>(lparam);
            if (record && record->lpData)
                clipboard.applyPeerFormat(hwnd, static_cast<std::uint16_t>(record->dwData),
                                          core::ByteView(static_cast<const std::uint8_t*>(record->lpData), record->cbData));
            return 1;
        }
        case WM_CLIPBOARDUPDATE: clipboard.onClipboardUpdate(hwnd); return 0;
        case WM_TIMER:
            if (clipboard.onTimer(hwnd, wparam)) return 0;
            break;
        case Velmar::Clipboard::ClipboardSync::kPeerFormats: clipboard.onPeerFormats(hwnd); return 1;
        case Velmar::Clipboard::ClipboardSync::kClaimGranted: clipboard.onClaimGranted(hwnd); return 0;
        case Velmar::Clipboard::ClipboardSync::kClaimEnded: clipboard.onClaimEnded(hwnd); return 0;
        case WM_QUERYENDSESSION: return 1;
        default: break;
    }
    return engine->forwardWindowMessage(hwnd, message, wparam, lparam);
}

bool Engine::StartClipboardListener() {
    if (!WindowSystem::exists()) return false;
    auto& ready = *handles()[Velmar::Host::HostHandle::WindowReadyEvent];
    ready.reset();
    window_thread_ = std::thread([this] { EngineWindowThread(); });
    ready.waitFor(std::chrono::hours(24 * 365));
    ready.reset();
    return window_created_.load();
}

void Engine::EngineWindowThread() {
    auto& windows = system();
    const Hwnd hwnd = windows.createWindowEx(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, Hwnd{}, 0, this);
    auto& ready = *handles()[Velmar::Host::HostHandle::WindowReadyEvent];
    if (!hwnd) {
        core::log::error("engine", "cannot create the engine window");
        ready.set();
        return;
    }
    window_thread_id_ = platform::os::currentThreadId();
    engine_window_ = hwnd.value;
    subscribeInterfaceChanges();
    window_created_ = true;
    ready.set();
    Msg msg;
    while (windows.getMessage(msg) > 0) {
        beforeWindowMessage();
        windows.dispatchMessage(msg);
    }
}

void Engine::beforeWindowMessage() {
    if (mode_ == core::OperatingMode::MODE_SERVER) static_cast<ServerEngine*>(this)->BeforeWindowMessage();
}

void Engine::closeEngineWindow() {
    const Hwnd hwnd{engine_window_.exchange(0)};
    if (hwnd) system().postMessage(hwnd, WM_CLOSE, 0, 0);
}

void Engine::joinEngineWindowThread() {
    if (window_thread_.joinable()) window_thread_.join();
}

LResult Engine::forwardWindowMessage(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    switch (mode_) {
        case core::OperatingMode::MODE_SERVER:
            return static_cast<ServerEngine*>(this)->WindowProc(hwnd, message, wparam, lparam);
        case core::OperatingMode::MODE_CLIENT:
            return static_cast<ClientEngine*>(this)->WindowProc(hwnd, message, wparam, lparam);
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace Velmar::Kvm
