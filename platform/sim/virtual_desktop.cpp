#include "platform/sim/virtual_desktop.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "platform/driver_registry.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace platform::sim {
namespace {

constexpr std::size_t kEventsKept = 4096;
constexpr std::int32_t kTaskbarHeight = 40;

Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

Point clampInto(Point p, const Rect& r) {
    return {std::clamp(p.x, r.left, r.right - 1), std::clamp(p.y, r.top, r.bottom - 1)};
}

std::int64_t distanceSquared(Point p, const Rect& r) {
    const Point q = clampInto(p, r);
    const std::int64_t dx = p.x - q.x, dy = p.y - q.y;
    return dx * dx + dy * dy;
}

std::int64_t area(const Rect& r) { return r.empty() ? 0 : std::int64_t{r.width()} * r.height(); }

std::string rectText(const Rect& r) { return fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom); }

Monitor primaryMonitor(std::int32_t width, std::int32_t height) {
    const Rect rect{0, 0, width, height};
    return {rect, {0, 0, width, std::max(1, height - kTaskbarHeight)}, true, 96};
}

// WxH+X+Y, then * for the primary monitor and @DPI, e.g. 1920x1080+0+0* or 1280x1024-1280+0@120.
std::optional<Monitor> parseMonitor(const std::string& text) {
    int width = 0, height = 0, x = 0, y = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%dx%d%d%d%n", &width, &height, &x, &y, &consumed) != 4 || width <= 0 || height <= 0)
        return std::nullopt;
    Monitor monitor;
    monitor.rect = {x, y, x + width, y + height};
    monitor.work_area = monitor.rect;
    std::string rest = text.substr(static_cast<std::size_t>(consumed));
    if (!rest.empty() && rest[0] == '*') {
        monitor.primary = true;
        monitor.work_area.bottom = std::max(monitor.rect.top + 1, monitor.rect.bottom - kTaskbarHeight);
        rest.erase(0, 1);
    }
    if (!rest.empty()) {
        if (rest[0] != '@') return std::nullopt;
        try {
            monitor.dpi = std::stoi(rest.substr(1));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (monitor.dpi < 48 || monitor.dpi > 960) return std::nullopt;
    }
    return monitor;
}

std::string describe(const VirtualDesktop::InjectedEvent& event) {
    if (const auto* mouse = std::get_if<MouseInput>(&event.input))
        return fmt::format("mouse dx={} dy={} data={:#x} flags={:#06x} extra={:#010x} cursor={},{}", mouse->dx, mouse->dy,
                           mouse->mouse_data, mouse->flags, mouse->extra_information, event.cursor.x, event.cursor.y);
    const auto& key = std::get<KeyboardInput>(event.input);
    return fmt::format("key vk={:#04x} scan={:#04x} flags={:#x} extra={:#010x}", key.vk, key.scan, key.flags,
                       key.extra_information);
}

}  // namespace

namespace {

std::mutex session_mutex;
std::weak_ptr<VirtualDesktop> session_desktop;

}  // namespace

void setSessionDesktop(const std::shared_ptr<VirtualDesktop>& desktop) {
    std::lock_guard lock(session_mutex);
    session_desktop = desktop;
}

std::shared_ptr<VirtualDesktop> VirtualDesktop::session() {
    std::lock_guard lock(session_mutex);
    return session_desktop.lock();
}

core::Result<std::shared_ptr<Desktop>> VirtualDesktop::create(const Root& root) {
    auto desktop = std::make_shared<VirtualDesktop>();
    if (auto served = desktop->serve(root); !served) return served.error();
    // The keyboard's LEDs show the lock keys' toggles, whoever switched them.
    desktop->setTogglesListener([](std::uint16_t leds) {
        auto driver = DriverRegistry::instance().find(std::string(core::kKbFilterDevicePath));
        if (auto keyboard = std::dynamic_pointer_cast<KeyboardFilterSimulator>(driver)) keyboard->setIndicators(leds);
    });
    setSessionDesktop(desktop);
    core::log::info("desktop", "desktop: virtual (no display backend), driven by velmar-sim through {}",
                    simControlPath(root, "desktop").string());
    return std::shared_ptr<Desktop>(std::move(desktop));
}

VirtualDesktop::VirtualDesktop() : monitors_{primaryMonitor(1920, 1080)}, cursor_{960, 540} {}

VirtualDesktop::~VirtualDesktop() { server_.reset(); }

core::Result<void> VirtualDesktop::serve(const Root& root) {
    auto server = SimControlServer::start(simControlPath(root, "desktop"),
                                          [this](const std::string& line) { return control(line); });
    if (!server) return server.error();
    std::lock_guard lock(mutex_);
    server_ = std::move(*server);
    return core::ok();
}

std::vector<Monitor> VirtualDesktop::monitors() const {
    std::lock_guard lock(mutex_);
    return monitors_;
}

Rect VirtualDesktop::virtualScreenLocked() const {
    Rect all = monitors_.front().rect;
    for (const auto& monitor : monitors_) {
        all.left = std::min(all.left, monitor.rect.left);
        all.top = std::min(all.top, monitor.rect.top);
        all.right = std::max(all.right, monitor.rect.right);
        all.bottom = std::max(all.bottom, monitor.rect.bottom);
    }
    return all;
}

Rect VirtualDesktop::virtualScreen() const {
    std::lock_guard lock(mutex_);
    return virtualScreenLocked();
}

std::optional<Monitor> VirtualDesktop::nearestLocked(Point point) const {
    const Monitor* best = nullptr;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const auto& monitor : monitors_) {
        const auto distance = distanceSquared(point, monitor.rect);
        if (distance < best_distance) {
            best = &monitor;
            best_distance = distance;
        }
    }
    return *best;
}

std::optional<Monitor> VirtualDesktop::monitorFromPoint(Point point, Fallback fallback) const {
    std::lock_guard lock(mutex_);
    for (const auto& monitor : monitors_)
        if (monitor.rect.contains(point)) return monitor;
    switch (fallback) {
        case Fallback::nearest: return nearestLocked(point);
        case Fallback::primary:
            return *std::find_if(monitors_.begin(), monitors_.end(), [](const Monitor& m) { return m.primary; });
        default: return std::nullopt;
    }
}

std::optional<Monitor> VirtualDesktop::monitorFromRect(const Rect& rect, Fallback fallback) const {
    {
        std::lock_guard lock(mutex_);
        const Monitor* best = nullptr;
        std::int64_t best_area = 0;
        for (const auto& monitor : monitors_) {
            const auto shared = area(intersect(monitor.rect, rect));
            if (shared > best_area) {
                best = &monitor;
                best_area = shared;
            }
        }
        if (best != nullptr) return *best;
    }
    return monitorFromPoint({rect.left + rect.width() / 2, rect.top + rect.height() / 2}, fallback);
}

Point VirtualDesktop::cursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

Point VirtualDesktop::confineLocked(Point point) const {
    const Rect limit = clip_ ? *clip_ : virtualScreenLocked();
    Point p = clampInto(point, limit);
    for (const auto& monitor : monitors_)
        if (monitor.rect.contains(p)) return p;
    // In a gap between monitors: onto the nearest one, inside the clip where they meet.
    const Rect onto = nearestLocked(p)->rect;
    const Rect both = intersect(onto, limit);
    return clampInto(p, both.empty() ? onto : both);
}

void VirtualDesktop::setCursor(Point point) {
    std::lock_guard lock(mutex_);
    cursor_ = confineLocked(point);
}

void VirtualDesktop::clip(std::optional<Rect> rect) {
    std::lock_guard lock(mutex_);
    if (!rect) {
        clip_.reset();
        return;
    }
    const Rect screen = virtualScreenLocked();
    Rect confined = intersect(*rect, screen);
    if (confined.empty()) {
        const Point p = clampInto({rect->left, rect->top}, screen);
        confined = {p.x, p.y, p.x + 1, p.y + 1};
    }
    clip_ = confined;
    cursor_ = confineLocked(cursor_);
}

Rect VirtualDesktop::clipRect() const {
    std::lock_guard lock(mutex_);
    return clip_ ? *clip_ : virtualScreenLocked();
}

void VirtualDesktop::moveLocked(bool absolute, bool virtual_desk, std::int32_t dx, std::int32_t dy) {
    Point target{cursor_.x + dx, cursor_.y + dy};
    if (absolute) {
        const Rect space = virtual_desk ? virtualScreenLocked()
                                        : std::find_if(monitors_.begin(), monitors_.end(), [](const Monitor& m) {
                                              return m.primary;
                                          })->rect;
        target = {normalizedToPixel(dx, space.left, space.width()), normalizedToPixel(dy, space.top, space.height())};
    }
    cursor_ = confineLocked(target);
}

void VirtualDesktop::keyLocked(std::uint8_t vk, bool press) {
    // A lock key toggles on its press, not on the auto-repeats that follow.
    if (press && !down_[vk] && (vk == VK_NUMLOCK || vk == VK_CAPITAL || vk == VK_SCROLL)) toggled_[vk] = !toggled_[vk];
    down_[vk] = press;
}

std::uint16_t VirtualDesktop::ledsLocked() const {
    return static_cast<std::uint16_t>((toggled_[VK_SCROLL] ? 1 : 0) | (toggled_[VK_NUMLOCK] ? 2 : 0) |
                                      (toggled_[VK_CAPITAL] ? 4 : 0));
}

void VirtualDesktop::reportToggles(std::unique_lock<std::mutex>& lock, std::uint16_t before) {
    const std::uint16_t after = ledsLocked();
    auto listener = toggles_listener_;
    lock.unlock();
    if (after != before && listener) listener(after);
}

void VirtualDesktop::applyMouseLocked(const MouseInput& mouse) {
    if (mouse.flags & MouseInput::MOUSEEVENTF_MOVE)
        moveLocked((mouse.flags & MouseInput::MOUSEEVENTF_ABSOLUTE) != 0,
                   (mouse.flags & MouseInput::MOUSEEVENTF_VIRTUALDESK) != 0, mouse.dx, mouse.dy);
    struct Button {
        std::uint32_t down, up;
        std::uint8_t vk;
    };
    static constexpr Button kButtons[] = {
        {MouseInput::MOUSEEVENTF_LEFTDOWN, MouseInput::MOUSEEVENTF_LEFTUP, VK_LBUTTON},
        {MouseInput::MOUSEEVENTF_RIGHTDOWN, MouseInput::MOUSEEVENTF_RIGHTUP, VK_RBUTTON},
        {MouseInput::MOUSEEVENTF_MIDDLEDOWN, MouseInput::MOUSEEVENTF_MIDDLEUP, VK_MBUTTON},
    };
    for (const auto& button : kButtons) {
        if (mouse.flags & button.down) keyLocked(button.vk, true);
        if (mouse.flags & button.up) keyLocked(button.vk, false);
    }
    if (mouse.flags & (MouseInput::MOUSEEVENTF_XDOWN | MouseInput::MOUSEEVENTF_XUP)) {
        const bool press = (mouse.flags & MouseInput::MOUSEEVENTF_XDOWN) != 0;
        if (mouse.mouse_data & 1) keyLocked(VK_XBUTTON1, press);
        if (mouse.mouse_data & 2) keyLocked(VK_XBUTTON2, press);
    }
}

void VirtualDesktop::applyKeyLocked(const KeyboardInput& key) {
    // Scan-code and Unicode events carry no virtual key to keep state for.
    if (key.flags & (KeyboardInput::KEYEVENTF_SCANCODE | KeyboardInput::KEYEVENTF_UNICODE)) return;
    keyLocked(static_cast<std::uint8_t>(key.vk), (key.flags & KeyboardInput::KEYEVENTF_KEYUP) == 0);
}

void VirtualDesktop::deviceInput(const core::KEYBOARD_INPUT_DATA& record) {
    // Only the lock keys have state here: Caps Lock 3A, Num Lock 45 (E1 45 is Pause), Scroll Lock 46
    // (E0 46 is Break).
    if (record.flags & (core::KEYBOARD_INPUT_DATA::KEY_E0 | core::KEYBOARD_INPUT_DATA::KEY_E1)) return;
    std::uint8_t vk = 0;
    if (record.make_code == 0x3A) vk = VK_CAPITAL;
    else if (record.make_code == 0x45) vk = VK_NUMLOCK;
    else if (record.make_code == 0x46) vk = VK_SCROLL;
    if (vk == 0) return;
    std::unique_lock lock(mutex_);
    const auto before = ledsLocked();
    keyLocked(vk, (record.flags & core::KEYBOARD_INPUT_DATA::KEY_BREAK) == 0);
    reportToggles(lock, before);
}

void VirtualDesktop::deviceInput(const core::MOUSE_INPUT_DATA& record) {
    using M = core::MOUSE_INPUT_DATA;
    std::lock_guard lock(mutex_);
    if (record.last_x != 0 || record.last_y != 0 || (record.flags & M::MOUSE_MOVE_ABSOLUTE))
        moveLocked((record.flags & M::MOUSE_MOVE_ABSOLUTE) != 0, (record.flags & M::MOUSE_VIRTUAL_DESKTOP) != 0,
                   record.last_x, record.last_y);
    struct Button {
        std::uint16_t down, up;
        std::uint8_t vk;
    };
    static constexpr Button kButtons[] = {
        {M::MOUSE_LEFT_BUTTON_DOWN, M::MOUSE_LEFT_BUTTON_UP, VK_LBUTTON},
        {M::MOUSE_RIGHT_BUTTON_DOWN, M::MOUSE_RIGHT_BUTTON_UP, VK_RBUTTON},
        {M::MOUSE_MIDDLE_BUTTON_DOWN, M::MOUSE_MIDDLE_BUTTON_UP, VK_MBUTTON},
        {M::MOUSE_BUTTON_4_DOWN, M::MOUSE_BUTTON_4_UP, VK_XBUTTON1},
        {M::MOUSE_BUTTON_5_DOWN, M::MOUSE_BUTTON_5_UP, VK_XBUTTON2},
    };
    for (const auto& button : kButtons) {
        if (record.button_flags & button.down) keyLocked(button.vk, true);
        if (record.button_flags & button.up) keyLocked(button.vk, false);
    }
}

void VirtualDesktop::setTogglesListener(std::function<void(std::uint16_t)> listener) {
    std::lock_guard lock(mutex_);
    toggles_listener_ = std::move(listener);
}

void VirtualDesktop::setDisplayChangeListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    display_change_listener_ = std::move(listener);
}

std::uint32_t VirtualDesktop::sendInput(std::span<const Input> inputs) {
    std::unique_lock lock(mutex_);
    const auto before = ledsLocked();
    for (const auto& input : inputs) {
        if (const auto* mouse = std::get_if<MouseInput>(&input)) applyMouseLocked(*mouse);
        else applyKeyLocked(std::get<KeyboardInput>(input));
        if (injected_.size() == kEventsKept) injected_.erase(injected_.begin());
        injected_.push_back({input, cursor_});
    }
    reportToggles(lock, before);
    return static_cast<std::uint32_t>(inputs.size());
}

bool VirtualDesktop::keyDown(std::uint8_t vk) const {
    std::lock_guard lock(mutex_);
    return down_[vk];
}

bool VirtualDesktop::toggled(std::uint8_t vk) const {
    std::lock_guard lock(mutex_);
    return toggled_[vk];
}

std::string VirtualDesktop::inputDesktopName() const {
    std::lock_guard lock(mutex_);
    return secure_ ? "Winlogon" : "Default";
}

bool VirtualDesktop::hasDigitizer() const {
    std::lock_guard lock(mutex_);
    return digitizer_;
}

core::Result<void> VirtualDesktop::setMonitors(std::vector<Monitor> monitors) {
    const auto primaries = std::count_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    if (primaries != 1) return core::makeError(std::errc::invalid_argument, "monitor layout needs one primary monitor");
    for (const auto& monitor : monitors) {
        if (monitor.rect.empty() || monitor.work_area.empty() || intersect(monitor.rect, monitor.work_area) != monitor.work_area)
            return core::makeError(std::errc::invalid_argument, "monitor layout: empty monitor or work area outside it");
        if (monitor.primary && (monitor.rect.left != 0 || monitor.rect.top != 0))
            return core::makeError(std::errc::invalid_argument, "monitor layout: the primary monitor starts at 0,0");
    }
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(monitors);
        if (clip_) {
            const Rect confined = intersect(*clip_, virtualScreenLocked());
            if (confined.empty()) clip_.reset();
            else clip_ = confined;
        }
        cursor_ = confineLocked(cursor_);
        listener = display_change_listener_;
    }
    if (listener) listener();
    return core::ok();
}

void VirtualDesktop::setSecureDesktop(bool secure) {
    std::lock_guard lock(mutex_);
    secure_ = secure;
}

void VirtualDesktop::setDigitizer(bool present) {
    std::lock_guard lock(mutex_);
    digitizer_ = present;
}

std::vector<VirtualDesktop::InjectedEvent> VirtualDesktop::injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
}

std::string VirtualDesktop::control(const std::string& line) {
    const auto words = simCommandWords(line);
    if (words.empty()) return simReplyError("missing desktop command");
    const std::string& verb = words[0];
    if (verb == "secure" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        setSecureDesktop(words[1] == "on");
        return simReplyOk();
    }
    if (verb == "digitizer" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        setDigitizer(words[1] == "on");
        return simReplyOk();
    }
    if (verb == "cursor" && words.size() == 3) {
        try {
            moveCursor({std::stoi(words[1]), std::stoi(words[2])});
        } catch (const std::exception&) {
            return simReplyError("cursor takes X Y");
        }
    }
    if (verb == "cursor" && (words.size() == 1 || words.size() == 3)) {
        const auto p = cursor();
        return simReplyOk(fmt::format("{},{}\n", p.x, p.y));
    }
    if (verb == "clip" && words.size() == 1) return simReplyOk(rectText(clipRect()) + "\n");
    if (verb == "input-desktop" && words.size() == 1) return simReplyOk(inputDesktopName() + "\n");
    if (verb == "toggles" && words.size() == 1)
        return simReplyOk(fmt::format("num={} caps={} scroll={}\n", toggled(VK_NUMLOCK) ? 1 : 0,
                                      toggled(VK_CAPITAL) ? 1 : 0, toggled(VK_SCROLL) ? 1 : 0));
    if (verb == "monitors" && words.size() == 1) {
        std::string body;
        for (const auto& m : monitors())
            body += fmt::format("rect={} work={} primary={} dpi={}\n", rectText(m.rect), rectText(m.work_area),
                                m.primary ? 1 : 0, m.dpi);
        return simReplyOk(body);
    }
    if (verb == "layout" && words.size() >= 2) {
        std::vector<Monitor> layout;
        for (std::size_t i = 1; i < words.size(); ++i) {
            auto monitor = parseMonitor(words[i]);
            if (!monitor) return simReplyError("bad monitor " + words[i] + " (WxH+X+Y[*][@DPI])");
            layout.push_back(*monitor);
        }
        if (auto set = setMonitors(std::move(layout)); !set) return simReplyError(set.error().context);
        return simReplyOk();
    }
    if (verb == "injected" && words.size() == 1) {
        std::string body;
        for (const auto& event : injected()) body += describe(event) + "\n";
        return simReplyOk(body);
    }
    return simReplyError("unknown desktop command " + verb);
}

}  // namespace platform::sim
