#include "core/filter_driver_codes.hpp"
#include "platform/device.hpp"
#include "platform/driver_registry.hpp"
#include "platform/event_handle.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <array>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <time.h>

namespace {

using core::KEYBOARD_INPUT_DATA;
using core::MOUSE_INPUT_DATA;

// The nanosecond counts of a "moments" reply, or nothing when it is not one.
std::optional<std::vector<std::int64_t>> moments(platform::sim::SimulatedDriver& driver, const std::string& kind) {
    const std::string reply = driver.control("moments " + kind);
    if (reply.rfind("ok\n", 0) != 0) return std::nullopt;
    std::vector<std::int64_t> values;
    std::istringstream lines(reply.substr(3));
    for (std::int64_t value = 0; lines >> value;) values.push_back(value);
    return values;
}

std::int64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Completion {
    bool done = false;
    std::error_code error;
    std::size_t bytes = 0;
    platform::Device::Handler handler() {
        return [this](std::error_code ec, std::size_t n) {
            done = true;
            error = ec;
            bytes = n;
        };
    }
};

class KeyboardFilterSimulatorTest : public ::testing::Test {
protected:
    KeyboardFilterSimulatorTest()
        : driver_(std::make_shared<platform::sim::KeyboardFilterSimulator>()),
          registration_(platform::DriverRegistry::instance().add(std::string(core::kKbFilterDevicePath), driver_)) {}

    std::shared_ptr<platform::Device> open() {
        auto device = platform::Device::open(std::string(core::kKbFilterDevicePath), io_.get_executor());
        EXPECT_TRUE(device) << (device ? "" : device.error().message());
        return device ? *device : nullptr;
    }
    static core::Result<void> setCapture(platform::Device& device, bool on) {
        const std::uint8_t byte = on ? 1 : 0;
        return device.control(core::IOCTL_KBFILTER_SET_CAPTURE, core::ByteView(&byte, 1));
    }

    asio::io_context io_;
    std::shared_ptr<platform::sim::KeyboardFilterSimulator> driver_;
    platform::DriverRegistry::Registration registration_;
};

TEST_F(KeyboardFilterSimulatorTest, OpenFindsTheDriverByPathIgnoringCase) {
    EXPECT_TRUE(platform::Device::open("\\\\.\\drqvelmarkbfilter", io_.get_executor()));
    auto missing = platform::Device::open("\\\\.\\DrqVelmarNothing", io_.get_executor());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(KeyboardFilterSimulatorTest, CapturedKeysCompletePendingReadsOnTheHandlesExecutor) {
    auto strand = asio::make_strand(io_);
    auto device = *platform::Device::open(std::string(core::kKbFilterDevicePath), strand);
    ASSERT_TRUE(setCapture(*device, true));

    std::array<std::uint8_t, 12> buffer{};
    bool on_strand = false;
    Completion read;
    device->asyncIoctl(core::IOCTL_KBFILTER_READ, {}, buffer, [&](std::error_code ec, std::size_t n) {
        on_strand = strand.running_in_this_thread();
        read.handler()(ec, n);
    });
    io_.poll();
    EXPECT_FALSE(read.done) << "a read waits for input";

    const KEYBOARD_INPUT_DATA key{0, 0x1E, KEYBOARD_INPUT_DATA::KEY_BREAK, 0, 0};
    driver_->feed(key);
    io_.run_one();
    ASSERT_TRUE(read.done);
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.bytes, 12u);
    EXPECT_TRUE(on_strand);
    EXPECT_EQ(*core::parseKeyboardInputData(buffer), key);
    EXPECT_TRUE(driver_->passed().empty());
}

TEST_F(KeyboardFilterSimulatorTest, KeysTypedBeforeAReadWaitForItAndUncapturedKeysPass) {
    auto device = open();
    driver_->feed({0, 0x10, 0, 0, 0});  // capture off: reaches the system
    ASSERT_TRUE(setCapture(*device, true));
    driver_->feed({0, 0x11, 0, 0, 0});
    driver_->feed({0, 0x12, 0, 0, 0});

    std::array<std::uint8_t, 12> buffer{};
    auto first = device->ioctl(core::IOCTL_KBFILTER_READ, {}, buffer);
    ASSERT_TRUE(first);
    EXPECT_EQ(core::parseKeyboardInputData(buffer)->make_code, 0x11);

    // Capture off: what was captured and not read goes to the system.
    ASSERT_TRUE(setCapture(*device, false));
    const auto passed = driver_->passed();
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[0].make_code, 0x10);
    EXPECT_EQ(passed[1].make_code, 0x12);
}

TEST_F(KeyboardFilterSimulatorTest, CancelAndCloseAbortPendingReads) {
    auto device = open();
    ASSERT_TRUE(setCapture(*device, true));
    std::array<std::uint8_t, 12> buffer{};
    Completion cancelled, closed, after_close;
    device->asyncIoctl(core::IOCTL_KBFILTER_READ, {}, buffer, cancelled.handler());
    device->cancel();
    io_.run();
    EXPECT_EQ(cancelled.error, asio::error::operation_aborted);
    // A key typed after the cancelled read is not lost.
    driver_->feed({0, 0x20, 0, 0, 0});
    ASSERT_TRUE(device->ioctl(core::IOCTL_KBFILTER_READ, {}, buffer));
    EXPECT_EQ(core::parseKeyboardInputData(buffer)->make_code, 0x20);

    io_.restart();
    device->asyncIoctl(core::IOCTL_KBFILTER_READ, {}, buffer, closed.handler());
    device->close();
    device->asyncIoctl(core::IOCTL_KBFILTER_READ, {}, buffer, after_close.handler());
    io_.run();
    EXPECT_EQ(closed.error, asio::error::operation_aborted);
    EXPECT_EQ(after_close.error, std::errc::bad_file_descriptor);
    auto sync = device->control(core::IOCTL_KBFILTER_CAPTURE_STARTED);
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error().code, std::errc::bad_file_descriptor);
}

TEST_F(KeyboardFilterSimulatorTest, KeysTypedOnAnotherThreadArriveInOrderThroughReArmedReads) {
    auto device = open();
    ASSERT_TRUE(setCapture(*device, true));
    constexpr int kKeys = 2000;
    std::array<std::uint8_t, 12> buffer{};
    std::vector<std::uint16_t> received;
    std::function<void(std::error_code, std::size_t)> onRead = [&](std::error_code ec, std::size_t n) {
        ASSERT_FALSE(ec);
        ASSERT_EQ(n, 12u);
        received.push_back(core::parseKeyboardInputData(buffer)->make_code);
        if (received.size() < kKeys) device->asyncIoctl(core::IOCTL_KBFILTER_READ, {}, buffer, onRead);
    };
    device->asyncIoctl(core::IOCTL_KBFILTER_READ, {}, buffer, onRead);
    std::thread typist([this] {
        for (int i = 0; i < kKeys; ++i) driver_->feed({0, static_cast<std::uint16_t>(i), 0, 0, 0});
    });
    io_.run();  // ends when the last read completed and none is pending
    typist.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) ASSERT_EQ(received[i], i);
}

TEST_F(KeyboardFilterSimulatorTest, ClosingTheLastHandleEndsCapture) {
    auto device = open();
    ASSERT_TRUE(setCapture(*device, true));
    driver_->feed({0, 0x1C, 0, 0, 0});
    device->close();
    EXPECT_FALSE(driver_->settings().capture);
    ASSERT_EQ(driver_->passed().size(), 1u);
    driver_->feed({0, 0x1C, 1, 0, 0});
    EXPECT_EQ(driver_->passed().size(), 2u);
}

TEST_F(KeyboardFilterSimulatorTest, ScriptedFailuresFailTheNextCallsOnly) {
    auto device = open();
    driver_->failNext(2);
    EXPECT_FALSE(device->control(core::IOCTL_KBFILTER_CAPTURE_STARTED));
    EXPECT_FALSE(device->control(core::IOCTL_KBFILTER_CAPTURE_STARTED));
    EXPECT_TRUE(device->control(core::IOCTL_KBFILTER_CAPTURE_STARTED));
    EXPECT_EQ(driver_->settings().capture_started, 1);
}

TEST_F(KeyboardFilterSimulatorTest, SignalsTheEventsHandedOver) {
    auto device = open();
    std::vector<std::unique_ptr<platform::EventHandle>> handles;
    core::KbFilterEventTable table;
    for (auto& value : table.handles) {
        handles.push_back(std::make_unique<platform::EventHandle>(
            platform::Event::create(platform::Event::Reset::manual, false)));
        value = handles.back()->value();
    }
    EXPECT_FALSE(driver_->signal(core::KbFilterEventTable::kHotkey)) << "nothing handed over yet";

    auto unknown = table;
    unknown.handles[4] = 0xDEAD0;
    auto refused = device->control(core::IOCTL_KBFILTER_SET_EVENTS, core::serialize(unknown));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::bad_file_descriptor);

    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_EVENTS, core::serialize(table)));
    EXPECT_TRUE(driver_->signal(static_cast<core::KbFilterEventTable::Entry>(core::KbFilterEventTable::kChooseLeft + 2)));
    EXPECT_TRUE(handles[core::KbFilterEventTable::kChooseLeft + 2]->event()->isSet());
    EXPECT_FALSE(handles[core::KbFilterEventTable::kHotkey]->event()->isSet());

    platform::EventHandle reset(platform::Event::create(platform::Event::Reset::manual, false));
    std::array<std::uint8_t, 8> value{};
    core::storeLe64(value.data(), reset.value());
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_RESET_EVENT, value));
    EXPECT_TRUE(driver_->signalReset());
    EXPECT_TRUE(reset.event()->isSet());

    // The close code makes the driver forget them.
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_CLOSE));
    EXPECT_FALSE(driver_->signal(core::KbFilterEventTable::kHotkey));
    EXPECT_FALSE(driver_->signalReset());
}

TEST_F(KeyboardFilterSimulatorTest, KeepsSettingsInjectionsAndIndicators) {
    auto device = open();
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_HOTKEY, core::serialize(core::KbFilterHotkey{0x11, 0x2A})));
    const std::uint8_t two = 1, mask = 0x5;
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_MULTI_TARGET, core::ByteView(&two, 1)));
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_ARROW_MASK, core::ByteView(&mask, 1)));
    const auto settings = driver_->settings();
    EXPECT_EQ(settings.hotkey, (core::KbFilterHotkey{0x11, 0x2A}));
    EXPECT_EQ(settings.multi_target, 1);
    EXPECT_EQ(settings.arrow_mask, 5);

    const std::vector<KEYBOARD_INPUT_DATA> shift{{0, 0x2A, 0, 0, core::INJECTED_KEY_TAG},
                                                 {0, 0x2A, 1, 0, core::INJECTED_KEY_TAG}};
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_INJECT, core::serialize(shift)));
    EXPECT_EQ(driver_->injected(), shift);

    platform::EventHandle changed(platform::Event::create(platform::Event::Reset::manual, false));
    std::array<std::uint8_t, 8> value{};
    core::storeLe64(value.data(), changed.value());
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_INDICATOR_EVENT, value));
    driver_->setIndicators(core::kIndicatorCapsLock | core::kIndicatorNumLock);
    EXPECT_TRUE(changed.event()->isSet());
    std::array<std::uint8_t, 2> leds{};
    auto got = device->ioctl(core::IOCTL_KBFILTER_GET_INDICATORS, {}, leds);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 2u);
    EXPECT_EQ(core::loadLe16(leds.data()), 6);
}

TEST_F(KeyboardFilterSimulatorTest, LedsFollowLockKeysThatReachTheSystem) {
    auto device = open();
    platform::EventHandle changed(platform::Event::create(platform::Event::Reset::manual, false));
    std::array<std::uint8_t, 8> value{};
    core::storeLe64(value.data(), changed.value());
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_SET_INDICATOR_EVENT, value));
    auto leds = [&] {
        std::array<std::uint8_t, 2> out{};
        EXPECT_TRUE(device->ioctl(core::IOCTL_KBFILTER_GET_INDICATORS, {}, out));
        return core::loadLe16(out.data());
    };

    // Typed Caps Lock with auto-repeat, then released: one toggle.
    driver_->feed({0, 0x3A, 0, 0, 0});
    driver_->feed({0, 0x3A, 0, 0, 0});
    driver_->feed({0, 0x3A, 1, 0, 0});
    EXPECT_EQ(leds(), core::kIndicatorCapsLock);
    EXPECT_TRUE(changed.event()->isSet());

    // Injected Num Lock toggles too; Pause (E1 45) and captured keys do not.
    changed.event()->reset();
    const std::vector<KEYBOARD_INPUT_DATA> injected{{0, 0x45, 0, 0, core::INJECTED_KEY_TAG},
                                                    {0, 0x45, 1, 0, core::INJECTED_KEY_TAG},
                                                    {0, 0x45, KEYBOARD_INPUT_DATA::KEY_E1, 0, core::INJECTED_KEY_TAG}};
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_INJECT, core::serialize(injected)));
    EXPECT_EQ(leds(), core::kIndicatorCapsLock | core::kIndicatorNumLock);
    EXPECT_TRUE(changed.event()->isSet());
    ASSERT_TRUE(setCapture(*device, true));
    driver_->feed({0, 0x46, 0, 0, 0});
    EXPECT_EQ(leds(), core::kIndicatorCapsLock | core::kIndicatorNumLock);
}

TEST_F(KeyboardFilterSimulatorTest, RefusesMalformedBuffersAndUnknownCodes) {
    auto device = open();
    std::array<std::uint8_t, 11> short_out{};
    struct Case {
        const char* name;
        std::uint32_t code;
        core::Bytes in;
        core::MutableByteView out;
        std::errc expected;
    };
    const Case cases[] = {
        {"hotkey of 3 bytes", core::IOCTL_KBFILTER_SET_HOTKEY, core::Bytes(3), {}, std::errc::invalid_argument},
        {"injection of 13 bytes", core::IOCTL_KBFILTER_INJECT, core::Bytes(13), {}, std::errc::invalid_argument},
        {"empty injection", core::IOCTL_KBFILTER_INJECT, {}, {}, std::errc::invalid_argument},
        {"read into 11 bytes", core::IOCTL_KBFILTER_READ, {}, short_out, std::errc::invalid_argument},
        {"capture without a byte", core::IOCTL_KBFILTER_SET_CAPTURE, {}, {}, std::errc::invalid_argument},
        {"HID profile code", core::IOCTL_HIDPROFILE_SET_EVENTS, core::Bytes(16), {}, std::errc::function_not_supported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = device->ioctl(c.code, c.in, c.out);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.expected);
    }
    EXPECT_TRUE(driver_->injected().empty());
}

// A benchmark in another process reads when a record was typed and when one was injected: each
// moment lies between the clock readings around its call, on the machine's monotonic clock.
TEST_F(KeyboardFilterSimulatorTest, TellsWhenRecordsWereTypedAndInjected) {
    auto device = open();
    const std::int64_t before_feed = monotonicNow();
    driver_->feed({0, 0x1E, 0, 0, 0});
    const std::int64_t before_inject = monotonicNow();
    const std::vector<KEYBOARD_INPUT_DATA> shift{{0, 0x2A, 0, 0, core::INJECTED_KEY_TAG},
                                                 {0, 0x2A, 1, 0, core::INJECTED_KEY_TAG}};
    ASSERT_TRUE(device->control(core::IOCTL_KBFILTER_INJECT, core::serialize(shift)));
    const std::int64_t after = monotonicNow();

    const auto fed = moments(*driver_, "fed");
    ASSERT_TRUE(fed);
    ASSERT_EQ(fed->size(), 1u);
    EXPECT_GE(fed->front(), before_feed);
    EXPECT_LE(fed->front(), before_inject);
    const auto injected = moments(*driver_, "injected");
    ASSERT_TRUE(injected);
    ASSERT_EQ(injected->size(), 2u);
    EXPECT_GE(injected->front(), before_inject);
    EXPECT_LE(injected->front(), injected->back());
    EXPECT_LE(injected->back(), after);
    EXPECT_FALSE(moments(*driver_, "passed"));
    // A watcher asks for what came after the moments it has.
    EXPECT_EQ(moments(*driver_, "injected 1"), std::vector<std::int64_t>{injected->back()});
    EXPECT_EQ(moments(*driver_, "injected 2"), std::vector<std::int64_t>{});
    EXPECT_FALSE(moments(*driver_, "injected x"));
}

class MouseFilterSimulatorTest : public ::testing::Test {
protected:
    MouseFilterSimulatorTest()
        : driver_(std::make_shared<platform::sim::MouseFilterSimulator>()),
          registration_(platform::DriverRegistry::instance().add(std::string(core::kMouFilterDevicePath), driver_)),
          device_(*platform::Device::open(std::string(core::kMouFilterDevicePath), io_.get_executor())) {}

    void captureOn() {
        const std::uint8_t on = 1;
        ASSERT_TRUE(device_->control(core::IOCTL_MOUFILTER_SET_CAPTURE, core::ByteView(&on, 1)));
    }
    static MOUSE_INPUT_DATA move(int x) {
        MOUSE_INPUT_DATA record;
        record.last_x = x;
        return record;
    }

    asio::io_context io_;
    std::shared_ptr<platform::sim::MouseFilterSimulator> driver_;
    platform::DriverRegistry::Registration registration_;
    std::shared_ptr<platform::Device> device_;
};

TEST_F(MouseFilterSimulatorTest, ReadsTakeAtMostTenRecordsAndWhatFitsTheBuffer) {
    captureOn();
    for (int i = 1; i <= 13; ++i) driver_->feed(move(i));
    std::array<std::uint8_t, core::kMouFilterReadSize + 24> big{};
    auto first = device_->ioctl(core::IOCTL_MOUFILTER_READ, {}, big);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 240u);
    EXPECT_EQ(core::parseMouseInputData(core::ByteView(big).subspan(216))->last_x, 10);

    std::array<std::uint8_t, 50> two{};
    auto second = device_->ioctl(core::IOCTL_MOUFILTER_READ, {}, two);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 48u);
    EXPECT_EQ(core::parseMouseInputData(core::ByteView(two).subspan(24))->last_x, 12);
}

TEST_F(MouseFilterSimulatorTest, SynchronousReadBlocksUntilInputArrives) {
    captureOn();
    std::thread mover([this] {
        // The read may not have reached the driver yet; either way the record is delivered.
        driver_->feed(move(7));
    });
    std::array<std::uint8_t, 240> buffer{};
    auto got = device_->ioctl(core::IOCTL_MOUFILTER_READ, {}, buffer);
    mover.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 24u);
    EXPECT_EQ(core::parseMouseInputData(buffer)->last_x, 7);
}

TEST_F(MouseFilterSimulatorTest, ActivityNoticeCompletesWithTheNextReport) {
    Completion activity;
    device_->asyncIoctl(core::IOCTL_MOUFILTER_NOTIFY_ACTIVITY, {}, {}, activity.handler());
    io_.poll();
    EXPECT_FALSE(activity.done);
    driver_->feed(move(1));
    io_.run_one();
    EXPECT_TRUE(activity.done);
    EXPECT_FALSE(activity.error);
    EXPECT_EQ(driver_->passed().size(), 1u) << "capture is off: the report reaches the system";
}

TEST_F(MouseFilterSimulatorTest, DelayCompletesAtItsDueTimeOrAbortsOnCancel) {
    std::array<std::uint8_t, 8> past{}, hour{};
    core::storeLe64(past.data(), static_cast<std::uint64_t>(std::int64_t{-1}));  // 100 ns from now
    core::storeLe64(hour.data(), static_cast<std::uint64_t>(std::int64_t{-36'000'000'000}));
    Completion soon, later;
    device_->asyncIoctl(core::IOCTL_MOUFILTER_DELAY, past, {}, soon.handler());
    device_->asyncIoctl(core::IOCTL_MOUFILTER_DELAY, hour, {}, later.handler());
    io_.run_one();
    EXPECT_TRUE(soon.done);
    EXPECT_FALSE(soon.error);
    EXPECT_FALSE(later.done);
    device_->cancel();
    io_.run();
    EXPECT_EQ(later.error, asio::error::operation_aborted);
}

TEST_F(MouseFilterSimulatorTest, KeepsInjectedRecordsWithTheirTags) {
    MOUSE_INPUT_DATA keep_alive;
    keep_alive.extra_information = core::REINJECTED_MOUSE_TAG;
    MOUSE_INPUT_DATA click;
    click.button_flags = MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN;
    click.extra_information = core::INJECTED_INPUT_TAG;
    ASSERT_TRUE(device_->control(core::IOCTL_MOUFILTER_INJECT, core::serialize(std::vector{keep_alive, click})));
    EXPECT_EQ(driver_->injected(), (std::vector{keep_alive, click}));
    EXPECT_FALSE(device_->control(core::IOCTL_MOUFILTER_INJECT, core::Bytes(30)));
    // A refused buffer injected nothing, so it has no moment either.
    const auto injected = moments(*driver_, "injected");
    ASSERT_TRUE(injected);
    EXPECT_EQ(injected->size(), 2u);
    driver_->feed(move(1));
    EXPECT_EQ(moments(*driver_, "fed")->size(), 1u);
}

}  // namespace
