#include "universe/host/certificates/open_ssl.hpp"

#include "core/log.hpp"

#include <cctype>

namespace Velmar::Host {
namespace {

constexpr std::size_t kLoggedErrorLength = 300;

}  // namespace

core::Result<platform::ProcessOutcome> RunOpenSsl(const CertificateSettings& settings, std::vector<std::string> args,
                                                  const std::filesystem::path& cwd, std::optional<std::string> input) {
    args.insert(args.begin(), settings.openssl.string());
    platform::ProcessOptions options;
    options.cwd = cwd;
    options.input = std::move(input);
    return platform::runProcess(args, options);
}

bool runOpenSslStep(const CertificateSettings& settings, std::vector<std::string> args,
                    const std::filesystem::path& cwd, std::optional<std::string> input) {
    const std::string command = args.empty() ? std::string() : args.front();
    auto outcome = RunOpenSsl(settings, std::move(args), cwd, std::move(input));
    if (!outcome) {
        core::log::error("cert", "cannot run the certificate tool: {}", outcome.error().message());
        return false;
    }
    if (outcome->exit_code != 0) {
        core::log::warn("cert", "certificate tool step {} failed with {}: {}", command, outcome->exit_code,
                        TrimWhitespace(outcome->errors).substr(0, kLoggedErrorLength));
        return false;
    }
    return true;
}

std::string TrimWhitespace(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool CheckKeyMatchesCertificate(const CertificateSettings& settings, const std::filesystem::path& certificate,
                                const std::filesystem::path& key) {
    // -noout keeps the key itself out of our pipes.
    auto check = RunOpenSsl(settings, {"rsa", "-check", "-noout", "-in", key.string()});
    if (!check || check->exit_code != 0 || check->output.find("RSA key ok") == std::string::npos) return false;
    auto certificate_modulus = RunOpenSsl(settings, {"x509", "-noout", "-modulus", "-in", certificate.string()});
    auto key_modulus = RunOpenSsl(settings, {"rsa", "-noout", "-modulus", "-in", key.string()});
    if (!certificate_modulus || !key_modulus || certificate_modulus->exit_code != 0 || key_modulus->exit_code != 0)
        return false;
    const auto left = TrimWhitespace(certificate_modulus->output);
    return !left.empty() && left == TrimWhitespace(key_modulus->output);
}

bool VerifyCertificateWithCa(const CertificateSettings& settings, const std::filesystem::path& ca,
                             const std::filesystem::path& certificate) {
    auto outcome = RunOpenSsl(settings, {"verify", "-CAfile", ca.string(), certificate.string()});
    return outcome && outcome->exit_code == 0 &&
           outcome->output.find(certificate.string() + ": OK") != std::string::npos;
}

std::optional<std::uint64_t> ReadCertificateSerial(const CertificateSettings& settings,
                                                   const std::filesystem::path& certificate) {
    auto outcome = RunOpenSsl(settings, {"x509", "-in", certificate.string(), "-serial", "-noout"});
    if (!outcome || outcome->exit_code != 0) return std::nullopt;
    const std::string text = TrimWhitespace(outcome->output);
    const auto at = text.find("serial=");
    if (at == std::string::npos) return std::nullopt;
    const std::string digits = TrimWhitespace(std::string_view(text).substr(at + 7));
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        if (value >> 60 != 0) return std::nullopt;  // more than 64 bits
        value = value * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                            ? c - '0'
                                                            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value;
}

bool CertificateOutlives(const CertificateSettings& settings, const std::filesystem::path& certificate,
                         std::int64_t seconds) {
    auto outcome = RunOpenSsl(settings, {"x509", "-checkend", std::to_string(seconds), "-noout", "-in", certificate.string()});
    return outcome && outcome->exit_code == 0;
}

}  // namespace Velmar::Host
