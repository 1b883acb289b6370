#pragma once

#include "center/receiver/aes_ctr.hpp"
#include "center/receiver/session_streams.hpp"
#include "core/bytes.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace Velmar::Http::Receiver {

// The decryption of a sender's mirrored video: one AES-128-CTR keystream runs through all video
// payloads of a stream, across its connections. Payloads end anywhere, so the unused end of the
// last keystream block is kept for the next; the cipher itself is fed whole blocks only. Driven
// from the mirroring strand.
class MirrorVideoCipher {
public:
    // Key and IV follow from the session key, the pair-verify secret and the stream's connection
    // id. Null when the crypto library fails.
    static std::unique_ptr<MirrorVideoCipher> create(const SessionKey& key, const SharedSecret& secret,
                                                     std::uint64_t connection_id);

    // Decrypts `in` into `out`, which has room for as many bytes; false when the library fails.
    bool Decrypt(core::ByteView in, std::uint8_t* out);

private:
    explicit MirrorVideoCipher(std::unique_ptr<AesCtr> cipher) : cipher_(std::move(cipher)) {}

    static constexpr std::size_t kBlockSize = 16;
    std::unique_ptr<AesCtr> cipher_;
    std::array<std::uint8_t, kBlockSize> block_{};
    // The last `carry_` bytes of `block_` are keystream not yet used.
    std::size_t carry_ = 0;
};

}  // namespace Velmar::Http::Receiver
