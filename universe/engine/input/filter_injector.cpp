#include "universe/engine/input/filter_injector.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"

#include <asio/post.hpp>

#include <array>

namespace Velmar::Kvm {
namespace {

using core::KEYBOARD_INPUT_DATA;
using core::MOUSE_INPUT_DATA;

constexpr std::uint8_t kCaptureOff = 0;
constexpr std::uint16_t kNotIdleMark = 0x8000;  // bit 15 of a mouse record's unit id

// The modifier a record names, or 0: E0 keys are the right-hand ones and the Windows keys.
std::uint8_t modifierOf(const KEYBOARD_INPUT_DATA& record) {
    const bool e0 = (record.flags & KEYBOARD_INPUT_DATA::KEY_E0) != 0;
    if ((record.flags & KEYBOARD_INPUT_DATA::KEY_E1) != 0) return 0;
    switch (record.make_code) {
        case 0x1D: return e0 ? FilterInjector::kRightCtrl : FilterInjector::kLeftCtrl;
        case 0x38: return e0 ? FilterInjector::kRightAlt : FilterInjector::kLeftAlt;
        case 0x5B: return e0 ? FilterInjector::kLeftWindows : 0;
        case 0x5C: return e0 ? FilterInjector::kRightWindows : 0;
        case 0x2A: return e0 ? 0 : FilterInjector::kLeftShift;
        case 0x36: return e0 ? 0 : FilterInjector::kRightShift;
        default: return 0;
    }
}

// Button bits with their down flags; each up flag is the next bit.
constexpr std::array<std::pair<std::uint8_t, std::uint16_t>, 5> kButtons{{
    {0x01, MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN},
    {0x02, MOUSE_INPUT_DATA::MOUSE_RIGHT_BUTTON_DOWN},
    {0x04, MOUSE_INPUT_DATA::MOUSE_MIDDLE_BUTTON_DOWN},
    {0x08, MOUSE_INPUT_DATA::MOUSE_BUTTON_4_DOWN},
    {0x10, MOUSE_INPUT_DATA::MOUSE_BUTTON_5_DOWN},
}};

// Break codes of the held modifiers, in the order they are let go.
struct ModifierBreak {
    std::uint8_t bit;
    std::uint16_t make_code;
    std::uint16_t flags;
};
constexpr std::uint16_t kBreak = KEYBOARD_INPUT_DATA::KEY_BREAK;
constexpr std::uint16_t kBreakE0 = KEYBOARD_INPUT_DATA::KEY_BREAK | KEYBOARD_INPUT_DATA::KEY_E0;
constexpr std::array<ModifierBreak, 8> kReleaseOrder{{
    {FilterInjector::kLeftCtrl, 0x1D, kBreak},
    {FilterInjector::kLeftAlt, 0x38, kBreak},
    {FilterInjector::kLeftWindows, 0x5B, kBreakE0},
    {FilterInjector::kLeftShift, 0x2A, kBreak},
    {FilterInjector::kRightCtrl, 0x1D, kBreakE0},
    {FilterInjector::kRightAlt, 0x38, kBreakE0},
    {FilterInjector::kRightWindows, 0x5C, kBreakE0},
    {FilterInjector::kRightShift, 0x36, kBreak},
}};

std::shared_ptr<platform::Device> openDevice(std::string_view path, const asio::any_io_executor& executor) {
    auto device = platform::Device::open(std::string(path), executor);
    return device ? *device : nullptr;
}

// The client only writes into the stacks; what the user types here stays local.
bool captureOff(platform::Device& device, std::uint32_t code) {
    return static_cast<bool>(device.control(code, core::ByteView(&kCaptureOff, 1)));
}

}  // namespace

std::shared_ptr<FilterInjector> FilterInjector::create(std::atomic<std::uint8_t>& server_mouse_mark, Options options) {
    return std::shared_ptr<FilterInjector>(new FilterInjector(server_mouse_mark, std::move(options)));
}

FilterInjector::FilterInjector(std::atomic<std::uint8_t>& server_mouse_mark, Options options)
    : server_mouse_mark_(server_mouse_mark),
      options_(std::move(options)),
      indicator_handle_(options_.indicator_event),
      reopen_timer_(options_.executor) {}

FilterInjector::~FilterInjector() {
    if (keyboard_) keyboard_->close();
    if (mouse_) mouse_->close();
}

bool FilterInjector::Open() {
    if (!keyboard_) {
        keyboard_ = openDevice(core::kKbFilterDevicePath, options_.executor);
        if (keyboard_ && !captureOff(*keyboard_, core::IOCTL_KBFILTER_SET_CAPTURE)) CloseKeyboard();
    }
    if (!mouse_) {
        mouse_ = openDevice(core::kMouFilterDevicePath, options_.executor);
        if (mouse_ && !captureOff(*mouse_, core::IOCTL_MOUFILTER_SET_CAPTURE)) CloseMouse();
    }
    if (!keyboard_ || !mouse_) return false;
    std::array<std::uint8_t, core::kDriverHandleSize> handle{};
    core::storeLe64(handle.data(), indicator_handle_.value());
    (void)keyboard_->control(core::IOCTL_KBFILTER_SET_INDICATOR_EVENT, handle);
    return true;
}

void FilterInjector::DispatchOpen() {
    asio::post(options_.executor, [self = shared_from_this()] {
        if (self->active_ && !self->Open()) self->ScheduleReopen();
    });
}

void FilterInjector::ScheduleReopen() {
    if (!active_) return;
    reopen_pending_ = true;
    reopen_timer_.expires_after(options_.reopen_delay);
    reopen_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        const bool pending = std::exchange(self->reopen_pending_, false);
        if (error || !pending || !self->active_) return;
        if (!self->Open()) self->ScheduleReopen();
    });
}

void FilterInjector::DispatchClose() {
    asio::post(options_.executor, [self = shared_from_this()] {
        if (!self->active_) return;
        self->active_ = false;
        self->reopen_timer_.cancel();
        self->ReleaseModifiers();
        self->ReleaseMouseButtons();
        self->CloseKeyboard();
        self->CloseMouse();
    });
}

void FilterInjector::InjectKeyboard(core::ByteView bytes) {
    const std::size_t count = bytes.size() / KEYBOARD_INPUT_DATA::kSize;
    if (!keyboard_ || count == 0) return;
    std::vector<KEYBOARD_INPUT_DATA> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto record = *core::parseKeyboardInputData(bytes.subspan(i * KEYBOARD_INPUT_DATA::kSize));
        record.unit_id = 0;
        record.extra_information = core::INJECTED_KEY_TAG;
        if (const std::uint8_t bit = modifierOf(record)) {
            if ((record.flags & KEYBOARD_INPUT_DATA::KEY_BREAK) == 0) held_modifiers_ |= bit;
            else held_modifiers_ &= static_cast<std::uint8_t>(~bit);
        }
        records.push_back(record);
    }
    if (!keyboard_->control(core::IOCTL_KBFILTER_INJECT, core::serialize(records))) {
        core::log::warn("injector", "the keyboard driver refused {} records; reopening it", count);
        CloseKeyboard();
        ScheduleReopen();
    }
}

void FilterInjector::InjectMouse(core::ByteView bytes) {
    const std::size_t count = bytes.size() / MOUSE_INPUT_DATA::kSize;
    if (count == 0) return;
    const auto last = core::loadLe16(bytes.data() + (count - 1) * MOUSE_INPUT_DATA::kSize);
    const bool not_idle = (last & kNotIdleMark) != 0;
    if (!mouse_) {
        server_mouse_mark_.exchange(not_idle ? 1 : 0);
        return;
    }
    if (not_idle) server_mouse_mark_.exchange(1);
    std::vector<MOUSE_INPUT_DATA> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto record = *core::parseMouseInputData(bytes.subspan(i * MOUSE_INPUT_DATA::kSize));
        record.unit_id = 0;
        record.extra_information = core::INJECTED_INPUT_TAG;
        for (const auto& [bit, down] : kButtons) {
            if (record.button_flags & down) held_buttons_ |= bit;
            else if (record.button_flags & (down << 1)) held_buttons_ &= static_cast<std::uint8_t>(~bit);
        }
        records.push_back(record);
    }
    if (!mouse_->control(core::IOCTL_MOUFILTER_INJECT, core::serialize(records))) {
        core::log::warn("injector", "the mouse driver refused {} records; reopening it", count);
        CloseMouse();
        ScheduleReopen();
    }
    if (!not_idle) server_mouse_mark_.exchange(0);
}

void FilterInjector::ReleaseMouseButtons() {
    if (!mouse_) return;
    MOUSE_INPUT_DATA release;
    for (const auto& [bit, down] : kButtons)
        if (held_buttons_ & bit) release.button_flags |= static_cast<std::uint16_t>(down << 1);
    release.extra_information = core::INJECTED_INPUT_TAG;
    (void)mouse_->control(core::IOCTL_MOUFILTER_INJECT, core::serialize(release));
    held_buttons_ = 0;
}

void FilterInjector::ReleaseModifiers() {
    if (!keyboard_) return;
    for (const auto& key : kReleaseOrder)
        if (held_modifiers_ & key.bit) (void)InjectKey(key.make_code, key.flags);
    held_modifiers_ = 0;
}

bool FilterInjector::InjectKey(std::uint16_t make_code, std::uint16_t flags) {
    const KEYBOARD_INPUT_DATA record{0, make_code, flags, 0, core::INJECTED_KEY_TAG};
    return static_cast<bool>(keyboard_->control(core::IOCTL_KBFILTER_INJECT, core::serialize(record)));
}

std::uint8_t FilterInjector::LockKeyState() {
    if (!keyboard_) return 0;
    std::array<std::uint8_t, 2> leds{};
    if (!keyboard_->ioctl(core::IOCTL_KBFILTER_GET_INDICATORS, {}, leds)) return 0;
    const std::uint16_t flags = core::loadLe16(leds.data());
    std::uint8_t state = 0;
    if (flags & core::kIndicatorNumLock) state |= 0x01;
    if (flags & core::kIndicatorCapsLock) state |= 0x02;
    if (flags & core::kIndicatorScrollLock) state |= 0x04;
    return state;
}

void FilterInjector::CloseKeyboard() {
    if (!keyboard_) return;
    (void)keyboard_->control(core::IOCTL_KBFILTER_INJECTOR_CLOSE);
    keyboard_->close();
    keyboard_.reset();
}

void FilterInjector::CloseMouse() {
    if (!mouse_) return;
    mouse_->close();
    mouse_.reset();
}

}  // namespace Velmar::Kvm
