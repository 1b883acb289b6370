#pragma once

#include "core/certificate_pass_phrase.hpp"
#include "core/device.hpp"
#include "platform/root.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace Velmar::Host {

// Which device certificate: 10 is this PC's own server certificate; 0-9 a client PC's, issued by
// the server at that place of its known-server list; 0 a smart device's.
using DeviceCertificateIndex = std::uint8_t;
inline constexpr DeviceCertificateIndex kOwnCertificateIndex = 10;

using core::kDefaultCertificatePassPhrase;

struct CertificateSettings {
    explicit CertificateSettings(platform::Root root_dir) : root(std::move(root_dir)) {}

    platform::Root root;
    // The OpenSSL command-line tool: a bare name is looked up on PATH.
    std::filesystem::path openssl = "openssl";
    std::string pass_phrase = kDefaultCertificatePassPhrase;
};

// The two certificate flags of the engine's HotkeySettingsBlock (bytes 6 and 7).
enum class CertificateFlag { caIssued, ownCertificateIssued };

// What the certificate work needs of the running engine. The certificate operations run on the
// engine's certificate strand (or, on the peer side, on their caller's thread) and call these
// from there.
class CertificateEngine {
public:
    virtual ~CertificateEngine() = default;

    virtual const CertificateSettings& certificateSettings() const = 0;
    virtual core::RadioAddress localRadioAddress() const = 0;

    virtual bool certificateFlag(CertificateFlag flag) const = 0;
    // Changes the flag in the engine's copy of the block and posts the write of the whole block
    // to Velmar.Cfg on the configuration-file strand.
    virtual void setCertificateFlag(CertificateFlag flag, bool set) = 0;

    // Posts a job on the certificate strand, after the job now running. The engine outlives the
    // jobs of its strands, so a job may hold a reference to it.
    virtual void postCertificateJob(std::function<void()> job) = 0;
    // Asks the network-interface tracking (on its strand) to stop the HTTPS listener with its
    // firewall rule and start it again, which loads the PC's new certificate.
    virtual void restartHttpsListener() = 0;

    // The RFCOMM client's certificate-change notice: the server is told, and answers with its
    // certificate authority.
    virtual void notifyCertificateChanged() = 0;
    // The RFCOMM client asks the server for a device certificate of that index.
    virtual void requestDeviceCertificate(DeviceCertificateIndex index) = 0;
};

}  // namespace Velmar::Host
