#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_cipher_ctx_st;

namespace Velmar::Http::Receiver {

// AES-128-CBC decryption without padding (OpenSSL EVP). Every call starts again from the IV it
// was made with: a sender encrypts each audio packet on its own, so no chaining runs across them.
// Not thread-safe; its owner drives it from one strand.
class AesCbc {
public:
    using Key = std::array<std::uint8_t, 16>;
    static constexpr std::size_t kBlockSize = 16;

    // Null when the library cannot set the cipher up.
    static std::unique_ptr<AesCbc> create(const Key& key, const Key& iv);
    ~AesCbc();
    AesCbc(const AesCbc&) = delete;
    AesCbc& operator=(const AesCbc&) = delete;

    // Decrypts `length` bytes, a multiple of the block size; `in` and `out` may be the same buffer.
    bool Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length);

private:
    AesCbc(evp_cipher_ctx_st* context, const Key& key, const Key& iv) : context_(context), key_(key), iv_(iv) {}

    evp_cipher_ctx_st* context_;
    Key key_;
    Key iv_;
};

}  // namespace Velmar::Http::Receiver
