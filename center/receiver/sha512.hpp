#pragma once

#include "core/bytes.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

struct evp_md_ctx_st;

namespace Velmar::Http::Receiver {

// A SHA-512 digest context (OpenSSL EVP) for one owner, freed with it. Not thread-safe.
class Sha512 {
public:
    using Digest = std::array<std::uint8_t, 64>;

    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;

    // The digest over the parts in order; nothing when the library fails.
    std::optional<Digest> Hash(std::initializer_list<core::ByteView> parts);

private:
    evp_md_ctx_st* context_;
};

}  // namespace Velmar::Http::Receiver
