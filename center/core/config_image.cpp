#include "center/core/config_image.hpp"

#include "core/log.hpp"
#include "core/main_config_record.hpp"
#include "platform/file.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace Velmar::Center {
namespace {

// The engine program keeps the files open for writing: read them sharing both ways. One that is
// there but cannot be opened (not a regular file, say) reads as missing, with a line saying why.
core::Result<platform::File> openShared(const std::filesystem::path& path) {
    using platform::File;
    auto file = File::open(path, File::Access::read, File::Share::readWrite, File::Disposition::openExisting);
    if (!file && file.error().code != std::errc::no_such_file_or_directory)
        core::log::warn("config", "{} is not used: {}", path.string(), file.error().message());
    return file;
}

core::Result<std::filesystem::path> velmarDir(const platform::Root& root) {
    auto program_data = root.programData();
    if (!program_data) return program_data.error();
    return *program_data / "Dorvex" / "Velmar";
}

bool readExactly(platform::File& file, core::MutableByteView out) {
    auto got = file.read(out);
    return got && *got == out.size();
}

bool seekTo(platform::File& file, std::uint64_t offset) {
    auto at = file.seek(offset);
    return at && *at == offset;
}

std::uint64_t addressWord(core::ByteView six) { return core::loadLe48(six.data()); }

void recountPresent(ConfigImage& image) {
    image.present_count = static_cast<std::uint32_t>(
        std::count_if(image.devices.begin(), image.devices.end(), [](const DeviceRecord& d) { return d.present; }));
}

// The first of at most ten known-server records (from the file's current position) that belongs
// to the current server.
void findCurrentServerRecord(platform::File& file, ConfigImage& image, bool& short_read) {
    short_read = false;
    for (std::uint8_t index = 0; index < core::PeerConfigFile::kKnownServerRecordCount; ++index) {
        std::array<std::uint8_t, core::KnownServerRecord::kSize> record{};
        if (!readExactly(file, record)) {
            short_read = true;
            return;
        }
        if (addressWord(record) == image.current_server) {
            image.current_server_record = record;
            image.current_server_index = index;
            return;
        }
    }
}

}  // namespace

int ConfigFilePath(const platform::Root& root, std::filesystem::path& path, const core::RadioAddress& a) {
    auto dir = velmarDir(root);
    if (!dir) return -1;
    path = *dir / fmt::format("Velmar_{:02X}_{:02X}_{:02X}_{:02X}_{:02X}_{:02X}.Cfg", a[5], a[4], a[3], a[2], a[1], a[0]);
    return 0;
}

void DecodeDeviceRecord(core::ByteView r, DeviceRecord& d) {
    auto record = core::parseDeviceSlotRecord(r);
    if (!record || record->present == 0 || core::isZero(record->address)) return;
    d.present = true;
    d.address = record->address;
    d.screen_width = record->width;
    d.screen_height = record->height;
    d.size_reported = record->hello_received != 0;
    d.portrait = record->portrait != 0;
    d.bytes13to17 = {record->keyboard_layout, record->device_type, record->attribute1, record->attribute2,
                     record->index};
    d.icon_index = record->user_option;
    d.position = record->position;
    d.mouse_dragging = record->return_at_edge != 0;
    d.mouse_mode = record->mouse_mode;
    d.pointer_speed = record->pointer_speed;
    d.clipboard_text_sync = record->clipboard_allowed != 0;
    d.input_channel_network = record->prefer_network != 0;
    d.swap_ctrl_windows = record->win_ctrl_swap != 0;
    d.policy = record->sharing_policy;
}

core::DeviceSettingsRecord DeviceSettingsOf(const DeviceRecord& device) {
    core::DeviceSettingsRecord record;
    record.keep = device.present ? 1 : 0;
    record.width = device.screen_width;
    record.height = device.screen_height;
    record.portrait = device.portrait ? 1 : 0;
    record.user_option = device.icon_index;
    record.return_at_edge = device.mouse_dragging ? 1 : 0;
    record.mouse_mode = device.mouse_mode;
    record.pointer_speed = device.pointer_speed;
    record.clipboard_allowed = device.clipboard_text_sync ? 1 : 0;
    record.prefer_network = device.input_channel_network ? 1 : 0;
    record.win_ctrl_swap = device.swap_ctrl_windows ? 1 : 0;
    record.sharing_policy = device.policy;
    return record;
}

int ReadConfigFiles(const platform::Root& root, ConfigImage& image) {
    image = ConfigImage{};
    auto dir = velmarDir(root);
    if (!dir) return -1;
    auto main = openShared(*dir / "Velmar.Cfg");
    if (!main) return -1;
    std::array<std::uint8_t, core::MainConfigRecord::kSize> bytes{};
    if (!readExactly(*main, bytes)) return -1;
    const auto record = *core::parseMainConfigRecord(bytes);
    image.radio = record.general.radio;
    image.mode = record.general.mode;
    image.operation_enabled = record.general.operation != 0;
    image.autostart = record.general.autostart;
    image.tcp_port = record.general.port;
    image.mouse_hotkey_enabled = record.hotkeys.mouse_hotkey != 0;
    image.first_modifier = record.hotkeys.first_modifier;
    image.second_modifier = record.hotkeys.second_modifier;
    image.auto_lock = record.hotkeys.auto_lock;
    image.resample = record.hotkeys.pace_reports != 0;
    main->close();
    if (core::isZero(image.radio)) return 0;

    std::filesystem::path path;
    if (ConfigFilePath(root, path, image.radio) != 0) return -1;
    auto peer = openShared(path);
    if (!peer) return -1;
    for (auto& device : image.devices) {
        std::array<std::uint8_t, core::DeviceSlotRecord::kSize> slot{};
        if (!readExactly(*peer, slot)) return -1;
        DecodeDeviceRecord(slot, device);
    }
    recountPresent(image);
    for (std::size_t slot = 0; slot < image.devices.size(); ++slot) {
        std::array<std::uint8_t, core::PeerAddressBlock::kSize> data{};
        if (!readExactly(*peer, data)) return -1;
        if (image.devices[slot].present) image.device_data[slot] = data;
    }
    std::array<std::uint8_t, core::KnownServerBlock::kSize> block{};
    if (!seekTo(*peer, core::PeerConfigFile::kKnownServerBlockOffset) || !readExactly(*peer, block)) return -1;
    image.current_server = addressWord(block);
    // The list ends at the first empty entry, whatever follows it.
    for (std::size_t i = 0; i < core::KnownServerBlock::kListCapacity; ++i) {
        const std::uint64_t server = addressWord(core::ByteView(block).subspan(core::KnownServerBlock::kListOffset + i * 6, 6));
        if (server == 0) break;
        image.known_servers[i] = server;
    }
    if (image.current_server != 0) {
        bool short_read = false;
        findCurrentServerRecord(*peer, image, short_read);
        if (short_read) return -1;
    }
    return 0;
}

int ReloadDeviceSlot(const platform::Root& root, ConfigImage& image, core::DeviceSlot slot) {
    if (slot >= core::kDeviceSlotCount || core::isZero(image.radio)) return -1;
    std::filesystem::path path;
    if (ConfigFilePath(root, path, image.radio) != 0) return -1;
    auto peer = openShared(path);
    if (!peer) return -1;
    std::array<std::uint8_t, core::DeviceSlotRecord::kSize> record{};
    if (!seekTo(*peer, core::PeerConfigFile::slotOffset(slot)) || !readExactly(*peer, record)) return -1;
    DecodeDeviceRecord(record, image.devices[slot]);
    recountPresent(image);
    if (!seekTo(*peer, core::PeerConfigFile::slotDataOffset(slot)) || !readExactly(*peer, image.device_data[slot]))
        return -1;
    return image.devices[slot].present ? 1 : 0;
}

void LoadCurrentServerRecord(const platform::Root& root, ConfigImage& image) {
    if (core::isZero(image.radio)) return;
    std::filesystem::path path;
    if (ConfigFilePath(root, path, image.radio) != 0) return;
    auto peer = openShared(path);
    if (!peer || !seekTo(*peer, core::PeerConfigFile::kKnownServerRecordsOffset)) return;
    bool short_read = false;
    findCurrentServerRecord(*peer, image, short_read);
}

}  // namespace Velmar::Center
