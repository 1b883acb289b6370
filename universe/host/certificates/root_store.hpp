#pragma once

#include "core/device.hpp"
#include "platform/trust_store.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

// The certificate authorities that this machine trusts: its own and those of its server PCs.
namespace Velmar::Host {

// Adds the DER certificate in the file, replacing an equal one.
bool AddCertificateToRootStore(platform::TrustStore& store, const std::filesystem::path& der_file);
// Deletes every trusted certificate of that display name.
void DeleteRootCertificate(platform::TrustStore& store, std::string_view name);
// Exactly one trusted certificate carries the name of that radio's certificate authority, and it
// has the serial.
bool FindRootCertificate(const platform::TrustStore& store, const core::RadioAddress& address, std::uint64_t serial);

}  // namespace Velmar::Host
