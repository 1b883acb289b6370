#include "center/receiver/pairing.hpp"

#include "center/receiver/aes_ctr.hpp"
#include "center/receiver/sha512.hpp"

#include <sodium.h>

#include <algorithm>
#include <string_view>
#include <tuple>

namespace Velmar::Http::Receiver {
namespace {

constexpr std::string_view kKeyLabel = "Pair-Verify-AES-Key";
constexpr std::string_view kIvLabel = "Pair-Verify-AES-IV";

core::ByteView bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::array<std::uint8_t, 64> joined(const Pairing::PublicKey& first, const Pairing::PublicKey& second) {
    std::array<std::uint8_t, 64> message{};
    std::copy(first.begin(), first.end(), message.begin());
    std::copy(second.begin(), second.end(), message.begin() + 32);
    return message;
}

}  // namespace

Pairing::Pairing(const InstallationKey& key) : public_key_(key.public_key), secret_key_(key.secret_key) {}

Pairing::~Pairing() {
    sodium_memzero(secret_key_.data(), secret_key_.size());
    sodium_memzero(shared_secret_.data(), shared_secret_.size());
}

void Pairing::Restart() { state_ = State::setupAnswered; }

Pairing::StepResult Pairing::AgreeKeys(const PublicKey& sender_x25519, const PublicKey& sender_ed25519,
                                       const RandomSource& random, Signature& encrypted_signature) {
    if (state_ != State::setupAnswered) return StepResult::failed;
    std::array<std::uint8_t, 32> secret{};
    if (!random || !random(secret)) return StepResult::noRandom;
    PublicKey own{};
    SharedSecret shared{};
    const bool base = crypto_scalarmult_base(own.data(), secret.data()) == 0;
    // libsodium refuses a point that gives the all-zero secret (a low-order key from the sender).
    const bool agreed = crypto_scalarmult(shared.data(), secret.data(), sender_x25519.data()) == 0;
    sodium_memzero(secret.data(), secret.size());
    if (!base) return StepResult::failed;
    if (!agreed) return StepResult::refusedPeerKey;

    const auto kept = std::tuple(state_, own_x25519_, shared_secret_, sender_x25519_, sender_ed25519_);
    own_x25519_ = own;
    shared_secret_ = shared;
    sender_x25519_ = sender_x25519;
    sender_ed25519_ = sender_ed25519;
    state_ = State::keysAgreed;
    sodium_memzero(shared.data(), shared.size());
    if (SignAndEncrypt(encrypted_signature)) return StepResult::done;
    std::tie(state_, own_x25519_, shared_secret_, sender_x25519_, sender_ed25519_) = kept;
    return StepResult::failed;
}

bool Pairing::Crypt(core::ByteView in, std::span<std::uint8_t> out) {
    Sha512 sha;
    const auto key_digest = sha.Hash({bytesOf(kKeyLabel), shared_secret_});
    const auto iv_digest = sha.Hash({bytesOf(kIvLabel), shared_secret_});
    if (!key_digest || !iv_digest) return false;
    AesCtr::Key key{};
    AesCtr::Key iv{};
    std::copy_n(key_digest->begin(), key.size(), key.begin());
    std::copy_n(iv_digest->begin(), iv.size(), iv.begin());
    const auto cipher = AesCtr::create(key, iv);
    sodium_memzero(key.data(), key.size());
    return cipher && cipher->Process(in.data(), out.data(), std::min(in.size(), out.size()));
}

bool Pairing::SignAndEncrypt(Signature& out) {
    if (state_ != State::keysAgreed) return false;
    const auto message = joined(own_x25519_, sender_x25519_);
    Signature signature{};
    if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data()) != 0)
        return false;
    return Crypt(signature, out);
}

bool Pairing::VerifyPeerSignature(const Signature& encrypted) {
    if (state_ != State::keysAgreed) return false;
    // The first 64 bytes of the key stream encrypted the receiver's own signature.
    std::array<std::uint8_t, 128> stream_in{};
    std::copy(encrypted.begin(), encrypted.end(), stream_in.begin() + 64);
    std::array<std::uint8_t, 128> stream_out{};
    if (!Crypt(stream_in, stream_out)) return false;
    const auto message = joined(sender_x25519_, own_x25519_);
    if (crypto_sign_verify_detached(stream_out.data() + 64, message.data(), message.size(), sender_ed25519_.data()) != 0)
        return false;
    state_ = State::verified;
    return true;
}

}  // namespace Velmar::Http::Receiver
