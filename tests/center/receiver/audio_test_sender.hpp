#pragma once

// What a test sender does to its sound: RTP packets whose payloads it encrypts as a sender does,
// written with OpenSSL directly rather than the receiver's own cipher classes.

#include "center/receiver/session_streams.hpp"
#include "core/bytes.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tests {

// The key is the first 16 bytes of SHA-512(session key || shared secret); the whole blocks are
// AES-128-CBC from the IV, the rest stays clear.
inline core::Bytes encryptAudioPayload(const Velmar::Http::Receiver::SessionKey& key,
                                       const Velmar::Http::Receiver::SessionKey& iv,
                                       const Velmar::Http::Receiver::SharedSecret& secret, const core::Bytes& plain) {
    std::array<std::uint8_t, 64> digest{};
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    EVP_DigestInit_ex(hash, EVP_sha512(), nullptr);
    EVP_DigestUpdate(hash, key.data(), key.size());
    EVP_DigestUpdate(hash, secret.data(), secret.size());
    EVP_DigestFinal_ex(hash, digest.data(), nullptr);
    EVP_MD_CTX_free(hash);

    core::Bytes out = plain;
    const int whole = static_cast<int>(plain.size() - plain.size() % 16);
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, digest.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    int written = 0;
    EVP_EncryptUpdate(cipher, out.data(), &written, plain.data(), whole);
    EVP_CIPHER_CTX_free(cipher);
    EXPECT_EQ(written, whole);
    return out;
}

// A 12-byte RTP header, then the payload as given.
inline core::Bytes rtpPacket(std::uint16_t sequence, std::uint32_t timestamp, const core::Bytes& payload) {
    core::Bytes packet{0x80, 0x60, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(timestamp >> shift));
    for (const std::uint8_t source : {0x11, 0x22, 0x33, 0x44}) packet.push_back(source);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

}  // namespace tests
