#include "platform/sim/x_display_input.hpp"

#include "core/log.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::sim {

namespace {

// SendInput's button flags and the X buttons they press (1 left, 2 middle, 3 right).
struct ButtonFlag {
    std::uint32_t flag;
    unsigned button;
    bool press;
};
constexpr ButtonFlag kButtonFlags[] = {
    {MouseInput::MOUSEEVENTF_LEFTDOWN, 1, true},   {MouseInput::MOUSEEVENTF_LEFTUP, 1, false},
    {MouseInput::MOUSEEVENTF_RIGHTDOWN, 3, true},  {MouseInput::MOUSEEVENTF_RIGHTUP, 3, false},
    {MouseInput::MOUSEEVENTF_MIDDLEDOWN, 2, true}, {MouseInput::MOUSEEVENTF_MIDDLEUP, 2, false},
};

}  // namespace

struct XDisplayInput::Display {
    ::Display* x = nullptr;
    std::mutex mutex;  // one request stream, any caller's thread
    ~Display() {
        if (x) XCloseDisplay(x);
    }
};

core::Result<std::shared_ptr<Desktop>> XDisplayInput::create(std::shared_ptr<Desktop> inner, const std::string& display_name) {
    auto display = std::make_unique<Display>();
    display->x = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display->x) return core::makeError(std::errc::no_such_device, "no X display to inject into");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display->x, &event_base, &error_base, &major, &minor))
        return core::makeError(std::errc::not_supported, "the X display has no XTEST extension");
    core::log::info("desktop", "injected mouse input also goes to X display {}", DisplayString(display->x));
    return std::shared_ptr<Desktop>(new XDisplayInput(std::move(inner), std::move(display)));
}

XDisplayInput::XDisplayInput(std::shared_ptr<Desktop> inner, std::unique_ptr<Display> display)
    : inner_(std::move(inner)), display_(std::move(display)) {}

XDisplayInput::~XDisplayInput() = default;

std::shared_ptr<Desktop> XDisplayInput::wrapWhenRequested(std::shared_ptr<Desktop> inner) {
    const char* setting = std::getenv("VELMAR_X_INPUT");
    const char* display = std::getenv("DISPLAY");
    if (setting == nullptr || std::strcmp(setting, "1") != 0 || display == nullptr || *display == 0) return inner;
    auto wrapped = create(inner);
    if (!wrapped) {
        core::log::warn("desktop", "injected input stays off the display: {}", wrapped.error().message());
        return inner;
    }
    return std::move(*wrapped);
}

std::uint32_t XDisplayInput::sendInput(std::span<const Input> inputs) {
    std::uint32_t inserted = 0;
    std::lock_guard lock(display_->mutex);
    for (const Input& input : inputs) {
        inserted += inner_->sendInput(std::span(&input, 1));
        const auto* mouse = std::get_if<MouseInput>(&input);
        if (mouse == nullptr) continue;
        // The inner desktop has applied the move (scaling, clipping): X gets where it put the cursor.
        if (mouse->flags & MouseInput::MOUSEEVENTF_MOVE) {
            const Point at = inner_->cursor();
            XTestFakeMotionEvent(display_->x, -1, at.x, at.y, CurrentTime);
        }
        for (const auto& button : kButtonFlags)
            if (mouse->flags & button.flag) XTestFakeButtonEvent(display_->x, button.button, button.press ? True : False, CurrentTime);
    }
    XFlush(display_->x);
    return inserted;
}

}  // namespace platform::sim
