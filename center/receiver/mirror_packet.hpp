#pragma once

#include "core/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Velmar::Http::Receiver {

// The header in front of every payload on a sender's mirroring connection. Little-endian; the
// 112 bytes after the sender time are not read and written as zero.
struct MirrorHeader {
    static constexpr std::size_t kSize = 128;
    static constexpr std::size_t kPayloadSizeOffset = 0;
    static constexpr std::size_t kTypeOffset = 4;
    static constexpr std::size_t kOptionsOffset = 6;
    static constexpr std::size_t kSenderTimeOffset = 8;
    static constexpr std::size_t kRestOffset = 16;
    static_assert(kRestOffset + 112 == kSize);

    // Only the low byte of the type tells the payloads apart; the rest (heartbeats among them) are
    // read and dropped.
    static constexpr std::uint8_t kVideo = 0;
    static constexpr std::uint8_t kCodecConfiguration = 1;

    std::uint32_t payload_size = 0;
    std::uint16_t type = 0;
    std::uint16_t options = 0;
    // NTP form, on the sender's clock.
    std::uint64_t sender_time = 0;

    std::uint8_t kind() const { return static_cast<std::uint8_t>(type); }
    bool operator==(const MirrorHeader&) const = default;
};

MirrorHeader readMirrorHeader(std::span<const std::uint8_t, MirrorHeader::kSize> bytes);
void writeMirrorHeader(const MirrorHeader& header, std::span<std::uint8_t, MirrorHeader::kSize> out);

// A video payload is a run of NAL units, each behind its 4-byte big-endian length; the decoder
// wants each behind the start code 00 00 00 01 instead. Rewrites in place; false, with the
// payload half rewritten, when a length field is cut by the end or a unit runs past it.
bool lengthsToStartCodes(core::MutableByteView payload);

// The sequence and picture parameter sets of a codec-configuration payload, each behind a start
// code, into `out`. False when the payload is too short for the lengths it announces, or when
// the two sets together reach kMaxParameterSets bytes.
inline constexpr std::size_t kMaxParameterSets = 102'400;
bool parameterSetsAnnexB(core::ByteView payload, core::Bytes& out);

class MirrorVideoCipher;
class Stream;

// What became of a payload: handed to the decoder, of a kind the decoder does not take, or
// dropped whole because its lengths overrun it or the cipher failed.
enum class MirrorPayloadOutcome { handed, other_kind, overrun, undecryptable };

// Where a payload's decoded form is written: `video` has room for the largest payload,
// `parameter_sets` grows as needed.
struct MirrorPayloadBuffers {
    core::MutableByteView video;
    core::Bytes& parameter_sets;
};

// Decrypts and rewrites one payload of the given kind and hands it to `stream` (when there is
// one), video at `timestamp`, parameter sets at CODEC_CONFIG_TIMESTAMP.
MirrorPayloadOutcome handMirrorPayload(std::uint8_t kind, core::ByteView payload, std::int64_t timestamp,
                                       MirrorVideoCipher& cipher, const MirrorPayloadBuffers& buffers, Stream* stream);

}  // namespace Velmar::Http::Receiver
