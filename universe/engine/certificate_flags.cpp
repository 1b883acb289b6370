#include "universe/engine/certificate_flags.hpp"

#include "core/log.hpp"

#include <asio/post.hpp>

namespace Velmar::Kvm {
namespace {

constexpr const char* kCertificateFlagsArea = "engine";

std::uint8_t& certificateFlagByte(core::HotkeySettingsBlock& hotkeys, Velmar::Host::CertificateFlag flag) {
    return flag == Velmar::Host::CertificateFlag::caIssued ? hotkeys.ca_issued : hotkeys.own_certificate_issued;
}

}  // namespace

bool certificateFlagOf(const Velmar::Host::EngineConfig& config, Velmar::Host::CertificateFlag flag) {
    auto hotkeys = config.hotkeys;
    return certificateFlagByte(hotkeys, flag) != 0;
}

void setCertificateFlagOf(Engine& engine, Velmar::Host::EngineConfig& config, Velmar::Host::CertificateFlag flag,
                          bool set) {
    certificateFlagByte(config.hotkeys, flag) = set ? 1 : 0;
    asio::post(engine.strand(Engine::kFileStrand), [&config, hotkeys = config.hotkeys] {
        if (Velmar::Host::WriteHotkeySettingsBlock(config, hotkeys) != 0)
            core::log::warn(kCertificateFlagsArea, "the certificate flags were not written");
    });
}

}  // namespace Velmar::Kvm
