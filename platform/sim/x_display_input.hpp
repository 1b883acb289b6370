#pragma once

#include "core/result.hpp"
#include "platform/desktop.hpp"

#include <memory>
#include <string>

namespace platform::sim {

// A desktop whose injected mouse input also reaches an X display through XTest, so that a
// program running with a display moves and clicks the display's own pointer: X programs (and the
// desktop program's windows shown there) see the injected press as a real one. Everything else,
// the log of what was injected with its tag and the cursor the moves are taken from, stays the
// inner desktop's. Keyboard input is not carried to X.
class XDisplayInput final : public Desktop {
public:
    // Opens the display (the environment's DISPLAY when the name is empty).
    static core::Result<std::shared_ptr<Desktop>> create(std::shared_ptr<Desktop> inner, const std::string& display_name = {});
    ~XDisplayInput() override;
    XDisplayInput(const XDisplayInput&) = delete;
    XDisplayInput& operator=(const XDisplayInput&) = delete;

    // The inner desktop wrapped when the environment asks for it (VELMAR_X_INPUT=1, with DISPLAY
    // set) and the display takes XTest; else, with a warning when it was asked for, the inner one.
    static std::shared_ptr<Desktop> wrapWhenRequested(std::shared_ptr<Desktop> inner);

    std::vector<Monitor> monitors() const override { return inner_->monitors(); }
    Rect virtualScreen() const override { return inner_->virtualScreen(); }
    std::optional<Monitor> monitorFromPoint(Point point, Fallback fallback) const override {
        return inner_->monitorFromPoint(point, fallback);
    }
    std::optional<Monitor> monitorFromRect(const Rect& rect, Fallback fallback) const override {
        return inner_->monitorFromRect(rect, fallback);
    }
    Point cursor() const override { return inner_->cursor(); }
    void setCursor(Point point) override { inner_->setCursor(point); }
    void clip(std::optional<Rect> rect) override { inner_->clip(rect); }
    Rect clipRect() const override { return inner_->clipRect(); }
    std::uint32_t sendInput(std::span<const Input> inputs) override;
    bool keyDown(std::uint8_t vk) const override { return inner_->keyDown(vk); }
    bool toggled(std::uint8_t vk) const override { return inner_->toggled(vk); }
    std::string inputDesktopName() const override { return inner_->inputDesktopName(); }
    bool hasDigitizer() const override { return inner_->hasDigitizer(); }

private:
    struct Display;
    XDisplayInput(std::shared_ptr<Desktop> inner, std::unique_ptr<Display> display);

    std::shared_ptr<Desktop> inner_;
    std::unique_ptr<Display> display_;
};

}  // namespace platform::sim
