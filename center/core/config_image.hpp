#pragma once

#include "core/device.hpp"
#include "core/peer_config_file.hpp"
#include "core/settings_records.hpp"
#include "platform/root.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Velmar::Center {

// The desktop program's view of one device slot: decoded from the per-radio file, then kept up to
// date from the engine program's reports. All zero for an absent slot.
struct DeviceRecord {
    std::optional<std::wstring> display_name;  // not from the file
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    bool present = false;
    core::RadioAddress address{};
    bool size_reported = false;
    bool portrait = false;
    std::array<std::uint8_t, 5> bytes13to17{};  // byte 14 (index 1) is the device type
    std::uint8_t icon_index = 0;
    std::uint8_t position = 0;
    bool mouse_dragging = false;
    std::uint8_t mouse_mode = 0;
    std::uint8_t pointer_speed = 0;
    bool clipboard_text_sync = false;
    bool input_channel_network = false;
    bool swap_ctrl_windows = false;
    std::uint8_t policy = 0;

    std::uint8_t deviceType() const { return bytes13to17[1]; }
};

// Of the four per-slot link masks, which follow the state bits 0-3: bit 0 is a connection, bit 2
// the network link.
inline constexpr std::size_t kConnectedMask = 0;
inline constexpr std::size_t kNetworkMask = 2;

// The configuration files as the desktop program reads them, plus the live state the engine
// program reports over the service pipe. Read and written on the GUI thread only.
struct ConfigImage {
    std::uint64_t current_server = 0;  // a 48-bit device address, byte 0 least significant
    std::array<std::uint64_t, core::KnownServerBlock::kListCapacity> known_servers{};
    std::array<DeviceRecord, core::kDeviceSlotCount> devices;
    std::array<std::array<std::uint8_t, core::PeerAddressBlock::kSize>, core::kDeviceSlotCount> device_data{};
    std::array<std::uint8_t, core::KnownServerRecord::kSize> current_server_record{};
    std::uint32_t present_count = 0;
    std::uint16_t tcp_port = 0;
    core::RadioAddress radio{};
    std::uint8_t mode = 0;
    std::uint8_t autostart = 0;
    bool operation_enabled = false;
    bool mouse_hotkey_enabled = false;
    std::uint8_t first_modifier = 0;
    std::uint8_t second_modifier = 0;
    std::uint8_t auto_lock = 0;
    bool resample = false;
    // One mask of slots per link state bit 0-3 (kConnectedMask, kNetworkMask).
    std::array<std::uint8_t, 4> slot_state_sets{};
    std::uint8_t active_position = 255;
    std::uint8_t current_server_index = 0;
    std::uint8_t own_link_state = 0;
};

// The settings record of a slot as its device record holds it: the byte mapping in which
// CoreEngine::SendDeviceSettings stores a record into it.
core::DeviceSettingsRecord DeviceSettingsOf(const DeviceRecord& device);

// Reads Velmar.Cfg and, when a radio is set, its per-radio file. 0, or -1 on any failure (the
// image may then be partly filled).
int ReadConfigFiles(const platform::Root& root, ConfigImage& image);
// After the engine program rewrote one slot: -1 failure, 0 absent, 1 present.
int ReloadDeviceSlot(const platform::Root& root, ConfigImage& image, core::DeviceSlot slot);
// A record counts only with byte 0 set and a non-zero address; otherwise the target is unchanged.
void DecodeDeviceRecord(core::ByteView file_record, DeviceRecord& device);
int ConfigFilePath(const platform::Root& root, std::filesystem::path& path, const core::RadioAddress& address);
void LoadCurrentServerRecord(const platform::Root& root, ConfigImage& image);

}  // namespace Velmar::Center
