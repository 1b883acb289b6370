#include "universe/host/certificates/root_store.hpp"

#include "core/log.hpp"
#include "universe/host/certificates/certificate_files.hpp"

namespace Velmar::Host {

bool AddCertificateToRootStore(platform::TrustStore& store, const std::filesystem::path& der_file) {
    const auto der = ReadWholeFile(der_file);
    if (der.empty()) return false;
    if (auto added = store.add(der); !added) {
        core::log::warn("cert", "cannot trust a certificate: {}", added.error().message());
        return false;
    }
    return true;
}

void DeleteRootCertificate(platform::TrustStore& store, std::string_view name) {
    if (auto removed = store.remove(name); !removed)
        core::log::warn("cert", "cannot remove trusted certificates of {}: {}", name, removed.error().message());
}

bool FindRootCertificate(const platform::TrustStore& store, const core::RadioAddress& address, std::uint64_t serial) {
    auto found = store.findByName(caCommonName(address));
    if (!found || found->size() != 1) return false;
    // Compared as numbers: a serial below 2^56 has fewer than eight bytes and is still ours.
    const auto& bytes = found->front().serial;
    if (bytes.size() > 8) return false;
    std::uint64_t value = 0;
    for (const auto byte : bytes) value = (value << 8) | byte;
    return value == serial;
}

}  // namespace Velmar::Host
