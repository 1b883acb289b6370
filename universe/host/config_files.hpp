#pragma once

#include "core/device.hpp"
#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "platform/file.hpp"
#include "platform/root.hpp"

#include <asio/any_io_executor.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace Velmar::Host {

// An engine's decoded copy of one device slot record. Position, sharing policy are read by the
// input path from other threads, hence atomic.
struct DeviceSlotState {
    std::atomic<std::uint8_t> position{0};
    std::atomic<std::uint8_t> sharing_policy{0};
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool present = false;
    core::RadioAddress address{};
    bool hello_received = false;
    bool portrait = false;
    std::uint8_t keyboard_layout = 0;
    std::uint8_t device_type = 0;
    std::uint8_t attribute1 = 0;
    std::uint8_t attribute2 = 0;
    std::uint8_t host_name_index = 0;
    std::uint8_t unfilled = 0;  // not taken from the file; the settings code owns it
    std::uint8_t user_option = 0;
    bool return_at_edge = false;
    std::uint8_t mouse_mode = 0;
    std::uint8_t pointer_speed = 0;
    bool clipboard_allowed = false;
    bool prefer_network = false;
    bool win_ctrl_swap = false;
};

void DecodeDeviceSlotRecord(const core::DeviceSlotRecord& record, DeviceSlotState& state);

// What the keyboard filter driver is told about the keyboard hotkey (HID modifier bits).
struct HotkeyMasks {
    std::uint16_t modifier_mask = 0;  // HotkeyModifierMask
    std::uint16_t code = 0;           // HotkeyCode
    std::uint16_t second_mask = 0;    // HotkeySecondMask

    bool operator==(const HotkeyMasks&) const = default;
};

HotkeyMasks ComputeHotkeyMasks(const core::HotkeySettingsBlock& block);

// The settings copies and the two open configuration files of a running engine. The files stay
// open (denying other writers) from the engine's Start to its Stop.
struct EngineConfig {
    core::GeneralSettingsBlock general;  // reserved byte, radio, autostart and port as read
    std::atomic<bool> operation_enabled{false};
    // Read in both modes, so a client-mode writer of the block never stores an unloaded copy.
    core::HotkeySettingsBlock hotkeys;
    platform::File main_file;
    platform::File peer_file;
    std::array<DeviceSlotState, core::kDeviceSlotCount> slots;
    std::array<core::PeerAddressBlock, core::kDeviceSlotCount> slot_data{};
};

struct ServerConfig : EngineConfig {
    HotkeyMasks masks;
    // Per slot: device address in bits 0-47, index byte in bits 48-55; zero for an empty radio.
    std::array<std::atomic<std::uint64_t>, core::kDeviceSlotCount> identity{};
    // Which slot holds each position, and the HID report channel of each position and slot.
    std::array<int, core::kPositionCount> position_slot{-1, -1, -1, -1};
    std::array<int, core::kPositionCount> position_channel{-1, -1, -1, -1};
    std::array<int, core::kDeviceSlotCount> slot_channel{-1, -1, -1, -1, -1, -1};
};

struct ClientConfig : EngineConfig {
    std::array<std::uint8_t, core::KnownServerBlock::kSize> known_server_block_image{};
    core::RadioAddress current_server{};
    std::vector<core::RadioAddress> known_servers;
    std::array<core::KnownServerRecord, core::PeerConfigFile::kKnownServerRecordCount> known_server_records{};
};

std::uint64_t SlotIdentityWord(const core::RadioAddress& address, std::uint8_t index);

// Velmar.Cfg and the per-radio file below the root's ProgramData\Dorvex\Velmar: creation with
// defaults, repair, the change of the local radio, and the engines' readers.
class ConfigFiles {
public:
    using RadioSource = std::function<core::RadioAddress()>;
    using PortProbe = std::function<bool(std::uint16_t)>;

    // Draws of the default port before giving up: with every port taken the draw would never end.
    static constexpr int kMaxPortDraws = 4096;

    ConfigFiles(platform::Root root, RadioSource find_local_radio, PortProbe port_is_free);

    int GetMainConfigPath(std::filesystem::path& out) const;
    int GetPeerConfigPath(std::filesystem::path& out, const core::RadioAddress& radio) const;
    std::filesystem::path certificateDir() const;

    int CreateMainConfigFile(const std::filesystem::path& path, const core::RadioAddress& radio) const;
    int EnsurePeerConfigFile(const core::RadioAddress& radio) const;
    void PurgeStaleCertificates() const;
    int PrepareConfigAndGetMode(std::uint8_t& mode) const;

    int ReadServerConfig(ServerConfig& config) const;
    int ReadClientConfig(ClientConfig& config) const;

    // The removal step: byte 28 of Velmar.Cfg (HID emulation registered) becomes 0; nothing is
    // created when the file is missing.
    void ClearHidEmulationFlag() const;

private:
    core::Result<std::filesystem::path> velmarDir() const;
    int readCommonConfig(EngineConfig& config) const;
    int readSlots(EngineConfig& config, std::array<core::DeviceSlotRecord, core::kDeviceSlotCount>& records) const;

    platform::Root root_;
    RadioSource find_local_radio_;
    PortProbe port_is_free_;
};

// Writers of the open files: one seek, one write of the whole record, one commit. They return 0,
// or -1 when the file is not open, the seek missed or the write fell short. The engine runs each
// as a job on its file strand.
int WriteDeviceSlotRecord(platform::File& file, core::DeviceSlot slot, const core::DeviceSlotRecord& record);
int WriteDeviceSlotData(platform::File& file, core::DeviceSlot slot, const core::PeerAddressBlock& record);
int WriteKnownServerRecord(platform::File& file, std::size_t index, const core::KnownServerRecord& record);
int WriteGeneralSettingsBlock(EngineConfig& config, const core::GeneralSettingsBlock& block);
int WriteHotkeySettingsBlock(EngineConfig& config, const core::HotkeySettingsBlock& block);
int WriteCurrentServerAddress(ClientConfig& config, const core::RadioAddress& address);
int WriteKnownServerList(ClientConfig& config, const std::vector<core::RadioAddress>& list);

// Reset one slot to the defaults with a new address (zero = empty slot) and post the rewrite of
// its record onto the file strand.
void SetServerSlotAddress(ServerConfig& config, const asio::any_io_executor& file_strand, core::DeviceSlot slot,
                          const core::RadioAddress& address);
void SetClientSlotAddress(ClientConfig& config, const asio::any_io_executor& file_strand, core::DeviceSlot slot,
                          const core::RadioAddress& address);

}  // namespace Velmar::Host
