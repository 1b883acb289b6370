#include "center/receiver/sha512.hpp"

#include <openssl/evp.h>

namespace Velmar::Http::Receiver {

Sha512::Sha512() : context_(EVP_MD_CTX_new()) {}

Sha512::~Sha512() { EVP_MD_CTX_free(context_); }

std::optional<Sha512::Digest> Sha512::Hash(std::initializer_list<core::ByteView> parts) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha512(), nullptr) != 1) return std::nullopt;
    for (const auto part : parts)
        if (EVP_DigestUpdate(context_, part.data(), part.size()) != 1) return std::nullopt;
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
    return digest;
}

}  // namespace Velmar::Http::Receiver
