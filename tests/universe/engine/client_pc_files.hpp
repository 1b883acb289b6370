#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace tests {

// The configuration files of a client PC (mode 0) whose one known and current server listens on
// 127.0.0.1 at server_port, with the server's option byte: Velmar.Cfg in dir and the radio's peer
// file at peer_path. With an adapter, that adapter of 127.0.0.1 is chosen for the server and both
// sides' addresses are acknowledged.
inline void writeClientPcFiles(const std::filesystem::path& dir, const std::filesystem::path& peer_path,
                               const core::RadioAddress& radio, const core::RadioAddress& server,
                               std::uint16_t server_port, std::uint8_t server_options = 0,
                               std::uint64_t adapter = 0) {
    auto write = [](const std::filesystem::path& path, core::ByteView bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    core::MainConfigRecord main;
    main.general.radio = radio;
    main.general.mode = 0;
    main.general.port = 30002;
    write(dir / "Velmar.Cfg", core::serialize(main));

    core::Bytes peer(core::PeerConfigFile::kSize, 0);
    for (core::DeviceSlot slot = 0; slot < core::kDeviceSlotCount; ++slot) {
        const auto empty = core::serialize(core::DeviceSlotRecord{});
        std::copy(empty.begin(), empty.end(), peer.begin() + core::PeerConfigFile::slotOffset(slot));
    }
    const auto block = core::serialize(core::KnownServerBlock{server, {server}});
    std::copy(block.begin(), block.end(), peer.begin() + core::PeerConfigFile::kKnownServerBlockOffset);
    core::KnownServerRecord record;
    record.address = server;
    record.peer.peer_ipv4 = {127, 0, 0, 1};
    if (adapter != 0) {
        record.peer.adapter_luid = adapter;
        record.peer.local_ipv4 = {127, 0, 0, 1};
    }
    record.peer.peer_port = server_port;
    record.peer.option = server_options;
    const auto encoded = core::serialize(record);
    std::copy(encoded.begin(), encoded.end(), peer.begin() + core::PeerConfigFile::knownServerRecordOffset(0));
    write(peer_path, peer);
}

}  // namespace tests
