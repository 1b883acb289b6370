#pragma once

#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "platform/desktop.hpp"
#include "platform/sim/sim_control_server.hpp"

#include <array>
#include <functional>
#include <mutex>

namespace platform::sim {

// A desktop without a display: a scripted monitor layout (one 1920x1080 monitor by default),
// a cursor moved by SendInput and by scripted user moves, and a log of every injected event
// with its extra-information tag. Relative moves are taken one to one (no pointer acceleration).
// Records that the filter drivers let through to the system arrive as device input: they move the
// cursor (within the clip) and switch the lock keys, and the keyboard LEDs follow the toggles.
class VirtualDesktop final : public Desktop {
public:
    struct InjectedEvent {
        Input input;
        Point cursor;  // where the cursor was after the event
    };

    // The session's desktop of a running instance, as the programs pick it (this system has no
    // display backend yet): velmar-sim's commands are served on run/sim/desktop.sock. Logs the choice.
    static core::Result<std::shared_ptr<Desktop>> create(const Root& root);

    VirtualDesktop();
    ~VirtualDesktop() override;

    // Serves velmar-sim's desktop commands until destroyed.
    core::Result<void> serve(const Root& root);

    // The desktop of this process's session, made by create; null when there is none.
    static std::shared_ptr<VirtualDesktop> session();

    // Input from the keyboard and mouse stacks, below SendInput: not in the injected log.
    void deviceInput(const core::KEYBOARD_INPUT_DATA& record);
    void deviceInput(const core::MOUSE_INPUT_DATA& record);
    // Called, without the desktop's lock, with the LED flags (1 Scroll, 2 Num, 4 Caps Lock)
    // whenever a lock key's toggle changes.
    void setTogglesListener(std::function<void(std::uint16_t)> listener);
    // Called, without the desktop's lock, after the monitor layout changed (WM_DISPLAYCHANGE).
    void setDisplayChangeListener(std::function<void()> listener);

    std::vector<Monitor> monitors() const override;
    Rect virtualScreen() const override;
    std::optional<Monitor> monitorFromPoint(Point point, Fallback fallback) const override;
    std::optional<Monitor> monitorFromRect(const Rect& rect, Fallback fallback) const override;
    Point cursor() const override;
    void setCursor(Point point) override;
    void clip(std::optional<Rect> rect) override;
    Rect clipRect() const override;
    std::uint32_t sendInput(std::span<const Input> inputs) override;
    bool keyDown(std::uint8_t vk) const override;
    bool toggled(std::uint8_t vk) const override;
    std::string inputDesktopName() const override;
    bool hasDigitizer() const override;

    // Scripting. A layout needs exactly one primary monitor, at the origin, and work areas inside
    // their monitors.
    core::Result<void> setMonitors(std::vector<Monitor> monitors);
    // The user moving the mouse: the same limits as SetCursorPos.
    void moveCursor(Point point) { setCursor(point); }
    void setSecureDesktop(bool secure);
    void setDigitizer(bool present);
    std::vector<InjectedEvent> injected() const;

    // One velmar-sim command line; the reply starts with "ok" or "error:".
    std::string control(const std::string& line);

private:
    Rect virtualScreenLocked() const;
    Point confineLocked(Point point) const;
    std::optional<Monitor> nearestLocked(Point point) const;
    void applyMouseLocked(const MouseInput& mouse);
    void applyKeyLocked(const KeyboardInput& key);
    void moveLocked(bool absolute, bool virtual_desk, std::int32_t dx, std::int32_t dy);
    void keyLocked(std::uint8_t vk, bool press);
    std::uint16_t ledsLocked() const;
    // Runs the toggles listener when the LEDs differ from `before`; takes and releases the lock.
    void reportToggles(std::unique_lock<std::mutex>& lock, std::uint16_t before);

    mutable std::mutex mutex_;
    std::vector<Monitor> monitors_;
    Point cursor_;
    std::optional<Rect> clip_;
    std::array<bool, 256> down_{};
    std::array<bool, 256> toggled_{};
    bool secure_ = false;
    bool digitizer_ = false;
    std::vector<InjectedEvent> injected_;
    std::function<void(std::uint16_t)> toggles_listener_;
    std::function<void()> display_change_listener_;
    std::unique_ptr<SimControlServer> server_;  // last: stops before the state goes
};

// Makes the desktop the one VirtualDesktop::session() answers (held weakly).
void setSessionDesktop(const std::shared_ptr<VirtualDesktop>& desktop);

}  // namespace platform::sim
