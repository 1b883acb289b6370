#pragma once

#include "core/bytes.hpp"
#include "core/pipe_frame_parser.hpp"
#include "core/settings_records.hpp"
#include "platform/root.hpp"
#include "platform/services.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Kvm {

class ClientEngine;
class Engine;
class ServerEngine;

using PipeDragReport = std::array<std::uint8_t, 36>;
// A pointer event of a mirroring window: bytes 4-5 the button bits (bit 0 left, bit 1 right) and
// the wheel kind, 6-7 the wheel delta, 12-15 x and 16-19 y in 0..0x7FFF, 20-23 non-zero while a
// button is held during a move.
using PointerEventRecord = std::array<std::uint8_t, 24>;

// The input jobs of the desktop program's commands that act on the input router and its HID
// translator. The router provides them; each runs on io context A with its command's arguments
// checked and copied, and checks its own preconditions when it runs.
class PipeInputJobs {
public:
    virtual ~PipeInputJobs() = default;

    virtual void ConnectDeviceJob(int slot) = 0;
    virtual void RunMultimediaKey(int slot, std::uint8_t key, bool down) = 0;
    virtual void RunKeyEvent(std::uint8_t scan_code, std::uint8_t flags) = 0;
    virtual void RunSwitchInput(std::uint8_t position) = 0;
    virtual void RunPointerTarget(std::uint8_t position, std::int32_t x, std::int32_t y) = 0;
    // The buttons are already exchanged when the user swapped them.
    virtual void RunPointerEvent(const PointerEventRecord& event) = 0;
    virtual void RunDragPosition(const PipeDragReport& report) = 0;
    virtual void RunDragEnd() = 0;
    virtual void RunDropEffect(int slot, bool accepted) = 0;
};

// The autostart is turned off: the Run value goes, the maker's service starts on demand only and
// is stopped (a service-control call, never a command line). Failures of each step are ignored.
void DisableAutostart(const platform::Root& root, platform::Services* services);

// The commands of the desktop program that both engines share with the general settings left to
// the engine base: those that need no mode engine's state. True when the command was one of them.
bool DispatchCommonPipeCommand(Engine& engine, const core::ParsedPipeFrame& frame);

// The client engine's commands after the common ones.
void DispatchClientPipeCommand(ClientEngine& engine, const core::ParsedPipeFrame& frame);

// The server engine's commands after the engine base and the common ones: each checked for its
// slot, its parameter and the exact length of its payload, then carried to its venue. Runs on the
// pipe strand.
class ServerPipeCommands {
public:
    explicit ServerPipeCommands(ServerEngine& engine);

    void setInputJobs(PipeInputJobs* jobs) { input_jobs_ = jobs; }
    void Dispatch(const core::ParsedPipeFrame& frame);

    // Read by the HID translator.
    bool scrollInverted() const { return scroll_inverted_.load(); }
    std::uint16_t receiverPort() const { return receiver_port_.load(); }
    std::uint64_t receiverAdapter() const { return receiver_adapter_.load(); }

    // The jobs, on io context A.
    void ApplyHotkeySettings(const core::HotkeySettingsRecord& record);
    void ApplyDeviceSettings(core::DeviceSlot slot, const core::DeviceSettingsRecord& record);
    // Drive sharing turned on or off: the link in the Home folder to the slot's mounted drive.
    void UpdateDriveLink(core::DeviceSlot slot, bool sharing);
    void UpdateDeviceSlots(const std::array<std::uint8_t, 6>& positions);
    // A new slot-of-position table: the link masks, edges and HID channels follow, and the
    // network monitor hears of it.
    void ChangeLayout(const std::array<int, 4>& next);
    void ApplyLayoutChange(const std::array<int, 4>& old_table, const std::array<int, 4>& new_table);
    void StoreDeviceName(core::DeviceSlot slot, const std::string& name);
    void SetReceiverState(std::uint16_t port, std::uint64_t adapter);
    // The slot's record as its state stands, written on the file strand.
    void postSlotRecordWrite(core::DeviceSlot slot);

private:
    void postJob(std::function<void()> job);
    void inputJob(const char* what, std::function<void(PipeInputJobs&)> job);

    ServerEngine& engine_;
    PipeInputJobs* input_jobs_ = nullptr;
    std::atomic<bool> scroll_inverted_{false};
    std::atomic<std::uint16_t> receiver_port_{0};
    std::atomic<std::uint64_t> receiver_adapter_{0};
};

}  // namespace Velmar::Kvm
