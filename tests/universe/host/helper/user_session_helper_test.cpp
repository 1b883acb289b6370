#include "universe/host/helper/user_session_helper.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/os.hpp"
#include "platform/raw_input.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/host/pipe_channel.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/universe/host/recording_channel_engine.hpp"
#include "tests/support/thread_priority.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using platform::RawInput;
using Velmar::Host::PipeChannel;
using namespace std::chrono_literals;

constexpr const char* kPipe = "hp";
constexpr std::uint16_t kProbe = 0x1F;

// A user-session helper run in this process on its own thread, with the mouse filter simulated in
// process; the worker's end of the pipe is served unless the test says otherwise.
class UserSessionHelperTest : public ::testing::Test {
protected:
    UserSessionHelperTest() : root_(temp_.path()) {
        RawInput::instance().clear();
        windows_ = platform::ui::WindowSystem::create({}).value();
        keyboard_ = RawInput::instance().addDevice({platform::RawInputType::RIM_TYPEKEYBOARD, 0, 0, 0x01, 0x06});
        mouse_ = RawInput::instance().addDevice({platform::RawInputType::RIM_TYPEMOUSE, 0, 0, 0x01, 0x02});
    }
    ~UserSessionHelperTest() override {
        quit_->set();
        if (helper_.joinable()) helper_.join();
        if (channel_) {
            channel_->Stop();
            tests::eventually([&] { return engine_.stopped.load(); });
        }
        work_.reset();
        if (server_thread_.joinable()) server_thread_.join();
        RawInput::instance().clear();
    }

    void serve() {
        channel_ = PipeChannel::create(engine_, asio::strand<asio::any_io_executor>(io_.get_executor()), root_, kPipe,
                                       {20ms});
        channel_->Start();
        server_thread_ = std::thread([this] { io_.run(); });
    }
    void startHelper() {
        std::promise<platform::os::ThreadId> id;
        auto thread_id = id.get_future();
        helper_ = std::thread([this, id = std::move(id)]() mutable {
            id.set_value(platform::os::currentThreadId());
            exit_code_ = Velmar::Host::RunUserSessionHelper(quit_, kPipe, {root_, 20ms});
        });
        helper_thread_ = thread_id.get();
        // The window takes the keyboard once it exists.
        ASSERT_TRUE(tests::eventually([] {
            for (const auto& r : RawInput::instance().registrations())
                if (r.usage_page == 1 && r.usage == 6 && r.target != 0) return true;
            return false;
        }));
    }
    // Served and started, with the helper's hello through: a key typed now reaches the engine. The
    // probe keys (make code 0x1F) are left out of what the test sees.
    void startConnected() {
        serve();
        startHelper();
        ASSERT_TRUE(tests::eventually([&] {
            deliverKey(kProbe, 0x53);
            return !engine_.seen().empty();
        }));
    }
    void deliverKey(std::uint16_t make_code, std::uint16_t vkey, std::uint32_t extra = 0) {
        ASSERT_TRUE(RawInput::instance().deliverKeyboard(keyboard_, {make_code, 0, vkey, 0x100, extra}));
    }
    // Everything the engine got, once the marker key (make code 0x32) arrived last.
    std::vector<core::ChannelInput> inputsUpToMarker() {
        deliverKey(0x32, 0x4D);
        EXPECT_TRUE(tests::eventually([&] {
            const auto seen = engine_.seen();
            return !seen.empty() && std::holds_alternative<core::KEYBOARD_INPUT_DATA>(seen.back()) &&
                   std::get<core::KEYBOARD_INPUT_DATA>(seen.back()).make_code == 0x32;
        }));
        std::vector<core::ChannelInput> seen;
        for (const auto& input : engine_.seen()) {
            const auto* key = std::get_if<core::KEYBOARD_INPUT_DATA>(&input);
            if (!key || key->make_code != kProbe) seen.push_back(input);
        }
        if (!seen.empty()) seen.pop_back();
        return seen;
    }

    tests::TempDir temp_;
    platform::Root root_;
    std::unique_ptr<platform::ui::WindowSystem> windows_;
    platform::sim::DriverBackend drivers_;
    std::uint64_t keyboard_ = 0, mouse_ = 0;
    tests::RecordingChannelEngine engine_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::shared_ptr<PipeChannel> channel_;
    std::thread server_thread_;
    std::shared_ptr<platform::Event> quit_ = platform::Event::create(platform::Event::Reset::manual, false);
    std::thread helper_;
    platform::os::ThreadId helper_thread_ = 0;
    std::atomic<int> exit_code_{1};
};

TEST_F(UserSessionHelperTest, ForwardsWhatTheUserDidAndNotWhatTheSystemInjected) {
    startConnected();
    const int notices = drivers_.mouse().settings().activity_notices;
    deliverKey(0, 0x25);                          // VK_LEFT without a make code: 4B with E0
    deliverKey(0, 0xA2);                          // VK_LCONTROL without one: dropped
    deliverKey(0xFF, 0x41);                       // make code FF: dropped
    deliverKey(0x1E, 0x41, core::INJECTED_KEY_TAG);  // our own injection
    platform::RawMouse relative;
    relative.last_x = 3;
    ASSERT_TRUE(RawInput::instance().deliverMouse(mouse_, relative));
    platform::RawMouse absolute;
    absolute.flags = platform::MOUSE_MOVE_ABSOLUTE;
    absolute.last_x = 1000;
    ASSERT_TRUE(RawInput::instance().deliverMouse(mouse_, absolute));
    for (const std::uint32_t tag : {core::INJECTED_INPUT_TAG, core::REINJECTED_MOUSE_TAG}) {
        relative.extra_information = tag;
        ASSERT_TRUE(RawInput::instance().deliverMouse(mouse_, relative));
    }

    const auto seen = inputsUpToMarker();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::get<core::KEYBOARD_INPUT_DATA>(seen[0]), (core::KEYBOARD_INPUT_DATA{0, 0x4B, 2, 0, 0}));
    EXPECT_EQ(std::get<core::MOUSE_INPUT_DATA>(seen[1]).last_x, 3);
    EXPECT_EQ(std::get<core::MOUSE_INPUT_DATA>(seen[1]).extra_information, core::REINJECTED_MOUSE_TAG);
    EXPECT_EQ(std::get<core::MOUSE_INPUT_DATA>(seen[2]).extra_information, core::INJECTED_INPUT_TAG);
    // Each queued record and each finished write told the mouse filter.
    EXPECT_GE(drivers_.mouse().settings().activity_notices, notices + 8);
}

TEST_F(UserSessionHelperTest, AMediaKeyHeldOnTwoDevicesIsPressedOnceAndReleasedOnceAndAcHomeNever) {
    // Consumer Control in report 3: volume up, volume down and AC Home, one bit each.
    const core::Bytes descriptor{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x25, 0x01,
                                 0x75, 0x01, 0x95, 0x03, 0x09, 0xE9, 0x09, 0xEA, 0x0A, 0x23, 0x02, 0x81,
                                 0x02, 0x95, 0x05, 0x81, 0x01, 0xC0};
    const platform::RawDeviceInfo consumer{platform::RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 0x0C, 0x01};
    const auto first = RawInput::instance().addDevice(consumer, descriptor);
    const auto second = RawInput::instance().addDevice(consumer, descriptor);
    startConnected();
    auto report = [](std::uint64_t device, std::uint8_t bits) {
        const core::Bytes bytes{0x03, bits};
        ASSERT_TRUE(RawInput::instance().deliverHid(device, 2, bytes));
    };
    report(first, 0x01);
    report(second, 0x01);  // still held: nothing
    report(first, 0x00);   // still held on the second: nothing
    report(second, 0x00);
    report(first, 0x04);   // AC Home
    report(first, 0x00);

    const auto seen = inputsUpToMarker();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<core::ChannelMediaKey>(seen[0]), (core::ChannelMediaKey{115, true}));
    EXPECT_EQ(std::get<core::ChannelMediaKey>(seen[1]), (core::ChannelMediaKey{115, false}));
}

TEST_F(UserSessionHelperTest, TheWorkersTargetRaisesTheIoThreadWhileInputIsAway) {
    if (!tests::mayRaiseThreadPriority()) GTEST_SKIP() << "thread priorities cannot be raised here";
    using platform::os::ThreadPriority;
    startConnected();
    EXPECT_EQ(platform::os::threadPriority(helper_thread_), ThreadPriority::normal);
    channel_->SendTarget(1);
    EXPECT_TRUE(tests::eventually([&] { return platform::os::threadPriority(helper_thread_) == ThreadPriority::timeCritical; }));
    channel_->SendTarget(255);
    EXPECT_TRUE(tests::eventually([&] { return platform::os::threadPriority(helper_thread_) == ThreadPriority::normal; }));
}

TEST_F(UserSessionHelperTest, TheQuitEventEndsAConnectedHelperWithZero) {
    startConnected();
    quit_->set();
    helper_.join();
    EXPECT_EQ(exit_code_.load(), 0);
    // The window went with it: nothing takes raw keys any more.
    EXPECT_FALSE(RawInput::instance().deliverKeyboard(keyboard_, {0x1E, 0, 0x41, 0x100, 0}));
    // And the worker's end is free for the next helper.
    EXPECT_TRUE(tests::eventually([&] { return channel_->state() == PipeChannel::State::listening; }));
}

TEST_F(UserSessionHelperTest, TheQuitEventEndsAHelperThatFindsNoWorkerWithZero) {
    startHelper();
    std::this_thread::sleep_for(50ms);  // a few retries of the missing pipe
    quit_->set();
    helper_.join();
    EXPECT_EQ(exit_code_.load(), 0);
}

}  // namespace
