#pragma once

#include "center/receiver/installation_key.hpp"
#include "center/receiver/session_streams.hpp"
#include "core/bytes.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace Velmar::Http::Receiver {

// A sender session's pair-verify: an X25519 agreement (RFC 7748) on ephemeral keys in which each
// side signs both public keys with its Ed25519 key (RFC 8032) and sends the signature encrypted
// with AES-128-CTR under a key derived from the shared secret. Used on the strand of the
// session's connection only.
class Pairing {
public:
    using PublicKey = std::array<std::uint8_t, 32>;
    using Signature = std::array<std::uint8_t, 64>;
    // Fills the span from a random source; false when it cannot.
    using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

    enum class State : std::uint32_t { created = 0, setupAnswered = 1, keysAgreed = 2, verified = 3 };
    enum class StepResult { done, refusedPeerKey, noRandom, failed };

    // Copies the installation's key pair.
    explicit Pairing(const InstallationKey& key);
    ~Pairing();
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;

    State state() const { return state_; }
    const PublicKey& publicKey() const { return public_key_; }
    const PublicKey& ownX25519Key() const { return own_x25519_; }
    const SharedSecret& sharedSecret() const { return shared_secret_; }

    // Pair-setup: the pairing starts over, whatever it had reached.
    void Restart();
    // Step 1, from setupAnswered only: a fresh ephemeral key, the secret shared with the sender's
    // key, and the receiver's signature encrypted into `encrypted_signature`. Anything but done
    // leaves the pairing as it was.
    StepResult AgreeKeys(const PublicKey& sender_x25519, const PublicKey& sender_ed25519, const RandomSource& random,
                         Signature& encrypted_signature);
    // False unless the keys are agreed; the receiver's signature over both ephemeral keys,
    // encrypted from the start of the key stream.
    bool SignAndEncrypt(Signature& out);
    // Step 2: false unless the keys are agreed; decrypts the sender's signature with the key
    // stream after the receiver's and checks it; verified when it holds.
    bool VerifyPeerSignature(const Signature& encrypted);

private:
    // The cipher of both signatures, run over the given bytes from the key stream's start.
    bool Crypt(core::ByteView in, std::span<std::uint8_t> out);

    State state_ = State::created;
    PublicKey public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
    PublicKey own_x25519_{};
    SharedSecret shared_secret_{};
    PublicKey sender_x25519_{};
    PublicKey sender_ed25519_{};
};

}  // namespace Velmar::Http::Receiver
