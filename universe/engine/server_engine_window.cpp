// The server half of the hidden engine window: raw input of the control-key collections and of
// the mouse and keyboard, the HID device table, the mount retry of peer drives, the multimedia key
// repeat, the focus held while input is away, and the secure-desktop detection.
#include "universe/engine/server_engine.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/raw_input.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/input/raw_input_records.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <array>

namespace Velmar::Kvm {
namespace {

using platform::ui::Hwnd;

constexpr std::uintptr_t kMountRetryTimer = 10;          // 10 + slot: a failed mount tried again
constexpr std::uintptr_t kMultimediaRepeatTimer = 100;    // the held multimedia key's repeat
constexpr std::uintptr_t kSecureDesktopTimer = 200;       // every 500 ms: who has the input
constexpr std::uintptr_t kSecureDesktopLeftTimer = 300;   // four 500 ms ticks after it gave it back
constexpr unsigned kMountRetryMs = 3000;
constexpr unsigned kMultimediaFirstRepeatMs = 500, kMultimediaRepeatMs = 80;
constexpr unsigned kSecureDesktopPeriodMs = 500;

// The engine's private window messages.
constexpr platform::ui::UINT kMountPeerDrive = platform::ui::WM_APP + 1;
constexpr platform::ui::UINT kStopMountRetry = platform::ui::WM_APP + 2;
constexpr platform::ui::UINT kReportDriveMounted = platform::ui::WM_APP + 3;
constexpr platform::ui::UINT kMultimediaKey = platform::ui::WM_APP + 4;
constexpr platform::ui::UINT kInputFocus = platform::ui::WM_APP + 7;

// The mouse collection and the engine window's three ways of taking it.
constexpr std::uint16_t kMousePage = 0x01, kMouseUsage = 0x02;
constexpr std::uint16_t kKeyboardPage = 0x01, kKeyboardUsage = 0x06;
// The system's service for HID keys of keyboards (media keys and the like).
constexpr const char* kHidService = "hidserv";
constexpr int kRawMouseNone = 0, kRawMouseSink = 1, kRawMouseCaptured = 2;

// The device identifier of raw input that the input router takes for its own.
constexpr std::uint16_t kRawMouseUnitId = 0x4000;

}  // namespace

platform::ui::LResult ServerEngine::WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message,
                                               platform::ui::WParam wparam, platform::ui::LParam lparam) {
    using namespace platform::ui;
    auto& windows = system();
    auto& raw_input = platform::RawInput::instance();
    switch (message) {
        case WM_CREATE:
            DeliverRawInputToWindows();
            hid_devices_.ListRawInputDevices(consumer_keys_held_, touchpad_present_);
            RegisterRawControlKeys(hwnd, false);
            secure_desktop_state_ = 0;
            windows.setTimer(hwnd, kSecureDesktopTimer, kSecureDesktopPeriodMs);
            device_notification_ = raw_input.registerDeviceNotification(hwnd.value);
            return windows.defWindowProc(hwnd, message, wparam, lparam);
        case WM_DESTROY:
            raw_input.unregisterDeviceNotification(device_notification_);
            device_notification_ = 0;
            handles()[Velmar::Host::HostHandle::ControlTwinEvent]->set();
            windows.killTimer(hwnd, kSecureDesktopTimer);
            RemoveRawControlKeys();
            hid_devices_.FreeHidDeviceTable();
            windows.postQuitMessage(0);
            return 0;
        case WM_DISPLAYCHANGE:
            asio::post(contextA(), [this] {
                if (router_) router_->ReloadMonitorLayout();
            });
            return windows.defWindowProc(hwnd, message, wparam, lparam);
        case platform::WM_INPUT_DEVICE_CHANGE:
            if (wparam == platform::GIDC_ARRIVAL || wparam == platform::GIDC_REMOVAL)
                hid_devices_.OnHidDeviceChange(consumer_keys_held_, wparam == platform::GIDC_ARRIVAL,
                                               static_cast<std::uint64_t>(lparam));
            return 0;
        case platform::WM_INPUT:
            OnRawInput(lparam);
            if ((wparam & 0xFF) < 2) windows.defWindowProc(hwnd, message, wparam, lparam);
            return 0;
        case platform::WM_DEVICECHANGE:
            if (wparam == platform::DBT_DEVICEARRIVAL || wparam == platform::DBT_DEVICEREMOVECOMPLETE)
                touchpad_present_.store(HasPrecisionTouchpad(raw_input, raw_input.devices()));
            return 1;
        case WM_TIMER:
            if (wparam >= kMountRetryTimer && wparam < kMountRetryTimer + core::kDeviceSlotCount) {
                const int slot = static_cast<int>(wparam - kMountRetryTimer);
                if (window_services_.drives && window_services_.drives->MountPeerDrive(slot)) {
                    windows.killTimer(hwnd, wparam);
                    mount_retry_[static_cast<std::size_t>(slot)] = false;
                }
            } else if (wparam == kMultimediaRepeatTimer) {
                if (multimedia_repeat_state_ == 1) {
                    windows.setTimer(hwnd, kMultimediaRepeatTimer, kMultimediaRepeatMs);
                    multimedia_repeat_state_ = 2;
                }
                asio::post(contextA(), [this] { MultimediaKeyRepeatJob(); });
            } else if (wparam == kSecureDesktopTimer) {
                checkSecureDesktop(hwnd);
            } else if (wparam == kSecureDesktopLeftTimer) {
                if (++secure_desktop_ticks_ > 3) windows.killTimer(hwnd, kSecureDesktopLeftTimer);
                asio::post(contextA(), [this, ticks = secure_desktop_ticks_] { SecureDesktopLeftJob(ticks); });
            }
            return 0;
        case kMountPeerDrive:
        case kStopMountRetry:
        case kReportDriveMounted: onMountMessage(hwnd, message, lparam); return 0;
        case kMultimediaKey:
            windows.killTimer(hwnd, kMultimediaRepeatTimer);
            if (lparam != 0) {
                repeated_multimedia_key_.store(static_cast<std::uint16_t>(wparam));
                windows.setTimer(hwnd, kMultimediaRepeatTimer, kMultimediaFirstRepeatMs);
                multimedia_repeat_state_ = 1;
            } else {
                multimedia_repeat_state_ = 0;
            }
            return 0;
        case kInputFocus: onFocusMessage(hwnd, wparam == 1, lparam != 0); return 0;
        default: return windows.defWindowProc(hwnd, message, wparam, lparam);
    }
}

void ServerEngine::onMountMessage(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::LParam slot) {
    // The slot picks a timer id and a flag: anything outside the six slots is not ours.
    if (slot < 0 || slot >= core::kDeviceSlotCount) return;
    auto& windows = platform::ui::system();
    auto& retrying = mount_retry_[static_cast<std::size_t>(slot)];
    const auto timer = kMountRetryTimer + static_cast<std::uintptr_t>(slot);
    if (message == kMountPeerDrive || message == kStopMountRetry) {
        if (retrying) {
            windows.killTimer(hwnd, timer);
            retrying = false;
        }
        if (message == kStopMountRetry || !window_services_.drives) return;
        if (!window_services_.drives->MountPeerDrive(static_cast<int>(slot))) {
            windows.setTimer(hwnd, timer, kMountRetryMs);
            retrying = true;
        }
        return;
    }
    const char letter = window_services_.drives ? window_services_.drives->mountedDriveLetter(static_cast<int>(slot)) : 0;
    if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) {
        const auto byte = static_cast<std::uint8_t>(letter);
        if (pipe_server_)
            pipe_server_->SendPipeFrame(core::PipeEvent::PIPE_EVT_DRIVE_MOUNTED, static_cast<std::uint8_t>(slot), &byte, 1);
    }
}

void ServerEngine::onFocusMessage(platform::ui::Hwnd hwnd, bool input_left, bool default_desktop) {
    auto& windows = platform::ui::system();
    if (input_left) {
        // Keys typed for a client must not reach the window the user was typing into here.
        const Hwnd previous = windows.setFocus(hwnd);
        saved_focus_ = default_desktop ? previous : Hwnd{};
        window_holds_focus_ = default_desktop;
        return;
    }
    if (!window_holds_focus_) return;
    // Focus is per thread in the window layer: a kept window of another thread refuses it, as
    // SetFocus does on Windows without attached input.
    if (!saved_focus_ || !windows.isWindow(saved_focus_) || !windows.setFocus(saved_focus_)) windows.setFocus(Hwnd{});
    saved_focus_ = Hwnd{};
    window_holds_focus_ = false;
}

void ServerEngine::BeforeWindowMessage() {
    // The focus message pair brackets the time input is away with the window holding the focus.
    if (window_holds_focus_) {
        if (!window_thread_raised_) {
            platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::timeCritical);
            window_thread_raised_ = true;
        }
        asio::post(contextA(), [this] {
            if (mouse_port_) mouse_port_->NotifyMouseFilterActivity();
        });
    } else if (window_thread_raised_) {
        platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::normal);
        window_thread_raised_ = false;
    }
}

void ServerEngine::setWindowThreadPriority(platform::os::ThreadPriority priority) {
    if (const auto thread = window_thread_id_.load()) platform::os::setThreadPriority(thread, priority);
}

void ServerEngine::registerRawKeyboardSink(bool sink) {
    const auto hwnd = engineWindow();
    if (sink && !hwnd) return;
    const std::uint32_t flags =
        sink ? platform::RIDEV_INPUTSINK | platform::RIDEV_NOLEGACY | platform::RIDEV_NOHOTKEYS : platform::RIDEV_REMOVE;
    const std::array<platform::RawInputDevice, 1> keyboard{{{kKeyboardPage, kKeyboardUsage, flags, sink ? hwnd.value : 0}}};
    (void)platform::RawInput::instance().registerDevices(keyboard);
}

void ServerEngine::setHidService(bool start) {
    auto* services = context_.services;
    if (!services) return;
    asio::post(strand(kTimerStrand), [services, start] {
        (void)(start ? services->start(kHidService) : services->stop(kHidService));
    });
}

bool ServerEngine::postInputFocus(bool input_left, bool default_desktop) {
    const auto hwnd = engineWindow();
    return hwnd && platform::ui::system().postMessage(hwnd, kInputFocus, input_left ? 1 : 0, default_desktop ? 1 : 0);
}

void ServerEngine::OnRawInput(platform::ui::LParam handle) {
    std::array<std::uint8_t, kRawInputBufferSize> buffer{};
    const auto size = platform::RawInput::instance().getRawInputData(handle, buffer);
    if (!size) return;
    const auto record = platform::readRawInputRecord(core::ByteView(buffer.data(), *size));
    if (!record) return;
    switch (record->type) {
        case platform::RawInputType::RIM_TYPEMOUSE:
            if (const auto mouse = MouseRecordOfRawInput(record->mouse, kRawMouseUnitId))
                asio::dispatch(contextA(), [this, mouse = *mouse] { RawMouseJob(mouse); });
            return;
        case platform::RawInputType::RIM_TYPEKEYBOARD:
            if (const auto key = KeyRecordOfRawInput(record->keyboard))
                asio::dispatch(contextA(), [this, key = *key] { RawKeyboardJob(key); });
            return;
        case platform::RawInputType::RIM_TYPEHID:
            if (const auto change = hid_devices_.ParseHidUsages(consumer_keys_held_, record->device, record->hid)) {
                asio::dispatch(contextA(), [this, change = *change] {
                    if (window_services_.raw_input) window_services_.raw_input->OnConsumerBits(change.previous, change.now);
                });
            }
            return;
    }
}

void ServerEngine::RawMouseJob(const core::MOUSE_INPUT_DATA& record) {
    if (mouse_port_) mouse_port_->NotifyMouseFilterActivity();
    if (window_services_.raw_input) window_services_.raw_input->HandleRawMouseRecord(record);
}

void ServerEngine::RawKeyboardJob(const core::KEYBOARD_INPUT_DATA& record) {
    if (window_services_.raw_input) window_services_.raw_input->RouteRawKeyboard(record);
}

void ServerEngine::registerRawMouseInput(int mode) {
    auto& raw_input = platform::RawInput::instance();
    const std::array<platform::RawInputDevice, 1> remove{{{kMousePage, kMouseUsage, platform::RIDEV_REMOVE, 0}}};
    (void)raw_input.registerDevices(remove);
    const auto hwnd = engineWindow();
    if (mode == kRawMouseNone || !hwnd) return;
    std::uint32_t flags = platform::RIDEV_INPUTSINK;
    if (mode == kRawMouseCaptured) flags |= platform::RIDEV_CAPTUREMOUSE | platform::RIDEV_NOLEGACY;
    const std::array<platform::RawInputDevice, 1> mouse{{{kMousePage, kMouseUsage, flags, hwnd.value}}};
    (void)raw_input.registerDevices(mouse);
}

void ServerEngine::MultimediaKeyRepeatJob() {
    if (!window_services_.media_keys) return;
    const std::uint16_t code = repeated_multimedia_key_.load();
    window_services_.media_keys->SendMultimediaKey(code, true);
    window_services_.media_keys->SendMultimediaKey(code, false);
}

void ServerEngine::checkSecureDesktop(platform::ui::Hwnd hwnd) {
    // The launcher learns of the secure desktop from these two events.
    const bool secure_has_input = context_.desktop->inputDesktopName() == "Winlogon";
    if (secure_desktop_state_ == 2 && !secure_has_input) {
        secure_desktop_state_ = 1;
        handles()[Velmar::Host::HostHandle::ControlTwinEvent]->set();
        platform::ui::system().setTimer(hwnd, kSecureDesktopLeftTimer, kSecureDesktopPeriodMs);
        secure_desktop_ticks_ = 0;
    } else if (secure_has_input && secure_desktop_state_ != 2) {
        secure_desktop_state_ = 2;
        handles()[Velmar::Host::HostHandle::ControlEvent]->set();
    }
}

void ServerEngine::SecureDesktopLeftJob(int ticks) {
    const auto hwnd = engineWindow();
    if ((hid_linked_positions_ | control_linked_positions_) != 0 && activePosition() == 255 && hwnd) {
        // The secure desktop took the raw mouse from the engine window; take it back.
        registerRawMouseInput(kRawMouseSink);
        return;
    }
    if (hwnd && ticks < 4) platform::ui::system().killTimer(hwnd, kSecureDesktopLeftTimer);
}

}  // namespace Velmar::Kvm
