#pragma once

#include "core/bytes.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "universe/engine/input/router_services.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <tuple>
#include <vector>

namespace tests {

// The server engine as the input router sees it: the slot tables and link masks are plain
// fields; pipe events and injections are recorded.
class FakeRouterEngine : public Velmar::Kvm::RouterEngine {
public:
    struct PipeEvent {
        std::uint8_t code;
        std::uint8_t parameter;
        core::Bytes payload;
        bool operator==(const PipeEvent&) const = default;
    };

    FakeRouterEngine() {
        EXPECT_TRUE(desktop_.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}}));
    }

    // A device at a position, reached over these links.
    void place(std::uint8_t position, int slot, int index, bool hid, bool control) {
        config_.position_slot[position] = slot;
        config_.position_channel[position] = index;
        config_.slot_channel[static_cast<std::size_t>(slot)] = index;
        config_.slots[static_cast<std::size_t>(slot)].present = true;
        config_.slots[static_cast<std::size_t>(slot)].position = position;
        const auto bit = static_cast<std::uint8_t>(1u << position);
        if (hid) hid_positions |= bit;
        if (control) {
            control_positions |= bit;
            control_slots |= static_cast<std::uint8_t>(1u << slot);
        }
    }

    const Velmar::Host::ServerConfig& config() const override { return config_; }
    std::uint8_t hidLinkedPositions() const override { return hid_positions; }
    std::uint8_t controlLinkedPositions() const override { return control_positions; }
    bool controlChannelUp(int slot) const override { return slot >= 0 && slot < 6 && (control_slots & (1u << slot)); }
    std::uint8_t edgePollMask() const override { return edge_mask; }
    std::uint8_t dragEdgeMask() const override { return drag_mask; }
    bool hasConsoleUserToken() const override { return token; }
    bool stopping() const override { return false; }
    bool consumerKeysHeld() const override { return consumer_keys_held; }
    std::uint8_t koreanLayoutKind() const override { return 0; }
    std::shared_ptr<platform::Event> windowReadyEvent() const override { return window_ready; }
    platform::Desktop& desktop() override { return desktop_; }
    bool sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) override {
        pipe.push_back({code, parameter, core::Bytes(payload.begin(), payload.end())});
        return pipe_up;
    }
    void registerRawMouseInput(int) override {}
    void setWindowThreadPriority(platform::os::ThreadPriority priority) override { window_priorities.push_back(priority); }
    void registerRawKeyboardSink(bool sink) override { window_steps.push_back(sink ? "keyboard sink" : "keyboard removed"); }
    void setHidService(bool start) override { window_steps.push_back(start ? "hid service started" : "hid service stopped"); }
    bool postInputFocus(bool input_left, bool default_desktop) override {
        window_steps.push_back(fmt::format("focus {} {}", input_left ? 1 : 0, default_desktop ? 1 : 0));
        return true;
    }
    void injectEscapeKey() override { ++escapes; }
    void injectPrimaryButton(bool press) override { primary_injections.push_back(press); }
    void injectSecondaryClick() override { ++secondary_clicks; }
    std::uint8_t mouseButtonState() const override {
        std::uint8_t state = 0;
        if (desktop_.keyDown(platform::VK_LBUTTON)) state |= 1;
        if (desktop_.keyDown(platform::VK_RBUTTON)) state |= 2;
        if (desktop_.keyDown(platform::VK_MBUTTON)) state |= 4;
        return state;
    }
    bool buttonsSwapped() const override { return false; }
    void SendHelperTarget(std::uint8_t position) override { helper_targets.push_back(position); }
    void onInputPortsClosed() override { ++ports_closed; }

    // The pipe events of one code, in order.
    std::vector<PipeEvent> events(std::uint8_t code) const {
        std::vector<PipeEvent> out;
        for (const auto& e : pipe)
            if (e.code == code) out.push_back(e);
        return out;
    }
    void pressButton(std::uint32_t down_flag) {
        const platform::Input input = platform::MouseInput{0, 0, 0, down_flag, 0};
        desktop_.sendInput(std::span(&input, 1));
    }

    Velmar::Host::ServerConfig config_;
    std::uint8_t hid_positions = 0, control_positions = 0, control_slots = 0;
    std::uint8_t edge_mask = 0, drag_mask = 0;
    bool token = true;
    bool consumer_keys_held = false;
    bool pipe_up = true;
    std::shared_ptr<platform::Event> window_ready = platform::Event::create(platform::Event::Reset::manual, false);
    platform::sim::VirtualDesktop desktop_;

    std::vector<PipeEvent> pipe;
    std::vector<std::uint8_t> helper_targets;
    std::vector<platform::os::ThreadPriority> window_priorities;
    std::vector<std::string> window_steps;
    std::vector<bool> primary_injections;
    int escapes = 0;
    int secondary_clicks = 0;
    int ports_closed = 0;
};

// The HID translator and report channels: answers from fields, calls recorded.
class FakeHidOutput : public Velmar::Kvm::HidOutputPort {
public:
    struct Select {
        std::uint8_t position;
        int slot, index, code;
        bool operator==(const Select&) const = default;
    };

    bool SelectTarget(std::uint8_t position, int slot, int index, int code) override {
        selects.push_back({position, slot, index, code});
        return select_result;
    }
    void ResetPointer() override { ++pointer_resets; }
    int RouteKeyRecord(const core::KEYBOARD_INPUT_DATA& record) override {
        keys.push_back(record);
        return key_result;
    }
    int RouteMouseRecord(const core::MOUSE_INPUT_DATA& record, std::uint16_t&) override {
        mice.push_back(record);
        return 0;
    }
    std::uint8_t mouseMode() const override { return mouse_mode; }
    void CentrePointer(std::uint16_t x, std::uint16_t y) override { centres.emplace_back(x, y); }
    void SendDragEnd() override { ++drag_ends; }
    void SendPowerKey(int slot) override { power_keys.push_back(slot); }
    void SendConsumerMask(std::uint32_t mask) override { consumer_masks.push_back(mask); }
    void SendSpecialKeyToSlot(int bit, bool pressed) override { special_keys.emplace_back(bit, pressed); }
    void SendMultimediaKey(std::uint16_t code, bool pressed) override { media_keys.emplace_back(code, pressed); }
    void NotifyActive(int index) override { active.push_back(index); }
    void NotifyIdle(int index) override { idle.push_back(index); }
    bool SendHidReport(int index, core::ByteView report) override {
        reports.emplace_back(index, core::Bytes(report.begin(), report.end()));
        return true;
    }

    bool select_result = true;
    int key_result = 0;
    std::uint8_t mouse_mode = 0;

    std::vector<Select> selects;
    std::vector<core::KEYBOARD_INPUT_DATA> keys;
    std::vector<core::MOUSE_INPUT_DATA> mice;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> centres;
    std::vector<int> power_keys, active, idle;
    std::vector<std::uint32_t> consumer_masks;
    std::vector<std::pair<int, bool>> special_keys;
    std::vector<std::pair<std::uint16_t, bool>> media_keys;
    std::vector<std::pair<int, core::Bytes>> reports;
    int pointer_resets = 0;
    int drag_ends = 0;
};

// Frames to a slot's control channel or RFCOMM session, recorded.
class FakeSlotSender : public Velmar::Kvm::ControlSender, public Velmar::Kvm::RfcommSender {
public:
    bool SendControlToSlot(int slot, core::ByteView frame) override {
        control.emplace_back(slot, core::Bytes(frame.begin(), frame.end()));
        return control_up;
    }
    bool SendUrgentToSlot(int slot, core::ByteView frame) override {
        urgent.emplace_back(slot, core::Bytes(frame.begin(), frame.end()));
        return control_up;
    }
    void TellNetworkMonitor(bool away) override { switches.push_back(away); }
    bool SendRfcommMessage(int slot, core::ByteView frame) override {
        rfcomm.emplace_back(slot, core::Bytes(frame.begin(), frame.end()));
        return true;
    }

    bool control_up = true;
    std::vector<std::pair<int, core::Bytes>> control;
    std::vector<std::pair<int, core::Bytes>> urgent;  // mouse records, whose leaving is to be reported
    std::vector<std::pair<int, core::Bytes>> rfcomm;
    std::vector<bool> switches;  // told to the network side: away or back
};

}  // namespace tests
