#include "core/control_frame.hpp"
#include "core/pipe_frame.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "universe/engine/input/client_input.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Velmar::Kvm::ClientInput;
using platform::Point;

constexpr auto kNever = std::chrono::hours(1);
constexpr auto kSoon = 1ms;
constexpr auto kInputWait = 10s;

struct PipeEvent {
    std::uint8_t code;
    std::uint8_t parameter;
    core::Bytes payload;
};

// The client engine as the input object sees it: a virtual desktop, the frames it sends and the
// pipe events it reports, with the link and focus bytes set by the test.
class FakeClientEngine : public Velmar::Kvm::ClientInputPort {
public:
    platform::Desktop& desktop() override { return desktop_; }
    platform::ui::Hwnd engineWindow() const override { return {}; }
    bool sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) override {
        if (!desktop_program) return false;
        events.push_back({code, parameter, core::Bytes(payload.begin(), payload.end())});
        if (on_event) on_event(code);
        return true;
    }
    bool SendChannelBytes(core::ByteView bytes) override {
        if (!(link_flags & 4)) return false;
        sent.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    bool SendRfcommFrame(core::ByteView bytes) override {
        if (!(link_flags & 2)) return false;
        sent.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    std::uint8_t focus() const override {
        ++focus_reads;  // once per edge-poll tick
        return focus_;
    }
    void setFocus(std::uint8_t focus) override { focus_ = focus; }
    std::uint8_t linkFlags() const override { return link_flags; }
    std::uint8_t serverFlags() const override { return server_flags; }
    bool edgeReturnAllowed() const override { return edge_return_allowed; }
    bool serverMouseMarked() const override { return mouse_marked; }
    std::uint8_t controlChannelByte() const override { return channel_byte; }
    bool hasConsoleUserToken() const override { return token; }
    bool stopping() const override { return false; }
    void injectPrimaryButton(bool press, std::optional<Point> point) override {
        injected.push_back(press ? "press" : "release");
        if (point) desktop_.setCursor(*point);
    }
    void injectSecondaryClick() override { injected.push_back("secondary click"); }
    std::uint8_t mouseButtonState() const override {
        ++button_queries;  // once per edge-poll tick at the edge
        return buttons;
    }
    bool buttonsSwapped() const override { return false; }

    // The pipe events of one code, in order.
    std::vector<PipeEvent> eventsOf(std::uint8_t code) const {
        std::vector<PipeEvent> found;
        for (const auto& e : events)
            if (e.code == code) found.push_back(e);
        return found;
    }

    platform::sim::VirtualDesktop desktop_;
    std::vector<PipeEvent> events;
    // What the desktop program's user does when an event arrives.
    std::function<void(std::uint8_t code)> on_event;
    std::vector<core::Bytes> sent;
    std::vector<std::string> injected;
    std::uint8_t focus_ = 0;
    std::uint8_t link_flags = 4 | 8;
    std::uint8_t server_flags = 0;
    std::uint8_t buttons = 0;
    std::uint8_t channel_byte = 0;
    mutable int button_queries = 0;
    mutable int focus_reads = 0;
    bool edge_return_allowed = true;
    bool mouse_marked = false;
    bool token = true;
    bool desktop_program = true;
};

core::Bytes point8(Point p) {
    core::Bytes bytes(8);
    core::storeLe32(bytes.data(), static_cast<std::uint32_t>(p.x));
    core::storeLe32(bytes.data() + 4, static_cast<std::uint32_t>(p.y));
    return bytes;
}

core::Bytes returnFrame(std::uint16_t value) {
    return {0xFE, 0xE1, 0x02, 0x02, 0x00, 0x00, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

class ClientInputTest : public ::testing::Test {
protected:
    ClientInput& input() {
        if (!input_) input_ = ClientInput::create(engine_, options_);
        return *input_;
    }
    // Runs the jobs and timers that are due now.
    void settle() {
        io_.restart();
        io_.poll();
    }
    bool runUntil(const std::function<bool()>& condition) {
        auto guard = asio::make_work_guard(io_);
        const auto deadline = std::chrono::steady_clock::now() + kInputWait;
        io_.restart();
        while (!condition() && std::chrono::steady_clock::now() < deadline) io_.run_one_for(20ms);
        return condition();
    }
    // The primary 1920x1080 monitor and a taller one on its right, from y -200 to 1024.
    static void addTallerRightMonitor(FakeClientEngine& engine) {
        ASSERT_TRUE(engine.desktop_.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96},
                                                 {{1920, -200, 3200, 1024}, {1920, -200, 3200, 1024}, false, 96}}));
    }
    void focusIn(std::uint16_t coordinate, std::uint8_t position) {
        input().OnFocusIn(ClientInput::kNetwork, true, coordinate, position, false, true);
    }

    asio::io_context io_;
    FakeClientEngine engine_;
    ClientInput::Options options_{io_.get_executor(), kSoon, kNever, kNever, kNever};
    std::shared_ptr<ClientInput> input_;
};

TEST_F(ClientInputTest, FocusInPlacesTheCursorOnTheEdgeFacingTheServer) {
    // Position 0: this PC is left of the server, so input enters at its right edge.
    const struct Case {
        const char* name;
        bool two_monitors;
        std::uint8_t position;
        std::uint16_t coordinate;
        Point expected;
    } cases[] = {
        {"left of the server, start", false, 0, 0, {1918, 0}},
        {"left of the server, middle", false, 0, 0x4000, {1918, 539}},
        {"left of the server, end", false, 0, 0x7FFF, {1918, 1079}},
        {"right of the server", false, 1, 0x4000, {1, 539}},
        {"right of the server, end", false, 1, 0x7FFF, {1, 1079}},
        {"above the server", false, 2, 0x4000, {959, 1078}},
        {"above the server, end", false, 2, 0x7FFF, {1919, 1078}},
        {"below the server", false, 3, 0, {0, 1}},
        {"below the server, end", false, 3, 0x7FFF, {1919, 1}},
        // The taller second monitor on the right makes the right strip: its top and height.
        {"taller right monitor, start", true, 0, 0, {3198, -200}},
        {"taller right monitor, end", true, 0, 0x7FFF, {3198, 1023}},
        {"taller right monitor, left strip", true, 1, 0x7FFF, {1, 1079}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClientEngine engine;
        if (c.two_monitors) ASSERT_NO_FATAL_FAILURE(addTallerRightMonitor(engine));
        auto input = ClientInput::create(engine, options_);
        input->OnFocusIn(ClientInput::kNetwork, true, c.coordinate, c.position, false, true);
        EXPECT_EQ(engine.desktop_.cursor(), c.expected);
        EXPECT_EQ(engine.focus_, 2);
        const auto target = engine.eventsOf(core::PipeEvent::PIPE_EVT_TARGET_CHANGED);
        ASSERT_EQ(target.size(), 1u);
        EXPECT_EQ(target[0].parameter, c.position);
        const auto capture = engine.eventsOf(core::PipeEvent::PIPE_EVT_CAPTURE_STATE);
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture[0].parameter, 1);
        EXPECT_EQ(capture[0].payload, point8(c.expected));
        EXPECT_EQ(input->edgePollMask(), ClientInput::ReturnEdgeBit(c.position));
        input->StopEdgePoll();
        settle();
    }
}

TEST_F(ClientInputTest, SpecialCoordinatesAndMasksOfTheFocusIn) {
    // The return over the edge needs both the server's allowance and the control channel for drags.
    engine_.link_flags = 8;
    focusIn(0x4000, 1);
    EXPECT_EQ(input().edgePollMask(), 0x01);
    EXPECT_EQ(input().dragEdgeMask(), 0);
    engine_.link_flags = 4;
    engine_.server_flags = 0x02;
    focusIn(0x4000, 1);
    EXPECT_EQ(input().dragEdgeMask(), 0);
    engine_.server_flags = 0;
    focusIn(0x4000, 3);
    EXPECT_EQ(input().dragEdgeMask(), 0x04);
    engine_.edge_return_allowed = false;
    focusIn(0x4000, 3);
    EXPECT_EQ(input().edgePollMask(), 0);
    settle();
    EXPECT_FALSE(input().edgePollRunning());

    // 0xFFFE only frees the cursor; the focus stays what it was.
    engine_.focus_ = 0;
    engine_.events.clear();
    engine_.desktop_.clip(platform::Rect{5, 5, 6, 6});
    input().OnFocusIn(ClientInput::kNetwork, true, ClientInput::kOnlyUnclip, 0, false, true);
    EXPECT_EQ(engine_.focus_, 0);
    EXPECT_TRUE(engine_.events.empty());
    EXPECT_EQ(engine_.desktop_.clipRect(), engine_.desktop_.virtualScreen());

    // 0xFFFF: the centre of the monitor where the cursor last left.
    engine_.edge_return_allowed = true;
    focusIn(0x4000, 1);
    engine_.desktop_.moveCursor({0, 700});
    ASSERT_TRUE(runUntil([&] { return engine_.sent.size() == 1; }));
    EXPECT_EQ(input().monitorCentre(), (Point{960, 540}));
    engine_.desktop_.moveCursor({100, 100});
    input().OnFocusIn(ClientInput::kNetwork, true, ClientInput::kMonitorCentre, 1, false, true);
    EXPECT_EQ(engine_.desktop_.cursor(), (Point{960, 540}));
    input().StopEdgePoll();
    settle();
}

TEST_F(ClientInputTest, ReturnsAtTheEdgeFacingTheServerWithTheEdgeCoordinate) {
    const struct Case {
        std::uint8_t position;
        Point at_edge;
        std::uint16_t value;
        Point parked;  // nudged off the edge
    } cases[] = {
        {0, {1919, 540}, 0x400E, {1917, 540}},
        {1, {0, 540}, 0x400E, {1, 540}},
        {2, {960, 1079}, 0x4008, {960, 1077}},
        {3, {960, 0}, 0x4008, {960, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.position));
        engine_.sent.clear();
        focusIn(0x4000, c.position);
        // Away from the edge nothing happens, also at the other edges.
        engine_.desktop_.moveCursor({960, 540});
        settle();
        EXPECT_TRUE(engine_.sent.empty());
        EXPECT_TRUE(input().edgePollRunning());
        engine_.desktop_.moveCursor(c.at_edge);
        ASSERT_TRUE(runUntil([&] { return !engine_.sent.empty(); }));
        EXPECT_EQ(engine_.sent, std::vector<core::Bytes>{returnFrame(c.value)});
        EXPECT_EQ(engine_.focus_, 0);
        EXPECT_FALSE(input().edgePollRunning());
        EXPECT_EQ(input().parkedPoint(), c.parked);
    }
}

TEST_F(ClientInputTest, CursorThatEntersOnTheReturnEdgeMustLeaveItBeforeInputGoesBack) {
    auto ticks = [&](int count) {
        const int until = engine_.focus_reads + count;
        return runUntil([&] { return engine_.focus_reads >= until; });
    };
    // Input that comes without moving the cursor finds it on the left edge: the return edge of a
    // PC right of its server.
    engine_.desktop_.moveCursor({0, 700});
    input().OnFocusIn(ClientInput::kNetwork, false, 0x4000, 1, false, true);
    ASSERT_EQ(engine_.desktop_.cursor(), (Point{0, 700}));
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(engine_.sent.empty());
    EXPECT_EQ(engine_.focus_, 2);
    EXPECT_TRUE(input().edgePollRunning());

    engine_.desktop_.moveCursor({200, 300});
    ASSERT_TRUE(ticks(2));
    engine_.desktop_.moveCursor({0, 300});
    ASSERT_TRUE(runUntil([&] { return !engine_.sent.empty(); }));
    EXPECT_EQ(engine_.sent, std::vector<core::Bytes>{returnFrame(300 * 0x7FFF / 1079)});
    EXPECT_EQ(engine_.focus_, 0);
}

TEST_F(ClientInputTest, MonitorCentreBeforeTheCursorEverLeftIsTheCentreOfTheMonitorItIsOn) {
    const struct Case {
        const char* name;
        bool two_monitors;
        Point cursor;
        Point expected;
    } cases[] = {
        {"one monitor, cursor in a corner", false, {0, 0}, {960, 540}},
        {"two monitors, cursor on the first", true, {100, 900}, {960, 540}},
        {"two monitors, cursor on the second", true, {3000, 0}, {2560, 412}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClientEngine engine;
        if (c.two_monitors) ASSERT_NO_FATAL_FAILURE(addTallerRightMonitor(engine));
        engine.desktop_.moveCursor(c.cursor);
        auto input = ClientInput::create(engine, options_);
        // A PC right of its server: the top left corner would be on its return edge.
        input->OnFocusIn(ClientInput::kNetwork, true, ClientInput::kMonitorCentre, 1, false, true);
        EXPECT_EQ(engine.desktop_.cursor(), c.expected);
        const auto capture = engine.eventsOf(core::PipeEvent::PIPE_EVT_CAPTURE_STATE);
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture[0].payload, point8(c.expected));
        input->StopEdgePoll();
        settle();
    }
}

TEST_F(ClientInputTest, CursorMovedOntoTheReturnEdgeAsSoonAsItIsReportedGivesInputBack) {
    // The user pushes the cursor over the edge the moment the desktop program shows it here.
    engine_.on_event = [&](std::uint8_t code) {
        if (code == core::PipeEvent::PIPE_EVT_CAPTURE_STATE) engine_.desktop_.moveCursor({1919, 540});
    };
    focusIn(0x4000, 0);
    ASSERT_TRUE(runUntil([&] { return !engine_.sent.empty(); }));
    EXPECT_EQ(engine_.sent, std::vector<core::Bytes>{returnFrame(0x400E)});
}

TEST_F(ClientInputTest, NoReturnWhileTheLinkIsDownAButtonIsHeldOrTheServerMovesTheCursor) {
    focusIn(0x4000, 0);
    engine_.desktop_.moveCursor({1919, 540});
    // Each case holds the input here for a few ticks of the poll at the edge.
    auto ticks = [&](int count) {
        const int until = engine_.button_queries + count;
        return runUntil([&] { return engine_.button_queries >= until; });
    };
    engine_.link_flags = 8;  // control channel down
    ASSERT_TRUE(ticks(2));
    engine_.buttons = 0x01;
    engine_.link_flags = 4 | 8;
    ASSERT_TRUE(ticks(2));
    engine_.buttons = 0;
    engine_.mouse_marked = true;
    ASSERT_TRUE(ticks(2));
    EXPECT_TRUE(engine_.sent.empty());
    EXPECT_EQ(engine_.focus_, 2);
    EXPECT_TRUE(input().edgePollRunning());
    // The next tick once nothing holds it any more returns.
    engine_.mouse_marked = false;
    ASSERT_TRUE(runUntil([&] { return !engine_.sent.empty(); }));
    EXPECT_EQ(engine_.sent, std::vector<core::Bytes>{returnFrame(0x400E)});

    // Over Bluetooth with the session down: false, the focus stays.
    engine_.focus_ = 1;
    EXPECT_FALSE(input().SendReturnToServer(ClientInput::kBluetooth, 0x1234, {5, 5}));
    EXPECT_EQ(engine_.focus_, 1);
    engine_.link_flags |= 2;
    EXPECT_TRUE(input().SendReturnToServer(ClientInput::kBluetooth, 0x1234, {5, 5}));
    EXPECT_EQ(engine_.sent.back(), (core::Bytes{0xFE, 0x4E, 0x32, 0x02, 0x00, 0x34, 0x12}));
    EXPECT_EQ(engine_.focus_, 0);
}

TEST_F(ClientInputTest, AReturnTheServerTookParksTheCursorWhereTheUserLeftIt) {
    focusIn(0x4000, 0);
    engine_.desktop_.moveCursor({700, 500});
    // The server's acknowledge of its hotkey comes before its focus-out, which then finds no focus.
    input().CompleteReturnSwitch();
    engine_.events.clear();
    input().OnFocusOut(false, false);
    EXPECT_EQ(engine_.desktop_.clipRect(), (platform::Rect{700, 500, 701, 501}));
    const auto parked = engine_.eventsOf(core::PipeEvent::PIPE_EVT_CAPTURE_STATE);
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].parameter, 0);
    EXPECT_EQ(parked[0].payload, point8({700, 500}));
}

TEST_F(ClientInputTest, ParkedCursorIsHeldAtTheReturnPointAndReleasedToTheMonitorCentre) {
    focusIn(0x4000, 0);
    engine_.desktop_.moveCursor({1919, 300});
    ASSERT_TRUE(runUntil([&] { return engine_.focus_ == 0; }));
    engine_.events.clear();
    input().OnFocusOut(false, false);
    EXPECT_TRUE(input().parked());
    EXPECT_EQ(engine_.desktop_.clipRect(), (platform::Rect{1917, 300, 1918, 301}));
    // The desktop program is told to hide the cursor at that point.
    const auto parked = engine_.eventsOf(core::PipeEvent::PIPE_EVT_CAPTURE_STATE);
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].parameter, 0);
    EXPECT_EQ(parked[0].payload, point8({1917, 300}));
    engine_.desktop_.moveCursor({100, 100});
    EXPECT_EQ(engine_.desktop_.cursor(), (Point{1917, 300}));

    engine_.events.clear();
    input().ReleaseParkedCursor();
    EXPECT_FALSE(input().parked());
    EXPECT_EQ(engine_.desktop_.clipRect(), engine_.desktop_.virtualScreen());
    EXPECT_EQ(engine_.desktop_.cursor(), (Point{960, 540}));
    ASSERT_EQ(engine_.eventsOf(core::PipeEvent::PIPE_EVT_CAPTURE_STATE).size(), 1u);
    EXPECT_EQ(engine_.eventsOf(core::PipeEvent::PIPE_EVT_DROP_TARGET_RESET).size(), 1u);
    // Later local input finds nothing parked: the user's cursor stays where it is.
    engine_.desktop_.moveCursor({10, 10});
    input().ReleaseParkedCursor();
    EXPECT_EQ(engine_.desktop_.cursor(), (Point{10, 10}));

    // Input taken back by the server's hotkey parks the cursor where the user had it.
    focusIn(0x4000, 0);
    engine_.desktop_.moveCursor({400, 500});
    input().OnFocusOut(true, false);
    EXPECT_EQ(engine_.desktop_.clipRect(), (platform::Rect{400, 500, 401, 501}));
    settle();
}

core::DragReport serverDrag() {
    core::DragReport report;
    report.edge = 0;  // the server's left edge: this PC's right one
    report.slot = 2;
    report.flags = core::DragReport::kActive | core::DragReport::kTranslatePaths;
    report.coordinate = 0x7FFF;
    report.strip_length = 1080;
    report.cursor = {0, 1079};
    return report;
}

core::Bytes dragReportFrame(const core::DragReport& report) {
    return core::encodeControlFrame(core::CTRL_MSG_DRAG_REPORT_TO_SERVER, core::serialize(report));
}

TEST_F(ClientInputTest, IncomingDragNotTakenOverInTimeGoesBackToTheServerAndTheCursorIsParked) {
    options_.incoming_drag = kSoon;
    options_.finish = kSoon;
    const auto report = serverDrag();
    input().OnIncomingDrag(report);
    EXPECT_EQ(input().incomingDragState(), ClientInput::kDragArrived);
    auto copy = report;
    copy.flags = core::DragReport::kActive;
    copy.strip_point = {1918, 1079};
    const auto data = engine_.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_DATA);
    ASSERT_EQ(data.size(), 1u);
    const auto copy_bytes = core::serialize(copy);
    EXPECT_EQ(data[0].payload, core::Bytes(copy_bytes.begin(), copy_bytes.end()));
    EXPECT_EQ(engine_.desktop_.clipRect(), (platform::Rect{1918, 1079, 1919, 1080}));

    ASSERT_TRUE(runUntil([&] { return input().incomingDragState() == ClientInput::kDragIdle; }));
    const core::Bytes cancel{0xFE, 0xE1, 0x8C};
    EXPECT_EQ(engine_.sent, (std::vector{dragReportFrame(copy), cancel}));
    EXPECT_EQ(engine_.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END).size(), 1u);
    EXPECT_TRUE(input().parked());
    EXPECT_EQ(engine_.desktop_.clipRect(), (platform::Rect{1918, 1079, 1919, 1080}));
    EXPECT_TRUE(engine_.injected.empty());
}

TEST_F(ClientInputTest, IncomingDragIsRefusedWhileBusyAndAtOnceWithAButtonHeldOrNoDesktopProgram) {
    const auto report = serverDrag();
    const struct Case {
        const char* name;
        std::function<void(FakeClientEngine&)> busy;
        bool at_once;
    } cases[] = {
        {"input is here", [](FakeClientEngine& e) { e.focus_ = 2; }, false},
        {"no user token", [](FakeClientEngine& e) { e.token = false; }, false},
        {"a local button is held", [](FakeClientEngine& e) { e.buttons = 0x02; }, true},
        {"no desktop program", [](FakeClientEngine& e) { e.desktop_program = false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClientEngine engine;
        c.busy(engine);
        auto options = options_;
        options.refusal = kSoon;
        auto input = ClientInput::create(engine, options);
        input->OnIncomingDrag(report);
        EXPECT_EQ(engine.sent.empty(), !c.at_once);
        ASSERT_TRUE(runUntil([&] { return !engine.sent.empty(); }));
        ASSERT_EQ(engine.sent.size(), 1u);
        // Refused: the server gets its report back (the one it can take back, for no desktop program).
        auto expected = report;
        if (c.name == std::string("no desktop program")) {
            expected.flags = core::DragReport::kActive;
            expected.strip_point = {1918, 1079};
        }
        EXPECT_EQ(engine.sent[0], dragReportFrame(expected));
        EXPECT_EQ(input->incomingDragState(), ClientInput::kDragIdle);
        EXPECT_EQ(engine.desktop_.clipRect(), engine.desktop_.virtualScreen());
    }
}

TEST_F(ClientInputTest, DragHandedOverAndCarriedBackToTheReturnEdge) {
    options_.finish = kSoon;
    focusIn(0x4000, 0);
    input().StopEdgePoll();
    settle();
    engine_.focus_ = 0;
    input().OnIncomingDrag(serverDrag());
    engine_.sent.clear();

    // The desktop program presses at the strip point, then holds the drag.
    auto position = serverDrag();
    position.flags = core::DragReport::kPressAtStripPoint | core::DragReport::kActive;
    position.strip_point = {1918, 1079};
    input().OnDragPosition(position);
    EXPECT_EQ(engine_.injected, std::vector<std::string>{"press"});
    position.flags = core::DragReport::kDrop | core::DragReport::kActive;
    input().OnDragPosition(position);
    EXPECT_EQ(input().incomingDragState(), ClientInput::kDragHeld);
    EXPECT_EQ(engine_.sent.size(), 2u);

    // The user carries it back to the edge with the primary button held: the return follows
    // after the finish delay, with the secondary click that ends the drop loop.
    engine_.focus_ = 2;
    engine_.buttons = 0x01;
    engine_.desktop_.clip(std::nullopt);
    engine_.desktop_.moveCursor({1919, 540});
    input().StartEdgePoll();
    EXPECT_EQ(input().incomingDragState(), ClientInput::kDragReturning);
    EXPECT_EQ(engine_.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END).size(), 1u);
    ASSERT_TRUE(runUntil([&] { return input().incomingDragState() == ClientInput::kDragIdle; }));
    EXPECT_EQ(engine_.injected, (std::vector<std::string>{"press", "secondary click"}));
    EXPECT_EQ(engine_.sent.back(), returnFrame(0x400E));
    EXPECT_EQ(engine_.focus_, 0);
}

TEST_F(ClientInputTest, DesktopReportWithoutFlagsEndsTheDragAndReleasesThePressedButton) {
    options_.finish = kSoon;
    input().OnIncomingDrag(serverDrag());
    auto position = serverDrag();
    position.flags = core::DragReport::kPressAtStripPoint | core::DragReport::kActive;
    input().OnDragPosition(position);
    position.flags = 0;
    input().OnDragPosition(position);
    EXPECT_EQ(input().incomingDragState(), ClientInput::kDragFinishing);
    ASSERT_TRUE(runUntil([&] { return input().incomingDragState() == ClientInput::kDragIdle; }));
    // The finish delay expired with the button down: the click cancels the drop, then it goes up.
    EXPECT_EQ(engine_.injected, (std::vector<std::string>{"press", "secondary click", "release"}));
    EXPECT_EQ(engine_.sent.back(), (core::Bytes{0xFE, 0xE1, 0x8C}));
    // A report after the end is answered as ended.
    engine_.sent.clear();
    position.flags = core::DragReport::kActive;
    input().OnDragPosition(position);
    auto ended = position;
    ended.flags = 0;
    EXPECT_EQ(engine_.sent, std::vector<core::Bytes>{dragReportFrame(ended)});
}

// Drags that this PC starts for the server. Each case has a PC of its own; the clock of the
// drag spacing is the test's.
class ClientOutgoingDragTest : public ClientInputTest {
protected:
    struct Pc {
        FakeClientEngine engine;
        std::shared_ptr<ClientInput> input;
    };
    std::unique_ptr<Pc> newPc() {
        auto pc = std::make_unique<Pc>();
        pc->engine.channel_byte = 3;
        auto options = options_;
        options.now = [this] { return now_; };
        pc->input = ClientInput::create(pc->engine, options);
        return pc;
    }
    // Input came in from the server at the PC's right edge; the primary button (and `also`) is
    // held at (1919, 300) on that edge when the poll looks.
    void dragToTheEdge(Pc& pc, std::uint8_t also = 0) {
        pc.input->OnFocusIn(ClientInput::kNetwork, true, 0x4000, 0, false, true);
        pc.engine.desktop_.moveCursor({960, 540});
        settle();
        pc.engine.buttons = 0x01 | also;
        pc.engine.desktop_.moveCursor({1919, 300});
        ASSERT_TRUE(nextLookAtTheEdge(pc));
    }
    bool nextLookAtTheEdge(Pc& pc) {
        const int until = pc.engine.button_queries + 1;
        return runUntil([&] { return pc.engine.button_queries >= until; });
    }
    void stop(Pc& pc) {
        pc.input->StopEdgePoll();
        settle();
    }
    static core::DragReport serverReport(const Pc& pc, std::uint8_t flags) {
        core::DragReport report = pc.input->storedDragReport();
        report.flags = flags;
        return report;
    }

    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
};

constexpr platform::Rect kRightStrip{1919, 0, 1920, 1080};
const core::Bytes kDragEnd{0xFE, 0xE1, 0x8A};

TEST_F(ClientOutgoingDragTest, PrimaryButtonAtTheReturnEdgeStartsADragThatEndsWhenTheServerDoesNotTakeIt) {
    options_.drag = 20ms;
    auto pc = newPc();
    dragToTheEdge(*pc);
    core::DragReport expected;
    expected.edge = 1;
    expected.channel = 3;
    expected.flags = core::DragReport::kActive;
    expected.coordinate = 300 * 0x7FFF / 1079;
    expected.strip_length = 1080;
    expected.cursor = {1919, 300};
    expected.strip_point = {1919, 0};
    expected.monitor_corner = {1919, 1079};
    const auto reports = pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_REPORT);
    ASSERT_EQ(reports.size(), 1u);
    const auto bytes = core::serialize(expected);
    EXPECT_EQ(reports[0].payload, core::Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(pc->input->outgoingDragState(), ClientInput::kOutgoingArmed);
    EXPECT_EQ(pc->engine.desktop_.clipRect(), kRightStrip);
    // The held button keeps the input here: no return.
    EXPECT_TRUE(pc->engine.sent.empty());
    EXPECT_EQ(pc->engine.focus_, 2);

    ASSERT_TRUE(runUntil([&] { return pc->input->outgoingDragState() == ClientInput::kOutgoingIdle; }));
    EXPECT_EQ(pc->engine.sent, std::vector<core::Bytes>{kDragEnd});
    const auto drop = pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DROP_TARGET);
    ASSERT_EQ(drop.size(), 1u);
    EXPECT_EQ(drop[0].parameter, 0);
    EXPECT_EQ(pc->engine.desktop_.clipRect(), pc->engine.desktop_.virtualScreen());
    stop(*pc);
}

TEST_F(ClientOutgoingDragTest, NoDragStartsWhereItCannotBeCarried) {
    options_.drag = kNever;
    const struct Case {
        const char* name;
        std::function<void(FakeClientEngine&)> setup;
        std::uint8_t also_held;
    } cases[] = {
        {"no user to drag for", [](FakeClientEngine& e) { e.token = false; }, 0},
        {"drags kept off the control channel", [](FakeClientEngine& e) { e.server_flags = 0x01; }, 0},
        {"no desktop program", [](FakeClientEngine& e) { e.desktop_program = false; }, 0},
        {"another button held too", [](FakeClientEngine&) {}, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pc = newPc();
        c.setup(pc->engine);
        dragToTheEdge(*pc, c.also_held);
        EXPECT_TRUE(pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_REPORT).empty());
        EXPECT_EQ(pc->input->outgoingDragState(), ClientInput::kOutgoingIdle);
        EXPECT_EQ(pc->engine.desktop_.clipRect(), pc->engine.desktop_.virtualScreen());
        EXPECT_TRUE(pc->engine.sent.empty());
        stop(*pc);
    }

    // A second drag within half a second of the first starts nothing, later it does.
    auto pc = newPc();
    dragToTheEdge(*pc);
    ASSERT_EQ(pc->input->outgoingDragState(), ClientInput::kOutgoingArmed);
    pc->input->EndDrag(ClientInput::kEndQuietly);
    now_ += 499ms;
    ASSERT_TRUE(nextLookAtTheEdge(*pc));
    EXPECT_EQ(pc->input->outgoingDragState(), ClientInput::kOutgoingIdle);
    now_ += 1ms;
    ASSERT_TRUE(runUntil([&] { return pc->input->outgoingDragState() == ClientInput::kOutgoingArmed; }));
    EXPECT_EQ(pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_REPORT).size(), 2u);
    stop(*pc);
}

TEST_F(ClientOutgoingDragTest, DropAtTheServerHandsTheFocusOverAndTheFocusOutParksTheCursorWhereItLeft) {
    options_.drag = kNever;
    options_.focus_restore = kSoon;
    auto pc = newPc();
    auto& engine = pc->engine;
    auto& input = *pc->input;
    dragToTheEdge(*pc);
    // The server's desktop program presses for the drag (nothing here), then takes it.
    input.HandlePeerDragReport(serverReport(*pc, core::DragReport::kPressAtStripPoint));
    EXPECT_EQ(input.outgoingDragState(), ClientInput::kOutgoingArmed);
    const auto taken = serverReport(*pc, core::DragReport::kDrop | core::DragReport::kActive);
    input.HandlePeerDragReport(taken);
    EXPECT_EQ(input.outgoingDragState(), ClientInput::kOutgoingTaken);
    EXPECT_EQ(input.storedDragReport(), taken);
    // Dropped there: the input goes with it, the cursor waits one step inside the edge.
    auto dropped = serverReport(*pc, core::DragReport::kHandOver | core::DragReport::kDrop | core::DragReport::kActive);
    dropped.cursor = {1917, 300};
    input.HandlePeerDragReport(dropped);
    EXPECT_EQ(input.outgoingDragState(), ClientInput::kOutgoingIdle);
    EXPECT_EQ(engine.focus_, 0);
    EXPECT_EQ(input.parkedPoint(), (Point{1917, 300}));
    EXPECT_TRUE(engine.sent.empty());

    // The server's focus-out follows at once: the focus stays away, the cursor is parked there
    // and no new drag starts while this one goes on at the server.
    engine.desktop_.moveCursor({1000, 1000});
    input.OnFocusOut(false, true);
    EXPECT_EQ(engine.desktop_.cursor(), (Point{1917, 300}));
    EXPECT_EQ(engine.desktop_.clipRect(), (platform::Rect{1917, 300, 1918, 301}));
    const auto drop = engine.eventsOf(core::PipeEvent::PIPE_EVT_DROP_TARGET);
    ASSERT_EQ(drop.size(), 1u);
    EXPECT_EQ(drop[0].parameter, 1);
    EXPECT_TRUE(input.dragCarried());
    // The cursor stays shown for the drag that goes on at the server.
    const auto capture = engine.eventsOf(core::PipeEvent::PIPE_EVT_CAPTURE_STATE);
    ASSERT_FALSE(capture.empty());
    EXPECT_EQ(capture.back().parameter, 2);
    EXPECT_EQ(capture.back().payload, point8({1917, 300}));
    // A timer due after the focus restore's: by then the restore would have acted.
    asio::steady_timer later(io_, 20ms);
    bool passed = false;
    later.async_wait([&](std::error_code) { passed = true; });
    ASSERT_TRUE(runUntil([&] { return passed; }));
    EXPECT_EQ(engine.focus_, 0);
    EXPECT_FALSE(input.edgePollRunning());
    input.OnReleaseInput();
    EXPECT_FALSE(input.dragCarried());
}

TEST_F(ClientOutgoingDragTest, WithoutAFocusOutAfterTheDropTheFocusComesBack) {
    options_.drag = kNever;
    options_.focus_restore = kSoon;
    auto pc = newPc();
    dragToTheEdge(*pc);
    pc->input->HandlePeerDragReport(serverReport(*pc, core::DragReport::kDrop | core::DragReport::kActive));
    pc->input->HandlePeerDragReport(serverReport(*pc, core::DragReport::kHandOver));
    EXPECT_EQ(pc->engine.focus_, 0);
    ASSERT_TRUE(runUntil([&] { return pc->engine.focus_ == 2; }));
    EXPECT_TRUE(pc->input->edgePollRunning());
    EXPECT_EQ(pc->engine.desktop_.clipRect(), pc->engine.desktop_.virtualScreen());
    const auto drop = pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DROP_TARGET);
    ASSERT_EQ(drop.size(), 1u);
    EXPECT_EQ(drop[0].parameter, 0);
    stop(*pc);
}

TEST_F(ClientOutgoingDragTest, AnyOtherAnswerOfTheServerEndsTheDrag) {
    options_.drag = kNever;
    const struct Case {
        const char* name;
        std::vector<std::uint8_t> answers;
    } cases[] = {
        {"refused, flags cleared", {0}},
        {"refused as it was", {core::DragReport::kActive}},
        {"dropped before it was taken", {core::DragReport::kHandOver}},
        {"taken twice", {core::DragReport::kDrop, core::DragReport::kDrop}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pc = newPc();
        dragToTheEdge(*pc);
        for (const auto flags : c.answers) pc->input->HandlePeerDragReport(serverReport(*pc, flags));
        EXPECT_EQ(pc->input->outgoingDragState(), ClientInput::kOutgoingIdle);
        EXPECT_EQ(pc->engine.sent, std::vector<core::Bytes>{kDragEnd});
        ASSERT_EQ(pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DROP_TARGET).size(), 1u);
        EXPECT_EQ(pc->engine.desktop_.clipRect(), pc->engine.desktop_.virtualScreen());
        EXPECT_EQ(pc->engine.focus_, 2);
        // Once ended, a late answer changes nothing.
        pc->input->HandlePeerDragReport(serverReport(*pc, 0));
        EXPECT_EQ(pc->engine.sent.size(), 1u);
        stop(*pc);
    }
}

TEST_F(ClientOutgoingDragTest, ServerPointerAtTheEdgeStartsADragAlongTheReportedStrip) {
    options_.drag = kNever;
    const struct Case {
        std::uint8_t edge;
        core::DragReport::Point cursor;
        platform::Rect strip;
    } cases[] = {
        {1, {1919, 700}, {1919, 0, 1920, 1080}},
        {0, {0, 10}, {0, 0, 1, 1080}},
        {3, {500, 1079}, {0, 1079, 1920, 1080}},
        {2, {500, 0}, {0, 0, 1920, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.edge));
        auto pc = newPc();
        core::DragReport report;
        report.edge = c.edge;
        report.channel = 3;
        report.flags = core::DragReport::kActive;
        report.strip_length = c.edge < 2 ? 1080 : 1920;
        report.cursor = c.cursor;
        pc->input->StartPeerDrag(report);
        const auto reports = pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_REPORT);
        ASSERT_EQ(reports.size(), 1u);
        const auto bytes = core::serialize(report);
        EXPECT_EQ(reports[0].payload, core::Bytes(bytes.begin(), bytes.end()));
        EXPECT_EQ(pc->engine.desktop_.clipRect(), c.strip);
        EXPECT_EQ(pc->input->outgoingDragState(), ClientInput::kOutgoingArmed);
        // While it is armed, and within half a second after it, no other drag starts.
        pc->input->StartPeerDrag(report);
        pc->input->EndDrag(ClientInput::kEndQuietly);
        pc->input->StartPeerDrag(report);
        EXPECT_EQ(pc->engine.eventsOf(core::PipeEvent::PIPE_EVT_DRAG_REPORT).size(), 1u);
        now_ += 1s;
    }
    // No user to drop for, or no desktop program to drag: nothing is clipped.
    for (const bool token : {false, true}) {
        SCOPED_TRACE(token ? "no desktop program" : "no user");
        auto pc = newPc();
        pc->engine.token = token;
        pc->engine.desktop_program = !token;
        pc->input->StartPeerDrag(serverDrag());
        EXPECT_EQ(pc->input->outgoingDragState(), ClientInput::kOutgoingIdle);
        EXPECT_EQ(pc->engine.desktop_.clipRect(), pc->engine.desktop_.virtualScreen());
    }
}

TEST_F(ClientInputTest, DropEffectOfAHeldDragReleasesTheServersButtons) {
    input().OnIncomingDrag(serverDrag());
    // Not yet held by the desktop program: nothing to answer.
    input().OnDropEffect(true);
    EXPECT_TRUE(engine_.sent.empty());
    auto position = serverDrag();
    position.flags = core::DragReport::kDrop | core::DragReport::kActive;
    input().OnDragPosition(position);
    ASSERT_EQ(input().incomingDragState(), ClientInput::kDragHeld);
    engine_.sent.clear();
    input().OnDropEffect(false);
    EXPECT_EQ(input().incomingDragState(), ClientInput::kDragIdle);
    EXPECT_EQ(engine_.sent, (std::vector<core::Bytes>{{0xFE, 0xE1, 0x0B, 0x01, 0x00, 0x00, 0x00}}));
}

}  // namespace
