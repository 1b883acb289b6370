#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace Velmar::Http::Receiver {

// AES-128 in counter mode (OpenSSL EVP): the whole 16-byte IV is the first counter block,
// counted up as one big-endian 128-bit number. The key stream runs on across calls. Not
// thread-safe; its owner drives it from one strand.
class AesCtr {
public:
    using Key = std::array<std::uint8_t, 16>;

    // Null when the library cannot set the cipher up.
    static std::unique_ptr<AesCtr> create(const Key& key, const Key& iv);
    ~AesCtr();
    AesCtr(const AesCtr&) = delete;
    AesCtr& operator=(const AesCtr&) = delete;

    // Encrypts (or decrypts: the same) `length` bytes; `in` and `out` may be the same buffer.
    bool Process(const std::uint8_t* in, std::uint8_t* out, std::size_t length);

private:
    explicit AesCtr(evp_cipher_ctx_st* context) : context_(context) {}

    evp_cipher_ctx_st* context_;
};

}  // namespace Velmar::Http::Receiver
