#pragma once

#include "core/peer_config_file.hpp"
#include "universe/host/config_files.hpp"

namespace Velmar::Kvm {

// The slot record as the per-radio file holds it, built from the engine's state of the slot:
// the reverse of DecodeDeviceSlotRecord, with the unused bytes zero.
core::DeviceSlotRecord MakeDeviceSlotRecord(const Velmar::Host::DeviceSlotState& state);

}  // namespace Velmar::Kvm
