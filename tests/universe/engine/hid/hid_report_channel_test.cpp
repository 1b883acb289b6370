#include "universe/engine/hid/hid_report_channel.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/ui/clock.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using Velmar::Kvm::HidReportChannel;
using namespace std::chrono_literals;

constexpr std::uint64_t kHost = 0x0000112233445566;
constexpr int kSlot = 3;
constexpr int kChannelIndex = 1;  // the channel of position 1, profile driver member 2
constexpr std::uint32_t kRadioClass = 0x1C010C;

// The server engine around the channels: a configured radio, one slot at the channel's
// position, the pacing delay on the manual clock, and a record of every notice.
class FakeEngine final : public Velmar::Kvm::HidChannelPort {
public:
    FakeEngine(asio::io_context& io, std::shared_ptr<platform::ui::ManualClock> clock)
        : io_(io), clock_(std::move(clock)), class_of_device_(io.get_executor()) {
        class_of_device_.setSavedRadioClass(kRadioClass);
        listener_ = clock_->addListener([this] { finishDueDelays(); });
    }
    ~FakeEngine() override { clock_->removeListener(listener_); }

    bool operationEnabled() const override { return true; }
    bool hasLocalRadioAddress() const override { return true; }
    int FindConfiguredRadio() override { return radio; }
    std::optional<Velmar::Kvm::HidChannelSlot> findChannelSlot(int index) const override {
        if (index != kChannelIndex) return std::nullopt;
        return Velmar::Kvm::HidChannelSlot{kSlot, kHost};
    }
    Velmar::Kvm::HidClassOfDevice& classOfDevice() override { return class_of_device_; }
    bool reportResampling() const override { return resampling; }
    std::uint8_t currentPosition() const override { return position; }
    void OnHidChannelState(int slot, bool up) override { notices.push_back(fmt::format("slot {} {}", slot, up ? "up" : "down")); }
    void PostLockKeySync(int slot, std::uint8_t leds) override { notices.push_back(fmt::format("leds {} {:02X}", slot, leds)); }
    void SwitchManagerResync(bool ok) override { notices.push_back(ok ? "report done" : "report failed"); }
    bool asyncPacingDelay(std::int64_t due_100ns, std::function<void(std::error_code)> done) override {
        delays.push_back(due_100ns);
        waiting_.push_back({clock_->now() + std::chrono::nanoseconds(-due_100ns * 100), std::move(done)});
        return true;
    }
    void onChannelShutDown(int index) override { shut_down.push_back(index); }

    int radio = 1;
    bool resampling = false;
    std::uint8_t position = 1;
    std::vector<std::string> notices;
    std::vector<std::int64_t> delays;
    std::vector<int> shut_down;

private:
    struct Waiting {
        std::chrono::steady_clock::time_point due;
        std::function<void(std::error_code)> done;
    };
    void finishDueDelays() {
        const auto now = clock_->now();
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            asio::post(io_, [done = std::move(it->done)] { done({}); });
            it = waiting_.erase(it);
        }
    }

    asio::io_context& io_;
    std::shared_ptr<platform::ui::ManualClock> clock_;
    Velmar::Kvm::HidClassOfDevice class_of_device_;
    int listener_ = 0;
    std::vector<Waiting> waiting_;
};

class HidReportChannelTest : public ::testing::Test {
protected:
    HidReportChannelTest() {
        member().setHostModel(true);
        HidReportChannel::Options options;
        options.executor = io_.get_executor();
        options.clock = clock_;
        channel_ = HidReportChannel::create(kChannelIndex, engine_, locks_, options);
    }
    ~HidReportChannelTest() override {
        // Every timer and operation ends, so nothing keeps the channel.
        channel_->Reset(true);
        poll();
        clock_->advance(10s);
        poll();
        EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_IDLE);
        EXPECT_EQ(channel_->pendingWork(), 0u);
    }

    // An io_context that ran out of work stops; each step starts it again.
    void poll() {
        io_.restart();
        io_.poll();
    }
    platform::sim::HidProfileSimulator& member() { return backend_.hidProfile(kChannelIndex + 1); }
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        poll();
    }
    // Connected and past the lock-key probe.
    void connect() {
        channel_->RequestOpen(kSlot);
        poll();
        ASSERT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);
        advance(1000ms);
        advance(2000ms);
        ASSERT_EQ(channel_->attemptsLeft(), 0);
    }
    std::vector<std::string> logSince(std::size_t start) const {
        auto log = const_cast<HidReportChannelTest*>(this)->member().log();
        return {log.begin() + static_cast<std::ptrdiff_t>(std::min(start, log.size())), log.end()};
    }
    bool send(const std::vector<std::uint8_t>& report) { return channel_->SendHidReport(report); }

    asio::io_context io_;
    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    platform::sim::DriverBackend backend_;
    FakeEngine engine_{io_, clock_};
    Velmar::Kvm::HidSlotLocks locks_;
    std::shared_ptr<HidReportChannel> channel_;
};

TEST_F(HidReportChannelTest, ConnectRequestRunsTheConnectSequenceAndTheLockKeyProbe) {
    channel_->RequestOpen(kSlot);
    poll();
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);
    EXPECT_EQ(member().log(), (std::vector<std::string>{
                                  "device set events",
                                  "device disconnect device 112233445566",
                                  "device connect control 112233445566",
                                  "device connect interrupt 112233445566",
                                  "host control 60",
                                  "device control A001",
                              }));
    EXPECT_EQ(engine_.notices, std::vector<std::string>{"slot 3 up"});
    EXPECT_EQ(locks_.owner(kSlot), kChannelIndex);
    // The radio announced a HID device while connecting, and its own class since.
    const auto usb = backend_.usb().settings();
    EXPECT_EQ(usb.bindings[kChannelIndex], kHost);
    EXPECT_EQ(usb.class_of_device, kRadioClass);
    EXPECT_EQ(engine_.classOfDevice().users(), 0);

    // One second later, Caps Lock twice; the host reports its LEDs each time.
    const auto before = member().log().size();
    advance(999ms);
    EXPECT_EQ(member().log().size(), before);
    advance(1ms);
    EXPECT_EQ(logSince(before), (std::vector<std::string>{
                                    "device report A1010000390000000000",
                                    "host interrupt A20102",
                                    "device report A1010000000000000000",
                                    "device report A1010000390000000000",
                                    "host interrupt A20100",
                                    "device report A1010000000000000000",
                                }));
    EXPECT_EQ(engine_.notices, (std::vector<std::string>{"slot 3 up", "leds 3 02", "leds 3 00"}));
    EXPECT_EQ(channel_->attemptsLeft(), 2);
    advance(2000ms);
    EXPECT_EQ(channel_->attemptsLeft(), 0) << "the request is fulfilled";
    EXPECT_EQ(backend_.usb().settings().flows[kChannelIndex], platform::sim::UsbFilterSimulator::ChannelFlow::active);
}

TEST_F(HidReportChannelTest, PacedReportsLeaveOneIntervalApart) {
    connect();
    engine_.resampling = true;
    const auto written = [&] { return member().reportsWritten().size(); };
    const auto start = written();
    advance(100ms);
    ASSERT_TRUE(send({0xA1, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    poll();
    EXPECT_EQ(written(), start + 1) << "the first report after a pause leaves at once";
    advance(1ms);
    ASSERT_TRUE(send({0xA1, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(send({0xA1, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00}));
    poll();
    EXPECT_EQ(engine_.delays, std::vector<std::int64_t>{-70000}) << "the rest of 8 ms in 100-ns units";
    advance(6ms);
    EXPECT_EQ(written(), start + 1);
    advance(1ms);
    EXPECT_EQ(written(), start + 2);
    // The third waited in the queue; it still keeps a whole interval behind the second.
    advance(7ms);
    EXPECT_EQ(written(), start + 2);
    advance(1ms);
    EXPECT_EQ(written(), start + 3);
    EXPECT_EQ(engine_.notices.back(), "report done");
}

TEST_F(HidReportChannelTest, AnswersTheHostsControlRequests) {
    connect();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"GET_PROTOCOL", {0x60}, {"device control A001"}},
        {"SET_PROTOCOL boot", {0x70}, {"device control 00"}},
        {"GET_PROTOCOL in boot", {0x60}, {"device control A000"}},
        {"SET_PROTOCOL report", {0x71}, {"device control 00"}},
        {"SET_PROTOCOL of an unknown protocol", {0x75}, {"device control 04"}},
        {"GET_REPORT", {0x41}, {"device control 03"}},
        {"SET_REPORT", {0x52, 0x01}, {"device control 03"}},
        {"GET_IDLE", {0x80}, {"device control 03"}},
        {"SET_IDLE", {0x90, 0x00}, {"device control 00"}},
        {"SET_IDLE without its rate", {0x90}, {}},
        {"handshake", {0x00}, {"device control 03"}},
        {"reserved type", {0xC0}, {"device control 03"}},
        {"DATA", {0xA2, 0x01}, {}},
        {"GET_PROTOCOL of the wrong length", {0x60, 0x00}, {}},
        {"VIRTUAL_CABLE_UNPLUG", {0x15}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = member().log().size();
        member().hostSendsControl(c.request);
        poll();
        auto log = logSince(before + 1);  // after the host's own line
        EXPECT_EQ(log, c.replies);
    }
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);
}

TEST_F(HidReportChannelTest, BootProtocolAndSuspendShapeWhatIsWritten) {
    connect();
    member().hostSendsControl(std::vector<std::uint8_t>{0x70});
    member().hostSendsControl(std::vector<std::uint8_t>{0x13});
    poll();
    engine_.notices.clear();
    const auto before = member().log().size();
    EXPECT_TRUE(send({0xA1, 0x04, 0x01, 0x05, 0xFB, 0x00, 0x00}));
    EXPECT_TRUE(send({0xA1, 0x05, 0x00, 0x40, 0x00, 0x40}));
    EXPECT_TRUE(send({0xA1, 0x03, 0x40, 0x00, 0x00}));
    poll();
    EXPECT_EQ(logSince(before), (std::vector<std::string>{
                                    "device control 14",
                                    "device report A1020105FB0000",
                                }))
        << "the boot mouse report is report 4 under id 2, after the suspended host was woken; the others stay back";
    EXPECT_EQ(engine_.notices, (std::vector<std::string>{"report done", "report done"}))
        << "both the boot mouse report and the absolute one kept back let the mouse port go on";

    member().hostSendsControl(std::vector<std::uint8_t>{0x14});
    member().hostSendsControl(std::vector<std::uint8_t>{0x71});
    poll();
    const auto after = member().log().size();
    EXPECT_TRUE(send({0xA1, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
    poll();
    EXPECT_EQ(logSince(after), std::vector<std::string>{"device report A1040000000000"})
        << "the release of held buttons is an empty report 4";
}

TEST_F(HidReportChannelTest, TheLastReleaseWithInputBackHereIdlesTheUsbFilter) {
    connect();
    using Flow = platform::sim::UsbFilterSimulator::ChannelFlow;
    EXPECT_TRUE(send({0xA1, 0x03, 0x00, 0x00, 0x00}));
    poll();
    EXPECT_EQ(backend_.usb().settings().flows[kChannelIndex], Flow::active) << "input is still at the device";
    engine_.position = 255;
    EXPECT_TRUE(send({0xA1, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00}));
    poll();
    EXPECT_EQ(backend_.usb().settings().flows[kChannelIndex], Flow::active) << "not a release";
    EXPECT_TRUE(send({0xA1, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
    poll();
    EXPECT_EQ(backend_.usb().settings().flows[kChannelIndex], Flow::idle);
}

TEST_F(HidReportChannelTest, OnlyTheHostsLedReportReachesTheLockKeys) {
    connect();
    engine_.notices.clear();
    member().hostSendsInterrupt(std::vector<std::uint8_t>{0xA2, 0x01});
    member().hostSendsInterrupt(std::vector<std::uint8_t>{0xA2, 0x01, 0x02, 0x00});
    member().hostSendsInterrupt(std::vector<std::uint8_t>{0xA2, 0x01, 0x04});
    poll();
    EXPECT_EQ(engine_.notices, std::vector<std::string>{"leds 3 04"});
}

TEST_F(HidReportChannelTest, AFailedWriteClosesAndTheRequestNoLongerReopens) {
    connect();
    engine_.notices.clear();
    member().failNext(1);
    EXPECT_TRUE(send({0xA1, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    poll();
    EXPECT_EQ(engine_.notices, (std::vector<std::string>{"slot 3 down", "report failed"}));
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_OPENING);
    EXPECT_EQ(locks_.owner(kSlot), -1);
    EXPECT_EQ(backend_.usb().settings().bindings[kChannelIndex], 0u);
    EXPECT_FALSE(send({0xA1, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00})) << "nothing is queued while not connected";
    advance(2000ms);
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_IDLE) << "a fulfilled request does not reconnect";
}

TEST_F(HidReportChannelTest, AWriteTheHostNeverTakesClosesTheChannelAfterTheTimeout) {
    connect();
    engine_.notices.clear();
    member().setHostStalled(true);
    ASSERT_TRUE(send({0xA1, 0x05, 0x00, 0x40, 0x00, 0x40}));
    ASSERT_TRUE(send({0xA1, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    advance(2999ms);
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);
    EXPECT_EQ(channel_->queuedReports(), 2u) << "the second waits behind the one in flight";
    advance(1ms);
    EXPECT_EQ(engine_.notices, (std::vector<std::string>{"slot 3 down", "report failed"}));
    EXPECT_NE(channel_->state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);
    EXPECT_EQ(channel_->queuedReports(), 0u);
    member().setHostStalled(false);
}

TEST_F(HidReportChannelTest, ThreeFailedAttemptsEndTheRequest) {
    member().setReachable(kHost, false);
    channel_->RequestOpen(kSlot);
    poll();
    for (int attempt = 0; attempt < 4; ++attempt) advance(2000ms);
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_IDLE);
    const auto log = member().log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "device set events"), 3);
    EXPECT_EQ(locks_.owner(kSlot), -1);

    // The next request starts over.
    member().setReachable(kHost, true);
    channel_->RequestOpen(kSlot);
    poll();
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);
}

TEST_F(HidReportChannelTest, WaitsForTheSlotLockWithoutUsingAnAttempt) {
    ASSERT_TRUE(locks_.tryLock(kSlot, 0));
    channel_->RequestOpen(kSlot);
    poll();
    advance(500ms);
    advance(500ms);
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_OPENING);
    EXPECT_EQ(channel_->attemptsLeft(), 3);
    // A second request meanwhile renews the attempts and starts no second open.
    channel_->RequestOpen(kSlot);
    EXPECT_EQ(channel_->attemptsLeft(), 3);
    EXPECT_TRUE(member().log().empty());
    locks_.unlock(kSlot, 0);
    advance(500ms);
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_CONNECTED);
}

TEST_F(HidReportChannelTest, NoRadioLeavesTheChannelIdle) {
    engine_.radio = -1;
    channel_->RequestOpen(kSlot);
    poll();
    EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_IDLE);
    EXPECT_TRUE(member().log().empty());
}

TEST_F(HidReportChannelTest, ShutDownInEveryStateEndsIdleAndReportsOnce) {
    struct Case {
        const char* name;
        std::function<void()> reach;
    };
    const Case cases[] = {
        {"idle", [] {}},
        {"waiting for a retry", [this] {
             member().setReachable(kHost, false);
             channel_->RequestOpen(kSlot);
             poll();
         }},
        {"connect job queued", [this] { channel_->RequestOpen(kSlot); }},
        {"connected", [this] { channel_->RequestOpen(kSlot); poll(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.shut_down.clear();
        member().setReachable(kHost, true);
        HidReportChannel::Options options;
        options.executor = io_.get_executor();
        options.clock = clock_;
        auto channel = HidReportChannel::create(kChannelIndex, engine_, locks_, options);
        std::swap(channel, channel_);
        c.reach();
        channel_->Reset(true);
        channel_->Reset(true);
        poll();
        advance(10s);
        EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_IDLE);
        EXPECT_EQ(channel_->pendingWork(), 0u);
        EXPECT_EQ(engine_.shut_down, std::vector<int>{kChannelIndex});
        EXPECT_EQ(locks_.owner(kSlot), -1);
        channel_->RequestOpen(kSlot);
        poll();
        EXPECT_EQ(channel_->state(), Velmar::Kvm::HID_CHANNEL_IDLE) << "a shut-down channel stays idle";
        std::swap(channel, channel_);
    }
}

}  // namespace
