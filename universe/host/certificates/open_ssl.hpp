#pragma once

#include "core/result.hpp"
#include "platform/process.hpp"
#include "universe/host/certificates/certificate_engine.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The OpenSSL command-line tool as a child process, and the checks built on it.
namespace Velmar::Host {

// Runs the tool with the arguments after its name, in the folder given (none: the caller's),
// with the input on its standard input. An error means it could not be started; whether it did
// its work is the caller's judgement from the exit code and output. Blocks until the tool ends.
core::Result<platform::ProcessOutcome> RunOpenSsl(const CertificateSettings& settings, std::vector<std::string> args,
                                                  const std::filesystem::path& cwd = {},
                                                  std::optional<std::string> input = std::nullopt);

// One step of a sequence: true when the tool ran and ended with exit code 0. A failure is logged
// with the tool's own words.
bool runOpenSslStep(const CertificateSettings& settings, std::vector<std::string> args,
                    const std::filesystem::path& cwd = {}, std::optional<std::string> input = std::nullopt);

std::string TrimWhitespace(std::string_view text);

// The key passes the tool's check and has the certificate's modulus.
bool CheckKeyMatchesCertificate(const CertificateSettings& settings, const std::filesystem::path& certificate,
                                const std::filesystem::path& key);
// The tool verifies the certificate (the first in the file) against the certificate authority.
bool VerifyCertificateWithCa(const CertificateSettings& settings, const std::filesystem::path& ca,
                             const std::filesystem::path& certificate);
// The certificate's serial number, when it fits 64 bits.
std::optional<std::uint64_t> ReadCertificateSerial(const CertificateSettings& settings,
                                                   const std::filesystem::path& certificate);
// The certificate is still valid that many seconds from now.
bool CertificateOutlives(const CertificateSettings& settings, const std::filesystem::path& certificate,
                         std::int64_t seconds);

}  // namespace Velmar::Host
