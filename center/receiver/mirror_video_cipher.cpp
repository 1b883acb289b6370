#include "center/receiver/mirror_video_cipher.hpp"

#include "center/receiver/sha512.hpp"

#include <sodium.h>

#include <algorithm>
#include <string>

namespace Velmar::Http::Receiver {
namespace {

core::ByteView textBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::unique_ptr<MirrorVideoCipher> MirrorVideoCipher::create(const SessionKey& key, const SharedSecret& secret,
                                                             std::uint64_t connection_id) {
    Sha512 sha;
    auto base = sha.Hash({key, secret});
    if (!base) return nullptr;
    const core::ByteView base_key(base->data(), 16);
    const auto key_text = "AirPlayStreamKey" + std::to_string(connection_id);
    const auto iv_text = "AirPlayStreamIV" + std::to_string(connection_id);
    auto key_digest = sha.Hash({textBytes(key_text), base_key});
    auto iv_digest = sha.Hash({textBytes(iv_text), base_key});
    std::unique_ptr<AesCtr> cipher;
    if (key_digest && iv_digest) {
        AesCtr::Key stream_key;
        AesCtr::Key iv;
        std::copy_n(key_digest->begin(), stream_key.size(), stream_key.begin());
        std::copy_n(iv_digest->begin(), iv.size(), iv.begin());
        cipher = AesCtr::create(stream_key, iv);
        sodium_memzero(stream_key.data(), stream_key.size());
    }
    for (auto* digest : {&base, &key_digest, &iv_digest})
        if (*digest) sodium_memzero((*digest)->data(), (*digest)->size());
    if (!cipher) return nullptr;
    return std::unique_ptr<MirrorVideoCipher>(new MirrorVideoCipher(std::move(cipher)));
}

bool MirrorVideoCipher::Decrypt(core::ByteView in, std::uint8_t* out) {
    // A payload shorter than the kept keystream uses what it needs and leaves the rest for the next.
    const std::size_t carried = std::min(carry_, in.size());
    const std::size_t kept_from = kBlockSize - carry_;
    for (std::size_t i = 0; i < carried; ++i) out[i] = in[i] ^ block_[kept_from + i];
    carry_ -= carried;
    const std::size_t rest = in.size() - carried;
    const std::size_t whole = rest / kBlockSize * kBlockSize;
    if (!cipher_->Process(in.data() + carried, out + carried, whole)) return false;
    const std::size_t tail = rest - whole;
    if (tail == 0) return true;
    block_.fill(0);
    std::copy_n(in.data() + carried + whole, tail, block_.begin());
    if (!cipher_->Process(block_.data(), block_.data(), kBlockSize)) return false;
    std::copy_n(block_.begin(), tail, out + carried + whole);
    // The block now holds plaintext in front and keystream (zeros encrypted) behind it.
    carry_ = kBlockSize - tail;
    return true;
}

}  // namespace Velmar::Http::Receiver

