#pragma once

#include "platform/desktop.hpp"
#include "platform/sim_control_server.hpp"

#include <array>
#include <mutex>

namespace platform {

// A desktop without a display: a scripted monitor layout (one 1920x1080 monitor by default),
// a cursor moved by SendInput and by scripted user moves, and a log of every injected event
// with its extra-information tag. Relative moves are taken one to one (no pointer acceleration).
class VirtualDesktop final : public Desktop {
public:
    struct InjectedEvent {
        Input input;
        Point cursor;  // where the cursor was after the event
    };

    VirtualDesktop();
    ~VirtualDesktop() override;

    // Serves velmar-sim's desktop commands until destroyed.
    core::Result<void> serve(const Root& root);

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

    // Scripting. A layout needs exactly one primary monitor, at the origin, and work areas inside
    // their monitors.
    core::Result<void> setMonitors(std::vector<Monitor> monitors);
    // The user moving the mouse: the same limits as SetCursorPos.
    void moveCursor(Point point) { setCursor(point); }
    void setSecureDesktop(bool secure);
    std::vector<InjectedEvent> injected() const;

    // One velmar-sim command line; the reply starts with "ok" or "error:".
    std::string control(const std::string& line);

private:
    Rect virtualScreenLocked() const;
    Point confineLocked(Point point) const;
    std::optional<Monitor> nearestLocked(Point point) const;
    void applyMouseLocked(const MouseInput& mouse);
    void applyKeyLocked(const KeyboardInput& key);

    mutable std::mutex mutex_;
    std::vector<Monitor> monitors_;
    Point cursor_;
    std::optional<Rect> clip_;
    std::array<bool, 256> down_{};
    std::array<bool, 256> toggled_{};
    bool secure_ = false;
    std::vector<InjectedEvent> injected_;
    std::unique_ptr<SimControlServer> server_;  // last: stops before the state goes
};

}  // namespace platform
