#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/root.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One certificate of a trust store.
struct TrustedCertificate {
    // The simple display name: the subject's common name, else its organizational unit, its
    // organization or its e-mail address, the first that is present.
    std::string name;
    // The serial number's magnitude, most significant byte first, without leading zero bytes.
    core::Bytes serial;
    core::Bytes der;
};

// The machine's trusted root certificates, standing in for the Windows "ROOT" store: one DER file
// per certificate in a folder of the application's own (never the system's CA folders), named by
// the certificate's SHA-256 so adding the same certificate again replaces it. Calls on one store
// folder are not serialised against each other; callers that race on one name keep their own
// order (the engine does its certificate work on one strand).
class TrustStore {
public:
    explicit TrustStore(std::filesystem::path dir);
    // The store of a root: root.trustDir()/"root".
    static TrustStore forRoot(const Root& root);

    const std::filesystem::path& dir() const { return dir_; }

    // Adds a DER certificate, replacing an equal one; malformed data is refused.
    core::Result<void> add(core::ByteView der);
    // Every certificate whose display name equals the name exactly.
    core::Result<std::vector<TrustedCertificate>> findByName(std::string_view name) const;
    // Deletes every certificate whose display name equals the name; answers how many went.
    core::Result<std::size_t> remove(std::string_view name);

private:
    struct Entry {
        std::filesystem::path file;
        TrustedCertificate certificate;
    };
    core::Result<std::vector<Entry>> entriesNamed(std::string_view name) const;

    std::filesystem::path dir_;
};

// The display name and serial of a DER certificate, as the store would file it.
core::Result<TrustedCertificate> describeCertificate(core::ByteView der);

}  // namespace platform
