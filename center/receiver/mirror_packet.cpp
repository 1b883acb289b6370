#include "center/receiver/mirror_packet.hpp"

#include "center/receiver/big_endian.hpp"
#include "center/receiver/mirror_video_cipher.hpp"
#include "center/receiver/stream.hpp"

#include <algorithm>

namespace Velmar::Http::Receiver {
namespace {

constexpr std::uint8_t kStartCode[] = {0x00, 0x00, 0x00, 0x01};
constexpr std::size_t kLengthWidth = 4;
// A codec-configuration payload: the sequence set's length at 6, the set at 8, one byte that is
// skipped, the picture set's length, the picture set.
constexpr std::size_t kSequenceSetLengthOffset = 6;
constexpr std::size_t kSequenceSetOffset = 8;
constexpr std::size_t kFixedConfigurationBytes = 11;

}  // namespace

MirrorHeader readMirrorHeader(std::span<const std::uint8_t, MirrorHeader::kSize> bytes) {
    const auto* p = bytes.data();
    return {core::loadLe32(p + MirrorHeader::kPayloadSizeOffset), core::loadLe16(p + MirrorHeader::kTypeOffset),
            core::loadLe16(p + MirrorHeader::kOptionsOffset), core::loadLe64(p + MirrorHeader::kSenderTimeOffset)};
}

void writeMirrorHeader(const MirrorHeader& header, std::span<std::uint8_t, MirrorHeader::kSize> out) {
    std::fill(out.begin(), out.end(), 0);
    auto* p = out.data();
    core::storeLe32(p + MirrorHeader::kPayloadSizeOffset, header.payload_size);
    core::storeLe16(p + MirrorHeader::kTypeOffset, header.type);
    core::storeLe16(p + MirrorHeader::kOptionsOffset, header.options);
    core::storeLe64(p + MirrorHeader::kSenderTimeOffset, header.sender_time);
}

bool lengthsToStartCodes(core::MutableByteView payload) {
    std::size_t at = 0;
    while (at < payload.size()) {
        const std::size_t left = payload.size() - at;
        if (left < kLengthWidth) return false;
        const auto length = loadBe(payload.data() + at, kLengthWidth);
        if (length > left - kLengthWidth) return false;
        std::copy(std::begin(kStartCode), std::end(kStartCode), payload.begin() + static_cast<std::ptrdiff_t>(at));
        at += kLengthWidth + length;
    }
    return true;
}

bool parameterSetsAnnexB(core::ByteView payload, core::Bytes& out) {
    if (payload.size() < kSequenceSetOffset) return false;
    const auto sequence_length = loadBe(payload.data() + kSequenceSetLengthOffset, 2);
    const std::size_t picture_length_offset = kSequenceSetOffset + sequence_length + 1;
    if (picture_length_offset + 2 > payload.size()) return false;
    const auto picture_length = loadBe(payload.data() + picture_length_offset, 2);
    if (kFixedConfigurationBytes + sequence_length + picture_length > payload.size()) return false;
    if (sequence_length + picture_length >= kMaxParameterSets) return false;
    const auto sequence_set = payload.subspan(kSequenceSetOffset, sequence_length);
    const auto picture_set = payload.subspan(picture_length_offset + 2, picture_length);
    out.clear();
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), sequence_set.begin(), sequence_set.end());
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), picture_set.begin(), picture_set.end());
    return true;
}

MirrorPayloadOutcome handMirrorPayload(std::uint8_t kind, core::ByteView payload, std::int64_t timestamp,
                                       MirrorVideoCipher& cipher, const MirrorPayloadBuffers& buffers, Stream* stream) {
    if (kind == MirrorHeader::kVideo) {
        const auto video = buffers.video.first(payload.size());
        if (!cipher.Decrypt(payload, video.data())) return MirrorPayloadOutcome::undecryptable;
        if (!lengthsToStartCodes(video)) return MirrorPayloadOutcome::overrun;
        if (stream) stream->PushVideoPacket(timestamp, video.data(), static_cast<std::uint32_t>(video.size()));
        return MirrorPayloadOutcome::handed;
    }
    if (kind == MirrorHeader::kCodecConfiguration) {
        if (!parameterSetsAnnexB(payload, buffers.parameter_sets)) return MirrorPayloadOutcome::overrun;
        if (stream)
            stream->PushVideoPacket(CODEC_CONFIG_TIMESTAMP, buffers.parameter_sets.data(),
                                    static_cast<std::uint32_t>(buffers.parameter_sets.size()));
        return MirrorPayloadOutcome::handed;
    }
    return MirrorPayloadOutcome::other_kind;
}

}  // namespace Velmar::Http::Receiver
