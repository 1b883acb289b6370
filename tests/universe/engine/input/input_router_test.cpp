#include "core/control_frame.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/pipe_frame.hpp"
#include "platform/driver_registry.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"
#include "universe/engine/input/input_router.hpp"

#include "tests/support/io_steps.hpp"
#include "tests/universe/engine/input/fake_router_services.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>

namespace {

using core::PipeEvent::PIPE_EVT_CAPTURE_STATE;
using core::PipeEvent::PIPE_EVT_DRAG_DATA;
using core::PipeEvent::PIPE_EVT_DRAG_REPORT;
using core::PipeEvent::PIPE_EVT_DROP_TARGET;
using core::PipeEvent::PIPE_EVT_TARGET_CHANGED;
using platform::MouseInput;
using platform::Point;
using platform::Rect;
using Velmar::Kvm::InputRouter;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRouterNever = std::chrono::hours(1);
constexpr std::chrono::milliseconds kRouterSoon{1};

// The router on an io context standing for io context A, with a simulated keyboard filter driver
// whose LEDs follow the virtual desktop's lock keys (and the other way round), and recording
// stand-ins for the engine, the HID side and the slot senders. Timers that a test does not wait
// for are set an hour out.
class InputRouterTest : public ::testing::Test {
protected:
    InputRouterTest() : keyboard_(std::make_shared<platform::sim::KeyboardFilterSimulator>()) {
        registration_ = platform::DriverRegistry::instance().add(std::string(core::kKbFilterDevicePath), keyboard_);
        mouse_registration_ = platform::DriverRegistry::instance().add(std::string(core::kMouFilterDevicePath), mouse_);
        engine_.desktop_.setTogglesListener([this](std::uint16_t leds) { keyboard_->setIndicators(leds); });
        keyboard_->setSystemSink([this](const core::KEYBOARD_INPUT_DATA& record) { engine_.desktop_.deviceInput(record); });
        options_.executor = io_.get_executor();
        options_.keyboard.retry_delay = kRouterSoon;
        options_.keyboard.overlay_delay = kRouterNever;
        options_.mouse.retry_delay = kRouterSoon;
        options_.edge_poll_interval = kRouterNever;
        options_.pointer_activity = kRouterNever;
        options_.power_key_delay = kRouterNever;
        options_.incoming_drag = kRouterNever;
        options_.hand_over = kRouterNever;
        options_.drag_retry = kRouterNever;
        options_.drag = kRouterNever;
        options_.now = [this] { return now_; };
    }

    ~InputRouterTest() override {
        engine_.desktop_.setTogglesListener({});
        keyboard_->setSystemSink({});
    }

    // Builds the router and waits for its keyboard port to open.
    void start() {
        router_ = InputRouter::create(engine_, hid_, sender_, &sender_, options_);
        ASSERT_TRUE(runUntil([&] { return router_->keyboardPort()->state() == Velmar::Kvm::PORT_OPEN; }));
    }

    void TearDown() override {
        if (!router_) return;
        router_->Stop();
        EXPECT_TRUE(runUntil([&] { return engine_.ports_closed == 1; }));
        settle();
        router_.reset();
        settle();
    }

    bool runUntil(const std::function<bool()>& condition) { return tests::runIoUntil(io_, condition); }
    void settle() { tests::settleIo(io_); }

    Point cursor() const { return engine_.desktop_.cursor(); }
    Rect clip() const { return engine_.desktop_.clipRect(); }
    Rect wholeScreen() const { return engine_.desktop_.virtualScreen(); }
    // SendInput keyboard events that reached the desktop: virtual key and whether it was a press.
    std::vector<std::pair<std::uint16_t, bool>> injectedKeys() const {
        std::vector<std::pair<std::uint16_t, bool>> keys;
        for (const auto& event : engine_.desktop_.injected()) {
            if (const auto* key = std::get_if<platform::KeyboardInput>(&event.input)) {
                EXPECT_EQ(key->extra_information, core::INJECTED_KEY_TAG);
                keys.emplace_back(key->vk, (key->flags & platform::KeyboardInput::KEYEVENTF_KEYUP) == 0);
            }
        }
        return keys;
    }
    // Lock-key records the router wrote into the keyboard filter (the port's own Shift taps left out).
    std::vector<std::pair<std::uint16_t, std::uint16_t>> filterLockRecords() const {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> records;
        for (const auto& record : keyboard_->injected()) {
            if (record.make_code == 0x2A) continue;
            EXPECT_EQ(record.extra_information, core::INJECTED_KEY_TAG);
            records.emplace_back(record.make_code, record.flags);
        }
        return records;
    }

    asio::io_context io_;
    std::shared_ptr<platform::sim::KeyboardFilterSimulator> keyboard_;
    std::shared_ptr<platform::sim::MouseFilterSimulator> mouse_ = std::make_shared<platform::sim::MouseFilterSimulator>();
    platform::DriverRegistry::Registration registration_;
    platform::DriverRegistry::Registration mouse_registration_;
    tests::FakeRouterEngine engine_;
    tests::FakeHidOutput hid_;
    tests::FakeSlotSender sender_;
    InputRouter::Options options_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    std::shared_ptr<InputRouter> router_;
};

TEST_F(InputRouterTest, CursorAtTheLeftEdgeSwitchesToTheNetworkClientAndItsReturnEntersOnePixelInside) {
    engine_.place(0, 1, 0, false, true);
    engine_.edge_mask = 0x01;
    start();
    router_->UpdatePointerWatch();
    engine_.desktop_.moveCursor({0, 540});
    router_->NotePointerActivity();

    const int coordinate = 540 * 0x7FFF / 1079;
    EXPECT_EQ(hid_.selects, (std::vector<tests::FakeHidOutput::Select>{{0, 1, 0, coordinate}}));
    EXPECT_EQ(engine_.events(PIPE_EVT_TARGET_CHANGED), (std::vector<tests::FakeRouterEngine::PipeEvent>{{22, 0, {}}}));
    EXPECT_EQ(engine_.helper_targets, (std::vector<std::uint8_t>{0}));
    EXPECT_FALSE(router_->targetIsBluetooth());
    EXPECT_EQ(router_->switchState(), 1);
    EXPECT_FALSE(router_->edgePollRunning());
    // Held one pixel inside the edge; the return point is the monitor's centre.
    EXPECT_EQ(clip(), (Rect{1, 540, 2, 541}));
    EXPECT_EQ(cursor(), (Point{1, 540}));
    EXPECT_EQ(router_->returnPoint(), (Point{960, 540}));
    EXPECT_TRUE(keyboard_->settings().capture);

    engine_.pipe.clear();
    router_->SwitchTargetScreen(static_cast<std::uint16_t>(coordinate));
    EXPECT_EQ(sender_.control, (std::vector<std::pair<int, core::Bytes>>{{1, {0xFE, 0xE1, 0x03, 0x01, 0x00, 0x00, 0x00}}}));
    EXPECT_EQ(engine_.events(PIPE_EVT_TARGET_CHANGED),
              (std::vector<tests::FakeRouterEngine::PipeEvent>{{22, 255, {}}}));
    EXPECT_EQ(engine_.helper_targets, (std::vector<std::uint8_t>{0, 255}));
    const std::int32_t y = 1079 * coordinate / 0x7FFF;
    EXPECT_EQ(cursor(), (Point{1, y}));
    EXPECT_EQ(clip(), wholeScreen());
    EXPECT_EQ(engine_.events(PIPE_EVT_CAPTURE_STATE),
              (std::vector<tests::FakeRouterEngine::PipeEvent>{
                  {21, 1, {1, 0, 0, 0, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8), 0, 0}}}));
    EXPECT_EQ(router_->switchState(), 0);
    EXPECT_EQ(router_->activePosition(), 255);
    EXPECT_TRUE(router_->pointerWatchWanted());
    settle();
    EXPECT_FALSE(keyboard_->settings().capture);
}

TEST_F(InputRouterTest, EdgePollKeepsLookingUntilTheCursorReachesAnEdge) {
    options_.edge_poll_interval = kRouterSoon;
    engine_.place(1, 2, 0, false, true);
    engine_.edge_mask = 0x02;
    start();
    router_->UpdatePointerWatch();
    engine_.desktop_.moveCursor({800, 100});
    router_->NotePointerActivity();
    EXPECT_TRUE(router_->edgePollRunning());
    EXPECT_TRUE(hid_.selects.empty());
    engine_.desktop_.moveCursor({1919, 0});
    ASSERT_TRUE(runUntil([&] { return !hid_.selects.empty(); }));
    // The right edge nudges the point two pixels in.
    EXPECT_EQ(hid_.selects[0], (tests::FakeHidOutput::Select{1, 2, 0, 0}));
    EXPECT_EQ(cursor(), (Point{1917, 0}));
    EXPECT_FALSE(router_->edgePollRunning());
}

TEST_F(InputRouterTest, CornerOfTheEdgeSwitchesExceptOnWindows8) {
    engine_.place(0, 1, 0, false, true);
    engine_.edge_mask = 0x01;
    start();
    engine_.desktop_.moveCursor({0, 5});
    ::setenv("VELMAR_WINDOWS_VERSION", "6.3", 1);
    EXPECT_FALSE(router_->TestCursorEdge());
    ::setenv("VELMAR_WINDOWS_VERSION", "10.0", 1);
    EXPECT_TRUE(router_->TestCursorEdge());
    ::unsetenv("VELMAR_WINDOWS_VERSION");
    EXPECT_EQ(hid_.selects.size(), 1u);
}

TEST_F(InputRouterTest, NoEdgeSwitchUnderAHeldButtonABusyWindowOrAHeldConsumerKey) {
    engine_.place(0, 1, 0, false, true);
    engine_.edge_mask = 0x03;  // the right edge has no device
    start();
    struct Case {
        const char* what;
        Point at;
        std::function<void()> set, undo;
    };
    const Case cases[] = {
        {"primary button held", {0, 500}, [&] { engine_.pressButton(MouseInput::MOUSEEVENTF_LEFTDOWN); },
         [&] { engine_.pressButton(MouseInput::MOUSEEVENTF_LEFTUP); }},
        {"middle button held", {0, 500}, [&] { engine_.pressButton(MouseInput::MOUSEEVENTF_MIDDLEDOWN); },
         [&] { engine_.pressButton(MouseInput::MOUSEEVENTF_MIDDLEUP); }},
        {"window ready event signalled", {0, 500}, [&] { engine_.window_ready->set(); },
         [&] { engine_.window_ready->reset(); }},
        {"consumer key held", {0, 500}, [&] { engine_.consumer_keys_held = true; },
         [&] { engine_.consumer_keys_held = false; }},
        {"edge without a device", {1919, 500}, [] {}, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        engine_.desktop_.moveCursor(c.at);
        EXPECT_FALSE(router_->TestCursorEdge());
        c.undo();
        EXPECT_TRUE(hid_.selects.empty());
        EXPECT_TRUE(engine_.events(PIPE_EVT_TARGET_CHANGED).empty());
        EXPECT_EQ(router_->switchState(), 0);
    }
    engine_.desktop_.moveCursor({0, 500});
    EXPECT_TRUE(router_->TestCursorEdge());
}

TEST_F(InputRouterTest, RouteFollowsTheLinksAndThePreferNetworkSetting) {
    start();
    struct Case {
        const char* what;
        bool hid, control, prefer_network;
        int code;
        bool switched, bluetooth;
    };
    const Case cases[] = {
        {"HID and control, HID preferred", true, true, false, 0x100, true, true},
        {"HID and control, network preferred", true, true, true, 0x100, true, false},
        {"HID only", true, false, true, 0x100, true, true},
        {"control only", false, true, false, 0x100, true, false},
        {"neither link", false, false, false, 0x100, false, false},
        {"pointer target over the network", false, true, false, InputRouter::kCodePointerTarget, false, false},
        {"pointer target over HID", true, false, false, InputRouter::kCodePointerTarget, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine_.hid_positions = engine_.control_positions = 0;
        engine_.place(3, 4, 2, c.hid, c.control);
        engine_.config_.slots[4].prefer_network = c.prefer_network;
        hid_.selects.clear();
        engine_.pipe.clear();
        sender_.switches.clear();
        EXPECT_EQ(router_->SwitchToTarget(3, c.code, {500, 1079}), c.switched);
        EXPECT_EQ(hid_.selects.size(), c.switched ? 1u : 0u);
        if (!c.switched) {
            EXPECT_TRUE(engine_.pipe.empty());
            continue;
        }
        EXPECT_EQ(router_->targetIsBluetooth(), c.bluetooth);
        const std::uint8_t expected = c.code == InputRouter::kCodePointerTarget ? 0x83 : 0x03;
        EXPECT_EQ(engine_.events(PIPE_EVT_TARGET_CHANGED).at(0).parameter, expected);
        EXPECT_EQ(router_->switchState(), c.code == InputRouter::kCodePointerTarget ? 2 : 1);
        // A second switch while away is refused and sends nothing.
        engine_.pipe.clear();
        EXPECT_FALSE(router_->SwitchToTarget(3, 0, {500, 1079}));
        EXPECT_TRUE(engine_.pipe.empty());
        router_->ReturnToLocal(InputRouter::kReturnReset, -2, true);
        EXPECT_EQ(router_->switchState(), 0);
        // The network side hears of input going over the network and back, not of Bluetooth.
        EXPECT_EQ(sender_.switches, (c.bluetooth ? std::vector<bool>{} : std::vector<bool>{true, false}));
    }
}

TEST_F(InputRouterTest, InputGoingAwayPreparesTheEngineWindowAndItsReturnUndoesIt) {
    using platform::os::ThreadPriority;
    start();
    engine_.place(3, 4, 2, false, true);
    const struct Case {
        const char* name;
        bool digitizer, secure_desktop;
        std::vector<std::string> away, back;
    } cases[] = {
        {"no pen or touch screen", false, false,
         {"keyboard sink", "hid service stopped"}, {"hid service started", "keyboard removed"}},
        // The window takes the keyboard focus, and keeps it only on the default desktop.
        {"touch screen", true, false,
         {"keyboard sink", "hid service stopped", "focus 1 1"}, {"focus 0 0", "hid service started", "keyboard removed"}},
        {"touch screen, lock screen up", true, true,
         {"keyboard sink", "hid service stopped", "focus 1 0"}, {"focus 0 0", "hid service started", "keyboard removed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.desktop_.setDigitizer(c.digitizer);
        engine_.desktop_.setSecureDesktop(c.secure_desktop);
        engine_.window_steps.clear();
        engine_.window_priorities.clear();
        ASSERT_TRUE(router_->SwitchToTarget(3, 0x100, {500, 1079}));
        EXPECT_EQ(engine_.window_steps, c.away);
        EXPECT_EQ(engine_.window_priorities, std::vector{ThreadPriority::timeCritical});
        engine_.window_steps.clear();
        router_->ReturnToLocal(InputRouter::kReturnReset, -2, true);
        EXPECT_EQ(engine_.window_steps, c.back);
        EXPECT_EQ(engine_.window_priorities, (std::vector{ThreadPriority::timeCritical, ThreadPriority::normal}));
    }
}

TEST_F(InputRouterTest, TranslatorRefusalLeavesInputLocal) {
    engine_.place(0, 1, 0, true, false);
    hid_.select_result = false;
    start();
    EXPECT_FALSE(router_->SwitchToTarget(0, InputRouter::kCodeReturnPoint, {700, 700}));
    EXPECT_TRUE(engine_.pipe.empty());
    EXPECT_EQ(clip(), wholeScreen());
    EXPECT_EQ(router_->switchState(), 0);
    EXPECT_TRUE(router_->targetIsBluetooth());
}

TEST_F(InputRouterTest, LockKeyMismatchIsCorrectedWithOnePressAndReleaseEachWay) {
    engine_.place(0, 1, 0, false, true);
    start();
    // The client reports Caps Lock on; this PC has all lock keys off.
    router_->PostLockKeySync(1, 0x02, false);
    settle();
    EXPECT_TRUE(injectedKeys().empty());

    ASSERT_TRUE(router_->SwitchToTarget(0, InputRouter::kCodeReturnPoint, {700, 700}));
    // Keys have not come through the filter yet: SendInput, Caps Lock only.
    EXPECT_EQ(injectedKeys(), (std::vector<std::pair<std::uint16_t, bool>>{{20, true}, {20, false}}));
    EXPECT_TRUE(engine_.desktop_.toggled(platform::VK_CAPITAL));

    // Captured keys arrive through the filter: the way back goes through it, in one write.
    router_->noteFilterKeys();
    router_->ReturnToLocal(InputRouter::kReturnMouseHotkey, -1, true);
    EXPECT_EQ(filterLockRecords(), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{58, 0}, {58, 1}}));
    EXPECT_FALSE(engine_.desktop_.toggled(platform::VK_CAPITAL));
    EXPECT_EQ(injectedKeys().size(), 2u);
}

TEST_F(InputRouterTest, LockKeysReportedWhileAwayAreAppliedAtOnceAndOnlyTheKeysThatDiffer) {
    engine_.place(0, 1, 0, false, true);
    engine_.place(1, 2, 1, false, true);
    start();
    ASSERT_TRUE(router_->SwitchToTarget(0, InputRouter::kCodeReturnPoint, {700, 700}));
    EXPECT_TRUE(injectedKeys().empty());
    // Another slot's report is kept for later; the target's acts now.
    router_->PostLockKeySync(2, 0x07, false);
    settle();
    EXPECT_TRUE(injectedKeys().empty());
    router_->PostLockKeySync(1, 0x05, false);
    settle();
    EXPECT_EQ(injectedKeys(),
              (std::vector<std::pair<std::uint16_t, bool>>{{144, true}, {144, false}, {145, true}, {145, false}}));
    // A report from a Bluetooth HID channel counts only for a Bluetooth target.
    router_->PostLockKeySync(1, 0x00, true);
    settle();
    EXPECT_EQ(injectedKeys().size(), 4u);
}

TEST_F(InputRouterTest, KeyboardHotkeyReturnFromATabletWithAutoLockSendsThePowerKeyLater) {
    options_.power_key_delay = kRouterSoon;
    engine_.place(2, 3, 1, true, false);
    engine_.config_.hotkeys.auto_lock = 0x01;
    start();
    ASSERT_TRUE(router_->SwitchToTarget(2, InputRouter::kCodeReturnPoint, {700, 700}));
    const core::Bytes shift{0xA1, 0x01, 0x20, 0, 0, 0, 0, 0, 0, 0}, up{0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(hid_.reports, (std::vector<std::pair<int, core::Bytes>>{{1, shift}, {1, up}}));
    EXPECT_EQ(hid_.active, std::vector<int>{1});

    hid_.key_result = 2;
    EXPECT_TRUE(router_->HandleKeyRecord(core::KEYBOARD_INPUT_DATA{0, 0x1D, 0, 0, 0}));
    EXPECT_EQ(sender_.rfcomm, (std::vector<std::pair<int, core::Bytes>>{{3, {0xFE, 0xE4, 0x94}}}));
    EXPECT_EQ(router_->switchState(), 0);
    EXPECT_EQ(hid_.idle, std::vector<int>{1});
    EXPECT_EQ(hid_.reports.size(), 2u);  // no power key report now
    EXPECT_TRUE(hid_.power_keys.empty());
    ASSERT_TRUE(runUntil([&] { return !hid_.power_keys.empty(); }));
    EXPECT_EQ(hid_.power_keys, std::vector<int>{3});
}

TEST_F(InputRouterTest, PowerKeyIsNotSentWhenInputWentAwayAgainFirst) {
    engine_.place(2, 3, 1, true, false);
    engine_.config_.hotkeys.auto_lock = 0x02;
    start();
    ASSERT_TRUE(router_->SwitchToTarget(2, InputRouter::kCodeReturnPoint, {700, 700}));
    router_->SendSwitchAck(InputRouter::kReturnMouseHotkey);
    ASSERT_TRUE(router_->SwitchToTarget(2, InputRouter::kCodeReturnPoint, {700, 700}));
    settle();
    EXPECT_TRUE(hid_.power_keys.empty());
    // Without auto-lock the power key goes at once, as a report.
    engine_.config_.hotkeys.auto_lock = 0;
    router_->SendSwitchAck(InputRouter::kReturnMouseHotkey);
    const core::Bytes power{0xA1, 0x01, 0x00, 0x00, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_EQ(hid_.reports.at(hid_.reports.size() - 2).second, power);
    settle();
    EXPECT_TRUE(hid_.power_keys.empty());
}

TEST_F(InputRouterTest, ReturnKeyOfTheTranslatorSendsNoFocusOut) {
    engine_.place(0, 1, 0, false, true);
    start();
    ASSERT_TRUE(router_->SwitchToTarget(0, 0x4000, {1, 540}));
    hid_.key_result = 1;
    EXPECT_FALSE(router_->HandleKeyRecord(core::KEYBOARD_INPUT_DATA{0, 0x01, 0, 0, 0}));
    EXPECT_EQ(hid_.pointer_resets, 1);
    EXPECT_TRUE(sender_.control.empty());
    EXPECT_EQ(router_->switchState(), 0);
    // The cursor goes back to where it was taken from, the monitor's centre.
    EXPECT_EQ(cursor(), (Point{960, 540}));
}

TEST_F(InputRouterTest, HeldAndFreedCursor) {
    engine_.place(0, 1, 0, true, false);
    start();
    engine_.desktop_.moveCursor({300, 400});
    ASSERT_TRUE(router_->SwitchToTarget(0, InputRouter::kCodePointerTarget, {300, 400}));
    EXPECT_EQ(clip(), wholeScreen());
    router_->HoldCursor();
    EXPECT_EQ(router_->switchState(), 1);
    EXPECT_EQ(clip(), (Rect{300, 400, 301, 401}));
    engine_.pipe.clear();
    router_->FreeCursor();
    EXPECT_EQ(router_->switchState(), 2);
    EXPECT_EQ(clip(), wholeScreen());
    EXPECT_EQ(engine_.events(PIPE_EVT_CAPTURE_STATE).size(), 1u);
}

TEST_F(InputRouterTest, ConsumerKeysOfANetworkTargetGoAsTheirCapturedKeys) {
    engine_.place(0, 1, 0, false, true);
    start();
    router_->OnConsumerBits(0, 0x1);  // input local: nothing
    ASSERT_TRUE(router_->SwitchToTarget(0, InputRouter::kCodeReturnPoint, {700, 700}));
    router_->OnConsumerBits(0, (1u << 1) | (1u << 6) | (1u << 13) | (1u << 0));
    router_->OnConsumerBits((1u << 1) | (1u << 6), 0);
    EXPECT_EQ(hid_.special_keys, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
    EXPECT_EQ(hid_.media_keys, (std::vector<std::pair<std::uint16_t, bool>>{{115, true}, {115, false}}));
    EXPECT_TRUE(hid_.consumer_masks.empty());
}

TEST_F(InputRouterTest, CarriedDragPressesOnTheClientAndItsReturnWaitsForTheRelease) {
    engine_.place(0, 1, 0, false, true);
    start();
    router_->mousePort()->Start();
    ASSERT_TRUE(runUntil([&] { return router_->mousePort()->state() == Velmar::Kvm::PORT_OPEN; }));
    router_->setDragCarried(true);
    ASSERT_TRUE(router_->SwitchToTarget(0, 0x100, {1, 500}));
    // The cursor stays free for the drag; the primary button goes down on the client.
    EXPECT_EQ(clip(), wholeScreen());
    ASSERT_EQ(hid_.mice.size(), 1u);
    EXPECT_EQ(hid_.mice[0].unit_id, 0x1000);
    EXPECT_EQ(hid_.mice[0].button_flags, core::MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_DOWN);

    // The client gives the input back: first the button goes up there.
    router_->SwitchTargetScreen(0x200);
    EXPECT_EQ(router_->switchState(), 1);
    router_->SwitchManagerResync(true);  // the press was delivered
    ASSERT_EQ(hid_.mice.size(), 2u);
    EXPECT_EQ(hid_.mice[1].unit_id, 0x2000);
    EXPECT_EQ(hid_.mice[1].button_flags, core::MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_UP);
    EXPECT_EQ(router_->switchState(), 1);
    router_->SwitchManagerResync(true);  // and so was the release
    EXPECT_EQ(router_->switchState(), 0);
    EXPECT_FALSE(router_->dragCarried());
    EXPECT_EQ(sender_.control.back().second, (core::Bytes{0xFE, 0xE1, 0x03, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(cursor(), (Point{1, 1079 * 0x200 / 0x7FFF}));
}

TEST_F(InputRouterTest, ReturnsDuringACarriedDragQueueOneReleaseBehindTheFrontRecord) {
    engine_.place(0, 1, 0, false, true);
    start();
    router_->mousePort()->Start();
    ASSERT_TRUE(runUntil([&] { return router_->mousePort()->state() == Velmar::Kvm::PORT_OPEN; }));
    core::MOUSE_INPUT_DATA move;
    move.last_x = 5;
    const struct {
        const char* name;
        bool press_delivered;  // the ring is empty when the return comes
    } cases[] = {{"records waiting", false}, {"empty ring", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hid_.mice.clear();
        router_->setDragCarried(true);
        ASSERT_TRUE(router_->SwitchToTarget(0, 0x100, {1, 500}));
        if (c.press_delivered) router_->SwitchManagerResync(true);
        else router_->mousePort()->QueueRecords(std::span(&move, 1));
        const std::size_t routed = hid_.mice.size();

        router_->SwitchTargetScreen(0x200);
        router_->SwitchTargetScreen(0x300);  // ignored: the release is already queued
        const auto& ring = router_->mousePort()->records();
        EXPECT_EQ(std::count_if(ring.begin(), ring.end(), [](const auto& r) { return r.unit_id == 0x2000; }), 1);
        if (c.press_delivered) {
            // Processed at once: the release is the record in the router's hands.
            ASSERT_EQ(hid_.mice.size(), routed + 1);
            EXPECT_EQ(hid_.mice.back().unit_id, 0x2000);
            ASSERT_EQ(ring.size(), 1u);
        } else {
            ASSERT_EQ(ring.size(), 3u);
            EXPECT_EQ(ring[0].unit_id, 0x1000);
            EXPECT_EQ(ring[1].unit_id, 0x2000);
            EXPECT_EQ(ring[1].button_flags, core::MOUSE_INPUT_DATA::MOUSE_LEFT_BUTTON_UP);
            EXPECT_EQ(ring[2].last_x, 5);
        }
        // Deliveries until the release has gone: then the input returns at the first place.
        for (int i = 0; i < 3 && router_->switchState() != 0; ++i) router_->SwitchManagerResync(true);
        EXPECT_EQ(router_->switchState(), 0);
        EXPECT_FALSE(router_->dragCarried());
        EXPECT_EQ(cursor(), (Point{1, 1079 * 0x200 / 0x7FFF}));
        router_->mousePort()->ClearMouseRecords();
    }
}

TEST_F(InputRouterTest, LostTargetOrFailedMouseFrameResetsItsPointerAndBringsInputBack) {
    engine_.place(0, 1, 0, false, true);
    start();
    router_->mousePort()->Start();
    ASSERT_TRUE(runUntil([&] { return router_->mousePort()->state() == Velmar::Kvm::PORT_OPEN; }));
    const struct {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"control channel lost",
         [&] {
             engine_.control_slots = 0;
             router_->CheckIdle();
             engine_.control_slots = 0x02;
         }},
        {"mouse frame not written", [&] { router_->SwitchManagerResync(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int resets = hid_.pointer_resets;
        ASSERT_TRUE(router_->SwitchToTarget(0, 0x4000, {1, 540}));
        core::MOUSE_INPUT_DATA move;
        move.last_x = 1;
        router_->mousePort()->QueueRecords(std::span(&move, 1));
        sender_.control.clear();
        c.fault();
        EXPECT_EQ(router_->switchState(), 0);
        EXPECT_EQ(hid_.pointer_resets, resets + 1);
        EXPECT_TRUE(sender_.control.empty()) << "nobody to tell";
        EXPECT_TRUE(router_->mousePort()->records().empty());
    }
}

TEST_F(InputRouterTest, HeldButtonsAreReleasedWithAnEscapeOnlyWithoutACarriedDrag) {
    start();
    router_->setDragCarried(true);
    router_->ReleaseHeldButtons();
    EXPECT_EQ(engine_.escapes, 0);
    EXPECT_EQ(engine_.primary_injections, std::vector<bool>{false});
    EXPECT_FALSE(router_->dragCarried());
    router_->ReleaseHeldButtons();
    EXPECT_EQ(engine_.escapes, 1);
    EXPECT_EQ(engine_.primary_injections, (std::vector<bool>{false, false}));
}

// The left place is a client PC whose edge takes drags.
class InputRouterDragTest : public InputRouterTest {
protected:
    void begin() {
        engine_.place(0, 1, 0, false, true);
        engine_.edge_mask = 0x01;
        engine_.drag_mask = 0x01;
        start();
    }
};

TEST_F(InputRouterDragTest, PrimaryButtonAtADragEdgeStartsADragInsteadOfASwitch) {
    options_.drag = kRouterSoon;
    begin();
    engine_.pressButton(MouseInput::MOUSEEVENTF_LEFTDOWN);
    engine_.desktop_.moveCursor({0, 300});
    EXPECT_FALSE(router_->TestCursorEdge());
    EXPECT_TRUE(hid_.selects.empty());
    const auto reports = engine_.events(PIPE_EVT_DRAG_REPORT);
    ASSERT_EQ(reports.size(), 1u);
    core::DragReport expected;
    expected.edge = 0;
    expected.slot = 1;
    expected.flags = core::DragReport::kActive;
    expected.coordinate = static_cast<std::uint16_t>(300 * 0x7FFF / 1079);
    expected.strip_length = 1080;
    expected.cursor = {0, 300};
    expected.strip_point = {0, 0};
    expected.monitor_corner = {1919, 1079};
    EXPECT_EQ(*core::parseDragReport(reports[0].payload), expected);
    EXPECT_EQ(clip(), (Rect{0, 0, 1, 1080}));
    EXPECT_TRUE(router_->dragArmed());

    ASSERT_TRUE(runUntil([&] { return hid_.drag_ends == 1; }));
    EXPECT_EQ(engine_.events(PIPE_EVT_DROP_TARGET), (std::vector<tests::FakeRouterEngine::PipeEvent>{{40, 0, {}}}));
    EXPECT_EQ(clip(), wholeScreen());
    EXPECT_FALSE(router_->dragArmed());
}

TEST_F(InputRouterDragTest, TwoDragsWithinTheSpacingStartOnlyOne) {
    begin();
    engine_.pressButton(MouseInput::MOUSEEVENTF_LEFTDOWN);
    engine_.desktop_.moveCursor({0, 300});
    router_->TestCursorEdge();
    router_->EndDrag(0);
    now_ += 499ms;
    router_->TestCursorEdge();
    EXPECT_EQ(engine_.events(PIPE_EVT_DRAG_REPORT).size(), 1u);
    now_ += 1ms;
    router_->TestCursorEdge();
    EXPECT_EQ(engine_.events(PIPE_EVT_DRAG_REPORT).size(), 2u);
}

TEST_F(InputRouterDragTest, ADragReportThatTheDesktopProgramCannotTakeStartsNothing) {
    begin();
    engine_.pipe_up = false;
    engine_.pressButton(MouseInput::MOUSEEVENTF_LEFTDOWN);
    engine_.desktop_.moveCursor({0, 300});
    EXPECT_FALSE(router_->TestCursorEdge());
    EXPECT_FALSE(router_->dragArmed());
    EXPECT_EQ(clip(), wholeScreen());
}

core::DragReport clientReport() {
    core::DragReport report;
    report.edge = 1;  // the client's right edge meets this screen's left edge
    report.slot = 1;
    report.flags = core::DragReport::kActive | core::DragReport::kTranslatePaths;
    report.coordinate = 0x4000;
    report.strip_length = 900;
    report.cursor = {1599, 450};
    report.strip_point = {1599, 0};
    report.monitor_corner = {1599, 899};
    return report;
}

TEST_F(InputRouterDragTest, AClientDragWhileInputIsLocalIsSentBackUnchanged) {
    options_.drag_retry = kRouterSoon;
    begin();
    const auto report = clientReport();
    router_->OnClientDragReport(report);
    EXPECT_TRUE(sender_.control.empty());
    ASSERT_TRUE(runUntil([&] { return !sender_.control.empty(); }));
    core::Bytes expected{0xFE, 0xE1, 0x0D, 0x24, 0x00, 0x00};
    const auto bytes = core::serialize(report);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(sender_.control, (std::vector<std::pair<int, core::Bytes>>{{1, expected}}));
    EXPECT_EQ(router_->incomingDragState(), 0);
}

TEST_F(InputRouterDragTest, AClientDragEntersAtTheOppositeEdgeAndIsHandedBackAtTheReturn) {
    begin();
    ASSERT_TRUE(router_->SwitchToTarget(0, 0x4000, {1, 540}));
    router_->OnClientDragReport(clientReport());
    const std::int32_t y = 1079 * 0x4000 / 0x7FFF;
    auto copy = clientReport();
    copy.flags = core::DragReport::kActive;
    copy.strip_point = {1, y};
    const auto data = engine_.events(PIPE_EVT_DRAG_DATA);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(*core::parseDragReport(data[0].payload), copy);
    EXPECT_EQ(router_->storedDragReport().edge, 0);
    EXPECT_EQ(clip(), (Rect{1, y, 2, y + 1}));
    EXPECT_EQ(router_->incomingDragState(), 1);

    // The desktop program holds the drag; the client asks for the input back at the same edge.
    router_->setIncomingDragState(2);
    router_->SwitchTargetScreen(0x4000);
    ASSERT_EQ(sender_.control.size(), 2u);
    EXPECT_EQ(sender_.control[0].second.at(2), core::CTRL_MSG_DRAG_REPORT_TO_CLIENT);
    EXPECT_EQ(sender_.control[0].second.at(6 + 3), core::DragReport::kActive | core::DragReport::kHandOver);
    EXPECT_EQ(sender_.control[1].second, (core::Bytes{0xFE, 0xE1, 0x03, 0x01, 0x00, 0x00, 0x01}));
    EXPECT_EQ(router_->switchState(), 0);
}

TEST_F(InputRouterDragTest, EveryRefusedClientDragIsAnsweredEvenWhenANewerOneCutsItsWaitShort) {
    begin();
    auto first = clientReport();
    first.coordinate = 0x1000;
    router_->OnClientDragReport(first);
    router_->OnClientDragReport(clientReport());
    settle();
    ASSERT_EQ(sender_.control.size(), 1u);
    EXPECT_EQ(core::parseDragReport(core::ByteView(sender_.control[0].second).subspan(6))->coordinate, 0x1000);
}

// A drag from the client held by the desktop program at this screen's left edge, input local.
class InputRouterHandOverTest : public InputRouterDragTest {
protected:
    void holdIncomingDrag() {
        options_.hand_over = kRouterSoon;
        begin();
        ASSERT_TRUE(router_->SwitchToTarget(0, 0x4000, {1, 540}));
        router_->OnClientDragReport(clientReport());
        router_->SwitchTargetScreen(0x4000);
        ASSERT_EQ(router_->switchState(), 0);
        router_->setIncomingDragState(2);
        hid_.selects.clear();
    }
};

TEST_F(InputRouterHandOverTest, PointerAtTheDragEdgeHandsTheDragBackWithAClickAndARelease) {
    holdIncomingDrag();
    engine_.pressButton(MouseInput::MOUSEEVENTF_LEFTDOWN);
    engine_.desktop_.moveCursor({0, 200});
    EXPECT_TRUE(router_->TestCursorEdge());
    EXPECT_EQ(router_->incomingDragState(), 4);
    ASSERT_TRUE(runUntil([&] { return !hid_.selects.empty(); }));
    EXPECT_EQ(engine_.secondary_clicks, 1);
    EXPECT_EQ(engine_.primary_injections, std::vector<bool>{false});
    EXPECT_EQ(router_->incomingDragState(), 0);
    // Input goes where the pointer left.
    EXPECT_EQ(hid_.selects[0].position, 0);
    EXPECT_EQ(hid_.selects[0].code, 200 * 0x7FFF / 1079);
}

TEST_F(InputRouterHandOverTest, ADragEndedWithTheButtonPressedGoesBackWhereTheReportSays) {
    holdIncomingDrag();
    router_->setDragButtonPressed(true);
    router_->EndIncomingDrag();
    ASSERT_TRUE(runUntil([&] { return !hid_.selects.empty(); }));
    EXPECT_EQ(engine_.secondary_clicks, 1);
    EXPECT_EQ(engine_.primary_injections, std::vector<bool>{false});
    EXPECT_EQ(router_->incomingDragState(), 0);
    EXPECT_EQ(hid_.selects[0].position, 0);
    EXPECT_EQ(hid_.selects[0].code, 0x4000);
}

// The engine's run ends when its io context runs out of work: a drag's waits, an hour long
// here, must not hold up the stop, and nothing stays clipped.
class InputRouterStopTest : public InputRouterDragTest {
protected:
    void stopRunsOut() {
        router_->Stop();
        ASSERT_TRUE(runUntil([&] { return engine_.ports_closed == 1; }));
        settle();
        EXPECT_TRUE(io_.stopped());
        EXPECT_EQ(clip(), wholeScreen());
    }
};

TEST_F(InputRouterStopTest, ADragArmedAtTheEdgeEndsAsItsTimerWouldEndIt) {
    begin();
    engine_.pressButton(MouseInput::MOUSEEVENTF_LEFTDOWN);
    engine_.desktop_.moveCursor({0, 300});
    router_->TestCursorEdge();
    ASSERT_TRUE(router_->dragArmed());
    stopRunsOut();
    EXPECT_FALSE(router_->dragArmed());
    EXPECT_EQ(engine_.events(PIPE_EVT_DROP_TARGET), (std::vector<tests::FakeRouterEngine::PipeEvent>{{40, 0, {}}}));
    EXPECT_EQ(hid_.drag_ends, 1);
}

TEST_F(InputRouterStopTest, ADragFromTheClientStopsWaitingForTheDesktopProgram) {
    begin();
    ASSERT_TRUE(router_->SwitchToTarget(0, 0x4000, {1, 540}));
    router_->OnClientDragReport(clientReport());
    ASSERT_EQ(router_->incomingDragState(), 1);
    stopRunsOut();
}

TEST_F(InputRouterDragTest, DragReportsForSlotsPastTheLastAreNotSent) {
    begin();
    auto report = clientReport();
    report.slot = 6;
    EXPECT_FALSE(router_->SendDragReportToSlot(report));
    EXPECT_TRUE(sender_.control.empty());
}

}  // namespace
