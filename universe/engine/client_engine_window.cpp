// The client half of the hidden engine window: while the cursor is parked at the edge after input
// went back to the server, local keyboard and mouse input gives it back to the user; the mount of
// the server's share is retried; the secure desktop taking the input unclips the cursor.
#include "universe/engine/client_engine.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/raw_input.hpp"
#include "platform/registry.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/engine_window.hpp"
#include "universe/engine/input/raw_input_records.hpp"
#include "universe/engine/server_engine.hpp"

#include <asio/dispatch.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace Velmar::Kvm {
namespace {

using platform::ui::Hwnd;

constexpr platform::ui::UINT kMountPeerDrive = platform::ui::WM_APP + 1;
constexpr platform::ui::UINT kStopMountRetry = platform::ui::WM_APP + 2;
// The server's share is the first mount record.
constexpr int kServerShare = 0;

// The Bluetooth HID service class in a device interface path, and its instance key.
constexpr std::string_view kHidServiceClass = "{00001124-0000-1000-8000-00805F9B34FB}_";
constexpr std::string_view kCollection = "&COL0";
constexpr const char* kBthEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\";

// Keyboard, mouse and the control-key collections (System Control, Consumer Control), taken even
// while another window has the focus.
constexpr std::array<platform::RawInputDevice, 4> sinks(std::uint32_t window) {
    return {{{0x01, 0x06, platform::RIDEV_INPUTSINK, window},
             {0x01, 0x02, platform::RIDEV_INPUTSINK, window},
             {0x01, 0x80, platform::RIDEV_INPUTSINK, window},
             {0x0C, 0x01, platform::RIDEV_INPUTSINK, window}}};
}

}  // namespace

template <class Job>
void ClientEngine::dispatchToInput(Job job) {
    asio::dispatch(contextA(), [alive = std::weak_ptr<int>(alive_), this, job = std::move(job)]() mutable {
        if (alive.lock() && input_) job(*input_);
    });
}

platform::ui::LResult ClientEngine::WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message,
                                               platform::ui::WParam wparam, platform::ui::LParam lparam) {
    using namespace platform::ui;
    auto& windows = system();
    switch (message) {
        case WM_CREATE:
            DeliverRawInputToWindows();
            raw_input_registered_ = false;
            return windows.defWindowProc(hwnd, message, wparam, lparam);
        case WM_DESTROY:
            if (raw_input_registered_) RemoveRawInputSinks(hwnd);
            if (mount_retry_armed_) {
                windows.killTimer(hwnd, kMountRetryTimer);
                mount_retry_armed_ = false;
            }
            windows.postQuitMessage(0);
            return 0;
        case WM_DISPLAYCHANGE: {
            dispatchToInput([](ClientInput& input) { input.ReloadMonitorLayout(); });
            const auto [width, height] = ClientBluetooth::primaryScreenSize(*context_.desktop);
            bluetooth_->client().PostScreenSize(width, height);
            return windows.defWindowProc(hwnd, message, wparam, lparam);
        }
        case platform::WM_INPUT:
            OnRawInput(lparam);
            if ((wparam & 0xFF) < 2) windows.defWindowProc(hwnd, message, wparam, lparam);
            return 0;
        case WM_TIMER:
            if (wparam == kMountRetryTimer) {
                if (drives_ && drives_->MountPeerDrive(kServerShare)) {
                    windows.killTimer(hwnd, kMountRetryTimer);
                    mount_retry_armed_ = false;
                }
            } else if (wparam == kSecureDesktopTimer) {
                CheckSecureDesktop(hwnd);
            }
            return windows.defWindowProc(hwnd, message, wparam, lparam);
        case kMountPeerDrive:
        case kStopMountRetry: OnMountMessage(hwnd, message == kMountPeerDrive); return 0;
        case ClientInput::kWatchLocalInput: OnWatchLocalInput(hwnd, lparam != 0); return 0;
        default: return windows.defWindowProc(hwnd, message, wparam, lparam);
    }
}

bool ClientEngine::secureDesktopHasInput() const { return context_.desktop->inputDesktopName() == "Winlogon"; }

void ClientEngine::OnWatchLocalInput(platform::ui::Hwnd hwnd, bool watch) {
    if (!watch) {
        if (raw_input_registered_) RemoveRawInputSinks(hwnd);
        return;
    }
    if (raw_input_registered_) return;
    if (secureDesktopHasInput()) {
        // The lock screen has the input: nothing local can be watched, the cursor goes free.
        dispatchToInput([this](ClientInput&) { desktop().clip(std::nullopt); });
        return;
    }
    const auto devices = sinks(hwnd.value);
    if (!platform::RawInput::instance().registerDevices(devices).hasValue()) return;
    raw_input_registered_ = true;
    platform::ui::system().setTimer(hwnd, kSecureDesktopTimer, kSecureDesktopPeriodMs);
}

void ClientEngine::RemoveRawInputSinks(platform::ui::Hwnd hwnd) {
    std::array<platform::RawInputDevice, 4> devices = sinks(0);
    for (auto& device : devices) device.flags = platform::RIDEV_REMOVE;
    (void)platform::RawInput::instance().registerDevices(devices);
    platform::ui::system().killTimer(hwnd, kSecureDesktopTimer);
    raw_input_registered_ = false;
}

void ClientEngine::CheckSecureDesktop(platform::ui::Hwnd hwnd) {
    if (!secureDesktopHasInput()) return;
    if (raw_input_registered_) RemoveRawInputSinks(hwnd);
    platform::ui::system().killTimer(hwnd, kSecureDesktopTimer);
    dispatchToInput([this](ClientInput&) { desktop().clip(std::nullopt); });
}

void ClientEngine::OnMountMessage(platform::ui::Hwnd hwnd, bool mount) {
    auto& windows = platform::ui::system();
    if (mount_retry_armed_) {
        windows.killTimer(hwnd, kMountRetryTimer);
        mount_retry_armed_ = false;
    }
    if (!mount || !drives_) return;
    if (!drives_->MountPeerDrive(kServerShare)) {
        windows.setTimer(hwnd, kMountRetryTimer, kMountRetryMs);
        mount_retry_armed_ = true;
    }
}

void ClientEngine::OnRawInput(platform::ui::LParam handle) {
    // Only the watch of a parked cursor registers raw input here; records still queued after it
    // ended are not local input to act on.
    if (!raw_input_registered_ || focus_.load() != kNoFocus) return;
    if (IdentifyBluetoothHidDevice(handle)) return;
    std::array<std::uint8_t, kRawInputBufferSize> buffer{};
    std::optional<platform::RawInputRecord> record;
    if (const auto size = platform::RawInput::instance().getRawInputData(handle, buffer)) {
        if (auto read = platform::readRawInputRecord(core::ByteView(buffer.data(), *size))) record = *read;
    }
    // This system's own mouse input is no sign of the user; anything unreadable counts as local.
    if (record && record->type == platform::RawInputType::RIM_TYPEMOUSE &&
        record->mouse.extra_information == core::INJECTED_INPUT_TAG)
        return;
    dispatchToInput([](ClientInput& input) { input.ReleaseParkedCursor(); });
}

bool ClientEngine::IdentifyBluetoothHidDevice(std::int64_t raw_input_handle) {
    const core::RadioAddress server = known_servers_->currentServer();
    if (core::isZero(server)) return false;
    auto& raw_input = platform::RawInput::instance();
    std::array<std::uint8_t, kRawInputBufferSize> buffer{};
    const auto size = raw_input.getRawInputData(raw_input_handle, buffer);
    if (!size) return false;
    const auto record = platform::readRawInputRecord(core::ByteView(buffer.data(), *size));
    if (!record) return false;
    auto name = raw_input.deviceName(record->device);
    if (!name) return false;
    std::transform(name->begin(), name->end(), name->begin(), [](unsigned char c) { return std::toupper(c); });
    const auto service = name->find(kHidServiceClass);
    if (service == std::string::npos || name->size() - service < kHidServiceClass.size() + 5) return false;
    const auto collection = name->find(kCollection, service + kHidServiceClass.size());
    if (collection == std::string::npos) return false;
    const core::RadioAddress address = FindBthEnumAddress(kBthEnumKey + name->substr(service, collection - service));
    // Collections 2 and 3 are not the server's keyboard or mouse.
    const bool other_collection = name->find("&COL02") != std::string::npos || name->find("&COL03") != std::string::npos;
    dispatchToInput([address, server, other_collection](ClientInput& input) {
        if (address == server && !other_collection) return;
        input.ReleaseParkedCursor();
    });
    return true;
}

core::RadioAddress ClientEngine::FindBthEnumAddress(const std::string& key_path) const {
    const platform::Registry registry(context_.root->registryDir());
    using Hive = platform::Registry::Hive;
    const auto key = registry.open(Hive::localMachine, key_path);
    if (!key) return {};
    for (const auto& instance : key->subkeys()) {
        const auto parameters = registry.open(Hive::localMachine, key_path + "\\" + instance + "\\Device Parameters");
        if (!parameters) continue;
        const auto value = parameters->getBinary("BluetoothAddress");
        if (!value || value->size() < 6) continue;
        core::RadioAddress address{};
        std::copy_n(value->begin(), address.size(), address.begin());
        return address;
    }
    return {};
}

}  // namespace Velmar::Kvm
