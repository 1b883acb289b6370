#pragma once

#include "core/filter_driver_codes.hpp"
#include "platform/driver_registry.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "tests/support/io_steps.hpp"
#include "universe/engine/input/input_router_port.hpp"
#include "universe/engine/input/keyboard_filter_port.hpp"
#include "universe/engine/input/mouse_filter_port.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tests {

// A recording stand-in for the input router: it keeps what the filter ports hand it and answers
// their questions from plain fields. Routed mouse records are popped in a later job, as the
// router does once it has delivered them.
class FakeInputRouter : public Velmar::Kvm::InputRouterPort {
public:
    struct Switch {
        std::uint8_t position;
        platform::Point cursor;
        bool operator==(const Switch&) const = default;
    };

    explicit FakeInputRouter(asio::any_io_executor executor) : executor_(std::move(executor)) {
        EXPECT_TRUE(desktop_.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}}));
    }

    std::uint8_t clientPositions() const override { return clients; }
    core::KbFilterHotkey hotkeyMasks() const override { return hotkey; }
    bool mouseHotkeyEnabled() const override { return mouse_hotkey; }
    std::uint8_t koreanLayoutKind() const override { return korean_layout; }
    std::uint8_t targetKeyboardLayoutKind() const override { return target_layout; }
    bool targetIsBluetooth() const override { return target_bluetooth; }
    bool consumerKeysHeld() const override { return consumer_keys_held; }
    void noteFilterKeys() override { filter_keys = true; }
    platform::Desktop& desktop() override { return desktop_; }
    void sendPipeEvent(std::uint8_t code, std::uint8_t parameter) override { pipe.emplace_back(code, parameter); }
    void registerRawMouseInput(int mode) override { raw_modes.push_back(mode); }

    bool HandleKeyRecord(const core::KEYBOARD_INPUT_DATA& record) override {
        keys.push_back(record);
        return true;
    }
    bool SwitchToTarget(std::uint8_t position, int, platform::Point cursor) override {
        switches.push_back({position, cursor});
        return true;
    }
    int RouteMouseRecord(const core::MOUSE_INPUT_DATA& record, std::uint16_t&) override {
        routed.push_back(record);
        if (hold_routed) return route_result;
        asio::post(executor_, [this] {
            if (!mouse_port) return;
            mouse_port->PopMouseRecord();
            mouse_port->ProcessRecords();
        });
        return route_result;
    }
    void ResetPointerState() override {}
    void ReturnToLocal(int, int, bool) override { ++returns; }
    void SendSwitchAck(int) override {}
    void PostSwitchTarget(std::uint16_t) override {}
    void NotePointerActivity() override { ++pointer_activity; }
    void OnFilterPortsClosed() override { ++ports_closed; }

    // Answers.
    std::uint8_t clients = 0;
    core::KbFilterHotkey hotkey{0x11, 0x22};
    bool mouse_hotkey = true;
    std::uint8_t korean_layout = 0;
    std::uint8_t target_layout = 0;
    bool target_bluetooth = false;
    bool consumer_keys_held = false;
    int route_result = 0;
    bool hold_routed = false;  // keep routed records at the front of the queue
    int switch_state = 0;
    int stop_counter = 0;
    std::shared_ptr<Velmar::Kvm::MouseFilterPort> mouse_port;

    // What the ports did.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pipe;
    std::vector<core::KEYBOARD_INPUT_DATA> keys;
    std::vector<Switch> switches;
    std::vector<core::MOUSE_INPUT_DATA> routed;
    std::vector<int> raw_modes;
    bool filter_keys = false;
    int returns = 0;
    int pointer_activity = 0;
    int ports_closed = 0;

    platform::sim::VirtualDesktop desktop_;

private:
    asio::any_io_executor executor_;
};

// Both filter drivers registered under their device paths, an io context standing for io
// context A, and the fake router.
class FilterPortFixture : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kShortDelay{10};

    FilterPortFixture()
        : keyboard_(std::make_shared<platform::sim::KeyboardFilterSimulator>()),
          mouse_(std::make_shared<platform::sim::MouseFilterSimulator>()),
          router_(io_.get_executor()) {
        registerKeyboard();
        mouse_registration_ = platform::DriverRegistry::instance().add(std::string(core::kMouFilterDevicePath), mouse_);
    }

    // Pending waits hold their port; a port left open would keep itself alive.
    void TearDown() override {
        for (const auto& port : ports_) port->Stop(false);
        EXPECT_TRUE(runUntil([&] {
            for (const auto& port : ports_)
                if (port->state() != Velmar::Kvm::PORT_CLOSED || port->pendingWork() != 0) return false;
            return true;
        }));
        settle();
        ports_.clear();
        router_.mouse_port.reset();
    }

    void registerKeyboard() {
        keyboard_registration_ =
            platform::DriverRegistry::instance().add(std::string(core::kKbFilterDevicePath), keyboard_);
    }

    std::shared_ptr<Velmar::Kvm::KeyboardFilterPort> makeKeyboardPort() {
        Velmar::Kvm::KeyboardFilterPort::Options options;
        options.executor = io_.get_executor();
        options.window_ready = window_ready_;
        options.retry_delay = kShortDelay;
        options.overlay_delay = kShortDelay;
        auto port = Velmar::Kvm::KeyboardFilterPort::create(router_, router_.switch_state, router_.stop_counter, options);
        ports_.push_back(port);
        return port;
    }

    std::shared_ptr<Velmar::Kvm::MouseFilterPort> makeMousePort() {
        Velmar::Kvm::MouseFilterPort::Options options;
        options.executor = io_.get_executor();
        options.window_ready = window_ready_;
        options.retry_delay = kShortDelay;
        options.double_click_time = std::chrono::hours(1);
        auto port = Velmar::Kvm::MouseFilterPort::create(router_, router_.switch_state, router_.stop_counter, options);
        router_.mouse_port = port;
        ports_.push_back(port);
        return port;
    }

    // Runs io context A until the condition holds; false when it never does.
    bool runUntil(const std::function<bool()>& condition) { return tests::runIoUntil(io_, condition); }
    // Runs every job that is ready, without waiting for new ones.
    void settle() { tests::settleIo(io_); }
    // Gives the port's timers a few of their delays to act, for checks that something did NOT happen.
    void runFor(std::chrono::milliseconds span) {
        if (io_.stopped()) io_.restart();
        io_.run_for(span);
    }

    asio::io_context io_;
    std::shared_ptr<platform::Event> window_ready_ = platform::Event::create(platform::Event::Reset::manual, false);
    std::shared_ptr<platform::sim::KeyboardFilterSimulator> keyboard_;
    std::shared_ptr<platform::sim::MouseFilterSimulator> mouse_;
    platform::DriverRegistry::Registration keyboard_registration_;
    platform::DriverRegistry::Registration mouse_registration_;
    FakeInputRouter router_;
    std::vector<std::shared_ptr<Velmar::Kvm::FilterPort>> ports_;
};

}  // namespace tests
