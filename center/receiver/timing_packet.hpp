#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Velmar::Http::Receiver {

// Times travel in NTP form: a u32 of whole seconds, then a u32 fraction of a second.
// Microseconds of an NTP-form time, counted from the same origin as its seconds.
std::uint64_t ntpFormMicros(std::uint64_t ntp);
// The timing client keeps microseconds since 1970; NTP counts its seconds from 1900.
inline constexpr std::uint64_t kNtpEpochSeconds = 2'208'988'800;
std::int64_t ntpToUnixMicros(std::uint64_t ntp);
std::uint64_t unixMicrosToNtp(std::int64_t micros);

// A timing exchange with a sender's timing port: the receiver sends a 32-byte request, the sender
// answers at least 32 bytes, of which the three times are read. Times big-endian.
struct TimingPacket {
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kOriginOffset = 8;
    static constexpr std::size_t kReceiveOffset = 16;
    static constexpr std::size_t kTransmitOffset = 24;
    static_assert(kTransmitOffset + 8 == kSize);
};

// A sender's reply in microseconds since 1970: the request's transmit time returned, when the
// sender received the request and when it sent the reply.
struct TimingReply {
    std::int64_t origin = 0;
    std::int64_t receive = 0;
    std::int64_t transmit = 0;
    bool operator==(const TimingReply&) const = default;
};

void writeTimingRequest(std::int64_t transmit_micros, std::span<std::uint8_t, TimingPacket::kSize> out);
core::Result<TimingReply> readTimingReply(std::span<const std::uint8_t> datagram);

}  // namespace Velmar::Http::Receiver
