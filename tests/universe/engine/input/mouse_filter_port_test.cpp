#include "tests/universe/engine/input/fake_input_router.hpp"

#include <gtest/gtest.h>

namespace {

using core::MOUSE_INPUT_DATA;
using Velmar::Kvm::KeyboardFilterPort;
using Velmar::Kvm::MouseFilterPort;
using Velmar::Kvm::PORT_CLOSED;
using Velmar::Kvm::PORT_CLOSING;
using Velmar::Kvm::PORT_OPEN;
using Velmar::Kvm::PORT_OPENING;

constexpr std::uint8_t kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 4, kEdgeBottom = 8;
constexpr std::uint16_t kMiddleDown = MOUSE_INPUT_DATA::MOUSE_MIDDLE_BUTTON_DOWN;
constexpr std::uint16_t kMiddleUp = MOUSE_INPUT_DATA::MOUSE_MIDDLE_BUTTON_UP;
constexpr std::uint16_t kLeftDown = MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN;
constexpr std::uint16_t kLeftUp = MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_UP;

MOUSE_INPUT_DATA move(std::int32_t x, std::int32_t y) {
    MOUSE_INPUT_DATA record;
    record.last_x = x;
    record.last_y = y;
    return record;
}

MOUSE_INPUT_DATA button(std::uint16_t flags) {
    MOUSE_INPUT_DATA record;
    record.button_flags = flags;
    return record;
}

MOUSE_INPUT_DATA tagged(MOUSE_INPUT_DATA record) {
    record.extra_information = core::REINJECTED_MOUSE_TAG;
    return record;
}

class MouseFilterPortTest : public tests::FilterPortFixture {
protected:
    std::shared_ptr<MouseFilterPort> openPort() {
        auto port = makeMousePort();
        port->Start();
        settle();
        EXPECT_EQ(port->state(), PORT_OPEN);
        return port;
    }
    // Feeds the records one by one, each read by the port before the next.
    void feedAll(const std::vector<MOUSE_INPUT_DATA>& records) {
        for (const auto& record : records) {
            mouse_->feed(record);
            settle();
        }
    }
    bool injectedCount(std::size_t n) { return mouse_->injected().size() >= n; }
};

TEST_F(MouseFilterPortTest, MiddleClickInAScreenTriangleSwitchesAndOtherRecordsGoBackTagged) {
    router_.clients = kEdgeLeft | kEdgeRight;
    auto port = openPort();
    EXPECT_TRUE(mouse_->settings().capture) << "the mouse hotkey needs capture while the input is local";
    EXPECT_EQ(router_.raw_modes, std::vector<int>{1});

    router_.desktop_.moveCursor({100, 540});
    const std::vector<MOUSE_INPUT_DATA> fed{move(3, -2), button(kLeftDown), button(kLeftUp), button(kMiddleDown),
                                            button(kMiddleUp), move(1, 1)};
    feedAll(fed);
    ASSERT_TRUE(runUntil([&] { return injectedCount(4); }));
    const std::vector<tests::FakeInputRouter::Switch> switches{{0, {100, 540}}};
    EXPECT_EQ(router_.switches, switches);
    const std::vector<MOUSE_INPUT_DATA> expected{tagged(move(3, -2)), tagged(button(kLeftDown)),
                                                 tagged(button(kLeftUp)), tagged(move(1, 1))};
    EXPECT_EQ(mouse_->injected(), expected);
    EXPECT_GT(router_.pointer_activity, 0);
}

TEST_F(MouseFilterPortTest, MiddleClicksThatAreNoHotkey) {
    struct Case {
        const char* name;
        std::uint8_t clients;
        platform::Point cursor;
        bool hold_left;
        bool window_ready;
        std::vector<MOUSE_INPUT_DATA> injected;
    };
    const Case cases[] = {
        // The press is swallowed even without a position; its release goes back.
        {"triangle without client", kEdgeLeft | kEdgeRight, {960, 10}, false, false, {tagged(button(kMiddleUp))}},
        {"another button held", kEdgeLeft | kEdgeRight, {100, 540}, true, false,
         {tagged(button(kMiddleDown)), tagged(button(kMiddleUp))}},
        {"overlay window ready", kEdgeLeft | kEdgeRight, {100, 540}, false, true,
         {tagged(button(kMiddleDown)), tagged(button(kMiddleUp))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router_.clients = c.clients;
        auto port = openPort();
        const std::size_t before = mouse_->injected().size();
        router_.desktop_.moveCursor(c.cursor);
        if (c.hold_left) router_.desktop_.deviceInput(button(kLeftDown));
        if (c.window_ready) window_ready_->set();
        feedAll({button(kMiddleDown), button(kMiddleUp)});
        ASSERT_TRUE(runUntil([&] { return injectedCount(before + c.injected.size()); }));
        const auto injected = mouse_->injected();
        EXPECT_EQ(std::vector<MOUSE_INPUT_DATA>(injected.begin() + static_cast<std::ptrdiff_t>(before), injected.end()),
                  c.injected);
        EXPECT_TRUE(router_.switches.empty());
        if (c.hold_left) router_.desktop_.deviceInput(button(kLeftUp));
        window_ready_->reset();
        port->Stop(false);
        ASSERT_TRUE(runUntil([&] { return port->state() == PORT_CLOSED; }));
    }
}

TEST_F(MouseFilterPortTest, PositionFromCursorTakesTheTriangleOfTheClientsSide) {
    struct Case {
        platform::Point cursor;
        std::uint8_t clients;
        std::uint8_t position;
    };
    // The monitor is 0,0 - 1920,1080.
    const Case cases[] = {
        {{0, 0}, 0x0F, 255},        {{1919, 0}, 0x0F, 255},    {{0, 1079}, 0x0F, 255},   {{1919, 1079}, 0x0F, 255},
        {{0, 500}, 0x0F, 0},        {{1919, 1}, 0x0F, 1},      {{5, 0}, 0x0F, 2},        {{1, 1079}, 0x0F, 3},
        {{100, 540}, 0x0F, 0},      {{1800, 540}, 0x0F, 1},    {{960, 100}, 0x0F, 2},    {{960, 1000}, 0x0F, 3},
        {{960, 1000}, kEdgeLeft | kEdgeTop, 255},
    };
    auto port = makeMousePort();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor.x << "," << c.cursor.y);
        router_.clients = c.clients;
        router_.desktop_.moveCursor(c.cursor);
        EXPECT_EQ(port->PositionFromCursor(), c.position);
    }
}

TEST_F(MouseFilterPortTest, CaptureFollowsTheHotkeySettingAndTheSwitchState) {
    router_.clients = kEdgeLeft;
    router_.mouse_hotkey = false;
    auto port = openPort();
    EXPECT_FALSE(mouse_->settings().capture) << "hotkey off, input local";
    mouse_->feed(move(1, 1));
    EXPECT_EQ(mouse_->passed().size(), 1u);
    // Raw input seen meanwhile has reached the system already: it neither piles up nor goes back.
    port->QueueRecords(std::vector<MOUSE_INPUT_DATA>{move(2, 2), button(kMiddleDown)});
    EXPECT_TRUE(port->records().empty());
    EXPECT_TRUE(mouse_->injected().empty());

    router_.switch_state = 1;
    port->Recompute(MouseFilterPort::kInputAway);
    EXPECT_TRUE(mouse_->settings().capture);
    EXPECT_EQ(router_.raw_modes.back(), 2);

    router_.switch_state = 0;
    port->Recompute(MouseFilterPort::kInputBack);
    // Capture off cancels the read, which reopens the port.
    ASSERT_TRUE(runUntil([&] { return port->state() == PORT_OPEN && (port->pendingWork() & 2) == 0; }));
    EXPECT_FALSE(mouse_->settings().capture);
    EXPECT_EQ(router_.raw_modes.back(), 1);
}

TEST_F(MouseFilterPortTest, RecordsWhileAwayReachTheRouterWithMovesMerged) {
    router_.clients = kEdgeLeft;
    router_.switch_state = 1;
    router_.hold_routed = true;
    auto port = openPort();
    port->Recompute(MouseFilterPort::kInputAway);

    mouse_->feed(button(kLeftDown));
    ASSERT_TRUE(runUntil([&] { return router_.routed.size() == 1; }));
    // While the router holds the click, three moves queue up behind it.
    port->QueueRecords(std::vector<MOUSE_INPUT_DATA>{move(10, -4), move(20, 0), move(30, 9)});
    EXPECT_EQ(router_.routed.size(), 1u) << "one record in the router's hands at a time";
    router_.hold_routed = false;
    port->PopMouseRecord();
    port->ProcessRecords();
    ASSERT_TRUE(runUntil([&] { return port->records().empty(); }));
    ASSERT_EQ(router_.routed.size(), 2u);
    EXPECT_EQ(router_.routed[0].button_flags, kLeftDown);
    EXPECT_EQ(router_.routed[1].last_x, 22);  // (10+20)/2 = 15, (15+30)/2 = 22
    EXPECT_EQ(router_.routed[1].last_y, 3);   // (-4+0)/2 = -2, (-2+9)/2 = 3
}

TEST_F(MouseFilterPortTest, DoubleClicksAreCountedForNetworkTargetsOnly) {
    for (const bool bluetooth : {false, true}) {
        SCOPED_TRACE(bluetooth ? "Bluetooth" : "network");
        router_.clients = kEdgeLeft;
        router_.switch_state = 1;
        router_.target_bluetooth = bluetooth;
        router_.routed.clear();
        auto port = openPort();
        port->Recompute(MouseFilterPort::kInputAway);
        auto down = button(kLeftDown);
        down.extra_information = 0x77;
        for (const auto& record : {down, button(kLeftUp), down}) {
            const std::size_t before = router_.routed.size();
            mouse_->feed(record);
            ASSERT_TRUE(runUntil([&] { return router_.routed.size() > before && port->records().empty(); }));
        }
        const std::vector<std::uint32_t> expected = bluetooth ? std::vector<std::uint32_t>{0x77, 0, 0x77}
                                                              : std::vector<std::uint32_t>{1, 1, 2};
        std::vector<std::uint32_t> counts;
        for (const auto& record : router_.routed) counts.push_back(record.extra_information);
        EXPECT_EQ(counts, expected);
        port->Stop(false);
        ASSERT_TRUE(runUntil([&] { return port->state() == PORT_CLOSED; }));
    }
}

TEST_F(MouseFilterPortTest, AFailedDeliveryReturnsTheInputAndEmptiesTheQueue) {
    router_.clients = kEdgeLeft;
    router_.switch_state = 1;
    router_.route_result = 1;
    router_.hold_routed = true;
    auto port = openPort();
    port->Recompute(MouseFilterPort::kInputAway);
    port->QueueRecords(std::vector<MOUSE_INPUT_DATA>{button(kLeftDown), move(1, 1)});
    EXPECT_EQ(router_.returns, 1);
    EXPECT_TRUE(port->records().empty());
}

TEST_F(MouseFilterPortTest, KeepAliveGoesDownOnlyOncePerInterval) {
    router_.clients = kEdgeLeft;
    router_.switch_state = 1;
    auto port = openPort();
    port->Recompute(MouseFilterPort::kInputAway);
    port->KeepAlive();
    EXPECT_TRUE(mouse_->injected().empty()) << "the interval starts when the input goes away";

    Velmar::Kvm::MouseFilterPort::Options options;
    options.executor = io_.get_executor();
    options.keep_alive_interval = std::chrono::milliseconds(0);
    auto eager = MouseFilterPort::create(router_, router_.switch_state, router_.stop_counter, options);
    ports_.push_back(eager);
    eager->Start();
    settle();
    eager->KeepAlive();
    ASSERT_EQ(mouse_->injected().size(), 1u);
    EXPECT_EQ(mouse_->injected().front(), tagged(MOUSE_INPUT_DATA{}));

    // Keys captured while the input is away keep the mouse alive too.
    auto keyboard_port = makeKeyboardPort();
    keyboard_port->setMousePort(eager);
    keyboard_port->Start();
    settle();
    keyboard_->feed({0, 0x1E, 0, 0, 0});
    ASSERT_TRUE(runUntil([&] { return router_.keys.size() == 1; }));
    EXPECT_EQ(mouse_->injected().size(), 2u);
}

TEST_F(MouseFilterPortTest, DriverFailuresRestartAndFailedOpensAreRetried) {
    router_.clients = kEdgeLeft;
    auto port = openPort();
    ASSERT_TRUE(mouse_->signalReset());
    ASSERT_TRUE(runUntil([&] { return port->state() == PORT_CLOSING || port->state() == PORT_CLOSED; }));
    ASSERT_TRUE(runUntil([&] { return port->state() == PORT_OPEN && mouse_->settings().capture; }));

    // A read failing restarts too; the first reopen is refused and retried.
    mouse_->failNext(1);
    mouse_->feed(move(1, 1));
    ASSERT_TRUE(runUntil([&] { return port->state() != PORT_OPEN; }));
    mouse_->failNext(1);
    ASSERT_TRUE(runUntil([&] { return port->state() == PORT_OPEN; }));
    EXPECT_EQ(mouse_->openHandles(), 1);
}

// Both ports stopped for good with reads and waits outstanding: each finishes in its last
// completion, the router hears once that both are closed, and nothing outlives that.
TEST_F(MouseFilterPortTest, FinalStopWithReadsOutstandingFinishesInTheLastCompletion) {
    router_.clients = kEdgeLeft | kEdgeRight;
    router_.switch_state = 1;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        router_.ports_closed = 0;
        router_.stop_counter = 0;
        auto keyboard_port = makeKeyboardPort();
        auto mouse_port = makeMousePort();
        keyboard_port->setMousePort(mouse_port);
        keyboard_port->Start();
        mouse_port->Start();
        settle();
        mouse_port->Recompute(MouseFilterPort::kInputAway);
        ASSERT_NE(keyboard_port->pendingWork() & KeyboardFilterPort::kReadBit, 0u);
        ASSERT_NE(mouse_port->pendingWork() & MouseFilterPort::kReadBit, 0u);
        if (round % 2) {
            keyboard_->feed({0, 0x1E, 0, 0, 0});
            mouse_->feed(move(1, 1));
        }

        keyboard_port->Stop(true);
        mouse_port->Stop(true);
        EXPECT_EQ(router_.ports_closed, 0) << "cancelled operations have not completed yet";
        std::weak_ptr<KeyboardFilterPort> weak_keyboard = keyboard_port;
        std::weak_ptr<MouseFilterPort> weak_mouse = mouse_port;
        keyboard_port.reset();
        mouse_port.reset();
        router_.mouse_port.reset();
        ports_.clear();
        ASSERT_TRUE(runUntil([&] { return router_.ports_closed == 1; }));
        settle();
        EXPECT_TRUE(weak_keyboard.expired());
        EXPECT_TRUE(weak_mouse.expired());
        EXPECT_EQ(keyboard_->openHandles(), 0);
        EXPECT_EQ(mouse_->openHandles(), 0);
        EXPECT_EQ(router_.ports_closed, 1);
    }
}

}  // namespace
