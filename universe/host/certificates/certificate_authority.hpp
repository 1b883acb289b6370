#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"
#include "universe/host/certificates/certificate_engine.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// A server PC as its own small certificate authority: the authority of its radio, the PC's own
// server certificate, and the certificates it issues for its client devices. Every function runs
// on the engine's certificate strand, so no two share the working files.
namespace Velmar::Host {

// How long before the end of its validity a certificate authority is made anew (15 days).
inline constexpr std::int64_t kCaRenewalMarginSeconds = 1'296'000;
inline constexpr int kCaValidityDays = 824;
inline constexpr int kDeviceCertificateValidityDays = 800;
// Used in place of random serials when the random source fails.
inline constexpr std::uint64_t kCaFallbackSerial = 0x5641'4C4D'4152'4341;
inline constexpr std::uint64_t kDeviceFallbackSerial = 0x5641'4C4D'4152'4443;

// The request text of the authority of a radio (ca.conf of the CA folder).
bool WriteCaRequestConfig(const std::filesystem::path& path, const core::RadioAddress& address);
// The signing text of an issue (ca.conf, serial and an empty database in the folder). The
// authority's files are taken from the CA folder beside the folder. Device certificates start
// valid one renewal margin before `now`.
bool WriteCaSigningConfig(const std::filesystem::path& folder, const std::string& device_text,
                          const std::string& serial_text,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Makes the authority of the local radio anew and trusts it; the old one, its trust entry and
// the PC's own certificate go first.
bool CreateCertificateAuthority(CertificateEngine& engine);

// Index 10 stores the PC's own certificate and answers the one byte 1; any other index answers
// the PEM of certificate and key. Empty on failure, never anything of an earlier issue.
core::Bytes IssueDeviceCertificate(CertificateEngine& engine, const core::RadioAddress& address,
                                   DeviceCertificateIndex index);

// True when the authority and the PC's own certificate are valid afterwards; makes anew what is
// not. Unless quiet, a change restarts the HTTPS listener so it loads the new certificate.
bool EnsureCertificates(CertificateEngine& engine, bool quiet);

// Cert\<local address><index>.pem.
core::Result<std::filesystem::path> GetDeviceCertificatePath(const CertificateEngine& engine,
                                                             DeviceCertificateIndex index);

// A smart device's certificate and key, from the cache while they verify against the authority,
// else newly issued (and cached by a job after this one). Empty on failure.
core::Bytes ReadPeerCertificateBundle(CertificateEngine& engine, const core::RadioAddress& device);

}  // namespace Velmar::Host
