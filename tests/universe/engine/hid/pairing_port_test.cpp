#include "universe/engine/hid/pairing_port.hpp"

#include "core/filter_driver_buffers.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/ui/clock.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Its own namespace: the test program is built as one unit with its neighbours.
namespace pairing_port_test {
namespace {

using Velmar::Kvm::PairingPort;
using namespace std::chrono_literals;

const core::RadioAddress kRadio{0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};
constexpr std::uint32_t kRadioClass = 0x1C010C;  // major class Computer
const core::RadioAddress kPhone{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
constexpr std::uint32_t kPhoneClass = 0x5A020C;  // major class Phone

core::RadioAddress otherDevice(int slot) { return {static_cast<std::uint8_t>(0xA0 + slot), 1, 2, 3, 4, 5}; }

using State = std::pair<int, int>;  // PIPE_EVT_PAIRING_STATE: parameter (active), result

// The server engine around the port: a configured radio in a simulated Bluetooth world, six slots,
// and a record of what the port reported and took.
class FakeEngine final : public Velmar::Kvm::PairingPortEngine {
public:
    FakeEngine(asio::io_context& io, const platform::Root& root) : bluetooth(root), class_of_device(io.get_executor()) {
        class_of_device.setSavedRadioClass(kRadioClass);
    }

    core::RadioAddress localRadioAddress() const override { return radio; }
    int FindConfiguredRadio() override {
        const auto radios = bluetooth.radios();
        if (radios.empty()) return -1;
        return radios.front().address == radio ? 1 : 0;
    }
    bool slotPresent(int slot) const override { return slots[static_cast<std::size_t>(slot)].has_value(); }
    core::RadioAddress slotAddress(int slot) const override {
        return slots[static_cast<std::size_t>(slot)].value_or(core::RadioAddress{});
    }
    Velmar::Kvm::HidClassOfDevice& classOfDevice() override { return class_of_device; }
    std::optional<platform::BluetoothDeviceInfo> pairedHost(const core::RadioAddress& host) override {
        if (FindConfiguredRadio() < 1) return std::nullopt;
        return bluetooth.deviceInfo(host);
    }
    void TakeNewSlot(int slot, const core::RadioAddress& host) override {
        slots[static_cast<std::size_t>(slot)] = host;
        taken.push_back(slot);
    }
    void sendPairingState(std::uint8_t active, std::uint8_t result) override { states.emplace_back(active, result); }
    void OnPairingPortFinalClose() override { ++final_closes; }

    core::RadioAddress radio = kRadio;
    std::array<std::optional<core::RadioAddress>, 6> slots{};
    platform::sim::SimulatedBluetooth bluetooth;
    Velmar::Kvm::HidClassOfDevice class_of_device;
    std::vector<State> states;
    std::vector<int> taken;
    int final_closes = 0;
};

class PairingPortTest : public ::testing::Test {
protected:
    PairingPortTest() : root_(temp_.path()), engine_(io_, root_) {
        EXPECT_TRUE(engine_.bluetooth.setRadio(platform::BluetoothRadio{kRadio, "server", kRadioClass}));
        PairingPort::Options options;
        options.executor = io_.get_executor();
        options.clock = clock_;
        port_ = PairingPort::create(engine_, options);
    }
    ~PairingPortTest() override {
        port_->Stop(false);
        settle();
    }

    void settle() {
        for (int i = 0; i < 100; ++i) {
            io_.restart();
            if (io_.poll() == 0) return;
        }
    }
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        settle();
    }
    void start() {
        port_->DispatchStartPairing();
        settle();
    }
    void stop(std::uint8_t code) {
        port_->PostStop(code);
        settle();
    }
    void pairPhone(std::uint32_t phone_class = kPhoneClass) {
        ASSERT_TRUE(engine_.bluetooth.pair(platform::BluetoothDeviceInfo{kPhone, "phone", phone_class, true, {}}));
    }
    bool phoneConnects() {
        const bool listening = backend_->hidProfile(0).hostConnects(core::driverAddress(kPhone));
        settle();
        return listening;
    }
    platform::sim::HidProfileSimulator& member() { return backend_->hidProfile(0); }

    tests::TempDir temp_;
    platform::Root root_;
    asio::io_context io_;
    std::shared_ptr<platform::ui::ManualClock> clock_ = std::make_shared<platform::ui::ManualClock>();
    std::optional<platform::sim::DriverBackend> backend_{std::in_place};
    FakeEngine engine_;
    std::shared_ptr<PairingPort> port_;
};

TEST(PairingControlAnswerTest, AnswersTheHostsTransactionsAsAKeyboard) {
    struct Case {
        core::Bytes message;
        std::optional<core::Bytes> answer;
    };
    const std::vector<Case> cases = {
        {{0x60}, core::Bytes{0xA0, 0x01}},  // GET_PROTOCOL: report protocol
        {{0x60, 0x00}, std::nullopt},       // of another length: no answer
        {{0x71}, core::Bytes{0x00}},        // SET_PROTOCOL
        {{0x90, 0x00}, core::Bytes{0x00}},  // SET_IDLE
        {{0x90}, std::nullopt},
        {{0x80}, core::Bytes{0x03}},        // GET_IDLE
        {{0x41, 0x01}, core::Bytes{0x03}},  // GET_REPORT
        {{0x52, 0x01, 0x00}, core::Bytes{0x03}},  // SET_REPORT
        {{0x00}, core::Bytes{0x03}},        // HANDSHAKE
        {{0x2F}, core::Bytes{0x03}},        // reserved
        {{0xC0, 0x01}, core::Bytes{0x03}},  // reserved, any length
        {{0x13}, std::nullopt},             // HID_CONTROL
        {{0xA2, 0x01, 0x02}, std::nullopt}, // DATA
        {{0xB1}, std::nullopt},             // DATC
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.empty() ? -1 : c.message[0]);
        EXPECT_EQ(Velmar::Kvm::PairingControlAnswer(c.message), c.answer);
    }
}

TEST_F(PairingPortTest, APairedPhoneGoesIntoTheFirstFreeSlotAndTheRadioGetsItsClassBack) {
    engine_.slots[0] = otherDevice(0);
    engine_.slots[1] = otherDevice(1);
    pairPhone();
    member().setHostModel(true);
    start();
    EXPECT_EQ(engine_.states, (std::vector<State>{{0, 0}}));
    EXPECT_TRUE(member().settings().listening);
    EXPECT_EQ(member().settings().control_psm, 0x7A25);
    EXPECT_EQ(member().settings().interrupt_psm, 0x7A27);

    ASSERT_TRUE(phoneConnects());
    EXPECT_EQ(engine_.taken, std::vector<int>{2});
    EXPECT_EQ(engine_.slotAddress(2), kPhone);
    EXPECT_EQ(member().controlWritten(), (std::vector<core::Bytes>{{0xA0, 0x01}, {0x00}, {0x00}}));
    // The channels stay up for the host while the hold runs.
    advance(2900ms);
    EXPECT_EQ(engine_.states.size(), 1u);
    advance(100ms);
    EXPECT_EQ(engine_.states, (std::vector<State>{{0, 0}, {1, 0}}));
    EXPECT_EQ(backend_->usb().log(),
              (std::vector<std::string>{"pairing 0x000540 0x7a25 0x7a27", "pairing 0x1c010c 0x0000 0x0000"}));
    EXPECT_FALSE(member().settings().listening);
    EXPECT_EQ(member().settings().control_host, 0u);
    EXPECT_EQ(engine_.class_of_device.users(), 0);
    EXPECT_EQ(port_->state(), PairingPort::kIdle);
    EXPECT_EQ(port_->pendingWork(), 0u);
}

TEST_F(PairingPortTest, ReportsEachWayAStepEnds) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<State> states;
    };
    const std::vector<Case> cases = {
        {"a start while a step runs is refused and the step goes on",
         [&] { start(); start(); },
         {{0, 0}, {0, 5}}},
        {"six present slots",
         [&] {
             for (int slot = 0; slot < 6; ++slot) engine_.slots[static_cast<std::size_t>(slot)] = otherDevice(slot);
             start();
             EXPECT_FALSE(member().settings().listening);
         },
         {{0, 6}}},
        {"a host known in slot 2",
         [&] {
             engine_.slots[2] = kPhone;
             pairPhone();
             start();
             phoneConnects();
             EXPECT_TRUE(engine_.taken.empty());
         },
         {{0, 0}, {1, 0x82}}},
        {"a peripheral host",
         [&] {
             pairPhone(0x002540);
             start();
             phoneConnects();
         },
         {{0, 0}, {1, 9}}},
        {"a host that is not paired with the radio",
         [&] {
             start();
             phoneConnects();
             EXPECT_TRUE(engine_.taken.empty());
         },
         {{0, 0}, {1, 9}}},
        {"stop 3 while the host is awaited", [&] { start(); stop(3); }, {{0, 0}, {1, 3}}},
        {"the radio removed while the host is awaited", [&] { start(); stop(2); }, {{0, 0}, {1, 2}}},
        {"no radio address configured",
         [&] {
             engine_.radio = {};
             start();
         },
         {{0, 5}}},
        {"another radio than the configured one",
         [&] {
             EXPECT_TRUE(engine_.bluetooth.setRadio(platform::BluetoothRadio{kPhone, "other", kRadioClass}));
             start();
         },
         {{0, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend_.reset();
        backend_.emplace();
        engine_.states.clear();
        engine_.taken.clear();
        engine_.slots = {};
        engine_.radio = kRadio;
        EXPECT_TRUE(engine_.bluetooth.setRadio(platform::BluetoothRadio{kRadio, "server", kRadioClass}));
        (void)engine_.bluetooth.removeDevice(kPhone);
        c.run();
        EXPECT_EQ(engine_.states, c.states);
        port_->Stop(false);
        settle();
        EXPECT_EQ(port_->pendingWork(), 0u);
        EXPECT_EQ(engine_.class_of_device.users(), 0);
    }
}

TEST_F(PairingPortTest, AMissingDriverEndsTheStepAfterFiveAttemptsTwoSecondsApart) {
    backend_.reset();
    start();
    for (int attempt = 2; attempt <= 4; ++attempt) {
        advance(2s);
        EXPECT_TRUE(engine_.states.empty()) << attempt;
    }
    // The driver showing up now would still be in time; it does not.
    advance(1999ms);
    EXPECT_TRUE(engine_.states.empty());
    advance(1ms);
    EXPECT_EQ(engine_.states, (std::vector<State>{{0, 7}}));
    EXPECT_EQ(port_->state(), PairingPort::kIdle);
}

TEST_F(PairingPortTest, ADriverThatComesDuringTheRetriesIsUsed) {
    backend_.reset();
    start();
    advance(2s);
    backend_.emplace();
    advance(2s);
    EXPECT_EQ(engine_.states, (std::vector<State>{{0, 0}}));
    EXPECT_TRUE(member().settings().listening);
}

TEST_F(PairingPortTest, AStopWhileOpeningClosesWithoutTheInstance) {
    struct Case {
        std::uint8_t code;
        State state;
    };
    for (const Case& c : {Case{3, {0, 3}}, Case{2, {0, 2}}}) {
        SCOPED_TRACE(static_cast<int>(c.code));
        backend_.reset();
        engine_.states.clear();
        start();
        stop(c.code);
        EXPECT_EQ(engine_.states, std::vector<State>{c.state});
        EXPECT_EQ(port_->state(), PairingPort::kIdle);
        // The cancelled timer ended the step: no later attempt runs.
        backend_.emplace();
        advance(10s);
        EXPECT_EQ(engine_.states.size(), 1u);
        EXPECT_FALSE(member().settings().listening);
    }
}

TEST_F(PairingPortTest, AFinalStopEndsTheStepTellsTheEngineOnceAndRefusesLaterStarts) {
    start();
    port_->Stop(true);
    settle();
    EXPECT_EQ(engine_.final_closes, 1);
    // The cancelled wait for the host's control channel gives the reason.
    EXPECT_EQ(engine_.states, (std::vector<State>{{0, 0}, {1, 8}}));
    EXPECT_FALSE(member().settings().listening);
    stop(255);
    port_->Stop(true);
    settle();
    EXPECT_EQ(engine_.final_closes, 1);
    start();
    EXPECT_EQ(engine_.states.back(), State(0, 5));
}

TEST_F(PairingPortTest, AControlChannelThatFailsDuringTheHoldStillEndsWithTheHostTaken) {
    pairPhone();
    start();
    ASSERT_TRUE(phoneConnects());
    member().hostDisconnects();
    settle();
    EXPECT_EQ(engine_.states, (std::vector<State>{{0, 0}, {1, 0}}));
    EXPECT_EQ(engine_.taken, std::vector<int>{0});
}

}  // namespace
}  // namespace pairing_port_test
