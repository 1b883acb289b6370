#pragma once

#include "universe/engine/engine.hpp"
#include "universe/host/certificates/certificate_engine.hpp"
#include "universe/host/config_files.hpp"

// The two certificate flags of an engine's HotkeySettingsBlock, read and written alike by the
// client's and the server's certificate work.
namespace Velmar::Kvm {

bool certificateFlagOf(const Velmar::Host::EngineConfig& config, Velmar::Host::CertificateFlag flag);
// Changes the flag in the engine's copy of the block and posts the write of the whole block on
// the engine's file strand.
void setCertificateFlagOf(Engine& engine, Velmar::Host::EngineConfig& config, Velmar::Host::CertificateFlag flag,
                          bool set);

}  // namespace Velmar::Kvm
