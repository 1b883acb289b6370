#include "platform/sim/mouse_filter_simulator.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/event_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace platform::sim {
namespace {

constexpr std::size_t kMouseRecordsKept = 4096;
constexpr std::size_t kRecordsPerRead = 10;
// 100-ns intervals between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;

void keep(std::vector<core::MOUSE_INPUT_DATA>& log, const core::MOUSE_INPUT_DATA& record) {
    if (log.size() == kMouseRecordsKept) log.erase(log.begin());
    log.push_back(record);
}


std::chrono::steady_clock::time_point dueTime(std::int64_t due) {
    using hundred_ns = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto now = std::chrono::steady_clock::now();
    if (due < 0) return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(hundred_ns(-due));
    const auto wall = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(hundred_ns(due - kFileTimeUnixEpoch)));
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wall - std::chrono::system_clock::now());
}

}  // namespace

std::string describe(const core::MOUSE_INPUT_DATA& record) {
    return fmt::format("unit={:#06x} flags={:#x} buttons={:#05x} data={} raw={:#x} x={} y={} extra={:#010x}",
                       record.unit_id, record.flags, record.button_flags, static_cast<std::int16_t>(record.button_data),
                       record.raw_buttons, record.last_x, record.last_y, record.extra_information);
}

MouseFilterSimulator::MouseFilterSimulator() : SimulatedDriver("DrqVelmarMouFilter") {}

void MouseFilterSimulator::feed(const core::MOUSE_INPUT_DATA& record) {
    DriverLock lock(*this);
    moments_.note(InputMoments::Kind::fed);
    while (auto wait = takeLive(activity_waits_)) completeOnRelease(wait, {});
    if (!settings_.capture) {
        reachSystem(record, passed_);
        return;
    }
    captured_.push_back(record);
    if (auto read = takeLive(reads_)) completeOnRelease(read, fill(read));
}

bool MouseFilterSimulator::signalReset() {
    std::shared_ptr<Event> event;
    {
        std::lock_guard lock(mutex_);
        event = reset_event_;
    }
    if (!event) return false;
    event->set();
    return true;
}

void MouseFilterSimulator::setSystemSink(std::function<void(const core::MOUSE_INPUT_DATA&)> sink) {
    std::lock_guard lock(mutex_);
    system_sink_ = std::move(sink);
}

void MouseFilterSimulator::reachSystem(const core::MOUSE_INPUT_DATA& record, std::vector<core::MOUSE_INPUT_DATA>& log) {
    keep(log, record);
    if (system_sink_) defer([sink = system_sink_, record] { sink(record); });
}

MouseFilterSimulator::Settings MouseFilterSimulator::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::vector<core::MOUSE_INPUT_DATA> MouseFilterSimulator::injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
}

std::vector<core::MOUSE_INPUT_DATA> MouseFilterSimulator::passed() const {
    std::lock_guard lock(mutex_);
    return passed_;
}

SimulatedDriver::Outcome MouseFilterSimulator::fill(const RequestPtr& read) {
    const std::size_t room = std::min(read->output.size() / core::MOUSE_INPUT_DATA::kSize, kRecordsPerRead);
    std::size_t n = 0;
    for (; n < room && !captured_.empty(); ++n) {
        const auto bytes = core::serialize(captured_.front());
        captured_.pop_front();
        std::copy(bytes.begin(), bytes.end(), read->output.begin() + n * bytes.size());
    }
    return {{}, n * core::MOUSE_INPUT_DATA::kSize};
}

void MouseFilterSimulator::endCapture() {
    settings_.capture = false;
    for (const auto& record : captured_) reachSystem(record, passed_);
    captured_.clear();
}

std::optional<SimulatedDriver::Outcome> MouseFilterSimulator::dispatch(const RequestPtr& request) {
    if (request->kind != Kind::ioctl) return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
    const core::ByteView in = request->input;
    switch (request->code) {
        case core::IOCTL_MOUFILTER_SET_CAPTURE:
            if (in.empty()) return SimulatedDriver::invalidParameter();
            if (in[0] != 0) settings_.capture = true;
            else endCapture();
            return Outcome{};
        case core::IOCTL_MOUFILTER_READ:
            if (request->output.size() < core::MOUSE_INPUT_DATA::kSize) return SimulatedDriver::invalidParameter();
            if (!captured_.empty()) return fill(request);
            keepPending(reads_, request);
            return std::nullopt;
        case core::IOCTL_MOUFILTER_INJECT: {
            auto records = core::parseMouseInputDataList(in);
            if (!records) return SimulatedDriver::invalidParameter();
            for (const auto& record : *records) {
                reachSystem(record, injected_);
                moments_.note(InputMoments::Kind::injected);
            }
            return Outcome{};
        }
        case core::IOCTL_MOUFILTER_SET_RESET_EVENT: {
            if (in.size() < core::kDriverHandleSize) return SimulatedDriver::invalidParameter();
            auto event = EventHandle::resolve(core::loadLe64(in.data()));
            if (!event) return Outcome{std::make_error_code(std::errc::bad_file_descriptor), 0};
            reset_event_ = std::move(event);
            settings_.reset_event_set = true;
            return Outcome{};
        }
        case core::IOCTL_MOUFILTER_CAPTURE_STARTED:
            ++settings_.capture_started;
            return Outcome{};
        case core::IOCTL_MOUFILTER_NOTIFY_ACTIVITY:
            ++settings_.activity_notices;
            keepPending(activity_waits_, request);
            return std::nullopt;
        case core::IOCTL_MOUFILTER_DELAY:
            if (in.size() < 8) return SimulatedDriver::invalidParameter();
            ++settings_.delays;
            completeAt(request, dueTime(static_cast<std::int64_t>(core::loadLe64(in.data()))), {});
            return std::nullopt;
        default:
            return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
    }
}

void MouseFilterSimulator::handleClosed(std::uint64_t, bool last_handle) {
    if (last_handle) endCapture();
}

std::string MouseFilterSimulator::command(const std::vector<std::string>& words) {
    if (words.empty()) return simReplyError("missing mouse command");
    const std::string& verb = words[0];
    try {
        // feed DX DY [BUTTONFLAGS [WHEEL]]
        if (verb == "feed" && words.size() >= 3 && words.size() <= 5) {
            core::MOUSE_INPUT_DATA record;
            record.last_x = std::stoi(words[1]);
            record.last_y = std::stoi(words[2]);
            if (words.size() >= 4) record.button_flags = static_cast<std::uint16_t>(std::stoul(words[3], nullptr, 0));
            if (words.size() == 5) record.button_data = static_cast<std::uint16_t>(std::stoi(words[4]));
            feed(record);
            return simReplyOk();
        }
        if (auto reply = moments_.command(words)) return *reply;
        if ((verb == "injected" || verb == "passed") && words.size() == 1) {
            std::string body;
            for (const auto& record : verb == "injected" ? injected() : passed()) body += describe(record) + "\n";
            return simReplyOk(body);
        }
        if (verb == "reset" && words.size() == 1)
            return signalReset() ? simReplyOk() : simReplyError("no reset event handed over");
        if (verb == "state" && words.size() == 1) {
            const auto s = settings();
            return simReplyOk(fmt::format("capture={}\nreset_event={}\ncapture_started={}\ndelays={}\nactivity={}\nhandles={}\n",
                                          s.capture ? 1 : 0, s.reset_event_set ? 1 : 0, s.capture_started,
                                          s.delays, s.activity_notices, openHandles()));
        }
    } catch (const std::exception&) {
        return simReplyError("bad number in mouse " + verb);
    }
    return simReplyError("unknown mouse command " + verb);
}

}  // namespace platform::sim
