#pragma once

#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "platform/device.hpp"
#include "platform/event_handle.hpp"
#include "universe/transport/link/peer_link_engine.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace Velmar::Kvm {

// A client PC's end of its own keyboard and mouse filter drivers: the records its server sends
// are written into them tagged as injected, so they act as local input. It keeps which modifiers
// and buttons that input holds down, to let go of them when the server or the link ends, and
// reopens a device 2 s after it failed. Every call runs on the executor given (the link thread);
// only the server mouse mark is shared with other threads. Pending timers hold the injector.
class FilterInjector final : public Velmar::Http::InputInjector, public std::enable_shared_from_this<FilterInjector> {
public:
    struct Options {
        asio::any_io_executor executor;
        // Set by the keyboard driver when its LEDs change.
        std::shared_ptr<platform::Event> indicator_event;
        std::chrono::milliseconds reopen_delay{2'000};
    };

    // Held modifiers, in HID modifier order.
    static constexpr std::uint8_t kLeftCtrl = 0x01, kLeftShift = 0x02, kLeftAlt = 0x04, kLeftWindows = 0x08,
                                  kRightCtrl = 0x10, kRightShift = 0x20, kRightAlt = 0x40, kRightWindows = 0x80;

    // `server_mouse_mark`: the engine's mark of the server's last mouse record (bit 15 of its
    // unit id: the server's target input is not idle).
    static std::shared_ptr<FilterInjector> create(std::atomic<std::uint8_t>& server_mouse_mark, Options options);
    ~FilterInjector() override;

    void DispatchOpen() override;
    void DispatchClose() override;
    void InjectKeyboard(core::ByteView records) override;
    void InjectMouse(core::ByteView records) override;
    void ReleaseModifiers() override;
    void ReleaseMouseButtons() override;
    std::uint8_t LockKeyState() override;

    // True when both devices are open; missing ones are opened with capture off.
    bool Open();
    std::uint8_t heldModifiers() const { return held_modifiers_; }
    std::uint8_t heldButtons() const { return held_buttons_; }

private:
    FilterInjector(std::atomic<std::uint8_t>& server_mouse_mark, Options options);

    void ScheduleReopen();
    bool InjectKey(std::uint16_t make_code, std::uint16_t flags);
    void CloseKeyboard();
    void CloseMouse();

    std::atomic<std::uint8_t>& server_mouse_mark_;
    Options options_;
    platform::EventHandle indicator_handle_;
    std::shared_ptr<platform::Device> keyboard_;
    std::shared_ptr<platform::Device> mouse_;
    asio::steady_timer reopen_timer_;
    std::uint8_t held_buttons_ = 0;    // 0x01 left, 0x02 right, 0x04 middle, 0x08 X1, 0x10 X2
    std::uint8_t held_modifiers_ = 0;
    bool active_ = true;
    bool reopen_pending_ = false;
};

}  // namespace Velmar::Kvm
