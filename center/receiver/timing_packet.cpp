#include "center/receiver/timing_packet.hpp"

#include "center/receiver/big_endian.hpp"

#include <algorithm>

namespace Velmar::Http::Receiver {
namespace {

constexpr std::uint64_t kMicrosPerSecond = 1'000'000;
constexpr std::uint8_t kTimingRequestStart[] = {0x80, 0xD2, 0x00, 0x07};

}  // namespace

std::uint64_t ntpFormMicros(std::uint64_t ntp) {
    const std::uint64_t seconds = ntp >> 32;
    const std::uint64_t fraction = ntp & 0xFFFF'FFFFu;
    return seconds * kMicrosPerSecond + ((fraction * kMicrosPerSecond) >> 32);
}

std::int64_t ntpToUnixMicros(std::uint64_t ntp) {
    return static_cast<std::int64_t>(ntpFormMicros(ntp) - kNtpEpochSeconds * kMicrosPerSecond);
}

std::uint64_t unixMicrosToNtp(std::int64_t micros) {
    const auto unsigned_micros = static_cast<std::uint64_t>(micros);
    const std::uint64_t seconds = (unsigned_micros / kMicrosPerSecond + kNtpEpochSeconds) & 0xFFFF'FFFFu;
    const std::uint64_t fraction = ((unsigned_micros % kMicrosPerSecond) << 32) / kMicrosPerSecond;
    return seconds << 32 | fraction;
}

void writeTimingRequest(std::int64_t transmit_micros, std::span<std::uint8_t, TimingPacket::kSize> out) {
    std::fill(out.begin(), out.end(), 0);
    std::copy(std::begin(kTimingRequestStart), std::end(kTimingRequestStart), out.begin());
    storeBe(out.data() + TimingPacket::kTransmitOffset, unixMicrosToNtp(transmit_micros), 8);
}

core::Result<TimingReply> readTimingReply(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < TimingPacket::kSize) return core::shortInputError("timing reply");
    const auto at = [&](std::size_t offset) { return ntpToUnixMicros(loadBe(datagram.data() + offset, 8)); };
    return TimingReply{at(TimingPacket::kOriginOffset), at(TimingPacket::kReceiveOffset), at(TimingPacket::kTransmitOffset)};
}

}  // namespace Velmar::Http::Receiver
