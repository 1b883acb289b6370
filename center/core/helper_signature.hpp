#pragma once

#include "platform/root.hpp"

#include <filesystem>

namespace Velmar::Center {

// The signer check of the companion program before it is started. The file must carry a detached
// CMS signature beside it (the path with ".p7s" appended, DER) whose signer certificate chains to a
// certificate pinned in the signers' store (root.trustDir() / "signers", one DER file each), and
// whose subject's organization and common name are each exactly "Dorvex" (any letter case).
// Any failure on the way answers false.
bool VerifyHelperSignature(const platform::Root& root, const std::filesystem::path& path);

// The folder of the pinned signer certificates.
std::filesystem::path SignersDir(const platform::Root& root);

}  // namespace Velmar::Center
