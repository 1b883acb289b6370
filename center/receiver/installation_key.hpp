#pragma once

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Velmar::Http::Receiver {

// The receiver's Ed25519 key pair (RFC 8032), one per installation so that senders that paired
// with it can check it again after a restart.
struct InstallationKey {
    // The signing key in the form libsodium signs with: the 32-byte seed followed by the public key.
    std::array<std::uint8_t, 64> secret_key{};
    std::array<std::uint8_t, 32> public_key{};
    // The installation's pairing identifier that senders see beside the key: a UUID in its
    // 36-character lower-case text form.
    std::string pairing_id;
    // The UUID of the installation's one display, in the same form.
    std::string display_id;
};

// The pair made from the seed kept in `seed_file`; the first call makes the seed from 32 random
// bytes and writes it there, readable by the user alone. A file of another size is replaced.
// The pairing and display identifiers are kept beside it (pairingIdFile, displayIdFile) and made
// the same way when missing.
std::filesystem::path pairingIdFile(const std::filesystem::path& seed_file);
std::filesystem::path displayIdFile(const std::filesystem::path& seed_file);
core::Result<InstallationKey> loadInstallationKey(const std::filesystem::path& seed_file);

}  // namespace Velmar::Http::Receiver
