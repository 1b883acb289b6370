#include "platform/sim/keyboard_filter_simulator.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/event_handle.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform::sim {
namespace {

constexpr std::size_t kKeyboardRecordsKept = 4096;

const char* const kEventNames[core::KbFilterEventTable::kCount] = {
    "hotkey",      "highlight-left", "highlight-right", "highlight-top", "highlight-bottom",
    "choose-left", "choose-right",   "choose-top",      "choose-bottom", "cancel",
    "window-ready", "mm-keys",       "main-window"};

template <class T>
void keep(std::vector<T>& log, const T& record) {
    if (log.size() == kKeyboardRecordsKept) log.erase(log.begin());
    log.push_back(record);
}

SimulatedDriver::Outcome invalidHandle() { return {std::make_error_code(std::errc::bad_file_descriptor), 0}; }
SimulatedDriver::Outcome success(std::size_t bytes = 0) { return {{}, bytes}; }

}  // namespace

std::string describe(const core::KEYBOARD_INPUT_DATA& record) {
    return fmt::format("unit={:#06x} make={:#04x} flags={:#x} reserved={} extra={:#010x}", record.unit_id,
                       record.make_code, record.flags, record.reserved, record.extra_information);
}

KeyboardFilterSimulator::KeyboardFilterSimulator() : SimulatedDriver(kKeyboardFilterName) {}

void KeyboardFilterSimulator::feed(const core::KEYBOARD_INPUT_DATA& record) {
    DriverLock lock(*this);
    moments_.note(InputMoments::Kind::fed);
    if (!settings_.capture) {
        reachSystem(record, passed_);
        return;
    }
    if (auto read = takeLive(reads_)) {
        deliver(read, record);
        return;
    }
    captured_.push_back(record);
}

void KeyboardFilterSimulator::deliver(const RequestPtr& read, const core::KEYBOARD_INPUT_DATA& record) {
    const auto bytes = core::serialize(record);
    std::copy(bytes.begin(), bytes.end(), read->output.begin());
    completeOnRelease(read, success(bytes.size()));
}

bool KeyboardFilterSimulator::signal(core::KbFilterEventTable::Entry entry) {
    std::shared_ptr<Event> event;
    {
        std::lock_guard lock(mutex_);
        event = events_.at(entry);
    }
    if (!event) return false;
    event->set();
    return true;
}

bool KeyboardFilterSimulator::signalReset() {
    std::shared_ptr<Event> event;
    {
        std::lock_guard lock(mutex_);
        event = reset_event_;
    }
    if (!event) return false;
    event->set();
    return true;
}

void KeyboardFilterSimulator::setIndicators(std::uint16_t flags) {
    std::lock_guard lock(mutex_);
    changeIndicators(flags);
}

void KeyboardFilterSimulator::changeIndicators(std::uint16_t flags) {
    if (flags == indicators_) return;
    indicators_ = flags;
    if (indicator_event_) indicator_event_->set();
}

void KeyboardFilterSimulator::reachSystem(const core::KEYBOARD_INPUT_DATA& record,
                                          std::vector<core::KEYBOARD_INPUT_DATA>& log) {
    keep(log, record);
    if (system_sink_) defer([sink = system_sink_, record] { sink(record); });
    // Scan codes of set 1 without prefix: Caps Lock 3A, Num Lock 45 (E1 45 is Pause), Scroll Lock
    // 46 (E0 46 is Break).
    if (record.flags & (core::KEYBOARD_INPUT_DATA::KEY_E0 | core::KEYBOARD_INPUT_DATA::KEY_E1)) return;
    std::uint16_t led = 0;
    if (record.make_code == 0x3A) led = core::kIndicatorCapsLock;
    else if (record.make_code == 0x45) led = core::kIndicatorNumLock;
    else if (record.make_code == 0x46) led = core::kIndicatorScrollLock;
    if (led == 0) return;
    if (record.flags & core::KEYBOARD_INPUT_DATA::KEY_BREAK) {
        lock_keys_down_ &= static_cast<std::uint16_t>(~led);
        return;
    }
    if (lock_keys_down_ & led) return;
    lock_keys_down_ |= led;
    changeIndicators(indicators_ ^ led);
}

void KeyboardFilterSimulator::setSystemSink(std::function<void(const core::KEYBOARD_INPUT_DATA&)> sink) {
    std::lock_guard lock(mutex_);
    system_sink_ = std::move(sink);
}

KeyboardFilterSimulator::Settings KeyboardFilterSimulator::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::vector<core::KEYBOARD_INPUT_DATA> KeyboardFilterSimulator::injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
}

std::vector<core::KEYBOARD_INPUT_DATA> KeyboardFilterSimulator::passed() const {
    std::lock_guard lock(mutex_);
    return passed_;
}

void KeyboardFilterSimulator::endCapture() {
    settings_.capture = false;
    for (const auto& record : captured_) reachSystem(record, passed_);
    captured_.clear();
}

std::optional<SimulatedDriver::Outcome> KeyboardFilterSimulator::dispatch(const RequestPtr& request) {
    if (request->kind != Kind::ioctl) return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
    const core::ByteView in = request->input;
    auto resolveHandle = [&](std::shared_ptr<Event>& slot) -> Outcome {
        if (in.size() < core::kDriverHandleSize) return SimulatedDriver::invalidParameter();
        auto event = EventHandle::resolve(core::loadLe64(in.data()));
        if (!event) return invalidHandle();
        slot = std::move(event);
        return success();
    };
    switch (request->code) {
        case core::IOCTL_KBFILTER_SET_CAPTURE:
            if (in.empty()) return SimulatedDriver::invalidParameter();
            if (in[0] != 0) settings_.capture = true;
            else endCapture();
            return success();
        case core::IOCTL_KBFILTER_READ:
            if (request->output.size() < core::KEYBOARD_INPUT_DATA::kSize) return SimulatedDriver::invalidParameter();
            if (!captured_.empty()) {
                const auto record = captured_.front();
                captured_.pop_front();
                const auto bytes = core::serialize(record);
                std::copy(bytes.begin(), bytes.end(), request->output.begin());
                return success(bytes.size());
            }
            keepPending(reads_, request);
            return std::nullopt;
        case core::IOCTL_KBFILTER_SET_MULTI_TARGET:
            if (in.empty()) return SimulatedDriver::invalidParameter();
            settings_.multi_target = in[0];
            return success();
        case core::IOCTL_KBFILTER_SET_EVENTS: {
            auto table = core::parseKbFilterEventTable(in);
            if (!table) return SimulatedDriver::invalidParameter();
            std::array<std::shared_ptr<Event>, core::KbFilterEventTable::kCount> events;
            for (std::size_t i = 0; i < events.size(); ++i) {
                events[i] = EventHandle::resolve(table->handles[i]);
                if (!events[i]) return invalidHandle();
            }
            events_ = std::move(events);
            settings_.events_set = true;
            return success();
        }
        case core::IOCTL_KBFILTER_CLOSE:
            events_ = {};
            reset_event_.reset();
            settings_.events_set = settings_.reset_event_set = false;
            ++settings_.closes;
            return success();
        case core::IOCTL_KBFILTER_SET_HOTKEY: {
            auto hotkey = core::parseKbFilterHotkey(in);
            if (!hotkey) return SimulatedDriver::invalidParameter();
            settings_.hotkey = *hotkey;
            return success();
        }
        case core::IOCTL_KBFILTER_SET_ARROW_MASK:
            if (in.empty()) return SimulatedDriver::invalidParameter();
            settings_.arrow_mask = in[0];
            return success();
        case core::IOCTL_KBFILTER_INJECT: {
            auto records = core::parseKeyboardInputDataList(in);
            if (!records) return SimulatedDriver::invalidParameter();
            for (const auto& record : *records) {
                reachSystem(record, injected_);
                moments_.note(InputMoments::Kind::injected);
            }
            return success();
        }
        case core::IOCTL_KBFILTER_SET_RESET_EVENT: {
            auto outcome = resolveHandle(reset_event_);
            settings_.reset_event_set = reset_event_ != nullptr;
            return outcome;
        }
        case core::IOCTL_KBFILTER_CAPTURE_STARTED:
            ++settings_.capture_started;
            return success();
        case core::IOCTL_KBFILTER_GET_INDICATORS:
            if (request->output.size() < 2) return SimulatedDriver::invalidParameter();
            core::storeLe16(request->output.data(), indicators_);
            return success(2);
        case core::IOCTL_KBFILTER_SET_INDICATOR_EVENT: {
            auto outcome = resolveHandle(indicator_event_);
            settings_.indicator_event_set = indicator_event_ != nullptr;
            return outcome;
        }
        case core::IOCTL_KBFILTER_INJECTOR_CLOSE:
            ++settings_.injector_closes;
            return success();
        default:
            return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
    }
}

void KeyboardFilterSimulator::handleClosed(std::uint64_t, bool last_handle) {
    if (last_handle) endCapture();
}

std::string KeyboardFilterSimulator::command(const std::vector<std::string>& words) {
    if (words.empty()) return simReplyError("missing kbd command");
    const std::string& verb = words[0];
    try {
        if (verb == "feed" && words.size() >= 2) {
            core::KEYBOARD_INPUT_DATA record;
            record.make_code = static_cast<std::uint16_t>(std::stoul(words[1], nullptr, 16));
            for (std::size_t i = 2; i < words.size(); ++i) {
                if (words[i] == "up") record.flags |= core::KEYBOARD_INPUT_DATA::KEY_BREAK;
                else if (words[i] == "e0") record.flags |= core::KEYBOARD_INPUT_DATA::KEY_E0;
                else if (words[i] == "e1") record.flags |= core::KEYBOARD_INPUT_DATA::KEY_E1;
                else return simReplyError("unknown key flag " + words[i]);
            }
            feed(record);
            return simReplyOk();
        }
        if (auto reply = moments_.command(words)) return *reply;
        if ((verb == "injected" || verb == "passed") && words.size() == 1) {
            std::string body;
            for (const auto& record : verb == "injected" ? injected() : passed()) body += describe(record) + "\n";
            return simReplyOk(body);
        }
        if (verb == "event" && words.size() == 2) {
            for (std::size_t i = 0; i < core::KbFilterEventTable::kCount; ++i) {
                if (words[1] != kEventNames[i]) continue;
                return signal(static_cast<core::KbFilterEventTable::Entry>(i)) ? simReplyOk()
                                                                               : simReplyError("no events handed over");
            }
            return simReplyError("unknown event " + words[1]);
        }
        if (verb == "reset" && words.size() == 1)
            return signalReset() ? simReplyOk() : simReplyError("no reset event handed over");
        if (verb == "indicators" && words.size() == 2) {
            setIndicators(static_cast<std::uint16_t>(std::stoul(words[1], nullptr, 0)));
            return simReplyOk();
        }
        if (verb == "state" && words.size() == 1) {
            const auto s = settings();
            return simReplyOk(fmt::format(
                "capture={}\nmulti_target={}\nhotkey={}\narrow_mask={:#04x}\nevents={}\nreset_event={}\n"
                "indicator_event={}\ncapture_started={}\ncloses={}\ninjector_closes={}\nhandles={}\n",
                s.capture ? 1 : 0, s.multi_target,
                s.hotkey ? fmt::format("{:#06x},{:#06x}", s.hotkey->modifier_mask, s.hotkey->hotkey_code) : "none",
                s.arrow_mask, s.events_set ? 1 : 0, s.reset_event_set ? 1 : 0, s.indicator_event_set ? 1 : 0,
                s.capture_started, s.closes, s.injector_closes, openHandles()));
        }
    } catch (const std::exception&) {
        return simReplyError("bad number in kbd " + verb);
    }
    return simReplyError("unknown kbd command " + verb);
}

}  // namespace platform::sim
