#include "universe/engine/engine_certificates.hpp"

#include "core/log.hpp"

#include <asio/post.hpp>

namespace Velmar::Kvm {
namespace {

constexpr const char* kEngineCertificatesArea = "engine";

std::uint8_t& certificateFlagByte(core::HotkeySettingsBlock& hotkeys, Velmar::Host::CertificateFlag flag) {
    return flag == Velmar::Host::CertificateFlag::caIssued ? hotkeys.ca_issued : hotkeys.own_certificate_issued;
}

}  // namespace

EngineCertificates::EngineCertificates(Engine& engine, Velmar::Host::EngineConfig& config)
    : engine_(engine), config_(config), settings_(*engine.context().root) {}

bool EngineCertificates::certificateFlag(Velmar::Host::CertificateFlag flag) const {
    return certificateFlagByte(config_.hotkeys, flag) != 0;
}

void EngineCertificates::setCertificateFlag(Velmar::Host::CertificateFlag flag, bool set) {
    certificateFlagByte(config_.hotkeys, flag) = set ? 1 : 0;
    asio::post(engine_.strand(Engine::kFileStrand), [&config = config_, hotkeys = config_.hotkeys] {
        if (Velmar::Host::WriteHotkeySettingsBlock(config, hotkeys) != 0)
            core::log::warn(kEngineCertificatesArea, "the certificate flags were not written");
    });
}

void EngineCertificates::postCertificateJob(std::function<void()> job) {
    asio::post(engine_.strand(Engine::kCertificateStrand), std::move(job));
}

}  // namespace Velmar::Kvm
