#include "universe/host/config_files.hpp"

#include "core/log.hpp"

#include <asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace Velmar::Host {
namespace {

constexpr const char* kConfigFilesArea = "config";
constexpr std::uint16_t kFirstDrawnPort = 20119;
constexpr std::uint32_t kDrawnPortCount = 45416;  // 20119 to 65534

int writeAt(platform::File& file, std::uint64_t offset, core::ByteView bytes) {
    if (!file.isOpen()) return -1;
    auto at = file.seek(offset);
    if (!at || *at != offset) return -1;
    auto written = file.write(bytes);
    if (!written || *written != bytes.size()) return -1;
    return file.commit() ? 0 : -1;
}

bool readExactly(platform::File& file, core::MutableByteView out) {
    auto got = file.read(out);
    return got && *got == out.size();
}

bool writeWhole(platform::File& file, core::ByteView bytes) {
    auto written = file.write(bytes);
    return written && *written == bytes.size();
}

core::Result<platform::File> openExisting(const std::filesystem::path& path) {
    using platform::File;
    return File::open(path, File::Access::readWrite, File::Share::read, File::Disposition::openExisting);
}

core::Result<platform::File> createFresh(const std::filesystem::path& path) {
    using platform::File;
    return File::open(path, File::Access::readWrite, File::Share::read, File::Disposition::createAlways);
}

std::uint64_t fileSize(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

core::DeviceSlotRecord defaultRecordFor(const core::RadioAddress& address) {
    core::DeviceSlotRecord record;
    record.present = core::isZero(address) ? 0 : 1;
    record.address = address;
    return record;
}

void resetSlotState(DeviceSlotState& state, const core::RadioAddress& address) {
    DecodeDeviceSlotRecord(defaultRecordFor(address), state);
}

void postSlotRecordWrite(EngineConfig& config, const asio::any_io_executor& file_strand, core::DeviceSlot slot,
                         const core::RadioAddress& address) {
    asio::post(file_strand, [&config, slot, record = defaultRecordFor(address)] {
        if (WriteDeviceSlotRecord(config.peer_file, slot, record) != 0)
            core::log::warn(kConfigFilesArea, "slot {} record not written", slot);
    });
}

}  // namespace

void DecodeDeviceSlotRecord(const core::DeviceSlotRecord& r, DeviceSlotState& s) {
    s.position.store(r.position);
    s.sharing_policy.store(r.sharing_policy);
    s.width = r.width;
    s.height = r.height;
    s.present = r.present != 0;
    s.address = r.address;
    s.hello_received = r.hello_received != 0;
    s.portrait = r.portrait != 0;
    s.keyboard_layout = r.keyboard_layout;
    s.device_type = r.device_type;
    s.attribute1 = r.attribute1;
    s.attribute2 = r.attribute2;
    s.host_name_index = r.index;
    s.user_option = r.user_option;
    s.return_at_edge = r.return_at_edge != 0;
    s.mouse_mode = r.mouse_mode;
    s.pointer_speed = r.pointer_speed;
    s.clipboard_allowed = r.clipboard_allowed != 0;
    s.prefer_network = r.prefer_network != 0;
    s.win_ctrl_swap = r.win_ctrl_swap != 0;
}

HotkeyMasks ComputeHotkeyMasks(const core::HotkeySettingsBlock& block) {
    // HID modifier bits: 0x01 left Ctrl, 0x02 left Shift, 0x04 left Alt, 0x08 left Windows, the
    // right-hand keys four bits higher. A mask holds both hands of one modifier.
    auto bothHands = [](std::uint8_t modifier) -> std::uint16_t {
        switch (modifier) {
            case core::HotkeySettingsBlock::kAlt: return 0x44;
            case core::HotkeySettingsBlock::kWindows: return 0x88;
            case core::HotkeySettingsBlock::kShift: return 0x22;
            default: return 0x11;
        }
    };
    auto leftHand = [](std::uint8_t modifier) -> std::uint16_t {
        switch (modifier) {
            case core::HotkeySettingsBlock::kAlt: return 0x04;
            case core::HotkeySettingsBlock::kWindows: return 0x08;
            case core::HotkeySettingsBlock::kShift: return 0x02;
            default: return 0x01;
        }
    };
    auto rightHand = [](std::uint8_t modifier) -> std::uint16_t {
        switch (modifier) {
            case core::HotkeySettingsBlock::kCtrl: return 0x10;
            case core::HotkeySettingsBlock::kAlt: return 0x40;
            case core::HotkeySettingsBlock::kWindows: return 0x80;
            default: return 0x20;
        }
    };
    return HotkeyMasks{bothHands(block.first_modifier),
                       static_cast<std::uint16_t>(leftHand(block.first_modifier) | rightHand(block.second_modifier)),
                       bothHands(block.second_modifier)};
}

std::uint64_t SlotIdentityWord(const core::RadioAddress& address, std::uint8_t index) {
    return core::loadLe48(address.data()) | (static_cast<std::uint64_t>(index) << 48);
}

ConfigFiles::ConfigFiles(platform::Root root, RadioSource find_local_radio, PortProbe port_is_free)
    : root_(std::move(root)), find_local_radio_(std::move(find_local_radio)), port_is_free_(std::move(port_is_free)) {}

core::Result<std::filesystem::path> ConfigFiles::velmarDir() const {
    auto program_data = root_.programData();
    if (!program_data) return program_data.error();
    auto dir = *program_data / "Dorvex" / "Velmar";
    if (auto made = platform::ensureDirectory(dir); !made) {
        // A file in the folder's place, say: nothing can be read or written until it goes.
        core::log::error(kConfigFilesArea, "no configuration folder: {}", made.error().message());
        return made.error();
    }
    return dir;
}

int ConfigFiles::GetMainConfigPath(std::filesystem::path& out) const {
    auto dir = velmarDir();
    if (!dir) return -1;
    out = *dir / "Velmar.Cfg";
    return 0;
}

int ConfigFiles::GetPeerConfigPath(std::filesystem::path& out, const core::RadioAddress& a) const {
    auto dir = velmarDir();
    if (!dir) return -1;
    out = *dir / fmt::format("Velmar_{:02X}_{:02X}_{:02X}_{:02X}_{:02X}_{:02X}.Cfg", a[5], a[4], a[3], a[2], a[1], a[0]);
    return 0;
}

std::filesystem::path ConfigFiles::certificateDir() const {
    auto program_data = root_.programData();
    return program_data ? *program_data / "Dorvex" / "Velmar" / "Cert" : std::filesystem::path();
}

int ConfigFiles::CreateMainConfigFile(const std::filesystem::path& path, const core::RadioAddress& radio) const {
    // The port is drawn before the file is touched, so a failed draw leaves the old file as it was.
    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<std::uint32_t> distribution(0, kDrawnPortCount - 1);
    std::uint16_t port = 0;
    for (int draw = 0; draw < kMaxPortDraws && port == 0; ++draw) {
        const auto candidate = static_cast<std::uint16_t>(kFirstDrawnPort + distribution(generator));
        if (port_is_free_(candidate)) port = candidate;
    }
    if (port == 0) {
        core::log::error(kConfigFilesArea, "no free TCP port found in {} draws; {} not created", kMaxPortDraws, path.string());
        return -1;
    }

    auto file = createFresh(path);
    if (!file) {
        core::log::error(kConfigFilesArea, "{}", file.error().message());
        return -1;
    }
    core::MainConfigRecord record;
    record.general.radio = radio;
    record.general.port = port;
    if (!writeWhole(*file, core::serialize(record.general)) || !writeWhole(*file, core::serialize(record.hotkeys)))
        return -1;
    file->close();
    core::log::info(kConfigFilesArea, "created {} with defaults (port {})", path.string(), port);
    return core::isZero(radio) ? 0 : EnsurePeerConfigFile(radio);
}

int ConfigFiles::EnsurePeerConfigFile(const core::RadioAddress& radio) const {
    std::filesystem::path path;
    if (GetPeerConfigPath(path, radio) != 0) return -1;
    if (fileSize(path) == core::PeerConfigFile::kSize) return 0;

    PurgeStaleCertificates();
    auto file = createFresh(path);
    if (!file) {
        core::log::error(kConfigFilesArea, "{}", file.error().message());
        return -1;
    }
    const auto slot = core::serialize(core::DeviceSlotRecord{});
    const auto data = core::serialize(core::PeerAddressBlock{});
    const auto block = core::serialize(core::KnownServerBlock{});
    const auto server = core::serialize(core::KnownServerRecord{});
    for (int i = 0; i < core::kDeviceSlotCount; ++i)
        if (!writeWhole(*file, slot)) return -1;
    for (int i = 0; i < core::kDeviceSlotCount; ++i)
        if (!writeWhole(*file, data)) return -1;
    if (!writeWhole(*file, block)) return -1;
    for (std::size_t i = 0; i < core::PeerConfigFile::kKnownServerRecordCount; ++i)
        if (!writeWhole(*file, server)) return -1;
    core::log::info(kConfigFilesArea, "created {}", path.string());
    return 0;
}

void ConfigFiles::PurgeStaleCertificates() const {
    const auto dir = certificateDir();
    if (dir.empty()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Names ending in "0a.pem" are this PC's own certificates; every other is a peer's.
        if (name.find(".pem") == std::string::npos || name.find("0a.pem") != std::string::npos) continue;
        std::error_code remove_error;
        std::filesystem::remove(entry.path(), remove_error);
    }
}

int ConfigFiles::PrepareConfigAndGetMode(std::uint8_t& mode) const {
    mode = 3;
    const core::RadioAddress current = find_local_radio_();
    std::filesystem::path path;
    if (GetMainConfigPath(path) != 0) return -1;
    if (fileSize(path) != core::MainConfigRecord::kSize) {
        const int created = CreateMainConfigFile(path, current);
        if (created == 0) mode = static_cast<std::uint8_t>(core::OperatingMode::MODE_CLIENT);
        return created;
    }

    auto file = openExisting(path);
    if (!file) {
        core::log::error(kConfigFilesArea, "{}", file.error().message());
        return -1;
    }
    std::array<std::uint8_t, core::GeneralSettingsBlock::kSize> bytes{};
    if (!readExactly(*file, bytes)) return -1;
    auto block = *core::parseGeneralSettingsBlock(bytes);

    if (!core::isZero(current)) {
        if (current != block.radio) {
            const core::RadioAddress previous = block.radio;
            block.radio = current;
            if (writeAt(*file, 0, core::serialize(block)) != 0) return -1;
            core::log::info(kConfigFilesArea, "local radio is now {}", core::addressHex(current, true));
            if (block.mode == static_cast<std::uint8_t>(core::OperatingMode::MODE_SERVER) && !core::isZero(previous)) {
                // Each radio keeps its own certificate authority; bring back the one of this radio.
                const auto ca_dir = certificateDir() / "CA";
                const std::string stem = core::addressHex(current, false);
                std::error_code ignored;
                std::filesystem::copy_file(ca_dir / (stem + ".key"), ca_dir / "ca.key",
                                           std::filesystem::copy_options::overwrite_existing, ignored);
                std::filesystem::copy_file(ca_dir / (stem + ".crt"), ca_dir / "ca.crt",
                                           std::filesystem::copy_options::overwrite_existing, ignored);
            }
        }
        if (EnsurePeerConfigFile(current) != 0) return -1;
    }
    mode = block.mode;
    return 0;
}

int ConfigFiles::readCommonConfig(EngineConfig& config) const {
    std::filesystem::path path;
    if (GetMainConfigPath(path) != 0) return -1;
    auto file = openExisting(path);
    if (!file) {
        core::log::error(kConfigFilesArea, "{}", file.error().message());
        return -1;
    }
    std::array<std::uint8_t, core::MainConfigRecord::kSize> bytes{};
    if (!readExactly(*file, bytes)) return -1;
    const auto record = *core::parseMainConfigRecord(bytes);
    config.general = record.general;
    config.operation_enabled.store(record.general.operation != 0);
    config.hotkeys = record.hotkeys;
    config.main_file = std::move(*file);
    return 0;
}

int ConfigFiles::readSlots(EngineConfig& config,
                           std::array<core::DeviceSlotRecord, core::kDeviceSlotCount>& records) const {
    std::filesystem::path path;
    if (GetPeerConfigPath(path, config.general.radio) != 0) return -1;
    auto file = openExisting(path);
    if (!file) {
        core::log::error(kConfigFilesArea, "{}", file.error().message());
        return -1;
    }
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        std::array<std::uint8_t, core::DeviceSlotRecord::kSize> bytes{};
        if (!readExactly(*file, bytes)) return -1;
        records[static_cast<std::size_t>(slot)] = *core::parseDeviceSlotRecord(bytes);
        DecodeDeviceSlotRecord(records[static_cast<std::size_t>(slot)], config.slots[static_cast<std::size_t>(slot)]);
    }
    for (auto& data : config.slot_data) {
        std::array<std::uint8_t, core::PeerAddressBlock::kSize> bytes{};
        if (!readExactly(*file, bytes)) return -1;
        data = *core::parsePeerAddressBlock(bytes);
    }
    config.peer_file = std::move(*file);
    return 0;
}

int ConfigFiles::ReadServerConfig(ServerConfig& config) const {
    if (readCommonConfig(config) != 0) return -1;
    config.masks = ComputeHotkeyMasks(config.hotkeys);
    config.position_slot.fill(-1);
    config.position_channel.fill(-1);
    config.slot_channel.fill(-1);

    if (core::isZero(config.general.radio)) {
        for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) {
            DecodeDeviceSlotRecord(*core::parseDeviceSlotRecord(core::Bytes(core::DeviceSlotRecord::kSize, 0)),
                                   config.slots[static_cast<std::size_t>(slot)]);
            config.identity[static_cast<std::size_t>(slot)].store(0);
        }
        config.slot_data.fill(core::PeerAddressBlock{});
        return 0;
    }

    std::array<core::DeviceSlotRecord, core::kDeviceSlotCount> records;
    if (readSlots(config, records) != 0) return -1;
    int next_channel = 0;
    for (int slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        const auto& record = records[static_cast<std::size_t>(slot)];
        auto& state = config.slots[static_cast<std::size_t>(slot)];
        config.identity[static_cast<std::size_t>(slot)].store(SlotIdentityWord(record.address, record.index));
        if (record.position >= core::kPositionCount) continue;
        if (config.position_slot[record.position] != -1) {
            // Two records claim one place: the first keeps it, so there are never more channels
            // than the four report channels.
            core::log::warn(kConfigFilesArea, "slots {} and {} both claim position {}; slot {} gets none",
                            config.position_slot[record.position], slot, record.position, slot);
            state.position.store(static_cast<std::uint8_t>(core::DevicePosition::unassigned));
            continue;
        }
        config.position_slot[record.position] = slot;
        config.position_channel[record.position] = next_channel;
        config.slot_channel[static_cast<std::size_t>(slot)] = next_channel;
        ++next_channel;
    }
    return 0;
}

int ConfigFiles::ReadClientConfig(ClientConfig& config) const {
    if (readCommonConfig(config) != 0) return -1;
    config.current_server = {};
    config.known_servers.clear();
    config.known_server_records.fill(core::KnownServerRecord{});
    config.known_server_block_image.fill(0);
    if (core::isZero(config.general.radio)) return 0;

    std::array<core::DeviceSlotRecord, core::kDeviceSlotCount> records;
    if (readSlots(config, records) != 0) return -1;
    auto& file = config.peer_file;
    auto at = file.seek(core::PeerConfigFile::kKnownServerBlockOffset);
    if (!at || *at != core::PeerConfigFile::kKnownServerBlockOffset ||
        !readExactly(file, config.known_server_block_image)) {
        file.close();
        return -1;
    }
    const auto block = *core::parseKnownServerBlock(config.known_server_block_image);
    config.current_server = block.current;
    config.known_servers = block.known;
    for (auto& record : config.known_server_records) {
        std::array<std::uint8_t, core::KnownServerRecord::kSize> bytes{};
        if (!readExactly(file, bytes)) {
            file.close();
            return -1;
        }
        record = *core::parseKnownServerRecord(bytes);
    }
    return 0;
}

void ConfigFiles::ClearHidEmulationFlag() const {
    std::filesystem::path path;
    if (GetMainConfigPath(path) != 0) return;
    auto file = openExisting(path);
    if (!file) return;
    const std::uint8_t zero = 0;
    (void)writeAt(*file, core::MainConfigRecord::kHidEmulationFileOffset, core::ByteView(&zero, 1));
}

int WriteDeviceSlotRecord(platform::File& file, core::DeviceSlot slot, const core::DeviceSlotRecord& record) {
    if (slot >= core::kDeviceSlotCount) return -1;
    return writeAt(file, core::PeerConfigFile::slotOffset(slot), core::serialize(record));
}

int WriteDeviceSlotData(platform::File& file, core::DeviceSlot slot, const core::PeerAddressBlock& record) {
    if (slot >= core::kDeviceSlotCount) return -1;
    return writeAt(file, core::PeerConfigFile::slotDataOffset(slot), core::serialize(record));
}

int WriteKnownServerRecord(platform::File& file, std::size_t index, const core::KnownServerRecord& record) {
    if (index >= core::PeerConfigFile::kKnownServerRecordCount) return -1;
    return writeAt(file, core::PeerConfigFile::knownServerRecordOffset(index), core::serialize(record));
}

int WriteGeneralSettingsBlock(EngineConfig& config, const core::GeneralSettingsBlock& block) {
    return writeAt(config.main_file, core::MainConfigRecord::kGeneralOffset, core::serialize(block));
}

int WriteHotkeySettingsBlock(EngineConfig& config, const core::HotkeySettingsBlock& block) {
    return writeAt(config.main_file, core::MainConfigRecord::kHotkeyOffset, core::serialize(block));
}

int WriteCurrentServerAddress(ClientConfig& config, const core::RadioAddress& address) {
    if (!config.peer_file.isOpen()) return -1;
    std::copy(address.begin(), address.end(), config.known_server_block_image.begin());
    return writeAt(config.peer_file, core::PeerConfigFile::kKnownServerBlockOffset, config.known_server_block_image);
}

int WriteKnownServerList(ClientConfig& config, const std::vector<core::RadioAddress>& list) {
    if (!config.peer_file.isOpen()) return -1;
    core::KnownServerBlock block;
    std::copy_n(config.known_server_block_image.begin(), block.current.size(), block.current.begin());
    if (list.size() > core::KnownServerBlock::kListCapacity)
        core::log::warn(kConfigFilesArea, "{} known servers; only the first {} are stored", list.size(),
                        core::KnownServerBlock::kListCapacity);
    block.known.assign(list.begin(),
                       list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), core::KnownServerBlock::kListCapacity)));
    config.known_server_block_image = core::serialize(block);
    return writeAt(config.peer_file, core::PeerConfigFile::kKnownServerBlockOffset, config.known_server_block_image);
}

void SetServerSlotAddress(ServerConfig& config, const asio::any_io_executor& file_strand, core::DeviceSlot slot,
                          const core::RadioAddress& address) {
    if (slot >= core::kDeviceSlotCount) return;
    resetSlotState(config.slots[slot], address);
    config.identity[slot].store(SlotIdentityWord(address, core::DeviceSlotRecord{}.index));
    postSlotRecordWrite(config, file_strand, slot, address);
}

void SetClientSlotAddress(ClientConfig& config, const asio::any_io_executor& file_strand, core::DeviceSlot slot,
                          const core::RadioAddress& address) {
    if (slot >= core::kDeviceSlotCount) return;
    resetSlotState(config.slots[slot], address);
    postSlotRecordWrite(config, file_strand, slot, address);
}

}  // namespace Velmar::Host
