#pragma once

#include "core/keyboard_input_data.hpp"
#include "platform/event.hpp"
#include "platform/event_handle.hpp"
#include "universe/engine/input/filter_port.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Velmar::Kvm {

class MouseFilterPort;

// True when the left, right, middle (unless skipped), X1 or X2 button is down.
bool GetPressedMouseButton(const platform::Desktop& desktop, bool skip_middle);

// The server's end of the keyboard filter driver. It captures key records while the input is
// away and hands them to the router, tells the driver the hotkey and whether several positions
// have a client, and answers the driver's events: the hotkey switches directly to a single client
// or brings up the desktop program's arrow-key overlay, whose highlight, choose and cancel events
// it follows; the multimedia-key and main-window requests become pipe notifications. Runs on io
// context A only (see FilterPort); the router owns it for its whole life.
class KeyboardFilterPort final : public FilterPort {
public:
    struct Options {
        asio::any_io_executor executor;
        // WindowReadyEvent of the host: the driver blocks the mouse hotkey while it is set.
        std::shared_ptr<platform::Event> window_ready;
        std::chrono::milliseconds retry_delay{2000};
        std::chrono::milliseconds overlay_delay{2000};
    };

    // Bits of the pending-work mask: highlight 0-3 and choose 4-7 by position, then the rest.
    static constexpr std::uint32_t kHighlightBits = 0x00F, kChooseBits = 0x0F0, kHotkeyBit = 0x100,
                                   kCancelBit = 0x200, kMultimediaBit = 0x400, kMainWindowBit = 0x800,
                                   kResetBit = 0x1000, kReadBit = 0x2000, kOverlayBit = 0x4000;

    static std::shared_ptr<KeyboardFilterPort> create(InputRouterPort& router, int& switch_state, int& stop_counter,
                                                      Options options);

    // The mouse port whose keep-alive follows captured keys.
    void setMousePort(std::shared_ptr<MouseFilterPort> mouse_port) { mouse_port_ = std::move(mouse_port); }

    // These run on io context A and act only in PORT_OPEN.
    void ApplyTargets();
    void ApplyHotkey();
    void StartCapture();
    void StopCapture();
    // Clears overlay-showing and cancels the overlay timer, which hides the overlay.
    void HideOverlay();
    // Bit 0 Num Lock, 1 Caps Lock, 2 Scroll Lock; 0 while closed or when the driver fails.
    std::uint8_t GetLockKeyState() const;
    // The records into the keyboard stack in one IOCTL_KBFILTER_INJECT; false without a handle.
    bool InjectKeys(const std::vector<core::KEYBOARD_INPUT_DATA>& records);

    bool overlayShowing() const { return overlay_showing_; }

private:
    KeyboardFilterPort(InputRouterPort& router, int& switch_state, int& stop_counter, Options options);

    bool Open() override;
    void Close() override;

    // Event indexes equal their bit numbers.
    static constexpr std::size_t kHotkey = 8, kCancel = 9, kMultimedia = 10, kMainWindow = 11, kReset = 12;
    static constexpr std::size_t kEventCount = 13;

    void armWait(std::size_t index);
    void cancelWait(std::size_t index);
    void onWait(std::size_t index, std::error_code ec);
    void handleEvent(std::size_t index);
    void onHotkey();
    void startRead();
    void onRead(std::error_code ec, std::size_t bytes);
    void handleRecord(core::KEYBOARD_INPUT_DATA record);
    void armOverlayTimer();
    void onOverlayTimer(std::error_code ec);
    bool setCapture(std::uint8_t on);
    int countClientPositions(int limit) const;
    bool canSwitchNow(bool skip_middle) const;

    std::shared_ptr<platform::Event> window_ready_;
    std::unique_ptr<platform::EventHandle> window_ready_handle_;
    std::chrono::milliseconds overlay_delay_;
    std::shared_ptr<MouseFilterPort> mouse_port_;
    std::array<std::unique_ptr<platform::EventHandle>, kEventCount> events_;
    std::array<std::unique_ptr<platform::EventWaiter>, kEventCount> waiters_;
    std::array<std::uint8_t, core::KEYBOARD_INPUT_DATA::kSize> buffer_{};
    std::uint16_t last_modifier_mask_ = 0xFFFF;
    std::uint16_t last_hotkey_code_ = 0xFFFF;
    std::uint8_t last_multi_target_ = 255;
    std::uint8_t capture_ = 0;
    bool choice_made_ = false;
    bool overlay_showing_ = false;
};

}  // namespace Velmar::Kvm
