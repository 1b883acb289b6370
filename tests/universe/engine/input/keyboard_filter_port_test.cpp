#include "core/pipe_frame.hpp"
#include "tests/universe/engine/input/fake_input_router.hpp"

#include <gtest/gtest.h>

namespace {

using core::KEYBOARD_INPUT_DATA;
using Entry = core::KbFilterEventTable::Entry;
using Velmar::Kvm::KeyboardFilterPort;
using Velmar::Kvm::PORT_CLOSED;
using Velmar::Kvm::PORT_OPEN;
using Velmar::Kvm::PORT_OPENING;
using Event = std::pair<std::uint8_t, std::uint8_t>;

constexpr std::uint8_t kLeft = 1, kRight = 2, kTop = 4;

std::vector<KEYBOARD_INPUT_DATA> shiftTap() {
    return {{0, 0x2A, KEYBOARD_INPUT_DATA::KEY_MAKE, 0, core::INJECTED_KEY_TAG},
            {0, 0x2A, KEYBOARD_INPUT_DATA::KEY_BREAK, 0, core::INJECTED_KEY_TAG}};
}

class KeyboardFilterPortTest : public tests::FilterPortFixture {
protected:
    std::shared_ptr<KeyboardFilterPort> openPort() {
        auto port = makeKeyboardPort();
        port->Start();
        settle();
        EXPECT_EQ(port->state(), PORT_OPEN);
        return port;
    }
    bool pipeHas(Event event) const {
        return std::find(router_.pipe.begin(), router_.pipe.end(), event) != router_.pipe.end();
    }
};

TEST_F(KeyboardFilterPortTest, OpenTellsTheDriverItsEventsHotkeyAndTargetsAndTapsShift) {
    router_.clients = kLeft | kTop;
    auto port = openPort();

    const auto settings = keyboard_->settings();
    EXPECT_TRUE(settings.events_set);
    EXPECT_TRUE(settings.reset_event_set);
    EXPECT_FALSE(settings.capture);
    EXPECT_EQ(settings.capture_started, 1);
    EXPECT_EQ(settings.multi_target, 1);
    ASSERT_TRUE(settings.hotkey);
    EXPECT_EQ(*settings.hotkey, router_.hotkey);
    EXPECT_EQ(keyboard_->injected(), shiftTap());
    // Hotkey, multimedia, main window, reset, four highlights, four chooses and cancel.
    EXPECT_EQ(port->pendingWork(), 0x1FFFu);
}

TEST_F(KeyboardFilterPortTest, WaitsFollowTheNumberOfClients) {
    struct Case {
        std::uint8_t clients;
        std::uint32_t waits;
        std::uint8_t multi_target;
    };
    const Case cases[] = {
        {0, 0x1800, 0},
        {kRight, 0x1D00, 0},
        {kLeft | kRight | kTop, 0x1FFF, 1},
    };
    router_.clients = kLeft | kRight;
    auto port = openPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.clients));
        router_.clients = c.clients;
        port->ApplyTargets();
        ASSERT_TRUE(runUntil([&] { return port->pendingWork() == c.waits; }));
        EXPECT_EQ(keyboard_->settings().multi_target, c.multi_target);
    }
}

TEST_F(KeyboardFilterPortTest, HotkeyWithSeveralClientsShowsTheOverlayAndHidesItAfterTheDelay) {
    router_.clients = kLeft | kTop;
    auto port = openPort();
    ASSERT_TRUE(keyboard_->signal(Entry::kHotkey));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0}); }));
    EXPECT_EQ(keyboard_->settings().arrow_mask, kLeft | kTop);
    EXPECT_TRUE(port->overlayShowing());

    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0}); }));
    EXPECT_EQ(keyboard_->settings().arrow_mask, 0);
    EXPECT_TRUE(router_.switches.empty());
    const std::vector<Event> expected{{core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0}, {core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0}};
    EXPECT_EQ(router_.pipe, expected);
    EXPECT_EQ(port->state(), PORT_OPEN);
}

TEST_F(KeyboardFilterPortTest, AHighlightKeepsTheOverlayUpUntilTheChoice) {
    router_.clients = kLeft | kRight;
    auto port = openPort();
    ASSERT_TRUE(keyboard_->signal(Entry::kHotkey));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0}); }));
    ASSERT_TRUE(keyboard_->signal(static_cast<Entry>(Entry::kHighlightLeft + 1)));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SELECT, 1}); }));
    runFor(kShortDelay * 5);
    EXPECT_FALSE(pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0})) << "a highlighted overlay waits for the choice";

    router_.desktop_.moveCursor({300, 200});
    ASSERT_TRUE(keyboard_->signal(static_cast<Entry>(Entry::kChooseLeft + 1)));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0}); }));
    const std::vector<tests::FakeInputRouter::Switch> expected{{1, {300, 200}}};
    EXPECT_EQ(router_.switches, expected);
    EXPECT_FALSE(port->overlayShowing());
}

TEST_F(KeyboardFilterPortTest, HotkeyAgainForgetsTheHighlightSoTheOverlayTimesOut) {
    router_.clients = kLeft | kRight;
    auto port = openPort();
    ASSERT_TRUE(keyboard_->signal(Entry::kHotkey));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0}); }));
    ASSERT_TRUE(keyboard_->signal(Entry::kHighlightLeft));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SELECT, 0}); }));
    ASSERT_TRUE(keyboard_->signal(Entry::kHotkey));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0}); }));
    const std::vector<Event> expected{{core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0},
                                      {core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SELECT, 0},
                                      {core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0}};
    EXPECT_EQ(router_.pipe, expected) << "the second hotkey shows no second overlay";
    EXPECT_TRUE(router_.switches.empty());
}

TEST_F(KeyboardFilterPortTest, ChoiceOfAPlaceWithoutClientOrCancelHidesWithoutSwitching) {
    router_.clients = kLeft | kRight;
    auto port = openPort();
    for (const Entry entry : {static_cast<Entry>(Entry::kChooseLeft + 2), Entry::kCancel}) {
        SCOPED_TRACE(static_cast<int>(entry));
        router_.pipe.clear();
        ASSERT_TRUE(keyboard_->signal(Entry::kHotkey));
        ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0}); }));
        ASSERT_TRUE(keyboard_->signal(Entry::kHighlightLeft));
        ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SELECT, 0}); }));
        ASSERT_TRUE(keyboard_->signal(entry));
        ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0}); }));
    }
    EXPECT_TRUE(router_.switches.empty());
}

TEST_F(KeyboardFilterPortTest, OverlayEventsWithoutTheOverlayChangeNothing) {
    router_.clients = kLeft | kRight;
    auto port = openPort();
    ASSERT_TRUE(keyboard_->signal(Entry::kHighlightLeft));
    ASSERT_TRUE(keyboard_->signal(Entry::kChooseLeft));
    ASSERT_TRUE(keyboard_->signal(Entry::kCancel));
    runFor(kShortDelay * 3);
    EXPECT_TRUE(router_.pipe.empty());
    EXPECT_TRUE(router_.switches.empty());
    EXPECT_EQ(port->pendingWork(), 0x1FFFu) << "every wait armed again";
}

TEST_F(KeyboardFilterPortTest, HotkeyWithOneClientSwitchesDirectlyUnlessAButtonIsDown) {
    router_.clients = kTop;
    auto port = openPort();
    router_.desktop_.deviceInput(core::MOUSE_INPUT_DATA{0, 0, core::MOUSE_INPUT_DATA::MOUSE_RIGHT_BUTTON_DOWN});
    ASSERT_TRUE(keyboard_->signal(Entry::kHotkey));
    runFor(kShortDelay * 3);
    EXPECT_TRUE(router_.switches.empty()) << "no switch under a held button";

    router_.desktop_.deviceInput(core::MOUSE_INPUT_DATA{0, 0, core::MOUSE_INPUT_DATA::MOUSE_RIGHT_BUTTON_UP});
    router_.desktop_.moveCursor({5, 6});
    ASSERT_TRUE(keyboard_->signal(Entry::kHotkey)) << "the hotkey stays watched";
    ASSERT_TRUE(runUntil([&] { return !router_.switches.empty(); }));
    EXPECT_EQ(router_.switches.front(), (tests::FakeInputRouter::Switch{2, {5, 6}}));
    EXPECT_TRUE(router_.pipe.empty()) << "no overlay for a single client";
}

TEST_F(KeyboardFilterPortTest, MultimediaKeyWindowOnlyWithAClient) {
    auto port = openPort();
    ASSERT_TRUE(keyboard_->signal(Entry::kMultimediaKeys));
    ASSERT_TRUE(keyboard_->signal(Entry::kMainWindow));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_WINDOW_REQUEST, 0}); }));
    EXPECT_FALSE(pipeHas({core::PipeEvent::PIPE_EVT_SHOW_MM_KEYS, 0})) << "no client, the wait is not armed";

    router_.clients = kLeft;
    port->ApplyTargets();
    ASSERT_TRUE(keyboard_->signal(Entry::kMultimediaKeys));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_SHOW_MM_KEYS, 0}); }));
}

TEST_F(KeyboardFilterPortTest, CapturedKeysReachTheRouterWithKoreanKeysMarked) {
    struct Case {
        std::uint8_t korean_layout;
        std::uint8_t target_layout;
        std::uint16_t make_code;
        std::uint16_t flags;
        std::uint16_t unit_id;
    };
    constexpr std::uint16_t E0 = KEYBOARD_INPUT_DATA::KEY_E0, E1 = KEYBOARD_INPUT_DATA::KEY_E1;
    const Case cases[] = {
        {1, 4, 0x38, E0, 0x8000},       // Right Alt: Hangul
        {1, 4, 0x1D, E0, 0x4000},       // Right Ctrl: Hanja
        {2, 4, 0x38, E0, 0x4000},       // the other 101-key layout swaps them
        {2, 4, 0x1D, E0 | 1, 0x8000},   // a release too
        {1, 3, 0x38, E0, 0},            // target not Korean 103-key
        {3, 4, 0x38, E0, 0},            // this PC not Korean 101-key
        {1, 4, 0x38, E0 | E1, 0},       // KEY_E1
        {1, 4, 0x38, 0, 0},             // Left Alt
        {1, 4, 0x1E, E0, 0},
    };
    router_.switch_state = 1;
    auto port = openPort();
    EXPECT_TRUE(keyboard_->settings().capture);
    EXPECT_EQ(keyboard_->settings().capture_started, 2) << "at open and when capture starts";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.korean_layout << " " << c.target_layout << " " << c.make_code);
        router_.korean_layout = c.korean_layout;
        router_.target_layout = c.target_layout;
        router_.keys.clear();
        keyboard_->feed({7, c.make_code, c.flags, 0, 0});
        ASSERT_TRUE(runUntil([&] { return !router_.keys.empty(); }));
        EXPECT_EQ(router_.keys.front(), (KEYBOARD_INPUT_DATA{c.unit_id, c.make_code, c.flags, 0, 0}));
    }
    EXPECT_TRUE(router_.filter_keys);
    EXPECT_TRUE(keyboard_->passed().empty());
}

TEST_F(KeyboardFilterPortTest, ReturnOfTheInputReopensThePort) {
    router_.switch_state = 1;
    auto port = openPort();
    router_.switch_state = 0;
    port->StopCapture();
    ASSERT_TRUE(runUntil([&] { return keyboard_->settings().closes == 1 && port->state() == PORT_OPEN; }));
    EXPECT_FALSE(keyboard_->settings().capture);
    auto injected = keyboard_->injected();
    EXPECT_EQ(injected.size(), 4u) << "a second Shift tap after the reopen";

    keyboard_->feed({0, 0x1E, 0, 0, 0});
    EXPECT_EQ(keyboard_->passed().size(), 1u) << "keys reach the system again";
}

TEST_F(KeyboardFilterPortTest, DriverFailuresRestartThePort) {
    router_.clients = kLeft;
    auto port = openPort();
    // The reset event, then a refused hotkey.
    ASSERT_TRUE(keyboard_->signalReset());
    ASSERT_TRUE(runUntil([&] { return keyboard_->settings().closes == 1 && port->state() == PORT_OPEN; }));

    keyboard_->failNext(1);
    router_.hotkey = {0x44, 0x22};
    port->ApplyHotkey();
    ASSERT_TRUE(runUntil([&] { return keyboard_->settings().closes == 2 && port->state() == PORT_OPEN; }));
    ASSERT_TRUE(keyboard_->settings().hotkey);
    EXPECT_EQ(*keyboard_->settings().hotkey, router_.hotkey) << "the reopened port tells the current hotkey";
    const auto injected = keyboard_->injected();
    ASSERT_EQ(injected.size(), 6u);
    for (std::size_t i = 0; i < injected.size(); ++i) EXPECT_EQ(injected[i], shiftTap()[i % 2]);
    EXPECT_EQ(keyboard_->openHandles(), 1);
}

TEST_F(KeyboardFilterPortTest, AnOpenThatFailsIsRetriedUntilTheDriverAnswers) {
    keyboard_registration_ = {};
    auto port = makeKeyboardPort();
    port->Start();
    settle();
    EXPECT_EQ(port->state(), PORT_OPENING);
    runFor(kShortDelay * 3);
    EXPECT_EQ(port->state(), PORT_OPENING);

    // A driver that refuses its first requests fails two more opens.
    keyboard_->failNext(2);
    registerKeyboard();
    ASSERT_TRUE(runUntil([&] { return port->state() == PORT_OPEN; }));
    EXPECT_EQ(keyboard_->openHandles(), 1);
    EXPECT_TRUE(keyboard_->settings().events_set);
}

TEST_F(KeyboardFilterPortTest, FinalStopWhileOpeningFinishesWithoutOpening) {
    keyboard_registration_ = {};
    auto keyboard_port = makeKeyboardPort();
    auto mouse_port = makeMousePort();
    keyboard_port->Start();
    settle();
    keyboard_port->Stop(true);
    mouse_port->Stop(true);
    registerKeyboard();
    ASSERT_TRUE(runUntil([&] { return router_.ports_closed == 1; }));
    EXPECT_EQ(keyboard_port->state(), PORT_CLOSED);
    keyboard_port->Start();
    runFor(kShortDelay * 3);
    EXPECT_EQ(keyboard_port->state(), PORT_CLOSED) << "a final stop stays";
    EXPECT_EQ(keyboard_->openHandles(), 0);
    keyboard_port->Stop(true);
    settle();
    EXPECT_EQ(router_.ports_closed, 1) << "a port counts its final stop once";
}

TEST_F(KeyboardFilterPortTest, StartWhileClosingReopensAfterTheClose) {
    auto port = openPort();
    asio::post(io_, [&] {
        port->Stop(false);
        EXPECT_EQ(port->state(), Velmar::Kvm::PORT_CLOSING);
        port->Start();
    });
    ASSERT_TRUE(runUntil([&] { return port->state() == PORT_OPEN && keyboard_->settings().closes == 1; }));
    EXPECT_EQ(router_.ports_closed, 0);
}

TEST_F(KeyboardFilterPortTest, LockKeyStateFromTheIndicators) {
    const std::pair<std::uint16_t, std::uint8_t> cases[] = {{0, 0}, {2, 1}, {4, 2}, {1, 4}, {7, 7}};
    auto port = makeKeyboardPort();
    EXPECT_EQ(port->GetLockKeyState(), 0) << "closed";
    port->Start();
    settle();
    for (const auto& [leds, lock_keys] : cases) {
        SCOPED_TRACE(leds);
        keyboard_->setIndicators(leds);
        EXPECT_EQ(port->GetLockKeyState(), lock_keys);
    }
    keyboard_->failNext(1);
    EXPECT_EQ(port->GetLockKeyState(), 0) << "the driver failed";
}

TEST_F(KeyboardFilterPortTest, ClosingHidesAShownOverlay) {
    router_.clients = kLeft | kRight;
    auto port = openPort();
    ASSERT_TRUE(keyboard_->signal(Entry::kHotkey));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SHOW, 0}); }));
    ASSERT_TRUE(keyboard_->signal(Entry::kHighlightLeft));
    ASSERT_TRUE(runUntil([&] { return pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_SELECT, 0}); }));
    port->Stop(false);
    ASSERT_TRUE(runUntil([&] { return port->state() == PORT_CLOSED; }));
    EXPECT_TRUE(pipeHas({core::PipeEvent::PIPE_EVT_ARROW_OVERLAY_HIDE, 0}));
    EXPECT_EQ(keyboard_->openHandles(), 0);
}

}  // namespace
