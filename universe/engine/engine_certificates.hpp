#pragma once

#include "universe/engine/engine.hpp"
#include "universe/host/certificates/certificate_engine.hpp"
#include "universe/host/config_files.hpp"

namespace Velmar::Kvm {

// What the client's and the server's certificate work share of an engine: the root's settings,
// the two certificate flags of the engine's HotkeySettingsBlock (written on the file strand) and
// the certificate strand. Both outlive the jobs of the engine's strands.
class EngineCertificates : public Velmar::Host::CertificateEngine {
public:
    EngineCertificates(Engine& engine, Velmar::Host::EngineConfig& config);

    const Velmar::Host::CertificateSettings& certificateSettings() const override { return settings_; }
    bool certificateFlag(Velmar::Host::CertificateFlag flag) const override;
    void setCertificateFlag(Velmar::Host::CertificateFlag flag, bool set) override;
    void postCertificateJob(std::function<void()> job) override;

private:
    Engine& engine_;
    Velmar::Host::EngineConfig& config_;
    Velmar::Host::CertificateSettings settings_;
};

}  // namespace Velmar::Kvm
