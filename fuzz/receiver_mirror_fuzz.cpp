// Feeds arbitrary bytes to the receiver as a sender's mirroring connection: 128-byte headers, each
// followed by as much of its payload as the input still holds, every payload decrypted, rewritten
// and handed over as the mirroring stream does; the input also goes through the timing reply
// reader. Sanitizers catch reads and writes outside the payloads.
#include "center/receiver/mirror_packet.hpp"
#include "center/receiver/mirror_video_cipher.hpp"
#include "center/receiver/stream.hpp"
#include "center/receiver/timing_packet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>

namespace {

using namespace Velmar::Http::Receiver;

// Reads every byte handed over, as the decoder's copy would.
class ReadingStream final : public Stream {
public:
    bool OpenVideoDecoder() override { return true; }
    bool StartVideo() override { return true; }
    void StopVideo(bool) override {}
    void PushVideoPacket(std::int64_t, const std::uint8_t* data, std::uint32_t length) override {
        sum_ = std::accumulate(data, data + length, sum_);
    }

private:
    std::uint64_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView input(data, size);
    (void)readTimingReply(input);

    SessionKey key{};
    SharedSecret secret{};
    auto cipher = MirrorVideoCipher::create(key, secret, 1);
    if (!cipher) return 0;
    ReadingStream stream;
    core::Bytes video(size);
    core::Bytes parameter_sets;
    std::size_t at = 0;
    while (size - at >= MirrorHeader::kSize) {
        const auto header = readMirrorHeader(input.subspan(at).first<MirrorHeader::kSize>());
        at += MirrorHeader::kSize;
        const std::size_t length = std::min<std::size_t>(header.payload_size, size - at);
        (void)handMirrorPayload(header.kind(), input.subspan(at, length), 0, *cipher, {video, parameter_sets}, &stream);
        at += length;
    }
    return 0;
}
