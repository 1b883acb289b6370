#pragma once

#include "center/receiver/mirror_packet.hpp"
#include "center/receiver/mirror_video_cipher.hpp"
#include "core/bytes.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace tests {

using Velmar::Http::Receiver::MirrorHeader;
using Velmar::Http::Receiver::MirrorVideoCipher;

// The NAL units of an Annex B stream, without their start codes.
inline std::vector<core::Bytes> nalUnitsOf(const core::Bytes& annex_b) {
    std::vector<core::Bytes> units;
    std::size_t at = 0;
    auto startCodeAt = [&](std::size_t i) { return i + 3 <= annex_b.size() && annex_b[i] == 0 && annex_b[i + 1] == 0 && annex_b[i + 2] == 1; };
    while (at < annex_b.size() && !startCodeAt(at)) ++at;
    while (at < annex_b.size()) {
        const std::size_t begin = at + 3;
        std::size_t end = begin;
        while (end < annex_b.size() && !startCodeAt(end)) ++end;
        std::size_t unit_end = end;
        // A zero in front of the next start code belongs to its 4-byte form.
        while (unit_end > begin && end < annex_b.size() && annex_b[unit_end - 1] == 0) --unit_end;
        units.emplace_back(annex_b.begin() + static_cast<std::ptrdiff_t>(begin), annex_b.begin() + static_cast<std::ptrdiff_t>(unit_end));
        at = end;
    }
    return units;
}

inline core::Bytes withStartCodes(const std::vector<core::Bytes>& units) {
    core::Bytes out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A sender on its own blocking socket, encrypting video with the keystream of the stream's keys.
class MirrorTestSender {
public:
    explicit MirrorTestSender(MirrorVideoCipher& cipher) : cipher_(cipher), socket_(io_) {}

    void connect(std::uint16_t port) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }
    void close() { socket_.close(); }

    void sendPacket(std::uint16_t type, std::uint64_t sender_time, const core::Bytes& payload) {
        std::array<std::uint8_t, MirrorHeader::kSize> header{};
        Velmar::Http::Receiver::writeMirrorHeader({static_cast<std::uint32_t>(payload.size()), type, 0, sender_time}, header);
        asio::write(socket_, asio::buffer(header));
        asio::write(socket_, asio::buffer(payload));
    }
    // Units behind their big-endian lengths, encrypted.
    void sendVideo(const std::vector<core::Bytes>& units, std::uint64_t sender_time) {
        core::Bytes plain;
        for (const auto& unit : units) {
            const auto length = static_cast<std::uint32_t>(unit.size());
            plain.insert(plain.end(), {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
            plain.insert(plain.end(), unit.begin(), unit.end());
        }
        sendEncrypted(plain, sender_time);
    }
    void sendEncrypted(const core::Bytes& plain, std::uint64_t sender_time) {
        core::Bytes sealed(plain.size());
        cipher_.Decrypt(plain, sealed.data());
        sendPacket(MirrorHeader::kVideo, sender_time, sealed);
    }
    void sendParameterSets(const core::Bytes& sequence_set, const core::Bytes& picture_set) {
        core::Bytes payload = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1};
        payload.push_back(static_cast<std::uint8_t>(sequence_set.size() >> 8));
        payload.push_back(static_cast<std::uint8_t>(sequence_set.size()));
        payload.insert(payload.end(), sequence_set.begin(), sequence_set.end());
        payload.push_back(0x01);
        payload.push_back(static_cast<std::uint8_t>(picture_set.size() >> 8));
        payload.push_back(static_cast<std::uint8_t>(picture_set.size()));
        payload.insert(payload.end(), picture_set.begin(), picture_set.end());
        sendPacket(MirrorHeader::kCodecConfiguration, 0, payload);
    }
    // What a sender sends between pictures; it also lets the last picture be handed over.
    void sendHeartbeat() { sendPacket(2, 0, core::Bytes(8, 0x5A)); }
    // Blocks until the receiver closes the connection.
    bool closedByReceiver() {
        std::array<std::uint8_t, 1> byte{};
        std::error_code error;
        asio::read(socket_, asio::buffer(byte), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

private:
    MirrorVideoCipher& cipher_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

// NTP form of a sender time: whole seconds and a fraction.
inline std::uint64_t ntpTime(std::uint32_t seconds, std::uint32_t fraction) { return std::uint64_t{seconds} << 32 | fraction; }

}  // namespace tests
