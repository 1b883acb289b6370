#include "universe/engine/hid/hid_translator.hpp"

#include "core/control_frame.hpp"
#include "core/drag_report.hpp"
#include "core/hid_report_descriptor.hpp"
#include "core/pipe_frame.hpp"
#include "tests/support/hex.hpp"
#include "tests/universe/engine/hid/hid_descriptor_walker.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Velmar::Kvm::HidTranslator;
using Velmar::Kvm::TargetMouseMode;
using Mouse = core::MOUSE_INPUT_DATA;
using Key = core::KEYBOARD_INPUT_DATA;

std::string hexOf(core::ByteView bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ' ';
        out += fmt::format("{:02X}", bytes[i]);
    }
    return out;
}

// The engine and router as the translator sees them: options per slot, and a record of every
// report, frame and call, with each report checked against the descriptor's declared layout.
class RecordingPort final : public Velmar::Kvm::HidTranslatorPort {
public:
    RecordingPort() : layout_(hid_walker::walk(core::HidReportDescriptor)) {}

    Velmar::Kvm::HidTargetSlot slotOptions(int slot) const override {
        return slot >= 0 && slot < 6 ? slots[static_cast<std::size_t>(slot)] : Velmar::Kvm::HidTargetSlot{};
    }
    bool targetIsBluetooth() const override { return bluetooth; }
    std::uint8_t currentPosition() const override { return position; }
    bool dragCarried() const override { return drag_carried; }
    bool crossDragHeldFor(int) const override { return false; }
    bool buttonsSwapped() const override { return swapped; }
    bool consumerKeysHeld() const override { return false; }
    bool naturalScrolling() const override { return natural_scrolling; }
    std::uint8_t enabledEdges() const override { return 0x0F; }
    bool mouseHotkeyEnabled() const override { return mouse_hotkey; }
    std::uint8_t switchHotkeyMask() const override { return 0x11; }
    std::uint8_t windowHotkeyMask() const override { return 0x44; }
    int routerState() const override { return router_state; }
    int previousRouterState() const override { return 0; }
    std::uint64_t tickCount() const override { return now_ms; }

    bool sendHidReport(int channel, core::ByteView report) override {
        if (auto wrong = hid_walker::checkInputReport(layout_, report)) violations.push_back(*wrong + ": " + hexOf(report));
        reports.push_back(hexOf(report));
        last_channel = channel;
        return channel_connected;
    }
    bool sendFocusIn(int slot, std::uint16_t coordinate, bool drag) override {
        calls.push_back(fmt::format("focus in {} {:04X} {}", slot, coordinate, drag));
        return true;
    }
    bool sendFocusOut(int slot, bool release, bool drag) override {
        calls.push_back(fmt::format("focus out {} {} {}", slot, release, drag));
        return true;
    }
    bool sendPointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons, std::uint8_t) override {
        calls.push_back(fmt::format("pointer {} {} {} {}", slot, x, y, buttons));
        return true;
    }
    void queuePointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons, std::uint8_t) override {
        calls.push_back(fmt::format("queued pointer {} {} {} {}", slot, x, y, buttons));
    }
    bool sendToSlot(int slot, core::ByteView frame) override {
        frames.push_back(fmt::format("{}: {}", slot, hexOf(frame)));
        return peer_up;
    }
    bool sendUrgentToSlot(int slot, core::ByteView frame) override {
        frames.push_back(fmt::format("{} urgent: {}", slot, hexOf(frame)));
        return peer_up;
    }
    std::optional<bool> sendPendingClipboard(int slot) override {
        calls.push_back(fmt::format("clipboard {}", slot));
        return clipboard_result;
    }
    void sendDragEnd() override { calls.push_back("drag end"); }
    void endCarriedDrag(std::uint16_t coordinate) override { calls.push_back(fmt::format("end drag {}", coordinate)); }
    void queueReportDone() override { ++report_done; }
    void queueFreeCursor() override { calls.push_back("free cursor"); }
    void holdCursor() override { calls.push_back("hold cursor"); }
    void releaseHeldButtons() override { calls.push_back("release held buttons"); }
    void sendPipeEvent(std::uint8_t code, std::uint8_t parameter) override {
        calls.push_back(fmt::format("pipe event {} {}", code, parameter));
    }
    void postVolumeRepeat(std::uint16_t media_code, bool held) override {
        calls.push_back(fmt::format("volume repeat {} {}", media_code, held));
    }

    std::array<Velmar::Kvm::HidTargetSlot, 6> slots{};
    bool bluetooth = true;
    std::uint8_t position = 0;
    bool drag_carried = false;
    bool swapped = false;
    bool natural_scrolling = false;
    bool mouse_hotkey = true;
    int router_state = 1;
    std::uint64_t now_ms = 100000;
    bool channel_connected = true;
    bool peer_up = true;
    std::optional<bool> clipboard_result;

    std::vector<std::string> reports;
    std::vector<std::string> frames;
    std::vector<std::string> calls;
    std::vector<std::string> violations;
    int report_done = 0;
    int last_channel = -1;

private:
    hid_walker::Layout layout_;
};

Mouse mouseMove(int dx, int dy) {
    Mouse record;
    record.last_x = dx;
    record.last_y = dy;
    return record;
}

Mouse buttonRecord(std::uint16_t flags) {
    Mouse record;
    record.button_flags = flags;
    return record;
}

Mouse wheel(std::uint16_t kind, int delta, std::uint16_t unit_id = 0) {
    Mouse record;
    record.unit_id = unit_id;
    record.button_flags = kind;
    record.button_data = static_cast<std::uint16_t>(static_cast<std::int16_t>(delta));
    return record;
}

Key key(std::uint16_t make_code, std::uint16_t flags, std::uint16_t unit_id = 0) {
    return Key{unit_id, make_code, flags, 0, 0};
}

class HidTranslatorTest : public ::testing::Test {
protected:
    HidTranslatorTest() {
        for (auto& slot : port.slots) {
            slot.width = 1920;
            slot.height = 1080;
        }
    }
    ~HidTranslatorTest() override {
        // Whatever a test did, every report it produced keeps to the descriptor.
        EXPECT_TRUE(port.violations.empty()) << port.violations.front();
    }

    // A Bluetooth target at the position, slot 2 on channel 1.
    void select(std::uint8_t position, TargetMouseMode mode, std::uint16_t coordinate = HidTranslator::kNoEntryPosition) {
        port.slots[2].mouse_mode = mode;
        port.slots[2].position = position;
        port.position = position;
        translator.ResetPointer(1, 2);
        ASSERT_EQ(translator.SelectTarget(false, position, 2, 1, coordinate), 1);
        port.reports.clear();
        port.calls.clear();
    }

    int route(Mouse record) {
        std::uint16_t out = 0;
        const int result = translator.RouteMouseRecord(record, out);
        last_out = out;
        return result;
    }

    int press(Key record) { return translator.RouteKeyRecord(record); }

    RecordingPort port;
    HidTranslator translator{port};
    std::uint16_t last_out = 0;
};

TEST_F(HidTranslatorTest, LeftCtrlAndAGoOutAsKeyboardReports) {
    select(0, TargetMouseMode::relative);
    EXPECT_EQ(press(key(0x1D, Key::KEY_MAKE)), 0);
    EXPECT_EQ(press(key(0x1E, Key::KEY_MAKE)), 0);
    EXPECT_EQ(press(key(0x1E, Key::KEY_BREAK)), 0);
    EXPECT_EQ(press(key(0x1D, Key::KEY_BREAK)), 0);
    EXPECT_EQ(port.reports, (std::vector<std::string>{
                                "A1 01 01 00 00 00 00 00 00 00",
                                "A1 01 01 00 04 00 00 00 00 00",
                                "A1 01 01 00 00 00 00 00 00 00",
                                "A1 01 00 00 00 00 00 00 00 00",
                            }));
    EXPECT_EQ(port.last_channel, 1);
}

TEST_F(HidTranslatorTest, KeyRecordsBecomeTheirUsages) {
    struct Case {
        const char* name;
        std::vector<Key> records;
        std::vector<std::string> reports;
    };
    const std::uint16_t e0 = Key::KEY_E0, e1 = Key::KEY_E1, up = Key::KEY_BREAK;
    const Case cases[] = {
        {"Print Screen behind its fake shift",
         {key(0x2A, e0), key(0x37, e0)},
         {"A1 01 00 00 46 00 00 00 00 00"}},
        {"Pause sequence: one usage 0x48 press and its release",
         {key(0x1D, e1), key(0x45, 0), key(0x1D, e1 | up), key(0x45, up)},
         {"A1 01 00 00 48 00 00 00 00 00", "A1 01 00 00 00 00 00 00 00 00"}},
        {"a release never pressed here goes out as press and release",
         {key(0x1E, up)},
         {"A1 01 00 00 04 00 00 00 00 00", "A1 01 00 00 00 00 00 00 00 00"}},
        {"backslash always as 0x31", {key(0x2B, 0)}, {"A1 01 00 00 31 00 00 00 00 00"}},
        {"F24 and LANG5 share 0x76: usage 0x73", {key(0x76, 0)}, {"A1 01 00 00 73 00 00 00 00 00"}},
        {"Right Alt needs its E0", {key(0x38, e0)}, {"A1 01 40 00 00 00 00 00 00 00"}},
        {"Korean Right Alt: Hangul alone, then released",
         {key(0x38, e0, 0x8000)},
         {"A1 01 00 00 90 00 00 00 00 00", "A1 01 00 00 00 00 00 00 00 00"}},
        {"Korean Right Ctrl: Hanja", {key(0x1D, e0, 0x4000)},
         {"A1 01 00 00 91 00 00 00 00 00", "A1 01 00 00 00 00 00 00 00 00"}},
        {"a key without usage is dropped", {key(0x7F, 0)}, {}},
        {"a seventh key is not recorded",
         {key(0x10, 0), key(0x11, 0), key(0x12, 0), key(0x13, 0), key(0x14, 0), key(0x15, 0), key(0x16, 0)},
         {"A1 01 00 00 14 00 00 00 00 00", "A1 01 00 00 14 1A 00 00 00 00", "A1 01 00 00 14 1A 08 00 00 00",
          "A1 01 00 00 14 1A 08 15 00 00", "A1 01 00 00 14 1A 08 15 17 00", "A1 01 00 00 14 1A 08 15 17 1C",
          "A1 01 00 00 14 1A 08 15 17 1C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(0, TargetMouseMode::relative);
        translator.ResetPointer(1, 2);
        for (auto record : c.records) EXPECT_EQ(press(record), 0);
        EXPECT_EQ(port.reports, c.reports);
    }
}

TEST_F(HidTranslatorTest, SwapOptionExchangesCtrlAndWindowsOnBothKindsOfTarget) {
    port.slots[2].swap_ctrl_windows = true;
    select(0, TargetMouseMode::relative);
    press(key(0x1D, Key::KEY_MAKE));
    press(key(0x5B, Key::KEY_E0));
    press(key(0x1D, Key::KEY_BREAK));
    EXPECT_EQ(port.reports, (std::vector<std::string>{"A1 01 08 00 00 00 00 00 00 00", "A1 01 09 00 00 00 00 00 00 00",
                                                      "A1 01 01 00 00 00 00 00 00 00"}));

    // A client PC gets the records themselves, changed.
    port.bluetooth = false;
    ASSERT_EQ(translator.SelectTarget(false, 0, 2, 1, 0x1234), 1);
    port.frames.clear();
    press(key(0x1D, Key::KEY_MAKE));
    press(key(0x5B, Key::KEY_E0 | Key::KEY_BREAK));
    EXPECT_EQ(port.frames, (std::vector<std::string>{"2: FE E1 04 0C 00 00 00 00 5B 00 02 00 00 00 00 00 00 00",
                                                     "2: FE E1 04 0C 00 00 00 00 1D 00 01 00 00 00 00 00 00 00"}));
}

TEST_F(HidTranslatorTest, SwitchHotkeyIsBothCtrlKeysPressedThenReleasedAlone) {
    select(0, TargetMouseMode::relative);
    EXPECT_EQ(press(key(0x1D, 0)), 0);
    EXPECT_EQ(press(key(0x1D, Key::KEY_E0)), 0);
    EXPECT_EQ(press(key(0x1D, Key::KEY_BREAK)), 0);
    EXPECT_EQ(press(key(0x1D, Key::KEY_E0 | Key::KEY_BREAK)), HidTranslator::kHotkey);

    // A key in between restarts the machine.
    EXPECT_EQ(press(key(0x1D, 0)), 0);
    EXPECT_EQ(press(key(0x1D, Key::KEY_E0)), 0);
    EXPECT_EQ(press(key(0x1D, Key::KEY_BREAK)), 0);
    EXPECT_EQ(press(key(0x1E, 0)), 0);
    EXPECT_EQ(press(key(0x1E, Key::KEY_BREAK)), 0);
    EXPECT_EQ(press(key(0x1D, Key::KEY_E0 | Key::KEY_BREAK)), 0);

    // In touch mode the hotkey hands the physical mouse to the target and back.
    select(0, TargetMouseMode::touch);
    for (auto record : {key(0x1D, 0), key(0x1D, Key::KEY_E0), key(0x1D, Key::KEY_BREAK)}) press(record);
    EXPECT_EQ(press(key(0x1D, Key::KEY_E0 | Key::KEY_BREAK)), 0);
    EXPECT_EQ(translator.mouseMode(), TargetMouseMode::relative);
    EXPECT_TRUE(translator.touchRelative());
    for (auto record : {key(0x1D, 0), key(0x1D, Key::KEY_E0), key(0x1D, Key::KEY_BREAK)}) press(record);
    EXPECT_EQ(press(key(0x1D, Key::KEY_E0 | Key::KEY_BREAK)), 0);
    EXPECT_EQ(translator.mouseMode(), TargetMouseMode::touch);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"hold cursor", "free cursor"}));
}

TEST_F(HidTranslatorTest, WindowHotkeyAsksTheMirroringWindowForFullScreen) {
    port.router_state = 2;
    select(0, TargetMouseMode::touch);
    for (auto record : {key(0x38, 0), key(0x38, Key::KEY_E0), key(0x38, Key::KEY_BREAK)}) press(record);
    EXPECT_TRUE(port.calls.empty());
    press(key(0x38, Key::KEY_E0 | Key::KEY_BREAK));
    EXPECT_EQ(port.calls, (std::vector<std::string>{fmt::format("pipe event {} 1", core::PipeEvent::PIPE_EVT_WINDOW_REQUEST)}));
}

TEST_F(HidTranslatorTest, ConsumerAndMediaKeysUseTheNineteenBitMask) {
    select(0, TargetMouseMode::relative);
    EXPECT_EQ(press(key(0x30, Key::KEY_E0)), 0);  // volume up
    EXPECT_EQ(press(key(0x30, Key::KEY_E0 | Key::KEY_BREAK)), 0);
    translator.SendMultimediaKey(171, true);  // media select, bit 8
    translator.SendMultimediaKey(156, true);  // bookmarks, bit 18
    translator.SendMultimediaKey(171, false);
    translator.SendMultimediaKey(999, true);
    EXPECT_EQ(port.reports, (std::vector<std::string>{"A1 03 40 00 00", "A1 03 00 00 00", "A1 03 00 01 00",
                                                      "A1 03 00 01 04", "A1 03 00 00 04"}));
    EXPECT_EQ(translator.SendConsumerMask(0xFFFFFFFF), 0);
    EXPECT_EQ(port.reports.back(), "A1 03 FF FF 07") << "the padding bits stay zero";

    port.channel_connected = false;
    EXPECT_EQ(press(key(0x20, Key::KEY_E0)), HidTranslator::kTargetFailed);
}

TEST_F(HidTranslatorTest, PowerKeyDependsOnTheDeviceType) {
    struct Case {
        std::uint8_t device_type;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {0x00, {"A1 03 01 00 00", "A1 03 00 00 00"}},
        {0x80, {"A1 02 02", "A1 02 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device_type);
        port.slots[2].device_type = c.device_type;
        select(0, TargetMouseMode::touch);
        translator.SendMultimediaKey(116, false);
        EXPECT_TRUE(port.reports.empty()) << "power acts on the press only";
        translator.SendMultimediaKey(116, true);
        EXPECT_EQ(port.reports, c.reports);
    }
}

TEST_F(HidTranslatorTest, NetworkTargetsGetKeyRecordsAndMediaKeyRecords) {
    port.bluetooth = false;
    ASSERT_EQ(translator.SelectTarget(false, 1, 3, 0, 0x0100), 1);
    EXPECT_EQ(port.frames, (std::vector<std::string>{"3: FE E1 01 03 00 00 05 00 01"}));
    port.frames.clear();

    // Volume up: make and break at once, the engine window repeats it while held.
    EXPECT_EQ(press(key(0x30, Key::KEY_E0)), 0);
    EXPECT_EQ(press(key(0x30, Key::KEY_E0 | Key::KEY_BREAK)), 0);
    EXPECT_EQ(port.frames, (std::vector<std::string>{"3: FE E1 04 0C 00 00 00 00 30 00 02 00 00 00 00 00 00 00",
                                                     "3: FE E1 04 0C 00 00 00 00 30 00 03 00 00 00 00 00 00 00",
                                                     "3: FE E1 04 0C 00 00 00 00 30 00 03 00 00 00 00 00 00 00"}));
    EXPECT_EQ(port.calls, (std::vector<std::string>{"volume repeat 115 true", "volume repeat 115 false"}));
    port.frames.clear();

    // Korean Right Alt: Hangul as a lone break record; its release is not sent.
    EXPECT_EQ(press(key(0x38, Key::KEY_E0, 0x8000)), 0);
    EXPECT_EQ(press(key(0x38, Key::KEY_E0 | Key::KEY_BREAK, 0x8000)), 0);
    EXPECT_EQ(port.frames, (std::vector<std::string>{"3: FE E1 04 0C 00 00 00 00 72 00 01 00 00 00 00 00 00 00"}));
    port.frames.clear();

    translator.SendMultimediaKey(171, true);  // media select is not sent to a PC
    translator.SendMultimediaKey(116, true);  // power: make and break
    translator.SendMultimediaKey(163, true);  // next track
    EXPECT_EQ(port.frames,
              (std::vector<std::string>{
                  "3: FE E1 04 18 00 00 00 00 5F 00 02 00 00 00 00 00 00 00 00 00 5F 00 03 00 00 00 00 00 00 00",
                  "3: FE E1 04 0C 00 00 00 00 19 00 02 00 00 00 00 00 00 00"}));

    port.peer_up = false;
    EXPECT_EQ(press(key(0x1E, 0)), HidTranslator::kTargetFailed);
    EXPECT_EQ(translator.SelectTarget(false, 1, 6, 0, 0), 0) << "slots above 5 are never sent to";
}

TEST_F(HidTranslatorTest, NetworkFocusCarriesThePendingClipboardOnce) {
    port.bluetooth = false;
    port.slots[3].clipboard = true;
    port.clipboard_result = false;
    EXPECT_EQ(translator.SelectTarget(false, 2, 3, 0, 0), 0) << "the clipboard send's result is the answer";
    EXPECT_EQ(port.calls, (std::vector<std::string>{"clipboard 3"}));
    port.calls.clear();
    port.slots[3].sharing_policy = 0x02;
    EXPECT_EQ(translator.SelectTarget(false, 2, 3, 0, 0), 1);
    EXPECT_TRUE(port.calls.empty()) << "the sharing policy keeps the clipboard off this client";
}

TEST_F(HidTranslatorTest, RelativeMotionWheelAndPanAreClampedToTheDeclaredRange) {
    select(0, TargetMouseMode::relative);
    struct Case {
        const char* name;
        Mouse record;
        std::string report;
    };
    const Case cases[] = {
        {"small move", mouseMove(5, -3), "A1 04 00 05 FD 00 00"},
        {"-300 is -127", mouseMove(-300, 300), "A1 04 00 81 7F 00 00"},
        {"one notch up", wheel(Mouse::MOUSE_WHEEL, 120), "A1 04 00 00 00 01 00"},
        {"two notches down", wheel(Mouse::MOUSE_WHEEL, -240), "A1 04 00 00 00 FE 00"},
        {"a part notch truncates toward zero", wheel(Mouse::MOUSE_WHEEL, -119), "A1 04 00 00 00 00 00"},
        {"pan three notches", wheel(Mouse::MOUSE_HWHEEL, 360), "A1 04 00 00 00 00 03"},
        {"a huge wheel delta", wheel(Mouse::MOUSE_WHEEL, -32768), "A1 04 00 00 00 81 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.reports.clear();
        EXPECT_EQ(route(c.record), 0);
        EXPECT_EQ(port.reports, std::vector<std::string>{c.report});
    }
}

TEST_F(HidTranslatorTest, TouchpadWheelStepsGatherIntoWholeNotches) {
    select(0, TargetMouseMode::relative);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(route(wheel(Mouse::MOUSE_WHEEL, 30, HidTranslator::kRawInputRecord)), 0);
        port.now_ms += 100;
    }
    EXPECT_TRUE(port.reports.empty());
    EXPECT_EQ(port.report_done, 3) << "each swallowed record frees the mouse port";
    EXPECT_EQ(route(wheel(Mouse::MOUSE_WHEEL, 30, HidTranslator::kRawInputRecord)), 0);
    EXPECT_EQ(port.reports, std::vector<std::string>{"A1 04 00 00 00 01 00"});

    // After a pause of more than two seconds the sum starts over.
    port.reports.clear();
    for (int i = 0; i < 3; ++i) route(wheel(Mouse::MOUSE_WHEEL, 30, HidTranslator::kRawInputRecord));
    port.now_ms += 2001;
    route(wheel(Mouse::MOUSE_WHEEL, 30, HidTranslator::kRawInputRecord));
    EXPECT_TRUE(port.reports.empty());
}

TEST_F(HidTranslatorTest, MiddleButtonIsTheMouseHotkeyUnlessDisabled) {
    select(0, TargetMouseMode::relative);
    EXPECT_EQ(route(buttonRecord(Mouse::MOUSE_MIDDLE_BUTTON_DOWN)), 0);
    EXPECT_EQ(route(buttonRecord(Mouse::MOUSE_MIDDLE_BUTTON_UP)), HidTranslator::kHotkey);
    EXPECT_TRUE(port.reports.empty());
    EXPECT_EQ(port.report_done, 2);

    port.mouse_hotkey = false;
    EXPECT_EQ(route(buttonRecord(Mouse::MOUSE_MIDDLE_BUTTON_DOWN)), 0);
    EXPECT_EQ(route(buttonRecord(Mouse::MOUSE_MIDDLE_BUTTON_UP)), 0);
    EXPECT_EQ(port.reports, (std::vector<std::string>{"A1 04 04 00 00 00 00", "A1 04 00 00 00 00 00"}));
}

TEST_F(HidTranslatorTest, EntryAtTheEdgePlacesTheAbsolutePointer) {
    struct Case {
        std::uint8_t position;
        std::uint16_t width, height;
        std::int32_t x, y;
        std::string report;
    };
    // X = x * 32768 / width truncated: 1918 * 32768 / 1920 = 32733 (0x7FDD); 32768 / 1920 = 17.
    const Case cases[] = {
        {0, 1920, 1080, 1918, 540, "A1 05 DD 7F 00 40"},
        {1, 1920, 1080, 1, 540, "A1 05 11 00 00 40"},
        {2, 1920, 1080, 960, 1078, "A1 05 00 40 C3 7F"},
        {3, 1920, 1080, 960, 1, "A1 05 00 40 1E 00"},
        {0, 5, 0, 1022, 512, "A1 05 C0 7F 00 40"},  // a missing size counts as 1024
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << int(c.position) << " " << c.width << "x" << c.height);
        port.slots[2].width = c.width;
        port.slots[2].height = c.height;
        port.slots[2].mouse_mode = TargetMouseMode::absolute;
        port.position = c.position;
        port.reports.clear();
        port.calls.clear();
        ASSERT_EQ(translator.SelectTarget(false, c.position, 2, 1, 16384), 1);
        EXPECT_EQ(port.reports, (std::vector<std::string>{"A1 04 00 00 00 00 00", c.report}));
        EXPECT_EQ(translator.channelState(1).x, c.x);
        EXPECT_EQ(translator.channelState(1).y, c.y);
        EXPECT_EQ(port.calls, (std::vector<std::string>{"focus out 2 true false", "focus out 2 false false"}));
    }

    // No entry position: the channel's pointer stays where it was.
    port.reports.clear();
    ASSERT_EQ(translator.SelectTarget(false, 0, 2, 1, HidTranslator::kNoEntryPosition), 1);
    EXPECT_EQ(port.reports.back(), "A1 05 C0 7F 00 40");
    port.channel_connected = false;
    EXPECT_EQ(translator.SelectTarget(false, 0, 2, 1, 16384), 0);
}

TEST_F(HidTranslatorTest, AbsoluteTargetsSendClicksAndMovesApart) {
    select(1, TargetMouseMode::absolute, 16384);
    EXPECT_EQ(route(buttonRecord(Mouse::MOUSE_LEFT_BUTTON_DOWN)), 0);
    EXPECT_EQ(port.reports, std::vector<std::string>{"A1 04 01 00 00 00 00"});
    port.reports.clear();
    EXPECT_EQ(route(buttonRecord(Mouse::MOUSE_LEFT_BUTTON_UP)), 0);
    port.reports.clear();
    EXPECT_EQ(route(mouseMove(10, 0)), 0);
    // Speed 6: 3 pixels a count; x 1 + 30 = 31, X = 31 * 32768 / 1920 = 529.
    EXPECT_EQ(port.reports, std::vector<std::string>{"A1 05 11 02 00 40"});

    // Leaving through the edge that faces this PC gives the place along it.
    port.reports.clear();
    EXPECT_EQ(route(mouseMove(-100, 0)), HidTranslator::kLeftAtEdge);
    EXPECT_EQ(last_out, 0x4000);
    port.slots[2].return_at_edge = false;
    select(1, TargetMouseMode::absolute, 16384);
    EXPECT_EQ(route(mouseMove(-100, 0)), 0);
    EXPECT_EQ(translator.channelState(1).x, 0);

    // Speed 1 moves nothing for a single count.
    port.slots[2].pointer_speed = 1;
    EXPECT_EQ(route(mouseMove(1, 1)), 0);
    EXPECT_EQ(translator.channelState(1).x, 0);
}

TEST_F(HidTranslatorTest, DeviceTypeC1DragsBySessionFramesAndHoversByPen) {
    port.slots[2].device_type = 0xC1;
    select(0, TargetMouseMode::absolute, 16384);
    EXPECT_TRUE(port.reports.empty()) << "no release report to this device type";
    route(mouseMove(-10, 0));
    // x 1918 - 30 = 1888, X = 1888 * 32768 / 1920 = 32221 (0x7DDD).
    EXPECT_EQ(port.reports, std::vector<std::string>{"A1 06 10 DD 7D 00 40 00 00"});
    route(buttonRecord(Mouse::MOUSE_LEFT_BUTTON_DOWN));
    port.reports.clear();
    route(mouseMove(-10, 0));
    EXPECT_TRUE(port.reports.empty());
    EXPECT_EQ(port.calls, std::vector<std::string>{"queued pointer 2 31709 16384 1"});
}

TEST_F(HidTranslatorTest, ADragLeavingAnAbsoluteTargetIsReportedAtMostEvery200Ms) {
    select(1, TargetMouseMode::absolute, 16384);
    route(buttonRecord(Mouse::MOUSE_LEFT_BUTTON_DOWN));
    port.frames.clear();
    EXPECT_EQ(route(mouseMove(-100, 0)), 0);
    ASSERT_EQ(port.frames.size(), 1u);
    const auto frame = tests::hex(port.frames[0].substr(3));
    ASSERT_EQ(frame.size(), core::ControlFrame::kHeaderSize + core::DragReport::kSize);
    EXPECT_EQ(frame[2], core::CTRL_MSG_POSITION_REPORT_TO_CLIENT);
    const auto report = core::parseDragReport(core::ByteView(frame).subspan(core::ControlFrame::kHeaderSize));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->edge, 0);
    EXPECT_EQ(report->flags, core::DragReport::kActive);
    EXPECT_EQ(report->coordinate, 0x4000);
    EXPECT_EQ(report->strip_length, 1080);
    EXPECT_EQ(report->cursor, (core::DragReport::Point{0, 540}));
    EXPECT_EQ(report->strip_point, (core::DragReport::Point{0, 0}));
    EXPECT_EQ(report->monitor_corner, (core::DragReport::Point{1919, 1079}));

    port.now_ms += 200;
    route(mouseMove(-1, 0));
    EXPECT_EQ(port.frames.size(), 1u);
    port.now_ms += 1;
    route(mouseMove(-1, 0));
    EXPECT_EQ(port.frames.size(), 2u);
}

TEST_F(HidTranslatorTest, PenTargetsGetTipAndBarrelFromTheButtons) {
    select(0, TargetMouseMode::pen, 16384);
    route(buttonRecord(Mouse::MOUSE_LEFT_BUTTON_DOWN));
    route(buttonRecord(Mouse::MOUSE_RIGHT_BUTTON_DOWN));
    route(wheel(Mouse::MOUSE_WHEEL, 120));
    EXPECT_EQ(port.reports, (std::vector<std::string>{"A1 06 11 DD 7F 00 40 FF 00", "A1 06 13 DD 7F 00 40 FF 00",
                                                      "A1 06 13 DD 7F 00 40 FF 00", "A1 04 00 00 00 01 00"}));
    // Input held: the pen does not leave at the edge.
    EXPECT_EQ(route(mouseMove(100, 0)), 0);
    route(buttonRecord(Mouse::MOUSE_LEFT_BUTTON_UP | Mouse::MOUSE_RIGHT_BUTTON_UP));
    EXPECT_EQ(route(mouseMove(100, 0)), HidTranslator::kLeftAtEdge);
}

TEST_F(HidTranslatorTest, MirroringWindowPointerEvents) {
    select(0, TargetMouseMode::touch);
    Velmar::Kvm::HidPointerEvent event;
    event.buttons_and_wheel = 0x01;
    event.x = 100;
    event.y = 200;
    EXPECT_EQ(translator.SendPointerEventAsPen(event), 1);
    event.buttons_and_wheel = 0x0400;
    event.wheel_delta = -120;
    EXPECT_EQ(translator.SendPointerEventAsPen(event), 1);
    EXPECT_EQ(port.reports, (std::vector<std::string>{"A1 06 11 64 00 C8 00 FF 00", "A1 04 00 00 00 FF 00"}));

    // A middle click hands the physical mouse to the target.
    event = {};
    event.buttons_and_wheel = 0x04;
    translator.SendPointerEventAsPen(event);
    event.buttons_and_wheel = 0;
    EXPECT_EQ(translator.SendPointerEventAsPen(event), 1);
    EXPECT_EQ(port.calls, std::vector<std::string>{"hold cursor"});
    EXPECT_EQ(translator.mouseMode(), TargetMouseMode::relative);
    // The mouse hotkey gives it back.
    route(buttonRecord(Mouse::MOUSE_MIDDLE_BUTTON_DOWN));
    EXPECT_EQ(route(buttonRecord(Mouse::MOUSE_MIDDLE_BUTTON_UP)), 0);
    EXPECT_EQ(translator.mouseMode(), TargetMouseMode::touch);
    EXPECT_EQ(port.calls.back(), "free cursor");
}

TEST_F(HidTranslatorTest, ResetPointerCentresOnTheSlotsScreen) {
    port.slots[4].width = 0;
    port.slots[4].height = 5;
    translator.ResetPointer(3, 4);
    EXPECT_EQ(translator.channelState(3).x, 512);
    EXPECT_EQ(translator.channelState(3).y, 512);
    EXPECT_EQ(translator.channelState(3).scaled_x, 0x4000);
}

TEST_F(HidTranslatorTest, EveryReportOfARandomSessionKeepsToTheDescriptor) {
    // A fixed seed: the same session on every run, covering extreme motion and wheel deltas,
    // every button flag, every key code and media key, in each mouse mode and device type.
    std::mt19937 random(20261216);
    auto any = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::size_t reports = 0;
    for (const auto mode : {TargetMouseMode::relative, TargetMouseMode::absolute, TargetMouseMode::pen,
                            TargetMouseMode::touch}) {
        for (const std::uint8_t device_type : {0x00, 0x80, 0xC1}) {
            SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " device type " << int(device_type));
            port.slots[2].device_type = device_type;
            port.slots[2].pointer_speed = static_cast<std::uint8_t>(any(1, 20));
            select(static_cast<std::uint8_t>(any(0, 3)), mode, static_cast<std::uint16_t>(any(0, 0x7FFF)));
            for (int i = 0; i < 500; ++i) {
                Mouse record;
                record.unit_id = any(0, 1) ? HidTranslator::kRawInputRecord : 0;
                record.button_flags = static_cast<std::uint16_t>(any(0, 3) == 0 ? 1 << any(0, 11) : 0);
                record.button_data = static_cast<std::uint16_t>(any(-32768, 32767));
                record.last_x = any(-100000, 100000);
                record.last_y = any(-100000, 100000);
                route(record);
                Key typed{0, static_cast<std::uint16_t>(any(0, 0x7F)), static_cast<std::uint16_t>(any(0, 7)), 0, 0};
                press(typed);
                translator.SendMultimediaKey(static_cast<std::uint16_t>(any(100, 220)), any(0, 1) == 1);
            }
            reports += port.reports.size();
        }
    }
    EXPECT_GT(reports, 5000u);
}

TEST(HidTargetSlot, IsTakenFromTheDecodedSlotRecord) {
    Velmar::Host::DeviceSlotState state;
    state.width = 2732;
    state.height = 2048;
    state.mouse_mode = 2;
    state.device_type = 0xC1;
    state.return_at_edge = true;
    state.pointer_speed = 4;
    state.clipboard_allowed = true;
    state.win_ctrl_swap = true;
    state.sharing_policy = 0x02;
    state.position = 3;
    const auto slot = Velmar::Kvm::hidTargetSlotOf(state);
    EXPECT_EQ(slot.width, 2732);
    EXPECT_EQ(slot.height, 2048);
    EXPECT_EQ(slot.mouse_mode, TargetMouseMode::pen);
    EXPECT_EQ(slot.device_type, 0xC1);
    EXPECT_TRUE(slot.return_at_edge);
    EXPECT_EQ(slot.pointer_speed, 4);
    EXPECT_TRUE(slot.clipboard);
    EXPECT_TRUE(slot.swap_ctrl_windows);
    EXPECT_EQ(slot.sharing_policy, 0x02);
    EXPECT_EQ(slot.position, 3);
    state.mouse_mode = 9;
    EXPECT_EQ(Velmar::Kvm::hidTargetSlotOf(state).mouse_mode, TargetMouseMode::relative) << "an unknown mode is relative";
}

TEST_F(HidTranslatorTest, RecordsToAPeerCarryTheHeldMark) {
    port.bluetooth = false;
    ASSERT_EQ(translator.SelectTarget(false, 0, 1, 0, 0), 1);
    port.frames.clear();
    press(key(0x2A, 0));  // Left Shift held
    EXPECT_EQ(route(mouseMove(1, 2)), 0);
    EXPECT_EQ(port.frames.back(),
              "1 urgent: FE E1 05 18 00 00 00 80 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00");
    port.peer_up = false;
    EXPECT_EQ(route(mouseMove(1, 2)), HidTranslator::kTargetFailed);
}

}  // namespace
